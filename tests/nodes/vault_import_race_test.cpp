// The vault import raced by other processes: one that keeps exchanging a folder and a file of the
// imported folder with links to an outside folder, and an editor that writes the files while their
// originals are removed. Nothing outside may be read or removed, and no edit may be destroyed.
// KAVEX_IMPORT_RACE_ROUNDS raises the rounds for the long loop of scripts/bench.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "nodes/graph_fixture.hpp"
#include "nodes/vault_import.hpp"
#include "nodes/vault_sync.hpp"
#include "support/exchanger.hpp"

namespace kavex::testing {
namespace {

namespace fs = std::filesystem;

int rounds(int fallback) {
  const char* env = std::getenv("KAVEX_IMPORT_RACE_ROUNDS");
  return env ? std::max(1, std::atoi(env)) : fallback;
}

constexpr int kFiles = 40;

std::string name_of(int i) { return "n" + std::to_string(i) + ".md"; }

// Every file below `root` (hidden ones and the trash included) with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file() || it->is_symlink()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    out[fs::relative(it->path(), root).string()] = bytes.str();
  }
  return out;
}

class ImportRace : public Graph {
 protected:
  struct Run {
    core::Result<database::ImportVaultResult> result;
    std::string out, err;
  };
  Run import(const fs::path& path, bool remove, const nodes::ImportHooks& hooks = {}) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto result = nodes::import_vault_with_hooks(pool(), path.string(), std::nullopt, remove, hooks);
    std::fflush(stdout);
    std::fflush(stderr);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {std::move(result), std::move(out), std::move(err)};
  }
  std::vector<std::string> note_texts() {
    auto texts = pool().fetch_all("SELECT COALESCE(markdown_content, '') FROM nodes", database::one_text);
    return texts ? *texts : std::vector<std::string>{};
  }
  void clear_notes() { ASSERT_TRUE(pool().execute("DELETE FROM nodes").has_value()); }

  // vault/sub, to be exchanged with vault/.away, a link to the outside folder that holds files of
  // the same names; vault/.f, a link to an outside file, to be exchanged with vault/f.md. The real
  // sub-folder stays reachable through a descriptor of ours, wherever the swap has put it.
  void make_swap_fixture() {
    vault_ = dir_ / "vault";
    outside_ = dir_ / "outside";
    for (int i = 0; i < kFiles; ++i) write_file(outside_ / name_of(i), "SECRET outside " + name_of(i));
    write_file(outside_ / "f.md", "SECRET outside f");
    fs::create_directories(vault_ / "sub");
    fs::create_directory_symlink(outside_, vault_ / ".away");
    fs::create_symlink(outside_ / "f.md", vault_ / ".f");
    sub_fd_ = ::open((vault_ / "sub").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(sub_fd_, 0);
    real_sub_ = fs::path("/proc/self/fd") / std::to_string(sub_fd_);
  }
  // The inside files, wherever the swaps have put their folder and the file.
  void put_inside_files() {
    for (int i = 0; i < kFiles; ++i) write_file(real_sub_ / name_of(i), "inside " + name_of(i));
    const fs::path f_now = fs::is_symlink(vault_ / "f.md") ? vault_ / ".f" : vault_ / "f.md";
    if (!fs::exists(fs::symlink_status(f_now))) write_file(f_now, "inside f");
  }
  int notes_holding(std::string_view text) {
    int n = 0;
    for (const auto& t : note_texts()) n += t.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  void TearDown() override {
    if (sub_fd_ >= 0) ::close(sub_fd_);
  }

  fs::path vault_, outside_, real_sub_;
  int sub_fd_ = -1;
};

// vault/sub is exchanged with vault/.away, a link to the outside folder that holds files of the
// same names, and vault/f.md with vault/.f, a link to an outside file: the walk, the read, the
// re-check and the removal must each stay inside.
TEST_F(ImportRace, LinksSwappedInNeverLeadTheImportOutside) {
  make_swap_fixture();
  const fs::path vault = vault_, outside = outside_;
  const auto outside_before = snapshot(outside);

  struct Figures {
    int rounds = 0, rounds_reading_outside = 0, notes_from_outside = 0, rounds_removing_outside = 0,
        removed_outside = 0, imported_inside = 0;
  };
  std::map<bool, Figures> figures;
  const int count = rounds(4);
  // A round can lose every file to the swaps (1 of 40 inside notes is common): rounds go on, up to ten
  // times as many, until some came in, so that the guard below fails only when nothing ever does.
  const int most = count * 10;
  {
    ExchangingChild folder_swap(vault / "sub", vault / ".away");
    ExchangingChild file_swap(vault / "f.md", vault / ".f");
    ASSERT_TRUE(folder_swap.running() && file_swap.running());
    for (const bool remove : {false, true}) {
      Figures& f = figures[remove];
      for (; f.rounds < count || (f.imported_inside == 0 && f.rounds < most); ++f.rounds) {
        put_inside_files();
        clear_notes();
        const Run run = import(vault, remove);
        ASSERT_TRUE(run.result.has_value()) << run.result.error().text;
        int secret = 0;
        for (const auto& text : note_texts()) {
          secret += text.find("SECRET") != std::string::npos ? 1 : 0;
          f.imported_inside += text.starts_with("inside") ? 1 : 0;
        }
        f.notes_from_outside += secret;
        f.rounds_reading_outside += secret > 0 ? 1 : 0;
        const auto outside_now = snapshot(outside);
        int gone = 0;
        for (const auto& [name, bytes] : outside_before) gone += outside_now.contains(name) ? 0 : 1;
        f.removed_outside += gone;
        f.rounds_removing_outside += gone > 0 ? 1 : 0;
        // Put back what an earlier round removed, so that each round starts alike.
        for (const auto& [name, bytes] : outside_before) {
          if (!outside_now.contains(name)) write_file(outside / name, bytes);
        }
      }
    }
  }
  for (const bool remove : {false, true}) {
    const Figures& f = figures[remove];
    std::printf("import link-swap race%s: %d rounds, %d read outside (%d notes of outside text), %d removed "
                "outside files (%d files); %d inside notes\n",
                remove ? " with deleteOriginals" : "", f.rounds, f.rounds_reading_outside, f.notes_from_outside,
                f.rounds_removing_outside, f.removed_outside, f.imported_inside);
    SCOPED_TRACE(remove ? "with deleteOriginals" : "without deleteOriginals");
    EXPECT_EQ(f.notes_from_outside, 0);
    EXPECT_EQ(f.removed_outside, 0);
    EXPECT_GT(f.imported_inside, 0) << "nothing came in: the race proved nothing";
  }
  EXPECT_EQ(snapshot(outside), outside_before);
}

// The same swaps under the two other commands that walk a folder the user chose.
TEST_F(ImportRace, SyncAndLinkingNeverReadThroughALinkSwappedIn) {
  make_swap_fixture();
  add_workspace("w", vault_);
  int synced_outside = 0, linked_outside = 0, synced_inside = 0, linked_inside = 0, done = 0;
  const int count = rounds(4);
  const int most = count * 10;  // as in the import's race: go on until something came in
  {
    ExchangingChild folder_swap(vault_ / "sub", vault_ / ".away");
    ExchangingChild file_swap(vault_ / "f.md", vault_ / ".f");
    ASSERT_TRUE(folder_swap.running() && file_swap.running());
    for (; done < count || (synced_inside + linked_inside == 0 && done < most); ++done) {
      put_inside_files();
      clear_notes();
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      const auto made = nodes::sync_missing_files(pool(), "w", vault_.string());
      const int secret_synced = notes_holding("SECRET"), inside_synced = notes_holding("inside");
      clear_notes();
      for (int i = 0; i < kFiles; ++i) {
        add_note({.id = "t" + std::to_string(i), .title = "n" + std::to_string(i), .workspace_id = "w"});
      }
      ASSERT_TRUE(pool().execute("UPDATE nodes SET markdown_content = NULL").has_value());  // nothing of their own
      const auto linked = nodes::link_nodes_to_files(pool(), "w", vault_.string());
      ::testing::internal::GetCapturedStdout();
      ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(made.has_value() && linked.has_value());
      synced_outside += secret_synced;
      synced_inside += inside_synced;
      linked_outside += notes_holding("SECRET");
      linked_inside += notes_holding("inside");
    }
  }
  std::printf("sync and linking link-swap race: %d rounds, %d synced and %d linked notes of outside text; %d and %d "
              "inside\n",
              done, synced_outside, linked_outside, synced_inside, linked_inside);
  EXPECT_EQ(synced_outside, 0);
  EXPECT_EQ(linked_outside, 0);
  EXPECT_GT(synced_inside + linked_inside, 0) << "nothing came in: the race proved nothing";
}

// A child that edits a file of `folder` each time it is told one through its pipe, as an editor
// holding the file open does: it opens the file for writing (creating it when its name is free),
// says so, waits up to 200 microseconds, writes a text naming the edit over the old one in place
// and cuts the file to it. It logs "{edit} {inode}" once an edit is closed, and ends when its
// pipe closes.
class Editor {
 public:
  Editor(const fs::path& folder, const fs::path& log) {
    int tell[2], opened[2];
    if (::pipe2(tell, O_CLOEXEC) != 0 || ::pipe2(opened, O_CLOEXEC) != 0) return;
    const std::string dir = folder.string(), log_path = log.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(tell[1]);
      ::close(opened[0]);
      const int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      unsigned char index = 0;
      for (int edit = 0; ::read(tell[0], &index, 1) == 1; ++edit) {
        const std::string path = dir + "/" + name_of(index);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        (void)!::write(opened[1], &index, 1);
        if (fd < 0) continue;
        ::usleep(useconds_t((edit * 37) % 200));
        char text[64];
        const int len = std::snprintf(text, sizeof text, "edited %09d\n", edit);
        struct stat st {};
        const bool written =
            ::pwrite(fd, text, size_t(len), 0) == len && ::ftruncate(fd, len) == 0 && ::fstat(fd, &st) == 0;
        ::close(fd);
        if (!written) continue;
        char line[64];
        const int n = std::snprintf(line, sizeof line, "%d %llu\n", edit, (unsigned long long)st.st_ino);
        (void)!::write(out, line, size_t(n));
      }
      ::_exit(0);
    }
    ::close(tell[0]);
    ::close(opened[1]);
    tell_ = tell[1];
    opened_ = opened[0];
  }
  // Asks for an edit of the file and returns once the editor holds it open: its write then
  // races what the caller does next.
  void edit(int index) {
    unsigned char byte = static_cast<unsigned char>(index);
    if (::write(tell_, &byte, 1) == 1) (void)!::read(opened_, &byte, 1);
  }
  // Lets the edits asked for finish, then waits for the child.
  void stop() {
    if (tell_ >= 0) ::close(tell_);
    tell_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (opened_ >= 0) ::close(opened_);
    opened_ = -1;
  }
  ~Editor() { stop(); }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int tell_ = -1;
  int opened_ = -1;
};

// The last edit written into each file (by inode): an earlier one the editor replaced itself.
std::map<unsigned long long, int> last_edits(const fs::path& log) {
  std::map<unsigned long long, int> last;
  std::ifstream in(log);
  int edit = 0;
  unsigned long long inode = 0;
  while (in >> edit >> inode) last[inode] = std::max(last[inode], edit);
  return last;
}

// Each original is opened by an editor process the moment its removal begins (the import's hook),
// and written a moment later, so that the edit lands somewhere in the removal's steps.
TEST_F(ImportRace, AnEditorWritingDuringTheRemovalLosesNoEdit) {
  const fs::path vault = dir_ / "vault";
  int lost = 0, edits = 0;
  const int count = rounds(3);
  for (int round = 0; round < count; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(vault);
    for (int i = 0; i < kFiles; ++i) write_file(vault / name_of(i), fmt::format("original {:09}\n", i));
    clear_notes();
    const fs::path log = dir_ / ("edits" + std::to_string(round));
    Editor editor(vault, log);
    ASSERT_TRUE(editor.running());
    nodes::ImportHooks hooks{.before_removal = [&](const std::string& path) {
      editor.edit(std::stoi(fs::path(path).stem().string().substr(1)));
    }};
    const Run run = import(vault, true, hooks);
    editor.stop();
    ASSERT_TRUE(run.result.has_value());
    std::string found;
    for (const auto& [name, bytes] : snapshot(vault)) found += bytes;
    for (const auto& text : note_texts()) found += text;
    for (const auto& [inode, edit] : last_edits(log)) {
      ++edits;
      if (found.find(fmt::format("edited {:09}\n", edit)) == std::string::npos) ++lost;
    }
  }
  std::printf("import removal raced by an editor: %d rounds, %d of %d last edits destroyed\n", count, lost, edits);
  EXPECT_GT(edits, 0) << "the editor never wrote: the race proved nothing";
  EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace kavex::testing

// Every command that reads, writes or moves a user file, run over and over while another process
// swaps a vault folder with a link that leads out of the vault: nothing outside may be read,
// changed or moved. The real folder is reached through a descriptor of this process
// (/proc/self/fd/N), so the fixture can reset it wherever the swap has put it.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "nodes/graph_fixture.hpp"
#include "support/exchanger.hpp"

namespace kavex::testing {
namespace {

namespace fs = std::filesystem;

// KAVEX_ESCAPE_ROUNDS raises the count for a long run (a few thousand).
int rounds() {
  const char* env = std::getenv("KAVEX_ESCAPE_ROUNDS");
  return env ? std::atoi(env) : 300;
}

// Every file and folder below `root`, with the bytes of each file.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(entry.path(), root).string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    if (entry.is_regular_file()) bytes << in.rdbuf();
    out[rel] = entry.is_regular_file() ? bytes.str() : "<dir>";
  }
  return out;
}

class VaultEscape : public Graph {
 protected:
  void SetUp() override {
    Graph::SetUp();
    vault_ = dir_ / "vault";
    outside_ = dir_ / "outside";
    fs::create_directories(vault_ / "sub");
    for (const char* name : {"a.md", "n.md", "c.md", "d.md", "m.md", "T1.md", "E.md", "F.md"}) {
      write_file(outside_ / name, std::string("SECRET outside ") + name);
    }
    write_file(outside_ / ".kavex-trash/r.md", "SECRET outside trash");
    fs::create_directory_symlink(outside_, vault_ / "swap");
    add_workspace("w", vault_);
    ASSERT_TRUE(pool().execute("UPDATE workspaces SET sync_enabled = 1").has_value());
    sub_fd_ = ::open((vault_ / "sub").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(sub_fd_, 0);
    real_sub_ = fs::path("/proc/self/fd") / std::to_string(sub_fd_);
    before_ = snapshot(outside_);
  }
  void TearDown() override {
    if (sub_fd_ >= 0) ::close(sub_fd_);
  }
  // The path a note names: through the vault folder that the other process keeps swapping.
  std::string in_sub(const std::string& name) const { return (vault_ / "sub" / name).string(); }

  // The text of an answer: its JSON when it succeeded, else its error.
  std::string answer_of(std::string_view name, const Json& args) {
    const commands::Answer a = call(name, args);
    answered_ok_ += a.ok ? 1 : 0;
    return a.ok ? a.json : a.error;
  }

  fs::path vault_, outside_, real_sub_;
  int sub_fd_ = -1;
  int answered_ok_ = 0;
  std::map<std::string, std::string> before_;
};

TEST_F(VaultEscape, NoCommandReadsChangesOrMovesAFileOutsideTheVault) {
  write_file(real_sub_ / "a.md", "inside a");
  for (const char* id : {"n", "d", "m"}) {
    write_file(real_sub_ / (std::string(id) + ".md"), std::string("inside ") + id);
    add_note({.id = id, .file_path = in_sub(std::string(id) + ".md"), .workspace_id = "w"});
  }
  write_file(real_sub_ / "c.md", "inside c");
  write_file(real_sub_ / ".kavex-trash/r.md", "inside r");
  add_note({.id = "r", .file_path = in_sub("r.md"), .workspace_id = "w"});
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 1 WHERE id = 'r'").has_value());
  write_file(real_sub_ / "T1.md", "inside T");
  add_note({.id = "t", .title = "T1", .file_path = in_sub("T1.md"), .workspace_id = "w"});
  add_note({.id = "f", .title = "F", .workspace_id = "w"});
  add_note({.id = "e", .title = "E", .workspace_id = "w"});
  const Json r_record = Json::parse(database::to_json(*row("r")));

  // Each command, and what puts its files back for the next round.
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::function<void()> reset;
  };
  auto exec = [&](const std::string& sql) { ASSERT_TRUE(pool().execute(sql).has_value()) << sql; };
  auto put_back = [&](const std::string& name) {
    if (!fs::exists(real_sub_ / name)) write_file(real_sub_ / name, "inside again");
  };
  int title_round = 0;
  const std::vector<Case> cases = {
      {"read_file_content", [&] { return answer_of("read_file_content", {{"path", in_sub("a.md")}}); }, [] {}},
      {"read_file_with_checksum", [&] { return answer_of("read_file_with_checksum", {{"path", in_sub("a.md")}}); },
       [] {}},
      {"update_node_content", [&] { return answer_of("update_node_content", {{"id", "n"}, {"content", "new n"}}); },
       [] {}},
      {"create_node_from_file",
       [&] { return answer_of("create_node_from_file", {{"filePath", in_sub("c.md")}, {"workspaceId", "w"}}); },
       [&] { exec("DELETE FROM nodes WHERE title = 'c'"); }},
      {"delete_node", [&] { return answer_of("delete_node", {{"id", "d"}}); },
       [&] {
         exec("UPDATE nodes SET deleted_at = NULL WHERE id = 'd'");
         put_back("d.md");
       }},
      {"delete_nodes", [&] { return answer_of("delete_nodes", {{"ids", {"m"}}}); },
       [&] {
         exec("UPDATE nodes SET deleted_at = NULL WHERE id = 'm'");
         put_back("m.md");
       }},
      {"restore_node", [&] { return answer_of("restore_node", {{"node", r_record}}); },
       [&] {
         exec("UPDATE nodes SET deleted_at = 1 WHERE id = 'r'");
         std::error_code ec;
         if (fs::exists(real_sub_ / "r.md")) fs::rename(real_sub_ / "r.md", real_sub_ / ".kavex-trash/r.md", ec);
       }},
      {"update_node_title",
       [&] {
         return answer_of("update_node_title", {{"id", "t"}, {"title", ++title_round % 2 ? "T2" : "T1"}});
       },
       [] {}},
      {"create_file_for_node", [&] { return answer_of("create_file_for_node", {{"nodeId", "f"}}); },
       [&] {
         exec("UPDATE nodes SET file_path = NULL WHERE id = 'f'");
         fs::remove(vault_ / "F.md");
       }},
      {"export_nodes_to_files", [&] { return answer_of("export_nodes_to_files", {{"workspaceId", "w"}}); },
       [&] {
         exec("UPDATE nodes SET file_path = NULL WHERE id = 'e'");
         fs::remove(vault_ / "E.md");
       }},
  };

  ExchangingChild swapper(vault_ / "sub", vault_ / "swap");
  ASSERT_TRUE(swapper.running());
  const int count = rounds();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int leaked = 0;
    answered_ok_ = 0;
    for (int i = 0; i < count; ++i) {
      if (c.run().find("SECRET") != std::string::npos) ++leaked;
      c.reset();
    }
    EXPECT_EQ(leaked, 0) << "answers holding an outside file's text";
    EXPECT_GT(answered_ok_, 0) << "the command never succeeded: the race proved nothing";
    EXPECT_EQ(snapshot(outside_), before_) << "a file outside the vault was changed or moved";
    before_ = snapshot(outside_);  // so that each command answers for itself
  }
}

}  // namespace
}  // namespace kavex::testing

namespace kavex::testing {
namespace {

namespace fs = std::filesystem;

// A note's stored path that leads out of its workspace's vault: to an outside file, to
// /proc/self/environ, through a folder link inside the vault. No command may take such a path in,
// or read what it names into a note; each refusal says why.
class StoredPaths : public Graph {
 protected:
  void SetUp() override {
    Graph::SetUp();
    vault_ = dir_ / "vault";
    outside_ = dir_ / "outside";
    write_file(vault_ / "in.md", "inside");
    write_file(outside_ / "secret.md", "SECRET outside");
    write_file(outside_ / "linked.md", "SECRET outside");
    fs::create_directory_symlink(outside_, vault_ / "linked");
    add_workspace("w", vault_);
    add_workspace("other", dir_ / "other");
    fs::create_directories(dir_ / "other");
    write_file(dir_ / "other/theirs.md", "SECRET of another vault");
  }
  // Each way out, as a note would store it.
  std::vector<std::string> ways_out() const {
    return {(outside_ / "secret.md").string(), "/proc/self/environ", (vault_ / "linked/linked.md").string(),
            (dir_ / "other/theirs.md").string()};
  }
  fs::path vault_, outside_;
};

// create_node took any file_path, and refresh_workspace then read it into the note.
TEST_F(StoredPaths, CreatingOrRepointingANoteRefusesAPathOutsideItsVault) {
  add_note({.id = "n", .title = "N", .file_path = (vault_ / "in.md").string(), .workspace_id = "w"});
  for (const auto& path : ways_out()) {
    SCOPED_TRACE(path);
    EXPECT_EQ(err("create_node", {{"input", {{"title", "x"}, {"file_path", path}, {"workspace_id", "w"},
                                            {"canvas_x", 0}, {"canvas_y", 0}}}}),
              "Access denied: path is not within any workspace vault");
    EXPECT_EQ(err("update_node_file_path", {{"id", "n"}, {"filePath", path}}),
              "Access denied: path is not within any workspace vault");
  }
  add_workspace("bare");  // a workspace without a vault: its notes keep no file
  EXPECT_EQ(err("create_node", {{"input", {{"title", "x"}, {"file_path", (vault_ / "in.md").string()},
                                          {"workspace_id", "bare"}, {"canvas_x", 0}, {"canvas_y", 0}}}}),
            "Access denied: path is not within any workspace vault");
  EXPECT_EQ(text_of("SELECT CAST(COUNT(*) AS TEXT) FROM nodes WHERE id != ?", "n"), "0");
  EXPECT_EQ(row("n")->file_path, (vault_ / "in.md").string());
  // Inside its own vault both still work.
  write_file(vault_ / "new.md", "new");
  EXPECT_TRUE(ok("update_node_file_path", {{"id", "n"}, {"filePath", (vault_ / "new.md").string()}}).is_null());
  EXPECT_EQ(ok("create_node", {{"input", {{"title", "y"}, {"file_path", (vault_ / "in.md").string()},
                                         {"workspace_id", "w"}, {"canvas_x", 0}, {"canvas_y", 0}}}})["file_path"],
            (vault_ / "in.md").string());
}

// Paths an older release stored, or a row edited by hand: the commands skip them, say why, and
// read nothing through them.
TEST_F(StoredPaths, RefreshSyncAndLinkSkipAStoredPathOutsideTheVault) {
  const auto ways = ways_out();
  for (std::size_t i = 0; i < ways.size(); ++i) {
    add_note({.id = "live" + std::to_string(i), .title = "secret", .file_path = ways[i], .workspace_id = "w"});
    add_note({.id = "gone" + std::to_string(i), .title = "G" + std::to_string(i),
              .file_path = ways[i] + ".deleted", .workspace_id = "w"});
  }
  for (const auto& path : ways) {
    if (!path.starts_with("/proc")) fs::copy_file(path, path + ".deleted");
  }
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 1 WHERE id LIKE 'gone%'").has_value());

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ok("refresh_workspace", {{"workspaceId", "w"}}), 0);
  const auto synced = ok("sync_missing_files", {{"workspaceId", "w"}, {"vaultPath", vault_.string()}});
  const std::string log = ::testing::internal::GetCapturedStderr();
  for (const auto& path : ways) {
    SCOPED_TRACE(path);
    EXPECT_NE(log.find("[RefreshWorkspace] Skipping " + path + ": "), std::string::npos) << log;
  }
  EXPECT_NE(log.find("[SyncMissing] Not restoring " + (outside_ / "secret.md.deleted").string() +
                     ": Access denied: path is not within any workspace vault"),
            std::string::npos)
      << log;
  for (std::size_t i = 0; i < ways.size(); ++i) {
    EXPECT_EQ(row("live" + std::to_string(i))->markdown_content, "text");
    EXPECT_TRUE(row("gone" + std::to_string(i))->deleted_at.has_value()) << ways[i];
  }
  // The vault's own file became a note; nothing through the link did.
  ASSERT_EQ(synced.size(), 1u) << synced.dump();
  EXPECT_EQ(synced[0]["file_path"], (vault_ / "in.md").string());

  // A note whose stored file lies outside has, for the linking, no file: it is bound to the
  // vault's file of its title, and that is what it reads.
  write_file(vault_ / "secret.md", "the vault's own");
  ASSERT_TRUE(pool().execute("UPDATE nodes SET markdown_content = NULL WHERE id LIKE 'live%'").has_value());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ok("link_nodes_to_files", {{"workspaceId", "w"}, {"vaultPath", vault_.string()}}), 1);
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  std::int64_t bound = 0;
  for (std::size_t i = 0; i < ways.size(); ++i) {
    const auto note = row("live" + std::to_string(i));
    EXPECT_NE(note->markdown_content.value_or("").find("SECRET"), 0u);
    if (note->file_path == (vault_ / "secret.md").string()) ++bound;
  }
  EXPECT_EQ(bound, 1);
}

// watch_vault took any existing path, /proc/self included, and reported the checksums below it.
TEST_F(StoredPaths, OnlyAWorkspacesVaultFolderIsWatched) {
  const struct {
    std::string path;
    std::string error;
  } kCases[] = {
      {outside_.string(), "Access denied: path is not within any workspace vault"},
      {"/proc/self", "Access denied: path is not within any workspace vault"},
      {(vault_ / "linked").string(), "Access denied: path is not within any workspace vault"},
      {(vault_ / "in.md").string(), "Access denied: path is not within any workspace vault"},
      {(dir_ / "missing").string(), "Vault path does not exist"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(err("watch_vault", {{"path", c.path}}), c.error);
  }
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(ok("watch_vault", {{"path", (vault_ / "." ).string()}}).is_null());
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ok("stop_watching", Json::object()).is_null());
}

}  // namespace
}  // namespace kavex::testing

// Saves of large texts into a synchronised vault, cut off by SIGKILL at random moments: after the
// next start the file holds a whole text, the last acknowledged one or the one in flight, and the
// row agrees with it. KAVEX_CRASH_ROUNDS sets the number of kills (the benchmark loop runs more).

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/checksum.hpp"
#include "ipc_driver.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

using Json = nlohmann::json;

int rounds() {
  const char* set = std::getenv("KAVEX_CRASH_ROUNDS");
  return set ? std::max(1, std::atoi(set)) : 8;
}

// A text of about `bytes` that no other save writes: the round and the save are in every line.
std::string text_for(int round, int save, std::size_t bytes) {
  const std::string line = "round " + std::to_string(round) + " save " + std::to_string(save) + "\n";
  std::string out;
  out.reserve(bytes + line.size());
  while (out.size() < bytes) out += line;
  return out;
}

struct Stamp {
  std::int64_t size = -1;
  std::int64_t mtime_ns = -1;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {std::int64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Watches the note's file until it starts changing, waits up to 2 ms more, and answers
// "<no answer>" then (the caller kills); or the answer, when the save ends first.
std::string kill_point_in_write(IpcDriver& driver, const std::filesystem::path& note, std::mt19937& random) {
  const Stamp before = stamp_of(note);
  const auto deadline = std::chrono::steady_clock::now() + IpcDriver::kTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (stamp_of(note) != before) {
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(random)));
      return "<no answer>";
    }
    const std::string answer = driver.next_answer(std::chrono::milliseconds(0));
    if (answer != "<no answer>") return answer;
  }
  return "<no answer>";
}

// The data folder of `home` with one note "n" whose file Vault/big.md holds "first", in a
// synchronised vault; answers the file's path.
std::filesystem::path one_note_in_a_vault(const TempDir& home) {
  const auto vault = home / "Vault";
  std::filesystem::create_directories(vault);
  const auto note = vault / "big.md";
  std::ofstream(note, std::ios::binary) << "first";
  {
    IpcDriver first(home.path());
    EXPECT_EQ(first.finish().status, 0);
  }
  exec_sql(home / "app.kavex.desktop/kavex.db",
           "INSERT INTO workspaces (id, name, vault_path, sync_enabled, created_at, updated_at) VALUES "
           "('w', 'W', '" + vault.string() + "', 1, 1, 1);"
           "INSERT INTO nodes (id, title, file_path, markdown_content, node_type, canvas_x, canvas_y, width, height,"
           " z_index, workspace_id, created_at, updated_at) VALUES ('n', 'Big', '" + note.string() +
           "', 'first', 'note', 0, 0, 200, 120, 0, 'w', 1, 1)");
  return note;
}

TEST(CrashedSaves, EveryFileHoldsAWholeTextAndTheRowAgrees) {
  TempDir home;
  const auto note = one_note_in_a_vault(home);
  const auto vault = note.parent_path();

  std::mt19937 random(20261216);
  // Growing and shrinking: a torn write shows most when the new text is shorter than the old.
  const std::size_t sizes[] = {6u << 20, 256u << 10, 3u << 20, 32u << 10, 8u << 20};
  std::string acknowledged = "first";
  for (int round = 0; round < rounds(); ++round) {
    SCOPED_TRACE(round);
    std::string in_flight;
    {
      IpcDriver driver(home.path());
      // The first save of a round runs to its end and shows how long a save takes; each later one
      // is killed at a random moment of about that span, which puts most kills inside the save.
      std::chrono::microseconds took{0};
      for (int save = 0;; ++save) {
        const std::string text = text_for(round, save, sizes[std::size_t(save + round) % std::size(sizes)]);
        in_flight = text;
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(driver.send(Json{{"cmd", "update_node_content"}, {"args", {{"id", "n"}, {"content", text}}}}.dump()));
        std::string answer;
        if (save == 0) {
          answer = driver.next_answer();
        } else if (round % 2 == 0) {
          // Every other round waits for the file to start changing, then kills within a moment:
          // inside the write itself, where a torn file comes from.
          answer = kill_point_in_write(driver, note, random);
        } else {
          const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
              took * std::uniform_real_distribution<double>(0.2, 1.2)(random));
          answer = driver.next_answer(wait);
        }
        if (answer == "<no answer>") break;
        took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - sent);
        ASSERT_TRUE(answer.starts_with("{\"ok\":")) << answer.substr(0, 200);
        acknowledged = text;
        in_flight.clear();
      }
      driver.kill_now();
    }
    // The next start finishes what the kill left, before any request.
    IpcDriver after(home.path());
    // The driver answers only once its start-up, and so the journal's work, is done.
    const Json row = Json::parse(after.call(R"({"cmd":"get_node","args":{"id":"n"}})"), nullptr, false);
    const std::string file = read_file(note);
    EXPECT_TRUE(file == acknowledged || (!in_flight.empty() && file == in_flight))
        << "the file holds " << file.size() << " bytes starting " << file.substr(0, 40);
    ASSERT_TRUE(row.contains("ok")) << row.dump().substr(0, 200);
    EXPECT_EQ(row["ok"]["markdown_content"].get<std::string>() == file, true) << "the row disagrees with the file";
    if (row["ok"]["checksum"].is_string()) {
      EXPECT_EQ(row["ok"]["checksum"], core::content_checksum(file));
    }
    acknowledged = file;
    const auto exit = after.finish();
    ASSERT_EQ(exit.status, 0) << exit.err;
  }
  // The database survived every kill.
  IpcDriver last(home.path());
  EXPECT_EQ(last.finish().status, 0);
  // A torn mix holds nothing that is not in the old or the new text: none is kept.
  std::size_t kept = 0;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(vault / ".kavex-trash", ec)) kept += item.is_regular_file();
  std::printf("kills: %d, torn copies kept: %zu\n", rounds(), kept);
  EXPECT_EQ(kept, 0u);
}

// KAVEX_SHARED_ROUNDS sets the number of second starts (the benchmark loop runs more).
int shared_rounds() {
  const char* set = std::getenv("KAVEX_SHARED_ROUNDS");
  return set ? std::max(1, std::atoi(set)) : 10;
}

// Whether a "*.entry" file is in the journal folder.
bool has_live_entry(const std::filesystem::path& journal) {
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(journal, ec)) {
    if (item.path().extension() == ".entry") return true;
  }
  return false;
}

// A second program started on the same data folder while the first is in the middle of a save
// (stopped with SIGSTOP the moment its journal entry appears): the entry is the first program's,
// so the second leaves it, and the first then finishes its save as if alone.
TEST(CrashedSaves, ASecondProgramLeavesTheFirstsSaveInFlight) {
  TempDir home;
  const auto note = one_note_in_a_vault(home);
  const auto vault = note.parent_path();
  const auto journal = home / "app.kavex.desktop/save-journal";

  IpcDriver owner(home.path());
  int caught = 0, taken = 0;
  for (int round = 0; round < shared_rounds(); ++round) {
    SCOPED_TRACE(round);
    const std::string text = text_for(round, 0, 2u << 20);
    ASSERT_TRUE(owner.send(Json{{"cmd", "update_node_content"}, {"args", {{"id", "n"}, {"content", text}}}}.dump()));
    std::string answer = "<no answer>";
    bool stopped = false;
    while (answer == "<no answer>") {
      if (has_live_entry(journal)) {
        ::kill(owner.pid(), SIGSTOP);
        stopped = has_live_entry(journal);  // still there once it stands still
        if (!stopped) ::kill(owner.pid(), SIGCONT);
        if (stopped) break;
      }
      answer = owner.next_answer(std::chrono::milliseconds(0));
    }
    if (stopped) {
      ++caught;
      IpcDriver second(home.path());
      (void)second.call(R"({"cmd":"get_node","args":{"id":"n"}})");
      const auto exit = second.finish();
      bool journal_line = exit.err.find("[Journal]") != std::string::npos || exit.out.find("[Journal]") != std::string::npos;
      for (const auto& line : second.others()) journal_line = journal_line || line.starts_with("[Journal]");
      if (journal_line) ++taken;
      ::kill(owner.pid(), SIGCONT);
      answer = owner.next_answer();
    }
    ASSERT_TRUE(answer.starts_with("{\"ok\":")) << answer.substr(0, 200);
    EXPECT_EQ(read_file(note), text);
    const Json row = Json::parse(owner.call(R"({"cmd":"get_node","args":{"id":"n"}})"), nullptr, false);
    EXPECT_EQ(row["ok"]["markdown_content"], text);
  }
  std::printf("second starts during a save in flight: %d, that took its journal entry: %d\n", caught, taken);
  EXPECT_GT(caught, 0) << "no start came during a save: the race proved nothing";
  EXPECT_EQ(taken, 0);
  EXPECT_FALSE(std::filesystem::exists(vault / ".kavex-trash"));
}

// Deletes of notes with files, cut off by SIGKILL at random moments: after the next start no
// note is live while its file sits in the trash, and a restore brings back every deleted note
// with its file, whether or not the kill came before the file moved.
TEST(CrashedDeletes, NoLiveNoteLosesItsFileAndEveryDeletedOneComesBack) {
  TempDir home;
  const auto vault = home / "Vault";
  std::filesystem::create_directories(vault);
  {
    IpcDriver first(home.path());
    ASSERT_EQ(first.finish().status, 0);
  }
  constexpr int kNotes = 40;
  std::string sql = "INSERT INTO workspaces (id, name, vault_path, sync_enabled, created_at, updated_at) VALUES "
                    "('w', 'W', '" + vault.string() + "', 1, 1, 1);";
  for (int n = 0; n < kNotes; ++n) {
    const std::string name = "n" + std::to_string(n);
    std::ofstream(vault / (name + ".md"), std::ios::binary) << "text of " << name;
    sql += "INSERT INTO nodes (id, title, file_path, markdown_content, node_type, canvas_x, canvas_y, width, height,"
           " z_index, workspace_id, created_at, updated_at) VALUES ('" + name + "', '" + name + "', '" +
           (vault / (name + ".md")).string() + "', 'text of " + name + "', 'note', 0, 0, 200, 120, 0, 'w', 1, 1);";
  }
  exec_sql(home / "app.kavex.desktop/kavex.db", sql);

  std::mt19937 random(20261217);
  int next = 0;
  for (int round = 0; round < rounds() && next < kNotes; ++round) {
    SCOPED_TRACE(round);
    {
      IpcDriver driver(home.path());
      // A few deletes, one note or several at once, and a kill within the last of them.
      for (int k = 0; k < 3 && next < kNotes; ++k) {
        const int count = std::min(kNotes - next, 1 + int(random() % 3));
        Json ids = Json::array();
        for (int j = 0; j < count; ++j) ids.push_back("n" + std::to_string(next++));
        const Json request = count == 1 ? Json{{"cmd", "delete_node"}, {"args", {{"id", ids[0]}}}}
                                        : Json{{"cmd", "delete_nodes"}, {"args", {{"ids", ids}}}};
        ASSERT_TRUE(driver.send(request.dump()));
        const auto wait = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random));
        if (driver.next_answer(std::chrono::duration_cast<std::chrono::milliseconds>(wait)) == "<no answer>") break;
      }
      driver.kill_now();
    }
    IpcDriver after(home.path());
    for (int n = 0; n < next; ++n) {
      const std::string id = "n" + std::to_string(n);
      const Json live = Json::parse(after.call(Json{{"cmd", "get_node"}, {"args", {{"id", id}}}}.dump()), nullptr, false);
      const bool in_place = std::filesystem::exists(vault / (id + ".md"));
      if (live.contains("ok") && !live["ok"].is_null()) {
        EXPECT_TRUE(in_place) << id << " is live without its file";
      }
    }
    ASSERT_EQ(after.finish().status, 0);
  }
  // Every deleted note comes back, with its own text, from the trash or from where it stayed.
  IpcDriver last(home.path());
  const Json deleted = Json::parse(last.call(R"({"cmd":"get_deleted_nodes","args":{"workspaceId":"w"}})"), nullptr, false);
  ASSERT_TRUE(deleted.contains("ok")) << deleted.dump();
  for (const auto& node : deleted["ok"]) {
    const Json done = Json::parse(last.call(Json{{"cmd", "restore_node"}, {"args", {{"node", node}}}}.dump()), nullptr, false);
    EXPECT_TRUE(done.contains("ok")) << done.dump();
  }
  for (int n = 0; n < kNotes; ++n) {
    const std::string id = "n" + std::to_string(n);
    EXPECT_EQ(read_file(vault / (id + ".md")), "text of " + id);
  }
  EXPECT_EQ(last.finish().status, 0);
}

// A retitle that relinks many notes with files, cut off by SIGKILL while it writes them: the
// files of one batch share a journal entry, and after the next start every file holds its whole
// old or whole new text and every row agrees with its file.
TEST(CrashedRetitles, EveryRelinkedFileHoldsAWholeTextAndTheRowAgrees) {
  TempDir home;
  const auto vault = home / "Vault";
  std::filesystem::create_directories(vault);
  {
    IpcDriver first(home.path());
    ASSERT_EQ(first.finish().status, 0);
  }
  constexpr int kLinking = 40;
  const std::string filler(96 << 10, 'x');  // long enough that the writes take a while
  const auto text_of = [&](int n, const std::string& title) {
    return "note " + std::to_string(n) + " links [[" + title + "]]\n" + filler;
  };
  std::string sql = "INSERT INTO workspaces (id, name, vault_path, sync_enabled, created_at, updated_at) VALUES "
                    "('w', 'W', '" + vault.string() + "', 1, 1, 1);"
                    "INSERT INTO nodes (id, title, markdown_content, node_type, canvas_x, canvas_y, width, height,"
                    " z_index, workspace_id, created_at, updated_at) VALUES ('t', 'Old', 't', 'note', 0, 0, 200, 120,"
                    " 0, 'w', 1, 1);";
  for (int n = 0; n < kLinking; ++n) {
    const std::string id = "n" + std::to_string(n);
    const auto path = vault / (id + ".md");
    std::ofstream(path, std::ios::binary) << text_of(n, "Old");
    sql += "INSERT INTO nodes (id, title, file_path, markdown_content, node_type, canvas_x, canvas_y, width, height,"
           " z_index, workspace_id, created_at, updated_at) VALUES ('" + id + "', '" + id + "', '" + path.string() +
           "', '" + text_of(n, "Old") + "', 'note', 0, 0, 200, 120, 0, 'w', 1, 1);"
           "INSERT INTO edges (id, source_node_id, target_node_id, link_type, weight, created_at, directed) VALUES"
           " ('e" + std::to_string(n) + "', '" + id + "', 't', 'wikilink', 1.0, 1, 1);";
  }
  exec_sql(home / "app.kavex.desktop/kavex.db", sql);

  std::mt19937 random(20261218);
  const auto first_file = vault / "n0.md";
  for (int round = 0; round < std::max(4, rounds() / 2); ++round) {
    SCOPED_TRACE(round);
    {
      IpcDriver driver(home.path());
      const Json target = Json::parse(driver.call(R"({"cmd":"get_node","args":{"id":"t"}})"));
      const std::string next = target["ok"]["title"] == "Old" ? "New" : "Old";
      ASSERT_TRUE(driver.send(Json{{"cmd", "update_node_title"}, {"args", {{"id", "t"}, {"title", next}}}}.dump()));
      // The kill falls among the writes: once the first file changes, within a few milliseconds.
      const Stamp before = stamp_of(first_file);
      const auto deadline = std::chrono::steady_clock::now() + IpcDriver::kTimeout;
      while (stamp_of(first_file) == before && std::chrono::steady_clock::now() < deadline &&
             driver.next_answer(std::chrono::milliseconds(0)) == "<no answer>") {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random)));
      driver.kill_now();
    }
    IpcDriver after(home.path());
    for (int n = 0; n < kLinking; ++n) {
      const std::string id = "n" + std::to_string(n);
      // The row first: the driver answers only once its start has finished the journal, and a
      // file read before that (the first one used to be) may still hold what the kill left.
      const Json row = Json::parse(after.call(Json{{"cmd", "get_node"}, {"args", {{"id", id}}}}.dump()), nullptr, false);
      const std::string file = read_file(vault / (id + ".md"));
      EXPECT_TRUE(file == text_of(n, "Old") || file == text_of(n, "New"))
          << id << " holds " << file.size() << " bytes starting " << file.substr(0, 40);
      ASSERT_TRUE(row.contains("ok")) << row.dump().substr(0, 200);
      EXPECT_TRUE(row["ok"]["markdown_content"] == file) << id << ": the row disagrees with the file";
    }
    ASSERT_EQ(after.finish().status, 0);
  }
}

}  // namespace
}  // namespace kavex::testing

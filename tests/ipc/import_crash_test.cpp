// A vault import cut off by SIGKILL at a random moment, then run again on the same folder: the
// second run must end with exactly one note per file, each with its wikilink edge, and (with
// deleteOriginals) every original removed. KAVEX_IMPORT_CRASH_ROUNDS sets the kills per mode.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc_driver.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Each mode first times one undisturbed import, then spends its rounds on fresh temporary homes:
// build the vault, start a driver, send the import, wait a random part of the measured time, kill.
// A second driver on the same home runs the same request to its end, and the notes and edges are
// counted through it. Tallies kept across the rounds feed the printed summary and the last check,
// that at least one kill came before the import's answer.
int rounds() {
  const char* set = std::getenv("KAVEX_IMPORT_CRASH_ROUNDS");
  // Text that is not a number gives 0 from atoi, which is raised to 1, so each mode runs at least
  // one round.
  return set ? std::max(1, std::atoi(set)) : 3;
}

// Three batches of the import and a few notes more; note i links note i + 1, the last the first.
constexpr int kNotes = 1'600;

std::string title_of(int i) { return "note" + std::to_string(i); }

// Note 9 goes to f1/note9.md and links note10; note 1599 wraps round to note0. The closed ring
// gives exactly kNotes links, which the missing-edge count relies on.
void make_vault(const fs::path& vault) {
  for (int i = 0; i < kNotes; ++i) {
    write_file(vault / ("f" + std::to_string(i % 8)) / (title_of(i) + ".md"),
               "text of " + title_of(i) + " links [[" + title_of((i + 1) % kNotes) + "]]\n");
  }
}

std::string import_request(const fs::path& vault, bool remove) {
  return Json{{"cmd", "import_vault"}, {"args", {{"path", vault.string()}, {"deleteOriginals", remove}}}}.dump();
}

// How long one whole import takes here, so that the kills fall inside it.
std::chrono::milliseconds import_time(bool remove) {
  TempDir home;
  make_vault(home / "vault");
  IpcDriver driver(home.path());
  const auto start = std::chrono::steady_clock::now();
  const std::string answer = driver.call(import_request(home / "vault", remove));
  EXPECT_TRUE(answer.starts_with("{\"ok\":")) << answer.substr(0, 200);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// Counts regular files at any depth whatever their extension; the emptied subfolders do not count.
std::size_t markdown_left(const fs::path& vault) {
  std::size_t n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(vault)) n += entry.is_regular_file() ? 1 : 0;
  return n;
}

TEST(ImportCrash, ARerunAfterAKillMakesEveryNoteOnceWithItsLinks) {
  std::mt19937 random(20261217);
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "with deleteOriginals" : "without deleteOriginals");
    const auto whole = import_time(remove);
    int duplicated_rounds = 0, duplicates = 0, unlinked_rounds = 0, unlinked = 0, left_rounds = 0, killed = 0;
    for (int round = 0; round < rounds(); ++round) {
      SCOPED_TRACE(round);
      TempDir home;
      const fs::path vault = home / "vault";
      make_vault(vault);
      {
        IpcDriver driver(home.path());
        // Waiting for this answer keeps the driver's start-up out of the random wait that follows.
        ASSERT_EQ(driver.call(R"({"cmd":"get_nodes","args":{}})"), R"({"ok":[]})");  // started
        ASSERT_TRUE(driver.send(import_request(vault, remove)));
        // A whole import of 2000 ms gives a wait between 200 and 1800 ms.
        const auto wait = std::chrono::milliseconds(
            std::uniform_int_distribution<long>(whole.count() / 10, whole.count() * 9 / 10)(random));
        if (driver.next_answer(wait) == "<no answer>") ++killed;
        // The child is reaped here, so it is gone before the second driver opens the same folder.
        driver.kill_now();
      }
      IpcDriver again(home.path());
      const std::string answer = again.call(import_request(vault, remove), std::chrono::seconds(120));
      ASSERT_TRUE(answer.starts_with("{\"ok\":")) << answer.substr(0, 200);
      const Json nodes = Json::parse(again.call(R"({"cmd":"get_nodes","args":{}})"))["ok"];
      const Json edges = Json::parse(again.call(R"({"cmd":"debug_get_all_edges","args":{}})"))["ok"];
      std::set<std::string> titles;
      for (const auto& n : nodes) titles.insert(n["title"].get<std::string>());
      EXPECT_EQ(titles.size(), std::size_t(kNotes));
      // The set folds equal titles: 1603 nodes under 1600 titles give 3 extra.
      const int extra = int(nodes.size()) - int(titles.size());
      duplicates += extra;
      duplicated_rounds += extra > 0 ? 1 : 0;
      // Signed on purpose of the check below: 1605 edges give -5, so surplus edges fail as well as
      // lost ones.
      const int missing_edges = kNotes - int(edges.size());
      unlinked += missing_edges;
      unlinked_rounds += missing_edges != 0 ? 1 : 0;
      const std::size_t left = remove ? markdown_left(vault) : 0;
      left_rounds += left > 0 ? 1 : 0;
      EXPECT_EQ(extra, 0) << "notes made twice";
      EXPECT_EQ(missing_edges, 0) << "wikilink edges missing";
      EXPECT_EQ(left, 0u) << "files left in the folder";
      ASSERT_EQ(again.finish().status, 0);
    }
    std::printf("import kill -9 and re-run%s: %d rounds (%d killed mid-import, whole import %lld ms), %d with "
                "duplicates (%d notes), %d with missing edges (%d edges), %d leaving files\n",
                remove ? " with deleteOriginals" : "", rounds(), killed, (long long)whole.count(), duplicated_rounds,
                duplicates, unlinked_rounds, unlinked, left_rounds);
    EXPECT_GT(killed, 0) << "no kill fell inside an import: the test proved nothing";
  }
}

}  // namespace
}  // namespace kavex::testing

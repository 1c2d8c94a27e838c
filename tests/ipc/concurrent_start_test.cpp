// Several processes started at once on one data folder (a double launch, or scripts): every one
// starts, and the start-up's work (migrations, seeding) is done once.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc_driver.hpp"
#include "support/early_release.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

constexpr int kDrivers = 8;

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(out.substr(start, nl - start));
  }
  return lines;
}

// Starts kDrivers drivers on `data_home` at once, each asked for the themes, and checks that all
// of them started and answered four themes. Answers every line that is not an answer, in order.
std::vector<std::string> start_together(const std::filesystem::path& data_home) {
  // Each child is stopped as soon as it is spawned (long before its start-up has begun) and all
  // are let go together, so that their start-ups overlap as a double launch's do.
  std::vector<std::unique_ptr<IpcDriver>> drivers;
  for (int i = 0; i < kDrivers; ++i) {
    drivers.push_back(std::make_unique<IpcDriver>(data_home));
    ::kill(drivers.back()->pid(), SIGSTOP);
  }
  for (auto& d : drivers) d->send(R"({"cmd":"get_themes"})");
  for (auto& d : drivers) ::kill(d->pid(), SIGCONT);
  std::vector<std::string> logged;
  for (auto& d : drivers) {
    auto exit = d->finish();
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_EQ(exit.err, "");
    int answers = 0;
    for (const auto& line : lines_of(exit.out)) {
      if (!line.starts_with("{")) {
        logged.push_back(line);
        continue;
      }
      ++answers;
      const auto answer = nlohmann::json::parse(line, nullptr, false);
      EXPECT_TRUE(answer.contains("ok") && answer["ok"].size() == 4) << line;
    }
    EXPECT_EQ(answers, 1) << exit.out;
  }
  return logged;
}

// On a new file two starts at once failed one time in ten on the themes' unique name (exit 101).
TEST(ConcurrentStart, EightDriversOnANewFolderAllStart) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TempDir tmp;
    EXPECT_EQ(start_together(tmp.path()), std::vector<std::string>{});
  }
}

// A file of an early release, still in rollback-journal mode: one frame and one fetched paper
// to convert. Starts at once failed on the themes' unique name, or "database is locked" at once
// instead of waiting their turn.
const std::string kOldFile = std::string(kEarlyReleaseTables) + R"sql(
INSERT INTO frames (id, title, created_at, updated_at) VALUES ('f1', 'Reading List', 1, 1);
INSERT INTO nodes (id, title, markdown_content, frame_id, created_at, updated_at) VALUES
  ('n1', 'One', 'x', 'f1', 1, 1),
  ('n2', 'Paper', '---' || char(10) || 'semantic_scholar_id: abc' || char(10) || '---', NULL, 2, 2);
)sql";

TEST(ConcurrentStart, EightDriversOnAnOlderFileUpgradeItOnce) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    TempDir tmp;
    exec_sql(tmp / "app.kavex.desktop/kavex.db", kOldFile);
    EXPECT_EQ(start_together(tmp.path()),
              (std::vector<std::string>{"Removed 1 frames; 1 nodes gained a tag from their frame's title",
                                        "Converted 1 fetched papers from notes to citation nodes"}));
  }
}

}  // namespace
}  // namespace kavex::testing

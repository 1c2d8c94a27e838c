/*
 * Runs commands by name against a temporary database and waits for each answer, so a test reads
 * like a list of plain function calls. SetUp opens the pool and hands it to the supplied state,
 * which must happen before the first command. Tests seed rows straight into the database, call
 * commands through the router, then read the rows back without the commands' own filters. Events
 * that commands emit gather in the recording app until a test takes them.
 */
#pragma once
// The graph commands through the router in process, on a kavex.db of each test's own, with a
// temporary folder for vault files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "workspaces/path_guard.hpp"
#include "commands/router.hpp"
#include "database/database.hpp"
#include "database/queries.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {

using Json = nlohmann::json;

// Keeps the events emitted, as "{name} {payload}" lines; every dialog is cancelled.
class RecordingApp : public core::AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    // The lock lets a command emit from another thread while the test thread takes the events.
    std::lock_guard lock(mu_);
    events_.push_back(std::string(event) + " " + payload_json);
  }
  // The events emitted since the last call.
  std::vector<std::string> take_events() {
    std::lock_guard lock(mu_);
    // The exchange leaves an empty list behind, so each event is handed out once.
    return std::exchange(events_, {});
  }
  core::Result<std::optional<std::string>> save_dialog(const core::SaveDialogRequest&) override {
    // Cancelling is a successful result that holds no path, not an error.
    return std::nullopt;
  }
  core::Result<std::optional<std::string>> folder_dialog() override { return std::nullopt; }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;  // Guarded by mu_.
};

class Graph : public ::testing::Test {
 protected:
  // Each test runs the commands on a kavex.db of its own.
  void SetUp() override {
    auto opened = database::open_database(startup_options());
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    database_ = std::move(*opened);
    // This is a plain pointer; database_ keeps the ownership and has to outlive its use in
    // supplied_.
    supplied_.database = database_.get();
  }

  // Turns the callback style of the router into a blocking call. The callback refers to the local
  // promise, which stays alive because the function waits for the answer before it returns.
  commands::Answer call(std::string_view name, const Json& args) {
    std::promise<commands::Answer> done;
    auto answer = done.get_future();
    if (!commands::invoke_router(name, commands::Payload(args), supplied_,
                                 [&](commands::Answer a) { done.set_value(std::move(a)); })) {
      // With no handler for the name, nothing would fulfil the promise, so this returns without
      // waiting on the future.
      return commands::command_not_found(name);
    }
    return answer.get();
  }
  // The result of a call that must succeed.
  Json ok(std::string_view name, const Json& args) {
    const commands::Answer a = call(name, args);
    // A non-fatal check, because gtest's fatal assertions can't be used in a function that returns
    // a value. After a failure the caller gets a null Json and carries on.
    EXPECT_TRUE(a.ok) << name << ": " << a.error;
    return a.ok ? Json::parse(a.json) : Json();
  }
  // The error text of a call that must fail.
  std::string err(std::string_view name, const Json& args) {
    const commands::Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " answered " << a.json;
    return a.error;
  }

  database::Pool& pool() { return *database_; }

  // The id doubles as the name, and without a vault the vault_path column is stored as NULL.
  std::string add_workspace(const std::string& id, const std::optional<std::filesystem::path>& vault = {}) {
    std::optional<std::string> vault_text;
    if (vault) vault_text = vault->string();
    EXPECT_TRUE(pool()
                    .execute("INSERT INTO workspaces (id, name, vault_path, created_at, updated_at) "
                             "VALUES (?, ?, ?, 1, 1)",
                             id, id, vault_text)
                    .has_value());
    return id;
  }

  // Designated initialisers must follow this field order. The default time of 100 lies far below
  // the current clock, so a test can tell a row that was written from one left alone.
  struct NoteFields {
    std::string id;
    std::string title;
    std::optional<std::string> file_path;
    std::optional<std::string> workspace_id;
    std::int32_t z_index = 0;
    std::int64_t created_at = 100;
  };
  std::string add_note(const NoteFields& fields) {
    // An empty title falls back to the id, and updated_at starts equal to created_at. The row goes
    // in directly, so no command checks its file path.
    database::Node n{.id = fields.id, .title = fields.title.empty() ? fields.id : fields.title, .file_path = fields.file_path,
                     .markdown_content = "text", .node_type = "note", .width = 200, .height = 120,
                     .z_index = fields.z_index, .workspace_id = fields.workspace_id, .created_at = fields.created_at,
                     .updated_at = fields.created_at};
    auto done = database::insert_node(pool(), n);
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().display());
    return fields.id;
  }

  // The stored row, live or deleted.
  std::optional<database::Node> row(const std::string& id) {
    auto found = pool().fetch_optional("SELECT * FROM nodes WHERE id = ?", database::node_from_row, id);
    EXPECT_TRUE(found.has_value());
    // A failed query fails the test, while a missing row is simply nullopt.
    return found ? *found : std::nullopt;
  }
  std::string text_of(const std::string& sql, const std::string& arg) {
    auto found = pool().fetch_optional(sql, database::one_text, arg);
    EXPECT_TRUE(found.has_value()) << (found ? "" : found.error().display());
    return found && *found ? **found : "<none>";
  }

  static void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // command reads them.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read_file(const std::filesystem::path& path) {
    // A file that can't be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Declared first so that the data home exists before the pool is opened and is removed only
  // after the pool member is gone.
  ScopedDataHome home_;
  std::shared_ptr<database::Pool> database_;
  TempDir dir_;
  workspaces::WatcherState watcher_;
  workspaces::LocksState locks_;
  mcp::McpState mcp_ = mcp::new_mcp_state();
  RecordingApp app_;
  // Members are initialised in declaration order, so this has to stay below the state it is built
  // from. The channel factory answers a null channel.
  commands::Supplied supplied_{watcher_, locks_, mcp_, app_, [](const Json&) { return std::shared_ptr<core::Channel>(); }};
};

}  // namespace kavex::testing

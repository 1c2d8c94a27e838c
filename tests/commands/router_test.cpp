// The router in process: matching, the reading of each parameter kind, and the rejection texts.

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "commands/router.hpp"
#include "database/database.hpp"
#include "support/test_db.hpp"

namespace kavex::commands {
namespace {

using Json = nlohmann::json;

// Takes the window side's place: events are dropped, and both dialogs answer a successful result
// holding an empty optional, so a command that opens one gets its answer at once and never waits
// for a user.
class NoApp : public core::AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  core::Result<std::optional<std::string>> save_dialog(const core::SaveDialogRequest&) override {
    return std::nullopt;
  }
  core::Result<std::optional<std::string>> folder_dialog() override { return std::nullopt; }
};

// The order of the members matters, because they are built from top to bottom and destroyed from
// bottom to top. supplied_ is made from watcher_, locks_, mcp_ and app_ and so must stay below
// them, while home_ exists before the database is opened and goes away after the pool pointer has
// been released.
class Router : public ::testing::Test {
 protected:
  // Each test routes to a kavex.db of its own.
  void SetUp() override {
    auto opened = database::open_database(kavex::testing::startup_options());
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs with an empty
    // database_.
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    database_ = std::move(*opened);
    // This is a plain pointer, and database_ keeps the pool alive behind it. A test can therefore
    // set it to null without closing the pool.
    supplied_.database = database_.get();
  }

  // Routes one call and waits for its answer; an unrouted call answers the shell's text.
  Answer call_payload(std::string_view name, Payload payload) {
    // The promise lives in this frame and the callback holds it by reference. That works because
    // get() below does not return until the callback has set an answer, whether it runs on this
    // thread or on another.
    std::promise<Answer> done;
    auto answer = done.get_future();
    // A false result means that no command matched and no answer will come, so waiting on the
    // future would hang. The text is made here instead, as the shell would make it.
    if (!invoke_router(name, std::move(payload), supplied_, [&](Answer a) { done.set_value(std::move(a)); })) {
      return command_not_found(name);
    }
    return answer.get();
  }
  // Json::parse throws on malformed text, so args_json has to be valid JSON; a call without
  // arguments passes "{}", not an empty string.
  Answer call(std::string_view name, std::string_view args_json) {
    return call_payload(name, Payload(Json::parse(args_json)));
  }

  kavex::testing::ScopedDataHome home_;
  std::shared_ptr<database::Pool> database_;
  workspaces::WatcherState watcher_;
  workspaces::LocksState locks_;
  mcp::McpState mcp_ = mcp::new_mcp_state();
  NoApp app_;
  // The last entry turns a channel reference into a channel; here it yields a null pointer
  // whatever JSON it is given.
  Supplied supplied_{watcher_, locks_, mcp_, app_, [](const Json&) { return std::shared_ptr<core::Channel>(); }};
};

// Nothing in this binary publishes a pool: before the start-up has, every command that uses the
// database answers the same text, after its arguments are read, and the others run.
TEST_F(Router, BeforeTheDatabaseIsPublishedDatabaseCommandsAnswerOneText) {
  // Only the supplied pointer is cleared; the pool that SetUp opened stays open in database_.
  supplied_.database = nullptr;
  // The process-wide pool has to be missing as well, since the text expected below is the one for
  // a database found nowhere.
  ASSERT_FALSE(database::get_pool().has_value());
  // The inner quotes belong to the value: the json member holds the error as a JSON string, while
  // the error member holds the bare text.
  const std::string missing = R"("Migration error: Database not initialized")";
  for (const auto& [name, args] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"get_nodes", "{}"},
           {"get_themes", "{}"},
           {"create_theme", R"({"input":{"name":"sea","display_name":"Sea","yaml_content":""}})"},
           {"read_file_content", R"({"path":"/tmp/x.md"})"},
           {"get_mcp_trusted_count", "{}"}}) {
    SCOPED_TRACE(name);
    const Answer a = call(name, args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, missing);
  }
  // Without its id the command reports the missing key and not the missing database, which shows
  // that arguments are read first.
  EXPECT_EQ(call("get_node", "{}").error,
            "invalid args `id` for command `get_node`: command get_node missing required key id");
  // This command gets as far as parsing the YAML without a pool, so its error is about the empty
  // document.
  const Answer valid = call("validate_theme_yaml", R"({"yamlContent":""})");
  EXPECT_EQ(valid.error, "YAML parse error: missing field `name`");
}

TEST_F(Router, MatchesOnlyExactNames) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the NUL in "get_node\0", giving nine characters. As a plain C string it
  // would end after eight and match the real command.
  for (std::string_view name : {"Get_nodes"sv, "get_nodes "sv, "getNodes"sv, "get_node\0"sv, ""sv, "plugin:app|version"sv}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(find_command(name), -1);
    EXPECT_EQ(call(name, "{}").error, "Command " + std::string(name) + " not found");
  }
  EXPECT_GE(find_command("get_node"), 0);
  EXPECT_GE(find_command("update_node_content_from_file"), 0);
  // Adding or removing a command changes this number, and the contracts test asserts the same one.
  EXPECT_EQ(command_names().size(), 95u);
}

// Parameters are read in their declared order and the first failure is the answer: {"x":"bad"}
// lacks id and also has a bad x, yet the error names id. A wrong JSON type gives "invalid type",
// as 2.5 does for an i32, while a number of the right type but out of range gives "invalid value",
// as 3000000000 does above the i32 limit of 2147483647 and 256 does above the u8 limit of 255.
TEST_F(Router, RejectsTheFirstUnreadableParameter) {
  static constexpr struct {
    const char* command;
    const char* args;
    const char* error;
  } kCases[] = {
      {"get_node", R"({})", "invalid args `id` for command `get_node`: command get_node missing required key id"},
      {"get_node", R"({"id":null})", "invalid args `id` for command `get_node`: invalid type: null, expected a string"},
      {"get_node", R"({"id":7})", "invalid args `id` for command `get_node`: invalid type: integer `7`, expected a string"},
      {"update_node_position", R"({"id":"a","x":"1","y":2})",
       "invalid args `x` for command `update_node_position`: invalid type: string \"1\", expected f64"},
      {"update_node_position", R"({"x":"bad"})",
       "invalid args `id` for command `update_node_position`: command update_node_position missing required key id"},
      {"add_node_to_storyline", R"({"storylineId":"s","nodeId":"n","position":2.5})",
       "invalid args `position` for command `add_node_to_storyline`: invalid type: floating point `2.5`, expected i32"},
      {"add_node_to_storyline", R"({"storylineId":"s","nodeId":"n","position":3000000000})",
       "invalid args `position` for command `add_node_to_storyline`: invalid value: integer `3000000000`, expected i32"},
      {"save_export_file", R"({"data":[1,256],"suggestedName":"a","extension":"pdf"})",
       "invalid args `data` for command `save_export_file`: invalid value: integer `256`, expected u8"},
      {"get_deleted_nodes", R"({"workspace_id":"w"})",
       "invalid args `workspaceId` for command `get_deleted_nodes`: command get_deleted_nodes missing required key "
       "workspaceId"},
      {"update_edge_directed", R"({"id":"e","directed":1})",
       "invalid args `directed` for command `update_edge_directed`: invalid type: integer `1`, expected a boolean"},
      {"update_node_tags", R"({"id":"n","tags":"a,b"})",
       "invalid args `tags` for command `update_node_tags`: invalid type: string \"a,b\", expected a sequence"},
      {"create_node", R"({"input":"x"})",
       "invalid args `input` for command `create_node`: invalid type: string \"x\", expected struct CreateNodeInput"},
      {"create_node", R"({"input":null})",
       "invalid args `input` for command `create_node`: invalid type: null, expected struct CreateNodeInput"},
      {"create_node", R"({})", "invalid args `input` for command `create_node`: command create_node missing required key input"},
      {"http_stream_request", R"({"input":{"url":"u","method":"GET","headers":{}},"onChunk":5})",
       "invalid args `onChunk` for command `http_stream_request`: invalid type: integer `5`, expected a channel reference"},
      {"delete_workspace", R"({"id":"w","deleteFiles":"yes"})",
       "invalid args `deleteFiles` for command `delete_workspace`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.error);
  }
}

// A bytes payload has no keys, so a command fails at the first parameter it would look up by key,
// and one that looks up none runs as usual.
TEST_F(Router, RawBytesReachOnlyCommandsWithoutPayloadParameters) {
  static constexpr struct {
    const char* command;
    bool ok;
    const char* error;
  } kCases[] = {
      {"get_nodes", true, ""},
      {"get_node", false,
       "invalid args `id` for command `get_node`: command get_node expected a value for key id but the IPC call used "
       "a bytes payload"},
      // Supplied parameters are never read from the payload; the next one is.
      {"watch_vault", false,
       "invalid args `path` for command `watch_vault`: command watch_vault expected a value for key path but the IPC "
       "call used a bytes payload"},
      {"get_mcp_status", true, ""},  // its one parameter is supplied
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    const Answer a = call_payload(c.command, Payload(RawBytes{"\x01\x02"}));
    EXPECT_EQ(a.ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(a.error, c.error);
    }
  }
}

// A misspelt key is silently ignored here because the parameter is optional. For
// get_deleted_nodes, where workspaceId is required, the same slip is a missing key error.
TEST_F(Router, AbsentAndNullOptionalsMeanTheSame) {
  const Answer absent = call("get_edges", "{}");
  const Answer null = call("get_edges", R"({"workspaceId":null})");
  const Answer snake = call("get_edges", R"({"workspace_id":"w"})");  // not the key: simply none
  ASSERT_TRUE(absent.ok) << absent.error;
  EXPECT_EQ(absent.json, "[]");
  EXPECT_EQ(null.json, absent.json);
  EXPECT_EQ(snake.json, absent.json);
}

TEST_F(Router, IgnoresUndeclaredAndSuppliedKeys) {
  const Answer extra = call("get_node", R"({"id":"missing","extra":[1,2],"watcherState":5})");
  ASSERT_TRUE(extra.ok) << extra.error;
  // An id that matches no node is a success with a JSON null, not an error.
  EXPECT_EQ(extra.json, "null");
  // "watcherState" in the payload is not what the body gets: the shell's state is.
  const Answer supplied = call("watch_vault", R"({"path":"/nowhere","watcherState":"x","appHandle":1})");
  // The text comes from the command's own body, so the call got past argument reading despite the
  // stray values.
  EXPECT_EQ(supplied.error, "Vault path does not exist");
}

TEST_F(Router, AnswersResultsAsJson) {
  const Answer themes = call("get_themes", "{}");
  ASSERT_TRUE(themes.ok) << themes.error;
  auto parsed = Json::parse(themes.json);
  // Fatal, because the next line indexes the first element. A fresh database already holds four
  // themes, and is_builtin travels as the integer 1, not as a boolean.
  ASSERT_EQ(parsed.size(), 4u);
  EXPECT_EQ(parsed[0]["is_builtin"], 1);
  const Answer count = call_payload("get_mcp_trusted_count", Payload(RawBytes{}));
  EXPECT_EQ(count.json, "0");
  const Answer merged = call("merge_bidirectional_edges", "{}");
  EXPECT_EQ(merged.json, "0");
  const Answer failed = call("validate_theme_yaml", R"({"yamlContent":"name: [unclosed"})");
  ASSERT_FALSE(failed.ok);
  // Only the prefix is compared; the rest is the YAML parser's own wording.
  EXPECT_TRUE(failed.error.starts_with("YAML parse error: ")) << failed.error;
  EXPECT_EQ(failed.json, Json(failed.error).dump());  // the error travels as a JSON string
}

}  // namespace
}  // namespace kavex::commands

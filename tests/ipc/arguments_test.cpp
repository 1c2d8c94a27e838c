// Argument reading as the driver's caller sees it: refusals before the body runs, absent and null
// optionals alike, payloads a command without parameters ignores.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ipc_driver.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

class ArgumentsThroughDriver : public ::testing::Test {
 protected:
  TempDir home_;
  IpcDriver driver_{home_.path()};
};

TEST_F(ArgumentsThroughDriver, RefusalsAndIgnoredPayloads) {
  static constexpr struct {
    std::string_view request;
    std::string_view answer;
  } kCases[] = {
      {R"({"cmd":"get_node","args":{"id":5}})",
       R"({"err":"invalid args `id` for command `get_node`: invalid type: integer `5`, expected a string"})"},
      {R"({"cmd":"get_node","bytes":true})",
       R"({"err":"invalid args `id` for command `get_node`: command get_node expected a value for key id but the IPC call used a bytes payload"})"},
      {R"({"cmd":"get_node"})",
       R"({"err":"invalid args `id` for command `get_node`: command get_node missing required key id"})"},
      {R"({"cmd":"get_node","args":{"id":null}})",
       R"({"err":"invalid args `id` for command `get_node`: invalid type: null, expected a string"})"},
      // The snake_case key is not the parameter's key.
      {R"({"cmd":"get_deleted_nodes","args":{"workspace_id":"x"}})",
       R"({"err":"invalid args `workspaceId` for command `get_deleted_nodes`: command get_deleted_nodes missing required key workspaceId"})"},
      // Only the first bad parameter in the list is reported.
      {R"({"cmd":"update_node_position","args":{"id":1,"x":"a"}})",
       R"({"err":"invalid args `id` for command `update_node_position`: invalid type: integer `1`, expected a string"})"},
      // Commands without parameters ignore whatever they are given.
      {R"({"cmd":"get_nodes","bytes":true})", R"({"ok":[]})"},
      {R"({"cmd":"get_nodes","args":{"id":5,"workspaceId":[1]}})", R"({"ok":[]})"},
      {R"({"cmd":"get_workspaces","args":[1,2]})", R"({"ok":[]})"},
      // Undeclared keys are ignored.
      {R"({"cmd":"get_edges","args":{"extra":true}})", R"({"ok":[]})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(driver_.call(c.request), c.answer);
  }
}

TEST_F(ArgumentsThroughDriver, AbsentAndNullOptionalMeanTheSame) {
  const std::string absent = driver_.call(R"({"cmd":"get_edges","args":{}})");
  EXPECT_TRUE(absent.starts_with("{\"ok\":")) << absent;
  EXPECT_EQ(driver_.call(R"({"cmd":"get_edges","args":{"workspaceId":null}})"), absent);
  EXPECT_EQ(driver_.call(R"({"cmd":"get_edges"})"), absent);
  // An optional key under its snake_case spelling is simply none.
  EXPECT_EQ(driver_.call(R"({"cmd":"get_edges","args":{"workspace_id":"x"}})"), absent);
}

TEST_F(ArgumentsThroughDriver, MalformedRequestLinesAreAnsweredAndTheDriverGoesOn) {
  EXPECT_EQ(driver_.call("not json"), R"({"err":"invalid request: not a JSON object"})");
  EXPECT_EQ(driver_.call("[1]"), R"({"err":"invalid request: not a JSON object"})");
  EXPECT_EQ(driver_.call(R"({"args":{}})"), R"({"err":"invalid request: no \"cmd\""})");
  EXPECT_EQ(driver_.call(R"({"cmd":7})"), R"({"err":"invalid request: no \"cmd\""})");
  EXPECT_EQ(driver_.call(R"({"cmd":"get_nodes"})"), R"({"ok":[]})");
}

}  // namespace
}  // namespace kavex::testing

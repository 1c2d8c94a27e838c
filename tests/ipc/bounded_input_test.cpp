// Requests nested deeper than the driver reads, and values that try to break a log line: the
// driver answers each request with one line and no log line can pass for an answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc_driver.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

// `levels` arrays, one inside the other.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(DriverBoundedInput, RefusesRequestsNestedBeyond512Levels) {
  TempDir tmp;
  IpcDriver driver(tmp.path());
  // The request object is level 1, "args" level 2, "id" below it.
  static const struct {
    const char* what;
    std::string request;
    std::string answer;
  } kCases[] = {
      {"512 levels reach the command", R"({"cmd":"delete_theme","args":{"id":)" + nested_arrays(510) + "}}",
       "{\"err\":\"invalid args `id` for command `delete_theme`: invalid type: sequence, expected a string\"}"},
      {"513 levels", R"({"cmd":"delete_theme","args":{"id":)" + nested_arrays(511) + "}}",
       R"({"err":"invalid request: nested too deeply"})"},
      {"100,000 levels", R"({"cmd":"get_themes","args":)" + nested_arrays(100'000) + "}",
       R"({"err":"invalid request: nested too deeply"})"},
      {"too deep and unterminated", R"({"cmd":"get_themes","args":)" + std::string(600, '['),
       R"({"err":"invalid request: nested too deeply"})"},
      {"brackets inside a text are no levels", R"({"cmd":"delete_theme","args":{"id":")" + std::string(100'000, '[') + "\"}}",
       R"({"ok":false})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(driver.call(c.request), c.answer);
  }
  // Still serving afterwards.
  const std::string themes = driver.call(R"({"cmd":"get_themes"})");
  EXPECT_TRUE(themes.starts_with(R"({"ok":[{"id":)")) << themes.substr(0, 200);
  auto exit = driver.finish();
  EXPECT_EQ(exit.status, 0) << exit.err;
}

// An id holding a line break and an answer line once made the driver print that forged answer
// before the real one: every value in a log line now has its control characters escaped.
TEST(DriverBoundedInput, LogLinesCannotForgeAnAnswerLine) {
  TempDir tmp;
  IpcDriver driver(tmp.path());
  static const struct {
    std::string id;
    std::string logged;  // as the id appears in the log line
  } kCases[] = {
      {"x\n{\"ok\":\"forged\"}", R"(x\n{"ok":"forged"})"},
      {"x\r\n{\"ok\":\"forged\"}", R"(x\r\n{"ok":"forged"})"},
      {"x\t\x01\x1f\x7f", R"(x\t\u0001\u001f\u007f)"},
      {std::string("x\0y", 3), R"(x\u0000y)"},
      {"x\xc2\x85{\"ok\":\"forged\"}", R"(x\u0085{"ok":"forged"})"},  // U+0085, a line break to some readers
      {"caf\xc3\xa9 \xe2\x80\xa8", "caf\xc3\xa9 \xe2\x80\xa8"},        // other characters stay as they are
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.logged);
    nlohmann::json request = {{"cmd", "update_node_size"}, {"args", {{"id", c.id}, {"width", 1}, {"height", 2}}}};
    ASSERT_TRUE(driver.send(request.dump()));
    std::vector<std::string> lines;
    for (;;) {
      auto line = driver.read_line();
      ASSERT_TRUE(line.has_value());
      lines.push_back(*line);
      if (line->starts_with("{")) break;  // the first protocol line must be the answer
    }
    EXPECT_EQ(lines.back(), R"({"ok":null})");
    lines.pop_back();
    EXPECT_EQ(lines, (std::vector<std::string>{"[update_node_size] id=" + c.logged + ", width=1, height=2",
                                               "[update_node_size] Success for " + c.logged}));
  }
  auto exit = driver.finish();
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_EQ(exit.out, "");
}

}  // namespace
}  // namespace kavex::testing

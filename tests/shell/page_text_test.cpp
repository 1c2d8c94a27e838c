// What the shell writes into the page: one stray byte must not cost the whole push.

#include <gtest/gtest.h>

#include "shell/page_text.hpp"

namespace kavex::shell {
namespace {

TEST(PageText, EveryPushedStringIsValidUtf8AndOneLiteral) {
  static constexpr struct {
    std::string_view text;
    std::string_view literal;
  } kCases[] = {
      {"caf\xC3\xA9.md", "\"caf\xC3\xA9.md\""},
      {"caf\xE9.md", "\"caf\xEF\xBF\xBD.md\""},  // Latin-1 é
      {"a\xC3", "\"a\xEF\xBF\xBD\""},            // cut short at the end
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong "/"
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // past U+10FFFF
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", "\"line\\u2028sep\\u2029\""},
      {"\"quoted\"\\\n", "\"\\\"quoted\\\"\\\\\\n\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(js_string(c.text), c.literal);
  }
}

TEST(PageText, LogLinesShowTheBytesOfANameThatIsNotText) {
  EXPECT_EQ(escaped_bytes("/tmp/caf\xE9.md"), "/tmp/caf\\xe9.md");
  EXPECT_EQ(escaped_bytes("a\\b\n\x7F"), "a\\\\b\\x0a\\x7f");
}

}  // namespace
}  // namespace kavex::shell

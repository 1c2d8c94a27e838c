// Which addresses the shell hands to the desktop's default handler.

#include <gtest/gtest.h>

#include "shell/external_url.hpp"

namespace kavex::shell {
namespace {

TEST(ExternalUrl, OnlyAbsoluteWebMailAndPhoneAddressesLeave) {
  static constexpr struct {
    const char* url;
    bool allowed;
  } kCases[] = {
      {"https://example.org/a", true},
      {"http://example.org", true},
      {"mailto:a@example.org", true},
      {"tel:+4912345", true},
      {"http:///x", false},  // no host
      {"//example.org", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"kavex://localhost/", false},
      {"data:text/html,<b>x</b>", false},
      {"", false},
      {"example.org", false},
      // The raw texts the interface's parser reads otherwise; it hands over the forms below.
      {"https:example.org", false},
      {"http:\\\\evil.example/a", false},
      {"http://x/", true},
      {"https://example.org/", true},
      {"http://evil.example/a", true},
      {"https://example.org/a%20b", true},
      {"mailto:a|b@example.org", true},
      {"http://a/%zz", false},  // the interface refuses it too: it would reach nothing
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_external_url_allowed(c.url), c.allowed);
  }
}

}  // namespace
}  // namespace kavex::shell

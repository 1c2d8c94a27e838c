// The URL parser against a browser's reading of the same texts (Node's URL class runs beside the
// test), and the host forms that once reached a proxy as names.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/web_url.hpp"
#include "support/test_db.hpp"

namespace kavex::documents {
namespace {

// One row of the comparison, handed unchanged to both readers: reference_hrefs() sends the whole
// list to Node in one run, our_href() takes the rows singly, and the results are matched by
// position. Both turn an empty base into no base at all, so a row cannot ask for an empty string
// as its base.
struct Case {
  std::string input;
  std::string base;  // empty: an absolute URL
};

// The reference's serialisation of each case, or null where it refuses the text.
std::vector<nlohmann::json> reference_hrefs(const std::vector<Case>& cases) {
  kavex::testing::TempDir dir;
  const auto input = dir.path() / "cases.jsonl";
  {
    // The inner scope closes the stream, which flushes the rows to disk before the shell opens the
    // file for Node.
    std::ofstream out(input);
    for (const auto& c : cases) {
      // dump() escapes control characters, so an input holding a newline still takes exactly one
      // line. It throws on invalid UTF-8, so raw bytes in a case must form whole characters.
      out << (c.base.empty() ? nlohmann::json::array({c.input}) : nlohmann::json::array({c.input, c.base})).dump()
          << "\n";
    }
  }
  const std::string command = "node " KAVEX_TEST_DATA_DIR "/url_reference.mjs < '" + input.string() + "'";
  std::vector<nlohmann::json> hrefs;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    // A line that is not JSON becomes a discarded value instead of an exception: it keeps its
    // slot, so later answers stay aligned, and it equals no result of ours. An answer longer than
    // 8191 characters would be split over two slots.
    char line[8192];
    while (std::fgets(line, sizeof line, p)) hrefs.push_back(nlohmann::json::parse(line, nullptr, false));
    ::pclose(p);
  }
  // Empty if the pipe could not be opened or Node printed nothing; the caller's size check turns
  // that into a failure.
  return hrefs;
}

nlohmann::json our_href(const Case& c) {
  // Holds its own copy of the base, because the pointer passed to the second parse must outlive
  // the block below.
  std::optional<WebUrl> base;
  if (!c.base.empty()) {
    auto parsed = parse_web_url(c.base);
    // A string rather than null: null means the input was refused, and would wrongly match a
    // reference that refused it too.
    if (!parsed) return "base refused: " + parsed.error().text;
    base = *parsed;
  }
  auto parsed = parse_web_url(c.input, base ? &*base : nullptr);
  return parsed ? nlohmann::json(parsed->href()) : nlohmann::json();
}

TEST(WebUrl, ReadsEveryHostAsABrowserDoes) {
  // Number hosts probe base and range: 0177 is octal 127, 2130706433 is 127 * 2^24 + 1, and
  // 4294967295 is the last address while 4294967296 is refused. When adding bytes, split the
  // literal before a hex digit, as in "\x82" "0", or the escape swallows that digit.
  const std::vector<Case> cases = {
      // Names to a parser that reads hosts as text; addresses to a browser.
      {"http://169.254.169.254./latest"}, {"http://169.254.169.254%2e/latest"}, {"http://0xa9fea9fe./"},
      {"http://127.0.0.1./"}, {"http://127.0.0.1%2e/"}, {"http://%31%32%37.0.0.1/"}, {"http://127.0.0.1%2E%2e/"},
      {"http://0x7f.1/"}, {"http://0177.0.0.1/"}, {"http://2130706433/"}, {"http://127.1/"}, {"http://0x7f.0.0.1./"},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/"},  // full-width digits
      {"http://127\xE3\x80\x82" "0\xE3\x80\x82" "0\xE3\x80\x82" "1/"},  // ideographic full stops
      {"http://0x/"}, {"http://4294967295/"}, {"http://1.0x100/"},
      {"http://[::ffff:127.0.0.1]/"}, {"http://[0:0:0:0:0:ffff:169.254.169.254]:8080/"}, {"http://[::1]:80/"},
      {"http://[2001:db8:0:0:1:0:0:1]/"}, {"http://[1:0:0:2::3:0]/"},
      // Where the authority ends.
      {"http://evil.test\\@169.254.169.254/"}, {"http://169.254.169.254\\@evil.test/"},
      {"http:\\\\evil.test\\x"}, {"http:/\\/a/"}, {"http:a/b"}, {"http://user:pa:ss@169.254.169.254/"},
      {"http://a@b@c/"}, {"http://:@h/"}, {"http://h:0080/"},
      // Names.
      {"http://METADATA.google.internal%2E/"}, {"http://\xC3\xBC.de/"}, {"http://xn--tda.de/"},
      {"http://\xEF\xBD\x81\xEF\xBD\x82\xEF\xBD\x83.com/"}, {"http://a.-b.test/"}, {"http://a_b.test/"},
      {"HTTP://A:80/./b/../c?d'e\"#e f`"}, {"\t http://a\n.test/\r "}, {"https://a.test/%2e%2E/b/%2e/"},
      {"http://a/p a\xC3\xA9?q a\xC3\xA9#f a\xC3\xA9"},
      // Refused by both.
      {"http://1.2.3.4.5/"}, {"http://08/"}, {"http://4294967296/"}, {"http://1..2/"}, {"http://a:99999/"},
      {"http://a b/"}, {"http://%zz/"}, {"https://ex%00ample/"}, {"http://ex%2fample/"}, {"http://[::1/"},
      {"http://[::1::2]/"}, {"http://[1.2.3.4]/"}, {"http://xn--a.test/"}, {"http://"}, {"http:///x"},
      {"http://@/"}, {"example.org"}, {""},
      // Redirect targets, read against the URL that answered.
      {"//169.254.169.254./x", "http://h.test/a/b?c"}, {"/x", "http://h.test/a/b?c"},
      {"x/../y", "http://h.test/a/b?c"}, {"?q", "http://h.test/a/b?c"}, {"#f", "http://h.test/a/b?c#g"},
      {"", "http://h.test/a/b?c#g"}, {"..", "http://h.test/a/b"}, {"http:x", "http://h.test/a/b"},
      {"https:x", "http://h.test/a/b"}, {"\\\\0xa9fea9fe./", "https://h.test/"}, {"http://[::1]x", "http://h.test/"},
  };
  const auto expected = reference_hrefs(cases);
  // Must stop the test here, since the loop indexes expected by the position of each case.
  ASSERT_EQ(expected.size(), cases.size()) << "node did not answer every case";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].input + (cases[i].base.empty() ? "" : " against " + cases[i].base));
    EXPECT_EQ(our_href(cases[i]), expected[i]);
  }
}

TEST(WebUrl, FailuresSayWhatIsWrong) {
  // With unsupported set, text is the bare scheme in lower case, not a message: "File:" gives
  // "file", and "Localhost:8080" reads as scheme "localhost" because no "//" is needed after the
  // colon.
  static const struct {
    std::string_view input;
    bool unsupported;
    std::string_view text;
  } kCases[] = {
      {"example.org/x", false, "relative URL without a base"},
      {"http://", false, "empty host"},
      {"http://u@:8/", false, "empty host"},
      {"http://a:65536/", false, "invalid port number"},
      {"http://a:8x/", false, "invalid port number"},
      {"http://1.2.3.4.5/", false, "invalid IPv4 address"},
      {"http://0xa9fea9fe.1.1.1.1/", false, "invalid IPv4 address"},
      {"http://[fe80::1%25eth0]/", false, "invalid IPv6 address"},
      {"http://a%2Fb/", false, "invalid domain character"},
      {"http://a%3C/", false, "invalid domain character"},
      {"http://xn--a.test/", false, "invalid international domain name"},
      {"http://a%FF.test/", false, "invalid international domain name"},
      {"ftp://a.test/", true, "ftp"},
      {"File:///etc/passwd", true, "file"},
      {"mailto:a@example.org", true, "mailto"},
      {"Localhost:8080", true, "localhost"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    auto parsed = parse_web_url(c.input);
    // Ends the test on an accepted URL, since error() below needs a failed result; href() is
    // evaluated only in that accepted case.
    ASSERT_FALSE(parsed) << parsed->href();
    EXPECT_EQ(parsed.error().unsupported_scheme, c.unsupported);
    EXPECT_EQ(parsed.error().text, c.text);
  }
}

}  // namespace
}  // namespace kavex::documents

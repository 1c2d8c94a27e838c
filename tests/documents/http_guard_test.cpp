// The URL and address guard, and the one-line texts of failed requests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "documents/http_guard.hpp"
#include "platform/net.hpp"

namespace kavex::documents {
namespace {

// An accepted URL gives "ok" and a refused one its error text, so one column of a table can hold
// both.
std::string verdict(std::string_view url) {
  auto checked = validate_url(url);
  return checked ? "ok" : checked.error().text;
}

// This guard blocks link-local, unspecified, broadcast and metadata targets but lets loopback and
// private addresses pass. Those are left to the strict address policy tested further down.
TEST(ValidateUrl, RefusesBlockedHostsInEveryForm) {
  const std::string link_local(kLinkLocalRefusal), metadata(kMetadataRefusal);
  static const struct {
    std::string_view url;
    std::string expected;
  } kCases[] = {
      {"http://169.254.169.254/latest", link_local},
      {"http://[::ffff:169.254.169.254]/", link_local},
      {"http://0.0.0.0/", link_local},
      {"http://255.255.255.255/", link_local},
      {"http://[::]/", link_local},
      {"http://[fe80::1]/", link_local},
      {"http://[febf::1]/", link_local},
      {"http://[::169.254.1.1]/", link_local},             // IPv4-compatible
      {"http://2852039166/", link_local},                  // one 32-bit number
      {"http://0xA9FEA9FE/", link_local},                  // hexadecimal
      {"http://0251.0376.0251.0376/", link_local},         // octal parts
      {"http://0xa9.254.0x1.1/", link_local},              // mixed parts
      {"http://100.100.100.200/", link_local},             // another cloud's metadata address
      {"http://[fd00:ec2::254]/", link_local},
      {"http://[64:ff9b::a9fe:a9fe]/", link_local},        // NAT64 of 169.254.169.254
      {"http://[2002:a9fe:a9fe::1]/", link_local},         // 6to4 of 169.254.169.254
      {"http://metadata.google.internal/", metadata},
      {"http://METADATA.Google.Internal/x", metadata},
      {"http://metadata.google.internal./", metadata},     // one trailing dot
      // Forms a browser (and so a proxy) reads as the address: a trailing dot, percent-encoding.
      {"http://169.254.169.254./latest", link_local},
      {"http://169.254.169.254%2e/latest", link_local},
      {"http://0xa9fea9fe./", link_local},
      {"http://%31%36%39.254.169.254/", link_local},
      {"http://169.254.169.254\\@example.org/", link_local},  // a backslash ends the authority
      {"http://\xEF\xBC\x91\xEF\xBC\x96\xEF\xBC\x99.254.169.254/", link_local},  // full-width digits
      {"http://metadata.google.internal%2E/", metadata},
      {"http://metadata.google.internal.evil.test/", "ok"},  // a whole-name match only
      {"http://127.0.0.1:8080/", "ok"},
      {"http://[::1]/", "ok"},
      {"http://10.1.2.3/", "ok"},
      {"http://192.168.1.10/", "ok"},
      {"http://[fec0::1]/", "ok"},
      {"http://[64:ff9b::a01:203]/", "ok"},  // NAT64 of 10.1.2.3
      {"HTTPS://Example.org/", "ok"},
      {"ftp://example.org/", "Unsupported URL scheme: ftp"},
      {"FILE:///etc/passwd", "Unsupported URL scheme: file"},
      {"mailto:a@example.org", "Unsupported URL scheme: mailto"},
      {"javascript:alert(1)", "Unsupported URL scheme: javascript"},
  };
  for (const auto& c : kCases) {
    // The rows share one assertion line, so the trace is what tells which URL failed.
    SCOPED_TRACE(c.url);
    EXPECT_EQ(verdict(c.url), c.expected);
  }
}

// Parsing comes before the scheme check: mailto: parses and is refused for its scheme, while these
// never get that far. Only the prefix is compared, because the rest is the parser's wording.
TEST(ValidateUrl, MalformedUrlsCarryTheParsersText) {
  for (std::string_view url : {"example.org", "http://", "http://[::1/", "http://a b/", ""}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(verdict(url).starts_with("Invalid URL: ")) << verdict(url);
  }
}

// Callers get the host in its normal form, not as typed. In 0x7f.1 the last part fills the
// remaining three bytes, which gives 127.0.0.1.
TEST(ValidateUrl, NormalisedHostAndPort) {
  auto parsed = validate_url("http://0x7f.1:81/a");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->host, "127.0.0.1");
  EXPECT_EQ(parsed->port, 81);
  ASSERT_TRUE(parsed->literal);
  parsed = validate_url("https://[::1]/");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->host, "::1");
  // No port was written, so the default of the https scheme is filled in. The brackets of an IPv6
  // literal are not part of the host.
  EXPECT_EQ(parsed->port, 443);
  parsed = validate_url("http://Example.ORG/");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->host, "example.org");
  // An empty literal marks a name, whose addresses can be judged only after a lookup.
  EXPECT_FALSE(parsed->literal);
  // An international name is looked up in the form the transport sends.
  parsed = validate_url("http://b\xC3\xBC" "cher.example/");
  ASSERT_TRUE(parsed);
  // This is the Punycode form of the name. The URL above is written as two string literals because
  // the c after \xBC would otherwise be read as one more hexadecimal digit of the escape.
  EXPECT_EQ(parsed->host, "xn--bcher-kva.example");
}

// validate_url accepts these URLs, so the strict policy depends on the literal being set. If
// 127.0.0.1. or 127.1 were taken for a name, there would be no address to judge at this stage.
TEST(ValidateUrl, LoopbackFormsAreAddressesForTheStrictPolicy) {
  for (std::string_view url : {"http://127.0.0.1./", "http://127.0.0.1%2e/", "http://0x7f.1./", "http://127.1/",
                               "http://[::ffff:127.0.0.1]/"}) {
    SCOPED_TRACE(url);
    auto parsed = validate_url(url);
    ASSERT_TRUE(parsed) << parsed.error().text;
    ASSERT_TRUE(parsed->literal) << parsed->host;
    EXPECT_EQ(address_refusal(*parsed->literal, AddressPolicy::Strict), kPrivateRefusal);
  }
}

TEST(AddressGuard, StrictPolicyAddsLoopbackAndPrivateRanges) {
  static const struct {
    std::string_view address;
    // An empty optional means the address is allowed. Where relay has a refusal strict has the
    // same one, so strict only adds to it.
    std::optional<std::string_view> relay, strict;
  } kCases[] = {
      {"8.8.8.8", std::nullopt, std::nullopt},
      {"127.0.0.1", std::nullopt, kPrivateRefusal},
      {"127.255.0.9", std::nullopt, kPrivateRefusal},
      {"::1", std::nullopt, kPrivateRefusal},
      {"10.0.0.1", std::nullopt, kPrivateRefusal},
      {"172.16.0.1", std::nullopt, kPrivateRefusal},
      {"172.31.255.255", std::nullopt, kPrivateRefusal},
      {"172.32.0.1", std::nullopt, std::nullopt},
      {"192.168.0.1", std::nullopt, kPrivateRefusal},
      {"100.64.0.1", std::nullopt, kPrivateRefusal},
      {"100.128.0.1", std::nullopt, std::nullopt},
      {"fc00::1", std::nullopt, kPrivateRefusal},
      {"fdff::1", std::nullopt, kPrivateRefusal},
      {"::ffff:127.0.0.1", std::nullopt, kPrivateRefusal},
      {"169.254.0.1", kLinkLocalRefusal, kLinkLocalRefusal},
      {"fe80::1", kLinkLocalRefusal, kLinkLocalRefusal},
      {"2001:db8::1", std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.address);
    auto address = platform::parse_ip_address(c.address);
    // A row that does not parse ends the whole test here, since the next lines dereference the
    // address.
    ASSERT_TRUE(address);
    EXPECT_EQ(address_refusal(*address, AddressPolicy::Relay), c.relay);
    EXPECT_EQ(address_refusal(*address, AddressPolicy::Strict), c.strict);
  }
}

// Causes are joined to the base text by ": ", and a cause already printed is skipped even when it
// is not adjacent: dns error, x, dns error, refusal loses its third item. The base text does not
// count as printed, which is why "too many redirects" can stand twice.
TEST(DescribeHttpError, BaseTextThenCausesWithoutRepeats) {
  using K = HttpError::Kind;
  static const struct {
    HttpError error;
    // Only the timeout rows use this value. It is cut down to whole seconds, so 1500 reads 1s and
    // 500 reads 0s.
    std::uint64_t timeout_ms;
    std::string_view expected;
  } kCases[] = {
      {{K::Timeout, {}}, 60'000, "timed out after 60s"},
      {{K::Timeout, {}}, 1'500, "timed out after 1s"},
      {{K::Timeout, {}}, 500, "timed out after 0s"},
      {{K::Redirect, {"too many redirects"}}, 1, "too many redirects: too many redirects"},
      {{K::Redirect, {std::string(kLinkLocalRefusal)}}, 1, "too many redirects: Access to link-local addresses is not allowed"},
      {{K::Connect, {"dns error", "x", "dns error", std::string(kLinkLocalRefusal)}}, 1,
       "could not connect: dns error: x: Access to link-local addresses is not allowed"},
      {{K::Body, {"response body exceeds 32 MiB"}}, 1, "malformed response: response body exceeds 32 MiB"},
      {{K::Request, {"invalid header X"}}, 1, "request failed: invalid header X"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(describe_http_error(c.error, c.timeout_ms), c.expected);
  }
}

TEST(ReasonPhrase, StandardPhrasesAndUnknownCodes) {
  EXPECT_EQ(reason_phrase(502), "Bad Gateway");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(302), "Found");
  // A code with no known phrase still gives printable text, not an empty string.
  EXPECT_EQ(reason_phrase(599), "<unknown status code>");
}

}  // namespace
}  // namespace kavex::documents

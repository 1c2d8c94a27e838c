// The guarded client against the local fixture server, with the name resolver and the clock
// replaced so that names can point anywhere and deadlines can pass at once.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

#include "documents/http_client.hpp"
#include "documents/web_research.hpp"
#include "support/fixture_server.hpp"

namespace kavex::documents {
namespace {

using kavex::testing::FixtureServer;

// The static is built on the first call and then shared by the tests of this process, so what the
// server has recorded outlives the test that caused it.
FixtureServer& server() {
  static FixtureServer instance;
  return instance;
}

Resolver fake_names() {
  return [](const std::string& host) -> core::Result<std::vector<platform::IpAddress>> {
    static const std::map<std::string, std::vector<std::string>> kNames = {
        {"both.test", {"169.254.9.9", "127.0.0.1"}},
        {"meta.test", {"169.254.169.254", "fe80::1"}},
        {"inner.test", {"127.0.0.1"}},
    };
    auto it = kNames.find(host);
    if (it == kNames.end()) return core::fail("Name or service not known");
    std::vector<platform::IpAddress> out;
    // The parse result is dereferenced unchecked, so each table entry must be a valid numeric
    // address.
    for (const auto& a : it->second) out.push_back(*platform::parse_ip_address(a));
    return out;
  };
}

struct Reply {
  std::string outcome;  // "200 body" or the error's one-line text
};

// Success and failure are folded into one string, so a test can compare the whole outcome at once.
// The timeout goes to the request and also to the error text, in milliseconds.
Reply get(const std::string& url, const ClientOptions& options, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  std::string body;
  HttpRequest request{"GET", url, {}, std::nullopt, timeout};
  auto head = send_http(request, options, [&](std::string_view chunk, const ResponseHead&) {
    body.append(chunk);
    return true;
  });
  // The body gathered so far is dropped on failure. A 60 s timeout arrives here as 60000 and reads
  // "timed out after 60s".
  if (!head) return {describe_http_error(head.error().error, std::uint64_t(timeout.count()))};
  return {std::to_string(head->status) + " " + body};
}

ClientOptions with_names() {
  ClientOptions options;
  options.resolve = fake_names();
  return options;
}

TEST(GuardedClient, NameWithBlockedAndAllowedAddressesUsesTheAllowedOne) {
  const std::string port = std::to_string(server().port());
  EXPECT_EQ(get("http://both.test:" + port + "/ok", with_names()).outcome, "200 hello");
}

// Both addresses of meta.test are link-local, so none is left to try and the refusal becomes the
// last cause in the text. For a name that is not in the table, the resolver's own message takes
// that place.
TEST(GuardedClient, NameWithOnlyBlockedAddressesFailsToConnectWithTheRefusalLast) {
  const std::string port = std::to_string(server().port());
  EXPECT_EQ(get("http://meta.test:" + port + "/ok", with_names()).outcome,
            "could not connect: dns error: Access to link-local addresses is not allowed");
  EXPECT_EQ(get("http://nowhere.test:" + port + "/ok", with_names()).outcome,
            "could not connect: dns error: Name or service not known");
}

TEST(GuardedClient, RedirectToANameThatResolvesToMetadataIsRefusedBeforeAnyRequest) {
  const std::string port = std::to_string(server().port());
  // The first hop is to the fixture itself, which passes the guard. Only the redirect target needs
  // the resolver, so this fails if the guard checks nothing but the first URL.
  const std::string url = server().url("/to?u=http://meta.test:" + port + "/record");
  EXPECT_EQ(get(url, with_names()).outcome, "could not connect: dns error: Access to link-local addresses is not allowed");
  EXPECT_EQ(server().get_body("/recorded"), "null");
}

TEST(GuardedClient, DeadlinePassedByTheClockSendsNothing) {
  ClientOptions options = with_names();
  // The counter is held by shared_ptr so that copies of the clock function count together. A
  // counter inside the lambda would start again at 0 in each copy.
  auto calls = std::make_shared<std::atomic<int>>(0);
  // The second reading of the clock is a minute later: the deadline has gone before the first hop.
  options.now = [calls] {
    // fetch_add returns the value before the increment: 0 on the first reading, so no shift, and 1
    // or more later, so one minute. With a 60 s timeout the second reading is at or past the
    // deadline, however fast the test runs.
    return std::chrono::steady_clock::now() + std::chrono::minutes(calls->fetch_add(1) == 0 ? 0 : 1);
  };
  EXPECT_EQ(get(server().url("/record"), options, std::chrono::seconds(60)).outcome, "timed out after 60s");
  EXPECT_EQ(server().get_body("/recorded"), "null");
}

TEST(PageFetcher, RedirectToANameOnLoopbackIsRefusedWithNoRequestMade) {
  ResearchOptions options;
  options.fetch_loopback = LoopbackSeam::LiteralsOnly;  // reaches the test server, not names on loopback
  options.resolve = fake_names();
  const std::string port = std::to_string(server().port());
  auto text = fetch_url_with(server().url("/to?u=http://inner.test:" + port + "/record"), false, options);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text,
            "Failed to fetch URL: could not connect: dns error: Access to private and loopback addresses is not allowed");
  // This must be read before the allowed run below, which does reach /record.
  EXPECT_EQ(server().get_body("/recorded"), "null");
  // The same page with loopback allowed reaches the target.
  options.fetch_loopback = LoopbackSeam::Allowed;
  // The positive half shows that the redirect and the target work, so the refusal above cannot
  // come from a broken URL.
  text = fetch_url_with(server().url("/to?u=http://inner.test:" + port + "/record"), false, options);
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_EQ(*text, "recorded");
  EXPECT_NE(server().get_body("/recorded"), "null");
}

// The two refusals come at different stages. A literal is judged from the URL and has the bare
// text, while a name is judged after lookup, so its text carries the fetch prefix and the dns
// error.
TEST(PageFetcher, LoopbackNamesAndLiteralsAreRefusedWithoutTheSeam) {
  ResearchOptions options;
  options.resolve = fake_names();
  const std::string port = std::to_string(server().port());
  EXPECT_EQ(fetch_url_with(server().url("/record"), false, options).error().text,
            "Access to private and loopback addresses is not allowed");
  EXPECT_EQ(fetch_url_with("http://inner.test:" + port + "/record", false, options).error().text,
            "Failed to fetch URL: could not connect: dns error: Access to private and loopback addresses is not allowed");
  EXPECT_EQ(server().get_body("/recorded"), "null");
}

}  // namespace
}  // namespace kavex::documents

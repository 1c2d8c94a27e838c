// The relay, the web search and the page fetcher end to end: requests through the driver against
// the local fixture server on 127.0.0.1.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc_driver.hpp"
#include "support/fixture_server.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

using Json = nlohmann::ordered_json;

// Built on first use and shared by the tests of one process, so a fixture's constructor can
// already ask it for addresses. What it has stored, such as the search bodies, outlives a single
// test.
FixtureServer& server() {
  static FixtureServer instance;
  return instance;
}

// Called while a fixture is being built, which starts the server if it is not running yet. The
// search and the reader then go to the fixture instead of the public services.
std::vector<std::string> seams() {
  return {"--fetch-allow-loopback", "--search-endpoint", server().url("/search"), "--reader-base",
          server().url("/reader/")};
}

// The defaults for body and timeout are sent as explicit nulls, not left out; a timeout is in
// milliseconds.
Json request_input(const std::string& url, const std::string& method = "GET", Json headers = Json::object(),
                   Json body = nullptr, Json timeout = nullptr) {
  return Json{{"url", url}, {"method", method}, {"headers", headers}, {"body", body}, {"timeout_ms", timeout}};
}

// Each test gets its own data folder and its own driver process; only the web server is shared.
// Derived fixtures differ just in the arguments, environment and wrapper command they hand to this
// constructor.
class Relay : public ::testing::Test {
 protected:
  explicit Relay(std::vector<std::string> args = seams(), std::vector<std::string> env = {},
                 std::vector<std::string> wrapper = {})
      : driver_(home_.path(), std::move(args), std::move(env), std::move(wrapper)) {}

  Json call(const std::string& cmd, const Json& args) {
    const std::string line = driver_.call(Json{{"cmd", cmd}, {"args", args}}.dump());
    // Parsing without exceptions turns a line that is not JSON into a discarded value. That is
    // reported as a failure and replaced by null, on which contains() is false, so err() and ok()
    // can go on without throwing.
    Json answer = Json::parse(line, nullptr, false);
    EXPECT_FALSE(answer.is_discarded()) << line;
    return answer.is_discarded() ? Json() : answer;
  }
  // The error text, or "<ok: …>".
  std::string err(const std::string& cmd, const Json& args) {
    Json answer = call(cmd, args);
    // An unexpected success becomes a text that matches no expected error, so a failed comparison
    // prints the answer that came instead.
    return answer.contains("err") ? answer["err"].get<std::string>() : "<ok: " + answer.dump() + ">";
  }
  Json ok(const std::string& cmd, const Json& args) {
    Json answer = call(cmd, args);
    EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump();
    return answer.contains("ok") ? answer["ok"] : Json();
  }
  Json relay(const Json& input) { return ok("http_request", {{"input", input}}); }
  std::string relay_err(const Json& input) { return err("http_request", {{"input", input}}); }
  // What the recording endpoint last received, or null.
  static Json recorded(int port = 0) { return Json::parse(server().get_body("/recorded", port)); }

  // Must stay before driver_: members are built in this order and destroyed in reverse, so the
  // folder exists when the driver gets its path and outlives the process that uses it.
  TempDir home_;
  IpcDriver driver_;
};

TEST_F(Relay, RefusesEveryBlockedFormBeforeConnecting) {
  const std::string link_local = "Access to link-local addresses is not allowed";
  static const struct {
    const char* url;
    std::string expected;
  } kCases[] = {
      {"http://169.254.169.254/latest/meta-data", link_local},
      {"http://2852039166/", link_local},
      {"http://0xa9fea9fe/", link_local},
      {"http://0251.0376.0251.0376/", link_local},
      {"http://[::ffff:169.254.169.254]/", link_local},
      {"http://[fe80::1]/", link_local},
      {"http://0.0.0.0:80/", link_local},
      {"http://255.255.255.255/", link_local},
      {"http://100.100.100.200/", link_local},
      {"http://[fd00:ec2::254]/", link_local},
      {"http://[64:ff9b::169.254.169.254]/", link_local},
      {"http://[2002:a9fe:a9fe::]/", link_local},
      {"http://Metadata.Google.Internal./computeMetadata", "Access to cloud metadata services is not allowed"},
      {"ftp://127.0.0.1/", "Unsupported URL scheme: ftp"},
      {"file:///etc/passwd", "Unsupported URL scheme: file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(relay_err(request_input(c.url)), c.expected);
    // The URL is checked before the method.
    EXPECT_EQ(relay_err(request_input(c.url, "HEAD")), c.expected);
  }
  // A text without a scheme and a URL without a host both fail in parsing, before any address
  // check; only the fixed start of the message is compared.
  EXPECT_TRUE(relay_err(request_input("example.org/x")).starts_with("Invalid URL: "));
  EXPECT_TRUE(relay_err(request_input("http://")).starts_with("Invalid URL: "));
}

// A 404 or 500 is an answer and not an error: the caller gets the status and the body. The
// lower-case "post" is accepted too.
TEST_F(Relay, ReachesLoopbackAndAnswersAnyStatus) {
  EXPECT_EQ(relay(request_input(server().url("/ok"))).dump(), R"({"status":200,"body":"hello"})");
  EXPECT_EQ(relay(request_input(server().url("/status/500"), "post")).dump(), R"({"status":500,"body":"status 500"})");
  EXPECT_EQ(relay(request_input(server().url("/status/404"))).dump(), R"({"status":404,"body":"status 404"})");
}

// The limit lies between the two counts: nine hops still reach the page, ten do not. A redirect's
// target passes the same scheme and address checks as the first URL, or a harmless address could
// lead to a blocked one. Both refusals carry the label "too many redirects", so only the text
// after the colon tells a blocked target from a long chain.
TEST_F(Relay, FollowsNineRedirectsAndRefusesTheTenth) {
  EXPECT_EQ(relay(request_input(server().url("/r/9")))["body"], "done");
  EXPECT_EQ(relay_err(request_input(server().url("/r/10"))), "too many redirects: too many redirects");
  EXPECT_EQ(relay_err(request_input(server().url("/to?u=http://169.254.169.254/latest"))),
            "too many redirects: Access to link-local addresses is not allowed");
  EXPECT_EQ(relay_err(request_input(server().url("/to?u=ftp://127.0.0.1/"))),
            "too many redirects: Unsupported URL scheme: ftp");
}

TEST_F(Relay, CredentialsStayBehindOnAnotherOrigin) {
  const Json headers = {{"Authorization", "Bearer secret-1"}, {"x-api-key", "secret-2"},
                        {"Zotero-API-Key", "secret-3"},     {"Cookie", "a=secret-4"},
                        {"Accept", "application/json"},     {"User-Agent", "kavex-test"},
                        {"Content-Type", "text/plain"},     {"X-Other", "other"}};
  // The second port makes this another origin, since an origin is scheme, host and port together.
  // Code 307 keeps the method and body, so the headers are what the redirect changes.
  const std::string target = server().second_url("/record");
  relay(request_input(server().url("/to?code=307&u=" + target), "POST", headers, "payload"));
  Json got = recorded(server().second_port());
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got["method"], "POST");
  EXPECT_EQ(got["body"], "payload");
  // X-Other is no known credential header and stays behind all the same. Of the eight headers
  // sent, only the three checked below are expected on the other side.
  for (const char* gone : {"authorization", "x-api-key", "zotero-api-key", "cookie", "x-other"}) {
    EXPECT_FALSE(got["headers"].contains(gone)) << gone;
  }
  EXPECT_EQ(got["headers"]["accept"], "application/json");
  EXPECT_EQ(got["headers"]["user-agent"], "kavex-test");
  EXPECT_EQ(got["headers"]["content-type"], "text/plain");

  // The same origin keeps them.
  relay(request_input(server().url("/to?code=307&u=/record"), "POST", headers, "payload"));
  // Read from the first port this time, as the relative target "/record" stays on the server that
  // sent the redirect.
  got = recorded();
  EXPECT_EQ(got["headers"]["authorization"], "Bearer secret-1");
  EXPECT_EQ(got["headers"]["x-api-key"], "secret-2");
}

TEST_F(Relay, RedirectStatusesDecideMethodAndBody) {
  // The first method is the one requested, the second the one that arrives after the redirect. 301
  // and 302 turn a POST into a GET, 303 does so for a PUT as well, and 307 and 308 change nothing.
  // The PATCH row shows that 302 rewrites POST but leaves another method and its body alone.
  static const struct {
    int code;
    const char* method;
    const char* sent_method;
    const char* sent_body;
  } kCases[] = {
      {301, "POST", "GET", ""}, {302, "POST", "GET", ""}, {303, "POST", "GET", ""}, {303, "PUT", "GET", ""},
      {307, "POST", "POST", "payload"}, {308, "PUT", "PUT", "payload"}, {302, "PATCH", "PATCH", "payload"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.method);
    relay(request_input(server().url("/to?code=" + std::to_string(c.code) + "&u=/record"), c.method,
                        {{"Content-Type", "text/plain"}}, "payload"));
    Json got = recorded();
    ASSERT_TRUE(got.is_object());
    EXPECT_EQ(got["method"], c.sent_method);
    EXPECT_EQ(got["body"], c.sent_body);
    // Content-Type describes the body, so it has to go when the body goes: 303 with PUT arrives as
    // a GET without it, 308 with PUT keeps both. The std::string is needed because comparing two
    // char pointers would compare addresses.
    EXPECT_EQ(got["headers"].contains("content-type"), std::string(c.sent_body) == "payload");
  }
}

TEST_F(Relay, MethodsHeadersAndBody) {
  // The endpoint describes the request it got as JSON, and that text comes back as a string inside
  // the relay's own answer, hence the second parse.
  Json echo = Json::parse(relay(request_input(server().url("/echo"), "delete"))["body"].get<std::string>());
  EXPECT_EQ(echo["method"], "DELETE");
  echo = Json::parse(relay(request_input(server().url("/echo"), "Post", {{"X-A", "1"}}, "{}"))["body"].get<std::string>());
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], "{}");
  // The echoed headers are a list of pairs with the name first. The request had a body but named
  // no type, and the relay must not make one up.
  for (const auto& h : echo["headers"]) EXPECT_NE(h[0], "Content-Type") << "no Content-Type of our own";

  // The error repeats the method as the caller wrote it, so "trace" stays in lower case here,
  // while the streaming command reports "put" as PUT.
  EXPECT_EQ(relay_err(request_input(server().url("/ok"), "HEAD")), "Unsupported HTTP method: HEAD");
  EXPECT_EQ(relay_err(request_input(server().url("/ok"), "trace")), "Unsupported HTTP method: trace");
  // A line break in a value would end this header and start a second one, "Injected: yes". The
  // whole request is refused, and the message names the header but not its value.
  EXPECT_EQ(relay_err(request_input(server().url("/ok"), "GET", {{"X-Bad", "a\r\nInjected: yes"}})),
            "request failed: invalid header X-Bad");
  EXPECT_EQ(relay_err(request_input(server().url("/ok"), "GET", {{"Bad Name", "v"}})),
            "request failed: invalid header Bad Name");
  // The length 3 is given because a string built from the bare literal would end at the NUL and
  // hold just "a", which is a valid value.
  EXPECT_EQ(relay_err(request_input(server().url("/ok"), "GET", {{"X-Nul", std::string("a\0b", 3)}})),
            "request failed: invalid header X-Nul");
  // A tab is allowed in a value.
  EXPECT_EQ(relay(request_input(server().url("/ok"), "GET", {{"X-Tab", "a\tb"}}))["status"], 200);
}

TEST_F(Relay, TimeoutsAndTheBodyCap) {
  // The server holds its answer for 3000 ms against a deadline of 1000 ms, which the message gives
  // in seconds.
  const std::string slow = relay_err(request_input(server().url("/slow?ms=3000"), "GET", Json::object(), nullptr, 1000));
  EXPECT_TRUE(slow.starts_with("timed out after 1s")) << slow;
  // Zero is a deadline that has already passed, not a way to ask for none; null is the value for
  // no deadline of the caller's own.
  EXPECT_EQ(relay_err(request_input(server().url("/ok"), "GET", Json::object(), nullptr, 0)), "timed out after 0s");
  // The largest deadline the input takes is no deadline at all, not an overflow.
  EXPECT_EQ(relay(request_input(server().url("/ok"), "GET", Json::object(), nullptr, UINT64_MAX))["status"], 200);
  // The deadline passing while the body is read is the client's own description.
  const std::string body = relay_err(request_input(server().url("/slow-body?ms=3000"), "GET", Json::object(), nullptr, 1000));
  EXPECT_FALSE(body.starts_with("timed out after")) << body;
  EXPECT_FALSE(body.empty());
  // A body of 33 MiB is over the cap and the request fails; the caller is not handed a shortened
  // text. The 2 MiB body below must arrive with its full length.
  EXPECT_EQ(relay_err(request_input(server().url("/big?mb=33"))), "response body exceeds 32 MiB");
  EXPECT_EQ(relay(request_input(server().url("/big?mb=2")))["body"].get<std::string>().size(), 2u * 1024 * 1024);
}

TEST_F(Relay, DecodesTheNamedCharset) {
  // The relay answers in UTF-8 whatever the page used: é is the single byte E9 in Latin-1 and
  // becomes C3 A9 here.
  EXPECT_EQ(relay(request_input(server().url("/latin1")))["body"], "caf\xC3\xA9 \xC3\xB1");
  // The bytes are 61 ff 62. FF is valid nowhere in UTF-8, so it becomes U+FFFD (EF BF BD) and its
  // neighbours stay. The literal is split before "b" because b is a hex digit and would be read as
  // part of the escape.
  EXPECT_EQ(relay(request_input(server().url("/bytes?hex=61ff62&type=text/plain")))["body"], "a\xEF\xBF\xBD" "b");
}

TEST_F(Relay, StreamsChunksAsTheyArriveWithCharactersWhole) {
  const Json args = {{"input", request_input(server().url("/stream"))}, {"onChunk", {{"channel", "c1"}}}};
  // Sent without waiting for the answer, because the messages have to be read while the request is
  // still open.
  ASSERT_TRUE(driver_.send(Json{{"cmd", "http_stream_request"}, {"args", args}}.dump()));
  // The server holds the rest back until this first message has been seen.
  EXPECT_EQ(driver_.read_line(), R"({"channel":"c1","message":"data: "})");
  // Only now may the server go on. A relay that gathered the whole body first would never produce
  // the message read above, and the test would stall there.
  EXPECT_NE(server().get("/release").find("released"), std::string::npos);
  // ä is two bytes, C3 A4, and has to come in one message: half a character is not valid UTF-8 and
  // cannot stand in a JSON string.
  EXPECT_EQ(driver_.read_line(), "{\"channel\":\"c1\",\"message\":\"\xC3\xA4\\n\\n\"}");
  // The status is the command's answer and comes after the last chunk, so it also marks the end of
  // the stream.
  EXPECT_EQ(driver_.read_line(), R"({"ok":200})");

  // Bytes still held when the body ends become one U+FFFD, sent last.
  const Json tail = {{"input", request_input(server().url("/bytes?hex=61e282"))}, {"onChunk", {{"channel", "c5"}}}};
  // The bytes are 61 e2 82: "a", then the first two bytes of a three-byte character. "a" goes out
  // at once, the other two are held for a third that never comes, and they end as one U+FFFD, not
  // two.
  ASSERT_TRUE(driver_.send(Json{{"cmd", "http_stream_request"}, {"args", tail}}.dump()));
  EXPECT_EQ(driver_.read_line(), R"({"channel":"c5","message":"a"})");
  EXPECT_EQ(driver_.read_line(), "{\"channel\":\"c5\",\"message\":\"\xEF\xBF\xBD\"}");
  EXPECT_EQ(driver_.read_line(), R"({"ok":200})");

  // Streaming takes fewer methods than the plain request, which accepts PUT.
  EXPECT_EQ(err("http_stream_request", {{"input", request_input(server().url("/ok"), "put")},
                                        {"onChunk", {{"channel", "c2"}}}}),
            "Unsupported method for streaming: PUT");
}

TEST_F(Relay, AStreamCutShortKeepsWhatWasDelivered) {
  const Json args = {{"input", request_input(server().url("/stream-cut"))}, {"onChunk", {{"channel", "c3"}}}};
  const std::string answer = driver_.call(Json{{"cmd", "http_stream_request"}, {"args", args}}.dump());
  EXPECT_TRUE(answer.starts_with(R"({"err":"malformed response)")) << answer;
  // The chunk came before the error and is found among the lines that call() passed over while
  // looking for the answer. A caller must therefore expect an error after text it has already
  // shown. The assertion guards front(), which is undefined on an empty list.
  ASSERT_FALSE(driver_.others().empty());
  EXPECT_EQ(driver_.others().front(), R"({"channel":"c3","message":"first "})");

  const Json slow = {{"input", request_input(server().url("/stream-slow?n=30"), "GET", Json::object(), nullptr, 1000)},
                     {"onChunk", {{"channel", "c4"}}}};
  // The deadline holds for streams too, and passing it gives the relay's own "timed out" text,
  // unlike the plain request whose deadline passes while the body is read.
  const std::string cut = driver_.call(Json{{"cmd", "http_stream_request"}, {"args", slow}}.dump());
  EXPECT_TRUE(cut.starts_with(R"({"err":"timed out after 1s)")) << cut;
}

TEST_F(Relay, SearchStatusTableAndResults) {
  // Statuses 401 and 403 share one message and 429 has its own; other failures show the status
  // with its standard reason phrase. 599 has no such phrase, so a placeholder takes its place.
  static const struct {
    const char* query;
    std::string expected;
  } kCases[] = {
      {"status:401", "Invalid Tavily API key. Check your key in Settings."},
      {"status:403", "Invalid Tavily API key. Check your key in Settings."},
      {"status:429", "Tavily rate limit exceeded. Try again later."},
      {"status:502", "Search returned status: 502 Bad Gateway"},
      {"status:599", "Search returned status: 599 <unknown status code>"},
      {"redirect", "Search returned status: 302 Found"},  // the key is in the body: no redirect is followed
      {"empty", "No search results found"},
      {"missing", "No search results found"},
      {"huge", "Failed to parse search results: response exceeds 10 MiB"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(err("web_search", {{"query", c.query}, {"apiKey", "k"}}), c.expected);
  }
  EXPECT_TRUE(err("web_search", {{"query", "notjson"}, {"apiKey", "k"}}).starts_with("Failed to parse search results: "));

  // Five elements are examined; the second has no url and is not replaced by the sixth.
  Json results = ok("web_search", {{"query", "seven"}, {"apiKey", "k"}});
  // Five elements examined and one dropped leave four results. t2 shows that a result with no
  // content text is still kept, so the url is what decides.
  EXPECT_EQ(results.dump(),
            R"([{"title":"t0","url":"https://e.test/0","content":"c0"},{"title":"t2","url":"https://e.test/2","content":""},)"
            R"({"title":"t3","url":"https://e.test/3","content":"c3"},{"title":"t4","url":"https://e.test/4","content":"c4"}])");
  // The endpoint keeps the bodies of earlier searches as well, so the last one belongs to the
  // search just made. It is compared as text, which fixes the order of the keys along with their
  // values.
  Json bodies = Json::parse(server().get_body("/search-bodies"));
  EXPECT_EQ(bodies.back(), R"({"api_key":"k","include_answer":false,"max_results":5,"query":"seven"})");

  // Counted before the calls without a key and compared after them: an equal count proves that
  // they were refused before anything was sent.
  const std::size_t sent = bodies.size();
  const std::string no_key =
      "No search API key configured. Get a free Tavily API key at https://tavily.com and add it in Settings.";
  EXPECT_EQ(err("web_search", {{"query", "q"}}), no_key);
  EXPECT_EQ(err("web_search", {{"query", "q"}, {"apiKey", nullptr}}), no_key);
  EXPECT_EQ(err("web_search", {{"query", "q"}, {"apiKey", ""}}), no_key);
  EXPECT_EQ(Json::parse(server().get_body("/search-bodies")).size(), sent);
}

TEST_F(Relay, FetchesPageTextDirectAndThroughTheReader) {
  // The expected text still holds "<i>", so character references must be decoded after the tags
  // are removed; in the other order it would be taken for a tag and lost.
  EXPECT_EQ(ok("fetch_url", {{"url", server().url("/page/mixed")}}),
            "T Hello world caf\xC3\xA9 & \xE2\x98\xBA \xF0\x9F\x98\x80 <i> \xC2\xAC" "it; \xEF\xBF\xBD \xEF\xBF\xBD \xE2\x80\x93");
  // A null useReader means the same as leaving it out: the page is fetched directly.
  EXPECT_EQ(ok("fetch_url", {{"url", server().url("/page/nbsp")}, {"useReader", nullptr}}), "a & b");
  EXPECT_EQ(ok("fetch_url", {{"url", server().url("/page/markup")}}), "");
  // Unlike the relay, which hands a 404 to the caller as an answer, the page fetcher makes it an
  // error. Its cap is lower as well, 10 MiB against 32, so 11 MiB is too much here.
  EXPECT_EQ(err("fetch_url", {{"url", server().url("/page/none")}}), "URL returned status: 404 Not Found");
  EXPECT_EQ(err("fetch_url", {{"url", server().url("/page/big?mb=11")}}), "Failed to read content: response exceeds 10 MiB");
  // The reader's text comes back as it is, markup and all.
  const std::string page = server().url("/page/nbsp");
  // The fixture's reader repeats the page address and the Accept header it received. The match
  // shows that the address, with its own scheme and slashes, came through unchanged and that plain
  // text was asked for.
  EXPECT_EQ(ok("fetch_url", {{"url", page}, {"useReader", true}}), "READER " + page + " <b>kept</b> accept=text/plain");
  // A reader that answers 404 falls back to the page itself.
  EXPECT_EQ(ok("fetch_url", {{"url", page + "?missing-reader"}, {"useReader", true}}), "a & b");
}

// Leaves out the flag that lets the page fetcher reach loopback. The search endpoint is not
// redirected either, so a web_search in this fixture would go to the program's default endpoint.
class RelayWithoutSeams : public Relay {
 protected:
  RelayWithoutSeams() : Relay({"--reader-base", "http://127.0.0.1:1/"}) {}
};

TEST_F(RelayWithoutSeams, PageFetcherRefusesLoopbackWhileTheRelayReachesIt) {
  const std::string refusal = "Access to private and loopback addresses is not allowed";
  // An address written in the URL is refused with the bare message, as the URL alone is enough to
  // decide.
  EXPECT_EQ(err("fetch_url", {{"url", server().url("/record")}}), refusal);
  EXPECT_EQ(err("fetch_url", {{"url", "http://[::1]:" + std::to_string(server().port()) + "/record"}}), refusal);
  EXPECT_EQ(err("fetch_url", {{"url", "http://10.0.0.1/"}}), refusal);
  // "localhost" is a name and is judged only once it has been resolved. The same refusal therefore
  // comes wrapped in a connection error, and the test checks the two ends of the text.
  const std::string localhost = err("fetch_url", {{"url", "http://localhost:" + std::to_string(server().port()) + "/record"}});
  EXPECT_TRUE(localhost.starts_with("Failed to fetch URL: could not connect")) << localhost;
  EXPECT_TRUE(localhost.ends_with(refusal)) << localhost;
  // The refused fetches aimed at "/record", so a null here shows that none of them got as far as
  // sending a request.
  EXPECT_TRUE(recorded().is_null());
  EXPECT_EQ(relay(request_input(server().url("/ok")))["body"], "hello");
}

// Has no loopback flag, so the page fetcher keeps its address rules while plain http requests are
// set to go through a proxy.
class RelayThroughAProxy : public Relay {
 protected:
  // The second port plays the proxy: it answers a request for any absolute URL by its path, so a
  // request for "/record" that reaches it is recorded there.
  RelayThroughAProxy()
      : Relay({"--reader-base", "http://127.0.0.1:1/"}, {"http_proxy=" + server().second_url("/"), "no_proxy="}) {}
};

// With a proxy in use the program does not connect to the host itself, so a check made only on
// connecting would not see these addresses. They have to be recognised in the URL, with a final
// dot or with the dot written as %2e.
TEST_F(RelayThroughAProxy, AddressesWrittenAsNamesNeverReachTheProxy) {
  const std::string link_local = "Access to link-local addresses is not allowed";
  const std::string loopback = "Access to private and loopback addresses is not allowed";
  // A proxy reads these hosts as a browser does: as the addresses, not as names to look up.
  static const struct {
    std::string_view command;
    const char* url;
    const std::string& expected;
  } kCases[] = {
      {"http_request", "http://169.254.169.254./record", link_local},
      {"http_request", "http://169.254.169.254%2e/record", link_local},
      {"http_request", "http://0xa9fea9fe./record", link_local},
      {"fetch_url", "http://127.0.0.1./record", loopback},
      {"fetch_url", "http://127.0.0.1%2e/record", loopback},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    if (c.command == "http_request") EXPECT_EQ(relay_err(request_input(c.url)), c.expected);
    else EXPECT_EQ(err("fetch_url", {{"url", c.url}}), c.expected);
    EXPECT_TRUE(recorded(server().second_port()).is_null()) << "the proxy was sent it";
  }
  // The proxy is in use: a host the relay may reach goes through it.
  const std::string local = "localhost:" + std::to_string(server().port());
  EXPECT_EQ(relay(request_input("http://" + local + "/record"))["body"], "recorded");
  // The request was for the first port, as its Host header says, yet it was recorded on the second
  // one. Without this proof that the proxy is in use, the nulls in the loop above would show
  // nothing.
  EXPECT_EQ(recorded(server().second_port())["headers"]["host"], local);
}

// Loopback is allowed here, so the page itself could be read and only the reader is out of reach.
class RelayReaderDown : public Relay {
 protected:
  RelayReaderDown() : Relay({"--fetch-allow-loopback", "--reader-base", "http://127.0.0.1:1/"}) {}
};

TEST_F(RelayReaderDown, AReaderThatCannotBeReachedIsNotFallenBackFrom) {
  // A fallback would have answered "a & b", the text of this page. Only a reader that answers, as
  // with the 404 in the earlier test, leads back to the page; a failed connection is reported.
  const std::string text = err("fetch_url", {{"url", server().url("/page/nbsp")}, {"useReader", true}});
  EXPECT_TRUE(text.starts_with("Failed to fetch URL: could not connect")) << text;
}

// Names that resolve to blocked addresses, from a hosts file of the test's own in a private mount
// namespace. Skipped where the machine allows no such namespace.
std::vector<std::string> private_hosts(const std::filesystem::path& dir) {
  const auto hosts = dir / "hosts";
  // "mixed" gets two addresses, one blocked and one on loopback, to show what happens when only
  // part of a name's addresses is refused.
  std::ofstream(hosts) << "127.0.0.1 localhost\n169.254.169.254 meta.kavex.test\nfe80::1 v6meta.kavex.test\n"
                          "169.254.1.1 mixed.kavex.test\n127.0.0.1 mixed.kavex.test\n";
  // These words go in front of the driver's command line. The first one after the script becomes
  // $0, the hosts file, and the rest is the driver's command in "$@". The mount is seen only
  // inside the new namespace, so the machine's own /etc/hosts stays as it is. With exec the driver
  // replaces the shell and keeps its process id.
  return {"unshare", "--mount", "sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"", hosts.string()};
}

// Tried once per process and remembered. A missing unshare program and a refusal for lack of
// rights both give a non-zero result, and so a skip.
bool namespaces_work() {
  static const bool works = std::system("unshare --mount true >/dev/null 2>&1") == 0;
  return works;
}

class RelayPrivateHosts : public Relay {
 protected:
  explicit RelayPrivateHosts(std::vector<std::string> env = {}) : Relay(seams(), std::move(env), private_hosts(dir())) {}
  // The hosts file is needed for the arguments of the base constructor, before home_ exists, so it
  // cannot live there. The static folder is made on first use and lasts until the process ends.
  static const std::filesystem::path& dir() {
    static TempDir d;
    return d.path();
  }
  // By now the constructor has already tried to start the driver through unshare. A skip in SetUp
  // keeps the test body from running, so no request is sent to a driver that never started.
  void SetUp() override {
    if (!namespaces_work()) GTEST_SKIP() << "no private mount namespace here";
  }
};

// The names look harmless in the URL, so the refusal can come only from the addresses they resolve
// to, hence the "dns error" in the text. For "mixed" the blocked address is passed over and the
// loopback one is used, which is why the port has to be the fixture server's.
TEST_F(RelayPrivateHosts, NamesOnBlockedAddressesAreRefusedAtResolution) {
  const std::string port = std::to_string(server().port());
  EXPECT_EQ(relay_err(request_input("http://meta.kavex.test:" + port + "/ok")),
            "could not connect: dns error: Access to link-local addresses is not allowed");
  EXPECT_EQ(relay_err(request_input("http://v6meta.kavex.test:" + port + "/ok")),
            "could not connect: dns error: Access to link-local addresses is not allowed");
  EXPECT_EQ(relay(request_input("http://mixed.kavex.test:" + port + "/ok"))["body"], "hello");
}

// Joins the private hosts file with a proxy, so that resolving a name and handing it on can be
// tested together.
class RelayPrivateHostsProxied : public RelayPrivateHosts {
 protected:
  // The second port plays the proxy: it answers a request for any absolute URL by its path.
  RelayPrivateHostsProxied() : RelayPrivateHosts({"http_proxy=" + server().second_url("/"), "no_proxy="}) {}
};

// The relay resolves the name itself even though a proxy would do the connecting; otherwise the
// proxy could be used to reach a blocked address under a name.
TEST_F(RelayPrivateHostsProxied, AProxyDoesNotCarryABlockedNameThrough) {
  EXPECT_EQ(relay_err(request_input("http://meta.kavex.test/ok")),
            "could not connect: dns error: Access to link-local addresses is not allowed");
  // A name the machine cannot resolve is left to the proxy.
  EXPECT_EQ(relay(request_input("http://unknown.kavex.test/record"))["body"], "recorded");
  // The record is on the proxy's port and names the host that was asked for, so the unresolved
  // name was passed on as it stood.
  EXPECT_EQ(recorded(server().second_port())["headers"]["host"], "unknown.kavex.test");
}

}  // namespace
}  // namespace kavex::testing

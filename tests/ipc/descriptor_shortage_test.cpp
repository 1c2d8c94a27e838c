// The process out of descriptors, as a flood of connections once left it: each subsystem that
// needs one says so in its own error, and the process lives on to serve once they are back.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "descriptor_limits.hpp"
#include "ipc_driver.hpp"
#include "support/fixture_server.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

using Json = nlohmann::json;

// Wraps the fields in "input", so the result can be passed to the call as its whole args object;
// body and timeout go as explicit nulls.
Json get(const std::string& url) {
  return {{"input", {{"url", url}, {"method", "GET"}, {"headers", Json::object()}, {"body", nullptr}, {"timeout_ms", nullptr}}}};
}

TEST(DescriptorShortage, EachSubsystemSaysSoAndTheProcessLivesOn) {
  FixtureServer web;
  TempDir home;
  // The fixture server listens on loopback, which the page fetcher refuses without the flag. The
  // bus address names no socket, so the secret commands cannot reach the desktop's session bus.
  IpcDriver driver(home.path(), {"--fetch-allow-loopback"}, {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
  const auto call = [&](const std::string& cmd, const Json& args) {
    return driver.call(Json{{"cmd", cmd}, {"args", args}}.dump());
  };
  // An answer means start-up is over, so what it opens is open before the limit is measured.
  ASSERT_EQ(call("secret_get", {{"name", "kavex_search_api_key"}}), R"({"ok":null})");  // started
  const std::string local = "http://localhost:" + std::to_string(web.port());
  const std::string literal = web.url("");
  static const struct {
    const char* cmd;
    Json args;
    std::string answer;  // "": an error naming the shortage
  } kCases[] = {
      {"http_request", get(local + "/ok"), R"({"err":"could not connect: dns error: Too many open files"})"},
      {"http_request", get(literal + "/ok"), ""},
      {"fetch_url", {{"url", local + "/page/nbsp"}},
       R"({"err":"Failed to fetch URL: could not connect: dns error: Too many open files"})"},
      {"secret_set", {{"name", "kavex_search_api_key"}, {"value", "k"}}, R"({"err":"Secret store error: Too many open files"})"},
      {"start_mcp_server", Json::object(), ""},
  };
  // A lower limit closes nothing, so the pipes to the driver go on working. With 0, 1, 2 and 5 in
  // use the limit becomes 3, and the next open, which would take number 3, fails.
  const rlimit limit = starve_of_descriptors(driver.pid());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.cmd);
    const std::string answer = call(c.cmd, c.args);
    if (c.answer.empty()) {
      EXPECT_TRUE(answer.starts_with(R"({"err":")")) << answer;
      EXPECT_NE(answer.find("Too many open files"), std::string::npos) << answer;
    } else {
      EXPECT_EQ(answer, c.answer);
    }
  }
  // The same requests now succeed, so no failure above was remembered and no subsystem was left
  // half started.
  give_descriptors_back(driver.pid(), limit);
  EXPECT_EQ(call("http_request", get(local + "/ok")), R"({"ok":{"status":200,"body":"hello"}})");
  EXPECT_EQ(call("fetch_url", {{"url", local + "/page/nbsp"}}), R"({"ok":"a & b"})");
  EXPECT_EQ(call("secret_set", {{"name", "kavex_search_api_key"}, {"value", "k"}}), R"({"ok":null})");
  EXPECT_TRUE(call("start_mcp_server", Json::object()).starts_with(R"({"ok":)"));
  EXPECT_EQ(driver.finish().status, 0);
}

}  // namespace
}  // namespace kavex::testing

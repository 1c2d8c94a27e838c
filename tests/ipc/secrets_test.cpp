// The secret commands end to end: the file backend (no session bus) and a real Secret Service.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "descriptor_limits.hpp"
#include "ipc_driver.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

using Json = nlohmann::ordered_json;

// Stores, reads and deletes secrets through a driver process, once per storage backend. An
// unreachable bus address forces the driver onto its JSON file, whose contents and mode the tests
// inspect directly; a private bus session with an unlocked keyring daemon exercises the other
// path, where that file must not appear. Restarting a driver on the same home shows what was
// really persisted. The keyring tests skip themselves where the tools are not installed.
const std::string kNoBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent";
// Searched for in output and in the stored file, so it has to be a string that no other text would
// contain by chance.
constexpr const char* kValue = "sk-live-0123456789";

std::string call(IpcDriver& driver, const std::string& cmd, const Json& args) {
  return driver.call(Json{{"cmd", cmd}, {"args", args}}.dump());
}

std::filesystem::path secrets_file(const TempDir& home) { return home / "app.kavex.desktop" / "secrets.json"; }

unsigned mode_of(const std::filesystem::path& path) {
  // The mask drops the file type and keeps the permission, set-id and sticky bits. A failed stat
  // gives 0, so a missing file cannot pass for 0600.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
}

std::string read_all(const std::filesystem::path& path) {
  // A file that cannot be opened reads as empty text.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SecretsFile, StoredPrivatelyKeptAcrossARestartAndNeverShown) {
  TempDir home;
  // Lives outside the block so that the output can still be searched after the driver is gone.
  std::string outputs;
  {
    IpcDriver driver(home.path(), {}, {kNoBus});
    EXPECT_EQ(call(driver, "secret_get", {{"name", "kavex_search_api_key"}}), R"({"ok":null})");
    EXPECT_EQ(call(driver, "secret_set", {{"name", "kavex_search_api_key"}, {"value", kValue}}), R"({"ok":null})");
    // Stored second although its name sorts first (l before s), so the file check below tells
    // sorted order from insertion order.
    EXPECT_EQ(call(driver, "secret_set", {{"name", "kavex_llm_api_key_openai"}, {"value", "other"}}), R"({"ok":null})");
    auto exit = driver.finish();
    outputs = exit.out + exit.err;
    EXPECT_NE(exit.err.find("[Secrets] No keyring answered; keeping secrets in " + secrets_file(home).string() +
                            " (not encrypted)"),
              std::string::npos)
        << exit.err;
  }
  EXPECT_EQ(outputs.find(kValue), std::string::npos) << "a value in the driver's output";
  EXPECT_EQ(mode_of(secrets_file(home)), 0600u);
  // Keys in ascending order.
  EXPECT_EQ(Json::parse(read_all(secrets_file(home))).dump(),
            R"({"kavex_llm_api_key_openai":"other","kavex_search_api_key":"sk-live-0123456789"})");

  // A new process on the same home has nothing in memory, so the value it returns must come from
  // the file.
  IpcDriver again(home.path(), {}, {kNoBus});
  EXPECT_EQ(call(again, "secret_get", {{"name", "kavex_search_api_key"}}), std::string(R"({"ok":")") + kValue + "\"}");
  // An empty value deletes; a delete says whether anything went.
  EXPECT_EQ(call(again, "secret_set", {{"name", "kavex_llm_api_key_openai"}, {"value", ""}}), R"({"ok":null})");
  EXPECT_EQ(call(again, "secret_get", {{"name", "kavex_llm_api_key_openai"}}), R"({"ok":null})");
  EXPECT_EQ(call(again, "secret_delete", {{"name", "kavex_search_api_key"}}), R"({"ok":true})");
  EXPECT_EQ(call(again, "secret_delete", {{"name", "kavex_search_api_key"}}), R"({"ok":false})");
  EXPECT_EQ(read_all(secrets_file(home)).find(kValue), std::string::npos);
}

TEST(SecretsFile, NamesAndValuesOutOfRangeChangeNothing) {
  TempDir home;
  IpcDriver driver(home.path(), {}, {kNoBus});
  // One character past the longest accepted name; 64 characters are accepted further down.
  const std::string long_name(65, 'a');
  // Empty, too long, upper case, a slash, a space, and a two-byte UTF-8 letter: each breaks the
  // name rule in a different way.
  for (const std::string& name : {std::string(""), long_name, std::string("Kavex"), std::string("a/b"),
                                  std::string("a b"), std::string("\xC3\xA4")}) {
    SCOPED_TRACE(name);
    const std::string invalid = Json{{"err", "Invalid secret name: " + name}}.dump();
    EXPECT_EQ(call(driver, "secret_get", {{"name", name}}), invalid);
    EXPECT_EQ(call(driver, "secret_set", {{"name", name}, {"value", "v"}}), invalid);
    EXPECT_EQ(call(driver, "secret_delete", {{"name", name}}), invalid);
  }
  // Name and value both sit exactly on their limits, 64 and 16384, and must pass together.
  EXPECT_EQ(call(driver, "secret_set", {{"name", std::string(64, 'z')}, {"value", std::string(16384, 'v')}}),
            R"({"ok":null})");
  EXPECT_EQ(call(driver, "secret_set", {{"name", "kavex.x_y-1"}, {"value", std::string(16385, 'v')}}),
            R"x({"err":"Secret value too long: 16385 bytes (limit 16384)"})x");
  // Shows two things: the refused value was not stored, and a name with a dot, an underscore and a
  // hyphen is valid, since the answer is null and not an error.
  EXPECT_EQ(call(driver, "secret_get", {{"name", "kavex.x_y-1"}}), R"({"ok":null})");
}

TEST(SecretsFile, ALooseFileIsTightenedAndAnUnreadableOneIsLeftAlone) {
  TempDir home;
  std::filesystem::create_directories(home / "app.kavex.desktop");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // mode changes and the driver starts.
  std::ofstream(secrets_file(home)) << R"({"kavex_zotero_api_key":"z"})";
  // Set explicitly, because the mode of a newly created file depends on the umask.
  std::filesystem::permissions(secrets_file(home), std::filesystem::perms(0644));
  {
    IpcDriver driver(home.path(), {}, {kNoBus});
    EXPECT_EQ(call(driver, "secret_get", {{"name", "kavex_zotero_api_key"}}), R"({"ok":"z"})");
  }
  EXPECT_EQ(mode_of(secrets_file(home)), 0600u);

  // Opening for output truncates the old JSON, leaving text that cannot be parsed.
  std::ofstream(secrets_file(home)) << "{not json";
  IpcDriver driver(home.path(), {}, {kNoBus});
  const std::string answer = call(driver, "secret_set", {{"name", "kavex_zotero_api_key"}, {"value", "new"}});
  EXPECT_TRUE(answer.starts_with(R"({"err":"Secret store error: )")) << answer;
  // A set that treated the unparsable file as empty would overwrite it here and lose whatever it
  // held.
  EXPECT_EQ(read_all(secrets_file(home)), "{not json");
}

// A real Secret Service: a private session bus with the keyring daemon on it, ended with the bus.
// Unlocking with a password creates the login keyring, which is the default collection.
bool keyring_tools_here() {
  // The shell's status is 0 only when both tools are found, because && stops at the first one
  // missing.
  return std::system("command -v gnome-keyring-daemon >/dev/null && command -v dbus-run-session >/dev/null") == 0;
}
// The driver's own command line follows this prefix. The last "sh" becomes $0, so "$@" is exactly
// that command. With exec the driver replaces the shell and keeps its process id, which leaves it
// a direct child of the session process, where driver_below looks.
const std::vector<std::string> kKeyringSession = {
    "dbus-run-session", "--", "sh", "-c",
    "printf kavex-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec \"$@\"", "sh"};

TEST(SecretsKeyring, ValuesGoToTheKeyringAndNoFileIsWritten) {
  if (!keyring_tools_here()) GTEST_SKIP() << "no gnome-keyring-daemon or dbus-run-session";
  TempDir home;
  // HOME points into the temporary folder so that anything the session places under HOME stays
  // apart from the user's own files.
  IpcDriver driver(home.path(), {}, {"HOME=" + home.path().string()}, kKeyringSession);
  EXPECT_EQ(call(driver, "secret_set", {{"name", "kavex_llm_api_key_anthropic"}, {"value", kValue}}), R"({"ok":null})");
  EXPECT_EQ(call(driver, "secret_get", {{"name", "kavex_llm_api_key_anthropic"}}),
            std::string(R"({"ok":")") + kValue + "\"}");
  EXPECT_EQ(call(driver, "secret_delete", {{"name", "kavex_llm_api_key_anthropic"}}), R"({"ok":true})");
  EXPECT_EQ(call(driver, "secret_get", {{"name", "kavex_llm_api_key_anthropic"}}), R"({"ok":null})");
  auto exit = driver.finish();
  // The file backend announces itself with a [Secrets] line, so its absence shows that the keyring
  // was used.
  EXPECT_EQ(exit.err.find("[Secrets]"), std::string::npos) << exit.err;
  EXPECT_EQ((exit.out + exit.err).find(kValue), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(secrets_file(home)));
}

// The driver under dbus-run-session: the child of the session's process that runs kavex-ipc.
pid_t driver_below(pid_t session) {
  // Up to 200 tries with 10 ms between them, about two seconds in all. The caller has to check for
  // -1, which means that no such child turned up.
  for (int tries = 0; tries < 200; ++tries) {
    std::ifstream children("/proc/" + std::to_string(session) + "/task/" + std::to_string(session) + "/children");
    pid_t child = 0;
    while (children >> child) {
      std::error_code ec;
      // The exe link tells the driver from the shell that had the same process id before exec. A
      // child that ends between the two reads only sets the error code and is passed over.
      const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", ec);
      if (!ec && exe.filename() == "kavex-ipc") return child;
    }
    ::usleep(10'000);
  }
  return -1;
}

// Every call of the keyring once made a main context of its own, and GLib aborts the process when
// it cannot make that context's wakeup pipe: a process short of descriptors died on `secret_set`.
TEST(SecretsKeyring, AnswersWhenNoDescriptorIsFree) {
  if (!keyring_tools_here()) GTEST_SKIP() << "no gnome-keyring-daemon or dbus-run-session";
  TempDir home;
  IpcDriver driver(home.path(), {}, {"HOME=" + home.path().string()}, kKeyringSession);
  // This call runs while descriptors are still free, so the keyring has already answered once
  // before the shortage starts.
  EXPECT_EQ(call(driver, "secret_set", {{"name", "kavex_llm_api_key_openai"}, {"value", "first"}}), R"({"ok":null})");
  // The pid the test driver knows belongs to dbus-run-session; the limit has to be lowered on the
  // kavex-ipc process itself.
  const pid_t kavex = driver_below(driver.pid());
  ASSERT_GT(kavex, 0);
  const rlimit limit = starve_of_descriptors(kavex);
  // A value other than "first", so the read that follows proves that this write took effect during
  // the shortage.
  EXPECT_EQ(call(driver, "secret_set", {{"name", "kavex_llm_api_key_openai"}, {"value", kValue}}), R"({"ok":null})");
  EXPECT_EQ(call(driver, "secret_get", {{"name", "kavex_llm_api_key_openai"}}), std::string(R"({"ok":")") + kValue + "\"}");
  // The old limit returns before the delete and the shutdown, which are to run under normal
  // conditions.
  give_descriptors_back(kavex, limit);
  EXPECT_EQ(call(driver, "secret_delete", {{"name", "kavex_llm_api_key_openai"}}), R"({"ok":true})");
  auto exit = driver.finish();
  EXPECT_EQ(exit.err.find("GLib"), std::string::npos) << exit.err;
}

}  // namespace
}  // namespace kavex::testing

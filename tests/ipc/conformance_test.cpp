// The conformance table through the real commands: every call sequence of
// tests/ipc/data/conformance.json must get the answers written there. The interface's fake runs
// the same table (ui/tests/fakeNative.conformance.test.ts), so the two cannot drift apart.
// With KAVEX_CONFORMANCE_RECORD=<file> the real answers of steps that have none yet are written
// into a copy of the table, for a person to check and generalise.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc_driver.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

using Json = nlohmann::json;

// A missing or malformed file gives a discarded value instead of an exception; the test asserts on
// that.
Json load_table() {
  std::ifstream in(std::string(KAVEX_TEST_DATA_DIR) + "/conformance.json");
  return Json::parse(in, nullptr, false);
}

// Fills the table's placeholders with values known only while a case runs, such as ids the program
// has just made. The test saves a step's result under a name and resolves later arguments and
// answers against it.
class Substitutions {
 public:
  Substitutions(std::string root, const Json& constants) : root_(std::move(root)), constants_(constants) {}
  // Saving under a name already taken replaces the earlier value.
  void save(const std::string& name, Json value) { saved_[name] = std::move(value); }

  // "${X}", "${X.member.0}", "${root}", "${constant}": the value, whole or inside a text.
  Json resolve(const Json& value) const {
    if (value.is_object()) {
      Json out = Json::object();
      // Placeholders are replaced in values; keys keep their text.
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = resolve(it.value());
      return out;
    }
    if (value.is_array()) {
      Json out = Json::array();
      for (const auto& v : value) out.push_back(resolve(v));
      return out;
    }
    if (!value.is_string()) return value;
    const std::string text = value.get<std::string>();
    // A text that is one single placeholder takes the value with its type: with 5 saved as n,
    // "${n}" becomes the number 5, while "n=${n}" becomes the text "n=5". The search from position
    // 2 sends "${a}${b}" to the loop below.
    if (text.starts_with("${") && text.ends_with("}") && text.find("${", 2) == std::string::npos) {
      return lookup(text.substr(2, text.size() - 3));
    }
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
      const auto open = text.find("${", i);
      if (open == std::string::npos) {
        out += text.substr(i);
        break;
      }
      const auto close = text.find('}', open);
      // For "x/${root}/y", open is 2 and close is 8: "x/" is copied, the four characters from
      // position 4 name root, and the scan goes on at 9 with "/y".
      out += text.substr(i, open - i);
      const Json found = lookup(text.substr(open + 2, close - open - 2));
      out += found.is_string() ? found.get<std::string>() : found.dump();
      i = close + 1;
    }
    return out;
  }

 private:
  Json lookup(const std::string& path) const {
    // The order matters: root and the constants hide saved values of the same name, and a constant
    // is matched by the whole path, dots included.
    if (path == "root") return root_;
    if (constants_.contains(path)) return constants_[path];
    const auto dot = path.find('.');
    auto it = saved_.find(path.substr(0, dot));
    // An unknown name becomes a visible marker, so the step fails with a readable difference.
    if (it == saved_.end()) return "<unknown " + path + ">";
    Json value = it->second;
    // Walks one part per round: "made.items.0" takes the value saved as made, its member items,
    // then element 0. A part applied to an array must be a number within its range, or stoul or at
    // throws.
    for (std::size_t at = dot; at != std::string::npos;) {
      const auto next = path.find('.', at + 1);
      const std::string part = path.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
      if (value.is_array()) {
        value = value.at(std::stoul(part));
      } else {
        value = value.value(part, Json("<missing " + part + ">"));
      }
      at = next;
    }
    return value;
  }

  std::string root_;
  // A reference into the loaded table, which must outlive this object.
  const Json& constants_;
  std::map<std::string, Json> saved_;
};

// Empty when `actual` is what `expected` (already resolved) asks for; else where it differs.
std::string mismatch(const Json& expected, const Json& actual, const std::string& where = "") {
  // Accepts whatever value is there, but the member itself must exist, since the object check
  // below looks for the key first.
  if (expected == "<any>") return {};
  if (expected.is_object() && actual.is_object()) {
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      if (!actual.contains(it.key())) return where + "." + it.key() + " missing";
      // The path grows on the way down, so a difference reads like ".ok[0].id: 2, expected 1".
      if (auto m = mismatch(it.value(), actual[it.key()], where + "." + it.key()); !m.empty()) return m;
    }
    // The first loop finds missing and differing members; this one finds extra ones, so an answer
    // cannot gain a member unnoticed.
    for (auto it = actual.begin(); it != actual.end(); ++it) {
      if (!expected.contains(it.key())) return where + "." + it.key() + " not expected";
    }
    return {};
  }
  if (expected.is_array() && actual.is_array()) {
    if (expected.size() != actual.size()) {
      return where + ": " + std::to_string(actual.size()) + " items, expected " + std::to_string(expected.size());
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (auto m = mismatch(expected[i], actual[i], where + "[" + std::to_string(i) + "]"); !m.empty()) return m;
    }
    return {};
  }
  // 1 and 1.0 are one number to the page.
  if (expected.is_number() && actual.is_number() && expected.get<double>() == actual.get<double>()) return {};
  if (expected == actual) return {};
  return where + ": " + actual.dump() + ", expected " + expected.dump();
}

// Writes the case's files, then its workspaces. It starts a driver of its own on the same home, so
// it must be done before the test starts the one under test.
void seed(const Json& seed, const TempDir& home, const std::filesystem::path& root) {
  const Json files = seed.value("files", Json::object());
  for (auto it = files.begin(); it != files.end(); ++it) {
    const auto path = root / it.key();
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps the line breaks exactly as the table has them.
    std::ofstream(path, std::ios::binary) << it.value().get<std::string>();
  }
  if (!seed.contains("workspaces")) return;
  {
    // The tables must exist before rows can be inserted, and this driver has ended before the
    // inserts begin.
    IpcDriver first(home.path());  // makes the current database file
    ASSERT_EQ(first.finish().status, 0);
  }
  for (const auto& w : seed["workspaces"]) {
    exec_sql(home / "app.kavex.desktop/kavex.db",
             "INSERT INTO workspaces (id, name, vault_path, sync_enabled, created_at, updated_at) VALUES ('" +
                 w["id"].get<std::string>() + "', '" + w["name"].get<std::string>() + "', '" +
                 (root / w["vault"].get<std::string>()).string() + "', " +
                 (w.value("sync_enabled", false) ? "1" : "0") + ", 1, 1)");
  }
}

// A step with "dialog": {"folder": answer} sends the request, waits for the native dialog it opens
// and answers it (null: cancelled), then reads the call's answer.
std::string call_answering_dialog(IpcDriver& driver, const Json& request, const Json& dialog) {
  // The texts in angle brackets are not JSON, so the caller's check for an object fails and prints
  // them as the reason.
  if (!dialog.is_object() || dialog.size() != 1) return "<a step's dialog names one kind>";
  if (!driver.send(request.dump())) return "<not sent>";
  for (;;) {
    auto line = driver.read_line();
    if (!line) return "<no dialog>";
    // A command that answers without opening its dialog ends the wait, and that answer is compared
    // as usual. Other lines, such as log output, are skipped.
    if (line->starts_with("{\"ok\":") || line->starts_with("{\"err\":")) return *line;
    if (line->starts_with("{\"dialog\":")) break;
  }
  const Json answer{{"dialog", dialog.begin().key()}, {"answer", dialog.begin().value()}};
  if (!driver.send(answer.dump())) return "<not sent>";
  return driver.next_answer();
}

TEST(Conformance, TheRealCommandsGiveTheTablesAnswers) {
  Json table = load_table();
  ASSERT_FALSE(table.is_discarded()) << "conformance.json is not JSON";
  const char* record = std::getenv("KAVEX_CONFORMANCE_RECORD");
  for (auto& c : table["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    TempDir home;
    // Resolves symbolic links in the temporary path, so ${root} and the seeded vault paths share
    // one resolved form.
    const std::filesystem::path root = std::filesystem::canonical(home.path());
    seed(c.value("seed", Json::object()), home, root);
    IpcDriver driver(home.path());
    Substitutions subs(root.string(), table["constants"]);
    for (std::size_t i = 0; i < c["steps"].size(); ++i) {
      auto& step = c["steps"][i];
      SCOPED_TRACE(::testing::Message() << "step " << i << ": " << step["cmd"].get<std::string>());
      const Json request{{"cmd", step["cmd"]}, {"args", subs.resolve(step.value("args", Json::object()))}};
      const std::string line = step.contains("dialog") ? call_answering_dialog(driver, request, subs.resolve(step["dialog"]))
                                                        : driver.call(request.dump());
      const Json answer = Json::parse(line, nullptr, false);
      ASSERT_TRUE(answer.is_object()) << line;
      // Saved before the expected answer is resolved, so a step may refer to its own result, for
      // example to an id that appears twice in it.
      if (answer.contains("ok") && step.contains("as")) subs.save(step["as"].get<std::string>(), answer["ok"]);
      if (!step.contains("ok") && !step.contains("err")) {
        if (record != nullptr) {
          // step is a reference into the table, so the recorded answer is part of what is written
          // out at the end.
          step[answer.contains("ok") ? "ok" : "err"] = answer.contains("ok") ? answer["ok"] : answer["err"];
        } else {
          ADD_FAILURE() << "a step without its answer; the real one is " << line;
        }
        continue;
      }
      // The expectation is wrapped like the answer, so an error where a result was expected shows
      // as ".ok missing".
      const Json expected = subs.resolve(step.contains("ok") ? Json{{"ok", step["ok"]}} : Json{{"err", step["err"]}});
      EXPECT_EQ(mismatch(expected, answer), "") << line;
    }
  }
  // Reached after all cases have run; a failed ASSERT in this test returns earlier and writes no
  // file. The JSON type sorts its keys, so the copy's members may stand in another order than in
  // the table.
  if (record != nullptr) std::ofstream(record) << table.dump(1) << "\n";
}

}  // namespace
}  // namespace kavex::testing

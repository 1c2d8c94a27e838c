/*
 * Checks the permission catalogue of the fs namespace against tables rebuilt here from short word
 * lists and naming rules. The tests reach the catalogue through fs(), derive the identifiers,
 * command lists, scope paths or set members that the rules give, and compare whole containers, so
 * a missing entry, an extra one or a changed member order shows up. Fixed counts and literal
 * samples stand beside the rules and catch a slip in the rules themselves. Two tests go through
 * resolve() instead and look at the commands and paths that a reference finally yields.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "config/catalogues.hpp"
#include "config/catalogue_test_util.hpp"

namespace kavex::config {
namespace {

using test::texts;
using test::words;

// The ASSERT macros need a function that returns void, so a missing catalogue is recorded with
// EXPECT and an empty static one is handed back. The reference stays valid after the call in both
// cases.
const PermissionCatalogue& fs() {
  const auto* found = find_catalogue("fs");
  EXPECT_NE(found, nullptr);
  static const PermissionCatalogue kEmpty{};
  return found ? *found : kEmpty;
}

// Right for the letters a to z alone: the fixed shift would turn a digit, a hyphen or a dollar
// sign into some other character. The caller therefore passes a bare directory name and adds the
// dollar sign afterwards, so config becomes CONFIG and then $CONFIG.
std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](char c) { return char(c - 'a' + 'A'); });
  return text;
}

// These 27 names give 54 permissions by the allow/deny rule. They keep their underscores as
// commands, while the identifiers built from them use hyphens.
constexpr std::string_view kCommands =
    "copy_file create exists fstat ftruncate lstat mkdir open read read_dir read_file "
    "read_text_file read_text_file_lines read_text_file_lines_next remove rename seek size "
    "start_accessing_security_scoped_resource stat stop_accessing_security_scoped_resource "
    "truncate unwatch watch write write_file write_text_file";
// The order of these 25 names counts: the set test builds a vector from them and compares it with
// the stored order. A new name must go in at its byte-order place, as app does before appcache and
// temp before template.
constexpr std::string_view kDirs =
    "app appcache appconfig appdata applocaldata applog audio cache config data desktop document "
    "download exe font home localdata log picture public resource runtime temp template video";
// The app scopes list these five variables where another directory has one. The order is the
// stored one, not the sorted one, which would put $APPCACHE first.
constexpr std::string_view kAppVariables = "$APPCONFIG $APPDATA $APPLOCALDATA $APPCACHE $APPLOG";

// Returns the allowed paths in stored order and checks the shape of each entry on the way. An
// absent allow list gives the same empty vector as an empty list, so a test that must tell them
// apart has to look at scope.allow itself.
std::vector<std::string> paths(const PermissionEntry& p) {
  std::vector<std::string> out;
  for (const auto& entry : p.scope.allow.value_or(std::span<const ScopeValue>{})) {
    EXPECT_EQ(entry.kind, ScopeValue::Kind::Map) << p.identifier;
    EXPECT_EQ(entry.map().size(), 1u) << p.identifier;  // "path" and nothing else
    const ScopeValue* path = entry.find("path");
    // The null check comes first because the kind is read through the same pointer. A malformed
    // entry is reported and skipped, which leaves the result one path short.
    if (path == nullptr || path->kind != ScopeValue::Kind::Text) {
      ADD_FAILURE() << p.identifier << ": an entry without a text path";
      continue;
    }
    out.emplace_back(path->text);
  }
  return out;
}

// An unknown identifier is a recorded failure, and the caller goes on with an entry that has no
// commands and no scope. A check that expects a command to be absent would pass on that entry, so
// the failure recorded here is what exposes a misspelt identifier.
const PermissionEntry& permission(std::string_view id) {
  const auto* p = fs().find_permission(id);
  EXPECT_NE(p, nullptr) << id;
  static const PermissionEntry kNone{};
  return p ? *p : kNone;
}

TEST(FsCatalogue, CommandPermissionsFurtherPermissionsAndTheirDepartures) {
  // The defaulted comparison lets two whole maps be compared with one EXPECT_EQ. The order of
  // commands inside a row counts, since vectors compare element by element.
  struct Row {
    std::vector<std::string> allow, deny;
    bool operator==(const Row&) const = default;
  };
  std::map<std::string, Row> expected;
  for (auto command : words(kCommands)) {
    std::string h = command;
    std::ranges::replace(h, '_', '-');
    // For read_dir this gives allow-read-dir, which allows read_dir, and deny-read-dir, which
    // denies it.
    expected["allow-" + h] = {{command}, {}};
    expected["deny-" + h] = {{}, {command}};
  }
  // This and the next assignment replace rows that the rule has just made, so the number of keys
  // stays at 54. The deny- counterparts keep their single command: allow-write-file opens three
  // commands, deny-write-file closes one.
  expected["allow-read-text-file-lines"] = {words("read_text_file_lines read_text_file_lines_next"), {}};
  expected["allow-write-file"] = {words("write_file open write"), {}};
  // Some lists hold scope-app-index or scope-app-recursive among the commands. In these entries
  // they are plain command names and add no path, which the resolution test further down confirms.
  const std::map<std::string, std::string_view> kFurther{
      {"create-app-specific-dirs", "mkdir scope-app-index"},
      {"deny-webview-data-linux", ""},
      {"deny-webview-data-windows", ""},
      {"read-all", "read_dir read_file read open read_text_file read_text_file_lines "
                   "read_text_file_lines_next seek stat lstat fstat exists watch unwatch"},
      {"read-app-specific-dirs-recursive", "read_dir read_file read_text_file read_text_file_lines "
                                           "read_text_file_lines_next exists scope-app-recursive"},
      {"read-dirs", "read_dir stat lstat fstat exists"},
      {"read-files", "read_file read open read_text_file read_text_file_lines "
                     "read_text_file_lines_next seek stat lstat fstat exists"},
      {"read-meta", "read_dir stat lstat fstat exists size"},
      {"scope", ""},
      {"write-all", "mkdir create copy_file remove rename truncate ftruncate write write_file "
                    "write_text_file"},
      {"write-files", "create copy_file remove rename truncate ftruncate write write_file "
                      "write_text_file"},
  };
  for (const auto& [id, allow] : kFurther) expected[id] = {words(allow), {}};
  // The 54 rows of the rule and the 11 further ones make 65. A further identifier that matched one
  // of the rule's would overwrite it and lower this count.
  ASSERT_EQ(expected.size(), 65u);

  std::map<std::string, Row> got;
  for (const auto& p : fs().permissions) {
    // The directory scopes have a test of their own. The permission named just scope has no hyphen
    // after it, so it is not skipped and must match its empty row.
    if (p.identifier.starts_with("scope-")) continue;
    got[std::string(p.identifier)] = {texts(p.commands.allow), texts(p.commands.deny)};
    EXPECT_FALSE(p.scope.allow.has_value()) << p.identifier;
  }
  EXPECT_EQ(got, expected);
  // The map above would fold a repeated identifier into one key, but this count would still rise.
  // It is made of the 65 rows here and the 75 directory scopes.
  EXPECT_EQ(fs().permissions.size(), 140u);
  EXPECT_EQ(fs().permissions.front().identifier, "allow-copy-file");
  EXPECT_EQ(fs().permissions.back().identifier, "write-files");

  // Only read-meta and allow-size allow size.
  std::vector<std::string> size_allowed;
  for (const auto& p : fs().permissions) {
    if (std::ranges::count(p.commands.allow, "size")) size_allowed.emplace_back(p.identifier);
  }
  EXPECT_EQ(size_allowed, words("allow-size read-meta"));
}

TEST(FsCatalogue, PrefixIdentifiersAreSeparateEntriesInKeyOrder) {
  std::vector<std::string> ids;
  for (const auto& p : fs().permissions) ids.emplace_back(p.identifier);
  // Each string is a stretch of identifiers that must stand next to each other in the table. A
  // hyphen sorts before any letter, so scope-app-recursive comes before scope-appcache, and a name
  // comes before the longer names it begins.
  for (const auto run : {"allow-read allow-read-dir allow-read-file allow-read-text-file "
                         "allow-read-text-file-lines allow-read-text-file-lines-next",
                         "allow-write allow-write-file allow-write-text-file",
                         "deny-watch deny-webview-data-linux",
                         "scope scope-app scope-app-index scope-app-recursive scope-appcache",
                         "scope-temp-recursive scope-template",
                         "scope-video-recursive write-all"}) {
    SCOPED_TRACE(run);
    const auto want = words(run);
    const auto it = std::ranges::find(ids, want.front());
    ASSERT_NE(it, ids.end());
    // Without this check, a stretch that starts too near the end would carry the iterator below
    // past the end of the vector.
    ASSERT_GE(std::size_t(ids.end() - it), want.size());
    EXPECT_EQ(std::vector<std::string>(it, it + std::ptrdiff_t(want.size())), want);
  }
}

TEST(FsCatalogue, DirectoryScopesFollowTheRuleWithAppAsTheOneDeparture) {
  std::size_t entries = 0;
  for (const auto& dir : words(kDirs)) {
    SCOPED_TRACE(dir);
    // An ordinary directory has one variable made from its name, so config gives $CONFIG alone.
    // Only app takes the list of five.
    const auto variables = dir == "app" ? words(kAppVariables) : std::vector{"$" + upper(dir)};
    std::vector<std::string> plain, index, recursive;
    for (const auto& v : variables) {
      plain.insert(plain.end(), {v, v + "/*"});
      index.push_back(v);
      recursive.insert(recursive.end(), {v, v + "/**"});
    }
    const std::pair<std::string, const std::vector<std::string>*> kThree[] = {
        {"scope-" + dir, &plain}, {"scope-" + dir + "-index", &index},
        {"scope-" + dir + "-recursive", &recursive}};
    for (const auto& [id, want] : kThree) {
      const auto& p = permission(id);
      EXPECT_EQ(paths(p), *want) << id;
      EXPECT_TRUE(p.commands.allow.empty() && p.commands.deny.empty()) << id;
      EXPECT_FALSE(p.scope.deny.has_value()) << id;
      EXPECT_FALSE(p.description.has_value() || p.platforms.has_value() || p.version.has_value());
      entries += want->size();
    }
  }
  // An ordinary directory has 2 + 1 + 2 = 5 entries over its three scopes, so 24 of them give 120.
  // The five variables of app give 10 + 5 + 10 = 25 more.
  EXPECT_EQ(entries, 145u);
  const auto scope_count = std::ranges::count_if(
      fs().permissions, [](const PermissionEntry& p) { return p.identifier.starts_with("scope-"); });
  EXPECT_EQ(scope_count, 75);  // nothing else begins "scope-"
}

TEST(FsCatalogue, DirectoryScopeSamples) {
  EXPECT_EQ(paths(permission("scope-exe-index")), words("$EXE"));
  EXPECT_EQ(paths(permission("scope-appdata-recursive")), words("$APPDATA $APPDATA/**"));
  EXPECT_EQ(paths(permission("scope-app-index")), words(kAppVariables));  // not sorted
  const auto app = paths(permission("scope-app"));
  ASSERT_EQ(app.size(), 10u);
  EXPECT_EQ(app[2], "$APPDATA");
  // The third and fourth paths of the app scope are the two of $APPDATA, so they must equal the
  // whole scope of appdata.
  EXPECT_EQ(std::vector<std::string>(app.begin() + 2, app.begin() + 4), paths(permission("scope-appdata")));
  // $LOG is no base directory of the resolver; the catalogue keeps it as written.
  EXPECT_EQ(paths(permission("scope-log")), words("$LOG $LOG/*"));
  EXPECT_EQ(paths(permission("scope-log-index")), words("$LOG"));
  EXPECT_EQ(paths(permission("scope-log-recursive")), words("$LOG $LOG/**"));
  // Each of these is close to a real identifier, being cut short, lengthened or given a wrong
  // suffix. A lookup that matched by prefix would find something for them.
  for (std::string_view id : {"scope-", "scope-app-", "scope-apps", "scope-exe-meta", "scope-executable"}) {
    EXPECT_EQ(fs().find_permission(id), nullptr) << id;
  }
}

TEST(FsCatalogue, DirectorySetsPairACommandGroupWithAScope) {
  // The rows are in byte order of the suffix, which the comparison of vectors below relies on. For
  // config, the second row gives allow-config-meta-recursive with the members read-meta and
  // scope-config-recursive.
  static constexpr struct {
    std::string_view suffix, first, second;  // {dir} stands before the scope's suffix
  } kRule[] = {
      {"-meta", "read-meta", "-index"},
      {"-meta-recursive", "read-meta", "-recursive"},
      {"-read", "read-all", ""},
      {"-read-recursive", "read-all", "-recursive"},
      {"-write", "write-all", ""},
      {"-write-recursive", "write-all", "-recursive"},
  };
  std::vector<std::pair<std::string, std::vector<std::string>>> expected;
  for (const auto& dir : words(kDirs)) {
    for (const auto& r : kRule) {
      expected.push_back({"allow-" + dir + std::string(r.suffix),
                          {std::string(r.first), "scope-" + dir + std::string(r.second)}});
    }
  }
  expected.push_back({"deny-default", words("deny-webview-data-linux deny-webview-data-windows")});

  std::vector<std::pair<std::string, std::vector<std::string>>> got;
  std::map<std::string, int> member_counts;
  for (const auto& s : fs().permission_sets) {
    got.push_back({std::string(s.identifier), texts(s.permissions)});
    EXPECT_EQ(s.description, "") << s.identifier;
    for (const auto member : s.permissions) {
      ++member_counts[std::string(member)];
      // The lookup is among permissions, so a set that named another set would fail here.
      EXPECT_NE(fs().find_permission(member), nullptr) << s.identifier << " names " << member;
    }
  }
  // In the rule's order: the list of names is already the key order.
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got.size(), 151u);
  int members = 0, plain = 0, index = 0, recursive = 0;
  for (const auto& [id, n] : member_counts) {
    members += n;
    if (!id.starts_with("scope-")) continue;
    (id.ends_with("-index") ? index : id.ends_with("-recursive") ? recursive : plain) += n;
  }
  // Each of the 150 directory sets has two members, and deny-default adds two more.
  EXPECT_EQ(members, 302);
  EXPECT_EQ(member_counts["read-meta"], 50);
  EXPECT_EQ(member_counts["read-all"], 50);
  EXPECT_EQ(member_counts["write-all"], 50);
  // Each directory uses its plain scope for read and write, its index scope for meta alone, and
  // its recursive scope for all three groups. Over 25 directories that gives 50, 25 and 75.
  EXPECT_EQ(plain, 50);
  EXPECT_EQ(index, 25);
  EXPECT_EQ(recursive, 75);
  // Unlike the subscript used above, count() adds no zero entry for a name that is absent.
  EXPECT_EQ(member_counts.count("read-dirs") + member_counts.count("read-files") +
                member_counts.count("write-files"), 0u);
}

TEST(FsCatalogue, SetSamplesAndTheirOrder) {
  static constexpr struct {
    std::string_view id, members;
  } kSets[] = {
      {"allow-config-meta", "read-meta scope-config-index"},
      {"allow-app-read", "read-all scope-app"},
      {"allow-exe-write-recursive", "write-all scope-exe-recursive"},
      {"allow-resource-write", "write-all scope-resource"},
      {"allow-font-write-recursive", "write-all scope-font-recursive"},
      {"allow-config-read-recursive", "read-all scope-config-recursive"},
      {"deny-default", "deny-webview-data-linux deny-webview-data-windows"},
  };
  for (const auto& s : kSets) {
    const auto* set = fs().find_set(s.id);
    ASSERT_NE(set, nullptr) << s.id;
    EXPECT_EQ(texts(set->permissions), words(s.members)) << s.id;
  }
  EXPECT_EQ(fs().find_set("allow-config-index"), nullptr);
  EXPECT_EQ(fs().find_set("read-meta"), nullptr);  // a permission, not a set
  EXPECT_EQ(fs().permission_sets.front().identifier, "allow-app-meta");
  EXPECT_EQ(fs().permission_sets.back().identifier, "deny-default");

  std::vector<std::string> ids;
  for (const auto& s : fs().permission_sets) ids.emplace_back(s.identifier);
  // Each pair is the last set of one directory and the first of the next. In two of them the first
  // directory's name begins the second's, so the hyphen after app has to sort before the c of
  // appcache.
  for (const auto& [first, second] : {std::pair{"allow-app-write-recursive", "allow-appcache-meta"},
                                      {"allow-localdata-write-recursive", "allow-log-meta"},
                                      {"allow-temp-write-recursive", "allow-template-meta"}}) {
    const auto it = std::ranges::find(ids, first);
    ASSERT_NE(it, ids.end()) << first;
    ASSERT_NE(it + 1, ids.end()) << first;
    EXPECT_EQ(*(it + 1), second);
  }
}

TEST(FsCatalogue, DefaultSetAndItsResolution) {
  ASSERT_TRUE(fs().default_set.has_value());
  EXPECT_EQ(fs().default_set->description, "");
  EXPECT_EQ(texts(fs().default_set->permissions),
            words("create-app-specific-dirs read-app-specific-dirs-recursive deny-default"));
  // Compares addresses: the lookup must return the stored default set itself, not an equal copy.
  EXPECT_EQ(fs().find_set("default"), &*fs().default_set);
  EXPECT_FALSE(fs().scope_schema.has_value());

  // The scope identifiers come back as command names and bring no path with them.
  const auto r = resolve("fs:default");
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> commands;
  for (const auto& c : r->allow) {
    EXPECT_EQ(c.namespace_name, "fs");
    commands.emplace_back(c.command);
  }
  EXPECT_EQ(commands, words("mkdir scope-app-index read_dir read_file read_text_file "
                            "read_text_file_lines read_text_file_lines_next exists "
                            "scope-app-recursive"));
  // The default set does include deny-default, but both permissions in that set have empty command
  // lists, so nothing is denied.
  EXPECT_TRUE(r->deny.empty());
  EXPECT_TRUE(r->scope_allow.empty());
  EXPECT_TRUE(r->scope_deny.empty());
}

TEST(FsCatalogue, DirectorySetResolvesToCommandsAndPaths) {
  // The set has two members, and each fills one part of the result: read-all brings the commands,
  // scope-config-recursive the two paths.
  const auto r = resolve("fs:allow-config-read-recursive");
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> commands, patterns;
  for (const auto& c : r->allow) commands.emplace_back(c.command);
  for (const auto& s : r->scope_allow) {
    EXPECT_EQ(s.namespace_name, "fs");
    patterns.emplace_back(s.value->find("path")->text);
  }
  EXPECT_EQ(commands, words("read_dir read_file read open read_text_file read_text_file_lines "
                            "read_text_file_lines_next seek stat lstat fstat exists watch unwatch"));
  EXPECT_EQ(patterns, words("$CONFIG $CONFIG/**"));
  EXPECT_TRUE(r->deny.empty());
}

TEST(FsCatalogue, CommandGroupsDoNotOverreach) {
  static constexpr struct {
    std::string_view id, command;
    bool allowed;
  } kCases[] = {
      {"read-all", "size", false},     {"read-meta", "read", false}, {"read-meta", "open", false},
      {"read-meta", "read_file", false}, {"read-meta", "size", true}, {"read-all", "watch", true},
      {"read-files", "read_dir", false}, {"write-files", "mkdir", false}, {"write-all", "mkdir", true},
  };
  for (const auto& c : kCases) {
    // Comparing the count with 1 also makes an allowed command fail if it is listed twice.
    EXPECT_EQ(std::ranges::count(permission(c.id).commands.allow, c.command) == 1, c.allowed)
        << c.id << " " << c.command;
  }
}

}  // namespace
}  // namespace kavex::config

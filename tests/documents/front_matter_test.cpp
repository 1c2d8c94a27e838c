// Note front matter: the block built for a note, its scalar styles (each read back through libyaml),
// and the rules that find, keep and take off a block.

#include "documents/front_matter.hpp"
#include "documents/yaml_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavex::documents {
namespace {

using namespace std::string_literals;

// Tags are passed as raw JSON text, the form the note stores them in, so a test can hand in broken
// JSON too. The fixed time 1700000000 is 2023-11-14T22:13:20 UTC, the value the expected blocks
// spell out.
database::Node note_with(std::string title, std::optional<std::string> text = std::nullopt,
                         std::optional<std::string> tags = std::nullopt) {
  database::Node note;
  note.id = "n1";
  note.title = std::move(title);
  note.node_type = "note";
  note.markdown_content = std::move(text);
  note.tags = std::move(tags);
  note.updated_at = 1700000000;
  return note;
}

// The description comes from "Intro line" because the heading and the blank line are passed over.
// The timestamp is in double quotes, since a YAML reader would otherwise take it for a date.
TEST(OkfFrontMatter, WritesTheWorkedExample) {
  const auto note = note_with("Plan", "# Plan\n\nIntro line", R"(["a", "b"])");
  EXPECT_EQ(okf_front_matter(note),
            "---\n"
            "type: Note\n"
            "title: Plan\n"
            "description: Intro line\n"
            "tags:\n"
            "- a\n"
            "- b\n"
            "generated:\n"
            "  by: kavex/1.6.0\n"
            "  at: \"2023-11-14T22:13:20+00:00\"\n"
            "---\n");
}

// A missing part drops its whole key rather than leaving an empty one. The three rows reach that
// result by different ways: nothing stored, content with nothing usable in it, and an empty text
// with tags that do not parse.
TEST(OkfFrontMatter, LeavesOutAnAbsentDescriptionAndEmptyTags) {
  static const struct {
    std::optional<std::string> text, tags;
  } kCases[] = {
      {std::nullopt, std::nullopt},
      {"# Only\n\n## headings\n", "[]"},
      {"", "not json"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text.value_or("(no text)"));
    auto note = note_with("2024", c.text, c.tags);
    // An empty node type still gives "type: Note", so the key is present in every one of these
    // blocks.
    note.node_type = "";
    EXPECT_EQ(okf_front_matter(note),
              "---\n"
              "type: Note\n"
              "title: \"2024\"\n"
              "generated:\n"
              "  by: kavex/1.6.0\n"
              "  at: \"2023-11-14T22:13:20+00:00\"\n"
              "---\n");
  }
}

TEST(OkfFrontMatter, ReadsTagsOnlyFromAJsonArrayOfStrings) {
  using Tags = std::vector<std::string>;
  // Reading tags is all or nothing: one element that is not a string empties the list, so ["x", 1]
  // gives no tags rather than "x". The row of 100000 open brackets guards the stack, which a
  // parser recursing once per bracket could exhaust.
  static const struct {
    std::optional<std::string> tags;
    Tags want;
  } kCases[] = {
      {R"(["x","y"])", {"x", "y"}},
      {" \n[\"x\"]\t ", {"x"}},                 // JSON white space around the array
      {R"(["", "a", "a"])", {"", "a", "a"}},    // empty strings and duplicates kept
      {R"(["\u00e9\ud83d\ude00"])", {"é😀"}},
      {"[]", {}},
      {"not json", {}},
      {R"(["x"] x)", {}},                        // something after the array
      {R"(["x", 1])", {}},
      {R"(["x", ["y"]])", {}},
      {R"("x")", {}},
      {R"({"a": "x"})", {}},
      {"[\"\xff\"]", {}},                       // ill-formed UTF-8
      {R"(["\ud800"])", {}},                     // a lone surrogate
      {std::string(100000, '['), {}},            // deep nesting stops at the second bracket
      {std::nullopt, {}},
  };
  for (const auto& c : kCases) {
    // Cut to 40 bytes so that the long bracket row does not flood a failure message.
    SCOPED_TRACE(c.tags.value_or("(none)").substr(0, 40));
    EXPECT_EQ(make_okf_front_matter(note_with("T", std::nullopt, c.tags)).tags, c.want);
  }
}

TEST(OkfFrontMatter, WritesTheTimestampInRfc3339) {
  // Times are seconds since 1970, negative ones before it. Years 0000 to 9999 are written with
  // four digits and no sign; outside them a sign is added, so one second after 9999-12-31T23:59:59
  // reads "+10000-01-01" and one second before year 0000 reads "-0001-12-31".
  static const struct {
    std::int64_t updated_at;
    std::string_view at;
  } kCases[] = {
      {1700000000, "2023-11-14T22:13:20+00:00"},
      {0, "1970-01-01T00:00:00+00:00"},
      {-1, "1969-12-31T23:59:59+00:00"},
      {951782400, "2000-02-29T00:00:00+00:00"},
      {253402300799, "9999-12-31T23:59:59+00:00"},
      {253402300800, "+10000-01-01T00:00:00+00:00"},
      {-62167219200, "0000-01-01T00:00:00+00:00"},
      {-62167219201, "-0001-12-31T23:59:59+00:00"},
      {8210266876799, "+262142-12-31T23:59:59+00:00"},   // the last second that can be written
      {-8334601228800, "-262143-01-01T00:00:00+00:00"},  // the first
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.updated_at);
    auto note = note_with("T");
    note.updated_at = c.updated_at;
    const OkfGenerated generated = make_okf_front_matter(note).generated;
    EXPECT_EQ(generated.by, "kavex/1.6.0");
    EXPECT_EQ(generated.at, c.at);
  }
}

TEST(OkfFrontMatter, TakesTheCurrentTimeOutsideTheCalendar) {
  // The first two values lie one second past each end of the writable range; the other two are the
  // extremes of the type, where careless arithmetic would overflow.
  for (std::int64_t updated_at : {std::int64_t{8210266876800}, std::int64_t{-8334601228801}, INT64_MAX, INT64_MIN}) {
    SCOPED_TRACE(updated_at);
    auto note = note_with("T");
    note.updated_at = updated_at;
    const std::string at = make_okf_front_matter(note).generated.at;
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&now, &tm);
    // The clock moves between the two readings, so just the year and the hyphen after it are
    // compared. tm_year counts from 1900.
    EXPECT_EQ(at.substr(0, 5), std::to_string(tm.tm_year + 1900) + "-");
    EXPECT_TRUE(at.ends_with("+00:00")) << at;
    // Whole seconds, or a fraction of three, six or nine digits.
    const std::size_t length = at.size() - std::string_view("2024-01-01T00:00:00+00:00").size();
    // The extra length is the dot plus its digits: 1 + 3 = 4, 1 + 6 = 7 or 1 + 9 = 10, and 0 when
    // there is no fraction.
    EXPECT_TRUE(length == 0 || length == 4 || length == 7 || length == 10) << at;
  }
}

TEST(OkfFrontMatter, DescribesTheBodyNotItsFrontMatter) {
  // A note made from a file must not be described by the file's "title: A" line.
  const auto note = note_with("A", "---\ntitle: A\n---\nBody\n");
  EXPECT_EQ(make_okf_front_matter(note).description, "Body");
}

// The value of "title:" as written, up to the next key.
std::string written_title(std::string_view title) {
  // The note has neither text nor tags, so "generated:" comes straight after the title and marks
  // where the value ends. A title that itself holds "generated:" and a line feed would be cut
  // short, so the table must not use one. The 7 skips "title: ".
  const std::string block = okf_front_matter(note_with(std::string(title)));
  const std::size_t start = block.find("title: ") + 7;
  return block.substr(start, block.find("generated:\n") - start);
}

TEST(OkfFrontMatter, WritesEachScalarInTheFirstStyleThatFits) {
  // Plain comes first, unless the text would read as another type, which goes to double quotes.
  // Text whose punctuation or outer spaces would upset plain style gets single quotes, with inner
  // ones doubled. Line breaks call for a literal block, where "|-" means no final break, "|" one
  // and "|+" more. A 2 is added when the text starts with a space or break: " a\nb" becomes "|2-"
  // with three spaces before the a, two of indent and one of its own. Control characters, tabs and
  // a space before a break fall back to double quotes.
  static const struct {
    std::string title, written;
  } kCases[] = {
      {"Plan", "Plan\n"},
      {"Plan: next steps", "'Plan: next steps'\n"},  // ": " ends a plain key
      // Everything a YAML 1.1 or 1.2 reader would take plain for null, a boolean, a number or a
      // date is double-quoted.
      {"2024", "\"2024\"\n"},
      {"", "\"\"\n"},
      {"~", "\"~\"\n"},
      {"Null", "\"Null\"\n"},
      {"True", "\"True\"\n"},
      {"yes", "\"yes\"\n"},
      {"No", "\"No\"\n"},
      {"on", "\"on\"\n"},
      {"OFF", "\"OFF\"\n"},
      {"y", "\"y\"\n"},
      {"N", "\"N\"\n"},
      {"-12", "\"-12\"\n"},
      {"0123", "\"0123\"\n"},
      {"0x1F", "\"0x1F\"\n"},
      {"0x_1F", "\"0x_1F\"\n"},
      {"0o17", "\"0o17\"\n"},
      {"0b101", "\"0b101\"\n"},
      {"-0b1_0", "\"-0b1_0\"\n"},
      {"1_000", "\"1_000\"\n"},
      {"1_", "\"1_\"\n"},
      {"12:30", "\"12:30\"\n"},                       // base 60: 750
      {"-190:20:30.15", "\"-190:20:30.15\"\n"},
      {"3.5", "\"3.5\"\n"},
      {"1.", "\"1.\"\n"},
      {".5", "\".5\"\n"},
      {".", "\".\"\n"},
      {"1_0.5_0", "\"1_0.5_0\"\n"},
      {"1e5", "\"1e5\"\n"},
      {"+.5e+3", "\"+.5e+3\"\n"},
      {"e5", "\"e5\"\n"},                             // a 1.1 float without digits before it
      {"1.2.3", "\"1.2.3\"\n"},
      {".inf", "\".inf\"\n"},
      {"-.Inf", "\"-.Inf\"\n"},
      {".NaN", "\".NaN\"\n"},
      {"2024-05-01", "\"2024-05-01\"\n"},
      {"2024-5-1", "\"2024-5-1\"\n"},
      {"2001-12-14t21:59:43.10-05:00", "\"2001-12-14t21:59:43.10-05:00\"\n"},
      {"2001-12-14 21:59:43.10 -5", "\"2001-12-14 21:59:43.10 -5\"\n"},
      {"<<", "\"<<\"\n"},                             // the merge key
      {"=", "\"=\"\n"},                               // the value key
      // Near misses stay plain.
      {"yes please", "yes please\n"},
      {"2024-05-01 notes", "2024-05-01 notes\n"},
      {"1:5a", "1:5a\n"},
      {"_1", "_1\n"},
      {"e", "e\n"},
      {"<<a", "<<a\n"},
      {".nan.", ".nan.\n"},
      {"0x", "0x\n"},
      {"it's", "it's\n"},
      {"'quoted'", "'''quoted'''\n"},
      {"#tag", "'#tag'\n"},
      {"a #b", "'a #b'\n"},
      {"a#b", "a#b\n"},
      {"- a", "'- a'\n"},
      {"-a", "-a\n"},
      {"-", "'-'\n"},
      {"+", "+\n"},
      {"?", "'?'\n"},
      {":a", ":a\n"},
      {"a:", "'a:'\n"},
      {"a:b", "a:b\n"},
      {"---x", "'---x'\n"},
      {"...", "\"...\"\n"},                         // a float to the 1.1 type's own pattern
      {" lead", "' lead'\n"},
      {"trail ", "'trail '\n"},
      {"[x]", "'[x]'\n"},
      {"x[y]", "x[y]\n"},
      {"@me", "'@me'\n"},
      {"a\\b", "a\\b\n"},
      {"a\"b", "a\"b\n"},
      {"Ärger 😀", "Ärger 😀\n"},                      // printable beyond ASCII as it is
      {"\u00a0", "\u00a0\n"},
      {"a\nb", "|-\n  a\n  b\n"},
      {"a\nb\n", "|\n  a\n  b\n"},
      {"a\n\n", "|+\n  a\n\n"},
      {"\n", "\"\\n\"\n"},                              // no line that is not blank: quoted
      {"\n\n", "\"\\n\\n\"\n"},
      {" a\nb", "|2-\n   a\n  b\n"},                 // the indent cannot be read from " a"
      {"\na", "|2-\n\n  a\n"},
      {"a\n\nb", "|-\n  a\n\n  b\n"},
      {"a \nb", "\"a \\nb\"\n"},                       // a space before a break: no block
      {"a\nb ", "\"a\\nb \"\n"},
      {"a\tb", "\"a\\tb\"\n"},
      {"a\rb", "\"a\\rb\"\n"},
      {"a\r\nb", "\"a\\r\\nb\"\n"},
      {"\x7f\u0085\ufeff", "\"\\x7F\\N\\uFEFF\"\n"},
      {"\x01\x1b\a\b\v\f"s + '\0', "\"\\x01\\e\\a\\b\\v\\f\\0\"\n"},
      {"x\u2028y\u2029", "\"x\\Ly\\P\"\n"},
      {"\"q\" \\ \t", "\"\\\"q\\\" \\\\ \\t\"\n"},
      {"bad \xff byte", "bad \uFFFD byte\n"},          // YAML cannot carry the byte itself
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    // Comparing the written bytes, not the value read back, is what pins the style: several styles
    // would read back the same.
    EXPECT_EQ(written_title(c.title), c.written);
  }
}

TEST(OkfFrontMatter, EveryBlockReadsBackThroughLibyaml) {
  // Every value here is well-formed UTF-8. A stray byte could not pass this test, since the writer
  // replaces it with U+FFFD and the text read back would differ.
  const std::string kValues[] = {
      "", "a", " ", " a", "a ", "~", "null", "NULL", "true", "FALSE", "yes", "0", "-12", "+7", "0123",
      "-0123", "0x1F", "0o17", "0b101", "3.5", "1e5", ".5", "1.", ".inf", "-.INF", ".NaN", "1e400",
      "---", "...", "--- a", "- a", "-", "-a", "?", "? a", ":", ":a", "a:", "a: b", "a:b", "a #b",
      "a#b", "#a", ",a", "[a]", "{a}", "&a", "*a", "!a", "|a", ">a", "'a", "\"a", "%a", "@a", "`a",
      "it's", "a\"b", "a\\b", "a\nb", "a\nb\n", "a\n\n", "\n", "\n\n", "\na", " a\nb", "a \nb",
      "a\nb ", "a\n b", "a\n\tb", "a\tb", "a\rb", "a\r\nb", "\x7f", "\u0085", "\u00a0", "\ufeff",
      "\u2028", "a\u2028b", "a \u2028 b", "a\u2029\nb", "\x01\x1b"s + '\0', "😀", "日本語 テキスト",
      "ß", "a\n---\nb", "a\n...\nb", "- x\n- y\n", "key: value\nother: 1\n", std::string(300, 'x'),
      "'''", "\"\"", "a''b", "# not a heading\n", "\ta", "a  b", "a\n\n\nb\n\n",
  };
  for (const auto& v : kValues) {
    // PrintToString escapes control characters and NUL, so a failing value can be recognised in
    // the log.
    SCOPED_TRACE(testing::PrintToString(v));
    // The same value stands in every position the block has, nested ones included. The "x" between
    // the two tags shows whether a tag swallows its neighbour or breaks the list.
    OkfFrontMatter record{v, v, v, {v, "x", v}, {v, v}};
    const std::string block = okf_front_matter(record);
    // No line inside the block may pass for its closing line.
    ASSERT_TRUE(has_front_matter_opening(block));
    // The closing line must be the block's last. A value such as "a\n---\nb" would end the block
    // early if its middle line were written without indent, and the offset would fall short of the
    // size.
    EXPECT_EQ(find_front_matter_end(block), block.size()) << block;
    // Cuts the 4 bytes of "---\n" from each end, hence the start at 4 and the length of size minus
    // 8, leaving the bare YAML mapping.
    const std::string_view yaml = std::string_view(block).substr(4, block.size() - 8);
    std::string problem;
    YamlReader reader(yaml);
    const auto doc = reader.document(problem);
    ASSERT_TRUE(doc.has_value()) << problem << "\n" << block;
    ASSERT_EQ(doc->kind, YamlNode::Kind::Mapping);
    std::vector<std::string> keys;
    for (const auto& [k, _] : doc->entries) keys.push_back(k);
    // The exact key list shows that no value leaked out: "key: value\nother: 1\n" written
    // carelessly would add keys of its own.
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "title", "description", "tags", "generated"}));
    for (const char* key : {"type", "title", "description"}) {
      ASSERT_NE(doc->get(key), nullptr);
      // This compares text alone, so an unquoted 0123 would pass here. That such a value stays a
      // string is held by the style table above.
      EXPECT_EQ(doc->get(key)->scalar, v) << key << "\n" << block;
    }
    const YamlNode* tags = doc->get("tags");
    ASSERT_NE(tags, nullptr);
    // Must be asserted before the indexing below, which would run past the end of a shorter list.
    ASSERT_EQ(tags->items.size(), 3u);
    EXPECT_EQ(tags->items[0].scalar, v);
    EXPECT_EQ(tags->items[1].scalar, "x");
    EXPECT_EQ(tags->items[2].scalar, v);
    const YamlNode* generated = doc->get("generated");
    ASSERT_NE(generated, nullptr);
    ASSERT_NE(generated->get("by"), nullptr);
    ASSERT_NE(generated->get("at"), nullptr);
    EXPECT_EQ(generated->get("by")->scalar, v);
    EXPECT_EQ(generated->get("at")->scalar, v);
  }
}

TEST(OkfTypeLabel, UpperCasesTheFirstCharacterOnly) {
  // The rest of the word is left as it is, so "myType" gives "MyType". The full Unicode mapping
  // may lengthen the text, as "ß" becomes "SS", so the label cannot be made by changing one byte
  // in place.
  static const struct {
    std::string_view type, label;
  } kCases[] = {
      {"", "Note"},      {"note", "Note"},   {"citation", "Citation"}, {"Class", "Class"},
      {"class", "Class"}, {"myType", "MyType"}, {"ßtype", "SStype"},     // full mapping: two letters
      {"éa", "Éa"},      {"1st", "1st"},     {"\xffx", "\xffx"},       // ill-formed: left alone
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(okf_type_label(c.type), c.label);
  }
}

TEST(OkfDescription, TakesTheFirstLineOfProse) {
  // A closed block is removed first, then the lines are taken in turn: each is trimmed, and passed
  // over if it is empty, starts with "#" or is exactly "---". The first one left is cut to 150
  // characters, not bytes: 150 "é" are 300 bytes and stay whole, while 151 emoji lose one. With no
  // line left there is no description, which is not the same as an empty one.
  static const struct {
    std::string text;
    std::optional<std::string> description;
  } kCases[] = {
      {"---\n#Intro\nBody text", "Body text"},            // an unclosed block is body; "---" is skipped
      {"# Plan\n\nIntro line", "Intro line"},
      {"  \t Hello world  \r\nnext", "Hello world"},
      {"\u3000Ideographic\u3000", "Ideographic"},        // Unicode white space is trimmed
      {"#tag line\nprose", "prose"},                      // any line starting with "#"
      {"  # indented heading\nprose", "prose"},
      {"--- \n----\n", "----"},                           // only exactly three hyphens is skipped
      {"---\ntitle: A\n---\nBody", "Body"},               // the block is taken off first
      {"---\r\ntype: Note\r\n---\r\n\r\nBody\r\n", "Body"},
      {std::string(200, 'a'), std::string(150, 'a')},
      {[] { std::string s; for (int i = 0; i < 150; ++i) s += "é"; return s; }(),
       [] { std::string s; for (int i = 0; i < 150; ++i) s += "é"; return s; }()},
      {[] { std::string s; for (int i = 0; i < 151; ++i) s += "😀"; return s; }(),
       [] { std::string s; for (int i = 0; i < 150; ++i) s += "😀"; return s; }()},
      {"# Only\n\n## headings\n\n", std::nullopt},
      {"", std::nullopt},
      {"\n\n---\n", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(okf_description(c.text), c.description);
  }
}

TEST(FrontMatterMarkers, FindOpeningEndAndBody) {
  // The end is the byte offset just past the closing line and its line feed: in the first row 5 +
  // 10 + 5 = 20. Empty lines after the block are not part of it, though stripping takes them off
  // too, so in the second row the end is also 20 while the body starts two bytes later.
  static const struct {
    std::string_view text;
    bool opening;
    std::optional<std::size_t> end;
    std::string_view stripped;
  } kCases[] = {
      {"---\r\ntitle: A\r\n---\r\nBody\r\n", true, 20, "Body\r\n"},
      {"---\ntitle: A\n---   \n\n\nBody", true, 20, "Body"},   // trailing blanks, then empty lines
      {"---\ntitle: A\n---", true, 16, ""},                     // closing line without a line feed
      {"---\ntitle: A\n---\n \nBody", true, 17, " \nBody"},     // only CR and LF are taken off
      {"---\ntitle: A\n", true, std::nullopt, "---\ntitle: A\n"},
      {"---\ntitle: A\n ---\n----\n", true, std::nullopt, "---\ntitle: A\n ---\n----\n"},
      {"---\n---\nx", true, 8, "x"},
      {"---\n", true, std::nullopt, "---\n"},
      {"---\r", false, std::nullopt, "---\r"},
      {"--- \nx\n---\n", false, 11, "--- \nx\n---\n"},  // no opening: the end is not used
      {"\xef\xbb\xbf---\nx\n---\n", false, 13, "\xef\xbb\xbf---\nx\n---\n"},
      {"\n---\nx\n---\n", false, 5, "\n---\nx\n---\n"},
      {"Body", false, std::nullopt, "Body"},
      {"", false, std::nullopt, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(has_front_matter_opening(c.text), c.opening);
    // The search skips the first line without judging it, so it can return an offset for a text
    // that opens no block, such as 11 for "--- \nx\n---\n". Callers have to check the opening
    // first, as stripping does by leaving those texts whole.
    EXPECT_EQ(find_front_matter_end(c.text), c.end);
    EXPECT_EQ(strip_front_matter(c.text), c.stripped);
  }
}

TEST(EnsureFrontMatter, AddsABlockOnlyWhenTheTextOpensNone) {
  const std::string block = okf_front_matter(note_with("T"));
  // The opening line alone decides. An unclosed block still counts as the user's, because putting
  // a second block above it would turn their lines into body text.
  static const struct {
    std::optional<std::string> text;
    bool keeps_text;
  } kCases[] = {
      {"---\ntitle: A\n", true},             // unclosed, still the user's block
      {"---\r\ntitle: A\r\n---\r\n", true},
      {"--- \nBody", false},                 // a space after the hyphens opens nothing
      {"Body", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text.value_or("(no text)"));
    const auto note = note_with("T", c.text);
    const std::string text = c.text.value_or("");
    // The expected block is built from the same note, since its description depends on the text.
    // One empty line separates the block from the body.
    const std::string want = c.keeps_text ? text : okf_front_matter(note) + "\n" + text;
    EXPECT_EQ(ensure_front_matter(note), want);
  }
  // A note with no text at all gets the block and the empty line, the same as one whose text is
  // empty.
  EXPECT_EQ(ensure_front_matter(note_with("T")), block + "\n");
}

TEST(PreserveFrontMatter, KeepsTheOldBlockByteForByte) {
  // The result is the old block up to its closing hyphens, one line break, then the new text.
  // Blanks after the closing hyphens and empty lines before the old body are dropped. The added
  // break is CRLF if what is kept of the block has one, so a CR on the closing line alone does not
  // count. A new text that opens its own block, even an unclosed one, is returned as it is.
  static const struct {
    std::string_view old_text, new_text, want;
  } kCases[] = {
      {"---\r\ntype: Note\r\n---\r\n\r\nOld body\r\n", "New body", "---\r\ntype: Note\r\n---\r\nNew body"},
      {"---\ntype: Note\n---\n\n\nOld", "New", "---\ntype: Note\n---\nNew"},
      {"---\ntype: Note\n---", "New", "---\ntype: Note\n---\nNew"},   // closing line is the last line
      {"---\ntype: Note\n---  \t\r\n", "New", "---\ntype: Note\n---\nNew"},  // the CR went with the blanks
      {"---\r\ntype: Note\n---\n", "New", "---\r\ntype: Note\n---\r\nNew"},  // one CRLF anywhere decides
      {"---\n  a: |\n    x  \n---\nOld", "New", "---\n  a: |\n    x  \n---\nNew"},  // inner blanks kept
      {"---\ntype: Note\n---\nOld", "---\nmine: 1\n---\nNew", "---\nmine: 1\n---\nNew"},  // the user's wins
      {"---\ntype: Note\n---\nOld", "---\r\nNew", "---\r\nNew"},
      {"", "New", "New"},
      {"Old body", "New", "New"},                           // no block: none is gained
      {"---\ntype: Note\n", "New", "New"},                  // unclosed
      {"--- \ntype: Note\n---\n", "New", "New"},
      {"---\ntype: Note\n---\nOld", "", "---\ntype: Note\n---\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.old_text);
    EXPECT_EQ(preserve_front_matter(c.old_text, c.new_text), c.want);
  }
}

// Used to be missing: a retitle left the old "title:" in the file, and the next outside edit of
// the file, read by the file-change handling, retitled the note back.
TEST(RetitleFrontMatter, ChangesTheTitleValueAndNoOtherByte) {
  // The replaced range is the value node with its anchor, tag and quotes, which is why a comment
  // after it survives in the one-line case. libyaml counts positions in characters: before the
  // title in the "tïtle: ä😀" row there are 1 + 1 + 3 = 5 more bytes than characters, so using its
  // index as a byte offset would cut five bytes too early.
  static const struct {
    const char* name;
    std::string_view text, title;
    // No value means there is nothing to write. That covers blocks without a usable top-level
    // title as well as a title that is already right. Equal text is not enough for the latter: a
    // plain 2024 reads as a number, so it is rewritten in quotes even when the new title is
    // "2024".
    std::optional<std::string_view> want;
  } kCases[] = {
      {"the writer's own block", "---\ntype: Note\ntitle: Plan\ngenerated:\n  by: kavex/1.6.0\n---\n\nBody", "Next: steps",
       "---\ntype: Note\ntitle: 'Next: steps'\ngenerated:\n  by: kavex/1.6.0\n---\n\nBody"},
      {"a comment after the value stays", "---\ntitle: Old # mine\nstatus: x\n---\n", "New",
       "---\ntitle: New # mine\nstatus: x\n---\n"},
      {"quoted and tagged values", "---\ntitle: &t !!str \"Old\"\nx: 1\n---\n", "New", "---\ntitle: New\nx: 1\n---\n"},
      {"no value yet", "---\ntitle:\nx: 1\n---\n", "New", "---\ntitle: New\nx: 1\n---\n"},
      {"a block scalar, the blank line after it kept", "---\ntitle: |\n  Old\n  two\n\nx: 1\n---\n", "New",
       "---\ntitle: New\n\nx: 1\n---\n"},
      {"a block scalar just before the closing line", "---\ntitle: >-\n  Old\n---\nBody", "New", "---\ntitle: New\n---\nBody"},
      {"a title with a line break becomes a block; the comment goes with the old value",
       "---\ntitle: Old # c\nx: 1\n---\n", "a\nb", "---\ntitle: |-\n  a\n  b\nx: 1\n---\n"},
      {"CRLF lines stay CRLF", "---\r\ntitle: Old\r\nx: 1\r\n---\r\nBody", "a\nb",
       "---\r\ntitle: |-\r\n  a\r\n  b\r\nx: 1\r\n---\r\nBody"},
      {"characters before it count as characters, written as bytes", "---\ntïtle: ä😀\ntitle: Old\n---\n", "Nëw",
       "---\ntïtle: ä😀\ntitle: Nëw\n---\n"},
      {"a quoted key", "---\n'title': Old\n---\n", "New", "---\n'title': New\n---\n"},
      {"every title key of the mapping", "---\ntitle: A\nx: 1\ntitle: B\n---\n", "New",
       "---\ntitle: New\nx: 1\ntitle: New\n---\n"},
      {"a number-like title that reads as a number is quoted", "---\ntitle: 2024\n---\n", "2024",
       "---\ntitle: \"2024\"\n---\n"},
      {"the title already there, in any quotes", "---\ntitle: \"Same\"\n---\n", "Same", std::nullopt},
      {"only the top-level mapping", "---\nmeta:\n  title: Old\n---\n", "New", std::nullopt},
      {"a title line inside another value", "---\ndescription: |\n  title: Old\n---\n", "New", std::nullopt},
      {"a title that is a list", "---\ntitle: [a, b]\n---\n", "New", std::nullopt},
      {"no title key", "---\ntype: Note\n---\ntitle: Old\n", "New", std::nullopt},
      {"a block that is not a mapping", "---\nFoo\n---\n", "New", std::nullopt},
      {"a flow mapping", "---\n{title: Old}\n---\n", "New", std::nullopt},
      {"a block that is not YAML", "---\ntitle: [Old\n---\n", "New", std::nullopt},
      {"an unclosed block", "---\ntitle: Old\n", "New", std::nullopt},
      {"no block", "title: Old\n", "New", std::nullopt},
      {"an empty block", "---\n---\n", "New", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(retitle_front_matter(c.text, c.title), c.want);
  }
}

// The writer's block with another title is exactly the block the writer writes for that title,
// for every value the writer has a style for.
TEST(RetitleFrontMatter, GivesTheWritersBlockForTheNewTitle) {
  // The old title "Old" must stay out of this list: retitling to the same title returns no value,
  // and the comparison below would fail.
  const std::string kTitles[] = {
      "", " ", " a", "a ", "~", "true", "0123", "3.5", "---", "- a", "a: b", "a #b", "#a", "[a]", "'a", "\"a",
      "it's", "a\"b", "a\\b", "a\nb", "a\nb\n", "a\n\n", "\n", "\na", " a\nb", "a \nb", "a\tb", "a\r\nb", "\x7f",
      "\ufeff", "a\u2028b", "😀", "a\n---\nb", "key: value\nother: 1\n", std::string(300, 'x'), "\ta",
  };
  for (const auto& title : kTitles) {
    SCOPED_TRACE(testing::PrintToString(title));
    // The record is filled by hand rather than from a note, so the timestamp and description are
    // the same in both blocks and the title is the one thing that can differ. Keys stand on both
    // sides of it, which exposes a replacement that runs into its neighbours.
    OkfFrontMatter record{"Note", "Old", "About it", {"a", "b"}, {"kavex/1.6.0", "2023-11-14T22:13:20+00:00"}};
    const std::string before = okf_front_matter(record) + "\nBody\n";
    record.title = title;
    // Comparing with a freshly written block also checks the seams: "a\n\n" ends in a "|+" block
    // whose blank line must stand before "description:", and the body after the block must come
    // through untouched.
    EXPECT_EQ(retitle_front_matter(before, title), okf_front_matter(record) + "\nBody\n");
  }
}

}  // namespace
}  // namespace kavex::documents

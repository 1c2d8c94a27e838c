// Frame titles as tags, fetched papers recognised by their front matter, and the two conversions.

#include <gtest/gtest.h>

#include <string>

#include "database/conversions.hpp"
#include "database/migrations.hpp"
#include "support/test_db.hpp"

namespace kavex::database {
namespace {

// Umlauts and sharp s are spelled out as two letters, while other characters outside ASCII act as
// separators like punctuation, so "Café" loses its last letter and a Cyrillic title gives an empty
// tag. Runs of separators shrink to one hyphen; underscores count as word characters but are
// stripped at the start, so "__init__" gives "init__". The limit is 50 characters and a hyphen
// left at the cut goes too: 49 letters plus " b" would be 51 long, is cut to 49 letters and a
// hyphen, and ends as 49 letters.
TEST(SlugifyTag, Examples) {
  static const struct {
    std::string title;
    std::string tag;
  } kCases[] = {
      {"Research Papers", "research-papers"},
      {"Über Größe & Co.", "ueber-groesse-co"},
      {"  Hello, World!  ", "hello-world"},
      {"R&D / Q&A", "r-d-q-a"},
      {"Café", "caf"},
      {"__init__", "init__"},
      {"Q3_2024 Plan", "q3_2024-plan"},
      {"!?.,;", ""},
      {"Привет мир", ""},
      {"\xE1\xBA\x9E" "E", "sse"},  // capital sharp s lower-cases to the sharp s
      {"ÄÖÜ", "aeoeue"},
      {std::string(49, 'A') + " b", std::string(49, 'a')},
      {std::string(60, 'x'), std::string(50, 'x')},
      {"-_-a", "a"},
      {"a--__--b", "a-__-b"},
      {"bad \xFF byte", "bad-byte"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(slugify_tag(c.title), c.tag);
  }
}

// The opening fence has to be the very first line, with no space before it, and the key has to
// start its own line in exact lower case. White space after a fence, a CRLF ending and an empty
// value are all accepted.
TEST(IsFetchedPaper, RecognisesOnlyTheKeyInsideTheFrontMatter) {
  static const struct {
    std::string text;
    bool paper;
  } kCases[] = {
      {"---\nsemantic_scholar_id: 123\n---\nbody", true},
      {"---\r\nsemantic_scholar_id: 123\r\n---\r\n", true},
      {"--- \ntitle: x\nsemantic_scholar_id:\n---", true},
      {"---\nsemantic_scholar_id: 1", true},  // unclosed: searched to the end
      {"---\n  semantic_scholar_id: 123\n---", false},
      {"---\ntitle: x\n---\nsemantic_scholar_id: 123", false},
      {"---\nSemantic_Scholar_Id: 123\n---", false},
      {" ---\nsemantic_scholar_id: 123\n---", false},
      {"text\n---\nsemantic_scholar_id: 1", false},
      {"", false},
      {"---", false},
      {"---\u3000\nsemantic_scholar_id: 9", true},  // Unicode white space at the end is dropped too
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_fetched_paper(c.text), c.paper);
  }
}

class Conversions : public kavex::testing::DatabaseTest {
 protected:
  // Keeps three outcomes apart: the stored JSON text, "-" for a NULL column, and "?" when the
  // query fails or no such row exists.
  std::string tags_of(const std::string& id) {
    auto t = pool().fetch_optional("SELECT COALESCE(tags, '-') FROM nodes WHERE id = ?", one_text, id);
    return t && *t ? **t : "?";
  }
  // The id doubles as the title, and the id "deleted" alone gets a deletion time. updated_at
  // starts at 2 so that a test can tell whether a conversion touched it. A failing ASSERT_TRUE
  // here leaves only this helper, not the calling test.
  void node(const std::string& id, const std::string& frame, const char* tags) {
    ASSERT_TRUE(pool().execute("INSERT INTO nodes (id, title, frame_id, tags, created_at, updated_at, deleted_at)"
                               " VALUES (?, ?, ?, ?, 1, 2, ?)",
                               id, id, frame, tags ? std::optional<std::string>(tags) : std::nullopt,
                               id == "deleted" ? std::optional<std::int64_t>(9) : std::nullopt));
  }
};

// Each node covers one state of the tags column: NULL, tag already present, other tags to keep, an
// array with a non-string, and text that is not JSON.
TEST_F(Conversions, FramesBecomeTagsOfTheirNodes) {
  ASSERT_TRUE(pool().execute_batch(
      "INSERT INTO frames (id, title, created_at, updated_at) VALUES ('parent', 'Über Größe & Co.', 1, 1);"
      "INSERT INTO frames (id, title, parent_frame_id, created_at, updated_at) VALUES ('child', 'Child', 'parent', 1, 1);"
      "INSERT INTO frames (id, title, created_at, updated_at) VALUES ('blank', '!!!', 1, 1);"
      "INSERT INTO frames (id, title, created_at, updated_at) VALUES ('null', NULL, 1, 1);"));
  node("fresh", "parent", nullptr);
  node("has", "parent", "[\"ueber-groesse-co\"]");
  node("keeps", "parent", "[\"z\", \"ä\\\"q\"]");
  node("junk", "parent", "[\"a\", 1]");
  node("deleted", "child", "not json");
  node("untagged", "blank", "[\"x\"]");
  node("nulltitle", "null", nullptr);

  auto result = remove_frames(pool());
  ASSERT_TRUE(result.has_value()) << result.error().display();
  // Four frames go, and four nodes have their tags changed: fresh, keeps, junk and deleted. The
  // node "has" already carries the tag, and the titles "!!!" and NULL yield none.
  EXPECT_EQ(*result, (std::pair<std::int64_t, std::int64_t>{4, 4}));
  EXPECT_EQ(tags_of("fresh"), "[\"ueber-groesse-co\"]");
  EXPECT_EQ(tags_of("has"), "[\"ueber-groesse-co\"]");
  EXPECT_EQ(tags_of("keeps"), "[\"z\",\"ä\\\"q\",\"ueber-groesse-co\"]");
  // One element that is not a string discards the whole old list, so "a" is lost as well.
  EXPECT_EQ(tags_of("junk"), "[\"ueber-groesse-co\"]");
  // A node with a deletion time is converted too, and it gets the tag of its own frame only, not
  // that of the parent frame.
  EXPECT_EQ(tags_of("deleted"), "[\"child\"]");
  EXPECT_EQ(tags_of("untagged"), "[\"x\"]");
  EXPECT_EQ(tags_of("nulltitle"), "-");
  // Comparing whole results makes a failed query fail the test too, not just a wrong count.
  EXPECT_EQ(pool().fetch_optional("SELECT COUNT(*) FROM frames", one_int64), DbResult<std::optional<std::int64_t>>(0));
  EXPECT_EQ(pool().fetch_optional("SELECT COUNT(*) FROM nodes WHERE frame_id IS NOT NULL", one_int64),
            DbResult<std::optional<std::int64_t>>(0));
  // The conversion must leave updated_at alone, even on the nodes it rewrites.
  EXPECT_EQ(pool().fetch_optional("SELECT COUNT(*) FROM nodes WHERE updated_at != 2", one_int64),
            DbResult<std::optional<std::int64_t>>(0));
}

TEST_F(Conversions, NoFramesTouchesNothing) {
  // A stray frame reference without a frame row survives: nothing runs when there is no frame.
  auto conn = pool().acquire();
  // SQLite keeps the foreign key setting per connection, so switching it off, inserting the
  // dangling reference and switching it on again all have to run on this one connection.
  ASSERT_TRUE((*conn)->execute_batch("PRAGMA foreign_keys = OFF;"
                                     "INSERT INTO nodes (id, title, frame_id, created_at, updated_at)"
                                     " VALUES ('n', 'n', 'ghost', 1, 1); PRAGMA foreign_keys = ON;"));
  { auto drop = std::move(*conn); }
  auto result = remove_frames(pool());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (std::pair<std::int64_t, std::int64_t>{0, 0}));
  // Had the clean-up run, frame_id would be NULL here, as it is for the nodes in the test above.
  EXPECT_EQ(pool().fetch_optional("SELECT frame_id FROM nodes WHERE id = 'n'", one_text),
            DbResult<std::optional<std::string>>("ghost"));
}

// The node "tagnode" has valid front matter but keeps its type, because only notes are converted.
TEST_F(Conversions, FetchedPapersBecomeCitations) {
  static constexpr struct {
    const char* id;
    const char* type;
    const char* text;
    const char* after;
  } kCases[] = {
      {"paper", "note", "---\nsemantic_scholar_id: 1\n---", "citation"},
      {"crlf", "note", "--- \r\nsemantic_scholar_id: 2\r\n---", "citation"},
      {"indented", "note", "---\n semantic_scholar_id: 3\n---", "note"},
      {"after", "note", "---\n---\nsemantic_scholar_id: 4", "note"},
      {"case", "note", "---\nSEMANTIC_SCHOLAR_ID: 5\n---", "note"},
      {"tagnode", "tag", "---\nsemantic_scholar_id: 6\n---", "tag"},
  };
  for (const auto& c : kCases) {
    ASSERT_TRUE(pool().execute("INSERT INTO nodes (id, title, node_type, markdown_content, created_at, updated_at)"
                               " VALUES (?, ?, ?, ?, 1, 1)",
                               c.id, c.id, c.type, c.text));
  }
  // The two are "paper" and "crlf".
  EXPECT_EQ(convert_fetched_papers(pool()), DbResult<std::int64_t>(2));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(pool().fetch_optional("SELECT node_type FROM nodes WHERE id = ?", one_text, c.id),
              DbResult<std::optional<std::string>>(c.after));
  }
  // A second run finds nothing, since the converted nodes are no longer notes.
  EXPECT_EQ(convert_fetched_papers(pool()), DbResult<std::int64_t>(0));
}

// A nodes table without markdown_content counts as nothing to convert: the result is a successful
// 0, not an error. The table is built by hand because the fixture's schema has that column.
TEST(ConvertFetchedPapers, NothingWithoutTheTextColumn) {
  kavex::testing::TempDir dir;
  kavex::testing::exec_sql(dir / "x.db", "CREATE TABLE nodes (id TEXT, node_type TEXT);"
                                         "INSERT INTO nodes VALUES ('a', 'note');");
  // The pool is declared after the directory, so it is destroyed first and its database file is
  // closed before the directory goes.
  auto pool = Pool::connect((dir / "x.db").string());
  ASSERT_TRUE(pool.has_value());
  EXPECT_EQ(convert_fetched_papers(**pool), DbResult<std::int64_t>(0));
}

}  // namespace
}  // namespace kavex::database

// Seeding the built-in themes: a text the theme check rejects gets no row.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/queries.hpp"
#include "support/test_db.hpp"
#include "themes/themes.hpp"

namespace kavex::themes {
namespace {

// A failed query comes back as a single "error: ..." entry rather than ending the test here, so
// the comparison in the caller prints the database's own message.
std::vector<std::string> texts_of(database::Pool& pool, const std::string& sql) {
  auto rows = pool.fetch_all(sql, database::one_text);
  return rows ? *rows : std::vector<std::string>{"error: " + rows.error().display()};
}

using ThemeSeeding = kavex::testing::DatabaseTest;

TEST_F(ThemeSeeding, RejectedBuiltinTextGetsNoRow) {
  ASSERT_TRUE(pool().execute("DELETE FROM themes"));
  const auto all = builtin_theme_texts();
  const std::string broken = "name: \"Bad Name\"\r\ndisplay_name: \"X\"\r\nis_dark: false\r\n";
  // The rejected text, whose name holds a space, stands between two good ones: the row for all[1]
  // shows that seeding carries on past it.
  const BuiltinThemeText texts[] = {all[0], {"bad", broken}, all[1]};
  ASSERT_TRUE(upsert_builtin_themes(pool(), texts));
  EXPECT_EQ(texts_of(pool(), "SELECT name FROM themes ORDER BY name"), (std::vector<std::string>{"dark", "light"}));
}

}  // namespace
}  // namespace kavex::themes

// Which links follow a retitled note: those that meant it before and still reach it once
// rewritten; every other link stays exactly as written.

#include "links/retitled_links.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "links/wikilink_patterns.hpp"

namespace kavex::links {
namespace {

// Notes as the index sees them, in list order (later ones win a clash). The retitled note is "r".
using Rows = std::vector<TitleRow>;

TitleIndex index_of(const Rows& rows) { return build_title_index(std::span<const TitleRow>(rows)); }

TEST(RetargetLinksToNote, OnlyLinksThatMeantTheNoteAndStillReachIt) {
  static const struct {
    const char* name;
    Rows before, after;
    std::string_view text, old_title, new_title, want;
    std::size_t left;
  } kCases[] = {
      {"plain, alias, heading, case",
       {{"r", "Alpha", std::nullopt}}, {{"r", "Beta", std::nullopt}},
       "[[Alpha]] [[alpha|the one]] [[ALPHA#Goals]]", "Alpha", "Beta", "[[Beta]] [[Beta|the one]] [[Beta#Goals]]", 0},
      {"a change of case alone",
       {{"r", "alpha", std::nullopt}}, {{"r", "Alpha", std::nullopt}}, "[[alpha]]", "alpha", "Alpha", "[[Alpha]]", 0},
      {"the same name in another folder means the other note",
       {{"r", "Same", "/v/a/Same.md"}, {"o", "Same", "/v/b/Same.md"}},
       {{"r", "New", "/v/a/New.md"}, {"o", "Same", "/v/b/Same.md"}},
       "[[a/Same]] [[b/Same]] [[Same]]", "Same", "New", "[[a/New]] [[b/Same]] [[Same]]", 0},
      {"a folder no note has reaches the note by its last segment",
       {{"r", "Alpha", std::nullopt}}, {{"r", "Beta", std::nullopt}}, "[[x/y/Alpha]]", "Alpha", "Beta", "[[x/y/Beta]]", 0},
      {"a title another note already has, that note later in the list",
       {{"r", "A", std::nullopt}, {"b", "B", std::nullopt}}, {{"r", "B", std::nullopt}, {"b", "B", std::nullopt}},
       "[[A]] and [[A|alias]]", "A", "B", "[[A]] and [[A|alias]]", 2},
      // Used to be rewritten: the index gave the shared key to the later note, the retitled one,
      // and [[B]] then named two notes.
      {"the same, the retitled note later in the list: [[B]] would name both",
       {{"b", "B", std::nullopt}, {"r", "A", std::nullopt}}, {{"b", "B", std::nullopt}, {"r", "B", std::nullopt}},
       "[[A]]", "A", "B", "[[A]]", 1},
      {"the new title is another note's folder key",
       {{"r", "A", std::nullopt}, {"o", "O", "/v/f/B.md"}}, {{"o", "O", "/v/f/B.md"}, {"r", "f/B", std::nullopt}},
       "[[A]]", "A", "f/B", "[[A]]", 1},
      {"a note's own title and folder key may be the same key",
       {{"r", "A", "/v/x/A.md"}}, {{"r", "x/B", "/v/x/B.md"}}, "[[A]]", "A", "x/B", "[[x/B]]", 0},
      {"a hash cuts the key", {{"r", "A", std::nullopt}, {"c", "C", std::nullopt}},
       {{"r", "C# notes", std::nullopt}, {"c", "C", std::nullopt}}, "[[A]]", "A", "C# notes", "[[A]]", 1},
      {"a hash cuts the key to one no note has", {{"r", "A", std::nullopt}}, {{"r", "C# notes", std::nullopt}},
       "[[A]]", "A", "C# notes", "[[A]]", 1},
      {"a bar starts an alias", {{"r", "A", std::nullopt}}, {{"r", "a|b", std::nullopt}}, "x [[A]] y", "A", "a|b",
       "x [[A]] y", 1},
      {"brackets end the link", {{"r", "A", std::nullopt}}, {{"r", "[x] y", std::nullopt}}, "[[A]]", "A", "[x] y",
       "[[A]]", 1},
      {"closing brackets in the title", {{"r", "A", std::nullopt}}, {{"r", "x]]y", std::nullopt}}, "[[A]]", "A",
       "x]]y", "[[A]]", 1},
      {"an empty title makes no link", {{"r", "A", std::nullopt}}, {{"r", "", std::nullopt}}, "[[A]]", "A", "", "[[A]]",
       1},
      // Keys are not trimmed, so a title with spaces around it is still reached by a link that keeps them.
      {"spaces around the new title", {{"r", "A", std::nullopt}}, {{"r", " B ", std::nullopt}}, "[[A]]", "A", " B ",
       "[[ B ]]", 0},
      {"a link another note owns by title", {{"r", "A", "/v/x/A.md"}, {"o", "a", std::nullopt}},
       {{"r", "B", "/v/x/B.md"}, {"o", "a", std::nullopt}}, "[[A]] [[x/A]]", "A", "B", "[[A]] [[x/B]]", 0},
      {"a link written with spaces never meant the note", {{"r", "Alpha", std::nullopt}},
       {{"r", "Beta", std::nullopt}}, "[[ Alpha |x]]", "Alpha", "Beta", "[[ Alpha |x]]", 0},
      {"one carried over, one that would name another note's folder key left",
       {{"r", "A", std::nullopt}, {"o", "O", "/v/f/x.md"}}, {{"r", "x", std::nullopt}, {"o", "O", "/v/f/x.md"}},
       "[[A]] [[f/A]]", "A", "x", "[[x]] [[f/A]]", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto got = retarget_links_to_note(c.text, c.old_title, c.new_title, "r", index_of(c.before),
                                            index_of(c.after));
    EXPECT_EQ(got.text, c.want);
    EXPECT_EQ(got.left, c.left);
  }
}

// A title with "/" in it used to lose its links: the rewrite compared the name after the last "/"
// alone, so "[[a/b]]" stayed, named nothing after the retitle, and its edge went unreported.
TEST(RetargetLinksToNote, TitlesWithASlashAreCarriedOrReported) {
  static const struct {
    std::string_view old_title, new_title, text, want;
    std::size_t left;
  } kCases[] = {
      {"a/b", "c", "[[a/b]] [[A/B|x]] [[a/b#h]]", "[[c]] [[c|x]] [[c#h]]", 0},
      {"a/b/c", "d", "[[a/b/c]] [[x/c]]", "[[d]] [[x/c]]", 0},  // [[x/c]] meant no note
      {"/a", "b", "[[/a]]", "[[b]]", 0},
      {"a/b", "x/y", "[[a/b]]", "[[x/y]]", 0},
      {"x", "a/b", "[[x]] [[f/x]]", "[[a/b]] [[f/x]]", 1},  // "f/a/b" would name no note
      {"a/", "b", "x [[a/]] y", "x [[a/]] y", 1},  // no rewrite can match it: left, and said so
      {"a/b", "c|d", "[[a/b]]", "[[a/b]]", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.old_title) + " -> " + std::string(c.new_title));
    const Rows before{{"r", std::string(c.old_title), std::nullopt}, {"o", "Other", std::nullopt}};
    const Rows after{{"r", std::string(c.new_title), std::nullopt}, {"o", "Other", std::nullopt}};
    const auto got = retarget_links_to_note(c.text, c.old_title, c.new_title, "r", index_of(before), index_of(after));
    EXPECT_EQ(got.text, c.want);
    EXPECT_EQ(got.left, c.left);
  }
}

TEST(WholeWikilinkTarget, OnlyAWholeLink) {
  static const struct {
    std::string_view link;
    std::optional<std::string> want;
  } kCases[] = {
      {"[[a]]", "a"},        {"[[a|b|c]]", "a"},  {"[[a#h|x]]", "a#h"}, {"[[x]y]]", std::nullopt},
      {"[[]]", std::nullopt}, {"[[a]] ", std::nullopt}, {"[[a]][[b]]", std::nullopt}, {"[[[a]]", "[a"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(whole_wikilink_target(c.link), c.want);
  }
}

}  // namespace
}  // namespace kavex::links

// The three wikilink operations on small texts, each case one spelling that one of the three
// patterns reads differently from the others.

#include "links/wikilink_patterns.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kavex::links {
namespace {

using Targets = std::vector<std::string>;

TEST(ExtractWikilinkTargets, ListsEveryTargetAsWritten) {
  static const struct {
    std::string_view text;
    Targets targets;
  } kCases[] = {
      {"see [[A]], [[a]] and [[A|again]]", {"A", "a", "A"}},  // repeats kept, in order
      {"[[ Alpha ]]", {" Alpha "}},                            // not trimmed
      {"[[Projects/Alpha#Goals|g]]", {"Projects/Alpha#Goals"}},
      {"[[a|b|c]]", {"a"}},                 // the alias may hold "|"
      {"[[[a]]", {"[a"}},                   // the first "[[" opens
      {"[[first\nsecond]]", {"first\nsecond"}},  // a link may span lines
      {"[[   ]]", {"   "}},                 // white space only is still a target
      {"[[]]", {}},
      {"[[a|]]", {}},
      {"[[a]b]]", {}},
      {"[[a]] [[b", {"a"}},
      {"[[Ærger]] [[日本|語]]", {"Ærger", "日本"}},
      {"[[a]][[b]]", {"a", "b"}},           // adjacent links do not overlap
      {"[[x]]]]", {"x"}},
      {"no links at all", {}},
      {"", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_wikilink_targets(c.text), c.targets);
  }
}

TEST(ExtractWikilinkTargets, CopiesIllFormedUtf8Through) {
  // Bytes that are no UTF-8 must neither end a link nor be changed.
  EXPECT_EQ(extract_wikilink_targets("[[a\xff\xfe b]]"), (Targets{"a\xff\xfe b"}));
}

TEST(RetargetWikilinks, PointsLinksToTheNewTitle) {
  static const struct {
    std::string_view text, old_title, new_title, want;
  } kCases[] = {
      {"[[alpha]]", "Alpha", "Beta", "[[Beta]]"},
      {"[[ Alpha |x]]", "Alpha", "Beta", "[[Beta|x]]"},  // the name is trimmed, the spaces go
      {"[[Projects/Alpha#Goals|the goals]]", "Alpha", "Beta", "[[Projects/Beta#Goals|the goals]]"},
      {"[[Other/Alpha]]", "Alpha", "Beta", "[[Other/Beta]]"},  // any folder
      {"[[a/b/Alpha#H/x#y]]", "Alpha", "Beta", "[[a/b/Beta#H/x#y]]"},  // the prefix ends at the last "/"
      {"[[Alphabet]]", "Alpha", "Beta", "[[Alphabet]]"},
      {"[[Alpha/]]", "Alpha", "Beta", "[[Alpha/]]"},      // no match: the name is empty
      {"[[#Goals]]", "Alpha", "Beta", "[[#Goals]]"},      // no match: no name
      {"[[Alpha]]", "Alpha", "$1 \\0 $&", "[[$1 \\0 $&]]"},  // inserted literally
      {"a [[Alpha]] b [[x]] c [[ALPHA|y]] d", "alpha", "Gamma", "a [[Gamma]] b [[x]] c [[Gamma|y]] d"},
      {"[[ΟΔΟΣ]]", "οδός", "Weg", "[[ΟΔΟΣ]]"},          // accents differ, so no match
      {"[[ΟΔΟΣ]]", "\u03bf\u03b4\u03bf\u03c2", "Weg", "[[Weg]]"},  // final sigma
      {"[[ΟΔΟΣ]]", "ΟΔΟΣ", "Weg", "[[Weg]]"},
      {"[[\u0130stanbul]]", "i\u0307stanbul", "X", "[[X]]"},  // full mapping: İ is i and a dot above
      {"[[\u00a0Alpha\u2003]]", "Alpha", "Beta", "[[Beta]]"},  // Unicode white space is trimmed
      {"[[ Alpha ]]", " Alpha ", "Beta", "[[ Alpha ]]"},  // the old title is not trimmed
      {"[[a/b]]", "a/b", "c", "[[a/b]]"},  // the name alone is compared: it never holds a "/"
      {"text without links", "Alpha", "Beta", "text without links"},
      {"", "Alpha", "Beta", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(retarget_wikilinks(c.text, c.old_title, c.new_title), c.want);
  }
}

TEST(UnlinkWikilinksTo, ReplacesLinksByAliasOrName) {
  static const struct {
    std::string_view text, title, want;
  } kCases[] = {
      {"[[Projects/Alpha#Goals|the goals]]", "Alpha", "the goals"},
      {"[[Projects/Alpha#Goals]]", "Alpha", "Alpha"},
      {"[[ALPHA]]", "Alpha", "ALPHA"},            // the name as written
      {"[[ Alpha ]]", "Alpha", "[[ Alpha ]]"},    // not trimmed, so no match
      {"[[a|b|c]]", "a", "b|c"},
      {"[[#Goals]]", "", ""},                     // an empty title matches an empty bare name
      {"[[Alpha]] and [[#Goals]]", "", "[[Alpha]] and "},
      {"[[Alpha]]", "", "[[Alpha]]"},
      {"x [[Alpha|$1]] y [[Beta]] z", "alpha", "x $1 y [[Beta]] z"},
      {"[[Alpha/]]", "", ""},                     // the bare name after the last "/" is empty
      {"[[ΣΟΦΟΣ]]", "\u03c3\u03bf\u03c6\u03bf\u03c2", "ΣΟΦΟΣ"},  // a word-final Σ lowers to ς
      {"[[ΣΟΦΟΣ]]", "\u03c3\u03bf\u03c6\u03bf\u03c3", "[[ΣΟΦΟΣ]]"},  // ... not to σ
      {"[[ΣΟΦΟΣ]]", "ΣΟΦΟΣ", "ΣΟΦΟΣ"},
      {"text without links", "Alpha", "text without links"},
      {"[[]] [[a|]] [[a]b]]", "a", "[[]] [[a|]] [[a]b]]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unlink_wikilinks_to(c.text, c.title), c.want);
  }
}

TEST(WikilinkPatterns, NonLinksAreLeftAloneByBothRewrites) {
  for (std::string_view text : {"[[]]", "[[a|]]", "[[a]b]]"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(retarget_wikilinks(text, "a", "b"), text);
    EXPECT_EQ(unlink_wikilinks_to(text, "a"), text);
  }
}

TEST(WikilinkPatterns, ARunOfBracketsIsNoLink) {
  // Quadratic in a backtracking engine; here it is one pass.
  const std::string run(200'000, '[');
  EXPECT_TRUE(extract_wikilink_targets(run).empty());
  EXPECT_EQ(retarget_wikilinks(run, "a", "b"), run);
  EXPECT_EQ(unlink_wikilinks_to(run, "a"), run);
  EXPECT_EQ(extract_wikilink_targets(run + "a]]"), (Targets{run.substr(2) + "a"}));
}

}  // namespace
}  // namespace kavex::links

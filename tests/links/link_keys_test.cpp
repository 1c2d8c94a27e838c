// Link keys, the title index and what a note's wikilink targets reach through it.

#include "links/link_keys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavex::links {
namespace {

using Keys = std::vector<std::string>;

TEST(NodeLinkKeys, TitleKeyThenFolderKey) {
  // The title key comes first, then the nearest folder and the file name without its extension,
  // joined by "/". The second key is missing when there is no usable folder or file name. Equal
  // keys are not merged, as the last case shows with "projects/alpha" twice.
  static const struct {
    std::string_view title;
    std::optional<std::string> file_path;
    Keys keys;
  } kCases[] = {
      {"Alpha", "C:\\Vault\\Projects\\Alpha.md", {"alpha", "projects/alpha"}},
      {"Alpha", std::nullopt, {"alpha"}},
      {"Alpha", "/home/u/Vault/Projects/Alpha.md", {"alpha", "projects/alpha"}},
      {"Alpha", "C:\\Vault\\Work\\Projects\\Alpha.md", {"alpha", "projects/alpha"}},  // nearest folder only
      {"Alpha", "Vault/Projects\\Alpha.md", {"alpha", "projects/alpha"}},             // mixed separators
      {"N", "C:\\Vault\\notes\\Ideas.final.md", {"n", "notes/ideas.final"}},
      {"N", "C:\\Vault\\notes\\.md", {"n", "notes/.md"}},   // a leading dot alone is part of the stem
      {"N", "C:\\Vault\\notes\\..md", {"n", "notes/."}},
      {"N", "/v/notes/README", {"n", "notes/readme"}},      // no extension
      {"N", "/v//notes///a.md", {"n", "notes/a"}},          // repeated separators
      {"N", "/v/notes/./a.md", {"n", "notes/a"}},           // "." is no folder
      {"Alpha", "D:\\Alpha.md", {"alpha"}},                 // the drive root is no folder
      {"Alpha", "D:Alpha.md", {"alpha"}},
      {"Alpha", "/Alpha.md", {"alpha"}},                    // neither is the root
      {"Alpha", "Alpha.md", {"alpha"}},                     // nor an empty parent
      {"Alpha", "/v/../Alpha.md", {"alpha"}},               // nor ".."
      {"Alpha", "/v/x/..", {"alpha"}},                      // ".." has no stem
      {"Alpha", "", {"alpha"}},
      {"ÄRGER", std::nullopt, {"ärger"}},
      {" Alpha ", std::nullopt, {" alpha "}},               // not trimmed
      {"", std::nullopt, {""}},
      {"\u0130", std::nullopt, {"i\u0307"}},                // full mapping: two characters
      {"ΟΔΟΣ", "/v/ΦΑΚΕΛΟΣ/ΟΔΟΣ.md", {"οδος" /* final ς */, "φακελος/οδος"}},
      {"projects/alpha", "C:\\Vault\\Projects\\Alpha.md", {"projects/alpha", "projects/alpha"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file_path.value_or("(no file)"));
    SCOPED_TRACE(c.title);
    EXPECT_EQ(node_link_keys(c.title, c.file_path), c.keys);
    // The overload that takes a whole note must give the same keys as the one that takes title and
    // path, so every case runs through both.
    database::Node note;
    note.title = std::string(c.title);
    note.file_path = c.file_path;
    EXPECT_EQ(node_link_keys(note), c.keys);
  }
}

TEST(NodeLinkKeys, GreekFinalSigmaIsMapped) {
  // Written out, so the table above cannot hide a wrong sigma behind look-alike letters.
  EXPECT_EQ(node_link_keys("ΟΔΟΣ", std::nullopt), (Keys{"\u03bf\u03b4\u03bf\u03c2"}));
  // Lowering depends on the neighbouring letters: the same capital sigma gives a different letter
  // here than at the end of the word above.
  EXPECT_EQ(lower_case("ΣΑ"), "\u03c3\u03b1");  // not word-final: σ
}

TEST(WikilinkKey, CutsAtTheFirstHashAndLowers) {
  // Everything from the first "#" on is dropped, so "ALPHA#Intro#More" gives "alpha", and a
  // heading alone leaves the empty key. Folders stay in the key; falling back to the last segment
  // is left to TitleIndex::resolve.
  static const struct {
    std::string_view target, key;
  } kCases[] = {
      {"Projects/Alpha#Goals", "projects/alpha"},
      {"#Goals", ""},
      {"ALPHA#Intro#More", "alpha"},
      {" Alpha ", " alpha "},  // not trimmed
      {"Ärger", "ärger"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(wikilink_key(c.target), c.key);
  }
}

TEST(BuildTitleIndex, LaterNotesWinClashes) {
  // The order of the rows is what is tested: a later row takes over a key whether it comes from a
  // title or from a folder and file name.
  const std::vector<TitleRow> rows = {
      {"n1", "Alpha", std::nullopt},
      {"n2", "alpha", std::nullopt},                      // same title key: n2 owns it
      {"n3", "projects/alpha", std::nullopt},
      {"n4", "Other", "C:\\Vault\\Projects\\Alpha.md"},   // its folder key takes n3's title key
      {"n5", "Gamma", "/v/Notes/Gamma.md"},
  };
  const TitleIndex index = build_title_index(rows);
  static const struct {
    std::string_view key;
    std::optional<std::string_view> id;
  } kCases[] = {
      {"alpha", "n2"}, {"projects/alpha", "n4"}, {"other", "n4"}, {"gamma", "n5"},
      {"notes/gamma", "n5"}, {"Alpha", std::nullopt}, {"beta", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    // find compares keys as they are and does not lower them, so "Alpha" finds nothing although
    // "alpha" is there. Callers have to pass a key that is already lowered.
    EXPECT_EQ(index.find(c.key), c.id);
  }
  // The rows offer seven keys: one each from n1, n2 and n3, two each from n4 and n5. "alpha" and
  // "projects/alpha" are each offered twice, which leaves five.
  EXPECT_EQ(index.size(), 5u);
}

TEST(BuildTitleIndex, ReadsNodesLikeRows) {
  std::vector<database::Node> notes(2);
  notes[0].id = "a";
  notes[0].title = "Alpha";
  notes[1].id = "b";
  notes[1].title = "Beta";
  // The file name differs from the title on purpose. It counts only together with its folder, so
  // "alpha" still belongs to note a and b answers to "projects/alpha".
  notes[1].file_path = "/v/Projects/Alpha.md";
  const TitleIndex index = build_title_index(notes);
  EXPECT_EQ(index.find("alpha"), "a");
  EXPECT_EQ(index.find("projects/alpha"), "b");
  EXPECT_EQ(index.find("beta"), "b");
  EXPECT_TRUE(build_title_index(std::vector<TitleRow>{}).empty());
}

TEST(TitleIndex, ResolveFallsBackToTheLastSegment) {
  // The note with an empty title puts the empty key into the index, which the cases with an empty
  // key or an empty last segment rely on.
  const std::vector<TitleRow> rows = {
      {"alpha", "Alpha", "/v/Other/Alpha.md"},
      {"empty", "", std::nullopt},
      {"deep", "x/y", std::nullopt},
  };
  const TitleIndex index = build_title_index(rows);
  static const struct {
    std::string_view key;
    std::optional<std::string_view> id;
  } kCases[] = {
      {"projects/alpha", "alpha"},   // no such folder key: "alpha" answers
      {"other/alpha", "alpha"},
      {"a/b/alpha", "alpha"},
      {"x/y", "deep"},               // exact first
      {"z/x/y", std::nullopt},       // the segment is "y" only
      {"projects/", "empty"},        // ends with "/": the segment is empty
      {"", "empty"},
      {"beta", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    // The full key is tried first, then only the part after the last "/". "projects/alpha" is no
    // key here, so "alpha" answers. "z/x/y" goes straight to "y" and never tries "x/y", so it
    // finds nothing.
    EXPECT_EQ(index.resolve(c.key), c.id);
  }
}

TEST(ResolveWikilinkTargets, LinksEachNoteOnceAndKeepsTheRestPending) {
  const std::vector<TitleRow> rows = {
      {"self", "Me", "/v/Mine/Me.md"},
      {"alpha", "Alpha", "/v/Other/Alpha.md"},
      {"beta", "Beta", std::nullopt},
  };
  const TitleIndex index = build_title_index(rows);
  // `want` holds the ids of the linked notes first, then the keys left pending. A target that
  // reaches the note itself appears in neither: "Zeta/Me" falls back to "me", which is that note,
  // and is dropped instead of left waiting.
  static const struct {
    std::string_view name;
    std::vector<std::string> targets;
    ResolvedLinks want;
  } kCases[] = {
      {"repeats count once", {"Alpha", "alpha", "ALPHA#Intro"}, {{"alpha"}, {}}},
      {"no targets", {}, {{}, {}}},
      {"self by title and by folder key", {"Me", "mine/me#x", "Zeta/Me"}, {{}, {}}},
      {"last segment reaches a note", {"projects/alpha"}, {{"alpha"}, {}}},
      {"pending keys keep their folder", {"a/b/Gone", "Gone", "a/b/gone"}, {{}, {"a/b/gone", "gone"}}},
      {"a heading alone asks for the empty key", {"#Goals"}, {{}, {""}}},
      {"two keys, one note", {"Other/Alpha", "Alpha", "Beta"}, {{"alpha", "beta"}, {}}},
      {"spaces stay in the key", {" Beta "}, {{}, {" beta "}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Repeats are dropped by note id among the links and by whole key among the pending ones.
    // "Other/Alpha" and "Alpha" therefore give one link, while "a/b/gone" and "gone" both stay,
    // since each could later be answered by a different note.
    EXPECT_EQ(resolve_wikilink_targets(index, "self", c.targets), c.want);
  }
}

}  // namespace
}  // namespace kavex::links

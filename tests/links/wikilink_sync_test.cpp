// Wikilink synchronisation through the router and the operations beneath it, on a real kavex.db:
// the edges and pending rows a text makes, the skip test of a full run, and failures that must
// not pass for success.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/checksum.hpp"
#include "links/links.hpp"
#include "nodes/wiki_fixture.hpp"

namespace kavex::testing {
namespace {

using Wikilinks = WikiGraph;
using Strings = std::set<std::string>;

TEST_F(Wikilinks, SyncMakesEdgesAndPendingRowsFromTheStoredText) {
  note("a", "A", "[[B]] [[b#Intro]] [[Archive/C]] [[Nowhere]] [[a]] [[#Goals]]");
  note("b", "B", "");
  note("c", "C", "");
  EXPECT_EQ(ok("sync_node_wikilinks", {{"nodeId", "a"}}), 2);
  EXPECT_EQ(edges(), (Strings{"a>b", "a>c"}));
  EXPECT_EQ(pending(), (Strings{"a:nowhere", "a:"}));
  EXPECT_EQ(synced_hash("a"), core::content_checksum(text("a")));

  set_text("a", "[[C]]");  // b dropped: only the note's own outgoing wikilink edge goes
  add_edge("x", "b", "a", "wikilink");
  EXPECT_EQ(ok("sync_node_wikilinks", {{"nodeId", "a"}}), 0);
  EXPECT_EQ(edges(), (Strings{"a>c", "b>a"}));
  EXPECT_EQ(pending(), Strings{});
}

TEST_F(Wikilinks, AnyEdgeEitherWayStandsInForANewOne) {
  note("a", "A", "[[B]]");
  note("b", "B", "");
  add_edge("r", "b", "a", "related");
  EXPECT_EQ(ok("sync_node_wikilinks", {{"nodeId", "a"}}), 0);
  EXPECT_EQ(edges(), Strings{"b>a:related"});
}

TEST_F(Wikilinks, SyncOfAMissingOrDeletedNoteFails) {
  note("gone", "Gone", "");
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 5 WHERE id = 'gone'").has_value());
  EXPECT_EQ(err("sync_node_wikilinks", {{"nodeId", "gone"}}), "Node not found");
  EXPECT_EQ(err("sync_node_wikilinks", {{"nodeId", "nobody"}}), "Node not found");
}

// A merged, undirected edge stands for links both ways; when one side drops its link, the other
// side's link must keep an edge. It used to vanish with the deleted edge.
TEST_F(Wikilinks, DroppingOneSideOfAMergedEdgeKeepsTheOtherSidesLink) {
  note("a", "A", "");
  note("b", "B", "[[A]]");
  add_edge("e1", "a", "b", "wikilink", false);
  EXPECT_EQ(ok("sync_node_wikilinks", {{"nodeId", "a"}}), 0);
  EXPECT_EQ(edges(), Strings{"b>a"});
}

TEST_F(Wikilinks, FullRunSkipsUnchangedNotesAndSaysSo) {
  note("a", "A", "[[B]]");
  note("b", "B", "[[A]]");
  add_workspace("other");
  add_note({.id = "o", .title = "O", .workspace_id = "other"});
  set_text("o", "[[A]]");

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ok("sync_all_wikilinks", {{"workspaceId", "w"}}), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[SyncWikilinks] Done: 1 created, 2 synced, 0 unchanged (skipped) for workspace Some(\"w\")\n");
  EXPECT_EQ(edges(), Strings{"a>b"});  // b's link finds a neighbour already: no second edge

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ok("sync_all_wikilinks", Json::object()), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[SyncWikilinks] Done: 1 created, 1 synced, 2 unchanged (skipped) for workspace None\n");
}

// A full run over more notes than one of its transactions holds gives what each note's own
// synchronisation gives: the edges, the pending rows and every note's synced hash.
TEST_F(Wikilinks, FullRunOverManyBatchesMatchesOneNoteAtATime) {
  constexpr int kNotes = 700;
  Strings want_edges, want_pending;
  for (int i = 0; i < kNotes; ++i) {
    const std::string id = "n" + std::to_string(i), next = "n" + std::to_string((i + 1) % kNotes);
    note(id, "N" + std::to_string(i), "[[N" + std::to_string((i + 1) % kNotes) + "]] [[Later " + std::to_string(i) + "]]");
    want_edges.insert(id + ">" + next);
    want_pending.insert(id + ":later " + std::to_string(i));
  }
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ok("sync_all_wikilinks", Json::object()), kNotes);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[SyncWikilinks] Done: 700 created, 700 synced, 0 unchanged (skipped) for workspace None\n");
  EXPECT_EQ(edges(), want_edges);
  EXPECT_EQ(pending(), want_pending);
  EXPECT_EQ(text_of("SELECT count(*) || '' FROM nodes WHERE wikilink_synced_hash IS NOT NULL AND id LIKE ?", "n%"), "700");
}

// A row may name any path; the run must read only vault files (and dropped ones), and never
// block on a FIFO. Elsewhere it takes the stored text.
TEST_F(Wikilinks, FullRunReadsOnlyRegularFilesInsideAVault) {
  for (const char* t : {"B", "C", "D", "E"}) note(t, t, "");
  TempDir outside;
  write_file(outside / "o.md", "[[B]]");
  write_file(vault_ / "in.md", "[[D]]");
  ASSERT_EQ(::mkfifo(file("fifo.md").c_str(), 0600), 0);
  note("out", "Out", "[[C]]", (outside / "o.md").string());
  note("in", "In", "[[C]]", file("in.md"));
  note("fifo", "Fifo", "[[E]]", file("fifo.md"));
  ok("sync_all_wikilinks", {{"workspaceId", nullptr}});
  EXPECT_EQ(edges(), (Strings{"out>C", "in>D", "fifo>E"}));
}

// Failures other than an existing edge or a vanished note are not success: each writes its line
// and leaves the synced hash unrecorded, so that the next run retries the note.
TEST_F(Wikilinks, AFailedStepIsLoggedAndRetriedOnTheNextRun) {
  note("a", "A", "[[Nowhere]] [[B]]");
  note("b", "B", "");
  ASSERT_TRUE(pool()
                  .execute_batch("CREATE TRIGGER no_pending BEFORE INSERT ON pending_wikilinks "
                                 "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;")
                  .has_value());
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ok("sync_all_wikilinks", Json::object()), 1);
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Wikilinks] Failed to record pending links for a: Database error: disk says no\n");
  EXPECT_EQ(synced_hash("a"), "");
  EXPECT_EQ(synced_hash("b"), core::content_checksum(""));

  ASSERT_TRUE(pool().execute_batch("DROP TRIGGER no_pending;").has_value());
  ::testing::internal::CaptureStdout();
  ok("sync_all_wikilinks", Json::object());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[SyncWikilinks] Done: 0 created, 1 synced, 1 unchanged (skipped) for workspace None\n");
  EXPECT_EQ(pending(), Strings{"a:nowhere"});
}

TEST_F(Wikilinks, AnEdgeThatFailsForAnotherReasonIsLogged) {
  note("a", "A", "[[B]]");
  note("b", "B", "");
  ASSERT_TRUE(pool()
                  .execute_batch("CREATE TRIGGER no_edges BEFORE INSERT ON edges "
                                 "BEGIN SELECT RAISE(ABORT, 'no edges today'); END;")
                  .has_value());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ok("sync_node_wikilinks", {{"nodeId", "a"}}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Wikilinks] Failed to create the wikilink edge from a to b: Database error: no edges today\n");
  EXPECT_EQ(synced_hash("a"), "");
  ASSERT_TRUE(pool().execute_batch("DROP TRIGGER no_edges;").has_value());
}

TEST_F(Wikilinks, PendingLinksResolveByExactTitleOrFolderKeyOnly) {
  note("s1", "S1", "[[Alpha]]");
  note("s2", "S2", "[[projects/alpha]] [[Archive/Alpha]]");
  note("self", "Alpha", "");
  for (const char* id : {"s1", "s2"}) ok("sync_node_wikilinks", {{"nodeId", id}});
  ASSERT_TRUE(pool().execute("DELETE FROM nodes WHERE id = 'self'").has_value());
  ok("sync_node_wikilinks", {{"nodeId", "s1"}});
  ok("sync_node_wikilinks", {{"nodeId", "s2"}});
  EXPECT_EQ(pending(), (Strings{"s1:alpha", "s2:projects/alpha", "s2:archive/alpha"}));

  note("al", "Alpha", "", file("Projects/Alpha.md"));
  auto made = links::resolve_pending_wikilinks(pool(), *row("al"));
  ASSERT_TRUE(made.has_value()) << made.error().text;
  EXPECT_EQ(*made, 2);
  EXPECT_EQ(edges(), (Strings{"s1>al", "s2>al"}));
  EXPECT_EQ(pending(), Strings{});  // "archive/alpha" reached it through its last segment
}

}  // namespace
}  // namespace kavex::testing

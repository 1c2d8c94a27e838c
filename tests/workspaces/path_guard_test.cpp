// The path guard on real folders and a real, published kavex.db. Fixture folders under a fresh
// temporary root: Notes/ (the vault), Notes/sub/, Notes2/ (a sibling sharing the name's prefix),
// Secret/, and Notes/out -> ../Secret (a link leaving the vault).

#include "workspaces/path_guard.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "database/database.hpp"
#include "platform/files.hpp"
#include "support/test_db.hpp"

namespace kavex::workspaces {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDenied = "Access denied: path is not within any workspace vault";
constexpr std::string_view kNoSuchFile = "Invalid path: No such file or directory";

// "ok <path>" with the path admitted, or the error text, for comparing whole.
std::string outcome(const core::Result<std::string>& result) {
  return result ? "ok " + *result : result.error().text;
}

class VaultTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(*platform::canonical_path(tmp_.path().string()));
    for (const char* dir : {"Notes/sub", "Notes2", "Secret"}) fs::create_directories(root_ / dir);
    for (const char* file : {"Notes/a.md", "Notes/sub/b.md", "Notes2/a.md", "Secret/a.md"}) {
      std::ofstream(root_ / file) << "text";
    }
    fs::create_directory_symlink("../Secret", root_ / "Notes/out");
  }
  // The path of `rel` under the fixture root, as a command would receive it.
  std::string at(std::string_view rel) const { return (root_ / rel).string(); }
  std::string ok(std::string_view rel) const { return "ok " + at(rel); }

  kavex::testing::TempDir tmp_;
  fs::path root_;  // canonical, so expected answers can be spelled from it
};

// A kavex.db of the test's own.
class VaultGuard : public VaultTree {
 protected:
  void SetUp() override {
    VaultTree::SetUp();
    auto opened = database::open_database(kavex::testing::startup_options());
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    owner_ = std::move(*opened);
    pool_ = owner_.get();
  }

  void add_workspace(std::string_view id, std::optional<std::string> vault, bool sync = true) {
    const std::int64_t created = ++created_at_;
    auto added = pool_->execute(
        "INSERT INTO workspaces (id, name, vault_path, sync_enabled, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
        std::string(id), std::string(id), vault, sync, created, created);
    ASSERT_TRUE(added.has_value()) << added.error().display();
  }

  kavex::testing::ScopedDataHome home_;
  std::shared_ptr<database::Pool> owner_;
  database::Pool* pool_ = nullptr;
  std::int64_t created_at_ = 0;
};

TEST_F(VaultGuard, AdmitsOnlyPathsInsideTheVault) {
  add_workspace("w1", at("Notes"));
  const struct {
    std::string_view rel;
    std::string expected;
  } kCases[] = {
      {"Notes/a.md", ok("Notes/a.md")},
      {"Notes", ok("Notes")},  // the vault folder itself
      {"Notes/sub/b.md", ok("Notes/sub/b.md")},
      {"Notes/sub/../a.md", ok("Notes/a.md")},  // answered in canonical form
      {"Notes2/a.md", std::string(kDenied)},    // a shared prefix is not a shared component
      {"Notes/../Secret/a.md", std::string(kDenied)},
      {"Notes/out/a.md", std::string(kDenied)},  // through a link that leaves the vault
      {"Notes/out", std::string(kDenied)},
      {"Notes/missing.md", std::string(kNoSuchFile)},
      {"Notes/a.md/x", "Invalid path: Not a directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, at(c.rel))), c.expected);
  }
  // Cut at the NUL, the name would be the admitted "Notes/a.md".
  EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, at("Notes/a.md") + std::string("\0.x", 3))),
            "Invalid path: Invalid argument");
  EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, "")), kNoSuchFile);
}

TEST_F(VaultGuard, ADroppedPathPassesWithoutAskingTheDatabase) {
  allow_dropped_paths({at("Secret/a.md")});
  pool_->close();
  const std::string closed = "Database error: attempted to acquire a connection on a closed pool";
  EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, at("Secret/a.md"))), ok("Secret/a.md"));
  EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, at("Notes/a.md"))), closed);
  // The database is asked before the path is looked at.
  EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, at("Notes/missing.md"))), closed);
  const auto roots = workspace_vault_paths(*pool_);
  EXPECT_EQ(roots ? std::string("roots") : roots.error().text, closed);
}

TEST_F(VaultGuard, WithoutWorkspacesEveryPathNotDroppedIsRefused) {
  EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, at("Notes/a.md"))), kDenied);
  EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, "/")), kDenied);
}

TEST_F(VaultGuard, AVaultWithSyncOffStillCounts) {
  add_workspace("w1", at("Notes"), /*sync=*/false);
  EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, at("Notes/a.md"))), ok("Notes/a.md"));
}

TEST_F(VaultGuard, ADeletedVaultFolderContributesNothing) {
  fs::create_directories(root_ / "Old");
  add_workspace("gone", at("Old"));
  add_workspace("w2", at("Notes2"));
  fs::remove(root_ / "Old");
  EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, at("Notes2/a.md"))), ok("Notes2/a.md"));
  EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, at("Notes/a.md"))), kDenied);
}

TEST_F(VaultGuard, VaultsAreReadAfreshOnEveryCall) {
  add_workspace("w1", std::nullopt);
  EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, at("Notes/a.md"))), kDenied);
  ASSERT_TRUE(pool_->execute("UPDATE workspaces SET vault_path = ? WHERE id = 'w1'", at("Notes")).has_value());
  EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, at("Notes/a.md"))), ok("Notes/a.md"));
  fs::rename(root_ / "Notes", root_ / "Moved");
  EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, at("Moved/a.md"))), kDenied);
}

TEST_F(VaultGuard, ADroppedFileOutsideEveryVaultIsAdmitted) {
  add_workspace("w1", at("Notes"));
  // Given in another spelling than the one asked for: membership is by canonical form.
  allow_dropped_paths({at("Notes/../Secret/a.md"), at("Secret/missing.md")});
  EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, at("Secret/a.md"))), ok("Secret/a.md"));
  EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, at("Notes/out/a.md"))), ok("Secret/a.md"));
  EXPECT_TRUE(is_dropped_path(at("Secret/a.md")));
  // Still admitted after the workspaces change.
  ASSERT_TRUE(pool_->execute("DELETE FROM workspaces").has_value());
  EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, at("Secret/a.md"))), ok("Secret/a.md"));
  // Deleted since the drop: no canonical form, so no longer found.
  fs::remove(root_ / "Secret/a.md");
  EXPECT_FALSE(is_dropped_path(at("Secret/a.md")));
  EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, at("Secret/a.md"))), kNoSuchFile);
}

TEST_F(VaultGuard, DroppingAFolderAdmitsOnlyThatFolder) {
  allow_dropped_paths({at("Secret")});
  EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, at("Secret"))), ok("Secret"));
  EXPECT_EQ(outcome(ensure_path_in_vault(*pool_, at("Secret/a.md"))), kDenied);
  EXPECT_FALSE(is_dropped_path(at("Secret/a.md")));
}

TEST_F(VaultTree, VaultRootsAreCanonicalAndSkipWhatCannotBe) {
  fs::create_directory_symlink(root_ / "Notes2", root_ / "link-to-Notes2");
  auto workspace = [](std::optional<std::string> vault, bool sync) {
    database::Workspace w;
    w.vault_path = std::move(vault);
    w.sync_enabled = sync;
    return w;
  };
  const std::vector<database::Workspace> workspaces = {
      workspace(std::nullopt, true),
      workspace("", true),
      workspace(at("Deleted"), true),
      workspace(at("Notes/"), false),
      workspace(at("link-to-Notes2"), true),
      workspace(at("Notes/sub/.."), true),  // two workspaces on one folder count twice
  };
  EXPECT_EQ(canonical_vault_roots(workspaces), (std::vector<std::string>{at("Notes"), at("Notes2"), at("Notes")}));
}

TEST_F(VaultTree, PathWithinVaultsComparesComponents) {
  const struct {
    std::vector<std::string> roots;
    std::string_view rel;
    std::string expected;
  } kCases[] = {
      {{at("Notes")}, "Notes2/a.md", std::string(kDenied)},
      {{at("Notes2"), at("Notes")}, "Notes/a.md", ok("Notes/a.md")},
      {{at("Notes/sub")}, "Notes/a.md", std::string(kDenied)},  // a parent is not inside a child
      {{"/"}, "Secret/a.md", ok("Secret/a.md")},
      {{}, "Notes/a.md", std::string(kDenied)},
      {{at("Notes")}, "Notes/none.md", std::string(kNoSuchFile)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(outcome(path_within_vaults(at(c.rel), c.roots)), c.expected);
  }
}

}  // namespace
}  // namespace kavex::workspaces

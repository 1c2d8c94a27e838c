// Taking over the web storage folder an earlier release left readable to everyone.

#include "platform/data_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_db.hpp"

namespace kavex::platform {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link would answer with its own mode and not its target's. The 07777 mask keeps
// the setuid, setgid and sticky bits, so a comparison with 0700 also fails when one of those is
// set.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The unnamed stream closes at the end of its statement, so the text is written out before the
// mode changes. Setting 0644 outright keeps the umask out of the result.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms(0644));
}

class AdoptFolder : public ::testing::Test {
 protected:
  fs::path old_dir() const { return tmp_.path() / "kavex"; }
  fs::path new_dir() const { return tmp_.path() / "private" / "data"; }
  // Makes only the parent of new_dir(), so each test starts with the target itself absent.
  void SetUp() override { fs::create_directory(tmp_.path() / "private"); }

  // An earlier release's folder: 0755 folders, 0644 files.
  void make_old() {
    fs::create_directories(old_dir() / "localstorage");
    write_file(old_dir() / "localstorage" / "kavex.sqlite3", "settings");
    fs::permissions(old_dir(), fs::perms(0755));
    fs::permissions(old_dir() / "localstorage", fs::perms(0755));
  }

  kavex::testing::TempDir tmp_;
};

TEST_F(AdoptFolder, MovesTheOldFolderOnceAndMakesItPrivate) {
  make_old();
  auto adopted = adopt_private_folder(old_dir(), new_dir());
  ASSERT_TRUE(adopted.has_value()) << adopted.error().text;
  EXPECT_TRUE(*adopted);
  EXPECT_FALSE(fs::exists(old_dir()));
  std::ifstream in(new_dir() / "localstorage" / "kavex.sqlite3");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "settings");
  EXPECT_EQ(mode_of(new_dir()), 0700u);
  EXPECT_EQ(mode_of(new_dir() / "localstorage"), 0700u);
  EXPECT_EQ(mode_of(new_dir() / "localstorage" / "kavex.sqlite3"), 0600u);

  // An older release started again afterwards: the new folder is kept as it is.
  make_old();
  write_file(new_dir() / "marker", "new");
  // value_or(true) turns an error into true, so this passes only for a success that reports
  // nothing adopted.
  EXPECT_EQ(adopt_private_folder(old_dir(), new_dir()).value_or(true), false);
  EXPECT_TRUE(fs::exists(old_dir() / "localstorage" / "kavex.sqlite3"));
  EXPECT_TRUE(fs::exists(new_dir() / "marker"));
}

TEST_F(AdoptFolder, TakesNothingThatIsNotAFolder) {
  static const struct {
    const char* what;
    void (*arrange)(const fs::path& old_dir, const fs::path& target);
  } kCases[] = {
      {"nothing there", [](const fs::path&, const fs::path&) {}},
      {"a file", [](const fs::path& old_dir, const fs::path&) { write_file(old_dir, "x"); }},
      {"a link to a folder", [](const fs::path& old_dir, const fs::path& target) {
         // The link gets a real folder behind it, so code that followed the link would find
         // something to adopt.
         fs::create_directory(target);
         fs::create_directory_symlink(target, old_dir);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // remove_all deletes a link itself and leaves its target, and an absent path is no error, so
    // each case starts with neither folder present.
    fs::remove_all(old_dir());
    fs::remove_all(new_dir());
    c.arrange(old_dir(), tmp_.path() / "elsewhere");
    auto adopted = adopt_private_folder(old_dir(), new_dir());
    ASSERT_TRUE(adopted.has_value()) << adopted.error().text;
    // Finding nothing to adopt is a success holding false, not an error.
    EXPECT_FALSE(*adopted);
    EXPECT_FALSE(fs::exists(new_dir()));
  }
}

}  // namespace
}  // namespace kavex::platform

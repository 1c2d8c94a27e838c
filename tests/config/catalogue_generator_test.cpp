// The generator refuses data that would give a wrong table, naming the file and line, and leaves
// the output alone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace kavex::config {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing out.cpp or err.txt shows up
// as a mismatch in the comparisons below.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PermissionGenerator, RefusesBrokenData) {
#if !defined(KAVEX_GEN_PERMISSIONS_PATH) || !defined(KAVEX_PYTHON)
  GTEST_SKIP() << "the build does not pass KAVEX_GEN_PERMISSIONS_PATH";
#else
  static constexpr struct {
    std::string_view name;
    std::string_view catalogues;
    std::string_view application;
    std::string_view error;  // after "<file>:"
  } kCases[] = {
      {"unknown member", "namespace a\ncommands x\nset s allow-x allow-y\n",
       "windows main\npermissions a:default\n", "catalogues.txt:3: allow-y names nothing in a"},
      {"cycle", "namespace a\nset s t\nset t s\n", "windows main\n",
       "catalogues.txt:2: set a:s leads back to itself"},
      {"repeated command", "namespace a\ncommands x y x\n", "windows main\n",
       "catalogues.txt:1: command x repeats"},
      {"permission and set", "namespace a\ncommands x\nset allow-x deny-x\n", "windows main\n",
       "catalogues.txt:3: allow-x is both a permission and a set"},
      {"unknown grant", "namespace a\ncommands x\n", "windows main\npermissions a:allow-z\n",
       "application.txt:2: a:allow-z names nothing in a"},
      {"granted scope", "namespace a\npermission p\nscope-allow p {\"url\": \"x:*\"}\n",
       "windows main\npermissions a:p\n",
       "application.txt:2: a:p reaches a:p, whose scope entries the grant set cannot carry"},
      {"bad scope JSON", "namespace a\npermission p\nscope-allow p {url}\n", "windows main\n",
       "catalogues.txt:3: scope entry is not JSON: Expecting property name enclosed in double "
       "quotes: line 1 column 2 (char 1)"},
  };
  // The random suffix keeps test runs at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() /
                       ("kavex-gen-permissions-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each temporary stream is closed at the end of its statement, so the files are complete
    // before the generator starts. Opening them again for the next case cuts off the old content.
    std::ofstream(dir / "catalogues.txt") << c.catalogues;
    std::ofstream(dir / "application.txt") << c.application;
    std::ofstream(dir / "out.cpp") << "old";
    // The quotes keep a path with spaces in one piece for the shell, and stderr goes to a file so
    // that its text can be compared.
    const std::string command = std::string("'") + KAVEX_PYTHON + "' '" + KAVEX_GEN_PERMISSIONS_PATH +
                                "' '" + (dir / "catalogues.txt").string() + "' '" +
                                (dir / "application.txt").string() + "' '" +
                                (dir / "out.cpp").string() + "' 2>'" + (dir / "err.txt").string() + "'";
    // A generator that could not start at all would also give a non-zero status. The exact message
    // checked below tells the two apart.
    EXPECT_NE(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(dir / "out.cpp"), "old");
    EXPECT_EQ(read_file(dir / "err.txt"),
              "kavex-gen-permissions: " + (dir / std::string(c.error)).string() + "\n");
  }
  // The loop uses EXPECT only, so a failed case does not return early and leave the directory
  // behind.
  fs::remove_all(dir);
#endif
}

}  // namespace
}  // namespace kavex::config

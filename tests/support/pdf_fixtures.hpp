#pragma once
// The PDF files of the tests, written by tests/documents/data/pdf_fixtures.py (see its usage):
// the annotated two-page document and the damaged ones, or a document of one page per
// annotation dictionary.

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kavex::testing {

inline void run_pdf_fixtures(std::vector<std::string> args) {
  args.insert(args.begin(), {"python3", KAVEX_PDF_FIXTURES});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start python3");
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("pdf_fixtures.py failed");
}

// two_page.pdf, x.pdf, the FIFO y.pdf, owner_password.pdf, garbage.pdf, truncated.pdf,
// encrypted.pdf, dangling.pdf, annots_not_array.pdf and no_annotations.pdf in `dir`.
inline void write_pdf_fixtures(const std::filesystem::path& dir) { run_pdf_fixtures({"fixtures", dir.string()}); }

// One page per annotation dictionary in `items`; an item "obj N TEXT" is object N instead.
inline void write_pdf_pages(const std::filesystem::path& out, std::vector<std::string> items) {
  items.insert(items.begin(), {"pages", out.string()});
  run_pdf_fixtures(std::move(items));
}

}  // namespace kavex::testing

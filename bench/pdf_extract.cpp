// The PDF commands on a document of 2,000 pages (the annotated two-page fixture 1,000 times over,
// 4,000 markup annotations among 7,000 listed): the text against `pdftotext` of the same file,
// the annotations against `qpdf --json=2` of the same file. Both floors are separate processes,
// so their start-up counts against them; at this size it is a few milliseconds.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <filesystem>

#include "bench_util.hpp"
#include "documents/documents.hpp"

namespace {

using namespace kavex;

constexpr int kCopies = 1'000;

void bench_main() {
  bench::ScratchDir scratch;
  const auto vault = scratch.subdir("vault");
  bench::run_program({"python3", KAVEX_PDF_FIXTURES, "fixtures", vault.string()});
  const std::string big = (vault / "big.pdf").string();
  bench::run_program({"python3", KAVEX_PDF_FIXTURES, "repeat", big, (vault / "two_page.pdf").string(), std::to_string(kCopies)});

  auto pool = bench::expect(database::open_database(bench::options_in(scratch.subdir("db"))), "open kavex.db");
  bench::expect(pool->execute("INSERT INTO workspaces (id, name, vault_path, created_at, updated_at) "
                              "VALUES ('w1', 'Bench', ?, 1, 1)",
                              vault.string()),
                "insert the workspace");

  const std::string text = bench::expect(documents::extract_pdf_text(*pool, big), "extract_pdf_text");
  if (text.find("Second page text") == std::string::npos) throw bench::BenchError("the text lacks page 2");
  const auto annotations = bench::expect(documents::extract_pdf_annotations(*pool, big), "extract_pdf_annotations");
  if (annotations.size() != 4u * kCopies) {
    throw bench::BenchError(fmt::format("{} annotations, not {}", annotations.size(), 4 * kCopies));
  }

  const double text_ms = bench::median_of_five([&] { (void)documents::extract_pdf_text(*pool, big); });
  const double pdftotext_ms = bench::median_of_five([&] { bench::run_program({"pdftotext", big, "-"}); });
  bench::report_ratio("extract_pdf_text 2000 pages vs pdftotext", text_ms, pdftotext_ms, 1.3);

  const double annotations_ms = bench::median_of_five([&] { (void)documents::extract_pdf_annotations(*pool, big); });
  const double qpdf_ms = bench::median_of_five([&] { bench::run_program({"qpdf", "--json=2", big}); });
  bench::report_ratio("extract_pdf_annotations 4000 annotations vs qpdf --json=2", annotations_ms, qpdf_ms, 1.5);
}

}  // namespace

int main() { return bench::guarded_main(bench_main); }

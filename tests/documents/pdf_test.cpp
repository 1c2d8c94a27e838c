// The PDF commands on real files written by the fixture script, inside the vault of a workspace
// of a real kavex.db: the annotated two-page document, one page per annotation case, damaged and
// hostile files, and the guard. Each call runs the real PDF reader process.

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "documents/documents.hpp"
#include "documents/pdf_reader.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/test_db.hpp"
#include "workspaces/path_guard.hpp"

namespace kavex::documents {
namespace {

namespace fs = std::filesystem;
using kavex::testing::TempDir;

std::string json_of(const std::vector<PdfAnnotation>& list) {
  core::JsonWriter out;
  out.begin_array();
  for (const auto& a : list) write_json(out, a);
  out.end_array();
  return out.take();
}

template <class T>
std::string outcome(const core::Result<T>& result) {
  if (!result) return "err " + result.error().text;
  if constexpr (std::is_same_v<T, std::string>) return "ok " + *result;
  else return "ok " + json_of(*result);
}

constexpr std::string_view kDenied = "Access denied: path is not within any workspace vault";

class PdfCommands : public kavex::testing::DatabaseTest {
 protected:
  static void SetUpTestSuite() {
    files_ = new TempDir();
    kavex::testing::write_pdf_fixtures(vault());
  }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  void SetUp() override {
    DatabaseTest::SetUp();
    ASSERT_TRUE(pool().execute("INSERT INTO workspaces (id, name, vault_path, created_at, updated_at) "
                               "VALUES ('w1', 'Papers', ?, 1, 1)",
                               vault().string()));
  }
  static fs::path vault() { return files_->path() / "vault"; }
  std::string at(std::string_view name) const { return (vault() / name).string(); }

  static TempDir* files_;
};
TempDir* PdfCommands::files_ = nullptr;

TEST_F(PdfCommands, TheTwoPageDocument) {
  EXPECT_EQ(outcome(extract_pdf_annotations(pool(), at("two_page.pdf"))),
            "ok ["
            R"({"annotation_type":"highlight","content":"Important","comment":"my note","page":1,)"
            R"("color":"#ff7f00","created_at":"D:20240102030405+01'00'","author":"Käte "},)"
            R"({"annotation_type":"underline","content":"A whole sentence.","comment":"A whole sentence.","page":1,)"
            R"("color":"#ff00fe","created_at":null,"author":null},)"
            R"({"annotation_type":"strikeout","content":"","comment":null,"page":2,"color":null,)"
            R"("created_at":null,"author":null},)"
            R"({"annotation_type":"squiggly","content":"","comment":null,"page":2,"color":"#0000ff",)"
            R"("created_at":null,"author":null}])");
  // Each page's text as poppler gives it (a form feed ends it), a blank line between pages,
  // nothing trimmed.
  EXPECT_EQ(outcome(extract_pdf_text(pool(), at("two_page.pdf"))),
            "ok Hello Kavex page one\n\f\n\nSecond page text\n\f");
}

// One case a page: what the annotation (or the page's /Annots) holds, and what comes back for
// that page. Objects that cases refer to come first.
TEST_F(PdfCommands, AnnotationFieldsAndWhichAnnotationsCount) {
  using A = PdfAnnotation;
  const std::vector<std::string> objects = {
      "obj 900 (from an object)",
      "obj 901 [1 1 1]",
      "obj 902 [903 0 R]",
      "obj 903 << /Subtype /Underline /Contents (listed through an indirect array) >>",
      "obj 904 904 0 R",
  };
  const struct {
    std::string item;
    std::vector<A> expected;
  } cases[] = {
      // content, comment
      {"<< /Subtype /Highlight /RC (<body><p>Important</p></body>) /Contents (my note) >>",
       {{.annotation_type = "highlight", .content = "Important", .comment = "my note"}}},
      {"<< /Subtype /Highlight /Contents (A sentence.) >>",
       {{.annotation_type = "highlight", .content = "A sentence.", .comment = "A sentence."}}},
      {"<< /Subtype /Highlight /RC (<p> \t </p>) /Contents (from contents) >>",
       {{.annotation_type = "highlight", .content = "from contents", .comment = "from contents"}}},
      {"<< /Subtype /Highlight >>", {{.annotation_type = "highlight"}}},
      {"<< /Subtype /Highlight /RC (a &amp; b > c <br/>d) >>",
       {{.annotation_type = "highlight", .content = "a &amp; b  c d"}}},
      {"<< /Subtype /Highlight /RC (kept <b never closed) >>", {{.annotation_type = "highlight", .content = "kept"}}},
      // U+3000 and U+00A0 around "A": Unicode white space, trimmed.
      {"<< /Subtype /Highlight /RC <FEFF3000004100A0> >>", {{.annotation_type = "highlight", .content = "A"}}},
      {"<< /Subtype /Highlight /RC 12 /Contents 13 >>", {{.annotation_type = "highlight"}}},
      {"<< /Subtype /Highlight /Contents 900 0 R >>",
       {{.annotation_type = "highlight", .content = "from an object", .comment = "from an object"}}},
      {"<< /Subtype /Highlight /Contents 999 0 R /RC 998 0 R >>", {{.annotation_type = "highlight"}}},
      // colour
      {"<< /Subtype /Highlight /C [1 0.5 0] >>", {{.annotation_type = "highlight", .color = "#ff7f00"}}},
      {"<< /Subtype /Highlight /C [2 -1 0.999] >>", {{.annotation_type = "highlight", .color = "#ff00fe"}}},
      {"<< /Subtype /Highlight /C [0.999999 0.0039 0.004] >>", {{.annotation_type = "highlight", .color = "#fe0001"}}},
      {"<< /Subtype /Highlight /C [0 0 0 1] >>", {{.annotation_type = "highlight", .color = "#000000"}}},
      {"<< /Subtype /Highlight /C [1 (red) /Green] >>", {{.annotation_type = "highlight", .color = "#ff0000"}}},
      {"<< /Subtype /Highlight /C 901 0 R >>", {{.annotation_type = "highlight", .color = "#ffffff"}}},
      {"<< /Subtype /Highlight /C [0.5] >>", {{.annotation_type = "highlight"}}},
      {"<< /Subtype /Highlight /C [0.5 0.5] >>", {{.annotation_type = "highlight"}}},
      {"<< /Subtype /Highlight /C [] >>", {{.annotation_type = "highlight"}}},
      {"<< /Subtype /Highlight /C (1 0 0) >>", {{.annotation_type = "highlight"}}},
      {"<< /Subtype /Highlight /C 997 0 R >>", {{.annotation_type = "highlight"}}},
      // date and author: raw text, three decoding rules
      {"<< /Subtype /Highlight /CreationDate (D:20240102030405+01'00') /T (Plain) >>",
       {{.annotation_type = "highlight", .created_at = "D:20240102030405+01'00'", .author = "Plain"}}},
      {"<< /Subtype /Highlight /T <FEFF004B00E4007400650020> >>", {{.annotation_type = "highlight", .author = "Käte "}}},
      {"<< /Subtype /Highlight /T <FEFFD83DDE00> >>", {{.annotation_type = "highlight", .author = "\U0001F600"}}},
      {"<< /Subtype /Highlight /T <FEFF004100> >>", {{.annotation_type = "highlight", .author = "A"}}},  // odd byte
      {"<< /Subtype /Highlight /T <FEFF> >>", {{.annotation_type = "highlight", .author = ""}}},
      {"<< /Subtype /Highlight /T <FEFFD8000041> >>", {{.annotation_type = "highlight"}}},  // lone high surrogate
      {"<< /Subtype /Highlight /T <FEFFDC00> >>", {{.annotation_type = "highlight"}}},      // lone low surrogate
      {"<< /Subtype /Highlight /T <EFBBBF41> >>", {{.annotation_type = "highlight", .author = "\uFEFFA"}}},
      {"<< /Subtype /Highlight /T <E46E> >>", {{.annotation_type = "highlight", .author = "\uFFFDn"}}},  // PDFDoc
      {"<< /Subtype /Highlight /T /Name /CreationDate 20240102 >>", {{.annotation_type = "highlight"}}},
      // subtypes: exact and case-sensitive
      {"<< /Subtype /Underline >>", {{.annotation_type = "underline"}}},
      {"<< /Subtype /StrikeOut >>", {{.annotation_type = "strikeout"}}},
      {"<< /Subtype /Strike#4Fut >>", {{.annotation_type = "strikeout"}}},  // the same name, escaped
      {"<< /Subtype /Squiggly >>", {{.annotation_type = "squiggly"}}},
      {"<< /Subtype /highlight >>", {}},
      {"<< /Subtype /Strikeout >>", {}},
      {"<< /Subtype /Text /Contents (a note) >>", {}},
      {"<< /Subtype /Link >>", {}},
      {"<< /Subtype (Highlight) >>", {}},
      {"<< /Contents (no subtype) >>", {}},
      {"[/Subtype /Highlight]", {}},
      // which entries of /Annots are read
      {"annots [900 0 R << /Subtype /Highlight >> 999 0 R 903 0 R 903 0 R]",
       {{.annotation_type = "underline", .content = "listed through an indirect array",
         .comment = "listed through an indirect array"},
        {.annotation_type = "underline", .content = "listed through an indirect array",
         .comment = "listed through an indirect array"}}},
      {"annots 902 0 R",
       {{.annotation_type = "underline", .content = "listed through an indirect array",
         .comment = "listed through an indirect array"}}},
      {"annots 903 0 R", {}},
      {"annots (not an array)", {}},
      {"annots 999 0 R", {}},
      {"annots 904 0 R", {}},  // an object that is a reference to itself
  };
  std::vector<std::string> items = objects;
  for (const auto& c : cases) items.push_back(c.item);
  kavex::testing::write_pdf_pages(vault() / "cases.pdf", items);

  auto got = extract_pdf_annotations(pool(), at("cases.pdf"));
  ASSERT_TRUE(got.has_value()) << got.error().text;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].item);
    const std::int64_t page = std::int64_t(i + 1);
    std::vector<A> expected = cases[i].expected, on_page;
    for (auto& a : expected) a.page = page;
    for (const auto& a : *got) {
      if (a.page == page) on_page.push_back(a);
    }
    EXPECT_EQ(json_of(on_page), json_of(expected));
  }
}

TEST_F(PdfCommands, DamagedAndHostileFiles) {
  const std::string missing = at("missing.pdf");
  const struct {
    std::string file, text, annotations;
  } cases[] = {
      {"x.pdf", "err PDF extraction failed: not a readable PDF document",
       "err Failed to load PDF: " + at("x.pdf") + ": unable to find trailer dictionary while recovering damaged file"},
      {"y.pdf", "err Failed to read PDF: not a regular file", "err Failed to load PDF: not a regular file"},
      {"garbage.pdf", "err PDF extraction failed: not a readable PDF document",
       "err Failed to load PDF: " + at("garbage.pdf") +
           ": unable to find trailer dictionary while recovering damaged file"},
      {"truncated.pdf", "err PDF extraction failed: not a readable PDF document",
       "err Failed to load PDF: " + at("truncated.pdf") +
           ": unable to find trailer dictionary while recovering damaged file"},
      {"owner_password.pdf", outcome(extract_pdf_text(pool(), at("two_page.pdf"))),
       outcome(extract_pdf_annotations(pool(), at("two_page.pdf")))},
      {"encrypted.pdf", "err PDF extraction failed: the document is password-protected",
       "err Failed to load PDF: " + at("encrypted.pdf") + ": invalid password"},
      // The reference to no object is skipped; page 2 keeps its annotations, the squiggly's
      // dangling colour, rich text and contents giving nothing.
      {"dangling.pdf", "ok Hello Kavex page one\n\f\n\nSecond page text\n\f",
       "ok ["
       R"({"annotation_type":"highlight","content":"Important","comment":"my note","page":1,)"
       R"("color":"#ff7f00","created_at":"D:20240102030405+01'00'","author":"Käte "},)"
       R"({"annotation_type":"strikeout","content":"","comment":null,"page":2,"color":null,)"
       R"("created_at":null,"author":null},)"
       R"({"annotation_type":"squiggly","content":"","comment":null,"page":2,"color":null,)"
       R"("created_at":null,"author":null}])"},
      {"annots_not_array.pdf", "ok \n\n", "ok []"},
      {"no_annotations.pdf", "ok Hello Kavex page one\n\f\n\nSecond page text\n\f", "ok []"},
      {"missing.pdf", "err Invalid path: No such file or directory", "err Invalid path: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(outcome(extract_pdf_text(pool(), at(c.file))), c.text);
    EXPECT_EQ(outcome(extract_pdf_annotations(pool(), at(c.file))), c.annotations);
  }
}

// Damage anywhere in the file: bytes overwritten, runs cut out, the file cut short. Every answer
// is a result or one of the commands' own errors, and nothing is written to the file.
TEST_F(PdfCommands, MutatedFilesGetAnAnswer) {
  std::ifstream in(vault() / "two_page.pdf", std::ios::binary);
  const std::string original{std::istreambuf_iterator<char>(in), {}};
  std::mt19937 random(21);
  const fs::path mutant = vault() / "mutant.pdf";
  for (int round = 0; round < 300; ++round) {
    std::string bytes = original;
    const int edits = 1 + int(random() % 4);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const std::size_t at = random() % bytes.size();
      switch (random() % 3) {
        case 0: bytes[at] = char(random()); break;
        case 1: bytes.erase(at, 1 + random() % 64); break;
        case 2: bytes.resize(at); break;
      }
    }
    std::ofstream(mutant, std::ios::binary | std::ios::trunc) << bytes;
    SCOPED_TRACE(round);
    auto text = extract_pdf_text(pool(), mutant.string());
    if (!text) {
      EXPECT_TRUE(text.error().text.starts_with("PDF extraction failed: ")) << text.error().text;
    }
    auto annotations = extract_pdf_annotations(pool(), mutant.string());
    if (!annotations) {
      EXPECT_TRUE(annotations.error().text.starts_with("Failed to load PDF: ")) << annotations.error().text;
    }
    std::ifstream again(mutant, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), bytes);
  }
  fs::remove(mutant);
}

// Commands run on a pool of workers: calls at once share no parser state.
TEST_F(PdfCommands, CallsAtOnceGiveTheSameAnswers) {
  const std::string text = outcome(extract_pdf_text(pool(), at("two_page.pdf")));
  const std::string annotations = outcome(extract_pdf_annotations(pool(), at("two_page.pdf")));
  std::vector<std::string> texts(8), lists(8);
  {
    std::vector<std::jthread> workers;
    for (std::size_t t = 0; t < texts.size(); ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < 5; ++i) {
          texts[t] = outcome(extract_pdf_text(pool(), at("two_page.pdf")));
          lists[t] = outcome(extract_pdf_annotations(pool(), at("two_page.pdf")));
        }
      });
    }
  }
  for (std::size_t t = 0; t < texts.size(); ++t) {
    EXPECT_EQ(texts[t], text);
    EXPECT_EQ(lists[t], annotations);
  }
}

TEST_F(PdfCommands, AFileOverTheCapIsNotRead) {
  const fs::path big = vault() / "big.pdf";
  {
    std::ofstream(big, std::ios::binary) << "%PDF-1.7\n";
  }
  fs::resize_file(big, (std::uintmax_t{512} << 20) + 1);  // sparse: no disk used
  EXPECT_EQ(outcome(extract_pdf_text(pool(), big.string())), "err Failed to read PDF: file exceeds 512 MiB");
  EXPECT_EQ(outcome(extract_pdf_annotations(pool(), big.string())), "err Failed to load PDF: file exceeds 512 MiB");
  fs::remove(big);
}

// Files made to hurt the reader, at sizes that hurt today's readers and not this machine.

// The peak resident memory of every child reaped so far: the reader processes, and the fixture
// script.
std::uint64_t children_peak_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return std::uint64_t(usage.ru_maxrss) * 1024;
}

// The PDF readers this process started that have not been reaped, zombies included. Other
// children (the Typst sidecar of an earlier test) do not count.
int reader_children() {
  int readers = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;  // not a process
    std::ifstream in(it->path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ...", comm cut to 15 bytes and free to hold ") ".
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && std::string_view(kPdfReaderName).starts_with(comm)) ++readers;
  }
  return readers;
}

// qpdf's own walk of the page tree recursed once per level and overflowed the stack at about
// 30,000 levels (20,000 worked).
TEST_F(PdfCommands, APageTreeThirtyThousandLevelsDeepIsRead) {
  kavex::testing::run_pdf_fixtures({"deep_tree", at("deep_tree.pdf"), "30000"});
  EXPECT_EQ(outcome(extract_pdf_annotations(pool(), at("deep_tree.pdf"))),
            R"(ok [{"annotation_type":"highlight","content":"found","comment":"found","page":1,)"
            R"("color":null,"created_at":null,"author":null}])");
  EXPECT_EQ(outcome(extract_pdf_text(pool(), at("deep_tree.pdf"))), "ok Deep page\n\f");
}

// One page listed over and over: qpdf copied it for every listing (10^6 of them took 4.4 GB and
// nearly a minute), and poppler, once the file holds as many objects, reads every one.
TEST_F(PdfCommands, PagesListedPastTheCapAreRefused) {
  const std::string refused = fmt::format("err PDF reading stopped: the file has more than {} pages", kMaxPdfPages);
  const auto times = std::to_string(kMaxPdfPages + 1);
  kavex::testing::run_pdf_fixtures({"listed_page", at("listed.pdf"), times});
  kavex::testing::run_pdf_fixtures({"listed_page", at("listed_objects.pdf"), times, times});
  EXPECT_EQ(outcome(extract_pdf_annotations(pool(), at("listed.pdf"))), refused);
  EXPECT_EQ(outcome(extract_pdf_annotations(pool(), at("listed_objects.pdf"))), refused);
  EXPECT_EQ(outcome(extract_pdf_text(pool(), at("listed_objects.pdf"))), refused);
  EXPECT_LT(children_peak_bytes(), std::uint64_t{256} << 20);
  // At the cap every listing is a page of its own, numbered in order.
  kavex::testing::run_pdf_fixtures({"listed_page", at("listed_cap.pdf"), std::to_string(kMaxPdfPages)});
  auto all = extract_pdf_annotations(pool(), at("listed_cap.pdf"));
  ASSERT_TRUE(all) << all.error().text;
  ASSERT_EQ(all->size(), kMaxPdfPages);
  EXPECT_EQ(all->back().page, std::int64_t(kMaxPdfPages));
  for (const char* file : {"listed.pdf", "listed_objects.pdf", "listed_cap.pdf"}) fs::remove(vault() / file);
}

// 3.6 KB of forms, each drawing the next twice: 2^16 drawings, which took poppler 74 s of a worker
// that nothing could stop. The reader is killed at its deadline, and the next call is served.
TEST_F(PdfCommands, FormsThatDrawEachOtherStopAtTheDeadline) {
  kavex::testing::run_pdf_fixtures({"nested_forms", at("nested_forms.pdf"), "16"});
  const PdfLimits short_deadline{.deadline = std::chrono::milliseconds(1'000)};
  EXPECT_EQ(outcome(extract_pdf_text_with(pool(), at("nested_forms.pdf"), short_deadline)),
            "err PDF reading stopped: the file takes too long");
  // Killed and reaped: no reader of this process is left, not even a zombie.
  EXPECT_EQ(reader_children(), 0);
  EXPECT_EQ(outcome(extract_pdf_text(pool(), at("two_page.pdf"))),
            "ok Hello Kavex page one\n\f\n\nSecond page text\n\f");
  // Its one page lists no annotation, and annotations draw nothing.
  EXPECT_EQ(outcome(extract_pdf_annotations(pool(), at("nested_forms.pdf"))), "ok []");
}

// An object stream of 1.5 MB that inflates to 1.5 GB of blanks took qpdf to 3 GB. Here it inflates
// to 512 MiB against a cap of 256 MiB.
TEST_F(PdfCommands, AnObjectStreamInflatingPastTheMemoryCapIsRefused) {
  kavex::testing::run_pdf_fixtures({"stream_bomb", at("stream_bomb.pdf"), "512"});
  const PdfLimits small{.memory_bytes = std::uint64_t{256} << 20};
  EXPECT_EQ(outcome(extract_pdf_annotations_with(pool(), at("stream_bomb.pdf"), small)),
            "err PDF reading stopped: the file needs too much memory");
  EXPECT_LT(children_peak_bytes(), std::uint64_t{300} << 20);
  // Within the cap the same structure is read.
  kavex::testing::run_pdf_fixtures({"stream_bomb", at("stream_small.pdf"), "16"});
  EXPECT_EQ(outcome(extract_pdf_annotations_with(pool(), at("stream_small.pdf"), small)),
            R"(ok [{"annotation_type":"highlight","content":"found","comment":"found","page":1,)"
            R"("color":null,"created_at":null,"author":null}])");
}

TEST_F(PdfCommands, OnlyVaultFilesAndDroppedFiles) {
  const fs::path outside = files_->path() / "outside.pdf";
  fs::copy_file(vault() / "two_page.pdf", outside, fs::copy_options::overwrite_existing);
  fs::create_symlink(outside, vault() / "link.pdf");
  for (const fs::path& p : {outside, vault() / "link.pdf"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(outcome(extract_pdf_text(pool(), p.string())), "err " + std::string(kDenied));
    EXPECT_EQ(outcome(extract_pdf_annotations(pool(), p.string())), "err " + std::string(kDenied));
  }
  // A file dropped onto the window is admitted wherever it lies.
  workspaces::allow_dropped_paths({outside.string()});
  EXPECT_TRUE(extract_pdf_text(pool(), outside.string()).has_value());
  auto annotations = extract_pdf_annotations(pool(), outside.string());
  ASSERT_TRUE(annotations.has_value()) << annotations.error().text;
  EXPECT_EQ(annotations->size(), 4u);
  fs::remove(vault() / "link.pdf");
}

}  // namespace
}  // namespace kavex::documents

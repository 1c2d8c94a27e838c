#pragma once
// The PDF parsing itself, which runs in a process of its own (tools/kavex-pdf-reader) so that a
// file that crashes a parser, loops in it or makes it grow ends that process and never the
// program. The program starts it per call with the file as its standard input and limits it
// (extract_pdf_text and extract_pdf_annotations in pdf_extract.cpp); it answers on standard
// output and tells how it ended by its exit status.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "database/pool.hpp"
#include "documents/documents.hpp"

namespace kavex::documents {

// The program's file name, beside the executables that start it.
inline constexpr const char* kPdfReaderName = "kavex-pdf-reader";

// poppler-cpp takes the length as an int; the cap also keeps one request from pinning more memory.
inline constexpr std::size_t kMaxPdfBytes = std::size_t{512} * 1024 * 1024;

// Pages listed by the page tree that are read at most; a page listed twice counts twice. Far
// above any real document, and it keeps a tree that lists one page a million times from costing
// minutes and gigabytes.
inline constexpr std::size_t kMaxPdfPages = 100'000;

// How the reader ended. Answered: the text, or the annotations as a JSON array, on standard
// output. Failed: the failure's reason there, to follow "PDF extraction failed: " or "Failed to
// load PDF: ". OutOfMemory: its address-space limit was reached. TooManyPages: more than
// kMaxPdfPages pages.
enum class PdfReaderExit : int { Answered = 0, Failed = 2, OutOfMemory = 3, TooManyPages = 4 };

struct PdfReadFailure {
  PdfReaderExit exit = PdfReaderExit::Failed;
  std::string reason;
};

// The text of every page, in page order, pages joined by a blank line; not valid UTF-8 is mended.
core::Result<std::string, PdfReadFailure> read_pdf_text(std::string_view bytes);

// The markup annotations of every page in page-tree order. `name` names the file in qpdf's texts.
// The page tree is walked without recursion, so its depth costs no stack.
core::Result<std::vector<PdfAnnotation>, PdfReadFailure> read_pdf_annotations(std::string_view bytes,
                                                                              const std::string& name);

// What one reading may cost. The reader is killed at the deadline ("PDF reading stopped: the file
// takes too long"); its address space is `memory_bytes` beyond the file's own size ("PDF reading
// stopped: the file needs too much memory").
struct PdfLimits {
  std::chrono::milliseconds deadline{30'000};
  std::uint64_t memory_bytes = std::uint64_t{1} << 30;
};

// The commands of documents.hpp under other limits than the program's own (tests).
core::Result<std::string> extract_pdf_text_with(database::Pool& pool, const std::string& path, const PdfLimits& limits);
core::Result<std::vector<PdfAnnotation>> extract_pdf_annotations_with(database::Pool& pool, const std::string& path,
                                                                      const PdfLimits& limits);

// The reader program: `kavex-pdf-reader text|annotations NAME`, the file on standard input.
int pdf_reader_main(int argc, char** argv);

}  // namespace kavex::documents

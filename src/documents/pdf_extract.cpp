// The PDF commands: the plain text of a document and its markup annotations, from a file the path
// guard admits. The file is opened here, through the guard, and handed as standard input to the
// PDF reader process (pdf_reader.hpp), which parses it under a deadline and an address-space cap;
// nothing is cached between calls.
//
// Why a process and not a thread: poppler offers no way to stop a page's text extraction, so a
// few kilobytes of forms that draw each other take minutes of a worker that nothing can end, and
// a parser's crash or exhausted memory would end the program. Checking a file's structure
// beforehand bounds only the forms of attack one thought of; a process is bounded whatever the
// file does, and killing it frees everything. Its start costs a few milliseconds a call.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <type_traits>

#include "documents/documents.hpp"
#include "documents/pdf_reader.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/limited_child.hpp"
#include "workspaces/path_guard.hpp"

namespace kavex::documents {

namespace {

constexpr std::string_view kTooLong = "PDF reading stopped: the file takes too long";
constexpr std::string_view kTooBig = "PDF reading stopped: the file needs too much memory";

std::string too_many_pages_text() {
  return fmt::format("PDF reading stopped: the file has more than {} pages", kMaxPdfPages);
}

struct OpenPdf {
  platform::UniqueFd fd;
  std::uint64_t size = 0;
};

// The guarded file, open. Guard refusals come back unchanged; a read failure as
// "{prefix}: {reason}".
core::Result<OpenPdf> open_pdf_file(database::Pool& pool, const std::string& path, std::string_view prefix) {
  auto reached = workspaces::reach_guarded(pool, path);
  if (!reached) return std::unexpected(reached.error());
  auto fail_read = [&](const platform::FsError& e) -> core::Result<OpenPdf> {
    using Kind = platform::FsError::Kind;
    switch (e.kind) {
      case Kind::NotRegular: return core::fail(fmt::format("{}: not a regular file", prefix));
      case Kind::TooLarge: return core::fail(fmt::format("{}: file exceeds 512 MiB", prefix));
      // A link where the guard saw none was swapped in since: the guard's own refusal.
      case Kind::Link:
      case Kind::Escapes: return core::fail(platform::FsError{.kind = Kind::Escapes}.display());
      case Kind::Io: return core::fail(fmt::format("{}: {}", prefix, e.os_text));
      case Kind::FileLocked: return core::fail(fmt::format("{}: {}", prefix, e.display()));
    }
    std::unreachable();
  };
  // Non-blocking and judged by fstat: a FIFO named "y.pdf" answers at once instead of hanging.
  auto fd = platform::open_regular_at(reached->place, reached->path);
  if (!fd) return fail_read(fd.error());
  auto size = platform::file_size(*fd);
  if (!size) return fail_read(size.error());
  if (*size > kMaxPdfBytes) return fail_read({.kind = platform::FsError::Kind::TooLarge});
  return OpenPdf{std::move(*fd), *size};
}

// The reader's answer for `mode` on the guarded file at `path`, or the command's error text:
// `read_prefix` leads the file's read failures, `prefix` the others.
core::Result<std::string> run_reader(database::Pool& pool, const std::string& path, const char* mode,
                                     std::string_view read_prefix, std::string_view prefix, const PdfLimits& limits) {
  auto file = open_pdf_file(pool, path, read_prefix);
  if (!file) return std::unexpected(file.error());
  auto folder = platform::own_executable_folder();
  if (!folder) return core::fail(fmt::format("{}: cannot start the PDF reader: {}", prefix, folder.error().text));
  // The reader holds the file's bytes besides what parsing them takes; its answer is no bigger.
  const std::uint64_t memory = limits.memory_bytes + file->size;
  auto end = platform::run_limited_child(*folder + "/" + kPdfReaderName, {mode, path}, file->fd.get(),
                                         {.deadline = limits.deadline,
                                          .address_space_bytes = memory,
                                          .max_output_bytes = std::size_t(memory)});
  if (!end) return core::fail(fmt::format("{}: cannot start the PDF reader: {}", prefix, end.error().text));
  using How = platform::ChildEnd::How;
  switch (end->how) {
    case How::TimedOut: return core::fail(std::string(kTooLong));
    case How::OutputTooLarge: return core::fail(std::string(kTooBig));
    case How::Signaled:
      // poppler's allocator says so and aborts when an allocation fails.
      if (end->aborted() && end->error_tail.find("Out of memory") != std::string::npos) {
        return core::fail(std::string(kTooBig));
      }
      return core::fail(fmt::format("{}: the PDF reader crashed ({})", prefix, end->signal_text()));
    case How::Exited: break;
  }
  switch (PdfReaderExit(end->code)) {
    case PdfReaderExit::Answered: return std::move(end->output);
    case PdfReaderExit::Failed: return core::fail(fmt::format("{}: {}", prefix, end->output));
    case PdfReaderExit::OutOfMemory: return core::fail(std::string(kTooBig));
    case PdfReaderExit::TooManyPages: return core::fail(too_many_pages_text());
  }
  if (end->code == 127) return core::fail(fmt::format("{}: cannot start the PDF reader", prefix));
  return core::fail(fmt::format("{}: the PDF reader stopped with status {}", prefix, end->code));
}

// A record of the reader's answer, read back by the field table that wrote it, in table order.
// A missing key or a value of another kind throws json's exception.
template <class Record>
Record read_written(const nlohmann::json& object) {
  Record record;
  database::for_each_field<Record>([&](const auto& f) {
    using Held = database::Unwrapped<typename std::remove_cvref_t<decltype(f)>::type>;
    const nlohmann::json& value = object.at(f.key);
    if constexpr (Held::optional) {
      if (value.is_null()) record.*f.member = std::nullopt;
      else record.*f.member = value.template get<typename Held::type>();
    } else {
      record.*f.member = value.template get<typename Held::type>();
    }
  });
  return record;
}

}  // namespace

core::Result<std::string> extract_pdf_text_with(database::Pool& pool, const std::string& path, const PdfLimits& limits) {
  return run_reader(pool, path, "text", "Failed to read PDF", "PDF extraction failed", limits);
}

core::Result<std::vector<PdfAnnotation>> extract_pdf_annotations_with(database::Pool& pool, const std::string& path,
                                                                      const PdfLimits& limits) {
  auto json = run_reader(pool, path, "annotations", "Failed to load PDF", "Failed to load PDF", limits);
  if (!json) return std::unexpected(json.error());
  std::vector<PdfAnnotation> out;
  try {
    for (const auto& a : nlohmann::json::parse(*json)) out.push_back(read_written<PdfAnnotation>(a));
  } catch (const nlohmann::json::exception& e) {
    return core::fail(fmt::format("Failed to load PDF: the PDF reader's answer is unreadable: {}", e.what()));
  }
  return out;
}

core::Result<std::string> extract_pdf_text(database::Pool& pool, const std::string& path) {
  return extract_pdf_text_with(pool, path, {});
}

core::Result<std::vector<PdfAnnotation>> extract_pdf_annotations(database::Pool& pool, const std::string& path) {
  return extract_pdf_annotations_with(pool, path, {});
}

}  // namespace kavex::documents

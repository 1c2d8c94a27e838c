// The PDF commands: the plain text of a document and its markup annotations, from a file the path
// guard admits. Both read the whole file (a regular file, bounded) into memory first and parse it
// in the calling worker; nothing is cached between calls.

// The qpdf headers' own smart-pointer transition: the plain std::shared_ptr interface only.
#define POINTERHOLDER_TRANSITION 4

#include <fmt/format.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <exception>
#include <memory>
#include <mutex>

#include "core/utf8.hpp"
#include "documents/documents.hpp"
#include "documents/pdf_strings.hpp"
#include "documents/text_decoding.hpp"
#include "platform/files.hpp"
#include "workspaces/path_guard.hpp"

namespace kavex::documents {

namespace {

// poppler-cpp takes the length as an int; the cap also keeps one request from pinning more memory.
constexpr std::size_t kMaxPdfBytes = std::size_t{512} * 1024 * 1024;

// The guarded file's bytes. Guard refusals come back unchanged; a read failure as
// "{prefix}: {reason}".
core::Result<std::string> read_pdf_file(database::Pool& pool, const std::string& path, std::string_view prefix) {
  auto reached = workspaces::reach_guarded(pool, path);
  if (!reached) return std::unexpected(reached.error());
  auto fail_read = [&](const platform::FsError& e) -> core::Result<std::string> {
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
  auto bytes = platform::read_all(*fd, kMaxPdfBytes, reached->path);
  if (!bytes) return fail_read(bytes.error());
  return std::move(*bytes);
}

void ignore_poppler_message(const std::string&, void*) {}

// poppler writes its complaints about damaged files to stderr, which the driver shares with its
// answers; they are of no use to the user, who gets the command's error instead.
void silence_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(ignore_poppler_message, nullptr); });
}

std::optional<std::string> text_value(QPDFObjectHandle object) {
  // isString resolves a reference; one that leads nowhere resolves to null.
  if (!object.isString()) return std::nullopt;
  return decode_pdf_string(object.getStringValue());
}

std::optional<std::string> colour_of(QPDFObjectHandle c) {
  if (!c.isArray() || c.getArrayNItems() < 3) return std::nullopt;  // grey, empty or no colour
  std::array<std::optional<double>, 3> rgb;
  for (int i = 0; i < 3; ++i) {
    QPDFObjectHandle v = c.getArrayItem(i);
    if (v.isInteger()) {
      rgb[std::size_t(i)] = double(v.getIntValue());
    } else if (v.isReal()) {
      rgb[std::size_t(i)] = v.getNumericValue();
    }
  }
  return colour_hex(rgb);
}

std::optional<std::string_view> markup_type(QPDFObjectHandle subtype) {
  if (!subtype.isName()) return std::nullopt;
  const std::string name = subtype.getName();  // "/Highlight": qpdf keeps the slash
  if (name == "/Highlight") return "highlight";
  if (name == "/Underline") return "underline";
  if (name == "/StrikeOut") return "strikeout";
  if (name == "/Squiggly") return "squiggly";
  return std::nullopt;
}

std::optional<PdfAnnotation> read_annotation(QPDFObjectHandle annot, std::int64_t page) {
  if (!annot.isDictionary()) return std::nullopt;
  auto type = markup_type(annot.getKey("/Subtype"));
  if (!type) return std::nullopt;
  PdfAnnotation a{.annotation_type = std::string(*type), .page = page};
  a.comment = text_value(annot.getKey("/Contents"));
  if (auto rich = text_value(annot.getKey("/RC"))) a.content = strip_markup(*rich);
  if (a.content.empty()) a.content = a.comment.value_or("");
  a.color = colour_of(annot.getKey("/C"));
  a.created_at = text_value(annot.getKey("/CreationDate"));
  a.author = text_value(annot.getKey("/T"));
  return a;
}

// The annotations a page lists by reference, in /Annots order; entries written directly into the
// array are not read. An indirect /Annots is resolved by isArray.
std::vector<QPDFObjectHandle> annotation_refs(QPDFObjectHandle annots) {
  std::vector<QPDFObjectHandle> refs;
  if (!annots.isArray()) return refs;
  for (auto& item : annots.getArrayAsVector()) {
    if (item.isIndirect()) refs.push_back(item);
  }
  return refs;
}

}  // namespace

void write_json(core::JsonWriter& out, const PdfAnnotation& a) {
  out.begin_object();
  out.field("annotation_type", a.annotation_type);
  out.field("content", a.content);
  out.field("comment", a.comment);
  out.field("page", a.page);
  out.field("color", a.color);
  out.field("created_at", a.created_at);
  out.field("author", a.author);
  out.end_object();
}

core::Result<std::string> extract_pdf_text(database::Pool& pool, const std::string& path) {
  auto bytes = read_pdf_file(pool, path, "Failed to read PDF");
  if (!bytes) return std::unexpected(bytes.error());
  silence_poppler();
  // The document reads from `bytes` in place; it goes first.
  std::unique_ptr<poppler::document> doc{poppler::document::load_from_raw_data(bytes->data(), int(bytes->size()))};
  if (!doc) return core::fail("PDF extraction failed: not a readable PDF document");
  // Without the user's password there is no text to read, and an empty one would look like a
  // document without any.
  if (doc->is_locked()) return core::fail("PDF extraction failed: the document is password-protected");
  std::string text;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    if (i > 0) text += "\n\n";
    std::unique_ptr<poppler::page> page{doc->create_page(i)};
    if (!page) continue;
    const poppler::byte_array utf8 = page->text().to_utf8();
    text.append(utf8.data(), utf8.size());
  }
  // The answer is JSON text; a page whose text poppler could not convert cleanly must not break it.
  if (!core::is_valid_utf8(text)) text = decode_utf8_lossy(text);
  return text;
}

core::Result<std::vector<PdfAnnotation>> extract_pdf_annotations(database::Pool& pool, const std::string& path) {
  auto bytes = read_pdf_file(pool, path, "Failed to load PDF");
  if (!bytes) return std::unexpected(bytes.error());
  QPDF pdf;
  std::vector<QPDFObjectHandle> pages;
  try {
    pdf.setSuppressWarnings(true);  // recovered damage is not the user's concern
    pdf.processMemoryFile(path.c_str(), bytes->data(), bytes->size());
    pages = pdf.getAllPages();  // in page-tree order
  } catch (const std::exception& e) {
    return core::fail(fmt::format("Failed to load PDF: {}", e.what()));
  }
  // Inside a loaded document nothing fails the command: what cannot be read is skipped.
  std::vector<PdfAnnotation> out;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::vector<QPDFObjectHandle> refs;
    try {
      if (!pages[i].isDictionary()) continue;
      refs = annotation_refs(pages[i].getKey("/Annots"));
    } catch (const std::exception&) {
      continue;
    }
    for (auto& ref : refs) {
      try {
        if (auto a = read_annotation(ref, std::int64_t(i + 1))) out.push_back(std::move(*a));
      } catch (const std::exception&) {
      }
    }
  }
  return out;
}

}  // namespace kavex::documents

// Inside the PDF reader process: poppler-cpp for the text, qpdf for the annotation objects. Every
// limit that is not the process's own (its address space, its deadline) is here: the pages read.

// The qpdf headers' own smart-pointer transition: the plain std::shared_ptr interface only.
#define POINTERHOLDER_TRANSITION 4

#include "documents/pdf_reader.hpp"

#include <fmt/format.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <set>

#include "core/utf8.hpp"
#include "documents/pdf_strings.hpp"
#include "documents/text_decoding.hpp"
#include "platform/files.hpp"

namespace kavex::documents {

namespace {

std::unexpected<PdfReadFailure> failed(std::string reason) {
  return std::unexpected(PdfReadFailure{PdfReaderExit::Failed, std::move(reason)});
}

std::unexpected<PdfReadFailure> too_many_pages() {
  return std::unexpected(PdfReadFailure{PdfReaderExit::TooManyPages, {}});
}

void ignore_poppler_message(const std::string&, void*) {}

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

// The pages of the page tree in its order, as qpdf numbers them: a dictionary with /Kids is a node
// whose kids are walked in order, anything else is a page (one that is no dictionary is skipped
// later, keeping its number). qpdf's own walk recurses once per level, so a tree some 30,000
// levels deep overflowed the stack; this one keeps its path on the heap. A node met again (a
// loop, or one node listed under two parents) is not walked again; a page listed twice counts
// twice, as qpdf counts it.
core::Result<std::vector<QPDFObjectHandle>, PdfReadFailure> page_list(QPDF& pdf) {
  struct Level {
    QPDFObjectHandle kids;
    int next = 0;
    int count = 0;
  };
  std::vector<QPDFObjectHandle> pages;
  std::vector<Level> path;
  std::set<QPDFObjGen> walked;
  const auto visit = [&](QPDFObjectHandle node) -> bool {
    if (node.isDictionary() && node.hasKey("/Kids")) {
      if (node.isIndirect() && !walked.insert(node.getObjGen()).second) return true;
      QPDFObjectHandle kids = node.getKey("/Kids");
      path.push_back({kids, 0, kids.isArray() ? kids.getArrayNItems() : 0});
      return true;
    }
    pages.push_back(node);
    return pages.size() <= kMaxPdfPages;
  };
  if (!visit(pdf.getRoot().getKey("/Pages"))) return too_many_pages();
  while (!path.empty()) {
    Level& level = path.back();
    if (level.next >= level.count) {
      path.pop_back();
      continue;
    }
    QPDFObjectHandle kid = level.kids.getArrayItem(level.next++);
    if (!visit(kid)) return too_many_pages();
  }
  return pages;
}

}  // namespace

core::Result<std::string, PdfReadFailure> read_pdf_text(std::string_view bytes) {
  // poppler writes its complaints about damaged files to stderr; the user gets the command's error.
  poppler::set_debug_error_function(ignore_poppler_message, nullptr);
  // The document reads from `bytes` in place.
  std::unique_ptr<poppler::document> doc{poppler::document::load_from_raw_data(bytes.data(), int(bytes.size()))};
  if (!doc) return failed("not a readable PDF document");
  // Without the user's password there is no text to read, and an empty one would look like a
  // document without any.
  if (doc->is_locked()) return failed("the document is password-protected");
  const int pages = doc->pages();
  if (pages < 0 || std::size_t(pages) > kMaxPdfPages) return too_many_pages();
  std::string text;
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

core::Result<std::vector<PdfAnnotation>, PdfReadFailure> read_pdf_annotations(std::string_view bytes,
                                                                              const std::string& name) {
  QPDF pdf;
  std::vector<QPDFObjectHandle> pages;
  try {
    pdf.setSuppressWarnings(true);  // recovered damage is not the user's concern
    pdf.processMemoryFile(name.c_str(), bytes.data(), bytes.size());
    auto listed = page_list(pdf);
    if (!listed) return std::unexpected(listed.error());
    pages = std::move(*listed);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return failed(e.what());
  }
  // Inside a loaded document nothing fails the command: what cannot be read is skipped.
  std::vector<PdfAnnotation> out;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::vector<QPDFObjectHandle> refs;
    try {
      if (!pages[i].isDictionary()) continue;
      refs = annotation_refs(pages[i].getKey("/Annots"));
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      continue;
    }
    for (auto& ref : refs) {
      try {
        if (auto a = read_annotation(ref, std::int64_t(i + 1))) out.push_back(std::move(*a));
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception&) {
      }
    }
  }
  return out;
}

namespace {

// qpdf turns a failed allocation inside an object stream into a warning and reads on without the
// objects: the reader must still say that the file needed more memory than it may have.
bool memory_ran_out = false;

void note_memory_ran_out() {
  memory_ran_out = true;
  throw std::bad_alloc();
}

}  // namespace

int pdf_reader_main(int argc, char** argv) {
  std::set_new_handler(note_memory_ran_out);
  const auto answer = [](std::string_view text, PdfReaderExit exit) {
    if (memory_ran_out) return int(PdfReaderExit::OutOfMemory);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return int(exit);
  };
  if (argc != 3 || (std::string_view(argv[1]) != "text" && std::string_view(argv[1]) != "annotations")) {
    std::fputs("usage: kavex-pdf-reader text|annotations NAME < FILE.pdf\n", stderr);
    return 64;
  }
  const std::string_view mode = argv[1];
  const std::string name = argv[2];
  try {
    const platform::UniqueFd input(0);
    auto bytes = platform::read_all(input, kMaxPdfBytes, name);
    if (!bytes) {
      const auto& e = bytes.error();
      return answer(e.kind == platform::FsError::Kind::TooLarge ? "file exceeds 512 MiB"
                    : e.kind == platform::FsError::Kind::Io     ? e.os_text
                                                                : e.display(),
                    PdfReaderExit::Failed);
    }
    if (mode == "text") {
      auto text = read_pdf_text(*bytes);
      if (!text) return answer(text.error().reason, text.error().exit);
      return answer(*text, PdfReaderExit::Answered);
    }
    auto annotations = read_pdf_annotations(*bytes, name);
    if (!annotations) return answer(annotations.error().reason, annotations.error().exit);
    core::JsonWriter out;
    out.begin_array();
    for (const auto& a : *annotations) write_json(out, a);
    out.end_array();
    return answer(out.str(), PdfReaderExit::Answered);
  } catch (const std::bad_alloc&) {
    return int(PdfReaderExit::OutOfMemory);
  } catch (const std::exception& e) {
    return answer(e.what(), PdfReaderExit::Failed);
  }
}

}  // namespace kavex::documents

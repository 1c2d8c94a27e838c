/*
 * Chooses a reader from the path's extension alone, so a missing or unknown extension is refused
 * before the file is opened. JSON-LD is read whole under a size cap, checked as UTF-8 and passed
 * on as text. Turtle and RDF/XML are passed on by path, and the RDF reader opens and streams the
 * file itself. A failure at any step comes back as an error text without a model.
 */
#include "ontology/loader.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "ontology/jsonld_reader.hpp"
#include "ontology/rdf_reader.hpp"
#include "platform/files.hpp"

namespace kavex::ontology {

namespace {

std::string read_error_text(const platform::FsError& error) {
  switch (error.kind) {
    case platform::FsError::Kind::Io: return error.os_text;
    // Spells out the value of kMaxJsonLdBytes, so a change to that cap must change this text too.
    case platform::FsError::Kind::TooLarge: return "file exceeds 64 MiB";
    case platform::FsError::Kind::FileLocked:
    case platform::FsError::Kind::NotRegular:
    case platform::FsError::Kind::Escapes:
    case platform::FsError::Kind::Link: return error.display();
  }
  std::unreachable();
}

}  // namespace

std::optional<OntologyFormat> ontology_format_for_extension(std::string_view extension) {
  std::string lower(extension);
  // Folds ASCII letters by hand, so the process locale has no say; other bytes pass unchanged.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
  if (lower == "ttl") return OntologyFormat::Turtle;
  if (lower == "rdf" || lower == "owl" || lower == "xml") return OntologyFormat::RdfXml;
  if (lower == "jsonld" || lower == "json") return OntologyFormat::JsonLd;
  return std::nullopt;
}

std::optional<std::string_view> file_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  // The folders are cut off first, or the dot in "data.v2/onto" would be taken for the start of an
  // extension. The result views into `path` and must not outlive it.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

core::Result<OntologyModel> load_ontology_file(const std::string& path) {
  const auto extension = file_extension(path);
  if (!extension || !core::is_valid_utf8(*extension)) return core::fail("Cannot determine file extension");
  const auto format = ontology_format_for_extension(*extension);
  if (!format) return core::fail("Unsupported ontology format: ." + std::string(*extension));

  if (*format == OntologyFormat::JsonLd) {
    auto text = platform::read_regular_file(path, kMaxJsonLdBytes);
    if (!text) return core::fail("Failed to read file: " + read_error_text(text.error()));
    if (!core::is_valid_utf8(*text)) return core::fail("Failed to read file: stream did not contain valid UTF-8");
    return read_jsonld_text(*text);
  }
  return read_rdf_file(path, *format == OntologyFormat::Turtle ? RdfSyntax::Turtle : RdfSyntax::RdfXml);
}

}  // namespace kavex::ontology

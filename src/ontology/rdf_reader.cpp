#include "ontology/rdf_reader.hpp"

#include <fmt/format.h>
#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <raptor2.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/utf8.hpp"
#include "ontology/base_iri.hpp"
#include "ontology/interpret.hpp"
#include "ontology/turtle_escapes.hpp"
#include "platform/files.hpp"

namespace kavex::ontology {

namespace {

constexpr std::size_t kChunkBytes = 8192;

// Internal entities of an RDF/XML file expand to at most the larger of these in all: far more
// than prefixes written as entities take (each use adds a namespace IRI), far less than a bomb.
constexpr std::uint64_t kMinEntityExpansion = std::uint64_t{1} << 20;
constexpr std::uint64_t kEntityExpansionPerByte = 10;
// Elements nested deeper are refused, as JSON-LD nesting is.
constexpr int kMaxXmlDepth = 256;

// One raptor world for the process, never freed: freeing a world cleans up libxml2's globals
// under any other thread still parsing. A world is not safe to share between threads (its URI
// table, its one log handler), so parses take turns on it.
struct SharedWorld {
  std::mutex mu;
  raptor_world* world = nullptr;  // Guarded by mu.
};

SharedWorld& shared_world() {
  static SharedWorld shared;
  return shared;
}

struct ParserDeleter {
  void operator()(raptor_parser* parser) const { raptor_free_parser(parser); }
};
struct UriDeleter {
  void operator()(raptor_uri* uri) const { raptor_free_uri(uri); }
};

struct ParseState {  // one parse's; the log handler and statements write here
  raptor_parser* parser = nullptr;
  StatementCollector collector;
  std::optional<std::string> error;
  // The text of the statement refused for bytes that are not UTF-8, its terms apart by NUL.
  std::string refused_text;
};

// raptor's options stop general external entities, but libxml2 still loads an external
// parameter entity (<!ENTITY % p SYSTEM "file:///..."> %p;) through its own loader, a FIFO or
// /dev/zero included. Nothing external is ever wanted, so its loader refuses everything.
xmlParserInputPtr refuse_every_entity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// Every URI the parser would fetch (a DTD, an external entity, an XInclude) is refused.
int refuse_every_uri(void*, raptor_uri*) { return 1; }

// raptor reports bad input only here: parse_chunk itself answers 0 on bad Turtle.
void on_log(void* user_data, raptor_log_message* message) {
  auto* state = static_cast<ParseState*>(user_data);
  if (message->level < RAPTOR_LOG_LEVEL_ERROR || state->error) return;
  std::string text = message->text ? message->text : "unknown error";
  if (message->locator && message->locator->line > 0) text += fmt::format(" at line {}", message->locator->line);
  state->error = std::move(text);
  if (state->parser) raptor_parser_parse_abort(state->parser);
}

Term term_of(const raptor_term* term) {
  switch (term->type) {
    case RAPTOR_TERM_TYPE_URI: {
      size_t len = 0;
      const unsigned char* text = raptor_uri_as_counted_string(term->value.uri, &len);
      return {Term::Kind::Iri, {reinterpret_cast<const char*>(text), len}};
    }
    case RAPTOR_TERM_TYPE_BLANK:
      return {Term::Kind::Blank,
              {reinterpret_cast<const char*>(term->value.blank.string), term->value.blank.string_len}};
    case RAPTOR_TERM_TYPE_LITERAL: {
      const auto& literal = term->value.literal;
      Term out{Term::Kind::Literal, {reinterpret_cast<const char*>(literal.string), literal.string_len}};
      if (literal.language && literal.language_len > 0) {
        out.language = std::string_view(reinterpret_cast<const char*>(literal.language), literal.language_len);
      }
      return out;
    }
    case RAPTOR_TERM_TYPE_UNKNOWN: break;
  }
  return {Term::Kind::Quoted, {}};
}

bool utf8_term(const Term& term) {
  return core::is_valid_utf8(term.text) && (!term.language || core::is_valid_utf8(*term.language));
}

void on_statement(void* user_data, raptor_statement* statement) {
  auto* state = static_cast<ParseState*>(user_data);
  if (state->error) return;
  const Term subject = term_of(statement->subject);
  const Term predicate = term_of(statement->predicate);
  const Term object = term_of(statement->object);
  // The Turtle reader passes bytes through as they are; a note made of them could not be sent
  // to the interface as JSON.
  if (!utf8_term(subject) || !utf8_term(predicate) || !utf8_term(object)) {
    state->error = "statement text is not valid UTF-8";
    for (const Term* term : {&subject, &predicate, &object}) {
      state->refused_text.append(term->text);
      state->refused_text += '\0';
    }
    if (state->parser) raptor_parser_parse_abort(state->parser);
    return;
  }
  if (predicate.kind != Term::Kind::Iri) return;
  interpret_triples(state->collector, {subject, predicate.text, object});
}

// A relative path would make its first folder the IRI's host.
std::string absolute_path_of(const std::string& path) {
  if (path.starts_with('/')) return path;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.string();
}

std::string open_error_text(const platform::FsError& error) {
  return error.kind == platform::FsError::Kind::Io ? error.os_text : error.display();
}

// RDF/XML read by libxml2 alone, one chunk ahead of raptor, to stop what raptor lets through:
// internal entities expanded without bound (one 100 KB entity used 2,000 times made a 200 MB
// literal of a 106 KB file) and elements nested so deep that raptor's work grows with the square
// of the depth. Each reference is counted at its entity's replacement length before libxml2
// expands it, nested references again as they are met, so the count stops a bomb before its
// text exists. Raptor reads the same chunks with libxml2 under the same settings, so what it
// expands never exceeds what was counted here.
class XmlBounds {
 public:
  explicit XmlBounds(std::uint64_t file_size)
      : expansion_limit_(std::max<std::uint64_t>(kMinEntityExpansion, kEntityExpansionPerByte * file_size)) {
    xmlSAXHandler sax{};
    // The SAX2 defaults keep the document and its internal subset: the entity declarations.
    xmlSAXVersion(&sax, 2);
    sax.getEntity = get_entity;
    sax.getParameterEntity = get_parameter_entity;
    sax.startElementNs = start_element;
    sax.endElementNs = end_element;
    sax.resolveEntity = nullptr;
    sax.externalSubset = nullptr;
    sax.characters = nullptr;
    sax.ignorableWhitespace = nullptr;
    sax.cdataBlock = nullptr;
    sax.comment = nullptr;
    sax.processingInstruction = nullptr;
    sax.reference = nullptr;
    sax.warning = nullptr;
    sax.error = nullptr;
    sax.serror = on_error;
    ctxt_ = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
    if (!ctxt_) return;
    ctxt_->_private = this;
    xmlCtxtUseOptions(ctxt_, XML_PARSE_NONET);
    ctxt_->replaceEntities = 1;  // as raptor reads: references expanded in place
  }
  ~XmlBounds() {
    if (!ctxt_) return;
    if (ctxt_->myDoc) xmlFreeDoc(ctxt_->myDoc);
    xmlFreeParserCtxt(ctxt_);
  }
  XmlBounds(const XmlBounds&) = delete;
  XmlBounds& operator=(const XmlBounds&) = delete;

  // Reads the next chunk. The text of the bound it passes, once it has passed one.
  std::optional<std::string> feed(const char* data, std::size_t size, bool end) {
    if (!ctxt_) return "cannot start the XML reader";
    if (!bound_ && !malformed_) xmlParseChunk(ctxt_, data, int(size), end ? 1 : 0);
    return bound_;
  }

  // libxml2's first error, when it found the XML malformed (raptor, reading the same bytes, should
  // have said so first).
  const std::optional<std::string>& malformed() const { return malformed_; }

 private:
  static XmlBounds& of(void* ctx) { return *static_cast<XmlBounds*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

  void stop(std::string text) {
    if (!bound_) bound_ = std::move(text);
    xmlStopParser(ctxt_);
  }

  xmlEntityPtr counted(xmlParserCtxtPtr ctxt, xmlEntityPtr entity) {
    if (!entity || bound_) return bound_ ? nullptr : entity;
    // libxml2 looks each declaration up once, before it keeps the declared text in `orig`: that
    // lookup expands nothing.
    if (ctxt->inSubset != 0 && entity->orig == nullptr) return entity;
    expanded_ += std::uint64_t(std::max(entity->length, 0));
    if (expanded_ > expansion_limit_) {
      stop(fmt::format("entities expand to more than {} bytes", expansion_limit_));
      return nullptr;
    }
    return entity;
  }

  static xmlEntityPtr get_entity(void* ctx, const xmlChar* name) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt->inSubset == 0) {
      if (xmlEntityPtr predefined = xmlGetPredefinedEntity(name)) return predefined;
    }
    // Declared entities only, from memory: nothing external is ever loaded.
    return of(ctx).counted(ctxt, ctxt->myDoc ? xmlGetDocEntity(ctxt->myDoc, name) : nullptr);
  }

  static xmlEntityPtr get_parameter_entity(void* ctx, const xmlChar* name) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    return of(ctx).counted(ctxt, ctxt->myDoc ? xmlGetParameterEntity(ctxt->myDoc, name) : nullptr);
  }

  static void start_element(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
                            int, const xmlChar**) {
    XmlBounds& self = of(ctx);
    if (++self.depth_ > kMaxXmlDepth) self.stop(fmt::format("nesting deeper than {}", kMaxXmlDepth));
  }

  static void end_element(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) { --of(ctx).depth_; }

  static void on_error(void* ctx, xmlErrorPtr error) {
    if (!error || error->level < XML_ERR_ERROR) return;
    XmlBounds& self = of(ctx);
    if (self.malformed_) return;
    std::string text = error->message ? error->message : "malformed XML";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (error->line > 0) text += fmt::format(" at line {}", error->line);
    self.malformed_ = std::move(text);
  }

  xmlParserCtxtPtr ctxt_ = nullptr;
  const std::uint64_t expansion_limit_;
  std::uint64_t expanded_ = 0;
  int depth_ = 0;
  std::optional<std::string> bound_;
  std::optional<std::string> malformed_;
};

}  // namespace

core::Result<OntologyModel> read_rdf_file(const std::string& path, RdfSyntax syntax) {
  auto fd = platform::open_regular_file(path);
  if (!fd) return core::fail("Failed to open file: " + open_error_text(fd.error()));
  auto base_iri = file_base_iri(absolute_path_of(path));
  if (!base_iri) return std::unexpected(base_iri.error());

  ParseState state;
  SharedWorld& shared = shared_world();
  std::lock_guard turn(shared.mu);
  if (!shared.world) {
    raptor_world* world = raptor_new_world();
    if (!world || raptor_world_open(world) != 0) {
      if (world) raptor_free_world(world);
      return core::fail("Parse error: cannot start the RDF reader");
    }
    shared.world = world;
  }
  raptor_world* world = shared.world;
  // Set on every turn: the loader is global to libxml2, and raptor may install its own.
  xmlSetExternalEntityLoader(refuse_every_entity);
  // The handler's state is this parse's; it is cleared again before the turn ends.
  raptor_world_set_log_handler(world, &state, on_log);
  struct ClearHandler {
    raptor_world* world;
    ~ClearHandler() { raptor_world_set_log_handler(world, nullptr, nullptr); }
  } clear_handler{world};
  std::unique_ptr<raptor_parser, ParserDeleter> parser(
      raptor_new_parser(world, syntax == RdfSyntax::Turtle ? "turtle" : "rdfxml"));
  if (!parser) return core::fail("Parse error: cannot start the RDF reader");
  state.parser = parser.get();
  raptor_parser_set_option(parser.get(), RAPTOR_OPTION_NO_NET, nullptr, 1);
  raptor_parser_set_option(parser.get(), RAPTOR_OPTION_NO_FILE, nullptr, 1);
  raptor_parser_set_option(parser.get(), RAPTOR_OPTION_LOAD_EXTERNAL_ENTITIES, nullptr, 0);
  // Keep xml:lang as written, as Turtle does: the English test is case-sensitive.
  raptor_parser_set_option(parser.get(), RAPTOR_OPTION_NORMALIZE_LANGUAGE, nullptr, 0);
  raptor_parser_set_uri_filter(parser.get(), refuse_every_uri, nullptr);
  raptor_parser_set_statement_handler(parser.get(), &state, on_statement);

  std::unique_ptr<raptor_uri, UriDeleter> base(raptor_new_uri_from_counted_string(
      world, reinterpret_cast<const unsigned char*>(base_iri->data()), base_iri->size()));
  if (!base || raptor_parser_parse_start(parser.get(), base.get()) != 0) {
    return core::fail("Parse error: " + state.error.value_or("cannot start the RDF reader"));
  }

  std::optional<XmlBounds> bounds;
  if (syntax == RdfSyntax::RdfXml) {
    auto size = platform::file_size(*fd);
    if (!size) return core::fail("Parse error: " + open_error_text(size.error()));
    bounds.emplace(*size);
  }
  // Each chunk is scanned before the reader sees it, so the scan has always seen at least as far
  // as the statement that the reader refuses.
  BadEscapeFinder escapes;
  char buffer[kChunkBytes];
  for (;;) {
    auto n = platform::read_some(*fd, buffer, sizeof buffer);
    if (!n) return core::fail("Parse error: " + open_error_text(n.error()));
    const bool end = *n == 0;
    if (bounds) {
      if (auto passed = bounds->feed(buffer, *n, end)) return core::fail("Parse error: " + *passed);
    }
    if (syntax == RdfSyntax::Turtle) escapes.feed(std::string_view(buffer, *n));
    const int rc = raptor_parser_parse_chunk(parser.get(), reinterpret_cast<const unsigned char*>(buffer), *n, end);
    // The escape is named only when the statement refused holds what it decodes to: raw bytes
    // that are not UTF-8 elsewhere in the file keep the plain refusal.
    if (escapes.found() && state.refused_text.find(escapes.found()->decoded) != std::string::npos) {
      return core::fail(fmt::format("Parse error at line {}: escape {} is not a character", escapes.found()->line,
                                    escapes.found()->escape));
    }
    if (state.error) return core::fail("Parse error: " + *state.error);
    if (rc != 0) return core::fail("Parse error: the RDF reader stopped");
    // Past what libxml2 found malformed, nothing more was counted: raptor must not read on.
    if (bounds && bounds->malformed()) return core::fail("Parse error: " + *bounds->malformed());
    if (end) break;
  }
  state.parser = nullptr;
  return build_ontology_model(std::move(state.collector));
}

}  // namespace kavex::ontology

#pragma once
// The meaning of RDF statements for the ontology model: a per-file collector records each
// statement as the reader delivers it, and `build_ontology_model` resolves the constructs that
// span several statements (domain unions, restrictions) once the file has been read. Recognised
// RDF, RDFS, OWL, SKOS, Dublin Core and schema.org terms fill classes, properties and
// individuals; other IRI objects become links and other literals named values. Pure: no files,
// no database. A collector serves one file on one thread.

#include <memory>
#include <optional>
#include <string_view>

#include "ontology/model.hpp"

namespace kavex::ontology {

// One end of a statement as the reader delivers it. `text` is the IRI, the blank node's label
// (without "_:") or the literal's lexical value; `language` only for tagged literals.
struct Term {
  enum class Kind { Iri, Blank, Literal, Quoted };
  Kind kind = Kind::Iri;
  std::string_view text;
  std::optional<std::string_view> language;
};

struct Triple {
  Term subject;
  std::string_view predicate;  // always an IRI
  Term object;
};

class StatementCollector {
 public:
  StatementCollector();
  ~StatementCollector();
  StatementCollector(StatementCollector&&) noexcept;
  StatementCollector& operator=(StatementCollector&&) noexcept;

  struct Tables;  // the keyed tables, private to the interpretation

 private:
  friend void interpret_triples(StatementCollector& collector, const Triple& triple);
  friend OntologyModel build_ontology_model(StatementCollector&& collector);
  std::unique_ptr<Tables> tables_;
};

// Records one statement. Never fails; statements that fit no rule are dropped.
void interpret_triples(StatementCollector& collector, const Triple& triple);

// Consumes the collector. Classes, properties and individuals come out in the order their
// records were first made; relations are the statement links, then the restriction links.
OntologyModel build_ontology_model(StatementCollector&& collector);

// True for "en" and "en-…", case-sensitively.
bool is_english(std::optional<std::string_view> language);

}  // namespace kavex::ontology

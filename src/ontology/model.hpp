#pragma once
// The in-memory form of one or more ontology files: plain lists of records that name things only
// by IRI text, so the models of several files join by appending list to list. Pure values; the
// readers fill them, the transformation reads them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavex::ontology {

struct OntologyClass {
  std::string iri;
  std::optional<std::string> label;
  std::optional<std::string> description;
  std::vector<std::string> properties;  // IRIs named by restrictions on the class, each once
  bool operator==(const OntologyClass&) const = default;
};

struct OntologyProperty {
  std::string iri;
  std::optional<std::string> label;
  std::optional<std::string> description;
  std::vector<std::string> domains;
  std::vector<std::string> ranges;
  bool operator==(const OntologyProperty&) const = default;
};

struct OntologyIndividual {
  std::string iri;
  std::optional<std::string> class_iri;
  std::optional<std::string> label;
  std::optional<std::string> description;
  std::vector<std::pair<std::string, std::string>> properties;  // (name, literal text)
  bool operator==(const OntologyIndividual&) const = default;
};

struct OntologyLink {
  std::string source_iri;
  std::string target_iri;
  std::string link_type;
  bool operator==(const OntologyLink&) const = default;
};

struct OntologyModel {
  std::vector<OntologyClass> classes;
  std::vector<OntologyProperty> object_properties;
  std::vector<OntologyIndividual> individuals;
  std::vector<OntologyLink> relations;
  std::vector<std::pair<std::string, std::string>> subclass_of;  // (subclass, superclass)

  // Appends every list of `other` to this model's.
  void append(OntologyModel&& other);
  bool operator==(const OntologyModel&) const = default;
};

// The local name: after the last '#', else after the last '/', else the whole text.
std::string_view split_iri(std::string_view iri);

// The IRI as prefix:name (owl:Class, GO:0008150, onto:Person), else its local name.
std::string namespace_prefix_for_iri(std::string_view iri);

}  // namespace kavex::ontology

/*
 * Joins models list by list and shortens IRIs to readable names. Shortening tries its rules from
 * the most specific to the least: the fixed namespace table, the OBO form, the document name
 * before a '#', and last the bare local name. It keeps no state besides constant tables.
 */
#include "ontology/model.hpp"

#include <array>
#include <iterator>

namespace kavex::ontology {

namespace {

struct Namespace {
  std::string_view iri;
  std::string_view prefix;
};

// No row is a prefix of another, so at most one matches.
constexpr std::array<Namespace, 10> kWellKnown = {{
    {"http://www.w3.org/2002/07/owl#", "owl"},
    {"http://www.w3.org/2000/01/rdf-schema#", "rdfs"},
    {"http://www.w3.org/1999/02/22-rdf-syntax-ns#", "rdf"},
    {"http://www.w3.org/2001/XMLSchema#", "xsd"},
    {"http://purl.org/dc/elements/1.1/", "dc"},
    {"http://purl.org/dc/terms/", "dcterms"},
    {"http://xmlns.com/foaf/0.1/", "foaf"},
    {"http://www.w3.org/2004/02/skos/core#", "skos"},
    {"http://schema.org/", "schema"},
    {"https://schema.org/", "schema"},
}};

constexpr std::string_view kObo = "http://purl.obolibrary.org/obo/";

template <class T>
void move_append(std::vector<T>& to, std::vector<T>& from) {
  // An empty list takes over the other's storage whole, so the first model appended costs no work
  // per record.
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

std::string joined(std::string_view prefix, std::string_view rest) {
  std::string out;
  out.reserve(prefix.size() + 1 + rest.size());
  out.append(prefix).push_back(':');
  out.append(rest);
  return out;
}

}  // namespace

// Order is kept and nothing is merged: an IRI described in two files stays in the list twice, and
// readers of the model must cope with repeats.
void OntologyModel::append(OntologyModel&& other) {
  move_append(classes, other.classes);
  move_append(object_properties, other.object_properties);
  move_append(individuals, other.individuals);
  move_append(relations, other.relations);
  move_append(subclass_of, other.subclass_of);
}

std::string_view split_iri(std::string_view iri) {
  // A '#' wins even when a '/' follows it: "x/a#b/c" gives "b/c". An IRI that ends in its
  // separator gives an empty name. The result views into the argument.
  if (auto hash = iri.rfind('#'); hash != std::string_view::npos) return iri.substr(hash + 1);
  if (auto slash = iri.rfind('/'); slash != std::string_view::npos) return iri.substr(slash + 1);
  return iri;
}

std::string namespace_prefix_for_iri(std::string_view iri) {
  for (const auto& ns : kWellKnown) {
    if (iri.starts_with(ns.iri)) return joined(ns.prefix, iri.substr(ns.iri.size()));
  }
  if (iri.starts_with(kObo)) {
    const std::string_view rest = iri.substr(kObo.size());
    // The first '_' splits the name, so GO_0008150 becomes GO:0008150. Without one, the '#' rule
    // below still gets its turn.
    if (auto underscore = rest.find('_'); underscore != std::string_view::npos) {
      return joined(rest.substr(0, underscore), rest.substr(underscore + 1));
    }
  }
  if (auto hash = iri.rfind('#'); hash != std::string_view::npos) {
    const std::string_view ns = iri.substr(0, hash);
    if (auto slash = ns.rfind('/'); slash != std::string_view::npos) {
      // The last path segment before the '#' serves as the prefix: "onto.owl#Person" after a slash
      // becomes onto:Person.
      std::string_view segment = ns.substr(slash + 1);
      if (segment.size() >= 4 &&
          (segment.ends_with(".owl") || segment.ends_with(".rdf") || segment.ends_with(".ttl"))) {
        segment.remove_suffix(4);
      }
      // With nothing left for a prefix, as in "host/#Person", the plain local name is used
      // instead.
      if (!segment.empty()) return joined(segment, iri.substr(hash + 1));
    }
  }
  return std::string(split_iri(iri));
}

}  // namespace kavex::ontology

/*
 * Sorts each triple by the role of its predicate and the kind of its object into keyed tables,
 * then joins those tables into an ontology model. interpret_triples only records, because the
 * blank nodes of a union or restriction can arrive in any order; build_ontology_model follows the
 * references between them once all are there. The tables are the only state the two share.
 * Building moves them out of the collector, so no statement may be recorded in it afterwards.
 */
#include "ontology/interpret.hpp"

#include <algorithm>
#include <array>

#include "ontology/text_table.hpp"

namespace kavex::ontology {

namespace {

constexpr std::string_view kOwl = "http://www.w3.org/2002/07/owl#";
constexpr std::string_view kRdfs = "http://www.w3.org/2000/01/rdf-schema#";
constexpr std::string_view kRdfNil = "http://www.w3.org/1999/02/22-rdf-syntax-ns#nil";
constexpr std::string_view kNamedIndividual = "http://www.w3.org/2002/07/owl#NamedIndividual";
// A union list longer than this, or cyclic, contributes only its first cells.
constexpr int kMaxUnionCells = 100;

enum class Role {
  Other, Type, First, Rest, SubClassOf, Domain, Range, Label, Description, UnionOf, OnProperty,
  SomeValuesFrom,
};

struct Known {
  std::string_view iri;
  Role role;
};

// Several predicates may share a role. The size must match the entries: one entry too many does
// not compile, one too few leaves an empty IRI with Role::Other. role_of adds kSomeValuesFrom to
// this table.
constexpr std::array<Known, 17> kPredicates = {{
    {"http://www.w3.org/1999/02/22-rdf-syntax-ns#type", Role::Type},
    {"http://www.w3.org/1999/02/22-rdf-syntax-ns#first", Role::First},
    {"http://www.w3.org/1999/02/22-rdf-syntax-ns#rest", Role::Rest},
    {"http://www.w3.org/2000/01/rdf-schema#subClassOf", Role::SubClassOf},
    {"http://www.w3.org/2000/01/rdf-schema#domain", Role::Domain},
    {"http://schema.org/domainIncludes", Role::Domain},
    {"https://schema.org/domainIncludes", Role::Domain},
    {"http://www.w3.org/2000/01/rdf-schema#range", Role::Range},
    {"http://schema.org/rangeIncludes", Role::Range},
    {"https://schema.org/rangeIncludes", Role::Range},
    {"http://www.w3.org/2000/01/rdf-schema#label", Role::Label},
    {"http://www.w3.org/2004/02/skos/core#prefLabel", Role::Label},
    {"http://www.w3.org/2000/01/rdf-schema#comment", Role::Description},
    {"http://purl.org/dc/elements/1.1/description", Role::Description},
    {"http://purl.org/dc/terms/description", Role::Description},
    {"http://www.w3.org/2002/07/owl#unionOf", Role::UnionOf},
    {"http://www.w3.org/2002/07/owl#onProperty", Role::OnProperty},
}};
constexpr std::string_view kSomeValuesFrom = "http://www.w3.org/2002/07/owl#someValuesFrom";
constexpr std::string_view kRdfsDomain = "http://www.w3.org/2000/01/rdf-schema#domain";

bool is_class_type(std::string_view iri) {
  return iri == "http://www.w3.org/2000/01/rdf-schema#Class" || iri == "http://www.w3.org/2002/07/owl#Class";
}
bool is_property_type(std::string_view iri) {
  return iri == "http://www.w3.org/2002/07/owl#ObjectProperty" ||
         iri == "http://www.w3.org/2002/07/owl#DatatypeProperty";
}

// Each statement pays one hash lookup for its predicate, not a row of comparisons.
Role role_of(std::string_view predicate) {
  static const std::unordered_map<std::string_view, Role> table = [] {
    std::unordered_map<std::string_view, Role> t;
    for (const auto& k : kPredicates) t.emplace(k.iri, k.role);
    t.emplace(kSomeValuesFrom, Role::SomeValuesFrom);
    return t;
  }();
  auto it = table.find(predicate);
  return it == table.end() ? Role::Other : it->second;
}

struct Tagged {
  std::string text;
  std::optional<std::string> language;
};

struct SubjectRecord {
  std::vector<std::string> types;
  std::vector<std::pair<std::string, std::string>> values;
  std::optional<Tagged> label;
  std::optional<Tagged> description;
};

struct PropertyRecord {
  std::vector<std::string> domains;
  std::vector<std::string> ranges;
};

// The first value wins, except that an untagged or English one displaces one in another language.
void offer(std::optional<Tagged>& slot, const Term& literal) {
  // With "Chat"@fr in the slot, "Cat"@en replaces it, as does an untagged "Cat"; a later
  // "Kitty"@en does not, since the slot is then English or untagged.
  const bool take = !slot || ((!literal.language || is_english(literal.language)) && slot->language &&
                              !is_english(*slot->language));
  if (!take) return;
  slot = Tagged{std::string(literal.text),
                literal.language ? std::optional<std::string>(std::string(*literal.language)) : std::nullopt};
}

// The key of a node: an IRI is its own text; a blank node's is built into `scratch`.
std::string_view node_key(const Term& term, std::string& scratch) {
  // A blank label b0 becomes _:b0, which keeps it apart from IRIs in tables that hold both. The
  // view may point into scratch and is good only until scratch next changes.
  if (term.kind != Term::Kind::Blank) return term.text;
  scratch.assign("_:").append(term.text);
  return scratch;
}

std::string node_text(const Term& term) {
  std::string scratch;
  return std::string(node_key(term, scratch));
}

}  // namespace

// The ordered tables are walked by build_ontology_model and set the order of its output; the plain
// maps are only looked up. domain_unions leads from a property to a blank node, unions from there
// to the first list cell, and list_firsts and list_rests from a cell to its member and to the next
// cell. The two restriction maps are keyed by the blank nodes that superclass_restrictions lists
// for a class.
struct StatementCollector::Tables {
  std::vector<OntologyLink> links;
  std::vector<std::pair<std::string, std::string>> subclass_pairs;
  OrderedTextMap<SubjectRecord> subjects;
  OrderedTextMap<OntologyClass> classes;
  OrderedTextMap<PropertyRecord> properties;
  TextMap<std::string> restriction_properties;
  TextMap<std::string> restriction_targets;
  OrderedTextMap<std::string> domain_unions;
  OrderedTextMap<std::vector<std::string>> superclass_restrictions;
  TextMap<std::string> unions;
  TextMap<std::string> list_firsts;
  TextMap<std::string> list_rests;
};

StatementCollector::StatementCollector() : tables_(std::make_unique<Tables>()) {}
// Defined here, where Tables is complete: unique_ptr must see the whole type to delete it.
StatementCollector::~StatementCollector() = default;
StatementCollector::StatementCollector(StatementCollector&&) noexcept = default;
StatementCollector& StatementCollector::operator=(StatementCollector&&) noexcept = default;

bool is_english(std::optional<std::string_view> language) {
  return language && (*language == "en" || language->starts_with("en-"));
}

void interpret_triples(StatementCollector& collector, const Triple& t) {
  using Kind = Term::Kind;
  if (t.subject.kind == Kind::Quoted || t.object.kind == Kind::Quoted) return;
  if (t.subject.kind == Kind::Literal) return;  // not RDF; no reader delivers it
  auto& tables = *collector.tables_;
  const Role role = role_of(t.predicate);
  const bool blank_subject = t.subject.kind == Kind::Blank;

  auto set = [](TextMap<std::string>& map, std::string key, std::string_view value) {
    map.insert_or_assign(std::move(key), std::string(value));
  };

  switch (t.object.kind) {
    case Kind::Literal: {
      std::string scratch;
      // Any literal makes a record, even for a blank subject; as types are recorded only for IRI
      // subjects, a blank one never becomes an individual.
      auto& subject = tables.subjects.get_or_add(node_key(t.subject, scratch), [] { return SubjectRecord{}; });
      if (role == Role::Label) offer(subject.label, t.object);
      else if (role == Role::Description) offer(subject.description, t.object);
      else if (role != Role::Type && role != Role::SubClassOf) {
        subject.values.emplace_back(std::string(split_iri(t.predicate)), std::string(t.object.text));
      }
      return;
    }
    case Kind::Blank: {
      const std::string object = node_text(t.object);
      // Of the blank objects of an IRI, only an rdfs:domain and a superclass are kept. One domain
      // node is held per property, the last; superclass nodes add up, as a class may have several
      // restrictions.
      if (!blank_subject) {
        if (role == Role::Domain && t.predicate == kRdfsDomain) {
          tables.domain_unions.get_or_add(t.subject.text, [] { return std::string(); }) = object;
        } else if (role == Role::SubClassOf) {
          tables.superclass_restrictions.get_or_add(t.subject.text, [] { return std::vector<std::string>(); })
              .push_back(object);
        }
      } else if (role == Role::Rest) {
        set(tables.list_rests, node_text(t.subject), object);
      } else if (role == Role::UnionOf) {
        set(tables.unions, node_text(t.subject), object);
      }
      return;
    }
    case Kind::Iri: {
      const std::string_view object = t.object.text;
      if (blank_subject) {
        // Rest leads to an IRI at the end of a list, where it is rdf:nil. Types and links of a
        // blank subject are dropped here, so an anonymous node becomes no individual.
        switch (role) {
          case Role::OnProperty: set(tables.restriction_properties, node_text(t.subject), object); break;
          case Role::SomeValuesFrom: set(tables.restriction_targets, node_text(t.subject), object); break;
          case Role::Rest: set(tables.list_rests, node_text(t.subject), object); break;
          case Role::First: set(tables.list_firsts, node_text(t.subject), object); break;
          default: break;
        }
        return;
      }
      const std::string_view subject = t.subject.text;
      switch (role) {
        case Role::Domain:
          tables.properties.get_or_add(subject, [] { return PropertyRecord{}; }).domains.emplace_back(object);
          return;
        case Role::Range:
          tables.properties.get_or_add(subject, [] { return PropertyRecord{}; }).ranges.emplace_back(object);
          return;
        case Role::SubClassOf: tables.subclass_pairs.emplace_back(std::string(subject), std::string(object)); return;
        case Role::Type:
          tables.subjects.get_or_add(subject, [] { return SubjectRecord{}; }).types.emplace_back(object);
          // One subject can enter several tables: typed as owl:Class and ex:Species, it is
          // recorded as a class here and also comes out as an individual.
          if (is_class_type(object)) {
            tables.classes.get_or_add(subject, [&] { return OntologyClass{.iri = std::string(subject)}; });
          } else if (is_property_type(object)) {
            tables.properties.get_or_add(subject, [] { return PropertyRecord{}; });
          }
          return;
        default:
          tables.links.push_back(
              {std::string(subject), std::string(object), std::string(split_iri(t.predicate))});
          return;
      }
    }
    case Kind::Quoted: return;
  }
}

// The order of the steps matters: unions and restrictions fill the class and property records
// before these are moved into the model, and individuals come last because they take the labels
// that the others copy.
OntologyModel build_ontology_model(StatementCollector&& collector) {
  auto tables = std::move(collector.tables_);
  OntologyModel model;

  // Example: ex:p has domain _:u, whose union starts at _:c1; that cell holds ex:A and leads to
  // _:c2, which holds ex:B and ends in rdf:nil. The walk adds ex:A and ex:B to the domains of
  // ex:p. A union domain alone makes no property record, so a property that has none is skipped.
  for (auto& [property, blank] : tables->domain_unions.items()) {
    auto* record = tables->properties.find(property);
    auto list = tables->unions.find(blank);
    if (!record || list == tables->unions.end()) continue;
    std::string cell = list->second;
    // The count ends a cyclic list: with _:c1 and _:c2 pointing at each other, the walk makes its
    // 100 rounds, and the search before push_back keeps each domain single.
    for (int walked = 0; walked < kMaxUnionCells; ++walked) {
      if (auto first = tables->list_firsts.find(cell); first != tables->list_firsts.end()) {
        if (std::find(record->domains.begin(), record->domains.end(), first->second) == record->domains.end()) {
          record->domains.push_back(first->second);
        }
      }
      auto rest = tables->list_rests.find(cell);
      // A cell without a recorded first, such as one holding a blank node, is passed over; only
      // rdf:nil or a missing rest ends the list before the cap.
      if (rest == tables->list_rests.end() || rest->second == kRdfNil) break;
      cell = rest->second;
    }
  }

  std::vector<OntologyLink> restriction_links;
  for (auto& [class_iri, blanks] : tables->superclass_restrictions.items()) {
    auto* record = tables->classes.find(class_iri);
    if (!record) continue;
    for (const auto& blank : blanks) {
      auto property = tables->restriction_properties.find(blank);
      if (property == tables->restriction_properties.end()) continue;
      auto& listed = record->properties;
      if (std::find(listed.begin(), listed.end(), property->second) == listed.end()) {
        listed.push_back(property->second);
      }
      // If ex:Dog is a subclass of a restriction on ex:eats with some values from ex:Meat, it
      // lists ex:eats and links to ex:Meat under the name split_iri takes from the property. A
      // second restriction on ex:eats can add a link but no second entry.
      if (auto target = tables->restriction_targets.find(blank); target != tables->restriction_targets.end()) {
        restriction_links.push_back({class_iri, target->second, std::string(split_iri(property->second))});
      }
    }
  }

  auto text_of = [](std::optional<Tagged>& slot) -> std::optional<std::string> {
    if (!slot) return std::nullopt;
    return std::move(slot->text);
  };
  // Labels are copied, not moved, for classes and properties: the same subject may also be an
  // individual.
  auto copy_of = [](const std::optional<Tagged>& slot) -> std::optional<std::string> {
    if (!slot) return std::nullopt;
    return slot->text;
  };

  model.classes.reserve(tables->classes.items().size());
  for (auto& [iri, record] : tables->classes.items()) {
    if (const auto* subject = tables->subjects.find(iri)) {
      record.label = copy_of(subject->label);
      record.description = copy_of(subject->description);
    }
    model.classes.push_back(std::move(record));
  }
  model.object_properties.reserve(tables->properties.items().size());
  for (auto& [iri, record] : tables->properties.items()) {
    OntologyProperty property{.iri = iri, .domains = std::move(record.domains), .ranges = std::move(record.ranges)};
    if (const auto* subject = tables->subjects.find(iri)) {
      property.label = copy_of(subject->label);
      property.description = copy_of(subject->description);
    }
    model.object_properties.push_back(std::move(property));
  }
  for (auto& [iri, subject] : tables->subjects.items()) {
    if (subject.types.empty()) continue;
    bool named = false;
    std::optional<std::string> class_iri;
    for (const auto& type : subject.types) {
      if (type == kNamedIndividual) named = true;
      // The first type outside OWL and RDFS becomes the class. A subject typed only owl:Class has
      // none and is skipped; one typed only owl:NamedIndividual is kept without a class.
      if (!class_iri && !type.starts_with(kOwl) && !type.starts_with(kRdfs)) class_iri = type;
    }
    if (!named && !class_iri) continue;
    model.individuals.push_back({.iri = iri,
                                 .class_iri = std::move(class_iri),
                                 .label = text_of(subject.label),
                                 .description = text_of(subject.description),
                                 .properties = std::move(subject.values)});
  }

  model.relations = std::move(tables->links);
  model.relations.insert(model.relations.end(), std::make_move_iterator(restriction_links.begin()),
                         std::make_move_iterator(restriction_links.end()));
  model.subclass_of = std::move(tables->subclass_pairs);
  return model;
}

}  // namespace kavex::ontology

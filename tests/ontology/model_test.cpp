// The two naming operations on IRIs.

#include <gtest/gtest.h>

#include "ontology/model.hpp"

namespace kavex::ontology {
namespace {

// Checks how IRIs are shortened for display and how two models are joined, with tables of inputs
// and exact results. split_iri cuts after the last '#', and looks for the last '/' only if there
// is no '#'; with neither, the whole text is the local name. namespace_prefix_for_iri puts a
// prefix before the local name where it can find one and otherwise gives the bare local name.
TEST(SplitIri, TakesTheTextAfterTheLastHashElseSlash) {
  static constexpr struct { std::string_view iri, local; } kCases[] = {
      {"http://www.w3.org/2002/07/owl#Class", "Class"},
      {"file:///data/a/b", "b"},
      {"file:///data/a/b#", ""},
      {"file:///data/a/b/", ""},
      {"Thing", "Thing"},
      {"file:///data/a#b/c", "b/c"},  // the last '#' even with a '/' after it
      {"schema:knows", "schema:knows"},
      {"x#y#z", "z"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.iri);
    EXPECT_EQ(split_iri(c.iri), c.local);
  }
}

// The rows show an order of rules. A known namespace wins first; an OBO IRI is then split at '_',
// so GO_0008150 becomes GO:0008150. Next, an IRI with '#' takes its prefix from the last path
// segment less .owl, .rdf or .ttl: onto.owl#Person gives onto:Person. If that segment is empty or
// there is no slash, as in urn:x#y, no prefix is written.
TEST(NamespacePrefix, WellKnownOboFragmentAndFallback) {
  static constexpr struct { std::string_view iri, prefixed; } kCases[] = {
      {"http://www.w3.org/2000/01/rdf-schema#label", "rdfs:label"},
      {"http://www.w3.org/2002/07/owl#", "owl:"},
      {"http://www.w3.org/1999/02/22-rdf-syntax-ns#type", "rdf:type"},
      {"http://www.w3.org/2001/XMLSchema#string", "xsd:string"},
      {"http://purl.org/dc/elements/1.1/title", "dc:title"},
      {"http://purl.org/dc/terms/title", "dcterms:title"},  // before the fragment rule
      {"http://xmlns.com/foaf/0.1/Person", "foaf:Person"},
      {"http://www.w3.org/2004/02/skos/core#Concept", "skos:Concept"},
      {"http://schema.org/name", "schema:name"},
      {"https://schema.org/name", "schema:name"},
      {"HTTP://schema.org/name", "name"},  // case-sensitive: no row matches
      {"https://schema.org/Person", "schema:Person"},
      {"http://purl.obolibrary.org/obo/GO_0008150", "GO:0008150"},
      {"http://purl.obolibrary.org/obo/NCBITaxon_9606", "NCBITaxon:9606"},
      {"http://purl.obolibrary.org/obo/RO_0002_x", "RO:0002_x"},  // split at the first '_'
      {"http://purl.obolibrary.org/obo/go.owl", "go.owl"},
      {"http://purl.obolibrary.org/obo/go.owl#x", "go:x"},
      {"file:///data/onto.owl#Person", "onto:Person"},
      {"file:///data/onto.rdf#Person", "onto:Person"},
      {"file:///data/onto.ttl#Person", "onto:Person"},
      {"file:///data/onto#Person", "onto:Person"},
      {"file:///data/a.ttl#", "a:"},
      {"file:///data/abcd#Y", "abcd:Y"},      // four bytes, not a suffix
      {"file:///data/.owl#X", "X"},           // the segment becomes empty
      {"file:///data/onto.OWL#Y", "onto.OWL:Y"},  // suffixes are case-sensitive
      {"file:///data/#Person", "Person"},
      {"file:///data/people/Person", "Person"},
      {"urn:x#y", "y"},
      {"Thing", "Thing"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.iri);
    EXPECT_EQ(namespace_prefix_for_iri(c.iri), c.prefixed);
  }
}

TEST(OntologyModel, AppendJoinsEveryList) {
  // The two models fill different lists on purpose: a starts without properties, individuals and
  // subclass pairs, and b has no relations, so joining onto an empty list and joining an empty
  // list are both covered.
  OntologyModel a{.classes = {{.iri = "a"}}, .relations = {{"a", "b", "t"}}};
  OntologyModel b{.classes = {{.iri = "b"}}, .object_properties = {{.iri = "p"}}, .individuals = {{.iri = "i"}},
                  .subclass_of = {{"b", "a"}}};
  a.append(std::move(b));
  ASSERT_EQ(a.classes.size(), 2u);
  // Items of the argument go after the ones already there, so the order of the receiving model is
  // kept.
  EXPECT_EQ(a.classes[1].iri, "b");
  EXPECT_EQ(a.object_properties.size(), 1u);
  EXPECT_EQ(a.individuals.size(), 1u);
  EXPECT_EQ(a.relations.size(), 1u);
  EXPECT_EQ(a.subclass_of.size(), 1u);
}

}  // namespace
}  // namespace kavex::ontology

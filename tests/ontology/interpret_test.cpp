// The meaning of RDF statements, read from real Turtle and RDF/XML files.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "fixtures.hpp"
#include "ontology/interpret.hpp"
#include "ontology/loader.hpp"
#include "support/test_db.hpp"

namespace kavex::ontology {
namespace {

using kavex::testing::TempDir;
using kavex::testing::write_file;

// Writes small ontology documents to disk, loads them with load_ontology_file and checks which
// classes, properties, individuals and links come out. read() covers the whole path from text to
// OntologyModel, and find_class and find_property then pick records out of that model by IRI.
// turtle_of and rdfxml_of write one list of literals in both syntaxes, so that both readers are
// held to the same answers. Many checks compare whole lists, so the order of the statements in the
// test text matters.
class Interpretation : public ::testing::Test {
 protected:
  // The ending of the name picks the reader and also decides whether kPrefixes goes in front:
  // those lines are Turtle and would spoil an .rdf file, which has to declare its own namespaces.
  OntologyModel read(std::string_view body, std::string_view name = "o.ttl") {
    const auto path = dir_ / name;
    write_file(path, name.ends_with(".ttl") ? std::string(kavex::testing::kPrefixes) + std::string(body)
                                            : std::string(body));
    auto model = load_ontology_file(path.string());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do
    // not compile in a function that returns a model. After a failed load the caller goes on with
    // an empty model.
    EXPECT_TRUE(model.has_value()) << (model ? "" : model.error().text);
    return model ? std::move(*model) : OntologyModel{};
  }
  // The pointer leads into m.classes, so it is good only while that model lives and its list is
  // unchanged. An absent IRI gives nullptr, which callers must test before they dereference.
  const OntologyClass* find_class(const OntologyModel& m, std::string_view iri) {
    auto it = std::find_if(m.classes.begin(), m.classes.end(), [&](const auto& c) { return c.iri == iri; });
    return it == m.classes.end() ? nullptr : &*it;
  }
  const OntologyProperty* find_property(const OntologyModel& m, std::string_view iri) {
    auto it = std::find_if(m.object_properties.begin(), m.object_properties.end(),
                           [&](const auto& p) { return p.iri == iri; });
    return it == m.object_properties.end() ? nullptr : &*it;
  }
  TempDir dir_;
};

// Holds views, not copies; the cases below fill them from string literals, which outlive every
// use.
struct Literal {
  std::string_view predicate;  // prefixed name in Turtle; element name in RDF/XML
  std::string_view text;
  std::string_view lang;  // empty: untagged
};

// The text goes between the quotes unescaped, so it must hold no quote or backslash.
std::string turtle_of(const std::vector<Literal>& literals) {
  std::string out = "<http://example.org/x> a <http://example.org/C>";
  for (const auto& l : literals) {
    // The separator comes before each literal, so the closing dot is right for an empty list too.
    // {"rdfs:label", "Dog", "en"} adds a semicolon, a new line and rdfs:label "Dog"@en.
    out += fmt::format(" ;\n  {} \"{}\"{}", l.predicate, l.text, l.lang.empty() ? "" : "@" + std::string(l.lang));
  }
  return out + " .\n";
}

// Makes the same statements as turtle_of about the same subject. Text is not escaped here either,
// so it must hold no ampersand or opening angle bracket.
std::string rdfxml_of(const std::vector<Literal>& literals) {
  std::string out =
      "<?xml version=\"1.0\"?>\n<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n"
      "  xmlns:rdfs=\"http://www.w3.org/2000/01/rdf-schema#\" xmlns:skos=\"http://www.w3.org/2004/02/skos/core#\"\n"
      "  xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\">\n"
      "<rdf:Description rdf:about=\"http://example.org/x\">\n"
      "  <rdf:type rdf:resource=\"http://example.org/C\"/>\n";
  for (const auto& l : literals) {
    // {0} is used twice, for the opening and the closing tag, while the language attribute {1}
    // goes into the opening tag alone and vanishes for an untagged literal.
    out += fmt::format("  <{0}{1}>{2}</{0}>\n", l.predicate,
                       l.lang.empty() ? "" : fmt::format(" xml:lang=\"{}\"", l.lang), l.text);
  }
  return out + "</rdf:Description>\n</rdf:RDF>\n";
}

// The first literal is kept until a better one comes: "Hund"@de gives way to a later English or
// untagged "Dog", but with only "Chien"@fr and "Hund"@de the first stays. An untagged "Dog" is not
// replaced by a later "Dog2"@en. Labels and descriptions follow this across their several
// predicates.
TEST_F(Interpretation, LabelAndDescriptionLanguagesInTurtleAndRdfXmlAlike) {
  const struct {
    std::vector<Literal> literals;
    // An empty optional means that the model must hold no value at all, which is not the same as
    // an empty string.
    std::optional<std::string_view> label, description;
  } kCases[] = {
      {{{"rdfs:label", "Hund", "de"}, {"rdfs:label", "Dog", "en"}}, "Dog", {}},
      {{{"rdfs:label", "Dog", "en"}, {"rdfs:label", "Hund", "de"}}, "Dog", {}},
      {{{"rdfs:label", "Chien", "fr"}, {"rdfs:label", "Hund", "de"}}, "Chien", {}},
      {{{"rdfs:label", "Dog", ""}, {"rdfs:label", "Dog2", "en"}}, "Dog", {}},
      {{{"rdfs:label", "Hund", "de"}, {"rdfs:label", "Dog", ""}}, "Dog", {}},
      {{{"rdfs:label", "Dog", "EN"}, {"rdfs:label", "Doggy", ""}}, "Doggy", {}},  // EN is not English
      {{{"rdfs:label", "Dog", "en-GB"}, {"rdfs:label", "Hund", "de"}}, "Dog", {}},
      {{{"skos:prefLabel", "Pref", ""}, {"rdfs:label", "Label", ""}}, "Pref", {}},  // one slot for both
      {{{"rdfs:label", "Hund", "de"}, {"skos:prefLabel", "Dog", "en"}}, "Dog", {}},
      {{{"rdfs:comment", "Ein Hund", "de"}, {"dc:description", "A dog", "en"}}, {}, "A dog"},
      {{{"dcterms:description", "First", ""}, {"rdfs:comment", "Second", ""}}, {}, "First"},
      {{{"dc:description", "Un chien", "fr"}, {"dcterms:description", "A dog", ""}}, {}, "A dog"},
  };
  int n = 0;
  for (const auto& c : kCases) {
    for (bool xml : {false, true}) {
      SCOPED_TRACE(fmt::format("case {} {}", n, xml ? "RDF/XML" : "Turtle"));
      // The counter gives each case its own file, and the ending makes read() choose the syntax
      // under test.
      const std::string name = fmt::format("labels{}.{}", n, xml ? "rdf" : "ttl");
      auto model = read(xml ? rdfxml_of(c.literals) : turtle_of(c.literals), name);
      ASSERT_EQ(model.individuals.size(), 1u);
      EXPECT_EQ(model.individuals[0].label, c.label);
      EXPECT_EQ(model.individuals[0].description, c.description);
      // Literals taken as label or description must not be listed a second time as plain
      // properties, and neither must the ones that lost.
      EXPECT_TRUE(model.individuals[0].properties.empty());
    }
    ++n;
  }
}

// The label of zoo:A is read before the statement that makes it a class, so it has to be kept for
// a subject whose kind is not yet known.
TEST_F(Interpretation, ClassesTakeLabelsWhateverTheStatementOrder) {
  auto model = read(
      "zoo:A rdfs:label \"Label A\" ; rdfs:comment \"About A\" .\n"
      "zoo:A a owl:Class .\n"
      "zoo:B a rdfs:Class ; dcterms:description \"Only dcterms\" .\n");
  ASSERT_EQ(model.classes.size(), 2u);
  EXPECT_EQ(model.classes[0].label, "Label A");
  EXPECT_EQ(model.classes[0].description, "About A");
  EXPECT_EQ(model.classes[1].label, std::nullopt);
  EXPECT_EQ(model.classes[1].description, "Only dcterms");
  EXPECT_TRUE(model.individuals.empty());  // typed only with class types
}

// Covers domains given through a blank node with a union list and domains given directly. The two
// differ on duplicates: the union A, B, A yields A, B, while naming zoo:A twice directly yields it
// twice.
TEST_F(Interpretation, DomainUnionsAddMembersOnceAndDirectDomainsKeepDuplicates) {
  auto model = read(
      "zoo:p a owl:ObjectProperty ; rdfs:domain [ owl:unionOf ( zoo:A zoo:B zoo:A ) ] .\n"
      "zoo:q a owl:ObjectProperty ; rdfs:domain zoo:A , zoo:A .\n"
      "zoo:r a owl:ObjectProperty ; rdfs:domain [ owl:unionOf ( zoo:X ) ] ; rdfs:domain [ owl:unionOf ( zoo:Y ) ] .\n"
      "zoo:s rdfs:domain [ owl:unionOf ( zoo:A ) ] .\n"  // no property record: nothing
      "zoo:t schema:domainIncludes zoo:A ; schema:rangeIncludes zoo:B ; rdfs:range zoo:C .\n");
  const auto* p = find_property(model, "http://example.org/zoo#p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->domains, (std::vector<std::string>{"http://example.org/zoo#A", "http://example.org/zoo#B"}));
  const auto* q = find_property(model, "http://example.org/zoo#q");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->domains, (std::vector<std::string>{"http://example.org/zoo#A", "http://example.org/zoo#A"}));
  const auto* r = find_property(model, "http://example.org/zoo#r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->domains, (std::vector<std::string>{"http://example.org/zoo#Y"}));  // the later blank domain
  EXPECT_EQ(find_property(model, "http://example.org/zoo#s"), nullptr);
  // zoo:t has no rdf:type; its schema.org domain and range statements are enough to make it a
  // property, and rdfs:range adds to the same list.
  const auto* t = find_property(model, "http://example.org/zoo#t");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->domains, (std::vector<std::string>{"http://example.org/zoo#A"}));
  EXPECT_EQ(t->ranges, (std::vector<std::string>{"http://example.org/zoo#B", "http://example.org/zoo#C"}));
  // Domain and range statements describe a property, so they must not also show up as links
  // between zoo:t and the classes.
  EXPECT_TRUE(model.relations.empty());
}

TEST_F(Interpretation, AUnionWalkStopsAfterOneHundredCells) {
  std::string members;
  // Each member takes one list cell, so 150 members are 50 more than the walk visits. It keeps M0
  // to M99 and drops the rest without an error.
  for (int i = 0; i < 150; ++i) members += fmt::format(" zoo:M{}", i);
  auto model = read("zoo:p a owl:ObjectProperty ; rdfs:domain [ owl:unionOf (" + members + " ) ] .\n");
  ASSERT_EQ(model.object_properties.size(), 1u);
  ASSERT_EQ(model.object_properties[0].domains.size(), 100u);
  EXPECT_EQ(model.object_properties[0].domains.back(), "http://example.org/zoo#M99");
}

// The list is spelled out with rdf:first and rdf:rest because the bracket syntax cannot make a
// cell point back. The walk goes c1, c2, c1 and so on; as union members are added once, the result
// is A, B however many rounds it makes.
TEST_F(Interpretation, CyclicUnionListEnds) {
  auto model = read(
      "zoo:p a owl:ObjectProperty ; rdfs:domain _:u .\n"
      "_:u owl:unionOf _:c1 .\n"
      "_:c1 rdf:first zoo:A ; rdf:rest _:c2 .\n"
      "_:c2 rdf:first zoo:B ; rdf:rest _:c1 .\n");
  ASSERT_EQ(model.object_properties.size(), 1u);
  EXPECT_EQ(model.object_properties[0].domains,
            (std::vector<std::string>{"http://example.org/zoo#A", "http://example.org/zoo#B"}));
}

// zoo:Car has four blank superclasses. hasPart appears in two of them but is listed once, colour
// comes from a cardinality, and the one without owl:onProperty adds nothing. Of the value
// restrictions, someValuesFrom makes a link and allValuesFrom does not.
TEST_F(Interpretation, RestrictionsCountOnlyForDeclaredClasses) {
  auto model = read(
      "zoo:Car a owl:Class ; rdfs:subClassOf [ a owl:Restriction ; owl:onProperty zoo:hasPart ;\n"
      "    owl:someValuesFrom zoo:Wheel ] , [ owl:onProperty zoo:hasPart ; owl:allValuesFrom zoo:Part ] ,\n"
      "    [ owl:onProperty zoo:colour ; owl:cardinality 1 ] , [ owl:someValuesFrom zoo:Nothing ] .\n"
      "zoo:Boat rdfs:subClassOf [ owl:onProperty zoo:hasPart ; owl:someValuesFrom zoo:Hull ] .\n"
      "zoo:Car zoo:madeBy zoo:Factory .\n");
  const auto* car = find_class(model, "http://example.org/zoo#Car");
  ASSERT_NE(car, nullptr);
  EXPECT_EQ(car->properties,
            (std::vector<std::string>{"http://example.org/zoo#hasPart", "http://example.org/zoo#colour"}));
  // The statement link first, then the restriction link.
  ASSERT_EQ(model.relations.size(), 2u);
  // The third field is the local name of the predicate, not its full IRI.
  EXPECT_EQ(model.relations[0], (OntologyLink{"http://example.org/zoo#Car", "http://example.org/zoo#Factory", "madeBy"}));
  EXPECT_EQ(model.relations[1], (OntologyLink{"http://example.org/zoo#Car", "http://example.org/zoo#Wheel", "hasPart"}));
  // The superclasses here are all blank nodes, which leave no subclass pair behind.
  EXPECT_TRUE(model.subclass_of.empty());
  EXPECT_EQ(find_class(model, "http://example.org/zoo#Boat"), nullptr);
}

// Each statement with _:x as subject or object has to vanish, even its label and type. What
// remains is one link and one subclass pair, both between named nodes.
TEST_F(Interpretation, BlankNodesNeverReachTheModel) {
  auto model = read(
      "zoo:a zoo:knows _:x .\n"
      "_:x zoo:knows zoo:b .\n"
      "_:x a zoo:Person ; rdfs:label \"blank\" .\n"
      "zoo:a a _:x .\n"
      "zoo:a zoo:knows zoo:b .\n"
      "zoo:a rdfs:subClassOf zoo:b .\n");
  EXPECT_EQ(model.relations, (std::vector<OntologyLink>{{"http://example.org/zoo#a", "http://example.org/zoo#b", "knows"}}));
  EXPECT_TRUE(model.individuals.empty());  // zoo:a is typed only with a blank node
  // The pair is kept although neither zoo:a nor zoo:b is declared a class.
  EXPECT_EQ(model.subclass_of.size(), 1u);
}

// A subject becomes an individual when it has a type other than owl:Class, rdfs:Class or
// owl:ObjectProperty. zoo:plain has no type and is left out, while zoo:both has one type of each
// sort and lands in two lists.
TEST_F(Interpretation, WhoIsAnIndividual) {
  auto model = read(
      "zoo:rex a zoo:Dog ; zoo:age \"42\"^^<http://www.w3.org/2001/XMLSchema#int> ; zoo:name \"Rex\"@en .\n"
      "zoo:named a owl:NamedIndividual .\n"
      "zoo:both a owl:Class , zoo:Thing .\n"
      "zoo:klass a owl:Class .\n"
      "zoo:prop a owl:ObjectProperty .\n"
      "zoo:rdfsOnly a rdfs:Class .\n"
      "zoo:plain rdfs:label \"no type\" .\n"
      "zoo:rp a rdf:Property ; rdfs:domain zoo:Dog .\n");
  std::vector<std::string> iris;
  for (const auto& i : model.individuals) iris.push_back(i.iri);
  EXPECT_EQ(iris, (std::vector<std::string>{"http://example.org/zoo#rex", "http://example.org/zoo#named",
                                            "http://example.org/zoo#both", "http://example.org/zoo#rp"}));
  EXPECT_EQ(model.individuals[0].class_iri, "http://example.org/zoo#Dog");
  // Keys are local names, and values keep just their text: the datatype of "42" and the language
  // tag of "Rex" are dropped.
  EXPECT_EQ(model.individuals[0].properties,
            (std::vector<std::pair<std::string, std::string>>{{"age", "42"}, {"name", "Rex"}}));
  // owl:NamedIndividual makes zoo:named an individual but is not reported as its class.
  EXPECT_EQ(model.individuals[1].class_iri, std::nullopt);
  EXPECT_EQ(model.individuals[2].class_iri, "http://example.org/zoo#Thing");
  EXPECT_EQ(model.individuals[3].class_iri, "http://www.w3.org/1999/02/22-rdf-syntax-ns#Property");
  EXPECT_NE(find_class(model, "http://example.org/zoo#both"), nullptr);  // a class and an individual
  EXPECT_NE(find_property(model, "http://example.org/zoo#rp"), nullptr);
}

// A fragment is appended to the file's own IRI, while a relative path replaces its last segment,
// so sub/Thing ends up beside the file and not below it.
TEST_F(Interpretation, RelativeIrisResolveAgainstTheFileIri) {
  auto model = read("<#Local> a owl:Class .\n<sub/Thing> a owl:Class .\n", "my onto.ttl");
  ASSERT_EQ(model.classes.size(), 2u);
  // The space is written as %20 by hand, so the expected value does not depend on the encoder
  // under test.
  const std::string base = "file://" + (dir_ / "my%20onto.ttl").string();
  EXPECT_EQ(model.classes[0].iri, base + "#Local");
  EXPECT_EQ(model.classes[1].iri, "file://" + (dir_ / "sub/Thing").string());
}

// The tag must be "en" itself or go on with a hyphen, which is why "eng" fails. A missing tag is
// not English here, although the label rules rank an untagged literal above a foreign one.
TEST(EnglishTag, IsCaseSensitive) {
  EXPECT_TRUE(is_english("en"));
  EXPECT_TRUE(is_english("en-GB"));
  EXPECT_FALSE(is_english("EN"));
  EXPECT_FALSE(is_english("eng"));
  EXPECT_FALSE(is_english("En-gb"));
  EXPECT_FALSE(is_english(std::nullopt));
}

}  // namespace
}  // namespace kavex::ontology

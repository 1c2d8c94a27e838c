#pragma once
// Fixture files for the ontology tests: written by the tests themselves, the RDF/XML forms made
// from the Turtle ones by rapper.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/test_db.hpp"

namespace kavex::testing {

// Converts a Turtle file to RDF/XML with rapper; the base of both is the Turtle file's IRI, so
// the output holds absolute IRIs only.
inline void turtle_to_rdfxml(const std::filesystem::path& ttl, const std::filesystem::path& out) {
  const std::string command = "rapper -q -i turtle -o rdfxml '" + ttl.string() + "' > '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

inline constexpr std::string_view kPrefixes =
    "@prefix owl: <http://www.w3.org/2002/07/owl#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix skos: <http://www.w3.org/2004/02/skos/core#> .\n"
    "@prefix dc: <http://purl.org/dc/elements/1.1/> .\n"
    "@prefix dcterms: <http://purl.org/dc/terms/> .\n"
    "@prefix schema: <http://schema.org/> .\n"
    "@prefix zoo: <http://example.org/zoo#> .\n";

// The zoo: three classes, a property, one individual with two values and a link to nothing.
inline constexpr std::string_view kZooBody =
    "zoo:Animal a owl:Class ; rdfs:label \"Animal\" ; rdfs:comment \"A living creature.\" .\n"
    "zoo:Mammal a owl:Class ; rdfs:label \"Mammal\" ; rdfs:subClassOf zoo:Animal .\n"
    "zoo:Keeper a owl:Class .\n"
    "zoo:feeds a owl:ObjectProperty ; rdfs:label \"feeds\" ; rdfs:domain zoo:Keeper ; rdfs:range zoo:Animal .\n"
    "zoo:leo a owl:NamedIndividual , zoo:Mammal ; rdfs:label \"Leo\" ; zoo:weight \"190\" ;\n"
    "    zoo:motto \"roar|purr\" ; zoo:livesIn zoo:savanna .\n";

inline std::string zoo_turtle() { return std::string(kPrefixes) + std::string(kZooBody); }

inline constexpr std::string_view kRdfXmlHead =
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
    "xmlns:rdfs=\"http://www.w3.org/2000/01/rdf-schema#\" xmlns:owl=\"http://www.w3.org/2002/07/owl#\">\n";

// RDF/XML whose internal entity "e", of `bytes` letters, is used `uses` times in a class label.
inline std::string rdfxml_entity_uses(std::size_t bytes, int uses) {
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE rdf:RDF [\n<!ENTITY e \"" + std::string(bytes, 'x') +
                    "\">\n]>\n" + std::string(kRdfXmlHead) + "<owl:Class rdf:about=\"http://example.org/C\"><rdfs:label>";
  for (int i = 0; i < uses; ++i) doc += "&e;";
  return doc + "</rdfs:label></owl:Class>\n</rdf:RDF>\n";
}

// RDF/XML whose elements nest `depth` (at least 2) deep, rdf:RDF counted: descriptions, each the
// object of an rdfs:seeAlso of the one around it, down to the class "bottom" (labelled when the
// depth is odd, since node elements lie at even depths).
inline std::string rdfxml_nested(int depth) {
  const int bottom = depth % 2 == 0 ? depth : depth - 1;
  std::string doc(kRdfXmlHead), close = "</rdf:RDF>\n";
  for (int level = 2; level < bottom; level += 2) {
    doc += "<rdf:Description rdf:about=\"http://example.org/n" + std::to_string(level) + "\"><rdfs:seeAlso>";
    close = "</rdfs:seeAlso></rdf:Description>" + close;
  }
  doc += "<owl:Class rdf:about=\"http://example.org/bottom\">";
  if (bottom < depth) doc += "<rdfs:label>bottom</rdfs:label>";
  return doc + "</owl:Class>" + close;
}

}  // namespace kavex::testing

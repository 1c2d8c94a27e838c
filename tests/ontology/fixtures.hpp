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

}  // namespace kavex::testing

// Reading ontology files: the choice of reader, the JSON-LD keys, the base IRI, every error text,
// and files made to hurt (entity bombs, external entities, a DTD on the network, deep nesting,
// a FIFO, bad UTF-8).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/utf8.hpp"
#include "fixtures.hpp"
#include "ontology/base_iri.hpp"
#include "ontology/jsonld_reader.hpp"
#include "ontology/loader.hpp"
#include "support/test_db.hpp"

namespace kavex::ontology {
namespace {

using kavex::testing::TempDir;
using kavex::testing::write_file;

// Pins which reader a file gets, how its path becomes a base IRI, and the exact model or error
// text that comes back. Helpers such as file_extension, iri_fault and parse_json_capped are called
// directly; the other tests go through the Files fixture, where write() puts a document on disk
// and error_of() turns the outcome of load_ontology_file into one string. Hostile builds on Files
// and opens a loopback listener in SetUp. Its port is written into the documents, so a reader that
// tries to fetch something leaves a connection waiting there.
TEST(OntologyFormat, ChosenByTheLowerCasedExtension) {
  static constexpr struct { std::string_view path; std::optional<OntologyFormat> format; } kCases[] = {
      {"/d/a.ttl", OntologyFormat::Turtle},    {"/d/a.TTL", OntologyFormat::Turtle},
      {"/d/a.rdf", OntologyFormat::RdfXml},    {"/d/a.Owl", OntologyFormat::RdfXml},
      {"/d/a.xml", OntologyFormat::RdfXml},    {"/d/a.jsonld", OntologyFormat::JsonLd},
      {"/d/a.Jsonld", OntologyFormat::JsonLd}, {"/d/a.json", OntologyFormat::JsonLd},
      {"/d/a.nt", std::nullopt},               {"/d/a.turtle", std::nullopt},
      {"/d/a.b.ttl", OntologyFormat::Turtle},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    auto extension = file_extension(c.path);
    ASSERT_TRUE(extension);
    EXPECT_EQ(ontology_format_for_extension(*extension), c.format);
  }
  // A name without a dot has no extension, a leading dot belongs to the name, and a dot in a
  // directory does not count. A trailing dot does give an extension, the empty one, which differs
  // from having none.
  EXPECT_EQ(file_extension("/d/noext"), std::nullopt);
  EXPECT_EQ(file_extension("/d/.ttl"), std::nullopt);
  EXPECT_EQ(file_extension("/d.ttl/noext"), std::nullopt);
  EXPECT_EQ(file_extension("/d/a."), "");
}

// Each byte of a disallowed character is encoded by itself, so U+E000 becomes %EE%80%80. '%' has
// to become %25 or it would read as the start of an escape, and a raw '#' or '?' would end the
// path: 100%#? turns into 100%25%23%3F.
TEST(BaseIri, PercentEncodesWhatAnIriMayNotHold) {
  // A hex escape in a C++ literal swallows every hex digit after it, so the letters b and e that
  // follow ü are written as \x62\x65 to keep them separate.
  static constexpr struct { std::string_view path, iri; } kCases[] = {
      {"/data/onto.ttl", "file:///data/onto.ttl"},
      {"/data/my onto.ttl", "file:///data/my%20onto.ttl"},
      {"/data/100%#?.ttl", "file:///data/100%25%23%3F.ttl"},
      {"/data/\xc3\xbc\x62\x65r.ttl", "file:///data/\xc3\xbc\x62\x65r.ttl"},  // ü stays as it is
      {"/data/a\\b\"<>.ttl", "file:///data/a%5Cb%22%3C%3E.ttl"},
      {"/data/\xee\x80\x80.ttl", "file:///data/%EE%80%80.ttl"},  // private use: not in a path
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    auto iri = file_base_iri(c.path);
    ASSERT_TRUE(iri) << iri.error().text;
    EXPECT_EQ(*iri, c.iri);
    // Ties the encoder to the checker tested below: whatever file_base_iri returns, iri_fault must
    // accept.
    EXPECT_EQ(iri_fault(*iri), std::nullopt);
  }
  // The byte 0xFF occurs nowhere in UTF-8, so no IRI can be made and the error comes back in place
  // of a value.
  EXPECT_EQ(file_base_iri("/data/\xff.ttl").error().text, "Invalid base IRI: the path is not valid UTF-8");
}

TEST(BaseIri, CheckerNamesTheFault) {
  static constexpr struct { std::string_view iri; std::optional<std::string_view> fault; } kCases[] = {
      {"file:///a/b", std::nullopt},
      {"http://h/p?q=1#f", std::nullopt},
      {"/no/scheme", "no scheme"},
      {"1x:/a", "no scheme"},
      {"fi_le:/a", "invalid character in scheme at byte 2"},
      {"file:///a b", "invalid character U+0020 at byte 9"},
      {"file:///a%2", "invalid percent-encoding at byte 9"},
      {"file:///a%zz", "invalid percent-encoding at byte 9"},
      {"file:///a#b#c", "second fragment at byte 11"},
      {"file:///\xee\x80\x80", "invalid character U+E000 at byte 8"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.iri);
    EXPECT_EQ(iri_fault(c.iri), c.fault);
  }
}

class Files : public ::testing::Test {
 protected:
  // Returns the full path as a string, so that a call can stand directly inside error_of() or a
  // table of cases.
  std::string write(std::string_view name, std::string_view text) {
    write_file(dir_ / name, text);
    return (dir_ / name).string();
  }
  // A successful load becomes the marker "<model>", which lets one string comparison cover both
  // outcomes and makes an unexpected success readable in the failure output.
  std::string error_of(const std::string& path) {
    auto model = load_ontology_file(path);
    return model ? "<model>" : model.error().text;
  }
  TempDir dir_;
};

TEST_F(Files, ErrorTexts) {
  const std::string fifo = (dir_ / "x.ttl").string();
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // loader that opened it like a plain file would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string fifo_json = (dir_ / "x.jsonld").string();
  ASSERT_EQ(::mkfifo(fifo_json.c_str(), 0600), 0);
  // The write() calls run while the table is built, so the files are on disk before the loop
  // starts; missing.ttl is deliberately never created. The same fault can have two wordings: a
  // FIFO fails at opening for Turtle but at reading for JSON-LD.
  const struct {
    std::string path;
    std::string error;
  } kCases[] = {
      {write("noext", ""), "Cannot determine file extension"},
      {write(".ttl", ""), "Cannot determine file extension"},
      {write("a.\xff", ""), "Cannot determine file extension"},
      {write("a.nt", ""), "Unsupported ontology format: .nt"},
      {write("a.Turtle", ""), "Unsupported ontology format: .Turtle"},
      {(dir_ / "missing.ttl").string(), std::string("Failed to open file: ") + std::strerror(ENOENT)},
      {fifo, "Failed to open file: Not a regular file: " + fifo},
      {fifo_json, "Failed to read file: Not a regular file: " + fifo_json},
      {write("bad.jsonld", "{\"a\": \"\xc3\x28\"}"), "Failed to read file: stream did not contain valid UTF-8"},
      {write("top.jsonld", "[{\"@id\": \"x\"}]"), "Invalid JSON-LD structure"},
      {write("top.json", "\"text\""), "Invalid JSON-LD structure"},
      {write("\xff.ttl", "<a:b> a <a:c> ."), "Invalid base IRI: the path is not valid UTF-8"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(error_of(c.path), c.error);
  }
  // Only the beginning is compared, since the rest of the message is worded by the JSON library.
  // An empty file is an error here, unlike an empty Turtle file.
  EXPECT_TRUE(error_of(write("empty.jsonld", "")).starts_with("Invalid JSON: [json.exception.parse_error.101]"));
  // A complete value followed by more text must be refused, so the parser has to look at the input
  // to its very end.
  EXPECT_TRUE(error_of(write("trail.jsonld", "{} x")).starts_with("Invalid JSON: "));
}

TEST_F(Files, SyntaxErrorOnTheLastLineGivesNoModel) {
  std::string text(kavex::testing::kPrefixes);
  // These 2000 classes are valid and parsed before the fault is met, so the test shows that they
  // are thrown away and not returned as a partial model.
  for (int i = 0; i < 2000; ++i) text += fmt::format("zoo:C{} a owl:Class .\n", i);  // several chunks
  text += "zoo:broken a owl:Class ;;; ] .\n";
  const auto error = error_of(write("late.ttl", text));
  EXPECT_TRUE(error.starts_with("Parse error: ")) << error;
  // The line is counted from the start of the file, so it includes the lines of kPrefixes; adding
  // a line there moves this number.
  EXPECT_NE(error.find("at line 2009"), std::string::npos) << error;
  const auto xml_error = error_of(write("late.rdf", "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n<oops"));
  EXPECT_TRUE(xml_error.starts_with("Parse error: ")) << xml_error;
}

// A note's text goes out as JSON: bytes that are not UTF-8 must never reach the model. The Turtle
// reader used to pass them through into labels, values and IRIs.
TEST_F(Files, BytesThatAreNotUtf8NeverReachTheModel) {
  // The Turtle text has bad bytes in a literal, in an object IRI and in a subject IRI; the byte
  // 0xC3 opens a two-byte character that never finishes. The RDF/XML text has them in an
  // attribute.
  for (const auto& [name, text] : {
           std::pair{"u.ttl", "<http://e.org/a> a <http://e.org/C> ; <http://e.org/p> \"bad \xff\xfe here\" ;\n"
                              "  <http://e.org/q> <http://e.org/b\xc3> .\n<http://e.org/c\xff> a <http://e.org/C> .\n"},
           std::pair{"u.rdf", "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                              "<rdf:Description rdf:about=\"http://e.org/a\xff\"><rdf:type rdf:resource=\"http://e.org/C\"/>"
                              "</rdf:Description></rdf:RDF>"}}) {
    SCOPED_TRACE(name);
    auto model = load_ontology_file(write(name, text));
    // The whole load has to fail; leaving out just the statements with the bad bytes would not be
    // enough. ASSERT also keeps error() from being called on a result that holds a model.
    ASSERT_FALSE(model.has_value());
    EXPECT_TRUE(model.error().text.starts_with("Parse error: ")) << model.error().text;
  }
}

// A \u or \U escape that names no character is valid UTF-8 text, but the reader decodes it into
// bytes that are not: the refusal used to be "statement text is not valid UTF-8", with no line.
TEST_F(Files, AnEscapeThatNamesNoCharacterIsNamedWithItsLine) {
  // The escape begins 2 bytes before the first chunk ends, so its digits arrive in the second.
  const std::string split_line = "#" + std::string(8175, 'x') + "\n";
  // D800 to DFFF are surrogates, which stand for no character alone. For the case across two
  // chunks, split_line is 8177 bytes and 13 more come before the backslash, so the escape starts
  // at offset 8190 and its digits at 8192. The line reported is that of the escape, not the one
  // where its string or statement began.
  const struct {
    std::string_view name;
    std::string text;
    std::string error;
  } kCases[] = {
      {"short", "<http://e.org/a> <http://e.org/p> \"\\uD800\" .\n",
       "Parse error at line 1: escape \\uD800 is not a character"},
      {"eight digits, in a long string over two lines", "<a:x> <a:p> \"\"\"one\ntwo \\U0000DFFF\"\"\" .\n",
       "Parse error at line 2: escape \\U0000DFFF is not a character"},
      {"after a comment and a string that only look like it",
       "# \"\\uD800\"\n<a:x> <a:p> \"\\\\uD800\", 'it\\'s', \"x\\udc00\" .\n",
       "Parse error at line 2: escape \\udc00 is not a character"},
      {"after lines ended by CR LF", "<a:x> <a:p> \"a\" ;\r\n <a:q> \"b\" ;\r\n <a:r> '\\uDBFF' .\r\n",
       "Parse error at line 3: escape \\uDBFF is not a character"},
      {"across two chunks", split_line + "<a:x> <a:p> \"\\uDFFF\" .\n",
       "Parse error at line 2: escape \\uDFFF is not a character"},
      {"in an IRI", "<a:x> <a:p> <http://e.org/#\\uDABC> .\n", "Parse error at line 1: escape \\uDABC is not a character"},
      {"the first of a pair: each escape is one code point", "<a:x> <a:p> \"\\uD83D\\uDE00\" .\n",
       "Parse error at line 1: escape \\uD83D is not a character"},
      {"a backslash escaped before it: no escape", "<a:x> <a:p> \"\\\\uD800\" .\n", "<model>"},
      // Raw bytes refused first are not blamed on an escape further on.
      {"raw bytes that are not UTF-8 before it", "<a:x> <a:p> \"\xff\" .\n<a:y> <a:p> \"\\uD800\" .\n",
       "Parse error: statement text is not valid UTF-8"},
      {"a raw surrogate before an escaped one", "<a:x> <a:p> \"\xed\xb0\x80\" .\n<a:y> <a:p> \"\\uD800\" .\n",
       "Parse error: statement text is not valid UTF-8"},
      {"past U+10FFFF, which the reader refuses itself", "<a:x> <a:p> \"\\U00110000\" .\n",
       "Parse error: Turtle string error - illegal Unicode character with code point #x110000 (max #x10FFFF). at line 1"},
  };
  for (const auto& c : kCases) {
    // The cases share one file name, so the trace has to carry the case's own description.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(write("escapes.ttl", c.text)), c.error);
  }
}

// A document that says nothing is a success with an empty model. For JSON-LD that takes at least
// an empty object, which has no @id and therefore gives no node.
TEST_F(Files, EmptyDocumentsGiveEmptyModels) {
  for (const auto& [name, text] : {std::pair{"e.ttl", ""}, std::pair{"c.ttl", "# only a comment\n"},
                                   std::pair{"e.rdf", "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>"},
                                   std::pair{"e.jsonld", "{}"}}) {
    SCOPED_TRACE(name);
    auto model = load_ontology_file(write(name, text));
    ASSERT_TRUE(model) << model.error().text;
    EXPECT_EQ(*model, OntologyModel{});
  }
}

TEST_F(Files, JsonLdIsCappedInDepthAndSize) {
  // Brackets nested 100,000 deep fit in 200 KB, so the size limit cannot be what refuses them.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_EQ(error_of(write("deep.jsonld", deep)), "Invalid JSON: nesting deeper than 256");
  // Builds objects inside objects around the number 1. The text is valid JSON, so depth is the one
  // thing left to complain about, and it shows that objects count like arrays.
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < 100'000; ++i) s += "{\"a\":";
    return s + "1" + std::string(100'000, '}');
  }();
  EXPECT_EQ(error_of(write("deep_objects.jsonld", objects)), "Invalid JSON: nesting deeper than 256");
  // Both sides of the cap: 256 levels are read.
  EXPECT_TRUE(parse_json_capped(std::string(256, '[') + std::string(256, ']')).has_value());
  // One level more than the accepted 256, so the pair fixes the exact edge of the cap.
  EXPECT_EQ(parse_json_capped(std::string(257, '[') + std::string(257, ']')).error().text,
            "Invalid JSON: nesting deeper than 256");

  const std::string big = (dir_ / "big.jsonld").string();
  { std::ofstream(big) << "{}"; }
  // The file grows to one byte over the limit. The zero bytes after {} are not JSON, so the error
  // text expected below also shows that the size is judged before the content.
  std::filesystem::resize_file(big, kMaxJsonLdBytes + 1);  // sparse: nothing is written
  EXPECT_EQ(error_of(big), "Failed to read file: file exceeds 64 MiB");
}

// One document holds a node for each rule, and the checks below walk through the result. Names
// stay as written, because @context is not applied: ex:Person is not expanded. Entries without a
// string @id and entries that are not objects are skipped.
TEST(JsonLd, EveryKeyOfTheVocabulary) {
  constexpr std::string_view kDoc = R"({"@context": {"ex": "http://example.org/"}, "@graph": [
    {"@id": "ex:Person", "@type": ["owl:Class", "rdfs:Class"],
     "rdfs:label": [{"@value": "Person", "@language": "de"}, "Second"], "rdfs:comment": "A human."},
    {"@id": "ex:Org", "@type": "http://www.w3.org/2002/07/owl#Class", "rdfs:label": {"@value": "direct"},
     "label": ["Organisation", "Org"], "comment": ["array"], "description": "An organisation."},
    {"@id": "ex:alice", "@type": ["owl:NamedIndividual", "http://www.w3.org/2002/07/owl#Thing", 7, "ex:Person"],
     "zeta": "last", "name": "Alice", "age": 42, "height": 1.5, "big": 1e300, "member": true, "nothing": null,
     "ex:knows": {"@id": "ex:bob"}, "ex:worksFor": [{"@id": "ex:acme"}, "text", {"noid": 1}, {"@id": 3}],
     "http://example.org/v#likes": {"@id": "ex:tea"}, "nested": {"x": 1}, "rdfs:comment": "Described",
     "@extra": "skipped", "rdfs:label": [], "skos:prefLabel": "not reached"},
    {"@type": "ex:Person", "name": "no id"},
    {"@id": 5},
    "not a node",
    {"@id": "ex:rc", "@type": "rdfs:Class", "skos:prefLabel": [{"@value": 9}], "dc:description": "dc"},
    {"@id": "_:b0", "@type": "owl:Thing", "label": "L", "rdfs:label": "R", "rdfs:comment": ["a"], "comment": 1}
  ]})";
  auto model = read_jsonld_text(kDoc);
  ASSERT_TRUE(model) << model.error().text;
  ASSERT_EQ(model->classes.size(), 2u);
  // A label array gives its first item, here an object with @value. Its language tag "de" does not
  // matter, as this reader does not rank languages.
  EXPECT_EQ(model->classes[0], (OntologyClass{.iri = "ex:Person", .label = "Person", .description = "A human."}));
  // A label that is a bare object is passed over, so "direct" is not used and the "label" array
  // supplies "Organisation". A comment in an array is passed over likewise, and "description" is
  // used.
  EXPECT_EQ(model->classes[1],
            (OntologyClass{.iri = "ex:Org", .label = "Organisation", .description = "An organisation."}));
  // These are alice, ex:rc and _:b0. Unlike the Turtle and RDF/XML readers, this one keeps a node
  // whose name is blank.
  ASSERT_EQ(model->individuals.size(), 3u);
  const auto& alice = model->individuals[0];
  EXPECT_EQ(alice.iri, "ex:alice");
  // The class is the first type that is a string and neither owl:NamedIndividual nor owl:Thing, in
  // short or full form, so three entries are passed over before ex:Person.
  EXPECT_EQ(alice.class_iri, "ex:Person");
  EXPECT_EQ(alice.label, "Alice");  // "rdfs:label" is an empty array; "label" absent; then "name"
  EXPECT_EQ(alice.description, "Described");
  // Strings and numbers become properties, sorted by key and not in document order. Booleans,
  // nulls and objects without @id are dropped. "name" stays in the list although it also served as
  // the label, whereas rdfs:comment does not.
  EXPECT_EQ(alice.properties, (std::vector<std::pair<std::string, std::string>>{
                                  {"age", "42"}, {"big", "1e+300"}, {"height", "1.5"}, {"name", "Alice"},
                                  {"skos:prefLabel", "not reached"}, {"zeta", "last"}}));
  // rdfs:Class does not make a class in this reader, so the node becomes an individual of that
  // type. Its prefLabel holds the number 9, not a string, and so gives no label; dc:description is
  // used as description and still listed.
  EXPECT_EQ(model->individuals[1], (OntologyIndividual{.iri = "ex:rc", .class_iri = "rdfs:Class",
                                                       .description = "dc",
                                                       .properties = {{"dc:description", "dc"}}}));
  // rdfs:label is preferred to "label", and "L" is not listed as a property either. The numeric
  // comment cannot be a description, so it is kept as a property with the text "1".
  EXPECT_EQ(model->individuals[2], (OntologyIndividual{.iri = "_:b0", .label = "R", .properties = {{"comment", "1"}}}));
  // A value links when it is an object with a string @id, alone or in an array, so three of the
  // four worksFor items are dropped. The link name is cut after '#' for a full IRI but keeps the
  // prefix in ex:knows.
  EXPECT_EQ(model->relations, (std::vector<OntologyLink>{{"ex:alice", "ex:bob", "ex:knows"},
                                                        {"ex:alice", "ex:acme", "ex:worksFor"},
                                                        {"ex:alice", "ex:tea", "likes"}}));
  EXPECT_TRUE(model->object_properties.empty());
  EXPECT_TRUE(model->subclass_of.empty());
}

// Here @graph is an object, not an array, so it is not opened and the outer object is itself the
// node.
TEST(JsonLd, TopLevelObjectIsTheOnlyNode) {
  auto single = read_jsonld_text(R"({"@id": "ex:x", "@graph": {"@id": "ignored"}, "b": "2", "a": "1"})");
  ASSERT_TRUE(single);
  ASSERT_EQ(single->individuals.size(), 1u);
  EXPECT_EQ(single->individuals[0].properties,
            (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}}));
}

// RDF/XML made to expand, to read local files or to reach the network.
class Hostile : public Files {
 protected:
  // Port 0 lets the kernel choose a free port, so test runs side by side do not collide. The real
  // number is known only after bind, hence the getsockname call.
  void SetUp() override {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // From here on the kernel completes connections by itself and queues them, so an attempt to
    // fetch is visible without anyone calling accept.
    ASSERT_EQ(::listen(listener_, 8), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
  }
  // gtest runs this even when an ASSERT in SetUp has failed; if socket() was what failed, the
  // descriptor is -1 and close just reports an error.
  void TearDown() override { ::close(listener_); }
  // A listening socket turns readable when a connection waits in its queue. Nothing is taken from
  // the queue, so one arrival keeps the answer true for the rest of the test. A quiet socket costs
  // the full 200 ms on each call.
  bool connection_arrived() {
    pollfd p{listener_, POLLIN, 0};
    return ::poll(&p, 1, 200) > 0;
  }
  // Every literal and IRI of the model, joined: what the file made us read.
  static std::string everything(const OntologyModel& m) {
    // No separators are added, because callers only measure the length or search for a marker.
    std::string out;
    for (const auto& i : m.individuals) {
      out += i.iri + i.label.value_or("") + i.description.value_or("");
      for (const auto& [k, v] : i.properties) out += k + v;
    }
    for (const auto& c : m.classes) out += c.iri + c.label.value_or("");
    for (const auto& l : m.relations) out += l.target_iri;
    return out;
  }
  int listener_ = -1;
  // Kept in host byte order, ready to be printed into a URL.
  int port_ = 0;
};

TEST_F(Hostile, BillionLaughsDoesNotExpand) {
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE rdf:RDF [\n<!ENTITY lol \"lollollollollollollollollollol\">\n";
  // Each entity names the one before it ten times, so lol9 stands for ten to the ninth copies of
  // the base text, from a file of a few kilobytes.
  for (int i = 1; i <= 9; ++i) {
    doc += fmt::format("<!ENTITY lol{} \"", i);
    for (int k = 0; k < 10; ++k) doc += i == 1 ? "&lol;" : fmt::format("&lol{};", i - 1);
    doc += "\">\n";
  }
  doc += "]>\n<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
         "xmlns:rdfs=\"http://www.w3.org/2000/01/rdf-schema#\">\n"
         "<rdf:Description rdf:about=\"http://example.org/x\"><rdf:type rdf:resource=\"http://example.org/C\"/>"
         "<rdfs:label>&lol9;</rdfs:label></rdf:Description></rdf:RDF>\n";
  auto model = load_ontology_file(write("laughs.rdf", doc));
  // Either outcome will do, an error or a model that stayed small; what must not happen is the
  // full expansion.
  if (model) {
    EXPECT_LT(everything(*model).size(), 1'000'000u);
  } else {
    EXPECT_TRUE(model.error().text.starts_with("Parse error: ")) << model.error().text;
  }
}

// One entity used many times: raptor expanded every use, so 106 KB of file made a 200 MB label
// (1.4 GB and 18 s). The total is bounded by the larger of 1 MiB and 10 times the file's size.
TEST_F(Hostile, InternalEntitiesExpandToABoundedTotal) {
  // 1024 uses of 1024 bytes are 1,048,576, exactly the lower bound and still accepted; use 1025
  // passes it. For the bomb, ten times the file's size is slightly more than 1 MiB, so there the
  // size sets the limit.
  const struct {
    std::string name;
    std::size_t bytes;
    int uses;
    bool read;
  } kCases[] = {
      {"at_1mib.rdf", 1024, 1024, true},     // 1 MiB exactly, from a file far smaller
      {"past_1mib.rdf", 1024, 1025, false},  // one byte-run more
      {"bomb.rdf", 100'000, 2'000, false},   // 106 KB of file, 200 MB of text
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name, kavex::testing::rdfxml_entity_uses(c.bytes, c.uses));
    // Works out the limit from the real file size, as the error text quotes the number in bytes.
    const std::uint64_t limit = std::max<std::uint64_t>(1 << 20, 10 * std::filesystem::file_size(path));
    auto model = load_ontology_file(path);
    if (c.read) {
      ASSERT_TRUE(model) << model.error().text;
      ASSERT_EQ(model->classes.size(), 1u);
      // Comparing the whole label shows that text at the limit arrives complete, not cut short.
      EXPECT_EQ(model->classes[0].label, std::string(c.bytes * std::size_t(c.uses), 'x'));
    } else {
      ASSERT_FALSE(model);
      EXPECT_EQ(model.error().text, fmt::format("Parse error: entities expand to more than {} bytes", limit));
    }
  }
  // Uses inside an entity count at every use of the entity around them: 1,000 uses of one that
  // holds 100 uses of a 10 KB one made a 1 GB label of a 14 KB file, in 49 s.
  std::string nested = "<?xml version=\"1.0\"?>\n<!DOCTYPE rdf:RDF [\n<!ENTITY a \"" + std::string(10'000, 'x') +
                       "\">\n<!ENTITY b \"";
  // One use of b makes 100 times 10,000 bytes, or 1,000,000, which is still under the limit of
  // 1,048,576. It is the second of the 1,000 uses that goes over.
  for (int i = 0; i < 100; ++i) nested += "&a;";
  nested += "\">\n]>\n" + std::string(kavex::testing::kRdfXmlHead) +
            "<owl:Class rdf:about=\"http://example.org/C\"><rdfs:label>";
  for (int i = 0; i < 1000; ++i) nested += "&b;";
  EXPECT_EQ(error_of(write("nested_uses.rdf", nested + "</rdfs:label></owl:Class></rdf:RDF>\n")),
            "Parse error: entities expand to more than 1048576 bytes");
  // A big file may expand to ten times its size: entities that stand for namespaces, used for
  // every IRI, as ontology editors write them (here 40,000 uses in a 2.2 MB file).
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE rdf:RDF [\n"
                    "<!ENTITY owl \"http://www.w3.org/2002/07/owl#\">\n"
                    "<!ENTITY ex \"http://example.org/a/rather/long/namespace/of/an/ontology#\">\n]>\n" +
                    std::string(kavex::testing::kRdfXmlHead);
  // Each element expands owl (30 bytes) and ex (58 bytes), so 20,000 of them make 1,760,000 bytes.
  // That is over 1 MiB, so the file loads only because ten times its own size is allowed.
  for (int i = 0; i < 20'000; ++i) {
    doc += fmt::format("<rdf:Description rdf:about=\"&ex;C{}\"><rdf:type rdf:resource=\"&owl;Class\"/>"
                       "<rdfs:label>C{}</rdfs:label></rdf:Description>\n",
                       i, i);
  }
  auto many = load_ontology_file(write("namespaces.rdf", doc + "</rdf:RDF>\n"));
  ASSERT_TRUE(many) << many.error().text;
  ASSERT_EQ(many->classes.size(), 20'000u);
  EXPECT_EQ(many->classes[19'999].iri, "http://example.org/a/rather/long/namespace/of/an/ontology#C19999");
}

// Raptor's work grew with the square of the depth (3.2 MB took 37 s) and the answer was an empty
// model. Elements nested deeper than 256 are refused, as JSON-LD values are.
TEST_F(Hostile, ElementsNestedDeeperThan256AreRefused) {
  // 256 is the deepest accepted nesting and 257 the first refused one. Finding the class at the
  // bottom shows that the accepted files are read all the way down.
  for (int depth : {255, 256}) {
    SCOPED_TRACE(depth);
    auto model = load_ontology_file(write("nested.rdf", kavex::testing::rdfxml_nested(depth)));
    ASSERT_TRUE(model) << model.error().text;
    ASSERT_EQ(model->classes.size(), 1u);
    EXPECT_EQ(model->classes[0].iri, "http://example.org/bottom");
  }
  for (int depth : {257, 258, 20'000}) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(error_of(write("nested.rdf", kavex::testing::rdfxml_nested(depth))),
              "Parse error: nesting deeper than 256");
  }
  // Nesting inside an entity's text counts as well.
  std::string deep = "<?xml version=\"1.0\"?>\n<!DOCTYPE rdf:RDF [\n<!ENTITY d \"";
  // Every round opens two elements, which makes 600 levels. The text is only 19,200 bytes and used
  // once, so the limit on expansion plays no part and depth alone must refuse it.
  for (int i = 0; i < 300; ++i) deep += "<rdfs:seeAlso><rdf:Description>";
  for (int i = 0; i < 300; ++i) deep += "</rdf:Description></rdfs:seeAlso>";
  deep += "\">\n]>\n" + std::string(kavex::testing::kRdfXmlHead) +
          "<rdf:Description rdf:about=\"http://example.org/x\">&d;</rdf:Description></rdf:RDF>\n";
  EXPECT_EQ(error_of(write("nested_entity.rdf", deep)), "Parse error: nesting deeper than 256");
}

TEST_F(Hostile, ExternalEntitiesAreNotLoaded) {
  // The markers in these two files share the start TOP-SECRET, so one search of the model finds a
  // leak from either.
  const std::string secret = write("secret.txt", "TOP-SECRET-CONTENT");
  const std::string entities = write("p.ent", "<!ENTITY e \"TOP-SECRET-ENTITY\">");
  const std::string fifo = (dir_ / "p.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // General entities are expanded where the label uses them, parameter entities inside the DOCTYPE
  // itself. Several rows also declare e inline, so that its use in the label has a meaning even
  // when the parameter entity is not loaded.
  const std::string declarations[] = {
      fmt::format("<!ENTITY e SYSTEM \"file://{}\">", secret),
      "<!ENTITY e SYSTEM \"secret.txt\">",
      fmt::format("<!ENTITY e SYSTEM \"http://127.0.0.1:{}/entity\">", port_),
      fmt::format("<!ENTITY % p SYSTEM \"http://127.0.0.1:{}/param.dtd\"> %p; <!ENTITY e \"x\">", port_),
      fmt::format("<!ENTITY % p SYSTEM \"file://{}\"> %p; <!ENTITY e \"x\">", secret),
      // A parameter entity is loaded by the XML parser itself: it must not open the file, let
      // alone hang on a FIFO or read /dev/zero for ever.
      fmt::format("<!ENTITY % p SYSTEM \"file://{}\"> %p;", entities),
      fmt::format("<!ENTITY % p SYSTEM \"file://{}\"> %p; <!ENTITY e \"x\">", fifo),
      "<!ENTITY % p SYSTEM \"file:///dev/zero\"> %p; <!ENTITY e \"x\">",
  };
  for (const auto& declaration : declarations) {
    SCOPED_TRACE(declaration);
    const std::string doc = fmt::format(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE rdf:RDF [\n{}\n]>\n"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
        "xmlns:rdfs=\"http://www.w3.org/2000/01/rdf-schema#\">\n"
        "<rdf:Description rdf:about=\"http://example.org/x\"><rdf:type rdf:resource=\"http://example.org/C\"/>"
        "<rdfs:label>a&e;b</rdfs:label></rdf:Description></rdf:RDF>\n",
        declaration);
    auto model = load_ontology_file(write("xxe.rdf", doc));
    // Refusing the file and reading it without the entity are both accepted. The checks are about
    // what must not happen: marker text in the model or a connection to the listener.
    if (model) {
      EXPECT_EQ(everything(*model).find("TOP-SECRET"), std::string::npos);
    }
    EXPECT_FALSE(connection_arrived());
  }
}

// The DOCTYPE names an outside DTD on the test's own listener, so a parser that tried to load it
// would be seen at once.
TEST_F(Hostile, ADoctypeOnTheNetworkIsNeverFetched) {
  const std::string doc = fmt::format(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE rdf:RDF SYSTEM \"http://127.0.0.1:{}/rdf.dtd\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"http://example.org/x\"><rdf:type rdf:resource=\"http://example.org/C\"/>"
      "</rdf:Description></rdf:RDF>\n",
      port_);
  auto model = load_ontology_file(write("dtd.rdf", doc));
  EXPECT_FALSE(connection_arrived());
  // The document does not need the DTD, so if it is read at all, its one individual must be there.
  if (model) {
    EXPECT_EQ(model->individuals.size(), 1u);
  }
  // Turtle has no way to fetch anything, but its @base and IRIs must stay text too.
  auto ttl = load_ontology_file(
      write("net.ttl", fmt::format("@base <http://127.0.0.1:{}/> .\n<x> a <C> .\n", port_)));
  ASSERT_TRUE(ttl) << ttl.error().text;
  // The relative name is joined to @base, so the IRI contains the listener's address; building it
  // must not lead to a connection.
  EXPECT_EQ(ttl->individuals.at(0).iri, fmt::format("http://127.0.0.1:{}/x", port_));
  EXPECT_FALSE(connection_arrived());
}

}  // namespace
}  // namespace kavex::ontology

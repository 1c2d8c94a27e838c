// Ontology import of a synthetic ontology of 200,000 classes (label, comment, a random
// superclass each), in Turtle and in RDF/XML. Reading and interpreting is measured against
// `rapper -c` counting the same file's statements; the whole import (grid, every class a note,
// every subclass pair an edge) against `rapper -c` plus the sqlite3 CLI loading the same rows in
// one transaction. Then 200,000 classes against 100,000: the reading must stay linear.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include "bench_util.hpp"
#include "database/queries.hpp"
#include "ontology/loader.hpp"
#include "ontology/ontology.hpp"
#include "ontology/transform.hpp"
#include "workspaces/path_guard.hpp"

namespace {

using namespace kavex;

// Generates one synthetic ontology, converts it to a second format, and measures reading and
// importing for each against command-line tools. Generated files and databases live in one scratch
// directory, and every timed import starts on a newly created database. The rows for the floor
// come from the program's own transform, written out as an SQL script before the floor is timed. A
// last pair of measurements compares the full file with one of half its classes.
constexpr int kClasses = 200'000;

void write_turtle(const std::filesystem::path& path, int classes) {
  std::ofstream out(path, std::ios::binary);
  out << "@prefix owl: <http://www.w3.org/2002/07/owl#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
         "@prefix ex: <http://example.org/synthetic/ontology#> .\n\n";
  // The fixed seed gives the same file on every run. The draws also come in the same order
  // whatever the size, so the classes of the half file are exactly the first 100,000 of the full
  // one.
  std::mt19937_64 random(42);
  for (int i = 0; i < classes; ++i) {
    out << fmt::format("ex:Class{} a owl:Class ;\n  rdfs:label \"Synthetic class {}\"@en ;\n"
                       "  rdfs:comment \"The class {} of the benchmark ontology.\"",
                       i, i, i);
    // The superclass is always a class with a lower number, so the hierarchy has no cycles: class
    // 1 can only get class 0, and class 5 gets one of 0 to 4. Class 0 has none, which leaves one
    // pair fewer than there are classes.
    if (i > 0) out << fmt::format(" ;\n  rdfs:subClassOf ex:Class{}", random() % std::uint64_t(i));
    out << " .\n";
  }
  // Flushing here brings out write errors still hidden in the stream's buffer, such as a full
  // disk, before anything reads the file.
  if (!out.flush()) throw bench::BenchError("cannot write the Turtle file");
}

void rapper_count(const std::filesystem::path& file, bool turtle) {
  bench::run_program({"rapper", "-q", "-c", "-i", turtle ? "turtle" : "rdfxml", file.string()});
}

// Makes an SQL string literal by doubling each single quote: it's becomes 'it''s'.
std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}
// A missing value becomes the bare word NULL, which SQL keeps distinct from the empty literal ''.
std::string sql_text(const std::optional<std::string>& text) { return text ? sql_text(*text) : "NULL"; }

// The floor's script: the rows our import stores, one statement each, in one transaction.
void write_script(const std::string& path, const ontology::OntologyTransformResult& rows) {
  std::ofstream out(path, std::ios::binary);
  out << "PRAGMA foreign_keys = ON;\nBEGIN;\n";
  for (const auto& n : rows.nodes) {
    out << "INSERT INTO nodes (id, title, file_path, markdown_content, node_type, canvas_x, canvas_y, width, "
           "height, z_index, color_theme, is_collapsed, tags, workspace_id, checksum, created_at, updated_at) "
           "VALUES ("
        << sql_text(n.id) << ", " << sql_text(n.title) << ", NULL, " << sql_text(n.markdown_content) << ", "
        << sql_text(n.node_type) << ", " << fmt::format("{:.1f}, {:.1f}, {:.1f}, {:.1f}", n.canvas_x, n.canvas_y,
                                                        n.width, n.height)
        << ", 0, " << sql_text(n.color_theme) << ", 0, NULL, NULL, NULL, " << n.created_at << ", " << n.updated_at
        << ");\n";
  }
  // Edges follow all the nodes, so both ends of an edge are already stored when it is inserted.
  for (const auto& e : rows.edges) {
    out << "INSERT INTO edges (id, source_node_id, target_node_id, label, link_type, weight, color, "
           "storyline_id, created_at, directed) VALUES ("
        << sql_text(e.id) << ", " << sql_text(e.source_node_id) << ", " << sql_text(e.target_node_id) << ", "
        << sql_text(e.label) << ", " << sql_text(e.link_type) << ", 1.0, " << sql_text(e.color) << ", NULL, "
        << e.created_at << ", 1);\n";
  }
  out << "COMMIT;\n";
  if (!out.flush()) throw bench::BenchError("cannot write the floor's script");
}

// The class count is checked in every run, and the model is destroyed inside the timed function,
// so freeing it counts towards the reading.
double time_reading(const std::filesystem::path& file, std::size_t expected_classes) {
  return bench::median_of_five([&] {
    auto model = bench::expect(ontology::load_ontology_file(file.string()), "load_ontology_file");
    if (model.classes.size() != expected_classes) throw bench::BenchError("wrong number of classes read");
  });
}

// Processor time of this whole process, all threads together, in milliseconds: 2 s and 500,000,000
// ns give 2,500. Only differences between two calls are used.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Reading {
  double wall = 0, cpu = 0;
};

// Medians of five reads after a warm-up, by the clock and in processor time: on a shared machine
// the clock also counts the waits for a processor, which have nothing to do with the file.
Reading read_both_ways(const std::filesystem::path& file, std::size_t expected_classes) {
  std::vector<double> walls, cpus;
  for (int i = 0; i < 6; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_ms();
    auto model = bench::expect(ontology::load_ontology_file(file.string()), "load_ontology_file");
    // Both clocks are read before the count is checked and the model freed, so unlike
    // time_reading() this leaves the clean-up out.
    const double cpu = cpu_ms() - cpu_start, wall = bench::elapsed_ms(start);
    if (model.classes.size() != expected_classes) throw bench::BenchError("wrong number of classes read");
    // The first of the six reads is the warm-up: it is checked like the others but not recorded.
    if (i == 0) continue;
    walls.push_back(wall);
    cpus.push_back(cpu);
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  // Each list is sorted by itself, so the two medians, at index 2 of 5, may come from different
  // reads.
  return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

// All four are medians in milliseconds. The two import figures stay 0 when only reading is
// measured.
struct Figures {
  double read = 0, read_floor = 0, import = 0, import_floor = 0;
};

Figures measure(const bench::ScratchDir& scratch, const std::filesystem::path& file, bool turtle, bool read_only) {
  Figures f;
  f.read = time_reading(file, kClasses);
  f.read_floor = bench::median_of_five([&] { rapper_count(file, turtle); });
  if (read_only) return f;

  int fresh = 0;
  std::shared_ptr<database::Pool> pool;
  std::filesystem::path dir;
  // Gives the next run an empty database in a directory of its own. The old pool is closed and
  // released before its directory is deleted, and the counter keeps directory names from
  // repeating. Without keep_pool the database is opened only to be created and is closed again, so
  // the sqlite3 process finds the tables ready and no connection of ours on the file.
  auto fresh_file = [&](bool keep_pool) {
    if (pool) pool->close();
    pool.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
    dir = scratch.subdir(fmt::format("run{}{}", turtle ? "t" : "x", fresh++));
    pool = bench::expect(database::open_database(bench::options_in(dir)), "open_database");
    if (!keep_pool) {
      pool->close();
      pool.reset();
    }
  };
  const database::ImportOntologyInput input{.file_path = file.string()};
  f.import = bench::median_of_five(
      [&] {
        auto result = bench::expect(ontology::import_ontology(*pool, input), "import_ontology");
        // Every class becomes a node and every class but the first has one superclass, so the
        // import must report 200,000 nodes and 199,999 edges.
        if (result.nodes_created != kClasses || result.edges_created != kClasses - 1) {
          throw bench::BenchError(fmt::format("import made {} nodes and {} edges", result.nodes_created,
                                              result.edges_created));
        }
      },
      [&] { fresh_file(true); });
  // The pool of the last timed import is still open here, so this looks at its result. A missing
  // row turns into -1 and fails as well.
  const auto pending = bench::expect(
      pool->fetch_optional("SELECT COUNT(*) FROM ontology_pending_relations", database::one_int64), "count");
  if (pending.value_or(-1) != 0) throw bench::BenchError("the import left pending relations");

  // The same rows for the floor.
  auto model = bench::expect(ontology::load_ontology_file(file.string()), "load_ontology_file");
  // Reading and transforming again happens outside the timing, so the floor pays only for parsing
  // the file and loading finished rows.
  const auto rows = ontology::transform_ontology(model, {}, {}, {});
  const std::string script = (scratch.path() / "import.sql").string();
  write_script(script, rows);
  // Both functions below share this by reference: the preparation step stores the path of the new
  // database before the timed step passes it to sqlite3.
  std::string db;
  f.import_floor = bench::median_of_five(
      [&] {
        rapper_count(file, turtle);
        bench::run_sqlite3({db}, script);
      },
      [&] {
        fresh_file(false);
        db = (dir / database::kDatabaseFileName).string();
      });
  return f;
}

}  // namespace

// With --read-only, only the reading figures (the imports take minutes).
int main(int argc, char** argv) {
  const bool read_only = argc > 1 && std::string_view(argv[1]) == "--read-only";
  return bench::guarded_main([&] {
    bench::ScratchDir scratch;
    const auto ttl = scratch.path() / "synthetic.ttl";
    const auto half = scratch.path() / "half.ttl";
    const auto rdf = scratch.path() / "synthetic.rdf";
    write_turtle(ttl, kClasses);
    write_turtle(half, kClasses / 2);
    // The RDF/XML file is converted from the Turtle one, so both formats carry the same statements
    // and the same class counts apply.
    bench::run_program({"rapper", "-q", "-i", "turtle", "-o", "rdfxml", ttl.string()}, rdf.string());
    // Lists the two files that go through import_ontology(). The half file is read only with
    // load_ontology_file().
    workspaces::allow_dropped_paths({ttl.string(), rdf.string()});
    const auto mb = [](const std::filesystem::path& p) { return double(std::filesystem::file_size(p)) / 1e6; };

    for (bool turtle : {true, false}) {
      const auto& file = turtle ? ttl : rdf;
      const auto f = measure(scratch, file, turtle, read_only);
      const std::string name = fmt::format("ontology {} {} classes ({:.0f} MB)", turtle ? "turtle" : "rdfxml",
                                           kClasses, mb(file));
      bench::report_ratio(name + " read+interpret vs rapper -c", f.read, f.read_floor, 1.5);
      if (!read_only) bench::report_ratio(name + " import vs rapper -c + sqlite3", f.import, f.import_floor, 2.0);
    }
    // Each file read six times in a row: every timed read finds the memory its own warm-up grew,
    // not the smaller heap the other file left.
    const Reading full = read_both_ways(ttl, kClasses);
    const Reading halved = read_both_ways(half, kClasses / 2);
    const std::string name = fmt::format("ontology turtle read {} classes vs {}", kClasses, kClasses / 2);
    // Twice the classes should take about twice the time, so a linear reader gives a ratio near
    // 2.0 and the 2.2 leaves a tenth for noise. Quadratic work would push it towards 4.
    bench::report_ratio(name, full.wall, halved.wall, 2.2);
    bench::report_ratio(name + " (processor time)", full.cpu, halved.cpu, 2.2);
  });
}

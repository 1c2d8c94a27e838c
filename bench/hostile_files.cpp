// Files made to hurt the PDF and RDF/XML readers, at full size, each through the headless driver
// (build/kavex-ipc, with the PDF reader beside it) in a fresh data folder: how long the answer
// took, the driver's peak memory with everything it waited for (the PDF reader included), and
// the answer. The floor is the same driver answering the same command on a small well-formed
// file (the median of five runs, as are the figures of the RDF/XML files). Before these were
// bounded: the deep page tree crashed the program, the forms took 74 s (18 levels: more than
// 120 s), the page listed 10^6 times 56 s and 4.4 GB, the entity used 2,000 times 18.6 s and
// 1.4 GB (10,000 times: 149 s, 4.8 GB), an entity of entities 49 s for a 1 GB label, and the
// 3.2 MB nesting 37 s.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_util.hpp"

namespace {

using namespace kavex;
namespace fs = std::filesystem;

struct Run {
  double ms = 0;
  double peak_mib = 0;
  std::string answer;
};

fs::path driver_path() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path() / "kavex-ipc";
}

// One request through a fresh driver on `home`: its answer line, the time to it, the peak memory.
Run drive(const fs::path& home, const std::string& request) {
  const std::string in_path = (home / "request.json").string(), out_path = (home / "answer.json").string();
  std::ofstream(in_path) << request << "\n";
  std::vector<std::string> text{driver_path().string()};
  std::vector<char*> argv{text[0].data(), nullptr};
  std::string data_home = "XDG_DATA_HOME=" + home.string();
  std::vector<char*> env{data_home.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw bench::BenchError(fmt::format("cannot start {}: {}", argv[0], std::strerror(rc)));
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw bench::BenchError("wait4 failed");
  }
  Run run{.ms = bench::elapsed_ms(start), .peak_mib = double(usage.ru_maxrss) / 1024};
  std::ifstream answers(out_path);
  for (std::string line; std::getline(answers, line);) {
    if (line.starts_with("{\"ok\":") || line.starts_with("{\"err\":")) run.answer = line;
  }
  if (!WIFEXITED(status)) run.answer = fmt::format("<driver killed by signal {}>", WTERMSIG(status));
  if (run.answer.size() > 120) run.answer = run.answer.substr(0, 117) + "...";
  return run;
}

// The run of median time among `times` runs of `request`: one for an attack that costs up to the
// reader's 30 s, five for the floors and the attacks refused at once.
Run drive_median(const fs::path& home, const std::string& request, int times) {
  std::vector<Run> runs;
  for (int i = 0; i < times; ++i) runs.push_back(drive(home, request));
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.ms < b.ms; });
  return runs[runs.size() / 2];
}

class Bench {
 public:
  Bench() : vault_(scratch_.subdir("vault")) {
    drive(scratch_.path(), "");  // creates kavex.db
    bench::run_sqlite3({(scratch_.path() / "app.kavex.desktop/kavex.db").string(),
                        fmt::format("INSERT INTO workspaces (id, name, vault_path, created_at, updated_at) "
                                    "VALUES ('w1', 'Bench', '{}', 1, 1)",
                                    vault_.string())},
                       std::nullopt);
  }
  const fs::path& vault() const { return vault_; }

  Run pdf(const std::string& command, const fs::path& file, int times = 1) {
    return drive_median(scratch_.path(), nlohmann::json{{"cmd", command}, {"args", {{"path", file.string()}}}}.dump(),
                        times);
  }
  Run ontology(const fs::path& file) {
    return drive_median(
        scratch_.path(),
        nlohmann::json{{"cmd", "import_ontology"},
                       {"args", {{"input", {{"filePath", file.string()}, {"workspaceId", "w1"}}}}}}
            .dump(),
        5);
  }

  static void report(const std::string& label, const Run& ours, const Run& floor) {
    fmt::print("{}: {:.0f} ms, floor {:.0f} ms, ratio {:.1f}; peak {:.0f} MiB, floor {:.0f} MiB; {}\n", label,
               ours.ms, floor.ms, ours.ms / floor.ms, ours.peak_mib, floor.peak_mib, ours.answer);
    std::fflush(stdout);
  }

 private:
  bench::ScratchDir scratch_;
  fs::path vault_;
};

void pdf_files(Bench& bench) {
  const auto v = bench.vault();
  const auto fixtures = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"python3", KAVEX_PDF_FIXTURES});
    bench::run_program(args);
  };
  fixtures({"fixtures", v.string()});
  fixtures({"deep_tree", (v / "deep_tree.pdf").string(), "30000"});
  fixtures({"nested_forms", (v / "forms16.pdf").string(), "16"});
  fixtures({"nested_forms", (v / "forms18.pdf").string(), "18"});
  fixtures({"listed_page", (v / "listed.pdf").string(), "1000000"});
  fixtures({"listed_page", (v / "listed_objects.pdf").string(), "1000000", "1000000"});
  fixtures({"stream_bomb", (v / "stream_bomb.pdf").string(), "1500"});

  const Run text_floor = bench.pdf("extract_pdf_text", v / "two_page.pdf", 5);
  const Run annotations_floor = bench.pdf("extract_pdf_annotations", v / "two_page.pdf", 5);
  Bench::report("annotations, page tree 30,000 deep (3 MB)", bench.pdf("extract_pdf_annotations", v / "deep_tree.pdf"),
                annotations_floor);
  Bench::report("text, page tree 30,000 deep (3 MB)", bench.pdf("extract_pdf_text", v / "deep_tree.pdf"), text_floor);
  Bench::report("text, 16 nested forms drawn twice (3.6 KB)", bench.pdf("extract_pdf_text", v / "forms16.pdf"),
                text_floor);
  Bench::report("text, 18 nested forms drawn twice (4 KB)", bench.pdf("extract_pdf_text", v / "forms18.pdf"),
                text_floor);
  Bench::report("annotations, one page listed 10^6 times (6 MB)",
                bench.pdf("extract_pdf_annotations", v / "listed.pdf"), annotations_floor);
  Bench::report("text, one page listed 10^6 times among 10^6 objects (50 MB)",
                bench.pdf("extract_pdf_text", v / "listed_objects.pdf"), text_floor);
  Bench::report("annotations, object stream inflating to 1.5 GB (1.5 MB)",
                bench.pdf("extract_pdf_annotations", v / "stream_bomb.pdf"), annotations_floor);
}

constexpr std::string_view kRdfHead =
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
    "xmlns:rdfs=\"http://www.w3.org/2000/01/rdf-schema#\" xmlns:owl=\"http://www.w3.org/2002/07/owl#\">\n";

fs::path write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) throw bench::BenchError("cannot write " + path.string());
  return path;
}

// One 100 KB internal entity, used `uses` times in a class label.
std::string entity_bomb(int uses) {
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE rdf:RDF [\n<!ENTITY big \"" + std::string(100'000, 'x') +
                    "\">\n]>\n" + std::string(kRdfHead) +
                    "<owl:Class rdf:about=\"http://example.org/C\"><rdfs:label>";
  for (int i = 0; i < uses; ++i) doc += "&big;";
  return doc + "</rdfs:label></owl:Class>\n</rdf:RDF>\n";
}

// `uses` uses of an entity that holds 100 uses of a 10 KB one: a gigabyte for 1,000 uses.
std::string nested_entities(int uses) {
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE rdf:RDF [\n<!ENTITY a \"" + std::string(10'000, 'x') +
                    "\">\n<!ENTITY b \"";
  for (int i = 0; i < 100; ++i) doc += "&a;";
  doc += "\">\n]>\n" + std::string(kRdfHead) + "<owl:Class rdf:about=\"http://example.org/C\"><rdfs:label>";
  for (int i = 0; i < uses; ++i) doc += "&b;";
  return doc + "</rdfs:label></owl:Class>\n</rdf:RDF>\n";
}

// Descriptions nested `depth` deep, each the object of the one around it.
std::string deep_nesting(int depth) {
  std::string doc = std::string(kRdfHead) + "<rdf:Description rdf:about=\"http://example.org/a\">";
  for (int i = 0; i < depth; ++i) doc += "<rdfs:seeAlso><rdf:Description>";
  for (int i = 0; i < depth; ++i) doc += "</rdf:Description></rdfs:seeAlso>";
  return doc + "</rdf:Description></rdf:RDF>\n";
}

void rdf_files(Bench& bench) {
  const auto v = bench.vault();
  const Run floor = bench.ontology(write(v / "small.rdf", std::string(kRdfHead) +
                                                            "<owl:Class rdf:about=\"http://example.org/Small\"/>\n"
                                                            "</rdf:RDF>\n"));
  Bench::report("RDF/XML, a 100 KB entity used 2,000 times (106 KB)",
                bench.ontology(write(v / "entity2000.rdf", entity_bomb(2'000))), floor);
  Bench::report("RDF/XML, a 100 KB entity used 10,000 times (150 KB)",
                bench.ontology(write(v / "entity10000.rdf", entity_bomb(10'000))), floor);
  Bench::report("RDF/XML, 1,000 uses of 100 uses of a 10 KB entity (14 KB)",
                bench.ontology(write(v / "nested1000.rdf", nested_entities(1'000))), floor);
  Bench::report("RDF/XML, nesting 12,500 deep (0.8 MB)", bench.ontology(write(v / "deep08.rdf", deep_nesting(12'500))),
                floor);
  Bench::report("RDF/XML, nesting 50,000 deep (3.2 MB)", bench.ontology(write(v / "deep32.rdf", deep_nesting(50'000))),
                floor);
}

void bench_main() {
  Bench bench;
  pdf_files(bench);
  rdf_files(bench);
}

}  // namespace

int main() { return bench::guarded_main(bench_main); }

// Typst rendering and export saving against their floors: a math render per call against the
// engine's own compile and SVG time for the same kind of expression, the cached call and the cold
// first render, a 200-note export PDF against the engine's own compile, and a 5 MB save against
// `cp` and `sync` of the same bytes.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "documents/documents.hpp"
#include "documents/typst_sidecar.hpp"

namespace {

using namespace kavex;

double p50(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The export dialog's document for `notes` notes: its preamble, then one section each.
std::string export_source(int notes) {
  std::string source =
      "#set page(\n  paper: \"a4\",\n  margin: 2.5cm,\n)\n\n#set text(\n  font: \"New Computer Modern\",\n"
      "  size: 11pt,\n)\n\n#set par(justify: true)\n\n#set heading(numbering: \"1.1\")\n\n"
      "#align(center)[\n  #text(size: 24pt, weight: \"bold\")[Benchmark export]\n]\n\n#v(2em)\n\n";
  for (int i = 0; i < notes; ++i) {
    source += fmt::format("== Note {}\n\n", i);
    std::string text = bench::note_text(600, std::uint64_t(i));
    std::replace(text.begin(), text.end(), '#', ' ');
    source += text + "\n\n*Bold* and _emphasis_ with `code`.\n\n";
  }
  return source;
}

// Answers every save dialog at once with one path, as a user who picks it would.
class PickingApp : public core::AppHandle {
 public:
  explicit PickingApp(std::string path) : path_(std::move(path)) {}
  void emit(std::string_view, std::string) override {}
  core::Result<std::optional<std::string>> save_dialog(const core::SaveDialogRequest&) override { return path_; }
  core::Result<std::optional<std::string>> folder_dialog() override { return std::nullopt; }

 private:
  std::string path_;
};

void run_tool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw bench::BenchError("cannot start " + args[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw bench::BenchError("waitpid failed");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw bench::BenchError(args[0] + " failed");
}

}  // namespace

int main() {
  return bench::guarded_main([] {
    bench::ScratchDir scratch;

    // Cold: the first render starts the engine.
    const auto cold_start = std::chrono::steady_clock::now();
    bench::expect(documents::render_typst_math("c^2", false), "cold render");
    const double cold_ms = bench::elapsed_ms(cold_start);

    // Warm, uncached: 500 distinct expressions through the command; the floor is the engine's
    // own time for 500 more of the same shape, sent to it directly.
    for (int i = 0; i < 50; ++i) bench::expect(documents::render_typst_math(fmt::format("w_{} + v^2", i), false), "warm-up");
    std::vector<double> ours, floor;
    for (int i = 0; i < 500; ++i) {
      const auto start = std::chrono::steady_clock::now();
      bench::expect(documents::render_typst_math(fmt::format("a_{} + b^2 / sqrt(c)", i), false), "render");
      ours.push_back(bench::elapsed_ms(start));
      auto answer = bench::expect(documents::math_sidecar().compile(documents::math_document(
                                      fmt::format("a_{} + b^2 / sqrt(c)", i + 100000), false)),
                                  "engine render");
      floor.push_back(double(answer.engine_micros) / 1000.0);
    }
    bench::report_ratio("render_typst_math uncached p50 (500 expressions)", p50(ours), p50(floor), 2);

    std::vector<double> cached;
    for (int i = 0; i < 500; ++i) {
      const auto start = std::chrono::steady_clock::now();
      bench::expect(documents::render_typst_math("a_1 + b^2 / sqrt(c)", false), "cached render");
      cached.push_back(bench::elapsed_ms(start));
    }
    fmt::print("render_typst_math cached p50: ours {:.4f} ms (goal < 1 ms)\n", p50(cached));
    fmt::print("render_typst_math cold first render: {:.1f} ms\n", cold_ms);

    // A 200-note export document.
    const std::string source = export_source(200);
    // Interleaved, so that a busy spell of the machine weighs on both sides alike.
    bench::expect(documents::compile_typst_pdf(source), "compile (warm-up)");
    std::vector<double> pdf_runs, raw;
    for (int i = 0; i < 15; ++i) {
      const auto start = std::chrono::steady_clock::now();
      bench::expect(documents::compile_typst_pdf(source), "compile");
      pdf_runs.push_back(bench::elapsed_ms(start));
      auto answer = bench::expect(documents::document_sidecar().compile(source), "engine compile");
      raw.push_back(double(answer.engine_micros) / 1000.0);
    }
    const double pdf_ms = p50(pdf_runs);
    const auto pdf_size = bench::expect(documents::compile_typst_pdf(source), "compile").size();
    bench::report_ratio(fmt::format("compile_typst_pdf 200 notes ({} KB)", pdf_size / 1024), pdf_ms, p50(raw), 1.3);

    // A 5 MB save against cp + sync of the same bytes.
    const std::string bytes = bench::note_text(5 * 1024 * 1024, 7);
    const auto dir = scratch.subdir("exports");
    const std::string source_file = (dir / "source.bin").string();
    std::ofstream(source_file, std::ios::binary) << bytes;
    const std::string target = (dir / "export.pdf").string();
    PickingApp app(target);
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    const double save_ms = bench::median_of_five(
        [&] { bench::expect(documents::save_export_file(app, data, "export.pdf", "pdf"), "save"); });
    const std::string copy = (dir / "copy.pdf").string();
    const double cp_ms = bench::median_of_five([&] {
      run_tool({"cp", source_file, copy});
      run_tool({"sync", copy});
    });
    bench::report_ratio("save_export_file 5 MB", save_ms, cp_ms, 2);
  });
}

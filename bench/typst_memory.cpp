// The memory attacks on the Typst engine in their long form: one allocation past the cap, and
// the document that doubles a string 31 times, once with the document engine as shipped (its cap
// and its 60 s deadline) and once with the cap alone to stop it. Each line gives the outcome, the
// time to it and the engine's peak address space and resident size; a normal render of the same
// engine is the floor.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "bench_util.hpp"
#include "documents/typst_sidecar.hpp"

namespace {

using namespace kavex;

// VmPeak and VmHWM of a process in MB; zeros once it is gone.
std::pair<double, double> peaks(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  double size = 0, resident = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmPeak:")) size = std::stod(line.substr(7)) / 1024;
    if (line.starts_with("VmHWM:")) resident = std::stod(line.substr(6)) / 1024;
  }
  return {size, resident};
}

// Runs `source` on `engine`, sampling the process's peaks while it works.
void attack(documents::TypstSidecar& engine, const std::string& label, const std::string& source) {
  bench::expect(engine.compile("warm"), "warm-up");
  std::atomic<bool> done{false};
  double size = 0, resident = 0;
  std::thread sampler([&] {
    while (!done) {
      if (const pid_t pid = engine.pid(); pid > 0) {
        const auto [s, r] = peaks(pid);
        if (s > 0) size = s, resident = r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  auto outcome = engine.compile(source);
  const double seconds = bench::elapsed_ms(start) / 1000;
  done = true;
  sampler.join();
  const auto floor_start = std::chrono::steady_clock::now();
  bench::expect(engine.compile("Hello"), "the render after it");
  const double floor_ms = bench::elapsed_ms(floor_start);
  fmt::print("{}: \"{}\" after {:.1f} s, peak {:.0f} MB address space, {:.0f} MB resident; next render {:.0f} ms\n",
             label, outcome ? "rendered" : outcome.error().text, seconds, size, resident, floor_ms);
}

}  // namespace

int main() {
  return bench::guarded_main([] {
    bench::ScratchDir scratch;
    const std::string doubling = "#let s = \"a\"\n#for i in range(31) { s = s + s }";
    {
      documents::TypstSidecar shipped(documents::TypstSidecar::Kind::Pdf, std::chrono::seconds(60));
      attack(shipped, "typst one 4 GiB string", "#let s = \"a\" * 4294967296\n#s.len()");
      attack(shipped, "typst doubling document, as shipped (3 GiB, 60 s)", doubling);
    }
    documents::TypstSidecar cap_only(documents::TypstSidecar::Kind::Pdf, std::chrono::minutes(10));
    attack(cap_only, "typst doubling document, the 3 GiB cap alone", doubling);
  });
}

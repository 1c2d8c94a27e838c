// The three wikilink patterns on 1 MB of note text and on 1 MB of "[[[[", each against one memchr
// pass over the same text: the least any matcher must do is look at every byte once. A run of
// "[" is what makes a backtracking engine quadratic; here it must stay linear.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "links/wikilink_patterns.hpp"

namespace {

using kavex::bench::median_of_five;

constexpr std::size_t kBytes = std::size_t{1} << 20;
constexpr double kLinearGoalMs = 50.0;

// Prose with a link or two every few hundred bytes, as a linked note has.
std::string normal_text() {
  std::string text;
  for (std::uint64_t seed = 1; text.size() < kBytes; ++seed) {
    text += kavex::bench::note_text(400, seed);
    text += seed % 2 ? " see [[Alpha]] and [[Projects/Beta#Goals|the goals]].\n" : " also [[ alpha |a]] [[Gamma]]\n";
  }
  text.resize(kBytes);
  return text;
}

volatile std::size_t sink = 0;  // keeps every result alive

std::size_t memchr_scan(const std::string& text) {
  std::size_t count = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while ((p = static_cast<const char*>(std::memchr(p, ']', std::size_t(end - p)))) != nullptr) {
    ++count;
    ++p;
  }
  return count;
}

void report(const std::string& label, double ours_ms, double floor_ms) {
  fmt::print("{}: ours {:.2f} ms, floor {:.3f} ms, ratio {:.0f}\n", label, ours_ms, floor_ms, ours_ms / floor_ms);
  std::fflush(stdout);
}

}  // namespace

int main() {
  return kavex::bench::guarded_main([] {
    const struct {
      const char* name;
      std::string text;
    } inputs[] = {{"normal", normal_text()}, {"pathological", std::string(kBytes, '[')}};

    double worst_pathological_ms = 0.0;
    for (const auto& input : inputs) {
      const double floor_ms = median_of_five([&] { sink = sink + memchr_scan(input.text); });
      const struct {
        const char* name;
        std::function<void()> run;
      } patterns[] = {
          {"extract", [&] { sink = sink + kavex::links::extract_wikilink_targets(input.text).size(); }},
          {"retarget", [&] { sink = sink + kavex::links::retarget_wikilinks(input.text, "Alpha", "Delta").size(); }},
          {"unlink", [&] { sink = sink + kavex::links::unlink_wikilinks_to(input.text, "Alpha").size(); }},
      };
      for (const auto& pattern : patterns) {
        const double ms = median_of_five(pattern.run);
        report(fmt::format("{} 1MB {}", pattern.name, input.name), ms, floor_ms);
        if (std::string_view(input.name) == "pathological") worst_pathological_ms = std::max(worst_pathological_ms, ms);
      }
    }
    fmt::print("linear: 1 MB pathological under {:.0f} ms: slowest {:.2f} ms, {}\n", kLinearGoalMs,
               worst_pathological_ms, worst_pathological_ms < kLinearGoalMs ? "met" : "NOT met");
    std::fflush(stdout);
  });
}

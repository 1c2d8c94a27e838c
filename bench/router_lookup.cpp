// Command lookup: 10 million find_command calls over the 90 names and about as many near misses,
// against a hash-set lookup of the same names and a single string_view comparison, in the same
// run. Global operator new/delete count their calls, so the report proves the timed
// loops allocate nothing.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "commands/router.hpp"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

void* counted_alloc(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr std::size_t kLookups = 10'000'000;
constexpr std::size_t kQueryMask = 1023;  // 1024 queries in a fixed shuffled order

// Half hits, half misses of the kinds a caller gets wrong: letter case, a trailing space, a
// camelCase spelling, a prefix, and random text.
std::vector<std::string> make_queries() {
  const auto names = kavex::commands::command_names();
  std::vector<std::string> out;
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  while (out.size() <= kQueryMask) {
    std::string name(names[next() % names.size()]);
    switch (next() % 10) {
      case 0: name[0] = char(name[0] - 'a' + 'A'); break;
      case 1: name += ' '; break;
      case 2: {
        std::string camel;
        bool upper = false;
        for (char c : name) {
          if (c == '_') {
            upper = true;
            continue;
          }
          camel += upper ? char(c - 'a' + 'A') : c;
          upper = false;
        }
        name = camel;
        break;
      }
      case 3: name.pop_back(); break;
      case 4: {
        name.assign(8 + next() % 22, 'a');
        for (char& c : name) c = char('a' + next() % 26);
        break;
      }
      default: break;  // a hit
    }
    out.push_back(std::move(name));
  }
  return out;
}

double now_ns() {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count());
}

struct Timing {
  double ns_per_lookup = 0;       // median of five runs after one warm-up
  std::uint64_t allocations = 0;  // inside the six runs only, not the harness around them
};

template <class F>
Timing time_lookups(F&& run) {
  std::vector<double> times;
  times.reserve(6);
  Timing t;
  for (int i = 0; i < 6; ++i) {
    const std::uint64_t before = g_allocations.load();
    const double start = now_ns();
    run();
    const double per = (now_ns() - start) / double(kLookups);
    t.allocations += g_allocations.load() - before;
    if (i > 0) times.push_back(per);
  }
  std::sort(times.begin(), times.end());
  t.ns_per_lookup = times[times.size() / 2];
  return t;
}

}  // namespace

int main() {
  const std::vector<std::string> owned = make_queries();
  const std::vector<std::string_view> queries(owned.begin(), owned.end());
  const auto names = kavex::commands::command_names();
  const std::unordered_set<std::string_view> name_set(names.begin(), names.end());
  constexpr std::string_view kFixed = "update_node_position";

  std::int64_t hits = 0;
  // Each loop's result feeds `sink`, so none can be dropped as dead code.
  volatile std::int64_t sink = 0;

  const Timing ours = time_lookups([&] {
    std::int64_t acc = 0;
    for (std::size_t i = 0; i < kLookups; ++i) acc += kavex::commands::find_command(queries[i & kQueryMask]);
    sink = acc;
  });
  // The same 90 names in a hash set: a lookup with no order to exploit.
  const Timing hash_set = time_lookups([&] {
    std::int64_t acc = 0;
    for (std::size_t i = 0; i < kLookups; ++i) acc += name_set.contains(queries[i & kQueryMask]);
    sink = acc;
  });
  // One comparison with one fixed name: the cost of touching the query at all.
  const Timing one_name = time_lookups([&] {
    std::int64_t acc = 0;
    for (std::size_t i = 0; i < kLookups; ++i) acc += queries[i & kQueryMask] == kFixed;
    sink = acc;
  });

  for (auto q : queries) hits += kavex::commands::find_command(q) >= 0;
  (void)sink;

  fmt::print("router_lookup 10M: ours {:.1f} ns, floor {:.1f} ns, ratio {:.2f}, allocations {}\n",
             ours.ns_per_lookup, hash_set.ns_per_lookup, ours.ns_per_lookup / hash_set.ns_per_lookup,
             ours.allocations);
  fmt::print("router_lookup 10M vs one == comparison: ours {:.1f} ns, floor {:.1f} ns, ratio {:.2f}, allocations {}\n",
             ours.ns_per_lookup, one_name.ns_per_lookup, ours.ns_per_lookup / one_name.ns_per_lookup,
             ours.allocations + hash_set.allocations + one_name.allocations);
  fmt::print("router_lookup queries: {} distinct positions, {} hits, {} misses\n", queries.size(), hits,
             std::int64_t(queries.size()) - hits);
  std::fflush(stdout);
  return 0;
}

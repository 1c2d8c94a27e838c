// Typst math to SVG, through a bounded cache, and Typst documents to PDF. The engine runs in the
// sandboxed processes of typst_sidecar.cpp; this file forms the sources and the error texts.

#include <mutex>
#include <unordered_map>

#include "documents/documents.hpp"
#include "documents/typst_sidecar.hpp"

namespace kavex::documents {

namespace {

// Emptied wholesale once it holds more than this many entries, so it never holds more than one
// entry beyond it; no per-entry bookkeeping.
constexpr std::size_t kMathCacheLimit = 500;

struct MathCache {
  std::mutex mu;
  std::unordered_map<std::string, std::string> svgs;  // guarded by mu
};

MathCache& math_cache() {
  static MathCache cache;
  return cache;
}

std::string join_messages(const std::vector<std::string>& messages) {
  std::string text;
  for (const auto& m : messages) {
    if (!text.empty()) text += "; ";
    text += m;
  }
  return text;
}

}  // namespace

std::string math_cache_key(const std::string& math, bool display_mode) {
  return (display_mode ? "d:" : "i:") + math;
}

std::string math_document(const std::string& math, bool display_mode) {
  if (display_mode) {
    return "#set page(width: auto, height: auto, margin: (x: 0.3em, y: 0.5em), fill: none)\n"
           "#set text(size: 14pt)\n"
           "$ " + math + " $";
  }
  return "#set page(width: auto, height: auto, margin: (x: 0.2em, y: 0.3em), fill: none)\n"
         "#set text(size: 14pt)\n"
         "$" + math + "$";
}

std::size_t math_cache_size() {
  auto& cache = math_cache();
  std::lock_guard lock(cache.mu);
  return cache.svgs.size();
}

core::Result<std::string> render_typst_math(const std::string& math, bool display_mode) {
  const std::string key = math_cache_key(math, display_mode);
  auto& cache = math_cache();
  {
    std::lock_guard lock(cache.mu);
    if (auto it = cache.svgs.find(key); it != cache.svgs.end()) return it->second;
  }
  // Not held while compiling: two renders of one key both compile, the later insert wins.
  auto answer = math_sidecar().compile(math_document(math, display_mode));
  if (!answer) return std::unexpected(answer.error());
  if (!answer->errors.empty()) return core::fail(join_messages(answer->errors));
  {
    std::lock_guard lock(cache.mu);
    if (cache.svgs.size() > kMathCacheLimit) cache.svgs.clear();
    cache.svgs.insert_or_assign(key, answer->output);
  }
  return std::move(answer->output);
}

core::Result<std::vector<std::uint8_t>> compile_typst_pdf(const std::string& source) {
  auto answer = document_sidecar().compile(source);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->errors.empty()) return core::fail(join_messages(answer->errors));
  return std::vector<std::uint8_t>(answer->output.begin(), answer->output.end());
}

}  // namespace kavex::documents

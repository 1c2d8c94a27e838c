#pragma once
// The content security policy and the rules for changing it when a page is served. Plain values;
// any thread.

#include <string>
#include <string_view>
#include <vector>

namespace kavex::config {

// The policy every HTML response carries, before the script hashes are added to "script-src".
// "style-src" keeps 'unsafe-inline' untouched: browsers ignore it next to a hash, and the page may
// carry an inline style element. connect-src: our API, Semantic Scholar, a local Ollama server.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https:; font-src 'self' data:; connect-src 'self' ipc://localhost "
    "https://api.kavex.app https://api.semanticscholar.org http://localhost:11434";

struct SecuritySettings {
  std::string content_security_policy{kContentSecurityPolicy};  // empty: serve pages without one
  // Directives the shell must leave exactly as written when it serves a page.
  std::vector<std::string> csp_keep_unmodified{"style-src"};
  bool freeze_prototype = false;
};

}  // namespace kavex::config

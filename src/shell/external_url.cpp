#include "shell/external_url.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

namespace kavex::shell {

bool is_external_url_allowed(std::string_view url) {
  const std::string text(url);
  if (text.find('\0') != std::string::npos) return false;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  const std::string scheme = g_uri_get_scheme(uri);  // lower-cased by the parser
  const char* host = g_uri_get_host(uri);
  const bool web = scheme == "http" || scheme == "https";
  const bool allowed = web ? (host != nullptr && *host != '\0') : (scheme == "mailto" || scheme == "tel");
  g_uri_unref(uri);
  return allowed;
}

std::string external_url_refused(std::string_view url) {
  return fmt::format("Not allowed to open {}: only absolute http, https, mailto and tel URLs are opened", url);
}

bool open_external_url(const std::string& url) {
  if (!is_external_url_allowed(url)) return false;
  // Asynchronous: the handler's start-up must not hold up the event loop; its outcome is ignored.
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
  return true;
}

}  // namespace kavex::shell

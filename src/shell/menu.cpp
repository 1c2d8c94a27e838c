// Menu items by id. The program builds no native menu; any menu that carries these ids gets
// these actions. Ids compare whole and case-sensitively; an unknown id does nothing.

#include <array>
#include <string>
#include <utility>

#include "shell/external_url.hpp"
#include "shell/host.hpp"

namespace kavex::shell {

namespace {

constexpr const char* kHomePage = "https://kavex.app";

// The optional call: a page that has not defined the function yet is left alone.
constexpr std::array<std::pair<std::string_view, const char*>, 4> kPageActions{{
    {"zoom_in", "window.__KAVEX_ZOOM_IN?.()"},
    {"zoom_out", "window.__KAVEX_ZOOM_OUT?.()"},
    {"zoom_reset", "window.__KAVEX_ZOOM_RESET?.()"},
    {"settings", "window.__KAVEX_OPEN_SETTINGS?.()"},
}};

}  // namespace

void Host::handle_menu_event(std::string_view id) {
  if (id == "docs") {
    open_external_url(std::string(kHomePage) + "/docs");
    return;
  }
  if (id == "website") {
    open_external_url(kHomePage);
    return;
  }
  for (const auto& [name, script] : kPageActions) {
    if (id == name) evaluate(script);
  }
}

}  // namespace kavex::shell

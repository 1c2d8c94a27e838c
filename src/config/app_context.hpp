#pragma once
// Everything the desktop shell needs that is fixed when the program is built: product identity,
// the one window "main", the content security policy, development/packaging/updater settings,
// the window icon, the embedded interface files and the grant set. Built once at start-up by
// `build_context()`, before the shell's event loop runs, then read-only: any thread may read it
// without a lock. Nothing here includes GTK or WebKit; the shell turns these values into widgets.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/admission.hpp"
#include "config/assets.hpp"
#include "config/security.hpp"
#include "core/result.hpp"

namespace kavex::config {

inline constexpr std::string_view kProductName = "Kavex";
inline constexpr std::string_view kVersionText = "1.6.0";
// Names the per-user data directory that holds kavex.db.
inline constexpr std::string_view kIdentifier = "app.kavex.desktop";

// The one window the shell creates at start-up. Sizes are logical pixels. Every flag not listed
// keeps the toolkit's default (not full screen, not maximized, not transparent, not always on
// top/bottom, shown in the task bar, no private browsing, no zoom hot keys).
struct WindowDefinition {
  std::string label = "main";
  std::string page = "index.html";  // path into the embedded files, under kavex://localhost/
  std::string title = "Kavex";
  double width = 1200;
  double height = 800;
  double min_width = 800;
  double min_height = 600;
  std::optional<double> max_width;   // none: no upper limit
  std::optional<double> max_height;
  bool centered = false;  // no position of its own: the window manager places it
  bool create_at_startup = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;  // dropped files are reported to the page
  bool zoom_hotkeys = false;
  bool incognito = false;
};

struct DevelopmentSettings {
  std::string dev_url = "http://localhost:1420/";  // unused by the built program
  std::string frontend_dist = "../dist";
};

// Read by no running code; kept so the values live in one place with the rest.
struct PackagingSettings {
  bool active = true;
  std::vector<std::string> icons{"icons/16x16.png",   "icons/32x32.png",   "icons/48x48.png",
                                 "icons/64x64.png",   "icons/128x128.png", "icons/256x256.png",
                                 "icons/512x512.png", "icons/icon.png",    "icons/icon.icns",
                                 "icons/icon.ico"};
};

// The updater's settings. The empty key means nothing can be verified, so nothing is installed.
struct UpdaterSettings {
  std::vector<std::string> endpoints{
      "https://storage.googleapis.com/kavex-desktop-update/kavex/latest.json"};
  std::string pubkey;  // empty, present
  std::string windows_install_mode = "passive";
};

struct AppConfiguration {
  std::optional<std::string> product_name{std::string(kProductName)};
  std::optional<std::string> version{std::string(kVersionText)};
  std::string identifier{kIdentifier};
  std::vector<WindowDefinition> windows{WindowDefinition{}};
  SecuritySettings security;
  bool with_global_api = true;  // the shell injects its page-side object into every page
  DevelopmentSettings development;
  PackagingSettings packaging;
  UpdaterSettings updater;

  // The plugin-settings map as JSON, keys in order:
  // {"updater":{"endpoints":[...],"pubkey":"","windows":{"installMode":"passive"}}}
  std::string plugin_settings_json() const;
};

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build_metadata;
  bool operator==(const SemanticVersion&) const = default;
};

// "1.6.0", "1.6.0-rc.1+abc". Error text names the input.
core::Result<SemanticVersion> parse_version(std::string_view text);

struct PackageIdentity {
  std::string name{kProductName};
  SemanticVersion version;
  std::string_view authors = "Kavex team";
  std::string_view description = "Visual knowledge graph for thinking and research";
  std::string_view short_name = "kavex";
};

// 4 bytes a pixel (R, G, B, A), rows top to bottom, no padding: rgba.size() == width*height*4.
struct IconImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The 256 x 256 window icon, opaque throughout, from static data (never copied).
IconImage window_icon();

// Pages talk to the native side directly, with no isolation frame between them.
enum class PagePattern { Brownfield };

struct ApplicationContext {
  AppConfiguration configuration;
  InterfaceAssets interface_assets;
  std::optional<IconImage> window_icon;
  std::optional<std::vector<std::uint8_t>> application_icon;  // absent
  PackageIdentity package_identity;
  PagePattern pattern = PagePattern::Brownfield;
  const GrantSet* grant_set = nullptr;  // static; never null after build_context()
};

// Builds the context from the asset provider (normally `InterfaceAssets::embedded()`). Any thread;
// no I/O. Fails only when a fixed value does not parse, which this program's values never do;
// the text is then "called `Result::unwrap()` on an `Err` value: {why}" and start-up must end
// with exit status 101.
core::Result<ApplicationContext> build_context(InterfaceAssets assets);

}  // namespace kavex::config

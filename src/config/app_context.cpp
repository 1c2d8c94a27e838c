// Building the application context from the fixed values of app_context.hpp.

#include "config/app_context.hpp"

#include <charconv>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kavex::config {

namespace {

// Assembles the ApplicationContext from built-in values and the caller's assets, and returns an
// error instead when the development URL or the version text is malformed. build_context checks
// the URL first and the version second, so with both wrong the URL is the one reported; fatal
// gives either failure the same prefix. The icon is drawn by arithmetic on first use and kept,
// rather than loaded. plugin_settings_json stands outside this path and renders the updater
// settings as JSON.
constexpr std::uint32_t kIconSide = 256;

// "http://localhost:1420/": scheme, host, an optional numeric port, then a path from "/".
bool is_http_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return false;
  url.remove_prefix(kScheme.size());
  const auto slash = url.find('/');
  // The slash that begins the path is required: localhost:1420 after the scheme, with nothing
  // behind it, is refused.
  if (slash == std::string_view::npos) return false;
  std::string_view authority = url.substr(0, slash);
  const auto colon = authority.find(':');
  if (colon != std::string_view::npos) {
    const auto port = authority.substr(colon + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that is not a digit, so the end pointer is checked
    // too: 1420 passes, 80a stops early, and 70000 parses but lies beyond the port range.
    if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value > 65535) {
      return false;
    }
    authority = authority.substr(0, colon);
  }
  return !authority.empty();
}

core::Result<std::uint64_t> parse_number(std::string_view part, std::string_view whole) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // A leading zero would make "01" and "1" the same version.
  if (part.empty() || ec != std::errc{} || end != part.data() + part.size() ||
      (part.size() > 1 && part.front() == '0')) {
    return core::fail(fmt::format("invalid version \"{}\"", whole));
  }
  return value;
}

core::Result<ApplicationContext> fatal(const core::Error& error) {
  return core::fail("called `Result::unwrap()` on an `Err` value: " + error.text);
}

// The artwork: three linked cards on an indigo field; every pixel opaque.
const std::array<std::uint8_t, kIconSide * kIconSide * 4>& icon_pixels() {
  static const auto pixels = [] {
    std::array<std::uint8_t, kIconSide * kIconSide * 4> out{};
    struct Point { double x, y; };
    constexpr Point kNodes[] = {{72, 84}, {184, 72}, {128, 184}};
    constexpr std::uint8_t kNodeColours[][3] = {{251, 191, 36}, {45, 212, 191}, {244, 114, 182}};
    constexpr std::pair<int, int> kEdges[] = {{0, 1}, {1, 2}, {2, 0}};
    auto segment_distance2 = [](Point p, Point a, Point b) {
      const double dx = b.x - a.x, dy = b.y - a.y;
      // t is the place along the line from a to b nearest to p, 0 at a and 1 at b; clamping it
      // gives the distance to the segment instead of the endless line. The result stays squared,
      // so it is compared with 5.0 * 5.0 and needs no root. a and b must differ, or this divides
      // by zero.
      double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
      t = t < 0 ? 0 : (t > 1 ? 1 : t);
      const double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
      return ex * ex + ey * ey;
    };
    for (std::uint32_t y = 0; y < kIconSide; ++y) {
      for (std::uint32_t x = 0; x < kIconSide; ++x) {
        const Point p{x + 0.5, y + 0.5};
        std::uint8_t rgb[3] = {std::uint8_t(30 + y / 16), std::uint8_t(27 + y / 12),
                               std::uint8_t(75 + y / 4)};
        for (const auto& [a, b] : kEdges) {
          if (segment_distance2(p, kNodes[a], kNodes[b]) <= 5.0 * 5.0) {
            rgb[0] = 199, rgb[1] = 210, rgb[2] = 254;
          }
        }
        for (std::size_t n = 0; n < std::size(kNodes); ++n) {
          const double dx = p.x - kNodes[n].x, dy = p.y - kNodes[n].y;
          const double d2 = dx * dx + dy * dy;
          // The order matters: the disc of radius 30 is painted white first and the one of radius
          // 24 over it, which leaves a ring 6 pixels wide. Both come after the edges and so cover
          // their ends.
          if (d2 <= 30.0 * 30.0) rgb[0] = rgb[1] = rgb[2] = 255;  // a white rim
          if (d2 <= 24.0 * 24.0) std::copy(std::begin(kNodeColours[n]), std::end(kNodeColours[n]), rgb);
        }
        std::uint8_t* px = &out[(y * kIconSide + x) * 4];
        px[0] = rgb[0], px[1] = rgb[1], px[2] = rgb[2], px[3] = 255;
      }
    }
    return out;
  }();
  return pixels;
}

}  // namespace

std::string AppConfiguration::plugin_settings_json() const {
  nlohmann::ordered_json updater_json;
  updater_json["endpoints"] = updater.endpoints;
  updater_json["pubkey"] = updater.pubkey;
  updater_json["windows"]["installMode"] = updater.windows_install_mode;
  nlohmann::ordered_json settings;
  settings["updater"] = std::move(updater_json);
  return settings.dump();
}

core::Result<SemanticVersion> parse_version(std::string_view text) {
  SemanticVersion version;
  std::string_view core_part = text;
  // Build metadata is cut off before a hyphen is looked for, because it may hold hyphens itself:
  // 1.2.3+a-b has the metadata a-b and no pre-release.
  if (const auto plus = core_part.find('+'); plus != std::string_view::npos) {
    version.build_metadata = std::string(core_part.substr(plus + 1));
    core_part = core_part.substr(0, plus);
    if (version.build_metadata.empty()) return core::fail(fmt::format("invalid version \"{}\"", text));
  }
  if (const auto dash = core_part.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core_part.substr(dash + 1));
    core_part = core_part.substr(0, dash);
    if (version.pre_release.empty()) return core::fail(fmt::format("invalid version \"{}\"", text));
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = core_part.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return core::fail(fmt::format("invalid version \"{}\"", text));
    }
    auto number = parse_number(core_part.substr(0, dot), text);
    if (!number) return std::unexpected(number.error());
    *fields[i] = *number;
    core_part = dot == std::string_view::npos ? std::string_view{} : core_part.substr(dot + 1);
  }
  return version;
}

IconImage window_icon() { return IconImage{icon_pixels(), kIconSide, kIconSide}; }

core::Result<ApplicationContext> build_context(InterfaceAssets assets) {
  AppConfiguration configuration;
  if (!is_http_url(configuration.development.dev_url)) {
    return fatal(core::Error{fmt::format("invalid URL \"{}\"", configuration.development.dev_url)});
  }
  PackageIdentity identity;
  auto version = parse_version(kVersionText);
  if (!version) return fatal(version.error());
  identity.version = std::move(*version);
  return ApplicationContext{std::move(configuration), assets, window_icon(), std::nullopt,
                            std::move(identity), PagePattern::Brownfield,
                            &grant_set()};
}

}  // namespace kavex::config

/*
 * Checks the application's built-in settings against literal values. The first test takes them
 * from build_context with the embedded assets, while the window, security, updater and packaging
 * tests read a default-constructed AppConfiguration, so those depend on its member defaults alone.
 * The remaining tests check the window icon's pixel buffer and run parse_version over a table of
 * accepted and rejected texts.
 */
#include "config/app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kavex::config {
namespace {

TEST(AppContext, BuildsFromTheFixedValues) {
  auto context = build_context(InterfaceAssets::embedded());
  // Stops the test before the context is dereferenced. The streamed error() is evaluated only when
  // the assertion fails, so it is not read from a successful result.
  ASSERT_TRUE(context.has_value()) << context.error().text;
  const auto& config = context->configuration;
  EXPECT_EQ(config.product_name, "Kavex");
  EXPECT_EQ(config.version, "1.6.0");
  EXPECT_EQ(config.identifier, "app.kavex.desktop");
  EXPECT_TRUE(config.with_global_api);

  const auto& identity = context->package_identity;
  EXPECT_EQ(identity.name, "Kavex");
  EXPECT_EQ(identity.version, (SemanticVersion{1, 6, 0, "", ""}));
  EXPECT_EQ(identity.short_name, "kavex");
  EXPECT_EQ(identity.authors.size(), 10u);
  EXPECT_EQ(identity.description, "Visual knowledge graph for thinking and research");

  EXPECT_FALSE(context->application_icon.has_value());
  // Compares addresses, so the context has to point at the very object grant_set() refers to; an
  // equal copy would fail.
  EXPECT_EQ(context->grant_set, &grant_set());
  EXPECT_TRUE(context->interface_assets.get("/index.html").has_value());
}

TEST(AppContext, TheMainWindow) {
  const AppConfiguration config;
  // Has to be an ASSERT, because the unchecked windows[0] below needs an element.
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Kavex");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 800);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_FALSE(w.max_height.has_value());
  EXPECT_FALSE(w.centered);
  EXPECT_TRUE(w.create_at_startup && w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.focus && w.visible && w.decorations && w.drag_drop_enabled);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top ||
               w.always_on_bottom || w.skip_taskbar || w.zoom_hotkeys || w.incognito);
}

TEST(AppContext, SecuritySettings) {
  const AppConfiguration config;
  EXPECT_EQ(config.security.content_security_policy,
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; "
            "font-src 'self' data:; connect-src 'self' ipc://localhost https://api.kavex.app "
            "https://api.semanticscholar.org http://localhost:11434");
  EXPECT_EQ(config.security.content_security_policy.size(), 261u);
  // Directives named here get no hashes from page_security_policy. A hash in style-src would make
  // browsers ignore its 'unsafe-inline'.
  EXPECT_EQ(config.security.csp_keep_unmodified, std::vector<std::string>{"style-src"});
  EXPECT_FALSE(config.security.freeze_prototype);
}

TEST(AppContext, UpdaterSettingsHaveAnEmptyKey) {
  const AppConfiguration config;
  // at(0) throws on an empty list, which gtest reports as a failure, where operator[] would read
  // out of bounds.
  const auto& endpoint = config.updater.endpoints.at(0);
  EXPECT_EQ(endpoint.size(), 69u);
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/kavex/latest.json"));
  // The comparison is textual, so member order and the absence of spaces count too.
  EXPECT_EQ(config.plugin_settings_json(),
            R"({"updater":{"endpoints":[")" + endpoint +
                R"("],"pubkey":"","windows":{"installMode":"passive"}}})");
}

TEST(AppContext, PackagingIcons) {
  const AppConfiguration config;
  EXPECT_EQ(config.packaging.icons.size(), 10u);
  EXPECT_EQ(config.packaging.icons.front(), "icons/16x16.png");
  EXPECT_EQ(config.packaging.icons.back(), "icons/icon.ico");
  EXPECT_EQ(config.development.frontend_dist, "../dist");
}

TEST(AppContext, WindowIconIsOpaqueRgba) {
  const IconImage icon = window_icon();
  EXPECT_EQ(icon.width, 256u);
  EXPECT_EQ(icon.height, 256u);
  // 256 * 256 pixels of 4 bytes each make 262144.
  ASSERT_EQ(icon.rgba.size(), 262144u);
  // Alpha is the fourth byte of a pixel, so the indexes run 3, 7, 11 up to 262143. The ASSERT
  // stops at the first byte that differs instead of reporting thousands.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << i;
  EXPECT_EQ(window_icon().rgba.data(), icon.rgba.data());  // static, not copied
}

TEST(ParseVersion, AcceptsSemanticVersionsOnly) {
  // nullopt marks a text that must be rejected. The two long numbers are 2^64 - 1, the largest
  // value 64 bits hold, and 2^64, which must fail rather than wrap to 0.
  static const struct {
    std::string_view text;
    std::optional<SemanticVersion> version;
  } kCases[] = {
      {"1.6.0", SemanticVersion{1, 6, 0, "", ""}},
      {"0.0.1", SemanticVersion{0, 0, 1, "", ""}},
      {"1.6.0-rc.1+build.5", SemanticVersion{1, 6, 0, "rc.1", "build.5"}},
      {"18446744073709551615.0.0", SemanticVersion{18446744073709551615u, 0, 0, "", ""}},
      {"18446744073709551616.0.0", std::nullopt},
      {"1.6", std::nullopt},
      {"1.6.0.1", std::nullopt},
      {"01.6.0", std::nullopt},
      {"1.6.0-", std::nullopt},
      {"1.6.0+", std::nullopt},
      {"1..0", std::nullopt},
      {"v1.6.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_version(c.text);
    if (c.version) {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(*parsed, *c.version);
    } else {
      ASSERT_FALSE(parsed.has_value());
      // The message quotes the input as given, so the empty text yields a pair of quotes with
      // nothing between them.
      EXPECT_EQ(parsed.error().text, "invalid version \"" + std::string(c.text) + "\"");
    }
  }
}

}  // namespace
}  // namespace kavex::config

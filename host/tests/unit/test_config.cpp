// The compiled-in configuration of each flavour, and the loader's refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "context.h"
#include "flavour.h"
#include "test_util.h"

namespace {

using quorvel::Config;

// Parsed on the first call and then shared read-only by the tests. If parsing throws, the static
// stays uninitialised and the next caller tries again, so each test that needs it reports the
// failure itself.
const Config& product() {
  static const Config c = quorvel::parse_config(quorvel::flavour_product().config_json);
  return c;
}

TEST(Config, Identity) {
  const Config& c = product();
  EXPECT_EQ(c.identifier, "com.quorvel.desktop");
  EXPECT_EQ(c.product_name, "Quorvel");
  EXPECT_EQ(c.version, "0.1.3");
  EXPECT_EQ(c.description, "Quorvel desktop app");
  EXPECT_EQ(c.company, "quorvel");
  EXPECT_EQ(c.app_origin, "quorvel://localhost");
}

TEST(Config, WindowsInCreationOrder) {
  const Config& c = product();
  // Fatal, since both windows are read by index below.
  ASSERT_EQ(c.windows.size(), 2u);
  const auto& main = c.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Quorvel");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 800);
  // The main window is created hidden while the splash screen, created second, is visible from the
  // start.
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.center);
  EXPECT_TRUE(main.resizable);
  EXPECT_TRUE(main.decorations);
  const auto& splash = c.windows[1];
  EXPECT_EQ(splash.label, "splashscreen");
  EXPECT_EQ(splash.url, "/splashscreen.html");
  EXPECT_EQ(splash.width, 420);
  EXPECT_EQ(splash.height, 320);
  EXPECT_TRUE(splash.visible);
  EXPECT_TRUE(splash.center);
  EXPECT_FALSE(splash.resizable);
  EXPECT_FALSE(splash.decorations);
  // Settings on which both windows agree.
  for (const auto& w : c.windows) {
    EXPECT_TRUE(w.shadow && w.drag_drop_enabled && w.focus && w.focusable && w.maximizable && w.minimizable && w.closable);
    EXPECT_FALSE(w.skip_taskbar || w.always_on_top || w.fullscreen || w.maximized || w.transparent);
  }
}

TEST(Config, CspDirectivesInOrder) {
  const Config& c = product();
  // Comparing the names as a list pins their order too. The checks here and in the probe test pick
  // directives by position: 0 is connect-src, 3 is img-src and 4 is style-src.
  std::vector<std::string> names;
  for (const auto& d : c.csp) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"connect-src", "default-src", "font-src", "img-src", "style-src"}));
  EXPECT_EQ(c.csp[0].sources,
            (std::vector<std::string>{"'self'", "ipc:", "http://ipc.localhost", "https://*.web.app", "https://quorvel.app",
                                      "https://identitytoolkit.googleapis.com", "https://securetoken.googleapis.com"}));
  EXPECT_EQ(c.csp[1].sources, (std::vector<std::string>{"'self'"}));
  EXPECT_EQ(c.csp[2].sources, (std::vector<std::string>{"'self'", "data:"}));
  EXPECT_EQ(c.csp[3].sources,
            (std::vector<std::string>{"'self'", "data:", "blob:", "https://*.web.app", "https://quorvel.app"}));
  EXPECT_EQ(c.csp[4].sources, (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
}

TEST(Config, UpdaterEndpointAndKey) {
  const Config& c = product();
  EXPECT_EQ(c.updater_endpoints, (std::vector<std::string>{"https://quorvel.app/api/release/latest"}));
  // Only the length is compared. It is the same 152 that the loader demands in refusal case 5.
  EXPECT_EQ(c.updater_pubkey.size(), 152u);
}

TEST(Config, OneHundredAndEightCommandsForMainOnly) {
  const Config& c = product();
  ASSERT_EQ(c.permissions.count("main"), 1u);
  EXPECT_EQ(c.permissions.at("main").size(), 108u);
  // The splash screen has no entry at all, rather than an empty one.
  EXPECT_EQ(c.permissions.count("splashscreen"), 0u);
  std::map<std::string, int> per_plugin;
  // Cuts the plugin name out of the command: in "plugin:fs|mkdir" the prefix takes 7 characters
  // and the bar is at 9, so substr(7, 2) gives "fs".
  for (const auto& name : c.permissions.at("main")) per_plugin[name.substr(7, name.find('|') - 7)]++;
  // These counts add up to the 108 above, so a command added to or removed from the configuration
  // needs both places changed.
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8}, {"dialog", 3}, {"event", 4}, {"fs", 7}, {"image", 5},
                                                    {"menu", 22}, {"opener", 2}, {"path", 8}, {"resources", 1},
                                                    {"tray", 12}, {"updater", 4}, {"webview", 4}, {"window", 28}}));
  // Permissions are listed by exact command name, so having other dialog, window or fs commands
  // does not bring these along.
  for (const char* absent : {"plugin:dialog|confirm", "plugin:window|show", "plugin:window|close", "plugin:fs|read_file"})
    EXPECT_EQ(c.permissions.at("main").count(absent), 0u) << absent;
}

TEST(Config, Scopes) {
  const Config& c = product();
  EXPECT_EQ(c.fs_scope, (std::vector<std::string>{"$APPDATA/drafts", "$APPDATA/drafts/**", "$APPDATA/local",
                                                  "$APPDATA/local/**", "$APPDATA/vorls", "$APPDATA/vorls/**"}));
  EXPECT_EQ(c.opener_scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(Config, ProbeFlavourAddsLoopbackSources) {
  // Parsed afresh, since product() holds the other flavour. The loopback source is expected last
  // in connect-src and img-src, while style-src and the number of commands stay as in the product.
  Config c = quorvel::parse_config(quorvel::flavour_probe().config_json);
  EXPECT_EQ(c.csp[0].sources.back(), "http://127.0.0.1:*");
  EXPECT_EQ(c.csp[3].sources.back(), "http://127.0.0.1:*");
  EXPECT_EQ(c.csp[4].sources, (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  EXPECT_EQ(c.updater_endpoints, (std::vector<std::string>{"http://127.0.0.1:47801/api/release/latest"}));
  EXPECT_EQ(c.permissions.at("main").size(), 108u);
}

TEST(Config, ProductContextBuilds) {
  qvtest::TempDir tmp;
  auto ctx = quorvel::build_context(quorvel::flavour_product(), tmp.path);
  // The access list built for the main window must have as many entries as the configuration has
  // permissions.
  EXPECT_EQ(ctx->acl.count("main"), 108u);
  // Assets are looked up with a leading slash, although the main window's url is written as plain
  // "index.html".
  EXPECT_NE(ctx->assets.find("/index.html"), nullptr);
}

TEST(Config, BadctxFlavourFailsToBuild) {
  qvtest::TempDir tmp;
  // A try block instead of EXPECT_THROW, so that the message can be compared as well as the type.
  try {
    quorvel::build_context(quorvel::flavour_badctx(), tmp.path);
    FAIL() << "badctx built";
  } catch (const quorvel::ConfigError& e) {
    EXPECT_STREQ(e.what(), "invalid configuration: duplicate window label \"main\"");
  }
}

TEST(Config, LoaderRefusals) {
  nlohmann::json good = nlohmann::json::parse(quorvel::flavour_product().config_json);
  struct Case {
    // The leading number in each name identifies the case in failure output.
    const char* name;
    const char* patch;  // JSON merge patch on the product configuration
    const char* error;
  } cases[] = {
      {"1 unknown key", R"({"colour": "red"})", "invalid configuration: root: unknown key \"colour\""},
      {"2 missing identifier", R"({"identifier": null})", "invalid configuration: root: missing \"identifier\""},
      {"3 no windows", R"({"windows": []})", "invalid configuration: windows must be a non-empty list"},
      {"4 zero width", R"({"windows": [{"label": "main", "url": "i", "title": "t", "width": 0, "height": 1}]})",
       "invalid configuration: windows[0]: \"width\" must be a positive integer"},
      {"5 bad pubkey", R"({"updater": {"pubkey": "abc"}})", "invalid configuration: updater.pubkey must be 152 Base64 characters"},
      {"6 plain http endpoint", R"({"updater": {"endpoints": ["http://quorvel.app/x"]}})",
       "invalid configuration: updater endpoint must be https (or loopback http): http://quorvel.app/x"},
      {"7 unknown directive", R"({"security": {"csp": [["scripts-src", ["'self'"]]]}})",
       "invalid configuration: unknown CSP directive \"scripts-src\""},
      {"8 addition for a missing directive", R"({"security": {"cspAdditions": {"media-src": ["x"]}}})",
       "invalid configuration: cspAdditions for an unconfigured directive \"media-src\""},
      {"9 permissions for unknown window", R"({"permissions": [{"windows": ["other"], "commands": {}}]})",
       "invalid configuration: permissions for an unknown window \"other\""},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that patches do not pile up and each refusal has a single
    // cause.
    nlohmann::json cfg = good;
    // Merge patch rules decide what each case changes: null removes a key (case 2), a list
    // replaces the old one whole (case 4 leaves one window, not two), and objects merge key by key
    // (case 5 keeps the endpoints).
    cfg.merge_patch(nlohmann::json::parse(c.patch));
    try {
      quorvel::parse_config(cfg.dump());
      // Does not return, unlike FAIL, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const quorvel::ConfigError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.name;
    }
  }
  // Text that is not JSON must also surface as ConfigError, not as the JSON library's own
  // exception.
  EXPECT_THROW(quorvel::parse_config("{"), quorvel::ConfigError);
}

}  // namespace

/*
 * Pins down the application's built-in configuration: the content security policy, the main
 * window, the updater section, version parsing, the assembled context and the startup lock's path.
 * The expected values are written out here, so a deliberate change to the configuration has to be
 * made in both places. Version parsing runs as a table of cases, and the policy is first cut into
 * directive names by a small helper.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "sys/startup_lock.h"

namespace velto::config {
namespace {

std::vector<std::string> split_directives(const std::string& policy) {
  std::vector<std::string> names;
  std::stringstream in(policy);
  std::string part;
  while (std::getline(in, part, ';')) {
    std::size_t start = part.find_first_not_of(' ');
    // Takes the first word of the piece: " script-src 'self'" gives "script-src". A directive
    // without values has no space after its name, and substr then runs to the end. Each piece must
    // hold something other than spaces, or substr throws std::out_of_range.
    names.push_back(part.substr(start, part.find(' ', start) - start));
  }
  return names;
}

TEST(Configuration, PolicyHasTwelveDirectivesInOrder) {
  std::string policy = configured_content_security_policy();
  // Comparing whole vectors checks the number and order of the directives as well as their names.
  EXPECT_EQ(
      split_directives(policy),
      (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src", "font-src", "worker-src",
                                "frame-src", "media-src", "connect-src", "object-src", "base-uri", "frame-ancestors"}));
  EXPECT_EQ(policy.find(";;"), std::string::npos);
  // std::getline yields no piece after a final semicolon, so the split above would not notice one.
  EXPECT_NE(policy.back(), ';');
  EXPECT_NE(policy.find("connect-src 'self' velto-ipc: velto-ipc://localhost http://127.0.0.1:* https: wss:"),
            std::string::npos);
  EXPECT_NE(policy.find("default-src 'self' velto-app: velto-app://localhost blob: data:"), std::string::npos);
  EXPECT_NE(policy.find("object-src 'none'; base-uri 'self'; frame-ancestors 'none'"), std::string::npos);
}

TEST(Configuration, MainWindowAndUpdaterSection) {
  AppConfig config = build_app_config();
  // ASSERT ends the test here if the count is wrong, before the first element is used.
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Velto");
  EXPECT_EQ(main.width, 1440.0);
  EXPECT_EQ(main.height, 900.0);
  EXPECT_FALSE(main.drag_drop_enabled);
  EXPECT_TRUE(main.resizable);
  EXPECT_EQ(config.identifier, "org.velto.app");
  EXPECT_EQ(config.version, "0.8.3");
  const auto& updater = config.plugins.at("updater");
  // The exact size makes an added key fail too, not just a missing one.
  EXPECT_EQ(updater.size(), 3u);
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  std::string endpoint = updater.at("endpoints")[0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/releases/latest.json"));
  EXPECT_TRUE(updater.at("pubkey").is_string());
  EXPECT_EQ(updater.at("windows").at("installMode"), "passive");
  EXPECT_EQ(kUpdaterPubkeyPlaceholder.size(), 37u);
}

// Rejected cases give only the text and false; the remaining fields are then value-initialised and
// never compared.
struct SemVerCase {
  std::string text;
  bool ok;
  unsigned major, minor, patch;
  std::string pre, build;
};

// GoogleTest finds this by argument-dependent lookup and prints the version text for a failing
// case instead of the struct's raw bytes.
void PrintTo(const SemVerCase& c, std::ostream* out) { *out << "\"" << c.text << "\""; }

class SemVerParse : public ::testing::TestWithParam<SemVerCase> {};

TEST_P(SemVerParse, Parses) {
  const SemVerCase& c = GetParam();
  auto parsed = parse_semver(c.text);
  ASSERT_EQ(parsed.ok(), c.ok) << c.text;
  // A failed parse has no version to read, so the field checks are for accepted texts only.
  if (!c.ok) return;
  EXPECT_EQ(parsed->major, c.major);
  EXPECT_EQ(parsed->minor, c.minor);
  EXPECT_EQ(parsed->patch, c.patch);
  EXPECT_EQ(parsed->pre_release, c.pre);
  EXPECT_EQ(parsed->build, c.build);
}

// The refused texts cover too few and too many numbers, a leading zero, a letter in place of a
// number, a dash with no pre-release after it, and empty input.
INSTANTIATE_TEST_SUITE_P(Versions, SemVerParse,
                         ::testing::Values(SemVerCase{"0.8.3", true, 0, 8, 3, "", ""},
                                           SemVerCase{"1.20.300-beta.1+sha.5", true, 1, 20, 300, "beta.1", "sha.5"},
                                           SemVerCase{"0.8", false}, SemVerCase{"0.8.3.1", false},
                                           SemVerCase{"01.8.3", false}, SemVerCase{"0.8.x", false},
                                           SemVerCase{"0.8.3-", false}, SemVerCase{"", false}));

TEST(Configuration, ContextAssemblesWithPackageInformation) {
  AssetTable empty;
  auto context = assemble_context(empty);
  ASSERT_TRUE(context.ok());
  EXPECT_EQ(context->package.name, "Velto");
  EXPECT_EQ(context->package.crate_name, "velto");
  EXPECT_EQ(context->package.version.minor, 8u);
  EXPECT_EQ(context->default_icon, nullptr);
  // The context points at the caller's table instead of copying it, so the table has to outlive
  // the context.
  EXPECT_EQ(context->assets, &empty);
}

TEST(StartupLockPath, RuntimeDirOrPerUserTmp) {
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  // With a runtime directory set, the name needs no user id.
  EXPECT_EQ(sys::startup_lock_path("org.velto.app-startup"), "/run/user/1234/org.velto.app-startup.lock");
  ::unsetenv("XDG_RUNTIME_DIR");
  // Without one the path falls back to the shared /tmp, where the user id in the name keeps
  // different users' locks apart.
  EXPECT_EQ(sys::startup_lock_path("org.velto.app-startup"),
            "/tmp/org.velto.app-startup-" + std::to_string(::getuid()) + ".lock");
}

}  // namespace
}  // namespace velto::config

/*
 * Builds the constant application record and checks its version string. assemble_context drives
 * the rest: it takes the record from build_app_config, which in turn asks for the joined security
 * policy, then looks up the icon in the asset table and runs the version through parse_semver. A
 * missing icon is only logged, while a version that does not parse fails the whole assembly. The
 * resulting context points into the asset table instead of owning it.
 */
#include "config/app_config.h"

#include <charconv>
#include <cstdio>

#include "config/build_settings.h"

namespace velto::config {
namespace {

Result<unsigned> parse_number(std::string_view text) {
  // A lone "0" passes, but "01" does not.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return make_error("invalid version number");
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit and takes no sign for an unsigned target, so "12a"
  // leaves end short and "-1" fails. A number too large for unsigned comes back as an error in ec,
  // not as a wrapped value.
  if (ec != std::errc() || end != text.data() + text.size()) return make_error("invalid version number");
  return value;
}

// Checks a dot-separated list of identifiers made of ASCII letters, digits and hyphens.
// numeric_rule adds the ban on leading zeros, which holds for pre-release parts but not for build
// metadata: "1.0.0-01" is rejected, "1.0.0+01" accepted.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  if (text.empty()) return false;
  std::size_t start = 0;
  // The bound includes text.size() so that a trailing dot is caught: for "a." the second pass
  // starts at 2, finds an empty part and fails.
  while (start <= text.size()) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    bool digits_only = true;
    for (char c : part) {
      bool digit = c >= '0' && c <= '9';
      bool ok = digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
      digits_only = digits_only && digit;
    }
    // A numeric pre-release identifier has no leading zero.
    if (numeric_rule && digits_only && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The build part is cut off first because it may hold hyphens itself: in "1.2.3+a-b" a search
  // for "-" done earlier would take "b" for a pre-release.
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return make_error("invalid build metadata in version");
    text = text.substr(0, plus);
  }
  // The first hyphen ends the numbers; later ones belong to the pre-release, so "1.0.0-a-b" gives
  // "a-b".
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return make_error("invalid pre-release in version");
    text = text.substr(0, dash);
  }
  unsigned* fields[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return make_error("version must have three numbers");
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::move(number).take_error();
    *fields[i] = number.value();
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return version;
}

std::string configured_content_security_policy() {
  const std::string asset_scheme = std::string(kAssetScheme) + ":";
  const std::string asset_origin(kAssetOrigin);
  const std::string ipc_scheme = std::string(kIpcScheme) + ":";
  const std::string ipc_origin(kIpcOrigin);
  const std::string captcha_script(build::kCaptchaScriptHost);
  const std::string captcha_content(build::kCaptchaContentDomain);
  const std::string captcha_service(build::kCaptchaServiceDomain);
  const std::string directives[] = {
      "default-src 'self' " + asset_scheme + " " + asset_origin + " blob: data:",
      "script-src 'self' 'wasm-unsafe-eval' " + captcha_script + " " + captcha_content + " " + captcha_service,
      "style-src 'self' 'unsafe-inline' " + captcha_script + " " + captcha_content + " " + captcha_service,
      "img-src 'self' " + asset_scheme + " " + asset_origin + " blob: data: https:",
      "font-src 'self' " + asset_scheme + " " + asset_origin + " data: " + captcha_content,
      "worker-src 'self' blob:",
      "frame-src 'self' " + captcha_content + " " + captcha_service,
      "media-src 'self' " + asset_scheme + " " + asset_origin + " blob: data: http://127.0.0.1:* https:",
      "connect-src 'self' " + ipc_scheme + " " + ipc_origin + " http://127.0.0.1:* https: wss:",
      "object-src 'none'",
      "base-uri 'self'",
      "frame-ancestors 'none'",
  };
  std::string policy;
  for (const std::string& directive : directives) {
    // The separator goes before each directive but the first, so the policy has no trailing "; ".
    if (!policy.empty()) policy += "; ";
    policy += directive;
  }
  return policy;
}

AppConfig build_app_config() {
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows.push_back(WindowConfig{});
  config.content_security_policy = configured_content_security_policy();
  config.dev_url = "http://127.0.0.1:5173/";
  config.frontend_dist = "build/web";
  config.installer_icons = {"icons/icon.png", "icons/icon.ico"};
  config.plugins = nlohmann::json{
      {"updater",
       {{"endpoints", nlohmann::json::array({std::string(build::kUpdaterEndpoint)})},
        {"pubkey", std::string(build::kUpdaterPubkey)},
        {"windows", {{"installMode", "passive"}}}}},
  };
  return config;
}

Result<AppContext> assemble_context(const AssetTable& assets) {
  AppContext context;
  context.config = build_app_config();
  // Only the address is kept, and default_icon points into the same table, so the table must
  // outlive the context.
  context.assets = &assets;
  context.default_icon = assets.find("/icons/velto-192.png");
  if (context.default_icon == nullptr) {
    std::fprintf(stderr, "failed to load the default window icon from the application icon resource: %s\n",
                 "/icons/velto-192.png is not embedded");
  }
  auto version = parse_semver(context.config.version);
  if (!version) return make_error("invalid package version: " + version.error());
  context.package = PackageInfo{context.config.product_name, version.value(), "", "", "velto"};
  return context;
}

}  // namespace velto::config

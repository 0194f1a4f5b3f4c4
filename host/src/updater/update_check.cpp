/*
 * Resolves the endpoints, asks them one after another and wraps the outcome in a JSON record. For
 * each endpoint, find_release downloads the manifest into memory, parses it and compares its
 * version with the one compiled into this program. The first endpoint with a usable answer settles
 * the result, even if that answer is "nothing newer"; failures only replace the message kept for
 * the end.
 */
#include "updater/update_check.h"

#include "config/app_config.h"
#include "updater/https_fetch.h"
#include "updater/release_version.h"

namespace velto::updater {
namespace {

constexpr std::chrono::seconds kRequestDeadline{10};

// A null `message` or an empty `update` becomes JSON null, so the record has the same four keys in
// each case.
nlohmann::ordered_json result_record(const char* status, const std::string& current,
                                     const std::optional<UpdateInfo>& update, const char* message) {
  nlohmann::ordered_json result;
  result["status"] = status;
  result["currentVersion"] = current;
  result["update"] = update ? update->to_json() : nlohmann::ordered_json(nullptr);
  result["message"] = message != nullptr ? nlohmann::ordered_json(message) : nlohmann::ordered_json(nullptr);
  return result;
}

}  // namespace

Result<ReleaseOffer> find_release(const std::vector<Url>& endpoints, const ReleaseSources& sources) {
  auto running = config::parse_semver(config::kVersion);
  if (!running) return make_error("无法检查更新。");
  // Also the error returned when the list of endpoints is empty.
  std::string latest = "无法检查更新。";
  for (const Url& endpoint : endpoints) {
    // Declared inside the loop, so bytes from an endpoint that failed midway cannot mix with the
    // next one's manifest.
    std::string body;
    FetchOptions options{
        .accept = "application/json", .max_bytes = kMaxManifestBytes, .total_deadline = kRequestDeadline};
    FetchSink sink{.on_start = nullptr, .on_chunk = [&body](std::string_view chunk) {
                     body.append(chunk);
                     return true;
                   }};
    auto response = https_fetch(endpoint, sources, options, sink);
    if (!response) {
      latest = "无法连接更新源：" + response.error();
      continue;
    }
    // A real answer and not a failure, so later endpoints are not asked and earlier failures are
    // forgotten.
    if (response->status == 204 || response->status == 404) return ReleaseOffer{};
    // https_fetch follows redirects or fails on them, so only 2xx statuses get past this test.
    if (response->status >= 400 || response->status < 200) {
      latest = "更新源请求失败：HTTP " + std::to_string(response->status);
      continue;
    }
    // With exceptions turned off, a syntax error yields a discarded value, tested next.
    nlohmann::json manifest = nlohmann::json::parse(body, nullptr, false);
    if (manifest.is_discarded()) {
      latest = "无法读取更新信息：the manifest is not valid JSON";
      continue;
    }
    auto info = parse_release_manifest(manifest, sources);
    if (!info) {
      latest = info.error();
      continue;
    }
    // An equal version is no update: running 1.2.0 against an offered 1.2.0 compares as 0 and ends
    // the search empty-handed.
    if (compare_versions(running.value(), info->version) < 0) return ReleaseOffer{std::move(info).value()};
    return ReleaseOffer{};
  }
  return make_error(latest);
}

Result<nlohmann::ordered_json> check_for_update(const UpdaterConfig& config, const std::optional<std::string>& endpoint,
                                                const ReleaseSources& sources) {
  auto endpoints = resolve_update_endpoints(config, endpoint, sources);
  if (!endpoints) return std::move(endpoints).take_error();
  // Having no endpoint is reported as a status of its own, not as an error, and nothing is
  // requested.
  if (endpoints->empty())
    return result_record("unconfigured", config.current_version, std::nullopt, kNoEndpointMessage);
  auto offer = find_release(endpoints.value(), sources);
  if (!offer) return std::move(offer).take_error();
  if (offer->update) return result_record("available", config.current_version, offer->update, nullptr);
  return result_record("up-to-date", config.current_version, std::nullopt, nullptr);
}

}  // namespace velto::updater

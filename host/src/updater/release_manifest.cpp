/*
 * Turns a manifest into an UpdateInfo, or an error when a required part is missing or refused. The
 * version, notes and date come from the top level, while the address and signature come from one
 * chosen entry. The version text and the address pass through their own checks before they are
 * stored, so to_json writes the parsed version and the normalised address.
 */
#include "updater/release_manifest.h"

#include "common/unicode_text.h"
#include "updater/release_version.h"

namespace velto::updater {
namespace {

// A missing key, a null and a value of another type all come back as nullopt.
std::optional<std::string> string_field(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool usable_entry(const nlohmann::json& entry) {
  if (!entry.is_object()) return false;
  std::optional<std::string> url = string_field(entry, "url");
  return url && !trim_white_space(*url).empty();
}

}  // namespace

nlohmann::ordered_json UpdateInfo::to_json() const {
  // Absent values are written as null, so all six keys are present in the output.
  auto or_null = [](const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json result;
  result["version"] = canonical_version(version);
  result["notes"] = or_null(notes);
  result["pubDate"] = or_null(pub_date);
  result["url"] = url;
  result["signature"] = or_null(signature);
  result["sha256"] = or_null(sha256);
  return result;
}

Result<UpdateInfo> parse_release_manifest(const nlohmann::json& manifest, const ReleaseSources& sources) {
  if (!manifest.is_object() || !string_field(manifest, "version")) return make_error("更新信息缺少版本号。");
  const nlohmann::json* entry = nullptr;
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
    auto found = platforms->find(kPlatformKey);
    if (found != platforms->end() && usable_entry(*found)) entry = &*found;
  }
  // A platform entry without a usable address counts as absent, and the top level is tried
  // instead. The chosen entry points into `manifest` and has a string "url", which the dereference
  // below relies on.
  if (entry == nullptr && usable_entry(manifest)) entry = &manifest;
  if (entry == nullptr) return make_error("更新信息缺少安装包地址。");
  auto version = parse_release_version(*string_field(manifest, "version"));
  if (!version) return std::move(version).take_error();
  UpdateInfo info;
  info.version = std::move(version).value();
  info.notes = string_field(manifest, "notes");
  info.pub_date = string_field(manifest, "pub_date");
  auto url = check_update_endpoint(*string_field(*entry, "url"), sources);
  if (!url) return std::move(url).take_error();
  info.url = url->href();
  info.signature = string_field(*entry, "signature");
  info.sha256 = string_field(*entry, "sha256");
  // Only the hash falls back to the top level; a signature must stand in the chosen entry.
  if (!info.sha256) info.sha256 = string_field(manifest, "sha256");
  if (!info.signature && !info.sha256) return make_error("更新清单必须包含签名或 SHA-256 校验值");
  return info;
}

}  // namespace velto::updater

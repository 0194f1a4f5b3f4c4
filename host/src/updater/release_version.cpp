/*
 * Parses release versions and puts them in a total order. compare_versions goes through the
 * numbers, then the pre-release, then the build metadata, and stops at the first difference; the
 * last two share compare_identifiers, which works on the dotted parts.
 */
#include "updater/release_version.h"

#include <vector>

#include "common/unicode_text.h"

namespace velto::updater {
namespace {

// Empty text gives no parts at all, while "a..b" gives three with an empty one in the middle.
std::vector<std::string_view> identifiers(std::string_view text) {
  std::vector<std::string_view> parts;
  if (text.empty()) return parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool numeric(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// Compares digits as text, so a long number cannot overflow: "9" is below "10" because it is
// shorter, and equal lengths compare digit by digit.
int compare_numbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return sign(a.compare(b));
}

// Dot-separated identifiers: numeric ones by value and below alphanumeric
// ones, those as text; a list that is the start of a longer one ranks lower.
int compare_identifiers(std::string_view a, std::string_view b) {
  std::vector<std::string_view> left = identifiers(a), right = identifiers(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    // "alpha.1" ranks below "alpha.beta": the first parts tie, then a number meets a word.
    bool ln = numeric(left[i]), rn = numeric(right[i]);
    int order =
        ln && rn ? compare_numbers(left[i], right[i]) : (ln != rn ? (ln ? -1 : 1) : sign(left[i].compare(right[i])));
    if (order != 0) return order;
  }
  // All shared parts are equal, so length decides: "alpha" is below "alpha.1".
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

}  // namespace

Result<config::SemVer> parse_release_version(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  // `trimmed` keeps the "v" so that the error can quote the text as it was given.
  std::string_view bare = trimmed;
  if (!bare.empty() && (bare[0] == 'v' || bare[0] == 'V')) bare.remove_prefix(1);
  auto parsed = config::parse_semver(bare);
  if (!parsed) return make_error("版本号无效（" + std::string(trimmed) + "）：" + parsed.error());
  return parsed;
}

std::string canonical_version(const config::SemVer& v) {
  std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) text += "-" + v.pre_release;
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

int compare_versions(const config::SemVer& a, const config::SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A pre-release precedes its release: 1.0.0-rc.1 is below 1.0.0.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  if (int order = compare_identifiers(a.pre_release, b.pre_release); order != 0) return order;
  // The opposite of the pre-release rule: 1.0.0 is below 1.0.0+1. Semantic versioning itself gives
  // build metadata no rank, but here it can make a release count as newer.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_identifiers(a.build, b.build);
}

Result<int> compare_release_versions(std::string_view a, std::string_view b) {
  auto left = parse_release_version(a);
  if (!left) return std::move(left).take_error();
  auto right = parse_release_version(b);
  if (!right) return std::move(right).take_error();
  return compare_versions(left.value(), right.value());
}

}  // namespace velto::updater

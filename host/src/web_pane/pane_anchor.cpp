/*
 * Reads, checks and replays an anchor: a page address with a scroll offset and an optional
 * playback time. The readers only settle the JSON shape; check_anchor then enforces the ranges and
 * the public address, and has to pass before build_seek_script writes the numbers into a script.
 */
#include "web_pane/pane_anchor.h"

#include <charconv>
#include <cmath>

#include "common/bounded_json.h"
#include "web_pane/pane_address.h"

namespace velto::web_pane {

nlohmann::ordered_json Anchor::to_json() const {
  nlohmann::ordered_json out;
  out["url"] = url;
  // The key is left out when there is no time; anchor_from_json accepts both a missing key and
  // null.
  if (timestamp_sec) out["timestampSec"] = *timestamp_sec;
  out["scrollY"] = scroll_y;
  return out;
}

Result<Anchor> anchor_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return make_error("invalid type: " + std::string(value.type_name()) + ", expected an anchor");
  Anchor anchor;
  auto url = value.find("url");
  if (url == value.end()) return make_error("missing field `url`");
  if (!url->is_string()) return make_error("invalid type for `url`: expected a string");
  anchor.url = url->get<std::string>();
  // A missing scrollY keeps the Anchor's default, but null is an error here, unlike for
  // timestampSec. Unknown keys are ignored.
  if (auto scroll = value.find("scrollY"); scroll != value.end()) {
    if (!scroll->is_number()) return make_error("invalid type for `scrollY`: expected a number");
    anchor.scroll_y = scroll->get<double>();
  }
  if (auto time = value.find("timestampSec"); time != value.end() && !time->is_null()) {
    if (!time->is_number()) return make_error("invalid type for `timestampSec`: expected a number or null");
    anchor.timestamp_sec = time->get<double>();
  }
  return anchor;
}

Result<Anchor> anchor_from_text(std::string_view text) {
  BoundedJson parsed = parse_bounded_json(text);
  if (parsed.fault != BoundedJson::Fault::None) return make_error("the anchor is not valid JSON");
  // Otherwise one of two conflicting values would be picked silently.
  if (!parsed.repeated.empty()) return make_error("duplicate field `" + parsed.repeated.front().key + "`");
  return anchor_from_json(parsed.value);
}

Result<Url> check_anchor(const Anchor& anchor) {
  // The finite test is needed besides the sign test, because NaN < 0 is false and NaN would slip
  // through.
  auto bad = [](double v) { return !std::isfinite(v) || v < 0; };
  if (anchor.timestamp_sec && bad(*anchor.timestamp_sec)) return make_error(kInvalidPlaybackPosition);
  if (bad(anchor.scroll_y)) return make_error(kInvalidPlaybackPosition);
  return check_web_pane_address(anchor.url);
}

std::string shortest_fixed(double value) {
  // Fixed notation avoids exponents but can be long: the largest double takes 309 digits and the
  // tiniest about 326 characters, so 400 suffice.
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return "0";
  std::string text(buffer, end);
  return text == "-0" ? "0" : text;
}

// Returns a script that tries at once and then every 200 ms for up to 15 seconds, since the page
// may still be too short to scroll or its video not loaded. Scrolling counts as done within one
// pixel; seeking waits for readyState 1, when the video's metadata is known. Without a time,
// played starts true and only the scroll is retried. clearTimeout cancels an earlier script's
// pending retry, so two anchors do not compete. Values must be finite, or "inf" or "nan" would
// land in the script as a name.
std::string build_seek_script(const Anchor& anchor) {
  std::string time = anchor.timestamp_sec ? shortest_fixed(*anchor.timestamp_sec) : "null";
  return "(() => {\n          const time = " + time + ", y = " + shortest_fixed(anchor.scroll_y) +
         R"(;
  const start = Date.now();
  clearTimeout(window.__veltoSeek);
  let scrolled = false;
  let played = time === null;
  const attempt = () => {
    if (!scrolled) {
      window.scrollTo(0, y);
      scrolled = Math.abs(window.scrollY - y) < 1;
    }
    const video = document.querySelector("video");
    if (!played && video && video.readyState >= 1) {
      video.currentTime = time;
      video.play()?.catch(() => {});
      played = true;
    }
    if (!(played && scrolled) && Date.now() - start < 15000) window.__veltoSeek = setTimeout(attempt, 200);
  };
  attempt();
})())";
}

// Without a '#', find gives npos and the whole text is returned. The result is a view into href,
// whose storage must outlive it.
std::string_view without_fragment(std::string_view href) { return href.substr(0, href.find('#')); }

}  // namespace velto::web_pane

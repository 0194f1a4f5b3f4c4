// Reading positions inside a web pane: the address, the scroll offset and the
// first video's time, read and restored by scripts in an isolated world so a
// page cannot tamper with them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/url.h"

namespace velto::web_pane {

inline constexpr const char* kInvalidPlaybackPosition = "Invalid playback position";

struct Anchor {
  std::string url;
  double scroll_y = 0;
  std::optional<double> timestamp_sec;

  nlohmann::ordered_json to_json() const;  // url, timestampSec (when known), scrollY
};

// The script whose value is the page's anchor.
inline constexpr std::string_view kAnchorReadScript =
    "({url:location.href,scrollY:Math.max(0,window.scrollY),timestampSec:document.querySelector('video')?."
    "currentTime})";

// An anchor record; other keys are ignored.
[[nodiscard]] Result<Anchor> anchor_from_json(const nlohmann::json& value);
// An anchor from JSON text, refusing a member given twice.
[[nodiscard]] Result<Anchor> anchor_from_text(std::string_view text);

// Finite, non-negative positions and a pane address; the parsed address.
[[nodiscard]] Result<Url> check_anchor(const Anchor& anchor);

// The shortest decimal that reads back as `value`, never in exponent form.
std::string shortest_fixed(double value);

// A script that scrolls to the anchor and moves the first video to its time,
// retrying while the page is still laying out or loading its media.
std::string build_seek_script(const Anchor& anchor);

// Everything before the fragment.
std::string_view without_fragment(std::string_view href);

}  // namespace velto::web_pane

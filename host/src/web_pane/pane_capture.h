// Region capture of a web pane: the pane's preview PNG, cut to a rectangle
// given in the pane's own CSS pixels whatever the display's scale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "web_pane/web_pane_state.h"

namespace velto::web_pane {

inline constexpr std::size_t kMaxPreviewBytes = 64u << 20;
inline constexpr std::size_t kMaxDecodedBytes = 256u << 20;

// The region to cut (the whole pane when none is given), or why not.
[[nodiscard]] Result<Bounds> validate_capture_region(const Bounds& pane, const std::optional<Bounds>& region);

// The preview unchanged for the whole pane; otherwise the region's pixels,
// scaled by the preview's size over the pane's, as a new PNG.
[[nodiscard]] Result<std::string> crop_preview_png(const std::string& png, const Bounds& pane, const Bounds& region);

std::string png_data_url(std::string_view png);

}  // namespace velto::web_pane

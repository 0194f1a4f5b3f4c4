// The checks on web addresses and deep links that the host applies before it
// opens a browser or hands a link to the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velto::lib {

inline constexpr std::size_t kMaxExternalUrlBytes = 4096;

// The address to hand to the system browser (the parsed URL's serialisation),
// or the message of the first check that fails.
[[nodiscard]] Result<std::string> check_external_url(std::string_view received);

// Whether `text` is a share or workspace link the page can open.
bool parse_deep_link(std::string_view text);

// The first argument that is a valid deep link, trimmed, or nothing.
std::optional<std::string> find_deep_link_arg(const std::vector<std::string>& args);

// The initial pending link, from the process's own arguments (program first).
std::optional<std::string> pending_deep_link_from_args(const std::vector<std::string>& args);

// Whether a later launch's argument must reach the running instance: a
// valid deep link or a sign-in callback.
bool essential_launch_argument(const std::string& arg);

// Sign-in callbacks among `args` ("velto://auth/callback?..."), trimmed.
std::vector<std::string> auth_callback_args(const std::vector<std::string>& args);

}  // namespace velto::lib

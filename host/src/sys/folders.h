// Per-user folders of the application.
#pragma once

#include <filesystem>
#include <string_view>

namespace velto::sys {

// The local data folder: $XDG_DATA_HOME (or ~/.local/share) joined with the
// application identifier. Not created here.
std::filesystem::path local_data_dir(std::string_view app_id);

// The per-user cache folder joined with the application identifier.
std::filesystem::path local_cache_dir(std::string_view app_id);

}  // namespace velto::sys

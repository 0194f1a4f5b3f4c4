// Where a download from an application view is saved: the file name the page
// suggested, reduced to its last path element, numbered when the name is taken.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velto::desktop {

// The last path element of a suggested name ("/" and "\" both separate); names that
// would leave the folder or mean nothing ("", ".", "..") become "download".
std::string download_file_name(std::string_view suggested);

// "报告.pdf" when free, else "报告 (2).pdf", "报告 (3).pdf", ... The extension is what
// follows the last dot that is not the first character.
std::string numbered_file_name(std::string_view name, int number);

// Reserves a fresh file in `folder` for `name` by creating it exclusively, so nothing
// there is ever overwritten and two downloads never share a name. Empty on failure.
std::filesystem::path reserve_download_path(const std::filesystem::path& folder, std::string_view name);

// The XDG download folder (XDG_DOWNLOAD_DIR, else the user-dirs entry) when it is a
// folder, else the home folder.
std::filesystem::path download_folder();

}  // namespace velto::desktop

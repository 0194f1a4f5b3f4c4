/*
 * Turns a page's suggested name into a file that exists on disk: the name is cut down to one path
 * element, then tried with rising numbers until an exclusive create succeeds. The functions share
 * no state, and the file system alone decides which name is free. Callers reduce the name first,
 * because the reservation joins it to the folder as it stands.
 */
#include "desktop/download_names.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace velto::desktop {
namespace {

constexpr int kMaxNumber = 10000;
constexpr std::string_view kFallbackName = "download";

}  // namespace

std::string download_file_name(std::string_view suggested) {
  std::size_t cut = suggested.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? suggested : suggested.substr(cut + 1);
  std::string name;
  name.reserve(last.size());
  for (char c : last) {
    // Control bytes never belong in a file name.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name.push_back(c);
  }
  if (name.empty() || name == "." || name == "..") return std::string(kFallbackName);
  return name;
}

std::string numbered_file_name(std::string_view name, int number) {
  if (number <= 1) return std::string(name);
  std::size_t dot = name.find_last_of('.');
  // A leading dot starts no extension: ".notes" with number 2 becomes ".notes (2)", while
  // "a.tar.gz" becomes "a.tar (2).gz".
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  std::string out(name.substr(0, dot));
  out += " (" + std::to_string(number) + ")";
  out += name.substr(dot);
  return out;
}

std::filesystem::path reserve_download_path(const std::filesystem::path& folder, std::string_view name) {
  for (int n = 1; n <= kMaxNumber; ++n) {
    std::filesystem::path candidate = folder / numbered_file_name(name, n);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Only a taken name is worth another number; a missing folder or denied access would fail the
    // same way again.
    if (errno != EEXIST) return {};
  }
  return {};
}

std::filesystem::path download_folder() {
  std::error_code error;
  auto usable = [&](const std::filesystem::path& p) {
    return !p.empty() && p.is_absolute() && std::filesystem::is_directory(p, error);
  };
  if (const char* env = std::getenv("XDG_DOWNLOAD_DIR"); env != nullptr && usable(env)) return env;
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir != nullptr && usable(dir)) return dir;
  return g_get_home_dir();
}

}  // namespace velto::desktop

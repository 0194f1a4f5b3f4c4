/*
 * Joins GLib's user data and cache folders with an application identifier, which must be relative:
 * an absolute one would replace the folder.
 */
#include "sys/folders.h"

#include <glib.h>

namespace velto::sys {

std::filesystem::path local_data_dir(std::string_view app_id) {
  return std::filesystem::path(g_get_user_data_dir()) / std::string(app_id);
}

std::filesystem::path local_cache_dir(std::string_view app_id) {
  return std::filesystem::path(g_get_user_cache_dir()) / std::string(app_id);
}

}  // namespace velto::sys

#include "sys/process.h"

#include <gio/gio.h>
#include <signal.h>

#include <filesystem>

namespace velto::sys {

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

bool launch_default_for_uri(const std::string& uri) {
  GError* error = nullptr;
  gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return launched != FALSE;
}

Result<void> spawn_detached(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  GError* error = nullptr;
  gboolean started = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
  if (!started) {
    std::string message = error != nullptr ? error->message : "could not start the process";
    if (error != nullptr) g_error_free(error);
    return make_error(message);
  }
  return {};
}

std::string self_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace velto::sys

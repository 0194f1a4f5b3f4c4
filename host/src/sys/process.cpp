#include "sys/process.h"

#include <gio/gio.h>
#include <signal.h>

#include <filesystem>

#include "desktop/gobject_ptr.h"

namespace velto::sys {

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

bool launch_default_for_uri(const std::string& uri) {
  desktop::GErrorPtr error;
  return g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out()) != FALSE;
}

Result<void> spawn_detached(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  desktop::GErrorPtr error;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, error.out())) {
    return make_error(error ? error->message : "could not start the process");
  }
  return {};
}

std::string self_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace velto::sys

/*
 * Ignores SIGPIPE, opens URIs, finds the running executable and hands over to a restarted process.
 * For the handover, spawn_successor puts its own pid into the new process's environment, and
 * wait_for_predecessor in that process takes it out again and waits for the pid to end.
 */
#include "sys/process.h"

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/unique_fd.h"
#include "desktop/gobject_ptr.h"

namespace velto::sys {
namespace {

// Names the process a successor waits for.
constexpr const char* kPredecessorEnv = "VELTO_RESTARTED_FROM_PID";

}  // namespace

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

bool launch_default_for_uri(const std::string& uri) {
  desktop::GErrorPtr error;
  return g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out()) != FALSE;
}

Result<void> spawn_successor(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Works on a copy of the environment, so this process never carries the variable itself.
  auto env = desktop::GStrvPtr::adopt(
      g_environ_setenv(g_get_environ(), kPredecessorEnv, std::to_string(::getpid()).c_str(), TRUE));
  desktop::GErrorPtr error;
  if (!g_spawn_async(nullptr, argv.data(), env.get(), G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, error.out())) {
    return make_error(error ? error->message : "could not start the process");
  }
  return {};
}

void wait_for_predecessor(std::chrono::milliseconds limit) {
  const char* value = std::getenv(kPredecessorEnv);
  if (value == nullptr) return;
  char* end = nullptr;
  long pid = std::strtol(value, &end, 10);
  // The whole value must be a positive number: "123x" leaves end at the 'x' and is refused.
  bool valid = end != value && *end == '\0' && pid > 0;
  ::unsetenv(kPredecessorEnv);  // not for our own children
  if (!valid) return;
  // The predecessor is not our child, so waitpid cannot wait for it; a pidfd can, turning readable
  // when the process ends.
  UniqueFd process = UniqueFd::adopt(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (!process.valid()) return;  // gone already
  pollfd ended{process.get(), POLLIN, 0};
  while (::poll(&ended, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
  }
}

std::string self_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace velto::sys

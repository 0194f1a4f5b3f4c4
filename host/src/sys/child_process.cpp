/*
 * Starts a child program with pipes on its standard input and output and moves bytes through them.
 * spawn_piped gives the caller the pid and this side's two pipe ends; from then on the caller must
 * end the child with kill_and_reap or wait for it, or it stays a zombie once it exits.
 * write_all_before counts on the non-blocking write end that spawn_piped sets up. The read end
 * stays blocking, so a caller with a time limit polls before read_pipe.
 */
#include "sys/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace velto::sys {
namespace {

std::string error_text(int code) { return std::strerror(code); }

// posix_spawn's file actions, released on every way out.
class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  // Guards the destroy call, which is only defined for an object whose init succeeded.
  bool ok_ = false;
};

}  // namespace

Result<PipedChild> spawn_piped(const std::string& path, const std::vector<std::string>& argv,
                               const std::vector<std::pair<std::string, std::string>>& extra_env) {
  int in[2];
  int out[2];
  // Close-on-exec keeps these ends out of programs started by other threads meanwhile; a stray
  // write end would hide the end of the stream. The dup2 copies at 0 and 1 do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0) return make_error(error_text(errno));
  UniqueFd in_read = UniqueFd::adopt(in[0]);
  UniqueFd in_write = UniqueFd::adopt(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return make_error(error_text(errno));
  UniqueFd out_read = UniqueFd::adopt(out[0]);
  UniqueFd out_write = UniqueFd::adopt(out[1]);

  FileActions actions;
  if (!actions.ok()) return make_error(error_text(ENOMEM));
  int failed = ::posix_spawn_file_actions_adddup2(actions.get(), in_read.get(), 0);
  if (failed == 0) failed = ::posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), 1);
  // Whatever else this process has open (GTK's, WebKit's) stays out of the child.
  if (failed == 0) failed = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  if (failed != 0) return make_error(error_text(failed));

  std::map<std::string, std::string> overrides(extra_env.begin(), extra_env.end());
  std::vector<std::string> env_text;
  // An inherited entry that extra_env replaces is dropped, so the old value cannot shadow the new
  // one.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view item(*entry);
    std::string_view name = item.substr(0, item.find('='));
    if (overrides.find(std::string(name)) == overrides.end()) env_text.emplace_back(item);
  }
  for (const auto& [name, value] : overrides) env_text.push_back(name + "=" + value);
  // Pointers are taken once env_text is complete, as a growing vector moves its strings and would
  // leave them dangling.
  std::vector<char*> envp;
  for (std::string& item : env_text) envp.push_back(item.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  pid_t pid = -1;
  failed = ::posix_spawn(&pid, path.c_str(), actions.get(), nullptr, argp.data(), envp.data());
  if (failed != 0) return make_error(error_text(failed));
  // A stalled child must not block a writer past its deadline.
  ::fcntl(in_write.get(), F_SETFL, ::fcntl(in_write.get(), F_GETFL) | O_NONBLOCK);
  // The child's two ends close on return. Held open here, they would keep the output from ever
  // reporting its end.
  PipedChild child;
  child.pid = pid;
  child.input = std::move(in_write);
  child.output = std::move(out_read);
  return child;
}

void kill_and_reap(int pid) {
  // Zero would signal our own process group, and -1, PipedChild's default, every process we may
  // signal.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::optional<std::string> find_on_path(std::string_view name, std::string_view path_list) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::size_t start = 0;
  // With <= an entry ending at the list's end still counts: for "/usr/bin:/bin" (13 characters)
  // start goes 0, 9, 14.
  while (start <= path_list.size()) {
    std::size_t end = std::min(path_list.find(':', start), path_list.size());
    std::string_view dir = path_list.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + (dir.back() == '/' ? "" : "/") + std::string(name);
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// The deadline is checked only when the pipe takes nothing more, so bytes that fit go out even
// after it has passed.
WriteResult write_all_before(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return {WriteOutcome::Failed, error_text(errno)};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {WriteOutcome::TimedOut, {}};
    pollfd ready{fd, POLLOUT, 0};
    // The extra millisecond makes up for the truncation above; the cap keeps the value within an
    // int, so with 90 s left it polls 60 s, then the rest.
    int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
    if (polled < 0 && errno != EINTR) return {WriteOutcome::Failed, error_text(errno)};
  }
  return {};
}

long read_pipe(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(fd, buffer, size);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

}  // namespace velto::sys

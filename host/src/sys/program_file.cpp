/*
 * Swaps a program file on disk and hands over to a newly started program. swap_in_program keeps
 * the old file under the name from previous_of, and restore_program moves it back.
 * spawn_successor_with_readiness starts a program holding the write end of a pipe;
 * wait_until_ready waits at the read end for the byte that signal_ready_to_predecessor sends from
 * inside the new program. run_for_output is separate: it runs a program to its end and returns
 * what it printed.
 */
#include "sys/program_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "sys/child_process.h"

extern char** environ;

namespace velto::sys {
namespace {

constexpr const char* kReadyEnv = "VELTO_UPDATE_READY_FD";
// The first number after the standard streams; the child gets the pipe here and has everything
// above it closed.
constexpr int kReadyFd = 3;

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// The pointers borrow from `texts`, which must stay alive and unchanged until the spawn call is
// done.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// The folder lies beside the program, as a rename cannot cross file systems. For "/opt/app" and
// process 42 the pattern is "/opt/.app.update-42-XXXXXX", and mkdtemp fills in the X's in place.
Result<std::filesystem::path> make_staging_dir(const std::filesystem::path& program) {
  // Named with our process id, so a folder left behind says whose it was.
  std::string pattern = (program.parent_path() /
                         ("." + program.filename().string() + ".update-" + std::to_string(::getpid()) + "-XXXXXX"))
                            .string();
  // mkdtemp makes the folder 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return make_error(system_error("cannot write beside " + program.string()));
  return std::filesystem::path(pattern);
}

std::filesystem::path previous_of(const std::filesystem::path& program) {
  return std::filesystem::path(program.string() + ".previous");
}

Result<void> swap_in_program(const std::filesystem::path& program, const std::filesystem::path& fresh) {
  // The old file gets a second name before the rename replaces the first, so `program` names a
  // complete file at every moment. A leftover previous file has to go first because link refuses
  // an existing name; if link then fails, the program is untouched but that older copy is gone.
  const std::filesystem::path previous = previous_of(program);
  ::unlink(previous.c_str());
  if (::link(program.c_str(), previous.c_str()) != 0)
    return make_error(system_error("cannot keep the running program"));
  if (::rename(fresh.c_str(), program.c_str()) != 0) {
    std::string message = system_error("cannot put the new program in place");
    ::unlink(previous.c_str());
    return make_error(message);
  }
  return {};
}

Result<void> restore_program(const std::filesystem::path& program) {
  // The rename replaces the new program and uses up the previous file, so one swap can be restored
  // once.
  if (::rename(previous_of(program).c_str(), program.c_str()) != 0) {
    return make_error(system_error("cannot restore the previous program"));
  }
  return {};
}

Result<std::string> run_for_output(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (argv.empty()) return make_error("no program");
  auto child = spawn_piped(argv[0], argv, {});
  if (!child) return std::move(child).take_error();
  // Closing our end at once gives a program that reads its standard input an immediate end.
  child->input.reset();
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill_and_reap(child->pid);
      return make_error("the program did not answer in time");
    }
    pollfd readable{child->output.get(), POLLIN, 0};
    int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A timed-out poll goes back to the top, where the deadline check ends the child.
    if (ready <= 0) continue;
    long n = read_pipe(child->output.get(), buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
      // Checked after appending: 65,536 bytes pass and one more ends the child.
      if (output.size() > 64 * 1024) {
        kill_and_reap(child->pid);
        return make_error("the program printed too much");
      }
      continue;
    }
    // Both the end of the output and a read error lead here; the exit status then decides.
    break;
  }
  int status = 0;
  while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return make_error("the program failed");
  return output;
}

Result<Successor> spawn_successor_with_readiness(const std::vector<std::string>& args) {
  if (args.empty()) return make_error("no program");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(system_error("pipe"));
  UniqueFd read_end = UniqueFd::adopt(fds[0]);
  UniqueFd write_end = UniqueFd::adopt(fds[1]);
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return make_error("posix_spawn_file_actions_init failed");
  int failed = ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), kReadyFd);
  if (failed == 0) failed = ::posix_spawn_file_actions_addclosefrom_np(&actions, kReadyFd + 1);
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view item(*entry);
    // An inherited readiness entry would clash with the one added below. Without the restart pid,
    // wait_for_predecessor returns at once in the new program, which could otherwise wait for us
    // while we wait for its byte.
    if (item.starts_with(std::string(kReadyEnv) + "=") || item.starts_with("VELTO_RESTARTED_FROM_PID=")) continue;
    env.emplace_back(item);
  }
  env.push_back(std::string(kReadyEnv) + "=" + std::to_string(kReadyFd));
  std::vector<std::string> argv = args;
  std::vector<char*> argp = c_strings(argv), envp = c_strings(env);
  pid_t pid = -1;
  if (failed == 0) failed = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return make_error(std::string("cannot start the new program: ") + std::strerror(failed));
  // Our write end closes on return; kept open, it would stop wait_until_ready from noticing that
  // the new program ended.
  return Successor{pid, std::move(read_end)};
}

// On failure the successor is already killed and reaped, so its pid must not be used again; on
// success it keeps running.
Result<void> wait_until_ready(Successor& successor, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill_and_reap(successor.pid);
      return make_error("the new program did not get ready in time");
    }
    pollfd readable{successor.ready.get(), POLLIN, 0};
    int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char byte = 0;
    ssize_t n = ::read(successor.ready.get(), &byte, 1);
    if (n == 1) return {};
    if (n < 0 && errno == EINTR) continue;
    // The pipe closed unanswered: the new program has ended (or gave up on us).
    kill_and_reap(successor.pid);
    return make_error("the new program ended before it was ready");
  }
}

void signal_ready_to_predecessor() {
  // The descriptor is closed after the first signal, and its number may be reused, so a second
  // write could reach an unrelated file.
  static std::once_flag once;
  std::call_once(once, [] {
    const char* value = std::getenv(kReadyEnv);
    if (value == nullptr) return;
    char* end = nullptr;
    long fd = std::strtol(value, &end, 10);
    ::unsetenv(kReadyEnv);
    if (end == value || *end != '\0' || fd < 0) return;
    // The value does not matter, since wait_until_ready only checks that one byte came.
    const char byte = '\n';
    while (::write(static_cast<int>(fd), &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(static_cast<int>(fd));
  });
}

}  // namespace velto::sys

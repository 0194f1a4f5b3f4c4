/*
 * Runs child processes through posix_spawn and keeps what they print in files rather than pipes,
 * so a child is not held up by a slow reader. spawn returns a Child with the pid and both log
 * paths, wait_for polls that pid until the process has ended, and capture joins the two into one
 * blocking call with a throwaway log directory. Xvfb starts its server without spawn, since it
 * needs an open pipe descriptor over which the server reports its display number.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velto::test {
namespace fs = std::filesystem;

fs::path build_dir() { return VELTO_TEST_BUILD_DIR; }
fs::path source_root() { return VELTO_TEST_SOURCE_ROOT; }

fs::path make_temp_dir(const std::string& prefix) {
  // mkdtemp writes the chosen name over the six X's in place, so the pattern has to be a mutable
  // string and is itself the result.
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& log_dir) {
  // A map holds one value per name, so an entry of `env` replaces the inherited one instead of
  // standing beside it as a duplicate.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string item(*entry);
    std::size_t eq = item.find('=');
    if (eq != std::string::npos) merged[item.substr(0, eq)] = item.substr(eq + 1);
  }
  for (const auto& [key, value] : env) {
    if (value.empty()) {
      merged.erase(key);
    } else {
      merged[key] = value;
    }
  }
  // The strings are all stored before any pointer to them is taken; a later push_back could
  // reallocate the vector and leave the pointers dangling. The arguments below follow the same
  // order.
  std::vector<std::string> env_items;
  for (const auto& [key, value] : merged) env_items.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& item : env_items) envp.push_back(item.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  // One count serves the whole process, so a program started twice keeps separate logs:
  // node-1.out, then perhaps node-2.out, where a shared name would be truncated by the second
  // start.
  static int counter = 0;
  Child child;
  std::string stem = fs::path(argv.at(0)).filename().string() + "-" + std::to_string(++counter);
  child.stdout_path = log_dir / (stem + ".out");
  child.stderr_path = log_dir / (stem + ".err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, child.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, child.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn does not search PATH, so argv[0] must be a path. It returns the error number
  // itself, hence strerror on the status and not on errno.
  int status = posix_spawn(&child.pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (status != 0) throw std::runtime_error("posix_spawn " + argv[0] + ": " + std::strerror(status));
  return child;
}

std::optional<int> wait_for(Child& child, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(child.pid, &status, WNOHANG);
    if (done == child.pid) {
      // Once reaped, the number may be given to another process; forgetting it keeps a later
      // kill_child from signalling a stranger.
      child.pid = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // A child ended by SIGTERM (15) gives 143, as a shell would report it.
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    // The deadline is looked at after the poll, so even a zero timeout notices a child that has
    // already ended.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void kill_child(Child& child, int signal) {
  // Zero or a negative pid would address a whole group of processes, so only a real pid is
  // signalled.
  if (child.pid > 0) ::kill(child.pid, signal);
}

std::string read_text(const fs::path& path) {
  // A file that cannot be opened reads as empty text, which lets callers poll a log before it
  // exists.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool wait_for_file(const fs::path& path, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Existence is all that is tested; the writer may still be filling the file.
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

std::string capture(const std::vector<std::string>& argv) {
  fs::path dir = make_temp_dir("velto-capture");
  Child child = spawn(argv, {}, dir);
  std::optional<int> code = wait_for(child, std::chrono::seconds(60));
  std::string out = read_text(child.stdout_path);
  // The logs go before the exit code is judged, so a failed command leaves no directory behind
  // either.
  fs::remove_all(dir);
  if (!code || *code != 0) throw std::runtime_error("command failed: " + argv.at(0));
  return out;
}

Xvfb::Xvfb() {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // The child inherits the pipe's write end under the same number. With -displayfd the server
  // picks a free display itself and writes its number there, so servers running side by side do
  // not collide.
  std::string fd_text = std::to_string(fds[1]);
  std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd_text, "-screen", "0",
                                   "1600x1000x24",  "-nolisten",  "tcp",   "-noreset"};
  std::vector<char*> argp;
  for (std::string& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int status = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (status != 0) {
    ::close(fds[0]);
    throw std::runtime_error(std::string("cannot start Xvfb: ") + std::strerror(status));
  }
  // The parent has closed its own write end by now, so a server that dies early ends this loop
  // with end of file instead of blocking it.
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  ::close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not report a display");
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace velto::test

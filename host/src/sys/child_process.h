// Worker processes talked to over pipes: started without a shell, holding
// only their standard streams, ended for good with SIGKILL.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "common/unique_fd.h"

namespace velto::sys {

struct PipedChild {
  int pid = -1;
  UniqueFd input;   // the write end of the child's standard input, non-blocking
  UniqueFd output;  // the read end of the child's standard output
};

// Starts the program at `path` with `argv` (its own name first), this
// process's environment plus `extra_env`, its working directory and standard
// error. The child holds no descriptor but 0, 1 and 2. On failure the
// message is the system's error text.
[[nodiscard]] Result<PipedChild> spawn_piped(const std::string& path, const std::vector<std::string>& argv,
                                             const std::vector<std::pair<std::string, std::string>>& extra_env);

// Ends the child with SIGKILL and waits for it; outcomes are ignored.
void kill_and_reap(int pid);

// The first entry of a PATH list that holds an executable regular file
// `name`. Only absolute entries count: an empty or relative entry would
// search the working directory.
std::optional<std::string> find_on_path(std::string_view name, std::string_view path_list);

enum class WriteOutcome { Written, TimedOut, Failed };
struct WriteResult {
  WriteOutcome outcome = WriteOutcome::Written;
  std::string error;  // the system's error text when it failed
};

// Writes all of `bytes` to a non-blocking descriptor before `deadline`.
WriteResult write_all_before(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline);

// Reads what a pipe has: the bytes read, 0 at its end, -1 on an error.
long read_pipe(int fd, char* buffer, std::size_t size);

}  // namespace velto::sys

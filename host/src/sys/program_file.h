// Replacing the running program with a new release and handing over to it:
// a private staging folder beside the program, the swap with the old file
// kept as <program>.previous, and a successor process that says when it is
// ready over an inherited pipe.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/unique_fd.h"

namespace velto::sys {

// A new 0700 folder in the program's own folder; fails when that folder is
// not writable, before anything is downloaded.
[[nodiscard]] Result<std::filesystem::path> make_staging_dir(const std::filesystem::path& program);

// `<program>.previous`.
std::filesystem::path previous_of(const std::filesystem::path& program);

// Links the running program to its .previous name, then renames `fresh`
// over it. On failure nothing has changed.
[[nodiscard]] Result<void> swap_in_program(const std::filesystem::path& program, const std::filesystem::path& fresh);

// Moves .previous back over the program.
[[nodiscard]] Result<void> restore_program(const std::filesystem::path& program);

// Runs `argv` (program first) with nothing on its standard input and returns
// what it printed before it exited; killed and failed after `limit`.
[[nodiscard]] Result<std::string> run_for_output(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

struct Successor {
  int pid = -1;
  UniqueFd ready;  // the read end of the readiness pipe
};

// Starts `argv` (no shell) with the write end of a readiness pipe, named to
// it by an environment variable; it holds no other descriptor of ours.
[[nodiscard]] Result<Successor> spawn_successor_with_readiness(const std::vector<std::string>& argv);

// Waits for the successor's byte: fails when it exits or closes the pipe
// first, or stays silent for `limit` (then it is killed).
[[nodiscard]] Result<void> wait_until_ready(Successor& successor, std::chrono::milliseconds limit);

// In a process started that way: says it is ready (once; nothing elsewhere).
void signal_ready_to_predecessor();

}  // namespace velto::sys

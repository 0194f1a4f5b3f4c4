// Test support: child processes with their own environment, and a private
// X server for tests that open windows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velto::test {

std::filesystem::path build_dir();    // the CMake binary dir of the host
std::filesystem::path source_root();  // the repository root
std::filesystem::path make_temp_dir(const std::string& prefix);

struct Child {
  pid_t pid = -1;
  std::filesystem::path stdout_path;
  std::filesystem::path stderr_path;
};

// Starts `argv` with the current environment plus `env` (an empty value
// removes the variable); output goes to files in `log_dir`.
Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::filesystem::path& log_dir);

// The exit code (128 + signal for a killed child), or nothing on time-out.
std::optional<int> wait_for(Child& child, std::chrono::milliseconds timeout);
void kill_child(Child& child, int signal);

std::string read_text(const std::filesystem::path& path);
bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds timeout);

// Runs a shell-free command and returns its standard output.
std::string capture(const std::vector<std::string>& argv);

// A private Xvfb for the lifetime of the object.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace velto::test

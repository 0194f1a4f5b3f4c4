// Test support: malformed calls of the framework's commands, each with the
// message it must get; shared by the fake-desktop and the real-host tests.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::test {

struct MalformedCall {
  std::string command;
  nlohmann::json args;
  std::string message;  // the whole failure message
};

// Every argument each framework command reads, given a value of each JSON
// type but its own, and each required one left out.
std::vector<MalformedCall> wrong_type_framework_calls();

}  // namespace velto::test

// The host from its first instruction until the event loop runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desktop/app.h"
#include "lib/command_registry.h"

namespace velto::lib {

// Seams for builds that observe start-up (the test probe); empty in the app.
struct StartupHooks {
  std::function<void()> after_lock;                     // the start-up lock is held
  std::function<void(CommandRegistry&)> more_commands;  // beside the modules' own
  std::function<void(desktop::AppBuilder&)> extend;     // before the build
};

// Never returns: runs start-up, then the event loop, then exits. `args` are
// the process's arguments, the program path first.
[[noreturn]] void run(std::vector<std::string> args, const StartupHooks& hooks = {});

}  // namespace velto::lib

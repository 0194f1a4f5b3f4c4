// The page's host commands by name. Each module adds its own at start-up from
// a register_*_commands function of its own, so a new subsystem adds its
// files and touches no shared table.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "desktop/app.h"
#include "desktop/command_args.h"
#include "desktop/invocation.h"

namespace velto::lib {

// Main commands run on the main thread as they arrive; Task commands decode
// their arguments and run on the async runtime.
enum class CommandMode { Main, Task };

// A command body: replies through the invocation's responder.
using CommandHandler = std::function<void(desktop::App&, desktop::Invocation&)>;

class CommandRegistry {
 public:
  // Names compare case-sensitively. Adding a name twice is a programming
  // error and throws std::logic_error.
  void add(std::string name, CommandMode mode, CommandHandler handler);

  std::optional<CommandMode> mode(std::string_view name) const;
  std::vector<std::string> names() const;  // sorted

  // Handles one call; false when the name is none of ours (the caller then
  // answers "Command <name> not found").
  bool dispatch(desktop::App& app, desktop::Invocation& invocation) const;

 private:
  struct Command {
    CommandMode mode;
    CommandHandler handler;
  };
  std::map<std::string, Command, std::less<>> commands_;
};

using desktop::reject_failed;

// A command whose subsystem this build does not carry: its arguments are
// decoded as usual, then the call fails with `message`.
CommandHandler unavailable_command(std::string message,
                                   std::function<Result<void>(const desktop::CommandArgs&)> decode);

}  // namespace velto::lib

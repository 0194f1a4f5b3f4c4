/*
 * Keeps command handlers by name and runs the one an invocation asks for, either at once on the
 * calling thread or as a task on the async runtime. The handler replies through the invocation's
 * responder; dispatch itself only tells whether the name was known.
 */
#include "lib/command_registry.h"

#include <memory>
#include <stdexcept>

#include "lib/host_state.h"

namespace velto::lib {

void CommandRegistry::add(std::string name, CommandMode mode, CommandHandler handler) {
  auto [at, added] = commands_.try_emplace(std::move(name), Command{mode, std::move(handler)});
  // try_emplace leaves the existing entry in place, so the first registration survives the throw.
  if (!added) throw std::logic_error("command " + at->first + " is registered twice");
}

std::optional<CommandMode> CommandRegistry::mode(std::string_view name) const {
  auto found = commands_.find(name);
  if (found == commands_.end()) return std::nullopt;
  return found->second.mode;
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> names;
  for (const auto& [name, _] : commands_) names.push_back(name);
  return names;
}

bool CommandRegistry::dispatch(desktop::App& app, desktop::Invocation& invocation) const {
  auto found = commands_.find(invocation.command);
  if (found == commands_.end()) return false;
  const Command& command = found->second;
  if (command.mode == CommandMode::Main) {
    command.handler(app, invocation);
    return true;
  }
  // From here the task owns the invocation, and the caller's object is moved from. The handler is
  // copied into the task, but app is held by reference and must outlive it.
  auto held = std::make_shared<desktop::Invocation>(std::move(invocation));
  app.state<AsyncRuntime>().spawn([&app, held, handler = command.handler] {
    try {
      handler(app, *held);
    } catch (const std::exception& error) {
      // Only tasks get this conversion to a rejection; an exception from a Main handler reaches
      // dispatch's caller.
      held->responder.reject(error.what());
    }
  });
  return true;
}

CommandHandler unavailable_command(std::string message,
                                   std::function<Result<void>(const desktop::CommandArgs&)> decode) {
  return [message = std::move(message), decode = std::move(decode)](desktop::App&, desktop::Invocation& invocation) {
    // Decoding comes first, so a malformed call gets its argument error rather than the general
    // message.
    Result<void> decoded = decode(desktop::CommandArgs(invocation));
    if (reject_failed(decoded, invocation)) return;
    invocation.responder.reject(message);
  };
}

}  // namespace velto::lib

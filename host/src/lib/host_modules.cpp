/*
 * Builds the host from its modules in two passes: shared state goes into the builder first, then
 * commands are gathered in one registry that the builder's invoke handler dispatches to. If the
 * streamer's state cannot be made, assembly ends before any command is registered and the caller
 * gets that error.
 */
#include "lib/host_modules.h"

#include <memory>

#include "lib/host_commands.h"
#include "lib/host_state.h"
#include "lib/window_policy.h"
#include "local_streamer/streamer_commands.h"
#include "local_streamer/streamer_state.h"
#include "ocr_sidecar/ocr_commands.h"
#include "ocr_sidecar/ocr_state.h"
#include "updater/updater_commands.h"
#include "web_pane/web_pane_commands.h"
#include "web_pane/web_pane_state.h"

namespace velto::lib {

Result<void> register_module_state(desktop::AppBuilder& builder, const std::vector<std::string>& args) {
  web_pane::register_web_pane_state(builder);
  ocr_sidecar::register_local_ocr_state(builder);
  Result<void> streamer = local_streamer::register_local_streamer_state(builder);
  if (!streamer) return streamer;
  register_host_state(builder, args);
  updater::register_updater_state(builder);
  return {};
}

void register_module_commands(CommandRegistry& commands) {
  register_host_commands(commands);
  local_streamer::register_local_streamer_commands(commands);
  web_pane::register_web_pane_commands(commands);
  ocr_sidecar::register_local_ocr_commands(commands);
  updater::register_updater_commands(commands);
}

Result<void> assemble_builder(desktop::AppBuilder& builder, const std::vector<std::string>& args,
                              const std::function<void(CommandRegistry&)>& more_commands) {
  Result<void> state = register_module_state(builder, args);
  if (!state) return state;
  // Shared ownership keeps the registry alive after this function returns: the dispatch lambda
  // holds a copy of the pointer for as long as the handler exists.
  auto commands = std::make_shared<CommandRegistry>();
  register_module_commands(*commands);
  // An empty std::function would throw when called, hence the test.
  if (more_commands) more_commands(*commands);
  builder.invoke_handler(
      [commands](desktop::App& app, desktop::Invocation& invocation) { return commands->dispatch(app, invocation); });
  builder.setup(&setup_tray);
  builder.on_window_event(&on_window_event);
  return {};
}

}  // namespace velto::lib

/*
 * Connects the page's three updater commands to the updater's functions and registers the state
 * they share. The configuration is answered at once, while checking and installing go through
 * run_with_endpoint, which reads the optional endpoint and moves the work to the async runtime.
 * The UpdaterState must be managed before a command runs, since each looks it up in the app.
 */
#include "updater/updater_commands.h"

#include <memory>

#include "lib/host_state.h"
#include "updater/update_check.h"
#include "updater/update_install.h"

namespace velto::updater {
namespace {

using desktop::App;
using desktop::CommandArgs;
using desktop::Invocation;

void get_updater_config(App& app, Invocation& invocation) {
  invocation.responder.resolve(
      read_updater_config(app.context().config.plugins, app.state<UpdaterState>().sources).to_json());
}

template <typename Body>
void run_with_endpoint(App& app, Invocation& invocation, Body body) {
  auto endpoint = CommandArgs(invocation).optional_string("endpoint");
  if (lib::reject_failed(endpoint, invocation)) return;
  // The invocation ends when this function returns, long before the task answers, so the responder
  // moves out of it. Sharing it keeps the lambda copyable and lets install_update hold on to it
  // after the task ends. From here on the invocation's own responder must not be used.
  auto responder = std::make_shared<desktop::Responder>(std::move(invocation.responder));
  // The app is captured by reference and has to outlive the task; the endpoint is copied.
  app.state<lib::AsyncRuntime>().spawn(
      [&app, responder, body, endpoint = endpoint.value()] { body(app, endpoint, responder); });
}

void check_for_update_command(App& app, Invocation& invocation) {
  run_with_endpoint(
      app, invocation,
      [](App& app, const std::optional<std::string>& endpoint, const std::shared_ptr<desktop::Responder>& responder) {
        UpdaterState& state = app.state<UpdaterState>();
        auto config = read_updater_config(app.context().config.plugins, state.sources);
        auto result = check_for_update(config, endpoint, state.sources);
        if (!result) return responder->reject(result.error());
        responder->resolve(result.value());
      });
}

void install_update_command(App& app, Invocation& invocation) {
  run_with_endpoint(
      app, invocation,
      [](App& app, const std::optional<std::string>& endpoint, const std::shared_ptr<desktop::Responder>& responder) {
        install_update(app, app.state<UpdaterState>(), endpoint, responder);
      });
}

}  // namespace

void register_updater_state(desktop::AppBuilder& builder) {
  // One instance serves all commands, which is what makes its installing flag exclude a second
  // installation.
  builder.manage(std::make_shared<UpdaterState>(official_sources()));
}

void register_updater_commands(lib::CommandRegistry& commands) {
  commands.add("get_updater_config", lib::CommandMode::Main, get_updater_config);
  commands.add("check_for_update", lib::CommandMode::Task, check_for_update_command);
  commands.add("install_update", lib::CommandMode::Task, install_update_command);
}

}  // namespace velto::updater

/*
 * Passes a later launch's arguments on to the running page: sign-in callbacks are emitted at once,
 * while showing the window and delivering the link go to a worker task.
 */
#include "lib/second_instance.h"

#include "lib/host_state.h"
#include "lib/links.h"
#include "lib/window_policy.h"

namespace velto::lib {

void on_second_instance(desktop::App& app, const std::vector<std::string>& args, const std::string&) {
  std::optional<std::string> link = find_deep_link_arg(args);
  std::vector<std::string> callbacks = auth_callback_args(args);
  if (!callbacks.empty()) app.emit(kEventAuthCallback, callbacks);
  app.state<AsyncRuntime>().spawn([&app, link = std::move(link)] { second_instance_task(app, link); });
}

void second_instance_task(desktop::App& app, std::optional<std::string> link) {
  show_main_window(app);
  if (link) deliver_deep_link(app, *link);
}

void deliver_deep_link(desktop::App& app, const std::string& link) {
  if (!parse_deep_link(link)) return;
  // Stored before the event is sent, so that a page reacting to the event finds the link already
  // there to take.
  app.state<PendingDeepLink>().replace(link);
  show_main_window(app);
  app.emit(kEventDeepLink, link);
}

}  // namespace velto::lib

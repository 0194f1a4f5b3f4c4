#include "desktop/framework_commands.h"

#include <map>

#include "desktop/ipc_policy.h"

namespace velto::desktop {
namespace {

constexpr std::string_view kFrameworkPrefix = "plugin:";

// One call, with the lenient reads of its arguments that these commands make.
struct Call {
  App& app;
  Invocation& invocation;
  std::int64_t& next_listener_id;

  const nlohmann::json& args() const { return invocation.args; }
  // The string under `key`, or "" when it is missing or not a string.
  std::string text(const char* key) const {
    auto found = args().find(key);
    return found != args().end() && found->is_string() ? found->get<std::string>() : std::string();
  }
  nlohmann::ordered_json payload() const { return nlohmann::ordered_json(args().value("payload", nlohmann::json())); }
  void done() { invocation.responder.resolve(nullptr); }
};

void emit_to(Call& call) {
  auto target = call.args().find("target");
  std::string label;
  if (target != call.args().end() && target->is_string()) label = target->get<std::string>();
  if (target != call.args().end() && target->is_object()) label = target->value("label", "");
  call.app.emit_to(label, call.text("event"), call.payload());
  call.done();
}

void create_webview_window(Call& call) {
  const nlohmann::json options = call.args().value("options", nlohmann::json::object());
  auto config = popout_window(options, call.app.context().config.product_name);
  if (!config) {
    call.invocation.responder.reject(config.error());
    return;
  }
  auto created = call.app.create_window(config.value());
  if (!created) {
    call.invocation.responder.reject(created.error());
    return;
  }
  call.done();
}

void restart(Call& call) {
  Result<void> relaunched = call.app.relaunch();
  if (!relaunched) {
    call.invocation.responder.reject("restart failed: " + relaunched.error());
    return;
  }
  call.done();
  call.app.request_exit(0);
}

using Handler = void (*)(Call&);
using WindowHandler = void (*)(Window&, Call&);

const std::map<std::string_view, Handler>& app_commands() {
  static const std::map<std::string_view, Handler> commands = {
      {"event|listen", [](Call& c) { c.invocation.responder.resolve(c.next_listener_id++); }},
      {"event|unlisten", [](Call& c) { c.done(); }},
      {"event|emit",
       [](Call& c) {
         c.app.emit(c.text("event"), c.payload());
         c.done();
       }},
      {"event|emit_to", emit_to},
      {"window|get_all_windows", [](Call& c) { c.invocation.responder.resolve(c.app.window_labels()); }},
      {"webview|create_webview_window", create_webview_window},
      {"process|restart", restart},
  };
  return commands;
}

// A window command that acts, then answers null.
template <void (Window::*Act)()>
void act(Window& window, Call& call) {
  (window.*Act)();
  call.done();
}

// The other "window|" commands act on the window named by "label", or on the caller's own.
const std::map<std::string_view, WindowHandler>& window_commands() {
  static const std::map<std::string_view, WindowHandler> commands = {
      {"window|show", act<&Window::show>},
      {"window|set_focus", act<&Window::set_focus>},
      {"window|unminimize", act<&Window::unminimize>},
      {"window|set_title",
       [](Window& w, Call& c) {
         w.set_title(c.text("value"));
         c.done();
       }},
      {"window|close", act<&Window::close>},
      {"window|destroy", act<&Window::destroy>},
      {"window|is_visible", [](Window& w, Call& c) { c.invocation.responder.resolve(w.is_visible()); }},
      {"window|title", [](Window& w, Call& c) { c.invocation.responder.resolve(w.title()); }},
  };
  return commands;
}

}  // namespace

bool FrameworkCommands::dispatch(App& app, Invocation& invocation) {
  if (!invocation.command.starts_with(kFrameworkPrefix)) return false;
  const std::string_view name = std::string_view(invocation.command).substr(kFrameworkPrefix.size());
  Call call{app, invocation, next_listener_id_};
  if (auto found = app_commands().find(name); found != app_commands().end()) {
    found->second(call);
    return true;
  }
  if (!name.starts_with("window|")) return false;
  // The target is looked up before the name, as the framework does.
  std::string label = call.args().contains("label") ? call.text("label") : invocation.window_label;
  Window* target = app.window(label);
  if (target == nullptr) {
    invocation.responder.reject("window not found");
    return true;
  }
  auto found = window_commands().find(name);
  if (found == window_commands().end()) return false;
  found->second(*target, call);
  return true;
}

bool local_page_path(std::string_view url) {
  if (url.empty() || url.starts_with("/") || url.starts_with("\\")) return false;
  std::size_t colon = url.find(':');
  return colon == std::string_view::npos || url.find_first_of("/?#") < colon;
}

Result<config::WindowConfig> popout_window(const nlohmann::json& options, const std::string& default_title) {
  config::WindowConfig config;
  config.label = options.value("label", "");
  config.url = options.value("url", "index.html");
  if (!application_window(config.label) || config.label == "main") {
    return make_error("pop-out window labels must begin with \"popout-\"");
  }
  if (!local_page_path(config.url)) return make_error("pop-out windows show the application's own pages only");
  config.title = options.value("title", default_title);
  if (options.contains("width") && options["width"].is_number()) config.width = options["width"].get<double>();
  if (options.contains("height") && options["height"].is_number()) config.height = options["height"].get<double>();
  config.center = options.value("center", false);
  config.visible = options.value("visible", true);
  return config;
}

}  // namespace velto::desktop

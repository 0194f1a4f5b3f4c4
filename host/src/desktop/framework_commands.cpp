/*
 * Answers the page's "plugin:" calls by looking up the rest of the name in two tables: application
 * commands first, then window commands, which need a resolved target. Handlers read their
 * arguments through one call record, and a failed read rejects the call and ends the handler. The
 * options of a new window are checked as a whole before the window is made. A name without a
 * handler is left unanswered for the caller, unless it is a window command whose target is already
 * wrong.
 */
#include "desktop/framework_commands.h"

#include <map>

#include "desktop/ipc_policy.h"

namespace velto::desktop {
namespace {

constexpr std::string_view kFrameworkPrefix = "plugin:";

// One call, with its arguments read through the typed accessor.
struct Call {
  App& app;
  Invocation& invocation;
  // Refers to the dispatcher's counter, so the ids go on rising from one call to the next.
  std::int64_t& next_listener_id;
  // Built from `invocation`, which must stay declared above it. The arguments are read in place,
  // so a call must not outlive its invocation.
  CommandArgs args{invocation};

  // True (and the call answered) when `result` failed.
  template <typename T>
  bool failed(const Result<T>& result) {
    return reject_failed(result, invocation);
  }
  // The event's payload, null when left out.
  nlohmann::ordered_json payload() const {
    // Asked first because `value` fails on a missing key, and a missing payload is no error here.
    const nlohmann::json* found = args.contains("payload") ? args.value("payload").value() : nullptr;
    return found != nullptr ? nlohmann::ordered_json(*found) : nlohmann::ordered_json();
  }
  void done() { invocation.responder.resolve(nullptr); }
};

// A window label given as text or as a record {label}.
Result<std::string> target_label(const CommandArgs& args) {
  auto target = args.value("target");
  if (!target) return std::move(target).take_error();
  if (target.value()->is_string()) return target.value()->get<std::string>();
  if (!target.value()->is_object()) return args.wrong_type("target", "a string or a map");
  // A record without a label is reported under "target.label", since the nested reader carries the
  // outer key.
  auto record = args.object("target");
  if (!record) return std::move(record).take_error();
  return record->string("label");
}

void listen(Call& call) {
  if (call.failed(call.args.string("event"))) return;
  // The first call is answered 1, the next 2. Nothing is stored under the id, so `unlisten` has
  // only its type to check.
  call.invocation.responder.resolve(call.next_listener_id++);
}

void unlisten(Call& call) {
  if (call.failed(call.args.u64("eventId"))) return;
  call.done();
}

void emit(Call& call) {
  auto event = call.args.string("event");
  if (call.failed(event)) return;
  call.app.emit(event.value(), call.payload());
  call.done();
}

void emit_to(Call& call) {
  auto label = target_label(call.args);
  if (call.failed(label)) return;
  auto event = call.args.string("event");
  if (call.failed(event)) return;
  call.app.emit_to(label.value(), event.value(), call.payload());
  call.done();
}

void create_webview_window(Call& call) {
  auto options = call.args.object_or_empty("options");
  if (call.failed(options)) return;
  auto config = popout_window(options.value(), call.app.context().config.product_name);
  if (call.failed(config)) return;
  auto created = call.app.create_window(config.value());
  if (call.failed(created)) return;
  // The page learns here whether its window exists; an error is the rejection's text.
  call.invocation.responder.resolve(nlohmann::ordered_json{{"event", "created"}, {"label", config.value().label}});
}

void restart(Call& call) {
  // The successor is started first: if that fails, the page gets the reason and this process goes
  // on. The answer goes out before the exit request, because without a running main loop that
  // request ends the process at once.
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
      {"event|listen", listen},
      {"event|unlisten", unlisten},
      {"event|emit", emit},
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
  // Sent after the action, even when that was `destroy`; only `call` is used from here on, not the
  // window.
  call.done();
}

void set_title(Window& window, Call& call) {
  auto title = call.args.string("value");
  if (call.failed(title)) return;
  window.set_title(title.value());
  call.done();
}

// The other "window|" commands act on the window named by "label", or on the caller's own.
const std::map<std::string_view, WindowHandler>& window_commands() {
  static const std::map<std::string_view, WindowHandler> commands = {
      {"window|show", act<&Window::show>},
      {"window|set_focus", act<&Window::set_focus>},
      {"window|unminimize", act<&Window::unminimize>},
      {"window|set_title", set_title},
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
  // "plugin:window|show" leaves "window|show", the form of the table keys. This is a view into
  // `invocation.command`, not a copy.
  const std::string_view name = std::string_view(invocation.command).substr(kFrameworkPrefix.size());
  Call call{app, invocation, next_listener_id_};
  if (auto found = app_commands().find(name); found != app_commands().end()) {
    found->second(call);
    return true;
  }
  if (!name.starts_with("window|")) return false;
  // The target is looked up before the name, as the framework does.
  auto label = call.args.string_or("label", invocation.window_label);
  // The failed read has answered the call, so this returns true; false would have the caller
  // answer a second time.
  if (call.failed(label)) return true;
  Window* target = app.window(label.value());
  if (target == nullptr) {
    invocation.responder.reject("window not found");
    return true;
  }
  auto found = window_commands().find(name);
  // An unknown name gets here only when its window exists; otherwise the call was rejected above
  // with "window not found".
  if (found == window_commands().end()) return false;
  found->second(*target, call);
  return true;
}

namespace {

// A minimum size given in CSS px; absent or null leaves the window free.
Result<std::optional<double>> optional_size(const CommandArgs& options, std::string_view key) {
  if (!options.contains(key)) return std::optional<double>();
  auto given = options.value(key);
  if (!given) return std::move(given).take_error();
  if (given.value()->is_null()) return std::optional<double>();
  auto number = options.number(key);
  if (!number) return std::move(number).take_error();
  // The negated comparison also turns down NaN, for which a plain `< 0` would be false. Zero is
  // accepted.
  if (!(number.value() >= 0)) return make_error(std::string(key) + " must not be negative");
  return std::optional<double>(number.value());
}

}  // namespace

bool local_page_path(std::string_view url) {
  if (url.empty() || url.starts_with("/") || url.starts_with("\\")) return false;
  std::size_t colon = url.find(':');
  return colon == std::string_view::npos || url.find_first_of("/?#") < colon;
}

Result<config::WindowConfig> popout_window(const CommandArgs& options, const std::string& default_title) {
  // A fresh record supplies the fallbacks for width, height, resizable and focus, so a change of
  // its defaults changes pop-outs too.
  config::WindowConfig config;
  auto label = options.string_or("label", "");
  auto url = options.string_or("url", "index.html");
  auto title = options.string_or("title", default_title);
  auto width = options.number_or("width", config.width);
  auto height = options.number_or("height", config.height);
  auto center = options.boolean_or("center", false);
  auto visible = options.boolean_or("visible", true);
  auto resizable = options.boolean_or("resizable", config.resizable);
  auto focus = options.boolean_or("focus", config.focus);
  auto min_width = optional_size(options, "minWidth");
  auto min_height = optional_size(options, "minHeight");
  // The options have all been read by now, and the first failure in this order is the one
  // reported. The `value()` calls below rely on this check, so a new option must be added to the
  // list as well.
  Result<void> typed =
      first_error(label, url, title, width, height, center, visible, resizable, focus, min_width, min_height);
  if (!typed) return std::move(typed).take_error();
  config.label = label.value();
  config.url = url.value();
  // "main" is ruled out by name, so a page cannot open a pop-out under that label.
  if (!application_window(config.label) || config.label == "main") {
    return make_error("pop-out window labels must begin with \"popout-\"");
  }
  if (!local_page_path(config.url)) return make_error("pop-out windows show the application's own pages only");
  config.title = title.value();
  config.width = width.value();
  config.height = height.value();
  config.center = center.value();
  config.visible = visible.value();
  config.resizable = resizable.value();
  config.focus = focus.value();
  config.min_width = min_width.value();
  config.min_height = min_height.value();
  return config;
}

}  // namespace velto::desktop

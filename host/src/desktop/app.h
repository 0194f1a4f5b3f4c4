// Our desktop layer: an application builder with managed state, windows and
// web views by label, the asset and IPC schemes, events to pages and the
// event loop. Domain code talks to this interface only; GTK and WebKit stay
// behind it.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "config/app_config.h"
#include "desktop/invocation.h"

namespace velto::desktop {

class App;
class Window;

// A rectangle in CSS pixels of a window's page.
struct PaneRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// A view of outside web content laid over a window's page. It shares nothing
// with application views: its own web context, no bridge, no schemes.
struct ChildViewConfig {
  std::string label;
  std::string url;
  PaneRect rect;
  // Every top-level navigation, redirects included, loads only when this allows it.
  std::function<bool(const std::string& uri)> allow_navigation;
  // The page asked for a new window; none is ever made.
  std::function<void(const std::string& uri)> new_window;
  // A load started (true) or finished (false) at this address.
  std::function<void(bool started, const std::string& uri)> load;
  // The address or the history changed.
  std::function<void()> navigated;
  // Runs before the page's own scripts in every frame of every document.
  std::string document_start_script;
};

class ChildView {
 public:
  virtual ~ChildView() = default;
  virtual const std::string& label() const = 0;
  virtual void load_uri(const std::string& uri) = 0;
  virtual void reload() = 0;
  virtual void go_back() = 0;
  virtual void go_forward() = 0;
  virtual std::string uri() const = 0;
  virtual bool can_go_back() const = 0;
  virtual bool can_go_forward() const = 0;
  // Moves and resizes; the page's zoom is applied.
  virtual void place(const PaneRect& rect) = 0;
  virtual void set_shown(bool shown) = 0;
  // Runs `script` in a world of its own, apart from the page's scripts, and
  // hands back its value as JSON text; "channel closed" when the view went
  // away first, "deadline has elapsed" after `seconds`.
  virtual void evaluate_isolated(const std::string& script, unsigned seconds,
                                 std::function<void(Result<std::string>)> done) = 0;
  // What the view shows, as PNG bytes at the display's pixel size.
  virtual void snapshot_png(unsigned seconds, std::function<void(Result<std::string>)> done) = 0;
};

struct WindowEvent {
  // PageLoadStarted: the window's page starts loading again (a reload, a
  // navigation, or a restart after its web process died); what the old page
  // held on the host is now nobody's.
  enum class Kind { CloseRequested, Destroyed, PageLoadStarted };
  Kind kind;
  std::string label;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

// A facility added to the builder; initialised during build in the order it
// was added. An initialiser may end the process (the single-instance check).
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  [[nodiscard]] virtual Result<void> initialize(App& app) = 0;
  // Gives up what the facility holds so a successor process can take it
  // (an update's new program); take_back reclaims it when the successor failed.
  [[nodiscard]] virtual Result<void> hand_off() { return {}; }
  [[nodiscard]] virtual Result<void> take_back() { return {}; }
};

// The tray icon: one menu of plain items and separators.
struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string label;
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(App&, const std::string&)> on_menu;  // called with the item's id on the main thread
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Whether a tray host shows the icon; without one, hiding a window would strand it.
  virtual bool shown() const = 0;
  // Activates a menu item as a click would (through the item's own signal).
  virtual bool activate(std::string_view id) = 0;
};

using CommandDispatcher = std::function<bool(App&, Invocation&)>;
using SetupHook = std::function<Result<void>(App&)>;
using WindowEventHandler = std::function<void(App&, WindowEvent&)>;
using PageLoadHook = std::function<void(App&, Window&)>;

// What a builder collects, for the backend that builds the application.
struct AppParts {
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  CommandDispatcher dispatcher;
  SetupHook setup;
  WindowEventHandler window_event;
  std::vector<PageLoadHook> page_loads;
  std::vector<std::string> args;
  std::function<bool()> tray_host_check;
  std::string child_view_proxy;
  // (PEM certificate file, host) pairs that application views accept.
  std::vector<std::pair<std::string, std::string>> trusted_certificates;
};

class AppBuilder {
 public:
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  template <typename T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    parts_.states[std::type_index(typeid(T))] = std::move(value);
    return *this;
  }
  // A state added with manage(), or nullptr.
  template <typename T>
  std::shared_ptr<T> managed() const {
    auto found = parts_.states.find(std::type_index(typeid(T)));
    return found == parts_.states.end() ? nullptr : std::static_pointer_cast<T>(found->second);
  }
  AppBuilder& invoke_handler(CommandDispatcher dispatcher);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_window_event(WindowEventHandler handler);
  // Called each time an application view finishes loading a page; hooks
  // run in the order they were added.
  AppBuilder& on_page_load(PageLoadHook hook);
  // The process's arguments (program first), used to restart it.
  AppBuilder& args(std::vector<std::string> args);
  // How the layer learns whether a tray host is present; by default it asks
  // the session bus for a StatusNotifier host.
  AppBuilder& tray_host_check(std::function<bool()> check);
  // The proxy that child views' requests go through (none by default).
  AppBuilder& child_view_proxy(std::string uri);
  // A server certificate that application views accept from `host` beside
  // the system's trust (none by default); child views never do.
  AppBuilder& trust_certificate(std::string pem_file, std::string host);

  // Builds the application on this platform's desktop backend.
  [[nodiscard]] Result<std::unique_ptr<App>> build(config::AppContext context);
  // What was collected, for a backend of one's own (the tests' fake one).
  AppParts take_parts() && { return std::move(parts_); }

 private:
  AppParts parts_;
};

// Window and app methods run on the main thread; from another thread, hand
// the work over with App::on_main.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void iconify() = 0;
  virtual void set_focus() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual std::string title() const = 0;
  virtual bool is_visible() const = 0;
  // Asks the window to close, as the user's close button does.
  virtual void close() = 0;
  // Destroys the window without asking.
  virtual void destroy() = 0;
  virtual std::string page_url() const = 0;
  // Runs `body` as the body of an async function in the page's main world and
  // hands its settled value back as JSON text (or the error message).
  virtual void evaluate_async(const std::string& body, std::function<void(Result<std::string>)> done) = 0;
  // Delivers an event to the page's bridge.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;

  // Child views of outside content over the page, by label.
  [[nodiscard]] virtual Result<ChildView*> add_child_view(ChildViewConfig) {
    return make_error("window " + label() + " holds no child views");
  }
  virtual ChildView* child_view(std::string_view) { return nullptr; }
  virtual void close_child_view(std::string_view) {}
  virtual void close_child_views() {}
};

class App {
 public:
  virtual ~App() = default;

  virtual const config::AppContext& context() const = 0;

  template <typename T>
  T& state() {
    auto found = states().find(std::type_index(typeid(T)));
    if (found == states().end()) throw std::logic_error("state not managed");
    return *static_cast<T*>(found->second.get());
  }

  virtual Window* window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  // Creates a window with its application view from a window record.
  [[nodiscard]] virtual Result<Window*> create_window(const config::WindowConfig& config) = 0;

  [[nodiscard]] virtual Result<Tray*> create_tray(TrayConfig config) = 0;
  virtual Tray* tray() = 0;

  // Runs `task` on the main thread (at once when already there).
  virtual void on_main(std::function<void(App&)> task) = 0;

  // Starts the program again with this process's arguments; the new process
  // takes over the single instance once this one has ended, which the caller
  // then brings about. A failed start leaves everything as it was.
  [[nodiscard]] virtual Result<void> relaunch() = 0;

  // The process's arguments, program first.
  virtual const std::vector<std::string>& launch_args() const = 0;
  // Every facility's hand_off, in order; take_back_facilities undoes them.
  [[nodiscard]] virtual Result<void> hand_off_facilities() = 0;
  [[nodiscard]] virtual Result<void> take_back_facilities() = 0;

  // Opens an address with the user's default handler; false when none could start.
  virtual bool open_uri(const std::string& uri) = 0;

  // Events to every application view, or to one window; safe from any thread.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) = 0;

  // Ends the event loop; the process then exits with `code`. Safe from any thread.
  virtual void request_exit(int code) = 0;
  // Runs the event loop until request_exit; returns the exit code.
  virtual int run() = 0;

  // The folder for the application's own data and web storage.
  virtual const std::string& data_dir() const = 0;

 protected:
  virtual std::unordered_map<std::type_index, std::shared_ptr<void>>& states() = 0;
};

}  // namespace velto::desktop

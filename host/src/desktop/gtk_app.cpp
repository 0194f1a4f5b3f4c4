// The Linux form of the desktop layer: GTK 3 windows with WebKitGTK views,
// one shared web context with persistent website data, and our two custom
// schemes (assets and IPC) registered secure and CORS-enabled.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/log.h"
#include "config/asset_server.h"
#include "desktop/app.h"
#include "desktop/bridge_script.h"
#include "desktop/download_names.h"
#include "desktop/gobject_ptr.h"
#include "desktop/gtk_gl_probe.h"
#include "desktop/gtk_scheme.h"
#include "desktop/gtk_tray.h"
#include "desktop/gtk_window.h"
#include "desktop/ipc_endpoint.h"
#include "desktop/main_thread.h"
#include "desktop/stylus_axes.h"
#include "desktop/web_rendering.h"
#include "sys/folders.h"
#include "sys/process.h"

namespace velto::desktop {
namespace {

// Owns the windows, the web contexts and the application's hooks, and passes page requests on to
// them. `initialize` has to run before the first window is made, since it builds the web context
// those windows use. Windows report closing, loading and destruction back through
// `GtkWindowOwner`. WebKit callbacks receive `this` as a plain pointer, so the object must stay at
// one address. The window maps have no lock: emitting and exiting move themselves to the main
// thread, and other users of the maps belong there too.
class GtkAppImpl final : public App, public GtkWindowOwner {
 public:
  // Empties `parts` except for its plugins, which the builder still has to initialize.
  GtkAppImpl(config::AppContext context, AppParts& parts)
      : context_(std::move(context)),
        states_(std::move(parts.states)),
        ipc_(std::move(parts.dispatcher)),
        setup_(std::move(parts.setup)),
        window_event_(std::move(parts.window_event)),
        page_loads_(std::move(parts.page_loads)),
        args_(std::move(parts.args)),
        tray_host_check_(std::move(parts.tray_host_check)),
        bridge_(bridge_script()),
        child_view_proxy_(std::move(parts.child_view_proxy)),
        trusted_certificates_(std::move(parts.trusted_certificates)) {}

  ~GtkAppImpl() override {
    tray_.reset();
    // The labels are copied because `destroyed` takes entries out of `windows_`, which would break
    // an iterator held on it. Each label is looked up again, as its window may be gone by then.
    std::vector<std::string> labels = window_labels();
    for (const std::string& label : labels) {
      if (Window* w = window(label)) w->destroy();
    }
  }

  Result<void> initialize() {
    std::filesystem::path data = sys::local_data_dir(context_.config.identifier);
    std::filesystem::path cache = sys::local_cache_dir(context_.config.identifier);
    std::error_code error;
    std::filesystem::create_directories(data, error);
    if (error) return make_error("cannot create the data folder " + data.string() + ": " + error.message());
    // `replace` sets mode 0700 even on a folder that existed before with wider rights.
    std::filesystem::permissions(data, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
    data_dir_ = data.string();
    std::string web_data = (data / "webview").string();
    std::string web_cache = (cache / "webview").string();

    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr));
    // The context keeps its own reference to the manager, so ours may end with this function.
    web_context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Done before any view exists, so the first request already finds these certificates. One
    // unreadable file fails the whole start.
    for (const auto& [pem_file, host] : trusted_certificates_) {
      GErrorPtr read_error;
      auto certificate =
          GObjectPtr<GTlsCertificate>::adopt(g_tls_certificate_new_from_file(pem_file.c_str(), read_error.out()));
      if (!certificate) {
        return make_error("cannot read the certificate " + pem_file + ": " +
                          (read_error ? read_error->message : "unknown error"));
      }
      // Accepts exactly this certificate for exactly this host; other hosts keep the usual checks.
      webkit_web_context_allow_tls_certificate_for_host(web_context_.get(), certificate.get(), host.c_str());
    }
    g_signal_connect(web_context_.get(), "download-started", G_CALLBACK(&GtkAppImpl::on_download_started), this);

    const std::string asset_scheme(config::kAssetScheme);
    const std::string ipc_scheme(config::kIpcScheme);
    webkit_web_context_register_uri_scheme(web_context_.get(), asset_scheme.c_str(), &GtkAppImpl::on_asset_request,
                                           this, nullptr);
    webkit_web_context_register_uri_scheme(web_context_.get(), ipc_scheme.c_str(), &GtkAppImpl::on_ipc_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
    // Page and commands live on different schemes, so a fetch between them is cross-origin.
    // CORS-enabled lets such requests be made, and secure keeps them from counting as mixed
    // content.
    for (const std::string& scheme : {asset_scheme, ipc_scheme}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    set_default_icon();
    return {};
  }

  const config::AppContext& context() const override { return context_; }

  // The pointer is borrowed, and null for an unknown label. The window is deleted on a later turn
  // of the main loop after `destroyed`, so look it up again instead of keeping the pointer.
  Window* window(std::string_view label) override {
    auto found = windows_.find(std::string(label));
    return found == windows_.end() ? nullptr : found->second.get();
  }

  std::vector<std::string> window_labels() const override {
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows_) labels.push_back(label);
    return labels;
  }

  Result<Window*> create_window(const config::WindowConfig& config) override {
    // Checked first, because the assignment to `windows_` below would otherwise free the window
    // already held under this label.
    if (windows_.contains(config.label)) return make_error("a window labelled " + config.label + " already exists");
    std::unique_ptr<GtkWindowImpl> impl =
        GtkWindowImpl::create(*this, config, web_context_.get(), bridge_, web_rendering());
    // Captures the label and not the window: a sample that comes after the window is gone finds
    // nothing and is dropped.
    forward_stylus_axes(GTK_WIDGET(impl->view()), [this, label = config.label](const nlohmann::ordered_json& sample) {
      if (Window* target = this->window(label)) target->emit(kStylusSampleEvent, sample);
    });

    // Both maps are filled before `open`, so whatever that sets off already finds the view's label
    // and the window. The plain pointer is taken before the move, which leaves `impl` empty.
    app_views_[impl->view()] = config.label;
    GtkWindowImpl* created = impl.get();
    windows_[config.label] = std::move(impl);
    created->open(config);
    return static_cast<Window*>(created);
  }

  // Chosen once, when the first window is made (a second launch that hands
  // over its arguments never needs it).
  WebRendering web_rendering() {
    if (!web_rendering_) {
      // An unset variable is passed on as nothing and an empty one as empty text, so the choice
      // can tell them apart.
      const char* asked = std::getenv(kWebRenderingVariable);
      WebRenderingChoice choice = choose_web_rendering(
          probe_gl_renderer(), asked != nullptr ? std::optional<std::string>(asked) : std::nullopt);
      log::info(std::string("web rendering: ") + (choice.rendering == WebRendering::Plain ? "plain" : "composited") +
                " (" + choice.reason + ")");
      web_rendering_ = choice.rendering;
    }
    return *web_rendering_;
  }

  Result<Tray*> create_tray(TrayConfig config) override {
    if (tray_) return make_error("the tray icon exists already");
    std::string icon_png;
    // An icon that cannot be unpacked becomes empty text, and the creation of the tray goes on.
    if (context_.default_icon != nullptr) icon_png = config::decompress_entry(*context_.default_icon).value_or("");
    // A check handed in with the parts takes the place of the built-in one.
    bool host = tray_host_check_ ? tray_host_check_() : status_notifier_host_present();
    std::string icon_dir = (sys::local_cache_dir(context_.config.identifier) / "tray").string();
    auto tray = create_gtk_tray(*this, std::move(config), icon_png, icon_dir, host);
    if (!tray) return std::move(tray).take_error();
    tray_ = std::move(tray).value();
    return tray_.get();
  }

  Tray* tray() override { return tray_.get(); }

  // The task holds a plain `this`, so the application must outlive whatever it posts.
  void on_main(std::function<void(App&)> task) override {
    run_on_main([this, task = std::move(task)] { task(*this); });
  }

  Result<void> relaunch() override {
    std::vector<std::string> args = args_;
    std::string self = sys::self_executable();
    // The name the program was started with may be relative or found through PATH, so the running
    // file's own path replaces it: {"app", "-v"} becomes {"/opt/app", "-v"}. When that path is
    // unknown, the original name stays.
    if (!self.empty() && !args.empty()) args[0] = self;
    if (args.empty()) return make_error("no program path");
    // The new process waits for this one to end before it starts up, so this
    // one stays the single instance until then, and for good when it cannot start.
    return sys::spawn_successor(args);
  }

  const std::vector<std::string>& launch_args() const override { return args_; }

  Result<void> hand_off_facilities() override {
    // Stops at the first failure, with the plugins before it already handed off.
    // `take_back_facilities` is the way back for a process that then goes on.
    for (auto& plugin : plugins_) {
      Result<void> done = plugin->hand_off();
      if (!done) return make_error(std::string(plugin->name()) + ": " + done.error());
    }
    return {};
  }

  Result<void> take_back_facilities() override {
    // Starts from the front whatever was handed off, so after a partial hand-off it also reaches
    // plugins whose `hand_off` never ran.
    for (auto& plugin : plugins_) {
      Result<void> done = plugin->take_back();
      if (!done) return make_error(std::string(plugin->name()) + ": " + done.error());
    }
    return {};
  }

  bool open_uri(const std::string& uri) override { return sys::launch_default_for_uri(uri); }

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    // Off the main thread, the name and payload are copied into the task, since the caller's text
    // may be gone when it runs.
    if (!on_main_thread()) {
      on_main([event = std::string(event), payload](App& app) { app.emit(event, payload); });
      return;
    }
    for (auto& [label, window] : windows_) window->emit(event, payload);
  }

  void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override {
    // The label is resolved only when the task runs on the main thread; a window closed in the
    // meantime is skipped without an error.
    if (!on_main_thread()) {
      on_main([label = std::string(label), event = std::string(event), payload](App& app) {
        app.emit_to(label, event, payload);
      });
      return;
    }
    if (Window* target = window(label)) target->emit(event, payload);
  }

  void request_exit(int code) override {
    if (!on_main_thread()) {
      on_main([code](App& app) { app.request_exit(code); });
      return;
    }
    exit_code_ = code;
    // `gtk_main_quit` returns, so the caller goes on, and `run` hands back the stored code once
    // the loop has ended. With no loop to leave, as during setup, `std::exit` ends the process
    // here without unwinding the stack.
    if (loop_running_) {
      gtk_main_quit();
      return;
    }
    std::exit(code);
  }

  int run() override {
    for (const config::WindowConfig& config : context_.config.windows) {
      if (!config.create) continue;
      auto created = create_window(config);
      if (!created) {
        std::fprintf(stderr, "error while running Velto: %s\n", created.error().c_str());
        std::exit(101);
      }
    }
    // Runs after the configured windows are made, so the hook can look them up by label, and
    // before the main loop starts.
    if (setup_) {
      Result<void> setup = setup_(*this);
      if (!setup) {
        std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
        std::exit(101);
      }
    }
    // True only around `gtk_main`: `request_exit` and `destroyed` read it to learn whether there
    // is a loop to quit.
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
    return exit_code_;
  }

  const std::string& data_dir() const override { return data_dir_; }

  // Facilities live as long as the application.
  void keep_plugins(std::vector<std::unique_ptr<Plugin>> plugins) { plugins_ = std::move(plugins); }

 protected:
  std::unordered_map<std::type_index, std::shared_ptr<void>>& states() override { return states_; }

 private:
  // Only application views are in app_views_; web panes and any other view
  // are not, so they can reach no command.
  CallerView caller_view(WebKitWebView* view) const {
    // Label and address are filled in separately: an unknown view may still report its address but
    // gets no label, and a view that has loaded nothing yet has no address.
    CallerView caller;
    if (auto found = app_views_.find(view); found != app_views_.end()) caller.window_label = found->second;
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    if (uri != nullptr) caller.page_uri = uri;
    return caller;
  }

  void set_default_icon() {
    if (context_.default_icon == nullptr) return;
    std::optional<std::string> png = config::decompress_entry(*context_.default_icon);
    if (!png) return;
    auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    GErrorPtr error;
    // The image is complete only after the close, which also reports data that was cut short. The
    // pixbuf belongs to the loader, and GTK takes its own reference to it.
    if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png->data()), png->size(), error.out()) &&
        gdk_pixbuf_loader_close(loader.get(), error.out())) {
      gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader.get()));
    } else {
      log::warn(std::string("failed to load the default window icon from the application icon resource: ") +
                (error ? error->message : "unknown error"));
      // GdkPixbuf warns about a loader that is freed while open, and after a failed write the
      // close in the condition was never reached.
      gdk_pixbuf_loader_close(loader.get(), nullptr);
    }
  }

  // Application views save downloads at once in the download folder under a fresh
  // name; no dialog, and WebKit's own choice (which overwrites) is never used.
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<GtkAppImpl*>(data);
    WebKitWebView* view = webkit_download_get_web_view(download);
    // A view leaves `app_views_` as soon as its window is destroyed, so a download that starts
    // later is cancelled like one from an unknown view.
    if (view == nullptr || !self->app_views_.contains(view)) {
      webkit_download_cancel(download);
      return;
    }
    // The handlers are given no application pointer, so a download may outlast the application
    // without leaving them a dangling one.
    g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkAppImpl::on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(&GtkAppImpl::on_download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(&GtkAppImpl::on_download_finished), nullptr);
  }

  // TRUE tells WebKit that the destination is settled here, or the download cancelled, and stops
  // further handlers. With "docs/b.pdf" suggested and "b.pdf" taken, the file becomes "b (2).pdf".
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    std::string name = download_file_name(suggested != nullptr ? suggested : "");
    std::filesystem::path path = reserve_download_path(download_folder(), name);
    if (path.empty()) {
      log::warn("download refused: no free name for " + name);
      webkit_download_cancel(download);
      return TRUE;
    }
    GCharsPtr uri = GCharsPtr::adopt(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) {
      // The reservation has already created an empty file, which no download will fill now.
      std::filesystem::remove(path);
      webkit_download_cancel(download);
      return TRUE;
    }
    // The reserved file is ours and empty; WebKit writes into it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
  }

  static void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
    const char* uri = webkit_download_get_destination(download);
    // A cancelled download arrives here too. If it was cancelled before a destination was set,
    // `uri` is null and there is no file to tidy up.
    if (uri != nullptr) {
      GCharsPtr path = GCharsPtr::adopt(g_filename_from_uri(uri, nullptr, nullptr));
      std::error_code ignored;
      // Only an empty file is removed, which is the reservation as it was made; a partial download
      // that holds data stays on disk.
      if (path && std::filesystem::is_regular_file(path.get(), ignored) &&
          std::filesystem::file_size(path.get(), ignored) == 0)
        std::filesystem::remove(path.get(), ignored);
    }
    log::warn(std::string("download failed: ") + (error != nullptr ? error->message : "unknown"));
  }

  static void on_download_finished(WebKitDownload* download, gpointer) {
    const char* uri = webkit_download_get_destination(download);
    if (uri != nullptr) log::info(std::string("download saved: ") + uri);
  }

  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    serve_asset_request(request, static_cast<GtkAppImpl*>(data)->context_);
  }

  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<GtkAppImpl*>(data);
    // The caller is worked out from the view WebKit names for the request, not from what the page
    // sends, so a page cannot claim another window's label.
    IpcRequest ipc = ipc_request(request, app->caller_view(webkit_uri_scheme_request_get_web_view(request)));
    app->ipc_.serve(*app, ipc, ipc_responder(request));
  }

  bool close_requested(GtkWindowImpl& window) override {
    WindowEvent event{WindowEvent::Kind::CloseRequested, window.label()};
    // The handler answers through the event itself, by setting `close_prevented`. Without a
    // handler, the event's initial value is returned.
    if (window_event_) window_event_(*this, event);
    return event.close_prevented;
  }

  void destroyed(GtkWindowImpl& window, WebKitWebView* view) override {
    std::string label = window.label();
    // The view is forgotten first, so requests from it no longer carry a window label. The hook
    // then runs while the window is still in `windows_` and can be looked up.
    app_views_.erase(view);
    WindowEvent event{WindowEvent::Kind::Destroyed, label};
    if (window_event_) window_event_(*this, event);
    // The record may still be on the stack of a caller; free it on a later turn.
    auto node = windows_.extract(label);
    // Once extracted, the window is out of reach for `window` and `emit`, and its label is free
    // again, although the object lives until the posted task runs.
    if (!node.empty()) {
      auto* orphan = node.mapped().release();
      post_to_main([orphan] { delete orphan; });
    }
    // The loop check keeps the destructor's own teardown, or a window lost during setup, from
    // ending the process.
    if (windows_.empty() && loop_running_) request_exit(0);
  }

  void page_load_started(GtkWindowImpl& window) override {
    WindowEvent event{WindowEvent::Kind::PageLoadStarted, window.label()};
    if (window_event_) window_event_(*this, event);
  }

  // Outside pages get a context of their own: persistent, so sign-ins last,
  // but without our schemes, so no page in it can reach assets or commands.
  WebKitWebContext* child_view_context() override {
    // Made for the first pane and then kept, so the panes share one context and its sign-ins.
    if (child_context_) return child_context_.get();
    std::string data = (sys::local_data_dir(context_.config.identifier) / "web-panes").string();
    std::string cache = (sys::local_cache_dir(context_.config.identifier) / "web-panes").string();
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    // Set before the context is built, so the first request already goes through the proxy. An
    // empty text leaves WebKit's default proxy handling in place.
    if (!child_view_proxy_.empty()) {
      WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(child_view_proxy_.c_str(), nullptr);
      webkit_website_data_manager_set_network_proxy_settings(manager.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
      webkit_network_proxy_settings_free(proxy);
    }
    child_context_ =
        GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    // WebKit saves downloads unasked; panes keep nothing on disk.
    g_signal_connect(
        child_context_.get(), "download-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }),
        nullptr);
    return child_context_.get();
  }
  void page_loaded(GtkWindowImpl& window) override {
    // The hooks run in the order in which they were given.
    for (const PageLoadHook& hook : page_loads_) hook(*this, window);
  }

  config::AppContext context_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  IpcEndpoint ipc_;
  SetupHook setup_;
  WindowEventHandler window_event_;
  std::vector<PageLoadHook> page_loads_;
  std::vector<std::string> args_;
  std::function<bool()> tray_host_check_;
  std::unique_ptr<Tray> tray_;
  std::string bridge_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::string child_view_proxy_;
  std::vector<std::pair<std::string, std::string>> trusted_certificates_;
  GObjectPtr<WebKitWebContext> child_context_;
  // Declared after both web contexts and therefore destroyed before them, so these records never
  // outlive the contexts.
  std::map<std::string, std::unique_ptr<GtkWindowImpl>> windows_;
  // The keys serve for lookup only and hold no reference. `create_window` adds an entry and
  // `destroyed` removes it; a view missing here has no command rights and no downloads.
  std::unordered_map<WebKitWebView*, std::string> app_views_;
  // Destroyed before the windows and the shared states, being declared later, so both still exist
  // while a plugin is torn down.
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::string data_dir_;
  std::optional<WebRendering> web_rendering_;
  // What `run` returns; the last exit request wins.
  int exit_code_ = 0;
  bool loop_running_ = false;
};

}  // namespace

Result<std::unique_ptr<App>> AppBuilder::build(config::AppContext context) {
  // The checking form returns false where `gtk_init` would end the process, so a missing display
  // becomes an ordinary error for the caller.
  if (!gtk_init_check(nullptr, nullptr)) {
    return make_error("no graphical display could be opened (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  // Takes most of `parts_` away, so a builder is good for one application.
  auto app = std::make_unique<GtkAppImpl>(std::move(context), parts_);
  Result<void> initialized = app->initialize();
  if (!initialized) return std::move(initialized).take_error();
  // Plugins come after the application's own start, so they find the data folder and web context
  // ready. The builder owns them until the last one has succeeded; the first failure drops the
  // application.
  for (auto& plugin : parts_.plugins) {
    Result<void> ready = plugin->initialize(*app);
    if (!ready) return make_error(std::string(plugin->name()) + ": " + ready.error());
  }
  app->keep_plugins(std::move(parts_.plugins));
  return std::unique_ptr<App>(std::move(app));
}

}  // namespace velto::desktop

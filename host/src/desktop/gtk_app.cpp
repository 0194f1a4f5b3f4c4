// The Linux form of the desktop layer: GTK 3 windows with WebKitGTK views,
// one shared web context with persistent website data, and our two custom
// schemes (assets and IPC) registered secure and CORS-enabled.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/log.h"
#include "config/asset_server.h"
#include "desktop/app.h"
#include "desktop/bridge_script.h"
#include "desktop/gobject_ptr.h"
#include "desktop/gtk_tray.h"
#include "desktop/ipc_endpoint.h"
#include "desktop/main_thread.h"
#include "desktop/stylus_axes.h"
#include "sys/folders.h"
#include "sys/process.h"
#include "sys/secure_random.h"

namespace velto::desktop {
namespace {

class GtkAppImpl;

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Headers set here replace the response's own, so the type goes in as well.
  soup_message_headers_set_content_type(soup_headers, content_type.c_str(), nullptr);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Reads a request's body on demand, in the chunks the IPC policy asks for.
BodyReader request_body(WebKitURISchemeRequest* request) {
  auto held = GObjectPtr<WebKitURISchemeRequest>::ref(request);
  auto stream = std::make_shared<GObjectPtr<GInputStream>>();
  return [held, stream](char* buffer, std::size_t size) -> std::size_t {
    if (!*stream) *stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(held.get()));
    if (!*stream) return 0;
    gssize got = g_input_stream_read(stream->get(), buffer, size, nullptr, nullptr);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  };
}

class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(GtkAppImpl& app, std::string label) : app_(app), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  void show() override {
    if (window_ != nullptr) gtk_widget_show(window_);
  }
  void hide() override {
    if (window_ != nullptr) gtk_widget_hide(window_);
  }
  void unminimize() override {
    if (window_ != nullptr) gtk_window_deiconify(GTK_WINDOW(window_));
  }
  void iconify() override {
    if (window_ != nullptr) gtk_window_iconify(GTK_WINDOW(window_));
  }
  void set_focus() override {
    if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
  }
  void set_title(const std::string& title) override {
    if (window_ != nullptr) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  }
  std::string title() const override {
    const char* title = window_ != nullptr ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
    return title != nullptr ? title : "";
  }
  bool is_visible() const override { return window_ != nullptr && gtk_widget_get_visible(window_); }
  void close() override;
  void destroy() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }
  std::string page_url() const override {
    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    return uri != nullptr ? uri : "";
  }
  void evaluate_async(const std::string& body, std::function<void(Result<std::string>)> done) override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

  GtkAppImpl& app_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

class GtkAppImpl final : public App {
 public:
  GtkAppImpl(config::AppContext context, AppParts& parts)
      : context_(std::move(context)),
        states_(std::move(parts.states)),
        ipc_(std::move(parts.dispatcher)),
        setup_(std::move(parts.setup)),
        window_event_(std::move(parts.window_event)),
        page_load_(std::move(parts.page_load)),
        args_(std::move(parts.args)),
        tray_host_check_(std::move(parts.tray_host_check)),
        bridge_(bridge_script()) {}

  ~GtkAppImpl() override {
    tray_.reset();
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
    std::filesystem::permissions(data, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
    data_dir_ = data.string();
    std::string web_data = (data / "webview").string();
    std::string web_cache = (cache / "webview").string();

    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr));
    web_context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    const std::string asset_scheme(config::kAssetScheme);
    const std::string ipc_scheme(config::kIpcScheme);
    webkit_web_context_register_uri_scheme(web_context_.get(), asset_scheme.c_str(), &GtkAppImpl::on_asset_request,
                                           this, nullptr);
    webkit_web_context_register_uri_scheme(web_context_.get(), ipc_scheme.c_str(), &GtkAppImpl::on_ipc_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
    for (const std::string& scheme : {asset_scheme, ipc_scheme}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    set_default_icon();
    return {};
  }

  const config::AppContext& context() const override { return context_; }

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
    if (windows_.contains(config.label)) return make_error("a window labelled " + config.label + " already exists");
    auto impl = std::make_unique<GtkWindowImpl>(*this, config.label);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(config.width), static_cast<int>(config.height));
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar);
    gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
    gtk_window_set_accept_focus(GTK_WINDOW(window), config.focusable);
    if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (config.x && config.y)
      gtk_window_move(GTK_WINDOW(window), static_cast<int>(*config.x), static_cast<int>(*config.y));

    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    WebKitUserScript* script = webkit_user_script_new(bridge_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);

    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#endif
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), log::debug_enabled());
    webkit_settings_set_enable_javascript(settings.get(), !config.javascript_disabled);

    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                                content.get(), "settings", settings.get(), nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    impl->window_ = window;
    impl->view_ = WEBKIT_WEB_VIEW(view);

    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkAppImpl::on_delete_event), impl.get());
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkAppImpl::on_destroy), impl.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkAppImpl::on_load_changed), impl.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkAppImpl::on_web_process_terminated), impl.get());
    forward_stylus_axes(view, [this, label = config.label](const nlohmann::ordered_json& sample) {
      if (Window* target = this->window(label)) target->emit(kStylusSampleEvent, sample);
    });

    app_views_[impl->view_] = config.label;
    Window* created = impl.get();
    windows_[config.label] = std::move(impl);

    std::string url = std::string(config::kAssetOrigin) + "/" + config.url;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_widget_show(view);
    if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    if (config.visible) gtk_widget_show(window);
    return created;
  }

  Result<Tray*> create_tray(TrayConfig config) override {
    if (tray_) return make_error("the tray icon exists already");
    std::string icon_png;
    if (context_.default_icon != nullptr) icon_png = config::decompress_entry(*context_.default_icon).value_or("");
    bool host = tray_host_check_ ? tray_host_check_() : status_notifier_host_present();
    std::string icon_dir = (sys::local_cache_dir(context_.config.identifier) / "tray").string();
    auto tray = create_gtk_tray(*this, std::move(config), icon_png, icon_dir, host);
    if (!tray) return std::move(tray).take_error();
    tray_ = std::move(tray).value();
    return tray_.get();
  }

  Tray* tray() override { return tray_.get(); }

  void on_main(std::function<void(App&)> task) override {
    run_on_main([this, task = std::move(task)] { task(*this); });
  }

  Result<void> relaunch() override {
    std::vector<std::string> args = args_;
    std::string self = sys::self_executable();
    if (!self.empty() && !args.empty()) args[0] = self;
    // Let the new process become the single instance rather than hand over to us.
    plugins_.clear();
    if (args.empty()) return make_error("no program path");
    return sys::spawn_detached(args);
  }

  bool open_uri(const std::string& uri) override { return sys::launch_default_for_uri(uri); }

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (!on_main_thread()) {
      on_main([event = std::string(event), payload](App& app) { app.emit(event, payload); });
      return;
    }
    for (auto& [label, window] : windows_) window->emit(event, payload);
  }

  void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override {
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
    if (setup_) {
      Result<void> setup = setup_(*this);
      if (!setup) {
        std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
        std::exit(101);
      }
    }
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
    return exit_code_;
  }

  const std::string& data_dir() const override { return data_dir_; }

  // Facilities live as long as the application.
  void keep_plugins(std::vector<std::unique_ptr<Plugin>> plugins) { plugins_ = std::move(plugins); }

  // Only application views are in app_views_; web panes and any other view
  // are not, so they can reach no command.
  CallerView caller_view(WebKitWebView* view) const {
    CallerView caller;
    if (auto found = app_views_.find(view); found != app_views_.end()) caller.window_label = found->second;
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    if (uri != nullptr) caller.page_uri = uri;
    return caller;
  }

 protected:
  std::unordered_map<std::type_index, std::shared_ptr<void>>& states() override { return states_; }

 private:
  void set_default_icon() {
    if (context_.default_icon == nullptr) return;
    std::optional<std::string> png = config::decompress_entry(*context_.default_icon);
    if (!png) return;
    auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    GError* error = nullptr;
    if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png->data()), png->size(), &error) &&
        gdk_pixbuf_loader_close(loader.get(), &error)) {
      gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader.get()));
    } else {
      log::warn(std::string("failed to load the default window icon from the application icon resource: ") +
                (error != nullptr ? error->message : "unknown error"));
      gdk_pixbuf_loader_close(loader.get(), nullptr);
    }
    if (error != nullptr) g_error_free(error);
  }

  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<GtkAppImpl*>(data);
    std::optional<std::string_view> path =
        path_on_origin(webkit_uri_scheme_request_get_uri(request), config::kAssetOrigin);
    if (!path) {
      finish_request(request, 404, "text/plain; charset=utf-8", "Not found", {});
      return;
    }
    auto nonce = [] {
      Result<std::string> value = sys::random_hex(16);
      return value ? value.value() : std::string("0");
    };
    config::AssetResponse response =
        config::asset_response(*app->context_.assets, *path, app->context_.config.content_security_policy, nonce);
    finish_request(request, response.status, response.content_type, response.body, response.headers);
  }

  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<GtkAppImpl*>(data);
    IpcRequest ipc;
    ipc.caller = app->caller_view(webkit_uri_scheme_request_get_web_view(request));
    if (const char* method = webkit_uri_scheme_request_get_http_method(request)) ipc.method = method;
    ipc.uri = webkit_uri_scheme_request_get_uri(request);
    ipc.body = request_body(request);
    auto held = GObjectPtr<WebKitURISchemeRequest>::ref(request);
    app->ipc_.serve(*app, ipc, [held](IpcResponse response) {
      run_on_main([held, response = std::move(response)] {
        finish_request(held.get(), response.status, response.content_type, response.body, ipc_response_headers());
      });
    });
  }

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<GtkWindowImpl*>(data);
    WindowEvent event{WindowEvent::Kind::CloseRequested, window->label_};
    if (window->app_.window_event_) window->app_.window_event_(window->app_, event);
    return event.close_prevented ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<GtkWindowImpl*>(data);
    GtkAppImpl& app = window->app_;
    std::string label = window->label_;
    app.app_views_.erase(window->view_);
    window->window_ = nullptr;
    window->view_ = nullptr;
    WindowEvent event{WindowEvent::Kind::Destroyed, label};
    if (app.window_event_) app.window_event_(app, event);
    // The record may still be on the stack of a caller; free it on a later turn.
    auto node = app.windows_.extract(label);
    if (!node.empty()) {
      auto* orphan = node.mapped().release();
      post_to_main([orphan] { delete orphan; });
    }
    if (app.windows_.empty() && app.loop_running_) app.request_exit(0);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<GtkWindowImpl*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (window->app_.page_load_) window->app_.page_load_(window->app_, *window);
  }

  static gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                            gpointer data) {
    auto* window = static_cast<GtkWindowImpl*>(data);
    log::warn("the page of window " + window->label_ + " ended unexpectedly (reason " +
              std::to_string(static_cast<int>(reason)) + "); reloading");
    webkit_web_view_reload(view);
    return FALSE;
  }

  friend class GtkWindowImpl;

  config::AppContext context_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  IpcEndpoint ipc_;
  SetupHook setup_;
  WindowEventHandler window_event_;
  PageLoadHook page_load_;
  std::vector<std::string> args_;
  std::function<bool()> tray_host_check_;
  std::unique_ptr<Tray> tray_;
  std::string bridge_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::map<std::string, std::unique_ptr<GtkWindowImpl>> windows_;
  std::unordered_map<WebKitWebView*, std::string> app_views_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::string data_dir_;
  int exit_code_ = 0;
  bool loop_running_ = false;
};

void GtkWindowImpl::close() {
  if (window_ == nullptr) return;
  // Same path as the window manager's close button, so the close policy runs.
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void GtkWindowImpl::evaluate_async(const std::string& body, std::function<void(Result<std::string>)> done) {
  if (view_ == nullptr) {
    done(make_error("window is gone"));
    return;
  }
  // Wrapping in JSON.stringify gives the settled value back as text, whatever its type.
  std::string wrapped = "return JSON.stringify(await (async () => {\n" + body + "\n})());";
  auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view_, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> done(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string message = error != nullptr ? error->message : "script failed";
          if (error != nullptr) g_error_free(error);
          (*done)(make_error(message));
          return;
        }
        char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : g_strdup("null");
        std::string json = text != nullptr ? text : "null";
        g_free(text);
        g_object_unref(value);
        (*done)(json);
      },
      callback);
}

void GtkWindowImpl::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  if (view_ == nullptr) return;
  if (!command_caller(app_.caller_view(view_))) return;  // only our own page hears host events
  std::string script = std::string("window.") + kBridgeGlobal + "&&window." + kBridgeGlobal + ".__emit(" +
                       nlohmann::json(std::string(event)).dump() + "," +
                       payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace

Result<std::unique_ptr<App>> AppBuilder::build(config::AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return make_error("no graphical display could be opened (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  auto app = std::make_unique<GtkAppImpl>(std::move(context), parts_);
  Result<void> initialized = app->initialize();
  if (!initialized) return std::move(initialized).take_error();
  for (auto& plugin : parts_.plugins) {
    Result<void> ready = plugin->initialize(*app);
    if (!ready) return make_error(std::string(plugin->name()) + ": " + ready.error());
  }
  app->keep_plugins(std::move(parts_.plugins));
  return std::unique_ptr<App>(std::move(app));
}

}  // namespace velto::desktop

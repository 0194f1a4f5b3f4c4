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
#include "common/url.h"
#include "config/asset_server.h"
#include "config/permissions.h"
#include "desktop/app.h"
#include "desktop/bridge_script.h"
#include "desktop/gobject_ptr.h"
#include "desktop/gtk_tray.h"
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

std::string read_request_body(WebKitURISchemeRequest* request) {
  std::string body;
  auto stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  char buffer[16384];
  for (;;) {
    gssize got = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0) break;
    body.append(buffer, static_cast<std::size_t>(got));
  }
  return body;
}

// The path of a URI on one of our schemes, or nothing for another authority.
std::optional<std::string_view> path_on_origin(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  return rest;
}

// Application views belong to window `main` or to pop-out windows.
bool application_window(std::string_view label) {
  return label == "main" || (label.starts_with("popout-") && label.size() > 7);
}

// A pop-out's page must be one of ours: a relative path on the asset origin.
bool local_page_path(std::string_view url) {
  if (url.empty() || url.starts_with("/") || url.starts_with("\\")) return false;
  std::size_t colon = url.find(':');
  return colon == std::string_view::npos || url.find_first_of("/?#") < colon;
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
  GtkAppImpl(config::AppContext context, std::unordered_map<std::type_index, std::shared_ptr<void>> states,
             CommandDispatcher dispatcher, SetupHook setup, WindowEventHandler window_event, PageLoadHook page_load,
             std::vector<std::string> args, std::function<bool()> tray_host_check)
      : context_(std::move(context)),
        states_(std::move(states)),
        dispatcher_(std::move(dispatcher)),
        setup_(std::move(setup)),
        window_event_(std::move(window_event)),
        page_load_(std::move(page_load)),
        args_(std::move(args)),
        tray_host_check_(std::move(tray_host_check)),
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

  // Application views showing our own page; web panes and remote pages are
  // never in this list, so they can reach no command.
  std::optional<std::string> caller_label(WebKitWebView* view) const {
    auto found = app_views_.find(view);
    if (found == app_views_.end() || !application_window(found->second)) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || !path_on_origin(uri, config::kAssetOrigin)) return std::nullopt;
    return found->second;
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
    const std::vector<std::pair<std::string, std::string>> cors = {
        {"Access-Control-Allow-Origin", std::string(config::kAssetOrigin)},
        {"Access-Control-Allow-Methods", "POST"},
        {"Access-Control-Allow-Headers", "Content-Type"},
        {"Cache-Control", "no-store"},
    };
    auto fail = [&](int status, const std::string& message) {
      finish_request(request, status, "text/plain; charset=utf-8", message, cors);
    };
    std::optional<std::string> label = app->caller_label(webkit_uri_scheme_request_get_web_view(request));
    if (!label) {
      fail(403, "Host commands are only available to the application's own pages");
      return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method != nullptr && g_strcmp0(method, "OPTIONS") == 0) {
      finish_request(request, 204, "text/plain", "", cors);
      return;
    }
    if (method == nullptr || g_strcmp0(method, "POST") != 0) {
      fail(405, "Host commands must be sent with POST");
      return;
    }
    std::optional<std::string_view> path =
        path_on_origin(webkit_uri_scheme_request_get_uri(request), config::kIpcOrigin);
    std::optional<std::string> command;
    if (path && path->starts_with("/")) {
      std::string_view raw = path->substr(1);
      raw = raw.substr(0, raw.find_first_of("?#"));
      command = percent_decode_strict(raw);
    }
    if (!command || command->empty()) {
      fail(400, "Missing command name");
      return;
    }
    std::string body = read_request_body(request);
    nlohmann::json args = body.empty() ? nlohmann::json::object() : nlohmann::json::parse(body, nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
      fail(400, "invalid args for command `" + *command + "`: the argument record must be a JSON object");
      return;
    }

    auto held = GObjectPtr<WebKitURISchemeRequest>::ref(request);
    Responder responder(*command, [held, cors](Reply reply) {
      run_on_main([held, cors, reply = std::move(reply)] {
        switch (reply.kind) {
          case Reply::Kind::Json:
            finish_request(held.get(), 200, "application/json", reply.body, cors);
            break;
          case Reply::Kind::Bytes:
            finish_request(held.get(), 200, "application/octet-stream", reply.body, cors);
            break;
          case Reply::Kind::Error:
            finish_request(held.get(), 400, "text/plain; charset=utf-8", reply.body, cors);
            break;
        }
      });
    });
    Invocation invocation{*command, std::move(args), *label, std::move(responder)};
    if (invocation.command.starts_with("plugin:")) {
      // Callers are already known to be our own pages on the asset origin.
      if (!config::plugin_command_allowed(invocation.command, *label, true)) {
        invocation.responder.reject("Command " + invocation.command + " not allowed by ACL");
      } else if (!app->framework_command(invocation)) {
        invocation.responder.reject("Command " + invocation.command + " not found");
      }
      return;
    }
    bool handled = app->dispatcher_ && app->dispatcher_(*app, invocation);
    if (!handled) invocation.responder.reject("Command " + invocation.command + " not found");
  }

  // The framework-level commands our own front end uses; false for the rest.
  bool framework_command(Invocation& call) {
    const std::string name = call.command.substr(std::string_view("plugin:").size());
    const nlohmann::json& args = call.args;
    auto text = [&](const char* key) {
      auto found = args.find(key);
      return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    auto payload = [&] { return nlohmann::ordered_json(args.value("payload", nlohmann::json())); };
    if (name == "event|listen") {
      call.responder.resolve(next_listener_id_++);
    } else if (name == "event|unlisten") {
      call.responder.resolve(nullptr);
    } else if (name == "event|emit") {
      emit(text("event"), payload());
      call.responder.resolve(nullptr);
    } else if (name == "event|emit_to") {
      auto target = args.find("target");
      std::string label;
      if (target != args.end() && target->is_string()) label = target->get<std::string>();
      if (target != args.end() && target->is_object()) label = target->value("label", "");
      emit_to(label, text("event"), payload());
      call.responder.resolve(nullptr);
    } else if (name.starts_with("window|") && name != "window|get_all_windows") {
      std::string label = args.contains("label") ? text("label") : call.window_label;
      Window* target = window(label);
      if (target == nullptr) {
        call.responder.reject("window not found");
        return true;
      }
      if (name == "window|show") {
        target->show();
      } else if (name == "window|set_focus") {
        target->set_focus();
      } else if (name == "window|unminimize") {
        target->unminimize();
      } else if (name == "window|set_title") {
        target->set_title(text("value"));
      } else if (name == "window|close") {
        target->close();
      } else if (name == "window|destroy") {
        target->destroy();
      } else if (name == "window|is_visible") {
        call.responder.resolve(target->is_visible());
        return true;
      } else if (name == "window|title") {
        call.responder.resolve(gtk_window_get_title(GTK_WINDOW(static_cast<GtkWindowImpl*>(target)->window_)));
        return true;
      } else {
        return false;
      }
      call.responder.resolve(nullptr);
    } else if (name == "window|get_all_windows") {
      call.responder.resolve(window_labels());
    } else if (name == "webview|create_webview_window") {
      create_popout(call);
    } else if (name == "process|restart") {
      restart(call);
    } else {
      return false;
    }
    return true;
  }

  void create_popout(Invocation& call) {
    const nlohmann::json options = call.args.value("options", nlohmann::json::object());
    config::WindowConfig config;
    config.label = options.value("label", "");
    config.url = options.value("url", "index.html");
    if (!application_window(config.label) || config.label == "main") {
      call.responder.reject("pop-out window labels must begin with \"popout-\"");
      return;
    }
    if (!local_page_path(config.url)) {
      call.responder.reject("pop-out windows show the application's own pages only");
      return;
    }
    config.title = options.value("title", context_.config.product_name);
    if (options.contains("width") && options["width"].is_number()) config.width = options["width"].get<double>();
    if (options.contains("height") && options["height"].is_number()) config.height = options["height"].get<double>();
    config.center = options.value("center", false);
    config.visible = options.value("visible", true);
    auto created = create_window(config);
    if (!created) {
      call.responder.reject(created.error());
      return;
    }
    call.responder.resolve(nullptr);
  }

  void restart(Invocation& call) {
    std::vector<std::string> args = args_;
    std::string self = sys::self_executable();
    if (!self.empty() && !args.empty()) args[0] = self;
    // Let the new process become the single instance rather than hand over to us.
    plugins_.clear();
    Result<void> spawned = args.empty() ? Result<void>(make_error("no program path")) : sys::spawn_detached(args);
    if (!spawned) {
      call.responder.reject("restart failed: " + spawned.error());
      return;
    }
    call.responder.resolve(nullptr);
    request_exit(0);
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
  CommandDispatcher dispatcher_;
  SetupHook setup_;
  WindowEventHandler window_event_;
  PageLoadHook page_load_;
  std::vector<std::string> args_;
  std::function<bool()> tray_host_check_;
  std::unique_ptr<Tray> tray_;
  std::int64_t next_listener_id_ = 1;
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
  if (!app_.caller_label(view_)) return;  // only our own page hears host events
  std::string script = std::string("window.") + kBridgeGlobal + "&&window." + kBridgeGlobal + ".__emit(" +
                       nlohmann::json(std::string(event)).dump() + "," +
                       payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(CommandDispatcher dispatcher) {
  dispatcher_ = std::move(dispatcher);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  window_event_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::on_page_load(PageLoadHook hook) {
  page_load_ = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::args(std::vector<std::string> args) {
  args_ = std::move(args);
  return *this;
}
AppBuilder& AppBuilder::tray_host_check(std::function<bool()> check) {
  tray_host_check_ = std::move(check);
  return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(config::AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return make_error("no graphical display could be opened (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  auto app = std::make_unique<GtkAppImpl>(std::move(context), std::move(states_), std::move(dispatcher_),
                                          std::move(setup_), std::move(window_event_), std::move(page_load_),
                                          std::move(args_), std::move(tray_host_check_));
  Result<void> initialized = app->initialize();
  if (!initialized) return std::move(initialized).take_error();
  for (auto& plugin : plugins_) {
    Result<void> ready = plugin->initialize(*app);
    if (!ready) return make_error(std::string(plugin->name()) + ": " + ready.error());
  }
  app->keep_plugins(std::move(plugins_));
  return std::unique_ptr<App>(std::move(app));
}

}  // namespace velto::desktop

/*
 * Builds and drives one top-level GTK window whose WebKit view shows the application's own page,
 * with child web views laid over it. create assembles the widgets and connects the signals, then
 * open loads the page and shows the window. GTK owns the widgets, so window_ and view_ are
 * borrowed pointers that on_destroy clears, and the window commands test them before each use. A
 * close request travels as a delete event to the owner, which may refuse it, while destroy skips
 * that question. Closing a child view takes it out of the map at once and deletes it on a later
 * main-loop turn.
 */
#include "desktop/gtk_window.h"

#include "common/log.h"
#include "desktop/bridge_script.h"
#include "desktop/gobject_ptr.h"
#include "desktop/ipc_policy.h"
#include "desktop/main_thread.h"

namespace velto::desktop {
namespace {

using UserScriptPtr = GHandle<WebKitUserScript, &webkit_user_script_unref, &webkit_user_script_ref>;
using GdkEventPtr = GHandle<GdkEvent, &gdk_event_free>;

}  // namespace

std::unique_ptr<GtkWindowImpl> GtkWindowImpl::create(GtkWindowOwner& owner, const config::WindowConfig& config,
                                                     WebKitWebContext* web_context, const std::string& bridge,
                                                     WebRendering rendering) {
  // The signal handlers connected below receive this raw address, so the object must stay where it
  // is and live until GTK has destroyed the window.
  std::unique_ptr<GtkWindowImpl> impl(new GtkWindowImpl(owner, config.label));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar);
  gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(window), config.focusable);
  // A window asked not to take focus still opens, just behind the one in use.
  gtk_window_set_focus_on_map(GTK_WINDOW(window), config.focus && config.focusable);
  // One minimum is enough to set the hints, and the missing one becomes 0, which sets no limit: a
  // min_width of 400 alone gives 400 by 0.
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.min_width.value_or(0));
    hints.min_height = static_cast<int>(config.min_height.value_or(0));
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // A position counts only when both coordinates are given; x without y is ignored.
  if (config.x && config.y)
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(*config.x), static_cast<int>(*config.y));

  // adopt takes over the reference that the constructor call returns. The view takes references of
  // its own, so these handles can drop theirs when create returns.
  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // Only the top frame gets the bridge, so frames embedded in the page do not. Injection at
  // document start puts it in place before the page's own scripts run.
  auto script =
      UserScriptPtr::adopt(webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());

  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#endif
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), log::debug_enabled());
  webkit_settings_set_enable_javascript(settings.get(), !config.javascript_disabled);
  // Plain rendering turns hardware acceleration off and any other value forces it on. composited_
  // records the same choice below, so that add_child_view can pass it to the child views.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), rendering == WebRendering::Plain
                                                                       ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);

  // The web context and the content manager are construct-only properties, so they must be given
  // here and cannot be set on a finished view.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            content.get(), "settings", settings.get(), nullptr));
  // Child views sit in a fixed layer over the page; input outside them goes through to the page.
  GtkWidget* overlay = gtk_overlay_new();
  GtkWidget* layer = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(overlay), view);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), layer);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), layer, TRUE);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  // The view and the window stay hidden until open, which shows the view in any case and the
  // window only if configured.
  gtk_widget_show(overlay);
  gtk_widget_show(layer);
  impl->window_ = window;
  impl->view_ = WEBKIT_WEB_VIEW(view);
  impl->children_layer_ = GTK_FIXED(layer);
  impl->composited_ = rendering != WebRendering::Plain;

  // GDK merges the motions queued in one pass of the loop into the last (per
  // window that receives them: the view has its own); a pen's samples must
  // each reach the page.
  for (GtkWidget* widget : {window, view}) {
    // The GdkWindow exists only once the widget is realized, so compression cannot be turned off
    // right here. The plus sign turns the lambda into a plain function pointer, which G_CALLBACK
    // needs for its cast.
    g_signal_connect(widget, "realize", G_CALLBACK(+[](GtkWidget* realized, gpointer) {
                       gdk_window_set_event_compression(gtk_widget_get_window(realized), FALSE);
                     }),
                     nullptr);
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(&GtkWindowImpl::on_delete_event), impl.get());
  g_signal_connect(window, "destroy", G_CALLBACK(&GtkWindowImpl::on_destroy), impl.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkWindowImpl::on_load_changed), impl.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkWindowImpl::on_web_process_terminated), impl.get());
  return impl;
}

void GtkWindowImpl::open(const config::WindowConfig& config) {
  // The slash is added here, so a url of "index.html" becomes the asset origin followed by
  // "/index.html".
  std::string url = std::string(config::kAssetOrigin) + "/" + config.url;
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  // Both requests are made before the window is shown, so GTK applies them when it first appears.
  // A window configured as invisible keeps them for a later show() and loads its page meanwhile.
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
  if (!config.visible) return;
  gtk_widget_show(window_);
  if (config.focus && config.focusable) gtk_window_present(GTK_WINDOW(window_));
}

void GtkWindowImpl::show() {
  if (window_ != nullptr) gtk_widget_show(window_);
}
void GtkWindowImpl::hide() {
  if (window_ != nullptr) gtk_widget_hide(window_);
}
void GtkWindowImpl::unminimize() {
  if (window_ != nullptr) gtk_window_deiconify(GTK_WINDOW(window_));
}
void GtkWindowImpl::iconify() {
  if (window_ != nullptr) gtk_window_iconify(GTK_WINDOW(window_));
}
void GtkWindowImpl::set_focus() {
  if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
}
void GtkWindowImpl::set_title(const std::string& title) {
  if (window_ != nullptr) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}
std::string GtkWindowImpl::title() const {
  // GTK returns null for a window without a title, and a std::string must not be built from null,
  // hence the second test.
  const char* title = window_ != nullptr ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
  return title != nullptr ? title : "";
}
bool GtkWindowImpl::is_visible() const { return window_ != nullptr && gtk_widget_get_visible(window_); }
// GTK runs on_destroy inside this call, so window_ is already null on return and a second call
// does nothing.
void GtkWindowImpl::destroy() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
}
std::string GtkWindowImpl::page_url() const {
  // WebKit has no URI before the first load; the empty string returned then matches no origin, so
  // emit sends nothing.
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr ? uri : "";
}

void GtkWindowImpl::close() {
  if (window_ == nullptr) return;
  // Same path as the window manager's close button, so the close policy runs.
  auto event = GdkEventPtr::adopt(gdk_event_new(GDK_DELETE));
  // The event keeps a reference to its window and drops it when freed.
  event->any.window = GObjectPtr<GdkWindow>::ref(gtk_widget_get_window(window_)).release();
  event->any.send_event = TRUE;
  // GTK passes the event to on_delete_event. If that returns FALSE, GTK destroys the window within
  // this call, so on_destroy may have run by the time it returns.
  gtk_main_do_event(event.get());
}

// The body runs inside an async function, so it may await and must use return to give a value:
// "return 1 + 1;" yields the text 2, and a returned string arrives with its JSON quotes. With no
// view left, done is called before this returns; otherwise it is called from the main loop.
void GtkWindowImpl::evaluate_async(const std::string& body, std::function<void(Result<std::string>)> done) {
  if (view_ == nullptr) {
    done(make_error("window is gone"));
    return;
  }
  // Wrapping in JSON.stringify gives the settled value back as text, whatever its type.
  std::string wrapped = "return JSON.stringify(await (async () => {\n" + body + "\n})());";
  // The C interface carries only a pointer, so the callback moves to the heap. The completion
  // lambda takes it back into a unique_ptr, which frees it on the error path as well.
  auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view_, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> done(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GErrorPtr error;
        auto value = GObjectPtr<JSCValue>::adopt(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        if (!value) {
          (*done)(make_error(error ? error->message : "script failed"));
          return;
        }
        GCharsPtr text;
        // JSON.stringify gives undefined, not a string, for a body that returns nothing; text then
        // stays empty and the answer is "null".
        if (jsc_value_is_string(value.get())) text = GCharsPtr::adopt(jsc_value_to_string(value.get()));
        (*done)(std::string(text ? text.get() : "null"));
      },
      callback);
}

void GtkWindowImpl::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  if (view_ == nullptr) return;
  if (!command_caller(CallerView{label_, page_url()})) return;  // only our own page hears host events
  // The guard makes this a no-op on a page without the bridge. Dumping the event name as JSON
  // quotes and escapes it for the script. Invalid UTF-8 in the payload is replaced, but in the
  // name it would throw, so the name must be valid.
  std::string script = std::string("window.") + kBridgeGlobal + "&&window." + kBridgeGlobal + ".__emit(" +
                       nlohmann::json(std::string(event)).dump() + "," +
                       payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

Result<ChildView*> GtkWindowImpl::add_child_view(ChildViewConfig config) {
  if (window_ == nullptr) return make_error("window " + label_ + " is gone");
  if (children_.contains(config.label)) return make_error("a webview labelled " + config.label + " already exists");
  // Copied first, because the move into create may leave config.label empty before it is needed as
  // the key.
  std::string label = config.label;
  auto child =
      GtkChildView::create(std::move(config), owner_.child_view_context(), children_layer_, view_, composited_);
  ChildView* added = child.get();
  // The map owns the child; the pointer returned is borrowed and ends with close_child_view.
  children_[label] = std::move(child);
  return added;
}

ChildView* GtkWindowImpl::child_view(std::string_view label) {
  auto found = children_.find(label);
  return found == children_.end() ? nullptr : found->second.get();
}

void GtkWindowImpl::close_child_view(std::string_view label) {
  auto found = children_.find(label);
  if (found == children_.end()) return;
  // A handler of the view may be running: end it on a later turn.
  auto* orphan = found->second.release();
  children_.erase(found);
  orphan->set_shown(false);
  post_to_main([orphan] { delete orphan; });
}

void GtkWindowImpl::close_child_views() {
  while (!children_.empty()) close_child_view(children_.begin()->first);
}

gboolean GtkWindowImpl::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<GtkWindowImpl*>(data);
  // TRUE stops GTK's default handling, which would destroy the window.
  return window->owner_.close_requested(*window) ? TRUE : FALSE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<GtkWindowImpl*>(data);
  // The pointer is saved because the owner gets it after view_ is cleared. The owner is told last,
  // so anything it calls on this window already finds it gone.
  WebKitWebView* view = window->view_;
  window->close_child_views();
  window->window_ = nullptr;
  window->view_ = nullptr;
  window->owner_.destroyed(*window, view);
}

void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<GtkWindowImpl*>(data);
  if (event == WEBKIT_LOAD_STARTED) window->owner_.page_load_started(*window);
  // WebKit also reports a load as finished when it failed, so page_loaded is no proof that the
  // page arrived.
  if (event == WEBKIT_LOAD_FINISHED) window->owner_.page_loaded(*window);
}

gboolean GtkWindowImpl::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                                  gpointer data) {
  auto* window = static_cast<GtkWindowImpl*>(data);
  log::warn("the page of window " + window->label_ + " ended unexpectedly (reason " +
            std::to_string(static_cast<int>(reason)) + "); reloading");
  // The view outlives its web process, and the reload starts a new one. It passes through
  // on_load_changed again, so the owner sees another start and finish.
  webkit_web_view_reload(view);
  return FALSE;
}

}  // namespace velto::desktop

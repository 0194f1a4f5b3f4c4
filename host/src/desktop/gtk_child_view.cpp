/*
 * Keeps one WebKitGTK view as a pane inside a GtkFixed and turns its signals into the callbacks of
 * its config. create connects the signals before it starts the first load, so that load already
 * passes through on_decide_policy. Requests for a new window end in request_new_window, which
 * hands the address to a later main-loop task. Script and snapshot calls answer later through a
 * PendingAnswer shared by the WebKit callback and a timer. The shared alive_ flag, cleared first
 * in the destructor, tells this late work that the pane is gone.
 */
#include "desktop/gtk_child_view.h"

#include <cairo.h>

#include <cmath>

#include "desktop/gobject_ptr.h"
#include "desktop/main_thread.h"

namespace velto::desktop {
namespace {

using UserScriptPtr = GHandle<WebKitUserScript, &webkit_user_script_unref, &webkit_user_script_ref>;

// The world our own pane scripts run in; page scripts cannot reach its globals.
constexpr const char* kIsolatedWorld = "velto-pane";

// Subframes start on these; anything else must be a public page.
bool initial_document(const std::string& uri) { return uri == "about:blank" || uri == "about:srcdoc"; }

// One answer from whichever comes first: the callback, the deadline or the view's end.
struct PendingAnswer {
  // Empty once the answer is given; that is what turns a second answer into a no-op.
  std::function<void(Result<std::string>)> done;
  std::shared_ptr<bool> alive;
  // Source id of the running deadline, 0 when there is none left to remove.
  guint timer = 0;
  void answer(Result<std::string> result) {
    if (!done) return;
    // Removing the source also deletes the timer's reference to this object, so the caller must
    // hold one of its own.
    if (timer != 0) g_source_remove(timer);
    timer = 0;
    // done is emptied before the call, so a callback that leads back here finds nothing left to
    // answer.
    auto finish = std::move(done);
    done = nullptr;
    finish(std::move(result));
  }
};

// Two owners keep the state: the timer through `held`, and the caller through the returned
// pointer. Whichever finishes second still finds a valid object.
std::shared_ptr<PendingAnswer> pending(std::function<void(Result<std::string>)> done, std::shared_ptr<bool> alive,
                                       unsigned seconds) {
  auto state = std::make_shared<PendingAnswer>();
  state->done = std::move(done);
  state->alive = std::move(alive);
  auto* held = new std::shared_ptr<PendingAnswer>(state);
  state->timer = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, seconds,
      [](gpointer data) -> gboolean {
        auto& answer = *static_cast<std::shared_ptr<PendingAnswer>*>(data);
        // The source is ending by its return value, so answer must not remove it as well.
        answer->timer = 0;
        answer->answer(make_error("deadline has elapsed"));
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::shared_ptr<PendingAnswer>*>(data); });
  // The timer's reference is freed by its destroy notify, both when the deadline fires and when
  // answer removes the source early.
  return state;
}

// Cairo delivers the PNG in pieces; each is added to the std::string behind `closure`.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::unique_ptr<GtkChildView> GtkChildView::create(ChildViewConfig config, WebKitWebContext* context, GtkFixed* fixed,
                                                   WebKitWebView* zoom_of, bool composited) {
  // The object lives on the heap from the start because its address becomes the signals' user
  // data; it must not move afterwards.
  std::unique_ptr<GtkChildView> impl(new GtkChildView(std::move(config)));
  impl->fixed_ = fixed;
  impl->zoom_of_ = zoom_of;

  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  if (!impl->config_.document_start_script.empty()) {
    // The null allow and block lists make the script apply to every URL. It runs in the page's own
    // script world, unlike evaluate_isolated, which uses kIsolatedWorld.
    auto script = UserScriptPtr::adopt(
        webkit_user_script_new(impl->config_.document_start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
  }
  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  // No window is ever made: a script's window.open only reaches the in-place handler.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
  webkit_settings_set_hardware_acceleration_policy(settings.get(), composited
                                                                       ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content.get(), "settings", settings.get(), nullptr));
  impl->view_ = WEBKIT_WEB_VIEW(view);
  g_object_ref(view);  // held until the pane closes, whatever GTK does with its parent
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkChildView::on_decide_policy), impl.get());
  g_signal_connect(view, "create", G_CALLBACK(&GtkChildView::on_create), impl.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkChildView::on_load_changed), impl.get());
  // A page's fullscreen fills the pane (its script), never the screen.
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  // Connected swapped, so the pane arrives as the first argument. Address and history changes both
  // lead here, and one navigation may therefore report more than once.
  auto navigated = +[](gpointer data) {
    auto* self = static_cast<GtkChildView*>(data);
    if (self->config_.navigated) self->config_.navigated();
  };
  g_signal_connect_swapped(view, "notify::uri", G_CALLBACK(navigated), impl.get());
  g_signal_connect_swapped(webkit_web_view_get_back_forward_list(impl->view_), "changed", G_CALLBACK(navigated),
                           impl.get());

  // The container sinks the floating reference and owns it; the extra one taken above is released
  // in the destructor.
  gtk_fixed_put(fixed, view, 0, 0);
  impl->place(impl->config_.rect);
  gtk_widget_show(view);
  webkit_web_view_load_uri(impl->view_, impl->config_.url.c_str());
  return impl;
}

GtkChildView::~GtkChildView() {
  *alive_ = false;
  // Null only if create did not get as far as making the view.
  if (view_ == nullptr) return;
  // Handlers go before the widget does, since tearing it down can still emit signals that would
  // reach a half-destroyed pane. The history list is a separate object and needs its own
  // disconnect.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view_), this);
  if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_))) {
    gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view_));
  }
  // Leaving the parent dropped the container's reference; ours keeps the widget valid through this
  // call.
  gtk_widget_destroy(GTK_WIDGET(view_));
  g_object_unref(view_);
}

void GtkChildView::load_uri(const std::string& uri) { webkit_web_view_load_uri(view_, uri.c_str()); }
void GtkChildView::reload() { webkit_web_view_reload(view_); }
void GtkChildView::go_back() {
  if (webkit_web_view_can_go_back(view_)) webkit_web_view_go_back(view_);
}
void GtkChildView::go_forward() {
  if (webkit_web_view_can_go_forward(view_)) webkit_web_view_go_forward(view_);
}
std::string GtkChildView::uri() const {
  // WebKit returns null while no address is set, which becomes an empty string.
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? uri : "";
}
bool GtkChildView::can_go_back() const { return webkit_web_view_can_go_back(view_); }
bool GtkChildView::can_go_forward() const { return webkit_web_view_can_go_forward(view_); }

// Scales the rectangle by the zoom read at this moment, so a later zoom change takes effect only
// when place runs again.
void GtkChildView::place(const PaneRect& rect) {
  const double zoom = zoom_of_ != nullptr ? webkit_web_view_get_zoom_level(zoom_of_) : 1.0;
  const int x = static_cast<int>(std::lround(rect.x * zoom));
  const int y = static_cast<int>(std::lround(rect.y * zoom));
  // The far edges are rounded, not the sizes, so panes that touch stay touching. At zoom 1.5, x
  // 101 and width 101 give 152 to 303, a width of 151; a neighbour at 202 starts at 303 too.
  // Rounding the width alone gives 152 and an overlap of one pixel.
  const int right = static_cast<int>(std::lround((rect.x + rect.width) * zoom));
  const int bottom = static_cast<int>(std::lround((rect.y + rect.height) * zoom));
  gtk_fixed_move(fixed_, GTK_WIDGET(view_), x, y);
  // An empty or negative size still asks for one pixel; GTK reads -1 as no request at all.
  gtk_widget_set_size_request(GTK_WIDGET(view_), std::max(right - x, 1), std::max(bottom - y, 1));
}

void GtkChildView::set_shown(bool shown) {
  if (shown) {
    gtk_widget_show(GTK_WIDGET(view_));
  } else {
    gtk_widget_hide(GTK_WIDGET(view_));
  }
}

// Answers with the script's result as JSON text, or with an error, exactly once. The callback
// works only on the shared state and never on the pane, which may be gone by then.
void GtkChildView::evaluate_isolated(const std::string& script, unsigned seconds,
                                     std::function<void(Result<std::string>)> done) {
  auto* state = new std::shared_ptr<PendingAnswer>(pending(std::move(done), alive_, seconds));
  // There is no cancellable: after the deadline the script may go on running, and its late result
  // is dropped by answer.
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), kIsolatedWorld, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the callback's heap-held reference, so every path out frees it.
        std::unique_ptr<std::shared_ptr<PendingAnswer>> state(static_cast<std::shared_ptr<PendingAnswer>*>(data));
        GErrorPtr error;
        auto value = GObjectPtr<JSCValue>::adopt(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        // Checked first, so a closed pane reports that even when the script produced a value.
        if (!*(*state)->alive) {
          (*state)->answer(make_error("channel closed"));
        } else if (!value) {
          (*state)->answer(make_error(error ? error->message : "script failed"));
        } else {
          // The text is JSON: a string result keeps its quotes, and a value with no JSON form is
          // answered as null.
          GCharsPtr json = GCharsPtr::adopt(jsc_value_to_json(value.get(), 0));
          (*state)->answer(std::string(json ? json.get() : "null"));
        }
      },
      state);
}

// Follows evaluate_isolated, but answers with raw PNG bytes in the string. Only the visible part
// of the page is captured.
void GtkChildView::snapshot_png(unsigned seconds, std::function<void(Result<std::string>)> done) {
  auto* state = new std::shared_ptr<PendingAnswer>(pending(std::move(done), alive_, seconds));
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<PendingAnswer>> state(static_cast<std::shared_ptr<PendingAnswer>*>(data));
        GErrorPtr error;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out());
        // The alive flag only picks the error text here; a surface that did arrive is encoded
        // either way.
        if (surface == nullptr) {
          (*state)->answer(
              make_error(!*(*state)->alive ? "channel closed" : (error ? error->message : "snapshot failed")));
          return;
        }
        std::string png;
        cairo_status_t status = cairo_surface_write_to_png_stream(surface, &append_png, &png);
        // The surface is ours to free, and is released before the status check so that both
        // outcomes free it.
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS) {
          (*state)->answer(make_error(cairo_status_to_string(status)));
        } else {
          (*state)->answer(std::move(png));
        }
      },
      state);
}

gboolean GtkChildView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer data) {
  // Returning TRUE means the decision was made here; FALSE leaves it to WebKit's default handling.
  auto* self = static_cast<GtkChildView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the view cannot show would be saved to disk unasked.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  // Responses have returned above, so the decision is a navigation or a new-window one, and the
  // cast fits both.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = target != nullptr ? target : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    // The new window is refused and its address passed on instead.
    self->request_new_window(uri);
    return TRUE;
  }
  // The start documents pass without asking allow_navigation, and without that callback everything
  // passes. A missing address reaches the callback as an empty string.
  bool allowed = initial_document(uri) || !self->config_.allow_navigation || self->config_.allow_navigation(uri);
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* GtkChildView::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkChildView*>(data);
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (target != nullptr) self->request_new_window(target);
  // Null tells WebKit that no view was made for the request.
  return nullptr;
}

// After the signal that asked for it: a navigation started inside its handler is not safe.
void GtkChildView::request_new_window(const std::string& uri) {
  if (!config_.new_window) return;
  // The task holds copies and a weak flag, not `this`, because the pane may close before it runs.
  // Both checks count: the lock fails once no one holds the flag, while a pending answer can keep
  // it alive after the destructor set it to false.
  post_to_main([alive = std::weak_ptr<bool>(alive_), handler = config_.new_window, uri] {
    if (auto held = alive.lock(); held && *held) handler(uri);
  });
}

void GtkChildView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkChildView*>(data);
  if (!self->config_.load) return;
  const char* uri = webkit_web_view_get_uri(view);
  // Redirects and commits are not reported. WebKit also sends the finished event after a failed
  // load, so a start is not left open by an error.
  if (event == WEBKIT_LOAD_STARTED) self->config_.load(true, uri != nullptr ? uri : "");
  if (event == WEBKIT_LOAD_FINISHED) self->config_.load(false, uri != nullptr ? uri : "");
}

}  // namespace velto::desktop

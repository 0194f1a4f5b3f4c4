/*
 * Registers commands through which a test's page reaches other windows: it can run a script in a
 * window's page, list the web views laid over that page, or run an expression in one of those. A
 * command looks up the window by label, takes its GTK web view where it needs one, and rejects at
 * once if either is absent. Scripts answer later, so the responder is moved out of the call and
 * kept alive until the callback. Child views are found by climbing to the page's parent and
 * looking in the GtkFixed layers there.
 */
#include "probe_windows.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "desktop/gobject_ptr.h"
#include "desktop/gtk_window.h"
#include "probe_input.h"

namespace velto::probe {
namespace {

// A null window comes back as null, since dynamic_cast of a null pointer gives null. The commands
// below rely on this and pass in a failed lookup unchecked.
WebKitWebView* view_of(desktop::Window* window) {
  auto* gtk = dynamic_cast<desktop::GtkWindowImpl*>(window);
  return gtk != nullptr ? gtk->view() : nullptr;
}

// The views in the pass-through layer beside the page's view in its overlay.
nlohmann::json child_views(WebKitWebView* page) {
  // Stays an empty array when the page has no container for a parent, so the caller gets an empty
  // list rather than an error. Hidden views are listed too, unlike in child_at.
  nlohmann::json views = nlohmann::json::array();
  GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(page));
  if (overlay == nullptr || !GTK_IS_CONTAINER(overlay)) return views;
  auto layers = desktop::GListPtr::adopt(gtk_container_get_children(GTK_CONTAINER(overlay)));
  for (GList* layer = layers.get(); layer != nullptr; layer = layer->next) {
    // The page's own view is a child of the same overlay; taking GtkFixed layers alone keeps it
    // out of the result.
    if (!GTK_IS_FIXED(layer->data)) continue;
    auto children = desktop::GListPtr::adopt(gtk_container_get_children(GTK_CONTAINER(layer->data)));
    for (GList* item = children.get(); item != nullptr; item = item->next) {
      if (!WEBKIT_IS_WEB_VIEW(item->data)) continue;
      GtkWidget* child = GTK_WIDGET(item->data);
      GtkAllocation at{};
      gtk_widget_get_allocation(child, &at);
      // WebKit has no address for a view that has loaded nothing, and a JSON string cannot be
      // built from a null pointer, hence the empty string below.
      const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(child));
      views.push_back({{"x", at.x},
                       {"y", at.y},
                       {"width", at.width},
                       {"height", at.height},
                       {"shown", gtk_widget_get_visible(child) == TRUE},
                       {"uri", uri != nullptr ? uri : ""}});
    }
  }
  return views;
}

// The shown child view over `page` at `uri`, else null.
WebKitWebView* child_at(WebKitWebView* page, const std::string& uri) {
  GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(page));
  if (overlay == nullptr || !GTK_IS_CONTAINER(overlay)) return nullptr;
  auto layers = desktop::GListPtr::adopt(gtk_container_get_children(GTK_CONTAINER(overlay)));
  for (GList* layer = layers.get(); layer != nullptr; layer = layer->next) {
    if (!GTK_IS_FIXED(layer->data)) continue;
    auto children = desktop::GListPtr::adopt(gtk_container_get_children(GTK_CONTAINER(layer->data)));
    for (GList* item = children.get(); item != nullptr; item = item->next) {
      // This tests the view's own visible flag, not whether its parents are shown or it lies
      // within the window.
      if (!WEBKIT_IS_WEB_VIEW(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
      const char* at = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(item->data));
      // The whole address must match as WebKit reports it, down to a trailing slash. If two shown
      // views have the same address, the first in child order wins.
      if (at != nullptr && uri == at) return WEBKIT_WEB_VIEW(item->data);
    }
  }
  return nullptr;
}

}  // namespace

void watch_other_window(desktop::Window& window, const std::string& out_path) {
  // The main window is left out here by its label, so a caller can pass in whatever window it has.
  if (window.label() == "main") return;
  if (WebKitWebView* view = view_of(&window)) watch_window_input(view, out_path, window.label());
}

void add_window_commands(lib::CommandRegistry& commands) {
  using lib::CommandMode;
  commands.add("probe_eval", CommandMode::Main, [](desktop::App& app, desktop::Invocation& call) {
    desktop::Window* window = app.window(call.args.value("label", ""));
    if (window == nullptr) return call.responder.reject("no window " + call.args.value("label", ""));
    // The result may come after this handler has returned and `call` is gone. The callback also
    // has to be copyable to fit in a std::function, which a shared pointer allows whatever the
    // responder itself permits.
    auto responder = std::make_shared<desktop::Responder>(std::move(call.responder));
    window->evaluate_async(call.args.value("body", ""), [responder](Result<std::string> result) {
      if (!result) return responder->reject(result.error());
      // With exceptions turned off, text that is not JSON gives a discarded value instead of
      // throwing out of the callback.
      responder->resolve(nlohmann::json::parse(result.value(), nullptr, false));
    });
  });
  commands.add("probe_child_views", CommandMode::Main, [](desktop::App& app, desktop::Invocation& call) {
    // Without a label this means the caller's own window; probe_eval has no such default and looks
    // up an empty label.
    desktop::Window* window = app.window(call.args.value("label", call.window_label));
    WebKitWebView* page = view_of(window);
    if (page == nullptr) return call.responder.reject("no application view there");
    call.responder.resolve({{"zoom", webkit_web_view_get_zoom_level(page)}, {"views", child_views(page)}});
  });
  commands.add("probe_child_eval", CommandMode::Main, [](desktop::App& app, desktop::Invocation& call) {
    WebKitWebView* page = view_of(app.window(call.args.value("label", call.window_label)));
    WebKitWebView* child = page != nullptr ? child_at(page, call.args.value("uri", "")) : nullptr;
    if (child == nullptr) return call.responder.reject("no shown child view at " + call.args.value("uri", ""));
    const std::string script = call.args.value("expression", "null");
    // The C callback can carry just a raw pointer, so ownership passes through it by hand:
    // released here, taken up again by `answer` in the callback, which frees it on both the reject
    // and the resolve path.
    auto* responder = new desktop::Responder(std::move(call.responder));
    webkit_web_view_evaluate_javascript(
        child, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<desktop::Responder> answer(static_cast<desktop::Responder*>(data));
          desktop::GErrorPtr error;
          auto value = desktop::GObjectPtr<JSCValue>::adopt(
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
          if (!value) return answer->reject(error ? error->message : "script failed");
          // A value such as undefined has no JSON text; the literal null is parsed in its place,
          // so the command still resolves.
          desktop::GCharsPtr json = desktop::GCharsPtr::adopt(jsc_value_to_json(value.get(), 0));
          answer->resolve(nlohmann::json::parse(json ? json.get() : "null", nullptr, false));
        },
        responder);
  });
}

}  // namespace velto::probe

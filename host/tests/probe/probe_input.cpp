#include "probe_input.h"

#include <gdk/gdkx.h>

#include <nlohmann/json.hpp>

#include "desktop/gobject_ptr.h"
#include "probe_support.h"

namespace velto::probe {
namespace {

constexpr const char* kHandler = "veltoProbe";

// Listens first (on the window, capturing, at document start), takes only
// trusted events, and reports each one at once and again once a frame has
// been painted after it: the test's next step waits for one or the other.
constexpr const char* kWatcher = R"JS(
(() => {
  const handler = window.webkit?.messageHandlers?.veltoProbe;
  if (!handler || window.__veltoProbe) return;
  const send = (name, data) => handler.postMessage(JSON.stringify({ name, data: data === undefined ? 1 : data }));
  const seen = { seq: 0, painted: 0, downs: 0, ups: 0, moves: 0, x: null, y: null, keyDowns: 0, keyUps: 0, wheels: 0 };
  let framing = false;
  const frame = () => {
    if (framing) return;
    framing = true;
    requestAnimationFrame(() => {
      const upTo = seen.seq;
      // A task queued from the frame's callbacks runs once that frame is painted.
      setTimeout(() => {
        framing = false;
        seen.painted = upTo;
        send("input", seen);
        if (seen.seq > upTo) frame();
      }, 0);
    });
  };
  const on = (type, count) =>
    addEventListener(type, (event) => {
      if (!event.isTrusted) return;
      count(event);
      if ("screenX" in event && type !== "keydown" && type !== "keyup") {
        seen.x = event.screenX;
        seen.y = event.screenY;
      }
      seen.seq++;
      send("input", seen);
      frame();
    }, { capture: true, passive: true });
  on("pointerdown", () => seen.downs++);
  on("pointerup", () => seen.ups++);
  on("pointercancel", () => {});
  on("pointermove", (e) => (seen.moves += e.getCoalescedEvents?.().length || 1));
  // A drag of page content turns into drag-and-drop: its moves and its end come as these.
  on("dragover", () => seen.moves++);
  on("dragend", () => seen.ups++);
  on("keydown", () => seen.keyDowns++);
  on("keyup", () => seen.keyUps++);
  on("wheel", () => seen.wheels++);
  window.__veltoProbe = { mark: send };
})();
)JS";

// Names become file suffixes: nothing that could leave the folder.
bool plain_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    if (!g_ascii_isalnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

struct Watch {
  std::string out_path;
  // Where this view's input goes: <out_path> for the main window, <out_path>.<label> for another.
  std::string input_path;
  std::string chooser;  // as last written
};

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  const auto* watch = static_cast<const Watch*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  auto text = desktop::GCharsPtr::adopt(jsc_value_to_string(value));
  nlohmann::json message = nlohmann::json::parse(text.get(), nullptr, false);
  if (!message.is_object() || !message["name"].is_string()) return;
  const std::string name = message["name"].get<std::string>();
  if (!plain_name(name)) return;
  write_whole((name == "input" ? watch->input_path : watch->out_path) + "." + name, message["data"].dump());
}

// The key presses GTK has handed `window` (counted from the first call on): a
// test tells a key GTK took without effect from one it has not seen yet.
int key_presses(GtkWidget* window) {
  static const char* const kCount = "velto-probe-key-presses";
  if (g_object_get_data(G_OBJECT(window), kCount) == nullptr) {
    g_object_set_data(G_OBJECT(window), kCount, GINT_TO_POINTER(1));
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget* counted, GdkEventKey*, gpointer) -> gboolean {
                       const int n = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(counted), kCount));
                       g_object_set_data(G_OBJECT(counted), kCount, GINT_TO_POINTER(n + 1));
                       return FALSE;
                     }),
                     nullptr);
  }
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), kCount)) - 1;
}

// WebKitGTK's file chooser is a dialog of this process: where it is, which
// widget has its keyboard and what that entry holds, so a test typing into
// it from outside waits for each key as it does for the page's.
nlohmann::json chooser_state() {
  nlohmann::json state = {{"open", false}};
  auto toplevels = desktop::GListPtr::adopt(gtk_window_list_toplevels());
  for (GList* item = toplevels.get(); item != nullptr; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(window) || !gtk_widget_get_visible(window)) continue;
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    state["open"] = true;
    // Mapped before it can take the keyboard; focused once GTK has seen the X focus arrive.
    state["xid"] = gdk_window != nullptr && gtk_widget_get_mapped(window)
                       ? static_cast<long>(gdk_x11_window_get_xid(gdk_window))
                       : 0;
    state["focused"] = gtk_window_has_toplevel_focus(GTK_WINDOW(window)) == TRUE;
    state["keys"] = key_presses(window);
    auto folder = desktop::GCharsPtr::adopt(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(window)));
    state["folder"] = folder ? folder.get() : "";
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    state["focus"] = focus != nullptr ? G_OBJECT_TYPE_NAME(focus) : "";
    state["typed"] = "";
    if (focus != nullptr && GTK_IS_ENTRY(focus)) {
      // Up to the cursor, or the start of the completion the entry selected after it.
      int start = 0, end = 0;
      if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(focus), &start, &end)) {
        start = gtk_editable_get_position(GTK_EDITABLE(focus));
      }
      auto typed = desktop::GCharsPtr::adopt(g_utf8_substring(gtk_entry_get_text(GTK_ENTRY(focus)), 0, start));
      state["typed"] = typed.get();
    }
    break;
  }
  return state;
}

gboolean report_chooser(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  std::string now = chooser_state().dump();
  if (now != watch->chooser) {
    watch->chooser = now;
    write_whole(watch->out_path + ".chooser", now);
  }
  return G_SOURCE_CONTINUE;
}

// Lives as long as the process does: a view watched once keeps its watcher for every page it loads.
Watch* watch_view(WebKitWebView* view, GtkWindow* gtk_window, const std::string& out_path,
                  const std::string& input_path) {
  static const char* const kWatched = "velto-probe-watched";
  if (g_object_get_data(G_OBJECT(view), kWatched) != nullptr) return nullptr;
  g_object_set_data(G_OBJECT(view), kWatched, GINT_TO_POINTER(1));
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  auto* watch = new Watch{out_path, input_path};
  g_signal_connect(content, (std::string("script-message-received::") + kHandler).c_str(), G_CALLBACK(on_message),
                   watch);
  webkit_user_content_manager_register_script_message_handler(content, kHandler);
  WebKitUserScript* script = webkit_user_script_new(kWatcher, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The page already shown gets it too.
  webkit_web_view_evaluate_javascript(view, kWatcher, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Where a test sends the close a window manager would.
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(gtk_window)); gdk_window != nullptr) {
    write_whole(input_path + ".window", std::to_string(gdk_x11_window_get_xid(gdk_window)));
  }
  return watch;
}

}  // namespace

void watch_input(const std::string& out_path) {
  GtkWindow* gtk_window = nullptr;
  WebKitWebView* view = main_view(&gtk_window);
  if (view == nullptr) return;
  if (Watch* watch = watch_view(view, gtk_window, out_path, out_path)) g_timeout_add(20, &report_chooser, watch);
}

void watch_window_input(WebKitWebView* view, const std::string& out_path, const std::string& label) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!GTK_IS_WINDOW(toplevel)) return;
  watch_view(view, GTK_WINDOW(toplevel), out_path, out_path + "." + label);
}

}  // namespace velto::probe

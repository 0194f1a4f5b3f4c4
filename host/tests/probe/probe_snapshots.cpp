#include "probe_snapshots.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <string>

#include "desktop/gobject_ptr.h"

namespace velto::probe {
namespace {

// Waits for fonts and two frames, then reports the viewport, glass tier and open dialog.
constexpr const char* kSettleScript = R"JS(
  await document.fonts.ready;
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  await new Promise((resolve) => setTimeout(resolve, 250));
  return {
    innerWidth,
    tier: document.documentElement.getAttribute("data-optical-tier"),
    dark: document.documentElement.classList.contains("dark"),
    filters: document.querySelectorAll("#lg-svg-defs filter").length,
    dialogOpen: document.querySelector("dialog[open]") !== null,
    controlBackdrop: getComputedStyle(document.querySelector(".lg-control") ?? document.body).backdropFilter ?? null,
  };
)JS";

WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  auto children = desktop::GListPtr::adopt(gtk_container_get_children(GTK_CONTAINER(widget)));
  for (GList* item = children.get(); item != nullptr && found == nullptr; item = item->next) {
    found = find_view(GTK_WIDGET(item->data));
  }
  return found;
}

WebKitWebView* main_view(GtkWindow** gtk_window) {
  WebKitWebView* view = nullptr;
  auto toplevels = desktop::GListPtr::adopt(gtk_window_list_toplevels());
  for (GList* item = toplevels.get(); item != nullptr && view == nullptr; item = item->next) {
    view = find_view(GTK_WIDGET(item->data));
    if (view != nullptr) *gtk_window = GTK_WINDOW(item->data);
  }
  return view;
}

struct Run {
  desktop::Window* window = nullptr;
  GtkWindow* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  gulong load_handler = 0;
  nlohmann::json spec;
  nlohmann::json results = nlohmann::json::array();
  std::size_t next = 0;
  std::function<void(nlohmann::json)> done;
};

void shoot_next(std::shared_ptr<Run> run);

void finish(const std::shared_ptr<Run>& run, nlohmann::json outcome) {
  if (run->load_handler != 0) g_signal_handler_disconnect(run->view, run->load_handler);
  run->load_handler = 0;
  run->done(std::move(outcome));
}

// Reads the window's pixels back from the X server: what a user would see,
// including the top layer (dialogs) that the view's own snapshot leaves out.
void capture(std::shared_ptr<Run> run, nlohmann::json page) {
  run->results.push_back({{"page", std::move(page)}});
  GtkWidget* widget = GTK_WIDGET(run->view);
  auto pixbuf = desktop::GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_get_from_window(gtk_widget_get_window(widget), 0, 0, gtk_widget_get_allocated_width(widget),
                                 gtk_widget_get_allocated_height(widget)));
  if (!pixbuf) {
    finish(run, {{"error", "cannot read the window's pixels"}});
    return;
  }
  const nlohmann::json& shot = run->spec["shots"][run->next];
  std::filesystem::path file =
      std::filesystem::path(run->spec["dir"].get<std::string>()) / (shot["name"].get<std::string>() + ".png");
  desktop::GErrorPtr error;
  if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", error.out(), nullptr)) {
    finish(run, {{"error", error ? std::string(error->message) : "cannot write " + file.string()}});
    return;
  }
  nlohmann::json& record = run->results.back();
  record["name"] = shot["name"];
  record["file"] = file.string();
  ++run->next;
  shoot_next(run);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::shared_ptr<Run> run = *static_cast<std::shared_ptr<Run>*>(data);
  run->window->evaluate_async(kSettleScript, [run](Result<std::string> page) {
    if (!page) {
      finish(run, {{"error", page.error()}});
      return;
    }
    capture(run, nlohmann::json::parse(page.value(), nullptr, false));
  });
}

void shoot_next(std::shared_ptr<Run> run) {
  const nlohmann::json& shots = run->spec["shots"];
  if (run->next >= shots.size()) {
    finish(run, run->results);
    return;
  }
  const nlohmann::json& shot = shots[run->next];
  gtk_window_resize(run->gtk_window, shot["width"].get<int>(), shot["height"].get<int>());
  webkit_web_view_load_uri(run->view, shot["url"].get<std::string>().c_str());
}

}  // namespace

void take_snapshots(desktop::Window& window, const nlohmann::json& spec, std::function<void(nlohmann::json)> done) {
  auto run = std::make_shared<Run>();
  run->window = &window;
  run->spec = spec;
  run->done = std::move(done);
  run->view = main_view(&run->gtk_window);
  if (run->view == nullptr) {
    run->done({{"error", "no web view"}});
    return;
  }
  std::filesystem::create_directories(spec["dir"].get<std::string>());
  // The holder lives as long as the signal connection.
  run->load_handler = g_signal_connect_data(
      run->view, "load-changed", G_CALLBACK(on_load_changed), new std::shared_ptr<Run>(run),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Run>*>(data); }, G_CONNECT_DEFAULT);
  shoot_next(run);
}

namespace {

struct Visit {
  desktop::Window* window = nullptr;
  WebKitWebView* view = nullptr;
  gulong load_handler = 0;
  nlohmann::json spec;
  std::function<void(const std::string&)> on_ready;
  std::function<void(nlohmann::json)> done;
};

nlohmann::json parsed(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

void on_visit_loaded(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::shared_ptr<Visit> visit = *static_cast<std::shared_ptr<Visit>*>(data);
  // One load only: the page's own reloads must not start the scripts again.
  g_signal_handler_disconnect(visit->view, visit->load_handler);
  visit->window->evaluate_async(visit->spec["ready"].get<std::string>(), [visit](Result<std::string> ready) {
    if (!ready) {
      visit->done({{"error", ready.error()}});
      return;
    }
    visit->on_ready(ready.value());
    visit->window->evaluate_async(visit->spec["then"].get<std::string>(),
                                  [visit, ready = ready.value()](Result<std::string> then) {
                                    if (!then) {
                                      visit->done({{"error", then.error()}});
                                      return;
                                    }
                                    visit->done({{"ready", parsed(ready)}, {"then", parsed(then.value())}});
                                  });
  });
}

}  // namespace

void visit_page(desktop::Window& window, const nlohmann::json& spec, std::function<void(const std::string&)> on_ready,
                std::function<void(nlohmann::json)> done) {
  auto visit = std::make_shared<Visit>();
  visit->window = &window;
  visit->spec = spec;
  visit->on_ready = std::move(on_ready);
  visit->done = std::move(done);
  GtkWindow* gtk_window = nullptr;
  visit->view = main_view(&gtk_window);
  if (visit->view == nullptr) {
    visit->done({{"error", "no web view"}});
    return;
  }
  visit->load_handler = g_signal_connect_data(
      visit->view, "load-changed", G_CALLBACK(on_visit_loaded), new std::shared_ptr<Visit>(visit),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Visit>*>(data); }, G_CONNECT_DEFAULT);
  gtk_window_resize(gtk_window, spec["width"].get<int>(), spec["height"].get<int>());
  webkit_web_view_load_uri(visit->view, spec["url"].get<std::string>().c_str());
}

}  // namespace velto::probe

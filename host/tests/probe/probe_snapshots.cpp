#include "probe_snapshots.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "desktop/gobject_ptr.h"
#include "probe_support.h"

namespace velto::probe {
namespace {

using desktop::GObjectPtr;

// Waits for an element matching `ready` (the page's sign that it has
// rendered), for fonts, for transitions and entrance animations to end
// (endless ones never do) and for two frames.
constexpr const char* kSettleScript = R"JS(
  await new Promise((resolve) => {
    if (ready === null || document.querySelector(ready) !== null) return resolve();
    const observer = new MutationObserver(() => {
      if (document.querySelector(ready) === null) return;
      observer.disconnect();
      resolve();
    });
    observer.observe(document, { childList: true, subtree: true, attributes: true });
  });
  await document.fonts.ready;
  const ending = document.getAnimations().filter(
    (animation) =>
      animation.playState === "running" && Number.isFinite(animation.effect?.getComputedTiming().endTime),
  );
  await Promise.all(ending.map((animation) => animation.finished.catch(() => null)));
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
)JS";

// Reports the viewport, glass tier and open dialog.
constexpr const char* kReportScript = R"JS(
  return {
    innerWidth,
    innerHeight,
    tier: document.documentElement.getAttribute("data-optical-tier"),
    dark: document.documentElement.classList.contains("dark"),
    filters: document.querySelectorAll("#lg-svg-defs filter").length,
    dialogOpen: document.querySelector("dialog[open]") !== null,
    controlBackdrop: getComputedStyle(document.querySelector(".lg-control") ?? document.body).backdropFilter ?? null,
  };
)JS";

// A mark in the top left corner, above everything including modal dialogs
// (a popover joins the top layer last). Seeing it appear and then vanish in
// the window's pixels shows that the view presents what the page has drawn.
constexpr const char* kShowMarkScript = R"JS(
  const mark = document.createElement("div");
  mark.id = "velto-probe-mark";
  mark.popover = "manual";
  mark.style.cssText =
    "position: fixed; inset: 0 auto auto 0; margin: 0; padding: 0; border: 0; width: 4px; height: 4px;" +
    "background: rgb(255, 0, 255); opacity: 1; transition: none;";
  document.body.append(mark);
  mark.showPopover();
)JS";
constexpr const char* kRemoveMarkScript = R"JS(document.getElementById("velto-probe-mark").remove();)JS";
constexpr int kMarkPixel = 1;
// A page that never shows the mark has stopped presenting; the run fails rather than hangs.
constexpr guint kPresentDeadlineSeconds = 20;

// Reads the view's pixels back from the X server: what a user would see,
// including the top layer (dialogs) and backdrop filters, which the view's
// own snapshot leaves out.
GObjectPtr<GdkPixbuf> window_pixels(WebKitWebView* view, int x, int y, int width, int height) {
  return GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_get_from_window(gtk_widget_get_window(GTK_WIDGET(view)), x, y, width, height));
}

enum class Mark { Shown, Gone };

// Whether the window's pixels show the mark as `wanted`; nullopt when they cannot be read.
std::optional<bool> mark_is(WebKitWebView* view, Mark wanted) {
  GObjectPtr<GdkPixbuf> pixel = window_pixels(view, kMarkPixel, kMarkPixel, 1, 1);
  if (!pixel) return std::nullopt;
  const guint8* rgb = gdk_pixbuf_read_pixels(pixel.get());
  bool shown = rgb[0] == 255 && rgb[1] == 0 && rgb[2] == 255;
  return shown == (wanted == Mark::Shown);
}

// Calls `then` with an empty string once the window shows the mark as
// `wanted`, checked after every frame the window paints; with an error
// message when its pixels cannot be read or the deadline passes.
class MarkWait {
 public:
  static void start(WebKitWebView* view, Mark wanted, std::function<void(std::string)> then) {
    auto* wait = new MarkWait(view, wanted, std::move(then));
    if (wait->check()) return;
    wait->clock_ = GObjectPtr<GdkFrameClock>::ref(gtk_widget_get_frame_clock(GTK_WIDGET(view)));
    wait->paint_handler_ = g_signal_connect_swapped(wait->clock_.get(), "after-paint",
                                                    G_CALLBACK(+[](MarkWait* self) { self->check(); }), wait);
    wait->deadline_ = g_timeout_add_seconds(
        kPresentDeadlineSeconds,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<MarkWait*>(data);
          self->deadline_ = 0;
          self->end("the view did not present the page within " + std::to_string(kPresentDeadlineSeconds) + " s");
          return G_SOURCE_REMOVE;
        },
        wait);
  }

 private:
  MarkWait(WebKitWebView* view, Mark wanted, std::function<void(std::string)> then)
      : view_(view), wanted_(wanted), then_(std::move(then)) {}

  // Ends the wait (and deletes it) once the answer is known.
  bool check() {
    std::optional<bool> as_wanted = mark_is(view_, wanted_);
    if (!as_wanted) {
      end("cannot read the window's pixels");
      return true;
    }
    if (*as_wanted) end("");
    return *as_wanted;
  }

  void end(std::string error) {
    if (paint_handler_ != 0) g_signal_handler_disconnect(clock_.get(), paint_handler_);
    if (deadline_ != 0) g_source_remove(deadline_);
    std::function<void(std::string)> then = std::move(then_);
    delete this;
    then(std::move(error));
  }

  WebKitWebView* view_;
  Mark wanted_;
  std::function<void(std::string)> then_;
  GObjectPtr<GdkFrameClock> clock_;
  gulong paint_handler_ = 0;
  guint deadline_ = 0;
};

struct Run {
  desktop::Window* window = nullptr;
  GtkWindow* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  gulong load_handler = 0;
  nlohmann::json spec;
  nlohmann::json results = nlohmann::json::array();
  std::size_t next = 0;
  std::function<void(nlohmann::json)> done;

  const nlohmann::json& shot() const { return spec["shots"][next]; }
  // The settling script with the shot's `ready` selector (null where not given).
  std::string settle() const {
    return "const ready = " + shot().value("ready", nlohmann::json()).dump() + ";\n" + kSettleScript;
  }
};

void shoot_next(std::shared_ptr<Run> run);

void finish(const std::shared_ptr<Run>& run, nlohmann::json outcome) {
  if (run->load_handler != 0) g_signal_handler_disconnect(run->view, run->load_handler);
  run->load_handler = 0;
  run->done(std::move(outcome));
}

// Runs `script` in the page, then calls `then` with its result, or ends the run on an error.
void in_page(const std::shared_ptr<Run>& run, const std::string& script, std::function<void(std::string)> then) {
  run->window->evaluate_async(script, [run, then = std::move(then)](Result<std::string> result) {
    if (!result) {
      finish(run, {{"error", result.error()}});
      return;
    }
    then(result.value());
  });
}

// Calls `then` once the window shows everything the page had drawn when this was called.
void once_presented(const std::shared_ptr<Run>& run, std::function<void()> then) {
  auto failed = [run](const std::string& error) {
    if (error.empty()) return false;
    finish(run, {{"error", error}});
    return true;
  };
  in_page(run, kShowMarkScript, [run, failed, then = std::move(then)](const std::string&) mutable {
    MarkWait::start(run->view, Mark::Shown, [run, failed, then = std::move(then)](std::string error) mutable {
      if (failed(error)) return;
      in_page(run, kRemoveMarkScript, [run, failed, then = std::move(then)](const std::string&) mutable {
        MarkWait::start(run->view, Mark::Gone, [failed, then = std::move(then)](std::string error) {
          if (!failed(error)) then();
        });
      });
    });
  });
}

// Writes the view's pixels to <dir>/<name><suffix>.png; returns its path, or nullopt after ending the run.
std::optional<std::string> save_capture(const std::shared_ptr<Run>& run, const std::string& suffix) {
  GtkWidget* widget = GTK_WIDGET(run->view);
  GObjectPtr<GdkPixbuf> pixbuf =
      window_pixels(run->view, 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  if (!pixbuf) {
    finish(run, {{"error", "cannot read the window's pixels"}});
    return std::nullopt;
  }
  std::filesystem::path file = std::filesystem::path(run->spec["dir"].get<std::string>()) /
                               (run->shot()["name"].get<std::string>() + suffix + ".png");
  desktop::GErrorPtr error;
  if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", error.out(), nullptr)) {
    finish(run, {{"error", error ? std::string(error->message) : "cannot write " + file.string()}});
    return std::nullopt;
  }
  return file.string();
}

void next_shot(const std::shared_ptr<Run>& run, nlohmann::json record) {
  run->results.push_back(std::move(record));
  ++run->next;
  shoot_next(run);
}

// The page as loaded, with what the shot's `report` script found, then (for
// a shot with a `bare` script) the page once that script has run.
void capture(const std::shared_ptr<Run>& run, nlohmann::json page) {
  in_page(run, run->shot().value("report", "return null;"), [run, page = std::move(page)](const std::string& report) {
    once_presented(run, [run, page, report]() {
      std::optional<std::string> file = save_capture(run, "");
      if (!file) return;
      nlohmann::json record = {{"name", run->shot()["name"]},
                               {"file", *file},
                               {"page", page},
                               {"report", nlohmann::json::parse(report, nullptr, false)}};
      if (!run->shot().contains("bare")) {
        next_shot(run, std::move(record));
        return;
      }
      in_page(run, run->shot()["bare"].get<std::string>() + "\n" + run->settle(),
              [run, record = std::move(record)](const std::string&) mutable {
                once_presented(run, [run, record = std::move(record)]() mutable {
                  std::optional<std::string> bare = save_capture(run, "-bare");
                  if (!bare) return;
                  record["bare"] = *bare;
                  next_shot(run, std::move(record));
                });
              });
    });
  });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::shared_ptr<Run> run = *static_cast<std::shared_ptr<Run>*>(data);
  in_page(run, run->settle() + kReportScript,
          [run](const std::string& page) { capture(run, nlohmann::json::parse(page, nullptr, false)); });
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
  if (spec.value("reload", false)) {
    webkit_web_view_reload(visit->view);
  } else {
    webkit_web_view_load_uri(visit->view, spec["url"].get<std::string>().c_str());
  }
}

}  // namespace velto::probe

// One application window on Linux: a GtkWindow holding the WebKitWebView of
// our own page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>

#include "config/app_config.h"
#include "desktop/app.h"
#include "desktop/gtk_child_view.h"
#include "desktop/web_rendering.h"

namespace velto::desktop {

class GtkWindowImpl;

// What a window reports to the application that made it, on the main thread.
class GtkWindowOwner {
 public:
  virtual ~GtkWindowOwner() = default;
  // The user or a command asks to close the window; true keeps it open.
  virtual bool close_requested(GtkWindowImpl& window) = 0;
  // GTK destroyed the window and its view (`view`, now gone).
  virtual void destroyed(GtkWindowImpl& window, WebKitWebView* view) = 0;
  virtual void page_load_started(GtkWindowImpl& window) = 0;
  virtual void page_loaded(GtkWindowImpl& window) = 0;
  // The shared web context of child views (outside content), made on first use.
  virtual WebKitWebContext* child_view_context() = 0;
};

class GtkWindowImpl final : public Window {
 public:
  // The window and its view, not yet shown or loading; `bridge` is the script
  // injected at document start.
  static std::unique_ptr<GtkWindowImpl> create(GtkWindowOwner& owner, const config::WindowConfig& config,
                                               WebKitWebContext* web_context, const std::string& bridge,
                                               WebRendering rendering);

  // Loads the configured page on the asset origin and shows the window as configured.
  void open(const config::WindowConfig& config);

  WebKitWebView* view() const { return view_; }

  const std::string& label() const override { return label_; }
  void show() override;
  void hide() override;
  void unminimize() override;
  void iconify() override;
  void set_focus() override;
  void set_title(const std::string& title) override;
  std::string title() const override;
  bool is_visible() const override;
  void close() override;
  void destroy() override;
  std::string page_url() const override;
  void evaluate_async(const std::string& body, std::function<void(Result<std::string>)> done) override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  Result<ChildView*> add_child_view(ChildViewConfig config) override;
  ChildView* child_view(std::string_view label) override;
  void close_child_view(std::string_view label) override;
  void close_child_views() override;

 private:
  GtkWindowImpl(GtkWindowOwner& owner, std::string label) : owner_(owner), label_(std::move(label)) {}

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                            gpointer data);

  GtkWindowOwner& owner_;
  std::string label_;
  // Borrowed: GTK owns its top-level windows, and the window its view; both
  // are cleared when GTK destroys them.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Over the view: a pass-through layer holding the child views at their rectangles.
  GtkFixed* children_layer_ = nullptr;
  bool composited_ = false;
  std::map<std::string, std::unique_ptr<GtkChildView>, std::less<>> children_;
};

}  // namespace velto::desktop

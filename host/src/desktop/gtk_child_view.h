// A child web view of outside content inside a window's overlay.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "desktop/app.h"

namespace velto::desktop {

class GtkChildView final : public ChildView {
 public:
  // A view in `context`, put into `fixed`; `zoom_of` is the page whose zoom scales the rectangle.
  static std::unique_ptr<GtkChildView> create(ChildViewConfig config, WebKitWebContext* context, GtkFixed* fixed,
                                              WebKitWebView* zoom_of, bool composited);
  ~GtkChildView() override;

  const std::string& label() const override { return config_.label; }
  void load_uri(const std::string& uri) override;
  void reload() override;
  void go_back() override;
  void go_forward() override;
  std::string uri() const override;
  bool can_go_back() const override;
  bool can_go_forward() const override;
  void place(const PaneRect& rect) override;
  void set_shown(bool shown) override;
  void evaluate_isolated(const std::string& script, unsigned seconds,
                         std::function<void(Result<std::string>)> done) override;
  void snapshot_png(unsigned seconds, std::function<void(Result<std::string>)> done) override;

 private:
  explicit GtkChildView(ChildViewConfig config) : config_(std::move(config)) {}

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  void request_new_window(const std::string& uri);

  ChildViewConfig config_;
  GtkFixed* fixed_ = nullptr;
  WebKitWebView* zoom_of_ = nullptr;  // the window's own view, alive as long as the window
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velto::desktop

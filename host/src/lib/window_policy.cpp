#include "lib/window_policy.h"

#include "lib/host_state.h"
#include "local_streamer/streamer_state.h"
#include "web_pane/web_pane_commands.h"
#include "web_pane/web_pane_state.h"

namespace velto::lib {

bool is_popout_window(std::string_view label) { return label.starts_with(kPopoutPrefix); }

void on_window_event(desktop::App& app, desktop::WindowEvent& event) {
  switch (event.kind) {
    case desktop::WindowEvent::Kind::CloseRequested: {
      if (is_popout_window(event.label)) {
        // The pop-out's page hands its tab back first, then destroys its own window.
        event.prevent_close();
        app.emit_to(event.label, kEventCloseRequested, nullptr);
        return;
      }
      if (event.label != kMainWindow) return;
      event.prevent_close();
      // Hidden with no tray icon to bring it back, the window could never be
      // reached again: without one, closing quits as with the setting off.
      desktop::Tray* tray = app.tray();
      desktop::Window* main = app.window(kMainWindow);
      if (app.state<TraySettings>().minimize_to_tray.load(std::memory_order_relaxed) && tray != nullptr &&
          tray->shown() && main != nullptr) {
        main->hide();
      } else {
        // Only main runs the quit flow; a pop-out hears of its own close request alone.
        app.emit_to(kMainWindow, kEventCloseRequested, nullptr);
      }
      return;
    }
    case desktop::WindowEvent::Kind::Destroyed:
      app.state<web_pane::WebPaneRegistry>().close_panes_of_window(event.label);
      app.state<local_streamer::LocalStreamerState>().drop_window_streams(event.label);
      // A pop-out that ended without a word (killed, its page hung) still owes the main
      // window its tab and strokes.
      if (is_popout_window(event.label) && app.window(kMainWindow) != nullptr) {
        app.emit_to(kMainWindow, kEventWindowDestroyed, nlohmann::ordered_json{{"label", event.label}});
      }
      return;
    case desktop::WindowEvent::Kind::PageLoadStarted:
      // A new page registers afresh; the old one's streams would hold their slots until restart,
      // and its panes would stay painted out of its reach.
      app.state<local_streamer::LocalStreamerState>().drop_window_streams(event.label);
      web_pane::close_panes_of_page(app, event.label);
      return;
  }
}

Result<void> setup_tray(desktop::App& app) {
  desktop::TrayConfig config;
  config.id = "velto-tray";
  config.tooltip = "Velto · 后台同步与 P2P 加速";
  config.menu = {{"show", "打开 Velto"}, {"sync", "立即同步"}, {"", ""}, {"quit", "完全退出"}};
  config.on_menu = &on_tray_menu_event;
  auto tray = app.create_tray(std::move(config));
  if (!tray) return std::move(tray).take_error();
  return {};
}

void on_tray_menu_event(desktop::App& app, const std::string& id) {
  if (id == "show") {
    show_main_window(app);
  } else if (id == "sync") {
    app.emit(kEventTraySync, nullptr);
  } else if (id == "quit") {
    show_main_window(app);
    if (app.window(kMainWindow) != nullptr) app.emit_to(kMainWindow, kEventCloseRequested, nullptr);
  }
}

void show_main_window(desktop::App& app) {
  app.on_main([](desktop::App& on_main) {
    desktop::Window* main = on_main.window(kMainWindow);
    if (main == nullptr) return;
    main->show();
    main->unminimize();
    main->set_focus();
  });
}

}  // namespace velto::lib

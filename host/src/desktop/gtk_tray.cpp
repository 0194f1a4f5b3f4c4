/*
 * Shows a tray icon with a menu through AppIndicator and reports menu choices to the config's
 * on_menu. create_gtk_tray constructs the tray and then runs build, which has to succeed before
 * the tray is handed out. A click and a call to activate take the same path: GTK's activate
 * signal, then on_activate, which maps the widget back to its id. Whether a host displays the icon
 * is asked separately over D-Bus by status_notifier_host_present.
 */
#include "desktop/gtk_tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "desktop/gobject_ptr.h"

namespace velto::desktop {
namespace {

// Limits the property query only, not the connection to the bus.
constexpr int kBusTimeoutMs = 1000;

class GtkTray final : public Tray {
 public:
  GtkTray(App& app, TrayConfig config, bool shown) : app_(app), config_(std::move(config)), shown_(shown) {}

  ~GtkTray() override {
    // Destroying the menu also destroys its items and their handlers, which carry `this`. The menu
    // is null if build failed before making it.
    if (menu_) gtk_widget_destroy(menu_.get());
  }

  Result<void> build(const std::string& icon_png, const std::string& icon_dir) {
    std::string icon_name = "velto-tray-icon";
    std::string theme_path;
    if (!icon_png.empty()) {
      // The indicator takes icons by file name from a theme folder.
      std::error_code error;
      std::filesystem::create_directories(icon_dir, error);
      std::ofstream(std::filesystem::path(icon_dir) / (icon_name + ".png"), std::ios::binary) << icon_png;
      theme_path = icon_dir;
    } else {
      // Without an icon of our own, a stock name is used and no theme path is set.
      icon_name = "application-x-executable";
    }
    indicator_ = GObjectPtr<AppIndicator>::adopt(
        app_indicator_new(config_.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    if (!indicator_) return make_error("the tray icon could not be created");
    if (!theme_path.empty()) app_indicator_set_icon_theme_path(indicator_.get(), theme_path.c_str());
    app_indicator_set_title(indicator_.get(), config_.tooltip.c_str());

    // A new menu is floating: sinking it makes the reference ours.
    menu_ = GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    // An empty id marks a separator, which gets no handler and no entry in items_.
    for (const TrayMenuItem& item : config_.menu) {
      GtkWidget* widget =
          item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
      gtk_widget_set_tooltip_text(widget, config_.tooltip.c_str());
      if (!item.id.empty()) {
        // Ids have to be unique: a repeated one replaces the entry, and on_activate then finds no
        // id for the earlier widget.
        items_[item.id] = widget;
        g_signal_connect(widget, "activate", G_CALLBACK(&GtkTray::on_activate), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), widget);
      gtk_widget_show(widget);
    }
    app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.get()));
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  bool shown() const override { return shown_; }

  // True means only that the id exists, whether or not an on_menu callback is set.
  bool activate(std::string_view id) override {
    auto found = items_.find(std::string(id));
    if (found == items_.end()) return false;
    gtk_menu_item_activate(GTK_MENU_ITEM(found->second));
    return true;
  }

 private:
  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    auto found = std::find_if(self->items_.begin(), self->items_.end(),
                              [item](const auto& entry) { return entry.second == GTK_WIDGET(item); });
    if (found == self->items_.end() || !self->config_.on_menu) return;
    // A copy, so the callback's argument does not point into items_.
    const std::string id = found->first;
    self->config_.on_menu(self->app_, id);
  }

  App& app_;
  TrayConfig config_;
  bool shown_;
  GObjectPtr<AppIndicator> indicator_;
  GObjectPtr<GtkWidget> menu_;
  std::map<std::string, GtkWidget*> items_;  // borrowed: the menu holds its items
};

}  // namespace

// Blocks while it asks. No bus, no watcher, a timeout or an unexpected type all count as no host;
// the call does not start a missing watcher.
bool status_notifier_host_present() {
  GErrorPtr error;
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return false;
  // The call consumes the floating argument tuple.
  auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
      bus.get(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, nullptr));
  if (!reply) return false;
  GVariantPtr value;
  // The reply wraps the property in a variant; its inner type is checked before it is read as a
  // boolean.
  g_variant_get(reply.get(), "(v)", value.out());
  return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
}

Result<std::unique_ptr<Tray>> create_gtk_tray(App& app, TrayConfig config, const std::string& icon_png,
                                              const std::string& icon_dir, bool host_present) {
  // host_present is only stored for shown(); the tray is built either way.
  auto tray = std::make_unique<GtkTray>(app, std::move(config), host_present);
  Result<void> built = tray->build(icon_png, icon_dir);
  if (!built) return std::move(built).take_error();
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace velto::desktop

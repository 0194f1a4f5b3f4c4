/*
 * Each setter moves its argument into the builder's one AppParts and returns the builder, so calls
 * chain and no hook runs here. Plugins, page-load hooks and certificates pile up in call order,
 * while a repeated call to one of the other setters replaces the earlier value.
 */
#include "desktop/app.h"

namespace velto::desktop {

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  parts_.plugins.push_back(std::move(plugin));
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(CommandDispatcher dispatcher) {
  parts_.dispatcher = std::move(dispatcher);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  parts_.setup = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  parts_.window_event = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::on_page_load(PageLoadHook hook) {
  parts_.page_loads.push_back(std::move(hook));
  return *this;
}
AppBuilder& AppBuilder::args(std::vector<std::string> args) {
  parts_.args = std::move(args);
  return *this;
}
AppBuilder& AppBuilder::tray_host_check(std::function<bool()> check) {
  parts_.tray_host_check = std::move(check);
  return *this;
}
AppBuilder& AppBuilder::child_view_proxy(std::string uri) {
  parts_.child_view_proxy = std::move(uri);
  return *this;
}
AppBuilder& AppBuilder::trust_certificate(std::string pem_file, std::string host) {
  // Neither the file nor the host is checked here, and naming a host twice keeps both pairs.
  parts_.trusted_certificates.emplace_back(std::move(pem_file), std::move(host));
  return *this;
}

}  // namespace velto::desktop

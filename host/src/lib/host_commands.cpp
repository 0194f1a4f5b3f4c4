#include "lib/host_commands.h"

#include <memory>

#include "config/app_config.h"
#include "lib/file_chunk.h"
#include "lib/host_state.h"
#include "lib/links.h"

namespace velto::lib {
namespace {

using desktop::App;
using desktop::CommandArgs;
using desktop::Invocation;

void exit_app(App& app, Invocation& invocation) {
  app.request_exit(0);
  invocation.responder.resolve(nullptr);
}

void get_runtime_info(App&, Invocation& invocation) { invocation.responder.resolve(runtime_info()); }

void get_minimize_to_tray(App& app, Invocation& invocation) {
  invocation.responder.resolve(app.state<TraySettings>().minimize_to_tray.load(std::memory_order_relaxed));
}

void set_minimize_to_tray(App& app, Invocation& invocation) {
  auto enabled = CommandArgs(invocation).boolean("enabled");
  if (reject_failed(enabled, invocation)) return;
  app.state<TraySettings>().minimize_to_tray.store(enabled.value(), std::memory_order_relaxed);
  invocation.responder.resolve(nullptr);
}

void take_pending_deep_link(App& app, Invocation& invocation) {
  std::optional<std::string> link = app.state<PendingDeepLink>().take();
  invocation.responder.resolve(link ? nlohmann::ordered_json(*link) : nlohmann::ordered_json(nullptr));
}

void open_external_url(App& app, Invocation& invocation) {
  auto url = CommandArgs(invocation).string("url");
  if (reject_failed(url, invocation)) return;
  auto target = check_external_url(url.value());
  if (reject_failed(target, invocation)) return;
  if (!app.open_uri(target.value())) {
    invocation.responder.reject("无法打开系统浏览器");
    return;
  }
  invocation.responder.resolve(nullptr);
}

void get_updater_config(App& app, Invocation& invocation) {
  invocation.responder.resolve(updater_config(app.context().config.plugins));
}

void read_local_file_chunk(App& app, Invocation& invocation) {
  CommandArgs args(invocation);
  auto path = args.string("path");
  if (reject_failed(path, invocation)) return;
  auto offset = args.u64("offset");
  if (reject_failed(offset, invocation)) return;
  auto length = args.u32("length");
  if (reject_failed(length, invocation)) return;
  auto relative = check_chunk_request(path.value(), length.value());
  if (reject_failed(relative, invocation)) return;
  std::string base = app.data_dir();
  auto responder = std::make_shared<desktop::Responder>(std::move(invocation.responder));
  app.state<AsyncRuntime>().spawn_blocking(
      [responder, base, relative = relative.value(), offset = offset.value(), length = length.value()] {
        auto bytes = read_file_chunk_blocking(base, relative, offset, length);
        if (!bytes) {
          responder->reject(bytes.error());
          return;
        }
        responder->resolve_bytes(std::move(bytes).value());
      });
}

}  // namespace

nlohmann::ordered_json runtime_info() {
  nlohmann::ordered_json capabilities;
  capabilities["pdfium"] = false;
  capabilities["sqlite"] = false;
  capabilities["tray"] = true;
  capabilities["updater"] = true;
  nlohmann::ordered_json info;
  info["platform"] = "linux";
  info["version"] = kHostVersion;
  info["capabilities"] = capabilities;
  return info;
}

nlohmann::ordered_json updater_config(const nlohmann::json& plugins) {
  auto trim = [](std::string text) {
    const char* blank = " \t\n\r\f\v";
    std::size_t first = text.find_first_not_of(blank);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
  };
  const nlohmann::json section =
      plugins.is_object() ? plugins.value("updater", nlohmann::json::object()) : nlohmann::json();
  bool has_pubkey = false;
  if (section.is_object() && section.contains("pubkey") && section["pubkey"].is_string()) {
    std::string key = trim(section["pubkey"].get<std::string>());
    has_pubkey = !key.empty() && key != config::kUpdaterPubkeyPlaceholder;
  }
  nlohmann::ordered_json endpoints = nlohmann::ordered_json::array();
  if (section.is_object() && section.contains("endpoints") && section["endpoints"].is_array()) {
    for (const nlohmann::json& item : section["endpoints"]) {
      if (!item.is_string()) continue;
      std::string endpoint = trim(item.get<std::string>());
      if (!endpoint.empty()) endpoints.push_back(endpoint);
    }
  }
  nlohmann::ordered_json result;
  result["configured"] = has_pubkey && !endpoints.empty();
  result["hasPubkey"] = has_pubkey;
  result["endpoints"] = endpoints;
  result["currentVersion"] = kHostVersion;
  return result;
}

void register_host_commands(CommandRegistry& commands) {
  commands.add("exit_app", CommandMode::Main, exit_app);
  commands.add("get_runtime_info", CommandMode::Main, get_runtime_info);
  commands.add("get_minimize_to_tray", CommandMode::Main, get_minimize_to_tray);
  commands.add("set_minimize_to_tray", CommandMode::Main, set_minimize_to_tray);
  commands.add("take_pending_deep_link", CommandMode::Main, take_pending_deep_link);
  commands.add("open_external_url", CommandMode::Main, open_external_url);
  commands.add("get_updater_config", CommandMode::Main, get_updater_config);
  commands.add("read_local_file_chunk", CommandMode::Task, read_local_file_chunk);
}

}  // namespace velto::lib

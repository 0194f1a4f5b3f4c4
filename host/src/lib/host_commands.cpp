#include "lib/host_commands.h"

#include <functional>
#include <map>
#include <memory>

#include "config/app_config.h"
#include "desktop/command_args.h"
#include "lib/file_chunk.h"
#include "lib/host_state.h"
#include "lib/links.h"

namespace velto::lib {
namespace {

using desktop::App;
using desktop::Invocation;

// A command body: replies through the invocation's responder.
using Body = std::function<void(App&, Invocation&)>;

struct Command {
  CommandMode mode;
  Body body;
};

template <typename T>
bool failed(const Result<T>& result, Invocation& invocation) {
  if (result) return false;
  invocation.responder.reject(result.error());
  return true;
}

void exit_app(App& app, Invocation& invocation) {
  app.request_exit(0);
  invocation.responder.resolve(nullptr);
}

void set_minimize_to_tray(App& app, Invocation& invocation) {
  auto enabled = CommandArgs(invocation).boolean("enabled");
  if (failed(enabled, invocation)) return;
  app.state<TraySettings>().minimize_to_tray.store(enabled.value(), std::memory_order_relaxed);
  invocation.responder.resolve(nullptr);
}

void take_pending_deep_link(App& app, Invocation& invocation) {
  std::optional<std::string> link = app.state<PendingDeepLink>().take();
  invocation.responder.resolve(link ? nlohmann::ordered_json(*link) : nlohmann::ordered_json(nullptr));
}

void open_external_url(App& app, Invocation& invocation) {
  auto url = CommandArgs(invocation).string("url");
  if (failed(url, invocation)) return;
  auto target = check_external_url(url.value());
  if (failed(target, invocation)) return;
  if (!app.open_uri(target.value())) {
    invocation.responder.reject("无法打开系统浏览器");
    return;
  }
  invocation.responder.resolve(nullptr);
}

void unregister_direct_stream(App& app, Invocation& invocation) {
  auto id = CommandArgs(invocation).string("streamId");
  if (failed(id, invocation)) return;
  app.state<LocalStreamerState>().unregister(id.value());
  invocation.responder.resolve(nullptr);
}

void read_local_file_chunk(App& app, Invocation& invocation) {
  CommandArgs args(invocation);
  auto path = args.string("path");
  if (failed(path, invocation)) return;
  auto offset = args.u64("offset");
  if (failed(offset, invocation)) return;
  auto length = args.u32("length");
  if (failed(length, invocation)) return;
  auto relative = check_chunk_request(path.value(), length.value());
  if (failed(relative, invocation)) return;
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

// Commands whose subsystems this build does not carry: their arguments are
// decoded as usual, then the call fails with `message`.
Body unavailable(std::string message, std::function<Result<void>(const CommandArgs&)> decode) {
  return [message = std::move(message), decode = std::move(decode)](App&, Invocation& invocation) {
    Result<void> decoded = decode(CommandArgs(invocation));
    if (failed(decoded, invocation)) return;
    invocation.responder.reject(message);
  };
}

template <typename... Results>
Result<void> first_error(const Results&... results) {
  std::optional<Error> error;
  (
      [&] {
        if (!error && !results) error = make_error(results.error());
      }(),
      ...);
  if (error) return *error;
  return {};
}

Result<void> decode_pane(const CommandArgs& args) { return first_error(args.string("paneId")); }

const std::map<std::string, Command, std::less<>>& command_table() {
  static const std::string kNoStreamer = "Remote media streaming is not available in this build of Velto";
  static const std::string kNoPanes = "Web panes are not available in this build of Velto";
  static const std::string kNoOcr = "Local OCR is not available in this build of Velto";
  static const std::string kNoUpdater = "Updates are not available in this build of Velto";
  static const std::map<std::string, Command, std::less<>> table = {
      {"exit_app", {CommandMode::Main, exit_app}},
      {"get_runtime_info", {CommandMode::Main, [](App&, Invocation& inv) { inv.responder.resolve(runtime_info()); }}},
      {"get_minimize_to_tray",
       {CommandMode::Main,
        [](App& app, Invocation& inv) {
          inv.responder.resolve(app.state<TraySettings>().minimize_to_tray.load(std::memory_order_relaxed));
        }}},
      {"set_minimize_to_tray", {CommandMode::Main, set_minimize_to_tray}},
      {"take_pending_deep_link", {CommandMode::Main, take_pending_deep_link}},
      {"open_external_url", {CommandMode::Main, open_external_url}},
      {"get_updater_config",
       {CommandMode::Main,
        [](App& app, Invocation& inv) { inv.responder.resolve(updater_config(app.context().config.plugins)); }}},
      {"unregister_direct_stream", {CommandMode::Main, unregister_direct_stream}},
      {"read_local_file_chunk", {CommandMode::Task, read_local_file_chunk}},
      {"register_direct_stream",
       {CommandMode::Task,
        unavailable(kNoStreamer, [](const CommandArgs& a) { return first_error(a.object("request")); })}},
      {"run_local_ocr_cluster",
       {CommandMode::Task, unavailable(kNoOcr, [](const CommandArgs& a) { return first_error(a.object("request")); })}},
      {"check_for_update",
       {CommandMode::Task,
        unavailable(kNoUpdater, [](const CommandArgs& a) { return first_error(a.optional_string("endpoint")); })}},
      {"install_update",
       {CommandMode::Task,
        unavailable(kNoUpdater, [](const CommandArgs& a) { return first_error(a.optional_string("endpoint")); })}},
      {"web_pane_open",
       {CommandMode::Task, unavailable(kNoPanes,
                                       [](const CommandArgs& a) {
                                         return first_error(a.string("paneId"), a.string("url"), a.object("bounds"),
                                                            a.value("onNavigation"));
                                       })}},
      {"web_pane_navigate",
       {CommandMode::Task, unavailable(kNoPanes,
                                       [](const CommandArgs& a) {
                                         return first_error(a.string("paneId"), a.optional_string("url"),
                                                            a.optional_string("action"));
                                       })}},
      {"web_pane_set_bounds",
       {CommandMode::Task,
        unavailable(kNoPanes,
                    [](const CommandArgs& a) { return first_error(a.string("paneId"), a.object("bounds")); })}},
      {"web_pane_close", {CommandMode::Task, unavailable(kNoPanes, decode_pane)}},
      {"web_pane_open_external", {CommandMode::Task, unavailable(kNoPanes, decode_pane)}},
      {"web_pane_get_anchor", {CommandMode::Task, unavailable(kNoPanes, decode_pane)}},
      {"web_pane_seek_anchor",
       {CommandMode::Task,
        unavailable(kNoPanes,
                    [](const CommandArgs& a) { return first_error(a.string("paneId"), a.object("anchor")); })}},
      {"web_pane_capture_region",
       {CommandMode::Task,
        unavailable(kNoPanes,
                    [](const CommandArgs& a) { return first_error(a.string("paneId"), a.object("region")); })}},
  };
  return table;
}

}  // namespace

std::optional<CommandMode> command_mode(std::string_view name) {
  auto found = command_table().find(name);
  if (found == command_table().end()) return std::nullopt;
  return found->second.mode;
}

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

bool dispatch_command(App& app, Invocation& invocation) {
  auto found = command_table().find(invocation.command);
  if (found == command_table().end()) return false;
  const Command& command = found->second;
  if (command.mode == CommandMode::Main) {
    command.body(app, invocation);
    return true;
  }
  // Tasks decode their arguments and run on the async runtime.
  auto held = std::make_shared<Invocation>(std::move(invocation));
  app.state<AsyncRuntime>().spawn([&app, held, body = command.body] {
    try {
      body(app, *held);
    } catch (const std::exception& error) {
      held->responder.reject(error.what());
    }
  });
  return true;
}

}  // namespace velto::lib

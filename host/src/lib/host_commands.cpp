/*
 * Implements the page's basic host commands and registers them by name. Handlers decode their
 * arguments first and stop at the first failure, which reject_failed reports, so a bad call
 * changes nothing. The tray setting and the pending link live in the app's shared state. File
 * reading is the one command that replies later, from the blocking pool.
 */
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
  // Relaxed order is enough because the flag stands alone and publishes no other data.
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
  // Null tells the page that no link was waiting. Both branches are spelled as JSON because the
  // conditional needs one common type.
  invocation.responder.resolve(link ? nlohmann::ordered_json(*link) : nlohmann::ordered_json(nullptr));
}

void open_external_url(App& app, Invocation& invocation) {
  auto url = CommandArgs(invocation).string("url");
  if (reject_failed(url, invocation)) return;
  auto target = check_external_url(url.value());
  if (reject_failed(target, invocation)) return;
  // Opens the value check_external_url returned, not the raw argument, so nothing that failed the
  // check gets this far.
  if (!app.open_uri(target.value())) {
    invocation.responder.reject("无法打开系统浏览器");
    return;
  }
  invocation.responder.resolve(nullptr);
}

// Validates on the async runtime, then moves the file access to the blocking pool so that a slow
// disk does not hold up other tasks.
void read_local_file_chunk(App& app, Invocation& invocation) {
  CommandArgs args(invocation);
  auto path = args.string("path");
  if (reject_failed(path, invocation)) return;
  auto offset = args.u64("offset");
  if (reject_failed(offset, invocation)) return;
  auto length = args.u32("length");
  if (reject_failed(length, invocation)) return;
  // The length is checked before anything is queued, so an oversized request never reaches the
  // pool.
  auto relative = check_chunk_request(path.value(), length.value());
  if (reject_failed(relative, invocation)) return;
  // Copied now so that the blocking job needs neither app nor the invocation, which may be gone by
  // the time it runs.
  std::string base = app.data_dir();
  // The responder moves out of the invocation, so from here only the job can reply. The shared
  // pointer keeps the lambda copyable, as std::function requires.
  auto responder = std::make_shared<desktop::Responder>(std::move(invocation.responder));
  app.state<AsyncRuntime>().spawn_blocking(
      [responder, base, relative = relative.value(), offset = offset.value(), length = length.value()] {
        auto bytes = read_file_chunk_blocking(base, relative, offset, length);
        if (!bytes) {
          responder->reject(bytes.error());
          return;
        }
        // The bytes are moved rather than copied, as a chunk can be 8 MiB.
        responder->resolve_bytes(std::move(bytes).value());
      });
}

}  // namespace

// The capabilities are constants, not probed at run time, so they must be edited here when the
// host gains or loses one.
nlohmann::ordered_json runtime_info() {
  nlohmann::ordered_json capabilities;
  capabilities["pdfium"] = false;
  capabilities["sqlite"] = false;
  capabilities["tray"] = true;
  capabilities["updater"] = true;
  nlohmann::ordered_json info;
  info["platform"] = "linux";
  info["version"] = std::string(kHostVersion);
  info["capabilities"] = capabilities;
  return info;
}

// Call once for each registry: a second call throws at the first name, as add refuses duplicates.
// The Main handlers run on arrival and should stay short; the file read is a Task.
void register_host_commands(CommandRegistry& commands) {
  commands.add("exit_app", CommandMode::Main, exit_app);
  commands.add("get_runtime_info", CommandMode::Main, get_runtime_info);
  commands.add("get_minimize_to_tray", CommandMode::Main, get_minimize_to_tray);
  commands.add("set_minimize_to_tray", CommandMode::Main, set_minimize_to_tray);
  commands.add("take_pending_deep_link", CommandMode::Main, take_pending_deep_link);
  commands.add("open_external_url", CommandMode::Main, open_external_url);
  commands.add("read_local_file_chunk", CommandMode::Task, read_local_file_chunk);
}

}  // namespace velto::lib

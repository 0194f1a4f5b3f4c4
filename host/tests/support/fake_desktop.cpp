/*
 * Stands in for the desktop layer without a display: windows and the tray are plain objects, and
 * emitted events, opened addresses and exit codes are recorded for tests to read. Start runs the
 * plugins, then creates the configured windows, then calls setup. Work from other threads is
 * queued under a mutex and runs when the main thread drains the queue, which `request` does while
 * it waits for an answer. Closing a window passes through the application's event handler, which
 * may refuse, and ends in `forget`, where the app drops the window from its map.
 */
#include "support/fake_desktop.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>

#include "lib/host_state.h"

namespace velto::test {

// Checked between rounds of main tasks, so one long task can make `request` overrun it.
constexpr auto kResponseWait = std::chrono::seconds(10);

FakeWindow::FakeWindow(FakeApp& app, const config::WindowConfig& config)
    : app_(app),
      label_(config.label),
      title_(config.title),
      page_url_(std::string(config::kAssetOrigin) + "/" + config.url),
      visible_(config.visible) {}

void FakeWindow::close() {
  if (destroyed_) return;
  // A handler that prevents the close leaves the window open and unchanged; destroy() gives it no
  // such choice.
  if (!app_.window_event(desktop::WindowEvent::Kind::CloseRequested, label_)) destroy();
}

void FakeWindow::destroy() {
  if (destroyed_) return;
  // Set before the event goes out, so a handler that closes or destroys this window again returns
  // at once instead of recursing.
  destroyed_ = true;
  visible_ = false;
  app_.window_event(desktop::WindowEvent::Kind::Destroyed, label_);
  // Comes after the event, so a handler for Destroyed can still find the window by its label.
  app_.forget(label_);
}

// `done` is called before this returns, so callers must not count on a later turn.
void FakeWindow::evaluate_async(const std::string&, std::function<void(Result<std::string>)> done) {
  done(make_error("the fake desktop runs no page scripts"));
}

void FakeWindow::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  events_.push_back({std::string(event), payload});
}

bool FakeTray::activate(std::string_view id) {
  // Items without an id cannot be activated, even by passing an empty id.
  auto found = std::find_if(config_.menu.begin(), config_.menu.end(),
                            [id](const desktop::TrayMenuItem& item) { return !item.id.empty() && item.id == id; });
  if (found == config_.menu.end()) return false;
  if (config_.on_menu) config_.on_menu(app_, found->id);
  return true;
}

config::AppContext fake_context() {
  // Static because the context keeps just a pointer to the table, which must outlive every app
  // built from it.
  static const config::AssetTable no_files{};
  config::AppContext context;
  context.config = config::build_app_config();
  context.assets = &no_files;
  return context;
}

// `states_` and `ipc_` are moved out of `parts_`, so `parts_` has to be declared ahead of them in
// the class: members are initialised in declaration order.
FakeApp::FakeApp(desktop::AppParts parts, config::AppContext context, std::string data_dir)
    : context_(std::move(context)),
      parts_(std::move(parts)),
      states_(std::move(parts_.states)),
      ipc_(std::move(parts_.dispatcher)),
      data_dir_(std::move(data_dir)) {}

FakeApp::~FakeApp() {
  // Tasks still running may use any state: the runtime goes first, joining them.
  if (auto runtime = states_.find(std::type_index(typeid(lib::AsyncRuntime))); runtime != states_.end()) {
    // Empties the pointer but keeps the map entry; the other states stay alive while the tasks
    // finish.
    runtime->second.reset();
  }
  // The tray refers back to this app, so it goes while the other members still exist.
  tray_.reset();
}

// Stops at the first failure: if the second of three plugins fails, the first stays handed off and
// the third is not asked.
Result<void> FakeApp::hand_off_facilities() {
  for (auto& plugin : parts_.plugins) {
    Result<void> done = plugin->hand_off();
    if (!done) return done;
  }
  return {};
}

Result<void> FakeApp::take_back_facilities() {
  for (auto& plugin : parts_.plugins) {
    Result<void> done = plugin->take_back();
    if (!done) return done;
  }
  return {};
}

Result<void> FakeApp::start() {
  for (auto& plugin : parts_.plugins) {
    Result<void> ready = plugin->initialize(*this);
    if (!ready) return make_error(std::string(plugin->name()) + ": " + ready.error());
  }
  for (const config::WindowConfig& config : context_.config.windows) {
    // Such a window is only described in the configuration; it can be made later through
    // create_window.
    if (!config.create) continue;
    auto created = create_window(config);
    if (!created) return std::move(created).take_error();
  }
  if (parts_.setup) {
    Result<void> setup = parts_.setup(*this);
    if (!setup) return setup;
  }
  // Set last, so that closing the last window during setup does not count as a request to exit.
  started_ = true;
  return {};
}

// Call on the main thread. A command may need a main task to run before it can answer, so a plain
// wait on the future would deadlock; this loop alternates between running tasks and waiting.
desktop::IpcResponse FakeApp::request(const desktop::CallerView& caller, std::optional<std::string> method,
                                      const std::string& uri, const std::string& body) {
  desktop::IpcRequest ipc;
  ipc.caller = caller;
  ipc.method = std::move(method);
  ipc.uri = uri;
  // Read on the endpoint's own thread, so the reader keeps its own copy.
  ipc.body = [this, body, offset = std::size_t{0}](char* buffer, std::size_t size) mutable {
    if (on_main_thread()) body_reads_on_main_.fetch_add(1);
    // Hands out the body piece by piece: 10 bytes read through a buffer of 4 come as 4, 4, 2 and
    // then 0, which marks the end.
    std::size_t count = std::min(size, body.size() - offset);
    std::memcpy(buffer, body.data() + offset, count);
    offset += count;
    return count;
  };
  // Shared with the callback, so an answer that comes after the timeout still has a promise to
  // fill.
  auto answer = std::make_shared<std::promise<desktop::IpcResponse>>();
  std::future<desktop::IpcResponse> answered = answer->get_future();
  ipc_.serve(*this, ipc, [this, answer](desktop::IpcResponse response) {
    answer->set_value(std::move(response));
    std::lock_guard lock(main_tasks_mutex_);  // so the wait below cannot miss it
    main_tasks_ready_.notify_all();
  });
  const auto deadline = std::chrono::steady_clock::now() + kResponseWait;
  while (answered.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    run_main_tasks();
    // Status 0 is no HTTP status, so a timeout cannot be taken for a real reply.
    if (std::chrono::steady_clock::now() > deadline) return desktop::IpcResponse{0, "", "no response"};
    std::unique_lock lock(main_tasks_mutex_);
    // Wakes for a new task or the answer; the 50 ms limit brings the loop back to its deadline
    // check when neither comes.
    main_tasks_ready_.wait_for(lock, std::chrono::milliseconds(50), [&] {
      return !main_tasks_.empty() || answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
  }
  return answered.get();
}

desktop::IpcResponse FakeApp::invoke(std::string_view label, std::string_view command, const nlohmann::json& args) {
  // An unknown label is not an error here: the request goes out with an empty caller, and the
  // dispatcher decides what to do with it.
  FakeWindow* from = fake_window(label);
  desktop::CallerView caller = from != nullptr ? from->view() : desktop::CallerView{};
  return request(caller, "POST", std::string(config::kIpcOrigin) + "/" + std::string(command), args.dump());
}

void FakeApp::run_main_tasks() {
  for (;;) {
    std::function<void(App&)> task;
    {
      // The lock covers just the removal. A task may call `request`, which drains this same queue,
      // and would deadlock if the lock were held while it ran. Tasks queued meanwhile are run in
      // this pass too.
      std::lock_guard lock(main_tasks_mutex_);
      if (main_tasks_.empty()) return;
      task = std::move(main_tasks_.front());
      main_tasks_.pop_front();
    }
    task(*this);
  }
}

FakeWindow* FakeApp::fake_window(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

std::vector<std::string> FakeApp::opened_uris() const { return opened_uris_; }
std::optional<int> FakeApp::exit_code() const { return exit_code_; }
int FakeApp::relaunches() const { return relaunches_; }

std::vector<std::string> FakeApp::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, _] : windows_) labels.push_back(label);
  return labels;
}

Result<desktop::Window*> FakeApp::create_window(const config::WindowConfig& config) {
  if (windows_.contains(config.label)) return make_error("a window labelled " + config.label + " already exists");
  // The map holds pointers, so the returned address stays valid when other windows come and go.
  auto& window = windows_[config.label] = std::make_unique<FakeWindow>(*this, config);
  return static_cast<desktop::Window*>(window.get());
}

Result<desktop::Tray*> FakeApp::create_tray(desktop::TrayConfig config) {
  if (tray_) return make_error("the tray icon exists already");
  tray_ = std::make_unique<FakeTray>(*this, std::move(config), tray_host_);
  return static_cast<desktop::Tray*>(tray_.get());
}

void FakeApp::on_main(std::function<void(App&)> task) {
  // On the main thread the task runs at once, ahead of those already queued.
  if (on_main_thread()) {
    task(*this);
    return;
  }
  {
    std::lock_guard lock(main_tasks_mutex_);
    main_tasks_.push_back(std::move(task));
  }
  main_tasks_ready_.notify_all();
}

Result<void> FakeApp::relaunch() {
  // Counted before the error check, so failed attempts are included.
  ++relaunches_;
  if (relaunch_error_) return make_error(*relaunch_error_);
  return {};
}

bool FakeApp::open_uri(const std::string& uri) {
  opened_uris_.push_back(uri);
  return true;
}

void FakeApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  if (!on_main_thread()) {
    // The views may point to text that is gone by the time the task runs, so the name and payload
    // are copied.
    on_main([event = std::string(event), payload](App& app) { app.emit(event, payload); });
    return;
  }
  for (auto& [label, window] : windows_) window->emit(event, payload);
}

void FakeApp::emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
  if (!on_main_thread()) {
    on_main([label = std::string(label), event = std::string(event), payload](App& app) {
      app.emit_to(label, event, payload);
    });
    return;
  }
  if (FakeWindow* target = fake_window(label)) target->emit(event, payload);
}

void FakeApp::request_exit(int code) {
  if (!on_main_thread()) {
    on_main([code](App& app) { app.request_exit(code); });
    return;
  }
  // Records the code and stops nothing; a later call overwrites it.
  exit_code_ = code;
}

// Does not loop like a real desktop: it drains the queue once and returns, giving 0 when no exit
// was requested.
int FakeApp::run() {
  Result<void> started = start();
  if (!started) return 101;
  run_main_tasks();
  return exit_code_.value_or(0);
}

bool FakeApp::window_event(desktop::WindowEvent::Kind kind, const std::string& label) {
  desktop::WindowEvent event{kind, label};
  // The handler replies through `close_prevented` on this event, which close() reads.
  if (parts_.window_event) parts_.window_event(*this, event);
  return event.close_prevented;
}

void FakeApp::forget(const std::string& label) {
  // The window's own destroy() is still running, and `label` refers to its member, so the object
  // must not die here. Extracting moves it to `closed_windows_`, which also keeps pointers held by
  // tests valid.
  auto node = windows_.extract(label);
  if (!node.empty()) closed_windows_.push_back(std::move(node.mapped()));
  if (windows_.empty() && started_) request_exit(0);
}

}  // namespace velto::test

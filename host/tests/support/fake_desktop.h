// Test support: a desktop backend without a display. FakeApp and its windows
// implement the desktop layer's interfaces, record what was asked of them
// and serve IPC requests through the same endpoint as the GTK backend, so
// commands and the IPC policy run in a plain unit test. Never linked into
// the application.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/ipc_endpoint.h"

namespace velto::test {

class FakeApp;

struct EmittedEvent {
  std::string event;
  nlohmann::ordered_json payload;
};

class FakeWindow final : public desktop::Window {
 public:
  FakeWindow(FakeApp& app, const config::WindowConfig& config);

  // The view moves to another address, as a link followed inside it would.
  void navigate(std::string url) { page_url_ = std::move(url); }
  // What the backend knows of this window's view when it sends a request.
  desktop::CallerView view() const { return {label_, page_url_}; }

  const std::string& label() const override { return label_; }
  void show() override { visible_ = true; }
  void hide() override { visible_ = false; }
  void unminimize() override { minimized_ = false; }
  void iconify() override { minimized_ = true; }
  void set_focus() override { ++focus_requests_; }
  void set_title(const std::string& title) override { title_ = title; }
  std::string title() const override { return title_; }
  bool is_visible() const override { return visible_; }
  // Asks the close policy first, as the window manager's button does.
  void close() override;
  void destroy() override;
  std::string page_url() const override { return page_url_; }
  void evaluate_async(const std::string& body, std::function<void(Result<std::string>)> done) override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

  bool minimized() const { return minimized_; }
  int focus_requests() const { return focus_requests_; }
  bool destroyed() const { return destroyed_; }
  const std::vector<EmittedEvent>& events() const { return events_; }

 private:
  FakeApp& app_;
  std::string label_;
  std::string title_;
  std::string page_url_;
  bool visible_ = false;
  bool minimized_ = false;
  bool destroyed_ = false;
  int focus_requests_ = 0;
  std::vector<EmittedEvent> events_;
};

class FakeTray final : public desktop::Tray {
 public:
  FakeTray(FakeApp& app, desktop::TrayConfig config, bool shown)
      : app_(app), config_(std::move(config)), shown_(shown) {}
  bool shown() const override { return shown_; }
  bool activate(std::string_view id) override;

 private:
  FakeApp& app_;
  desktop::TrayConfig config_;
  bool shown_;
};

// The configuration the application is built with, over no embedded files.
config::AppContext fake_context();

class FakeApp final : public desktop::App {
 public:
  // `data_dir` is the local data folder commands see.
  FakeApp(desktop::AppParts parts, config::AppContext context, std::string data_dir = "/nonexistent");
  ~FakeApp() override;

  // What the real backend does once built and run, short of a loop:
  // initialises the facilities, opens the configured windows, runs the setup hook.
  [[nodiscard]] Result<void> start();

  // One IPC request from `caller`, answered at once or by a worker thread;
  // waits for the response (status 0 if none comes).
  desktop::IpcResponse request(const desktop::CallerView& caller, std::optional<std::string> method,
                               const std::string& uri, const std::string& body);
  // A POST of `args` to `command` from window `label`'s view.
  desktop::IpcResponse invoke(std::string_view label, std::string_view command,
                              const nlohmann::json& args = nlohmann::json::object());

  // How often a request body was read on the main thread (never, as it must be).
  int body_reads_on_main() const { return body_reads_on_main_.load(); }

  // Runs the tasks other threads handed to the main thread (events and exit
  // requests from workers among them, as the real backend does).
  void run_main_tasks();

  FakeWindow* fake_window(std::string_view label);
  std::vector<std::string> opened_uris() const;
  std::optional<int> exit_code() const;
  int relaunches() const;
  // Makes relaunch() fail with `message` (or succeed again with nothing).
  void fail_relaunch(std::optional<std::string> message) { relaunch_error_ = std::move(message); }
  // Whether a tray host shows the icon.
  void set_tray_host(bool present) { tray_host_ = present; }

  const config::AppContext& context() const override { return context_; }
  desktop::Window* window(std::string_view label) override { return fake_window(label); }
  std::vector<std::string> window_labels() const override;
  [[nodiscard]] Result<desktop::Window*> create_window(const config::WindowConfig& config) override;
  [[nodiscard]] Result<desktop::Tray*> create_tray(desktop::TrayConfig config) override;
  desktop::Tray* tray() override { return tray_.get(); }
  void on_main(std::function<void(App&)> task) override;
  [[nodiscard]] Result<void> relaunch() override;
  const std::vector<std::string>& launch_args() const override { return parts_.args; }
  [[nodiscard]] Result<void> hand_off_facilities() override;
  [[nodiscard]] Result<void> take_back_facilities() override;
  bool open_uri(const std::string& uri) override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override;
  void request_exit(int code) override;
  int run() override;
  const std::string& data_dir() const override { return data_dir_; }

 protected:
  std::unordered_map<std::type_index, std::shared_ptr<void>>& states() override { return states_; }

 private:
  friend class FakeWindow;
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // A window event through the application's handler; true when the close was prevented.
  bool window_event(desktop::WindowEvent::Kind kind, const std::string& label);
  void forget(const std::string& label);

  config::AppContext context_;
  desktop::AppParts parts_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  desktop::IpcEndpoint ipc_;
  std::string data_dir_;
  std::thread::id main_thread_ = std::this_thread::get_id();
  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows_;
  std::vector<std::unique_ptr<FakeWindow>> closed_windows_;  // kept until the end, as callers may hold them
  std::unique_ptr<FakeTray> tray_;
  bool tray_host_ = true;
  bool started_ = false;
  std::optional<std::string> relaunch_error_;

  std::vector<std::string> opened_uris_;
  std::optional<int> exit_code_;
  int relaunches_ = 0;
  std::atomic<int> body_reads_on_main_{0};

  std::mutex main_tasks_mutex_;  // other threads hand tasks to the main thread
  std::deque<std::function<void(App&)>> main_tasks_;
  std::condition_variable main_tasks_ready_;  // a task came, or an answer
};

}  // namespace velto::test

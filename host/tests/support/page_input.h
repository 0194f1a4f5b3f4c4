// Input a test sends to the probe host's page through XTest, one step at a
// time: each step waits until the page has seen it (its trusted events, as
// the probe's watcher reports them) and, at the end of a gesture, until a
// frame has been painted after it. A loaded machine makes the test slower,
// never wrong: nothing is sent while the page still owes the last step.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/host_runner.h"

namespace velto::test {

class XInput;

class PageInput {
 public:
  using Point = std::pair<int, int>;

  explicit PageInput(const StartedHost& host, std::chrono::milliseconds step_deadline = std::chrono::seconds(30));
  // The input of another application window (a pop-out, by its label), as its own page sees it.
  PageInput(const StartedHost& host, const std::string& window_label,
            std::chrono::milliseconds step_deadline = std::chrono::seconds(30));
  ~PageInput();
  PageInput(const PageInput&) = delete;
  PageInput& operator=(const PageInput&) = delete;

  // The pointer, in screen coordinates. A move to where the pointer already
  // is sends nothing (the server would not either).
  testing::AssertionResult hover(Point point);
  // One move, taken by the page; no frame waited for (a drag's moves come faster than frames).
  testing::AssertionResult move(Point point);
  testing::AssertionResult press(Point point);
  testing::AssertionResult release();
  // Pressed on the first point, moved through the rest, released on the last.
  testing::AssertionResult drag(const std::vector<Point>& path);
  // Moves through `path` as a fast pen does, one motion every `gap` with no
  // wait between them, then waits until the page has seen the last.
  testing::AssertionResult sweep(const std::vector<Point>& path, std::chrono::microseconds gap);
  testing::AssertionResult click(Point point) { return drag({point}); }
  // A click that may end the window (a pop-out's merge): done once its page
  // took the release, no frame waited for.
  testing::AssertionResult click_closing(Point point);
  // Positive clicks turn the wheel down (button 5), negative ones up.
  testing::AssertionResult scroll(Point point, int clicks);

  // Modifiers and key by X name ("Control_L", "Return", "z").
  testing::AssertionResult chord(const std::vector<std::string>& modifiers, const std::string& key);
  testing::AssertionResult key(const std::string& key) { return chord({}, key); }
  // UTF-8 text, key by key: ASCII on its own keys (with Shift where the key
  // needs it), any other character on a spare key mapped to it.
  testing::AssertionResult type(const std::string& text);

  // Answers the file chooser the page opened as a user does with the
  // keyboard: Alt+Home to `home`, Ctrl+L, `relative` key by key into the
  // location field (each key waited for there), Return; done once it closes.
  testing::AssertionResult choose_file(const std::filesystem::path& home, const std::string& relative);
  // The close a user asks of the window through its title bar: the
  // request a window manager sends. What follows is the page's to show.
  testing::AssertionResult close_window();

 private:
  struct Seen;
  testing::AssertionResult send_key(unsigned code, bool down, const std::string& what);
  testing::AssertionResult chooser_keys(const std::vector<std::string>& keys, const std::string& what,
                                        const std::function<bool(const nlohmann::json&)>& done);
  nlohmann::json chooser() const;
  testing::AssertionResult painted(const std::string& what);
  Seen seen() const;
  // Whether a step still owed once the page's script has returned failed or needs nothing more.
  enum class AfterTheEnd { Failed, Done };
  template <typename Check>
  testing::AssertionResult await(const std::string& what, Check check, AfterTheEnd after_the_end = AfterTheEnd::Failed);

  std::string path_;
  std::string window_path_;
  std::filesystem::path result_path_;
  std::string chooser_path_;
  std::chrono::milliseconds deadline_;
  std::unique_ptr<XInput> x_;
};

// A sign the page's script gave, waited for: `window.__veltoProbe.mark(name,
// data)` on any page, or the `probe_mark` command on the app's own. Its data,
// or nullopt when it did not come in time.
std::optional<nlohmann::json> page_mark(const StartedHost& host, const std::string& name,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The next place a step-by-step page names, waited for up to two minutes; null
// (and a test failure with what the host said as it ended) when it never came.
nlohmann::json next_mark(StartedHost& host, const std::string& name);
// A mark's {x, y} (screen pixels, as `centreOf` gives them), rounded for XTest.
PageInput::Point screen_point(const nlohmann::json& mark);

// The step the page names next, waited for; null, with a failure holding what
// the page's script and the host said, when it never came.
nlohmann::json next_step(const StartedHost& host, const std::string& name,
                         std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace velto::test

/*
 * Sends real X pointer and key events to a running host and waits until the page, or GTK's file
 * chooser, reports having taken them. The reports are JSON files beside the host's result file,
 * which are polled until a counter, position or state shows the expected change. Most steps note a
 * counter, send the event and wait for the counter to grow, so a test moves on only when the page
 * has caught up. Steps return an AssertionResult, and longer gestures stop at the first one that
 * fails. The free functions at the end read the marks a page script leaves.
 */
#include "support/page_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "support/process.h"
#include "support/x_input.h"

namespace velto::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kPoll = 2ms;
// X has no wheel events in its core protocol: a wheel click arrives as button 4 or 5.
constexpr unsigned kWheelUp = 4;
constexpr unsigned kWheelDown = 5;
constexpr unsigned kLeftButton = 1;

std::string where(PageInput::Point point) {
  return "(" + std::to_string(point.first) + ", " + std::to_string(point.second) + ")";
}

}  // namespace

// What the page's watcher last reported (all zero before its first event).
struct PageInput::Seen {
  long seq = 0, painted = 0, downs = 0, ups = 0, moves = 0, key_downs = 0, key_ups = 0, wheels = 0;
  // Empty until the page reports both coordinates, so it compares unequal to every point.
  std::optional<Point> at;
  nlohmann::json raw;
};

// The report files are named after the result file: page-1.json gives page-1.json.input. x_ is
// null when the display cannot be opened, which the steps check before using it.
PageInput::PageInput(const StartedHost& host, std::chrono::milliseconds step_deadline)
    : path_(host.out.string() + ".input"),
      window_path_(host.out.string() + ".window"),
      result_path_(host.out),
      chooser_path_(host.out.string() + ".chooser"),
      deadline_(step_deadline),
      x_(XInput::open(shared_display())) {}

// Another window's reports carry its label, as in page-1.json.popout.input. The result and chooser
// files stay the host's, whichever window is driven.
PageInput::PageInput(const StartedHost& host, const std::string& window_label, std::chrono::milliseconds step_deadline)
    : PageInput(host, step_deadline) {
  if (window_label == "main") return;
  path_ = host.out.string() + "." + window_label + ".input";
  window_path_ = host.out.string() + "." + window_label + ".window";
}

PageInput::~PageInput() = default;

// A missing, unparsable or non-object file reads as the zero report instead of an error, so a
// polling caller simply looks again.
PageInput::Seen PageInput::seen() const {
  Seen seen;
  if (!std::filesystem::exists(path_)) return seen;
  seen.raw = nlohmann::json::parse(read_text(path_), nullptr, false);
  if (!seen.raw.is_object()) return seen;
  auto number = [&](const char* key) { return seen.raw.value(key, 0L); };
  seen.seq = number("seq");
  seen.painted = number("painted");
  seen.downs = number("downs");
  seen.ups = number("ups");
  seen.moves = number("moves");
  seen.key_downs = number("keyDowns");
  seen.key_ups = number("keyUps");
  seen.wheels = number("wheels");
  // Indexing a missing key adds a null to `raw`, which fails the number test; this works only
  // because `raw` is known to be an object here.
  if (seen.raw["x"].is_number() && seen.raw["y"].is_number()) {
    seen.at = Point{seen.raw["x"].get<int>(), seen.raw["y"].get<int>()};
  }
  return seen;
}

// Looks at the page's report first, then for the result file, then at the clock, so a step that
// has succeeded is never reported as late and at least one look is taken. Once the result file
// exists the page will report nothing more: AfterTheEnd::Done accepts that as success, otherwise
// the step fails at once instead of waiting out the deadline.
template <typename Check>
testing::AssertionResult PageInput::await(const std::string& what, Check check, AfterTheEnd after_the_end) {
  const auto end = std::chrono::steady_clock::now() + deadline_;
  for (;;) {
    const Seen now = seen();
    if (check(now)) return testing::AssertionSuccess();
    // A page whose script has returned paints no more frames, and the host exits.
    if (std::filesystem::exists(result_path_)) {
      if (after_the_end == AfterTheEnd::Done) return testing::AssertionSuccess();
      return testing::AssertionFailure() << "the page's script had returned before it took " << what
                                         << "; it last reported " << now.raw.dump();
    }
    if (std::chrono::steady_clock::now() >= end) {
      return testing::AssertionFailure() << "the page did not take " << what << " within " << deadline_.count()
                                         << " ms; it last reported " << now.raw.dump();
    }
    std::this_thread::sleep_for(kPoll);
  }
}

testing::AssertionResult PageInput::painted(const std::string& what) {
  // Takes the number of the latest event reported so far and waits for a frame that covers it.
  // With seq at 12, a report of painted 11 is too old and 12 is enough.
  const long upTo = seen().seq;
  return await(
      "a frame after " + what, [upTo](const Seen& s) { return s.painted >= upTo; }, AfterTheEnd::Done);
}

testing::AssertionResult PageInput::move(Point point) {
  if (!x_) return testing::AssertionFailure() << "cannot open the X display";
  // X reports no motion for a pointer that stays where it is, so waiting for the page to see one
  // could run into the deadline.
  if (x_->pointer() == point) return testing::AssertionSuccess();
  x_->motion(point);
  return await("the move to " + where(point), [point](const Seen& s) { return s.at == point; });
}

testing::AssertionResult PageInput::hover(Point point) {
  if (auto moved = move(point); !moved) return moved;
  return painted("the move to " + where(point));
}

testing::AssertionResult PageInput::press(Point point) {
  if (auto moved = move(point); !moved) return moved;
  // Read before the button goes down. Read afterwards, the count might already include this press,
  // and the wait would be for a second one that never comes.
  const long downs = seen().downs;
  x_->button(kLeftButton, true);
  return await("the press at " + where(point), [downs](const Seen& s) { return s.downs > downs; });
}

// Lets go wherever the pointer is now, so it ends both a press in place and a drag.
testing::AssertionResult PageInput::release() {
  if (!x_) return testing::AssertionFailure() << "cannot open the X display";
  const long ups = seen().ups;
  x_->button(kLeftButton, false);
  const std::string what = "the release at " + where(x_->pointer());
  // A script may end on the press it waited for; the release then needs nothing more.
  auto released = await(
      what, [ups](const Seen& s) { return s.ups > ups; }, AfterTheEnd::Done);
  if (!released) return released;
  return painted(what);
}

// For a click whose release may end the page: unlike release(), it does not wait for a frame
// afterwards, as there may be none.
testing::AssertionResult PageInput::click_closing(Point point) {
  if (auto pressed = press(point); !pressed) return pressed;
  const long ups = seen().ups;
  x_->button(kLeftButton, false);
  return await(
      "the release at " + where(point), [ups](const Seen& s) { return s.ups > ups; }, AfterTheEnd::Done);
}

// Each move is waited for, so the page sees every point of the path in order; sweep() gives that
// up for speed. A path of one point is a press and release in place.
testing::AssertionResult PageInput::drag(const std::vector<Point>& path) {
  if (path.empty()) return testing::AssertionFailure() << "an empty drag";
  if (auto pressed = press(path.front()); !pressed) return pressed;
  for (std::size_t i = 1; i < path.size(); i++) {
    if (auto moved = move(path[i]); !moved) return moved << " (move " << i << " of the drag)";
  }
  return release();
}

testing::AssertionResult PageInput::sweep(const std::vector<Point>& path, std::chrono::microseconds gap) {
  if (!x_) return testing::AssertionFailure() << "cannot open the X display";
  if (path.empty()) return testing::AssertionSuccess();
  // Send times are counted from the start, not from the previous send, so small delays do not add
  // up. With a gap of 1000 microseconds the third point is due 2000 after the first, and a late
  // point goes out at once.
  auto next = std::chrono::steady_clock::now();
  for (const Point& point : path) {
    std::this_thread::sleep_until(next);
    x_->motion(point);
    next += gap;
  }
  const Point last = path.back();
  // Only the final position is checked, since the page may merge or skip moves that arrive this
  // quickly.
  return await("the sweep's last move to " + where(last), [last](const Seen& s) { return s.at == last; });
}

// Negative clicks turn the wheel up and positive ones down: -3 sends button 4 three times. Zero
// only hovers and waits for a frame.
testing::AssertionResult PageInput::scroll(Point point, int clicks) {
  if (auto moved = hover(point); !moved) return moved;
  const unsigned button = clicks < 0 ? kWheelUp : kWheelDown;
  for (int i = 0; i < std::abs(clicks); i++) {
    // Counted anew for each click, so that a click is sent only after the page has taken the one
    // before.
    const long wheels = seen().wheels;
    x_->button(button, true);
    x_->button(button, false);
    auto turned = await("wheel click " + std::to_string(i + 1) + " at " + where(point),
                        [wheels](const Seen& s) { return s.wheels > wheels; });
    if (!turned) return turned;
  }
  return painted("the wheel at " + where(point));
}

// Callers must have checked x_ already. A press has to reach a live page, but a release may come
// after the script has ended, since the script may return on the press itself.
testing::AssertionResult PageInput::send_key(unsigned code, bool down, const std::string& what) {
  const Seen before = seen();
  x_->key(code, down);
  const std::string step = (down ? "the press of " : "the release of ") + what;
  return await(
      step,
      [&before, down](const Seen& s) { return down ? s.key_downs > before.key_downs : s.key_ups > before.key_ups; },
      down ? AfterTheEnd::Failed : AfterTheEnd::Done);
}

testing::AssertionResult PageInput::chord(const std::vector<std::string>& modifiers, const std::string& key) {
  if (!x_) return testing::AssertionFailure() << "cannot open the X display";
  // All names are looked up before anything is sent, so an unknown key cannot leave a modifier
  // held down.
  std::vector<XInput::Key> held;
  for (const std::string& name : modifiers) {
    std::optional<XInput::Key> found = x_->key_named(name);
    if (!found) return testing::AssertionFailure() << "no key named " << name;
    held.push_back(*found);
  }
  std::optional<XInput::Key> tapped = x_->key_named(key);
  if (!tapped) return testing::AssertionFailure() << "no key named " << key;
  for (std::size_t i = 0; i < held.size(); i++) {
    if (auto sent = send_key(held[i].code, true, modifiers[i]); !sent) return sent;
  }
  if (auto sent = send_key(tapped->code, true, key); !sent) return sent;
  if (auto sent = send_key(tapped->code, false, key); !sent) return sent;
  // Releases in reverse order of pressing. The decrement sits in the condition because the index
  // is unsigned: two held keys give 1, then 0, and none skips the loop.
  for (std::size_t i = held.size(); i-- > 0;) {
    if (auto sent = send_key(held[i].code, false, modifiers[i]); !sent) return sent;
  }
  return painted("the key " + key);
}

testing::AssertionResult PageInput::type(const std::string& text) {
  if (!x_) return testing::AssertionFailure() << "cannot open the X display";
  for (std::size_t i = 0; i < text.size();) {
    // One UTF-8 sequence.
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte tells the length: 0xC3 is at least 0x80 and below 0xE0, so two bytes. Only a
    // cut-off end is checked; the text is otherwise expected to be valid UTF-8.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    if (i + length > text.size()) return testing::AssertionFailure() << "the text ends inside a character";
    // The mask drops the length bits of the lead byte, and each following byte adds six bits. For
    // the bytes C3 A9 the mask is 0x1F, which leaves 3; shifted by six and joined with 0x29 that
    // makes U+00E9.
    char32_t c = length == 1 ? lead : lead & (0x3f >> (length - 1));
    for (std::size_t k = 1; k < length; k++) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    const std::string what = "'" + text.substr(i, length) + "'";
    i += length;
    std::optional<XInput::Key> found = x_->key_for_character(c);
    if (!found) return testing::AssertionFailure() << "no key types " << what;
    // Shift is pressed and released around each character that needs it, so it never carries over
    // to the next one.
    if (found->shifted) {
      if (auto sent = send_key(x_->shift(), true, "Shift for " + what); !sent) return sent;
    }
    if (auto sent = send_key(found->code, true, what); !sent) return sent;
    if (auto sent = send_key(found->code, false, what); !sent) return sent;
    if (found->shifted) {
      if (auto sent = send_key(x_->shift(), false, "Shift for " + what); !sent) return sent;
    }
  }
  return painted("the text " + text);
}

// Hands back an object in every case, with a missing or unreadable state counting as closed,
// because value() throws on anything else.
nlohmann::json PageInput::chooser() const {
  if (!std::filesystem::exists(chooser_path_)) return {{"open", false}};
  nlohmann::json state = nlohmann::json::parse(read_text(chooser_path_), nullptr, false);
  return state.is_object() ? state : nlohmann::json{{"open", false}};
}

// Presses `keys` in order and releases them in reverse, then waits for the
// chooser's state to show `done`. Under load GTK now and then hands the
// location field a key it does not act on (the window saw the press, the field
// never changes); once GTK has taken the presses and a second has gone by
// without `done`, they are pressed again, as a user would. A key GTK has not
// seen yet is never sent twice.
testing::AssertionResult PageInput::chooser_keys(const std::vector<std::string>& keys, const std::string& what,
                                                 const std::function<bool(const nlohmann::json&)>& done) {
  std::vector<XInput::Key> found;
  for (const std::string& name : keys) {
    // A name of one character is looked up as that character, a longer one as a key name: "l"
    // against "Home".
    std::optional<XInput::Key> key = name.size() == 1 ? x_->key_for(name[0]) : x_->key_named(name);
    if (!key) return testing::AssertionFailure() << "no key for " << name;
    // Shift becomes an entry of its own ahead of its key, so it is pressed first, released last
    // and included in the count of presses below.
    if (key->shifted) found.push_back(XInput::Key{x_->shift(), false});
    found.push_back(*key);
  }
  // Set once for all attempts; pressing the keys again does not extend it.
  const auto end = std::chrono::steady_clock::now() + deadline_;
  nlohmann::json state = chooser();
  for (int presses = 1;; presses++) {
    // Keys go to whichever window has the X focus, so a wrong focus fails here instead of typing
    // elsewhere. An xid of 0 means the chooser's window is not known, and the check is skipped.
    if (const unsigned long want = state.value("xid", 0UL); want != 0 && x_->focused() != want) {
      return testing::AssertionFailure() << "the X focus is on " << x_->focused() << ", not the chooser " << want
                                         << ", before " << what;
    }
    const long seen_before = state.value("keys", 0L);
    for (const XInput::Key& key : found) x_->key(key.code, true);
    for (auto it = found.rbegin(); it != found.rend(); ++it) x_->key(it->code, false);
    std::optional<std::chrono::steady_clock::time_point> taken;
    for (state = chooser(); !done(state); state = chooser()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) {
        return testing::AssertionFailure()
               << "the file chooser did not take " << what << " (pressed " << presses << " times) within "
               << deadline_.count() << " ms; it last reported " << state.dump();
      }
      // With 7 keys counted before and two sent, the presses count as taken at 9. Only then does
      // the one-second wait for `done` begin.
      if (!taken && state.value("keys", 0L) >= seen_before + static_cast<long>(found.size())) taken = now;
      if (taken && now - *taken > 1s) break;
      std::this_thread::sleep_for(kPoll);
    }
    if (done(state)) return testing::AssertionSuccess();
  }
}

// Goes to the home folder, opens the location field, types the path and confirms, waiting for the
// chooser to show each stage before the next. `home` has to be the host's own HOME, written as the
// chooser reports it, since the two are compared as text.
testing::AssertionResult PageInput::choose_file(const std::filesystem::path& home, const std::string& relative) {
  if (!x_) return testing::AssertionFailure() << "cannot open the X display";
  const auto end = std::chrono::steady_clock::now() + deadline_;
  nlohmann::json state = chooser();
  // The chooser may be reported open before its X window is known, and the focus request needs
  // that id.
  for (; !state.value("open", false) || state.value("xid", 0L) == 0; state = chooser()) {
    if (std::chrono::steady_clock::now() >= end) return testing::AssertionFailure() << "no file chooser came up";
    std::this_thread::sleep_for(kPoll);
  }
  // No window manager: the chooser gets the keyboard from us, asked again until GTK says it has it.
  for (auto next_ask = std::chrono::steady_clock::now(); !state.value("focused", false); state = chooser()) {
    if (std::chrono::steady_clock::now() >= end) {
      return testing::AssertionFailure() << "the file chooser never took the keyboard; it last reported "
                                         << state.dump();
    }
    if (std::chrono::steady_clock::now() >= next_ask) {
      // Asked at most every 200 ms, although the state is polled far more often.
      x_->focus(state["xid"].get<unsigned long>());
      next_ask = std::chrono::steady_clock::now() + 200ms;
    }
    std::this_thread::sleep_for(kPoll);
  }
  const std::string folder = home.string();
  auto in_home = [&folder](const nlohmann::json& s) { return s.value("folder", "") == folder; };
  if (auto went = chooser_keys({"Alt_L", "Home"}, "Alt+Home", in_home); !went) return went;
  auto typing = [](const std::string& typed) {
    return [typed](const nlohmann::json& s) {
      return s.value("focus", "") == "GtkFileChooserEntry" && s.value("typed", "") == typed;
    };
  };
  if (auto opened = chooser_keys({"Control_L", "l"}, "Ctrl+L", typing("")); !opened) return opened;
  // Goes byte by byte and waits for the exact prefix, so "a/b" must show as "a", "a/" and "a/b" in
  // turn. Each byte is looked up as a key, which limits `relative` to ASCII.
  for (std::size_t i = 0; i < relative.size(); i++) {
    const std::string key(1, relative[i]);
    if (auto typed = chooser_keys({key}, "'" + key + "'", typing(relative.substr(0, i + 1))); !typed) return typed;
  }
  return chooser_keys({"Return"}, "Return", [](const nlohmann::json& s) { return !s.value("open", false); });
}

// Returns once the request is sent, without waiting for the window to close; whether it does is
// for the caller to check.
testing::AssertionResult PageInput::close_window() {
  if (!x_) return testing::AssertionFailure() << "cannot open the X display";
  const std::string& path = window_path_;
  if (!wait_for_file(path, deadline_)) return testing::AssertionFailure() << "the probe never named the window";
  const nlohmann::json window = nlohmann::json::parse(read_text(path), nullptr, false);
  if (!window.is_number_integer() || window.get<long>() == 0) {
    return testing::AssertionFailure() << "the probe never said which X window it is";
  }
  x_->request_close(window.get<unsigned long>());
  return testing::AssertionSuccess();
}

// Empty only when the file does not appear in time. A file that is not valid JSON gives a
// discarded value.
std::optional<nlohmann::json> page_mark(const StartedHost& host, const std::string& name,
                                        std::chrono::milliseconds timeout) {
  const std::string path = host.out.string() + "." + name;
  if (!wait_for_file(path, timeout)) return std::nullopt;
  return nlohmann::json::parse(read_text(path), nullptr, false);
}

// On failure this also finishes the host, killing it if need be, to collect its output; the caller
// cannot go on using it. next_step() leaves the host running.
nlohmann::json next_mark(StartedHost& host, const std::string& name) {
  std::optional<nlohmann::json> found = page_mark(host, name, std::chrono::seconds(120));
  if (found) return *found;
  PageRun failed = finish_host(host, std::chrono::seconds(10));
  ADD_FAILURE() << "the page never reached \"" << name << "\": " << failed.result.dump() << failed.stderr_text;
  return nullptr;
}

// Page coordinates may be fractional while X takes whole pixels, so they go to the nearest one:
// 10.6 becomes 11, where a plain cast would give 10.
PageInput::Point screen_point(const nlohmann::json& mark) {
  return {static_cast<int>(std::lround(mark["x"].get<double>())),
          static_cast<int>(std::lround(mark["y"].get<double>()))};
}

nlohmann::json next_step(const StartedHost& host, const std::string& name, std::chrono::milliseconds timeout) {
  std::optional<nlohmann::json> found = page_mark(host, name, timeout);
  if (found) return *found;
  // The host may still be running, so this shows only what it has written so far.
  ADD_FAILURE() << "the page never reached \"" << name << "\": " << read_text(host.out) << "\n"
                << read_text(host.child.stderr_path);
  return nullptr;
}

}  // namespace velto::test

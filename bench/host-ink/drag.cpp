// One pen drag through XTest, timed from outside the browser: each motion's
// time right after XFlush, the X framebuffer read back around every point
// of the drag until ink shows there, and the screen's damage meanwhile.
//
//   drag <display> <plan.json> <out.json>
//   drag <display> move <x> <y>      (one motion, nothing timed)
//
// The plan: {"press": [x, y], "moves": [[x, y], ...], "gapUs": n,
// "box": [x0, y0, x1, y1]} (screen pixels; the box holds every point).
// The output holds, per move, its injection time and the time its ink
// appeared (or null), in milliseconds since the epoch (CLOCK_REALTIME).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A channel that moved this much is paint, not noise of antialiasing.
constexpr int kInkDifference = 48;
// The square read around each point, as a half width: a 3 x 3 box.
constexpr int kInkReach = 1;
constexpr auto kPollPause = 500us;
// The view is quiet when the box has not changed for this long.
constexpr auto kQuiet = 600ms;
constexpr auto kQuietDeadline = 30s;
// After the last move: how long ink may take to reach the last points.
constexpr auto kInkDeadline = 5s;

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Point {
  int x, y;
};

// The box's pixels through shared memory, read whole on every poll.
class Framebuffer {
 public:
  Framebuffer(Display* display, int x0, int y0, int x1, int y1) : display_(display), x0_(x0), y0_(y0) {
    const int screen = DefaultScreen(display);
    image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, nullptr,
                             &shm_, x1 - x0, y1 - y0);
    if (image_ == nullptr || image_->bits_per_pixel != 32) throw std::runtime_error("no 32-bit shared image");
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
    if (shm_.shmid < 0) throw std::runtime_error("shmget failed");
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    if (!XShmAttach(display, &shm_)) throw std::runtime_error("XShmAttach failed");
    XSync(display, False);
    // Freed by the system once both sides have let go.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
  }
  ~Framebuffer() {
    XShmDetach(display_, &shm_);
    XDestroyImage(image_);
    shmdt(shm_.shmaddr);
  }
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;

  void read() { XShmGetImage(display_, DefaultRootWindow(display_), image_, x0_, y0_, AllPlanes); }
  std::vector<std::uint32_t> copy() const {
    std::vector<std::uint32_t> out(static_cast<size_t>(image_->width) * image_->height);
    for (int y = 0; y < image_->height; y++) {
      std::memcpy(&out[static_cast<size_t>(y) * image_->width], image_->data + y * image_->bytes_per_line,
                  image_->width * 4);
    }
    return out;
  }
  std::uint32_t at(int x, int y) const {
    std::uint32_t pixel;
    std::memcpy(&pixel, image_->data + (y - y0_) * image_->bytes_per_line + (x - x0_) * 4, 4);
    return pixel;
  }
  std::uint32_t in(const std::vector<std::uint32_t>& copy, int x, int y) const {
    return copy[static_cast<size_t>(y - y0_) * image_->width + (x - x0_)];
  }

 private:
  Display* display_;
  int x0_, y0_;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
};

bool differs(std::uint32_t a, std::uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int ca = static_cast<int>((a >> shift) & 0xff), cb = static_cast<int>((b >> shift) & 0xff);
    if (std::abs(ca - cb) > kInkDifference) return true;
  }
  return false;
}

// Waits until two reads `kQuiet` apart are the same: tiles and the press's dot painted.
bool wait_quiet(Framebuffer& fb) {
  const auto end = Clock::now() + kQuietDeadline;
  fb.read();
  std::vector<std::uint32_t> last = fb.copy();
  while (Clock::now() < end) {
    std::this_thread::sleep_for(kQuiet);
    fb.read();
    std::vector<std::uint32_t> now = fb.copy();
    if (now == last) return true;
    last = std::move(now);
  }
  return false;
}

struct Transition {
  double at;
  bool inked;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[2]) == "move") {
    Display* display = XOpenDisplay(argv[1]);
    if (display == nullptr) return 1;
    XTestFakeMotionEvent(display, -1, std::atoi(argv[3]), std::atoi(argv[4]), CurrentTime);
    XCloseDisplay(display);
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: drag <display> <plan.json> <out.json> | drag <display> move <x> <y>\n");
    return 2;
  }
  std::ifstream plan_file(argv[2]);
  const nlohmann::json plan = nlohmann::json::parse(plan_file);
  const Point press{plan["press"][0], plan["press"][1]};
  std::vector<Point> moves;
  for (const auto& m : plan["moves"]) moves.push_back({m[0], m[1]});
  const auto gap = std::chrono::microseconds(plan["gapUs"].get<long>());
  const int bx0 = plan["box"][0], by0 = plan["box"][1], bx1 = plan["box"][2], by1 = plan["box"][3];

  // One connection per thread: Xlib is not used across threads here.
  Display* input = XOpenDisplay(argv[1]);
  Display* reader = XOpenDisplay(argv[1]);
  Display* watcher = XOpenDisplay(argv[1]);
  if (input == nullptr || reader == nullptr || watcher == nullptr) {
    std::fprintf(stderr, "drag: cannot open display %s\n", argv[1]);
    return 1;
  }
  int damage_event = 0, damage_error = 0;
  if (!XShmQueryExtension(reader) || !XDamageQueryExtension(watcher, &damage_event, &damage_error)) {
    std::fprintf(stderr, "drag: the X server lacks MIT-SHM or DAMAGE\n");
    return 1;
  }
  auto framebuffer = std::make_unique<Framebuffer>(reader, bx0, by0, bx1, by1);
  Framebuffer& fb = *framebuffer;
  // Quiet is asked of the whole screen: no other window paints during the drag either.
  auto screen = std::make_unique<Framebuffer>(reader, 0, 0, DisplayWidth(reader, DefaultScreen(reader)),
                                              DisplayHeight(reader, DefaultScreen(reader)));

  XTestFakeMotionEvent(input, -1, press.x, press.y, CurrentTime);
  XFlush(input);
  const bool settled = wait_quiet(*screen);
  XTestFakeButtonEvent(input, 1, True, CurrentTime);
  XFlush(input);
  const double pressed_at = now_ms();
  const bool quiet_after_press = wait_quiet(*screen);
  fb.read();
  const std::vector<std::uint32_t> baseline = fb.copy();

  std::vector<double> injected(moves.size(), 0);
  std::vector<std::vector<Transition>> changes(moves.size());
  std::vector<bool> inked(moves.size(), false);
  std::atomic<std::size_t> sent{0};
  std::atomic<bool> all_inked{false}, stop{false};
  std::vector<double> poll_ms;

  std::thread poller([&] {
    while (!stop.load()) {
      const double before = now_ms();
      fb.read();
      const double after = now_ms();
      poll_ms.push_back(after - before);
      const std::size_t upto = sent.load();
      bool every = upto == moves.size();
      for (std::size_t i = 0; i < moves.size(); i++) {
        bool ink = false;
        for (int dy = -kInkReach; dy <= kInkReach && !ink; dy++) {
          for (int dx = -kInkReach; dx <= kInkReach && !ink; dx++) {
            const int x = moves[i].x + dx, y = moves[i].y + dy;
            ink = differs(fb.at(x, y), fb.in(baseline, x, y));
          }
        }
        // The read may have been taken at any moment of the request: its end bounds when.
        if (ink != inked[i]) changes[i].push_back({after, ink});
        inked[i] = ink;
        if (!ink) every = false;
      }
      if (every) all_inked.store(true);
      std::this_thread::sleep_for(kPollPause);
    }
  });

  // A new damage object first reports the whole screen: that report is read before the drag starts.
  const Damage damage_handle = XDamageCreate(watcher, DefaultRootWindow(watcher), XDamageReportRawRectangles);
  XSync(watcher, False);
  std::this_thread::sleep_for(50ms);
  while (XPending(watcher) > 0) {
    XEvent event;
    XNextEvent(watcher, &event);
  }
  nlohmann::json damage = nlohmann::json::array();
  std::thread damage_thread([&] {
    pollfd fd{ConnectionNumber(watcher), POLLIN, 0};
    while (!stop.load()) {
      if (XPending(watcher) == 0) {
        ::poll(&fd, 1, 5);
        continue;
      }
      XEvent event;
      XNextEvent(watcher, &event);
      if (event.type != damage_event + XDamageNotify) continue;
      const auto* notify = reinterpret_cast<XDamageNotifyEvent*>(&event);
      damage.push_back({now_ms(), notify->area.x, notify->area.y, notify->area.width, notify->area.height});
    }
    XDamageDestroy(watcher, damage_handle);
    XFlush(watcher);
  });

  auto next = Clock::now();
  for (std::size_t i = 0; i < moves.size(); i++) {
    std::this_thread::sleep_until(next);
    XTestFakeMotionEvent(input, -1, moves[i].x, moves[i].y, CurrentTime);
    XFlush(input);
    injected[i] = now_ms();
    sent.store(i + 1);
    next += gap;
  }
  const auto ink_end = Clock::now() + kInkDeadline;
  while (!all_inked.load() && Clock::now() < ink_end) std::this_thread::sleep_for(1ms);
  // Ink is read up to here: the release hands the stroke from the live canvas to the tiles.
  stop.store(true);
  poller.join();
  XTestFakeButtonEvent(input, 1, False, CurrentTime);
  XFlush(input);
  const double released_at = now_ms();
  damage_thread.join();

  nlohmann::json out;
  out["settled"] = settled;
  out["quietAfterPress"] = quiet_after_press;
  out["pressedAt"] = pressed_at;
  out["releasedAt"] = released_at;
  out["injected"] = injected;
  // Ink shows from the start of the last run of polls that saw it: the nib,
  // or predicted ink a later frame takes back, come and go before.
  nlohmann::json ink = nlohmann::json::array();
  for (std::size_t i = 0; i < moves.size(); i++) {
    std::optional<double> from;
    for (const Transition& t : changes[i]) from = t.inked ? std::optional<double>(t.at) : std::nullopt;
    ink.push_back(from ? nlohmann::json(*from) : nlohmann::json());
  }
  out["ink"] = ink;
  std::sort(poll_ms.begin(), poll_ms.end());
  out["pollMs"] = {{"n", poll_ms.size()},
                   {"p50", poll_ms.empty() ? 0 : poll_ms[poll_ms.size() / 2]},
                   {"max", poll_ms.empty() ? 0 : poll_ms.back()}};
  out["damage"] = damage;
  std::ofstream(argv[3]) << out.dump();
  framebuffer.reset();
  screen.reset();
  XCloseDisplay(input);
  XCloseDisplay(reader);
  XCloseDisplay(watcher);
  return 0;
}

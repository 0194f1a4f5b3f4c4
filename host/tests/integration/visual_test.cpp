// The glass kit and the booted shell in the host's own web view under Xvfb:
// the gallery test page (web/tests/e2e/pages), served on loopback, at three
// widths in light and dark, and the app's own page. The captures go to
// test-output/visual/ for review; each is checked against the same view with
// its controls hidden (testdata/visual-checks.json, shared with the Chromium
// checks): every control must have drawn something where the page says it is,
// and nothing else may differ.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/host_runner.h"
#include "support/test_pages.h"

namespace velto {
namespace {
namespace fs = std::filesystem;

// A PNG as 0xRRGGBB words (alpha dropped: captures are opaque).
class Picture {
 public:
  static std::optional<Picture> read(const fs::path& file) {
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create_from_png(file.c_str()), &cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    cairo_format_t format = cairo_image_surface_get_format(surface.get());
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return std::nullopt;
    cairo_surface_flush(surface.get());
    Picture picture(cairo_image_surface_get_width(surface.get()), cairo_image_surface_get_height(surface.get()));
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < picture.height_; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      for (int x = 0; x < picture.width_; ++x) picture.pixels_[picture.index(x, y)] = row[x] & 0xFFFFFFu;
    }
    return picture;
  }

  static Picture filled(int width, int height, std::uint32_t rgb) {
    Picture picture(width, height);
    std::fill(picture.pixels_.begin(), picture.pixels_.end(), rgb);
    return picture;
  }

  int width() const { return width_; }
  int height() const { return height_; }
  std::uint32_t at(int x, int y) const { return pixels_[index(x, y)]; }

 private:
  Picture(int width, int height) : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height) {}
  std::size_t index(int x, int y) const { return static_cast<std::size_t>(y) * width_ + x; }

  int width_;
  int height_;
  std::vector<std::uint32_t> pixels_;
};

struct Box {
  std::string label;
  int x, y, width, height;
};

// How far a capture may stray from the bare view (see testdata/visual-checks.json).
struct Limits {
  int channel_delta;    // a pixel differs when a channel moves by more than this
  double drawn_share;   // least share of a control's box that must differ
  double steady_share;  // most share that may differ away from every control
  int margin;           // room around a box for shadows and glows, counted as neither
};

const nlohmann::json& visual_checks() {
  static const nlohmann::json checks =
      nlohmann::json::parse(std::ifstream(test::source_root() / "testdata" / "visual-checks.json"));
  return checks;
}

Limits limits() {
  const nlohmann::json& limits = visual_checks()["limits"];
  return {limits["channelDelta"], limits["drawnShare"], limits["steadyShare"], limits["margin"]};
}

// The in-page routines of the Chromium checks (a module of plain functions), as a script.
std::string control_views() {
  std::ifstream in(test::source_root() / "web" / "tests" / "e2e" / "support" / "control-views.mjs");
  std::string script;
  for (std::string line; std::getline(in, line);) {
    script += (line.starts_with("export ") ? line.substr(7) : line) + "\n";
  }
  return script;
}

// A shot's scripts for the page's controls (a key of visual-checks.json): the
// boxes they show in the viewport, and the view with them hidden.
nlohmann::json control_scripts(const std::string& page) {
  const std::string controls = nlohmann::json(visual_checks()["controls"][page]).dump();
  return {{"report", control_views() + "return controlBoxes({ controls: " + controls +
                         ", origin: { x: 0, y: 0, width: innerWidth, height: innerHeight } });"},
          {"bare", control_views() + "hideControls({ controls: " + controls + ", hidden: true });"}};
}

bool differs(std::uint32_t a, std::uint32_t b, int delta) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > delta) return true;
  }
  return false;
}

// What is wrong with `shot` as a picture of the controls in `boxes`, given
// `bare`, the same view with those controls hidden. Empty when each box
// shows its control and the rest matches.
std::vector<std::string> drawing_faults(const Picture& shot, const Picture& bare, const std::vector<Box>& boxes,
                                        const Limits& limits) {
  if (shot.width() != bare.width() || shot.height() != bare.height()) {
    return {"the capture is " + std::to_string(shot.width()) + "x" + std::to_string(shot.height()) +
            ", the bare view " + std::to_string(bare.width()) + "x" + std::to_string(bare.height())};
  }
  if (boxes.empty()) return {"no controls in view"};
  std::vector<std::string> faults;
  std::vector<bool> near(static_cast<std::size_t>(shot.width()) * shot.height(), false);
  for (const Box& box : boxes) {
    const int left = std::max(0, box.x);
    const int top = std::max(0, box.y);
    const int right = std::min(shot.width(), box.x + box.width);
    const int bottom = std::min(shot.height(), box.y + box.height);
    if (right <= left || bottom <= top) continue;
    int changed = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) changed += differs(shot.at(x, y), bare.at(x, y), limits.channel_delta);
    }
    const double share = static_cast<double>(changed) / ((right - left) * (bottom - top));
    if (share < limits.drawn_share) faults.push_back(box.label + ": " + std::to_string(share * 100) + "% drawn");
    for (int y = std::max(0, top - limits.margin); y < std::min(shot.height(), bottom + limits.margin); ++y) {
      for (int x = std::max(0, left - limits.margin); x < std::min(shot.width(), right + limits.margin); ++x) {
        near[static_cast<std::size_t>(y) * shot.width() + x] = true;
      }
    }
  }
  int away = 0;
  int changed = 0;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      if (near[static_cast<std::size_t>(y) * shot.width() + x]) continue;
      ++away;
      changed += differs(shot.at(x, y), bare.at(x, y), limits.channel_delta);
    }
  }
  const double share = away == 0 ? 0.0 : static_cast<double>(changed) / away;
  if (share > limits.steady_share)
    faults.push_back("away from the controls " + std::to_string(share * 100) + "% differs");
  return faults;
}

std::string joined(const std::vector<std::string>& faults) {
  std::string text;
  for (const std::string& fault : faults) text += "\n  " + fault;
  return text;
}

// Each record's capture shows its controls; a blank picture and the bare
// view itself in its place do not.
void expect_controls_drawn(const nlohmann::json& record) {
  std::optional<Picture> shot = Picture::read(record["file"].get<std::string>());
  std::optional<Picture> bare = Picture::read(record.value("bare", ""));
  ASSERT_TRUE(shot && bare) << "cannot read the capture or its bare view";
  std::vector<Box> boxes;
  for (const nlohmann::json& box : record["report"]) {
    boxes.push_back({box["label"], box["x"], box["y"], box["width"], box["height"]});
  }
  ASSERT_EQ(shot->width(), record["page"]["innerWidth"]);
  ASSERT_EQ(shot->height(), record["page"]["innerHeight"]);
  EXPECT_EQ(joined(drawing_faults(*shot, *bare, boxes, limits())), "");
  // A capture read before the view has presented the page is one colour: the page's background.
  Picture blank = Picture::filled(shot->width(), shot->height(), shot->at(0, 0));
  EXPECT_NE(joined(drawing_faults(blank, *bare, boxes, limits())), "") << "a blank picture passed";
  EXPECT_NE(joined(drawing_faults(*bare, *bare, boxes, limits())), "") << "the view without its controls passed";
}

TEST(HostVisual, GlassKitRendersInTheSpecularTier) {
  test::HostHome home;
  test::TestPages pages(home.logs);
  ASSERT_TRUE(pages.ready()) << "the page server did not start";
  ASSERT_TRUE(fs::exists(test::source_root() / "build" / "web-test" / "gallery.html"));
  const fs::path out = test::source_root() / "test-output" / "visual";

  nlohmann::json shots = nlohmann::json::array();
  for (int width : {479, 859, 1499}) {
    for (std::string theme : {"light", "dark"}) {
      nlohmann::json shot = {{"name", "host-" + std::to_string(width) + "-" + theme},
                             {"url", pages.url("gallery.html") + "?theme=" + theme},
                             {"width", width},
                             {"height", 760},
                             {"ready", "#lg-svg-defs filter"}};
      shot.update(control_scripts("gallery"));
      shots.push_back(shot);
    }
  }
  nlohmann::json dialog = {{"name", "host-859-light-dialog"},
                           {"url", pages.url("gallery.html") + "?dialog=1"},
                           {"width", 859},
                           {"height", 760},
                           {"ready", "#lg-svg-defs filter"}};
  dialog.update(control_scripts("dialog"));
  shots.push_back(dialog);
  nlohmann::json spec = {{"dir", out.string()}, {"shots", shots}};

  test::PageRun run = test::run_in_page(home, "return { probeShots: " + spec.dump() + " };", std::chrono::seconds(150));
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& records = run.result["probeShots"];
  ASSERT_TRUE(records.is_array()) << run.result.dump();
  ASSERT_EQ(records.size(), shots.size()) << run.result.dump();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const nlohmann::json& record = records[i];
    const nlohmann::json& page = record["page"];
    SCOPED_TRACE(record["file"].get<std::string>() + " " + page.dump());
    EXPECT_EQ(page["innerWidth"], shots[i]["width"]);
    EXPECT_EQ(page["tier"], "specular");
    EXPECT_EQ(page["dark"], shots[i]["name"].get<std::string>().ends_with("dark"));
    EXPECT_EQ(page["filters"], 8);
    EXPECT_EQ(page["controlBackdrop"], "blur(12px) saturate(1.45)");
    EXPECT_EQ(page["dialogOpen"], shots[i]["name"].get<std::string>().ends_with("dialog"));
    expect_controls_drawn(record);
  }
}

TEST(HostVisual, BootedShellRendersAtThreeWidths) {
  test::HostHome home;
  const fs::path out = test::source_root() / "test-output" / "visual";
  nlohmann::json shots = nlohmann::json::array();
  for (int width : {479, 859, 1499}) {
    nlohmann::json shot = {
        {"name", "host-shell-" + std::to_string(width) + "-light"},
        // 640 px or less is the mobile reader unless the desktop is asked for.
        {"url", width <= 640 ? "velto-app://localhost/index.html?mobile=0" : "velto-app://localhost/index.html"},
        {"width", width},
        {"height", 760},
        // The library's heading: the start-up overlay has made way for it.
        {"ready", "[data-velto-ready] .lib-screen h1"}};
    shot.update(control_scripts("shell"));
    shots.push_back(shot);
  }
  nlohmann::json spec = {{"dir", out.string()}, {"shots", shots}};
  test::PageRun run = test::run_in_page(home, "return { probeShots: " + spec.dump() + " };", std::chrono::seconds(90));
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& records = run.result["probeShots"];
  ASSERT_TRUE(records.is_array()) << run.result.dump();
  ASSERT_EQ(records.size(), shots.size()) << run.result.dump();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const nlohmann::json& page = records[i]["page"];
    SCOPED_TRACE(records[i]["file"].get<std::string>() + " " + page.dump());
    EXPECT_EQ(page["innerWidth"], shots[i]["width"]);
    EXPECT_EQ(page["tier"], "specular");
    EXPECT_EQ(page["filters"], 8);
    expect_controls_drawn(records[i]);
  }
}

}  // namespace
}  // namespace velto

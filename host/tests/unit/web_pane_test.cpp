// The pure rules of web panes: addresses (the shared table), owners and
// bounds, anchors and their scripts, and the capture's crop.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"
#include "web_pane/pane_address.h"
#include "web_pane/pane_anchor.h"
#include "web_pane/pane_capture.h"
#include "web_pane/web_pane_state.h"

namespace velto::web_pane {
namespace {

// Calls the web pane functions directly with small inputs and compares their results and error
// texts exactly. Address cases come from a JSON table on disk, read afresh by this helper, while
// the other tests carry their tables inline. The registry test is the one whose steps depend on
// each other, since its inserts and closes act on one local registry. For the crop, one helper
// builds a PNG whose pixels encode their position and another decodes the result, so the test can
// tell which source pixel landed where.
nlohmann::json shared_cases() {
  std::ifstream in(test::source_root() / "testdata" / "url-cases.json");
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str())["webPaneAddress"];
}

TEST(WebPaneAddress, HostAgreesWithTheSharedTable) {
  const nlohmann::json cases = shared_cases();
  // A missing "webPaneAddress" key yields a JSON null of size 0, and the loop below would then
  // pass without checking anything. This count stops that, and also catches a table cut short.
  ASSERT_GT(cases.size(), 50u);
  for (const auto& c : cases) {
    auto checked = check_web_pane_address(c["input"].get<std::string>());
    // A refused address becomes JSON null, so one comparison covers both verdicts: the table's
    // "host" holds either the normalised href or null.
    nlohmann::json verdict = checked ? nlohmann::json(checked.value().href()) : nlohmann::json(nullptr);
    EXPECT_EQ(verdict, c["host"]) << c["input"];
  }
}

TEST(WebPaneAddress, MessagesTellCharactersFromPlaces) {
  struct Case {
    const char* input;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{{"https://a.com\\b", kInvalidAddressCharacters},
                                         {"https://a.com/\t", kInvalidAddressCharacters},
                                         {"https://a.com/\xc2\x85", kInvalidAddressCharacters},
                                         {"ftp://a.com/", kNotPublicAddress},
                                         {"https://intranet/", kNotPublicAddress},
                                         {"https://printer.local./", kNotPublicAddress},
                                         {"http://0x7f000001/", kNotPublicAddress}}) {
    auto checked = check_web_pane_address(c.input);
    ASSERT_FALSE(checked) << c.input;
    EXPECT_EQ(checked.error(), c.message) << c.input;
  }
  // Scheme and host are lowercased, the non-default port stays, and the empty path becomes "/".
  auto upper = check_web_pane_address("HTTPS://Example.COM:8443");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper.value().href(), "https://example.com:8443/");
}

TEST(WebPaneRegistry, OwnersIdsAndBounds) {
  struct Case {
    std::string window;
    std::string id;
    bool ok;
  };
  // An id may be 128 characters long but not 129 or empty, and dots and spaces are refused. Window
  // names are case-sensitive, and "popout-" passes even with nothing after the prefix.
  for (const Case& c : std::vector<Case>{{"main", std::string(128, 'a'), true},
                                         {"main", std::string(129, 'a'), false},
                                         {"main", "", false},
                                         {"main", "a.b", false},
                                         {"main", "a b", false},
                                         {"popout-", "p-1_X", true},
                                         {"popup-1", "p1", false},
                                         {"Main", "p1", false}}) {
    EXPECT_EQ(bool(check_pane_owner(c.window, c.id)), c.ok) << c.window << " " << c.id;
  }
  // The upper limit for x is inclusive. NaN needs its own case because every ordered comparison
  // with it is false, so a check written as "too small or too large" would let it through.
  EXPECT_TRUE(bounds_in_range({65536, 0, 1, 1}));
  EXPECT_FALSE(bounds_in_range({65536.5, 0, 1, 1}));
  EXPECT_FALSE(bounds_in_range({0, -0.5, 1, 1}));
  EXPECT_FALSE(bounds_in_range({0, 0, std::nan(""), 1}));

  WebPaneRegistry registry;
  ASSERT_TRUE(registry.insert_pane({"main", "p3"}, {0, 0, 10, 10}));
  EXPECT_EQ(registry.get_pane({"main", "p3"}).value().label, "study-main-p3");
  // A second insert for the same window and id is refused rather than replacing the first; the
  // width of 10 read at the end shows the old bounds survived.
  EXPECT_EQ(registry.insert_pane({"main", "p3"}, {0, 0, 5, 5}).error(), "Web pane is already open");
  // The same id in another window is a separate pane, so closing popout-a's panes must leave
  // main's p3 open.
  EXPECT_TRUE(registry.insert_pane({"popout-a", "p3"}, {0, 0, 10, 10}));
  registry.close_panes_of_window("popout-a");
  EXPECT_EQ(registry.get_pane({"popout-a", "p3"}).error(), kPaneClosed);
  EXPECT_EQ(registry.get_pane({"main", "p3"}).value().bounds.width, 10);
}

TEST(WebPaneAnchor, NumbersAndChecks) {
  // Output has no exponent however small or large the value, and negative zero loses its sign.
  EXPECT_EQ(shortest_fixed(12.5), "12.5");
  EXPECT_EQ(shortest_fixed(3.0), "3");
  EXPECT_EQ(shortest_fixed(0.000001), "0.000001");
  EXPECT_EQ(shortest_fixed(-0.0), "0");
  EXPECT_EQ(shortest_fixed(1e21), "1000000000000000000000");

  struct Case {
    const char* json;
    const char* error;  // nullptr: valid
  };
  // A null timestamp counts as absent, and -0.0 is not treated as negative. The repeated url must
  // be an error, since a plain JSON parse would quietly keep just one of the two.
  for (const Case& c : std::vector<Case>{
           {R"({"url":"https://a.com/","scrollY":-1})", kInvalidPlaybackPosition},
           {R"({"url":"https://a.com/","timestampSec":-2})", kInvalidPlaybackPosition},
           {R"({"url":"https://a.com/","timestampSec":null})", nullptr},
           {R"({"url":"https://a.com/","timestampSec":-0.0})", nullptr},
           {R"({"url":"https://a.com/"})", nullptr},
           {R"({"url":"http://127.0.0.1/"})", kNotPublicAddress},
           {R"({"url":"https://a.com/","url":"https://b.com/"})", "duplicate field `url`"},
           {R"(null)", "invalid type: null, expected an anchor"},
       }) {
    auto anchor = anchor_from_text(c.json);
    // Reading and checking fail separately, so a read error is carried into the same result type
    // and each row needs just one expected message.
    Result<Url> checked = anchor ? check_anchor(anchor.value()) : Result<Url>(make_error(anchor.error()));
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << c.json << ": " << (checked ? "" : checked.error());
    } else {
      ASSERT_FALSE(checked) << c.json;
      EXPECT_EQ(checked.error(), c.error) << c.json;
    }
  }
  // Keys are written in a fixed order whatever the input order, unknown ones are dropped, and an
  // unset timestamp is left out. The fragment is kept, and 40 comes back as 40.0.
  Anchor read = anchor_from_text(R"({"scrollY":40,"url":"https://a.com/#x","extra":1})").value();
  EXPECT_EQ(read.to_json().dump(), R"({"url":"https://a.com/#x","scrollY":40.0})");
  read.timestamp_sec = 1.5;
  EXPECT_EQ(read.to_json().dump(), R"({"url":"https://a.com/#x","timestampSec":1.5,"scrollY":40.0})");
  const std::string script = build_seek_script(read);
  EXPECT_TRUE(script.starts_with("(() => {\n          const time = 1.5, y = 40;")) << script;
  EXPECT_TRUE(script.ends_with("})()"));
  EXPECT_EQ(without_fragment("https://a.com/p?q#f"), "https://a.com/p?q");
}

// An 8-bit RGBA image whose every pixel names its own place: (x, y, 7, 255).
std::string numbered_png(png_uint_32 width, png_uint_32 height) {
  std::vector<png_byte> pixels(width * height * 4);
  for (png_uint_32 y = 0; y < height; ++y) {
    for (png_uint_32 x = 0; x < width; ++x) {
      png_byte* p = &pixels[(y * width + x) * 4];
      // The cast wraps at 256, so x = 300 is stored as 44. Expected values must be cast the same
      // way.
      p[0] = static_cast<png_byte>(x);
      p[1] = static_cast<png_byte>(y);
      p[2] = 7;
      p[3] = 255;
    }
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // This pass only measures. The second call writes and updates size to the bytes used, to which
  // the string is then trimmed.
  png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr);
  std::string png(size, '\0');
  png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr);
  png.resize(size);
  return png;
}

// Stays at zero size with no pixels when the input cannot be read as a PNG.
struct Decoded {
  png_uint_32 width = 0, height = 0;
  std::vector<png_byte> rgba;
};

Decoded decode(const std::string& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Decoded out;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
  // Must follow the header read, which fills in the image's own format, and precede
  // PNG_IMAGE_SIZE, which depends on it.
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr);
  return out;
}

TEST(WebPaneCapture, RegionsAndCrop) {
  const Bounds pane{0, 0, 400, 300};
  struct Case {
    std::optional<Bounds> region;
    const char* error;
  };
  // 300 + 100 = 400 just touches the pane's right edge and passes, while 301 + 100 = 401 does not.
  // A negative origin gets the bounds error instead of the visibility one.
  for (const Case& c : std::vector<Case>{{std::nullopt, nullptr},
                                         {Bounds{300, 0, 100, 10}, nullptr},
                                         {Bounds{301, 0, 100, 10}, "Capture is outside the visible pane"},
                                         {Bounds{0, 0, 0, 10}, "Capture is outside the visible pane"},
                                         {Bounds{-1, 0, 10, 10}, kInvalidBounds}}) {
    auto region = validate_capture_region(pane, c.region);
    if (c.error == nullptr) {
      EXPECT_TRUE(region);
    } else {
      ASSERT_FALSE(region);
      EXPECT_EQ(region.error(), c.error);
    }
  }
  // Leaving out the region does not skip the size check: an empty pane still fails.
  EXPECT_EQ(validate_capture_region({0, 0, 0, 0}, std::nullopt).error(), "Capture is outside the visible pane");

  // The display doubles every CSS pixel: {10, 10, 100, 50} is 200 × 100 from (20, 20).
  const std::string preview = numbered_png(800, 600);
  // A region covering the whole pane gives back the same bytes.
  EXPECT_EQ(crop_preview_png(preview, pane, {0, 0, 400, 300}).value(), preview);
  auto cut = crop_preview_png(preview, pane, {10, 10, 100, 50});
  ASSERT_TRUE(cut) << cut.error();
  Decoded d = decode(cut.value());
  // The size has to hold before the pixels are indexed below.
  ASSERT_EQ(d.width, 200u);
  ASSERT_EQ(d.height, 100u);
  // The four corners are enough to expose a shift or a wrong scale. The far one, (199, 99), must
  // come from (219, 119), still below 256, so no value wraps.
  for (png_uint_32 y : {0u, 99u}) {
    for (png_uint_32 x : {0u, 199u}) {
      const png_byte* p = &d.rgba[(y * d.width + x) * 4];
      EXPECT_EQ(p[0], static_cast<png_byte>(20 + x));
      EXPECT_EQ(p[1], static_cast<png_byte>(20 + y));
    }
  }
  // So thin that the scaled edges round to the same pixel.
  EXPECT_EQ(crop_preview_png(numbered_png(4, 3), pane, {100, 100, 1e-300, 1e-300}).error(),
            "Unsupported preview format or empty region");
  EXPECT_FALSE(crop_preview_png("not a png", pane, {0, 0, 10, 10}));
  EXPECT_TRUE(png_data_url("\x89PNG").starts_with("data:image/png;base64,iVBORw"));
}

}  // namespace
}  // namespace velto::web_pane

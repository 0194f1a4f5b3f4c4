/*
 * Checks a requested region of a web pane, cuts it out of the pane's preview PNG and writes PNG
 * bytes as a data URL. The region goes through validate_capture_region first; its result and the
 * preview then go to crop_preview_png, whose output png_data_url encodes. Nothing is kept between
 * calls, and libpng's failures come back as error results with its own message.
 */
#include "web_pane/pane_capture.h"

#include <glib.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace velto::web_pane {
namespace {

constexpr const char* kUnsupported = "Unsupported preview format or empty region";

// Clamps before the cast, because converting a double outside the target's range is undefined: NaN
// and negatives become 0, huge values the 32-bit maximum.
std::size_t to_pixel(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::size_t>(value);
}

// Frees libpng's read or write state on each early return. The struct must be zeroed and carry the
// version before libpng accepts it.
struct ImageGuard {
  png_image image{};
  ImageGuard() {
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
  }
  ~ImageGuard() { png_image_free(&image); }
};

}  // namespace

Result<Bounds> validate_capture_region(const Bounds& pane, const std::optional<Bounds>& region) {
  // Without a region the origin is 0,0 at the pane's size, so a hidden pane of zero width or
  // height is refused below.
  Bounds wanted = region.value_or(Bounds{0, 0, pane.width, pane.height});
  if (!bounds_in_range(wanted)) return make_error(kInvalidBounds);
  if (wanted.x + wanted.width > pane.width || wanted.y + wanted.height > pane.height || wanted.width == 0 ||
      wanted.height == 0) {
    return make_error("Capture is outside the visible pane");
  }
  return wanted;
}

Result<std::string> crop_preview_png(const std::string& png, const Bounds& pane, const Bounds& region) {
  // A validated region as large as the pane leaves no room for an offset, so comparing sizes is
  // enough.
  if (region.width == pane.width && region.height == pane.height) return png;
  ImageGuard in;
  if (!png_image_begin_read_from_memory(&in.image, png.data(), png.size())) {
    return make_error(std::string("cannot read the preview: ") + in.image.message);
  }
  // Only 8-bit truecolour previews are cut; anything else would need conversion.
  png_uint_32 format = in.image.format;
  if ((format & PNG_FORMAT_FLAG_COLORMAP) != 0 || (format & PNG_FORMAT_FLAG_LINEAR) != 0 ||
      (format & PNG_FORMAT_FLAG_COLOR) == 0) {
    return make_error(kUnsupported);
  }
  const std::size_t width = in.image.width;
  const std::size_t height = in.image.height;
  const std::size_t channels = PNG_IMAGE_SAMPLE_CHANNELS(format);
  const std::size_t row = width * channels;
  // Both tests divide so that no product can wrap. Four channels at 8192 by 8192 give rows of
  // 32768 bytes, exactly the limit, and pass.
  if (width == 0 || height == 0 || row / channels != width || row > kMaxDecodedBytes / height) {
    return make_error("Web pane is too large");
  }
  const double sx = static_cast<double>(width) / pane.width;
  const double sy = static_cast<double>(height) / pane.height;
  // Edges round outward so partly covered pixels are kept. With a pane 400 wide and a preview 800
  // wide, x 10.25 and width 20 give left 20 and right 61.
  const std::size_t left = to_pixel(std::floor(region.x * sx));
  const std::size_t top = to_pixel(std::floor(region.y * sy));
  const std::size_t right = std::min(to_pixel(std::ceil((region.x + region.width) * sx)), width);
  const std::size_t bottom = std::min(to_pixel(std::ceil((region.y + region.height) * sy)), height);
  if (right <= left || bottom <= top) return make_error(kUnsupported);

  std::vector<png_byte> pixels(row * height);
  if (!png_image_finish_read(&in.image, nullptr, pixels.data(), static_cast<png_int_32>(row), nullptr)) {
    return make_error(std::string("cannot decode the preview: ") + in.image.message);
  }
  const std::size_t out_row = (right - left) * channels;
  std::vector<png_byte> cut(out_row * (bottom - top));
  for (std::size_t y = top; y < bottom; ++y) {
    std::memcpy(cut.data() + (y - top) * out_row, pixels.data() + y * row + left * channels, out_row);
  }

  ImageGuard out;
  out.image.width = static_cast<png_uint_32>(right - left);
  out.image.height = static_cast<png_uint_32>(bottom - top);
  out.image.format = format;
  png_alloc_size_t size = 0;
  // This first call writes nothing and yields the size to allocate; the second fills the buffer
  // and sets size to the bytes written.
  if (!png_image_write_get_memory_size(out.image, size, 0, cut.data(), static_cast<png_int_32>(out_row), nullptr)) {
    return make_error(std::string("cannot encode the region: ") + out.image.message);
  }
  std::string encoded(size, '\0');
  if (!png_image_write_to_memory(&out.image, encoded.data(), &size, 0, cut.data(), static_cast<png_int_32>(out_row),
                                 nullptr)) {
    return make_error(std::string("cannot encode the region: ") + out.image.message);
  }
  encoded.resize(size);
  return encoded;
}

std::string png_data_url(std::string_view png) {
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
  // The text is copied into the string before glib's buffer is freed.
  std::string url = std::string("data:image/png;base64,") + base64;
  g_free(base64);
  return url;
}

}  // namespace velto::web_pane

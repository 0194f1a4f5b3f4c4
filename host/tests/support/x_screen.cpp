/*
 * Reads pixels from the root window of an X display, over a connection opened and closed within
 * each call. One function counts exact colour matches over the whole screen, the other copies out
 * a rectangle. Both fetch the image in one request, so the pixels come from a single reply.
 */
#include "support/x_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velto::test {

std::optional<long> count_screen_colour(const std::string& name, int red, int green, int blue) {
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return std::nullopt;
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) {
    XCloseDisplay(display);
    return std::nullopt;
  }
  long count = 0;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      // The shifts expect eight bits per channel with red on top: 0x1E90FF splits into 30, 144 and
      // 255. A screen with another layout would give wrong values.
      int r = static_cast<int>((pixel & image->red_mask) >> 16);
      int g = static_cast<int>((pixel & image->green_mask) >> 8);
      int b = static_cast<int>(pixel & image->blue_mask);
      if (r == red && g == green && b == blue) ++count;
    }
  }
  // This frees the pixel data along with the image structure.
  XDestroyImage(image);
  XCloseDisplay(display);
  return count;
}

// The rectangle must lie within the screen: X answers one that reaches outside with BadMatch, and
// Xlib's default error handler ends the process.
std::optional<std::vector<std::uint32_t>> screen_pixels(const std::string& name, int x, int y, int width, int height) {
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return std::nullopt;
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    XCloseDisplay(display);
    return std::nullopt;
  }
  std::vector<std::uint32_t> pixels;
  pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < image->height; ++row) {
    for (int col = 0; col < image->width; ++col) {
      const unsigned long pixel = XGetPixel(image, col, row);
      // Masking drops bits that belong to no channel, such as the padding byte of a 32-bit pixel,
      // so equal colours compare equal.
      pixels.push_back(static_cast<std::uint32_t>(pixel & (image->red_mask | image->green_mask | image->blue_mask)));
    }
  }
  XDestroyImage(image);
  XCloseDisplay(display);
  return pixels;
}

}  // namespace velto::test

// WebKitGTK hands a tablet's pen to the page as a mouse with pressure 0.5 and
// no tilt. The view's GDK events still carry the stylus axes, so the host
// sends them to the page beside each event, where they turn the mouse events
// back into pen events.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace velto::desktop {

inline constexpr const char* kStylusSampleEvent = "velto://stylus-sample";

enum class StylusPhase { Down, Move, Up, Out };

// One pointer event of a pen or eraser, in the view's coordinates.
struct StylusInput {
  StylusPhase phase = StylusPhase::Move;
  double x = 0, y = 0;
  std::optional<double> pressure;  // 0..1
  std::optional<double> x_tilt;    // GDK's -1..1
  std::optional<double> y_tilt;
  unsigned state = 0;   // GDK modifier mask before the event
  unsigned button = 0;  // the button a press or release changes
  bool eraser = false;
};

// The page's sample: pointer-event buttons, pressure (0 without contact) and tilt in degrees.
nlohmann::ordered_json stylus_sample(const StylusInput& input);

// The phase, point, buttons and modifiers of a pointer event, whatever its
// device, without axes; nothing for other events.
std::optional<StylusInput> pointer_event_input(GdkEvent* event);

// Reads a pen or eraser event; nothing for any other device or event.
std::optional<StylusInput> read_stylus_event(GdkEvent* event);

// Replaces the reader (test hosts use this to make a pen of the X server's
// synthetic pointer, which has no axes).
void set_stylus_reader(std::function<std::optional<StylusInput>(GdkEvent*)> reader);

// Sends the stylus samples of `view`'s events to `send`, ahead of WebKit's own handling.
void forward_stylus_axes(GtkWidget* view, std::function<void(const nlohmann::ordered_json&)> send);

}  // namespace velto::desktop

/*
 * Turns pen and eraser events from GDK into JSON samples and passes them to a callback.
 * forward_stylus_axes hooks the view's "event" signal; on_event gives each event to the current
 * reader, and what the reader accepts goes through stylus_sample to the callback. The reader is
 * one process-wide slot without a lock, shared by all forwarded views, and is read_stylus_event
 * until set_stylus_reader replaces it.
 */
#include "desktop/stylus_axes.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velto::desktop {
namespace {

// Pointer-event button bits: contact, barrel, middle; an eraser's contact is 32.
constexpr unsigned kContact = 1, kBarrel = 2, kMiddle = 4, kEraser = 32;

// GDK numbers the middle button 2 and the right one 3, while the page's bits are 4 for middle and
// 2 for barrel, so the two cross over here. Any other button gives 0, which leaves the mask
// unchanged on a press or release.
unsigned bit_of(unsigned gdk_button, bool eraser) {
  switch (gdk_button) {
    case 1:
      return eraser ? kEraser : kContact;
    case 2:
      return kMiddle;
    case 3:
      return kBarrel;
    default:
      return 0;
  }
}

// Scales -1..1 to whole degrees: 0.5 gives 45, and 1.3 is clamped to 90. A missing or non-finite
// axis counts as an upright pen.
double tilt_degrees(std::optional<double> axis) {
  if (!axis || !std::isfinite(*axis)) return 0;
  return std::round(std::clamp(*axis, -1.0, 1.0) * 90.0);
}

std::function<std::optional<StylusInput>(GdkEvent*)>& reader() {
  static std::function<std::optional<StylusInput>(GdkEvent*)> current = [](GdkEvent* event) {
    return read_stylus_event(event);
  };
  return current;
}

// Keeps an axis the event lacks apart from one that reads 0; stylus_sample treats the two
// differently for pressure.
std::optional<double> axis(GdkEvent* event, GdkAxisUse use) {
  double value = 0;
  if (!gdk_event_get_axis(event, use, &value)) return std::nullopt;
  return value;
}

// The signal handler's user data, on the heap because it must outlive forward_stylus_axes.
struct Forwarding {
  std::function<void(const nlohmann::ordered_json&)> send;
};

gboolean on_event(GtkWidget*, GdkEvent* event, gpointer data) {
  if (std::optional<StylusInput> input = reader()(event)) static_cast<Forwarding*>(data)->send(stylus_sample(*input));
  return FALSE;  // WebKit still handles the event
}

}  // namespace

nlohmann::ordered_json stylus_sample(const StylusInput& input) {
  unsigned buttons = 0;
  if (input.state & GDK_BUTTON1_MASK) buttons |= bit_of(1, input.eraser);
  if (input.state & GDK_BUTTON2_MASK) buttons |= kMiddle;
  if (input.state & GDK_BUTTON3_MASK) buttons |= kBarrel;
  // GDK's state is the one before the event: a press adds its button, a release removes it.
  if (input.phase == StylusPhase::Down) buttons |= bit_of(input.button, input.eraser);
  // A pen lifted with only button 1 in the state goes from 1 to 0 here, so the contact test below
  // already sees it off the surface.
  if (input.phase == StylusPhase::Up) buttons &= ~bit_of(input.button, input.eraser);
  const bool contact = (buttons & (kContact | kEraser)) != 0;
  // Contact without a pressure axis reports 0.5, the pointer-event value for hardware that cannot
  // measure pressure.
  double pressure = contact ? std::clamp(input.pressure.value_or(0.5), 0.0, 1.0) : 0.0;
  // The clamp lets NaN through because its comparisons are all false, and JSON has no way to write
  // NaN.
  if (!std::isfinite(pressure)) pressure = contact ? 0.5 : 0.0;
  // Indexed by the enum's value, so the order must stay that of StylusPhase.
  static constexpr const char* kPhases[] = {"down", "move", "up", "out"};
  return {{"phase", kPhases[static_cast<int>(input.phase)]},
          {"x", input.x},
          {"y", input.y},
          {"pressure", pressure},
          {"tiltX", tilt_degrees(input.x_tilt)},
          {"tiltY", tilt_degrees(input.y_tilt)},
          {"buttons", buttons},
          {"eraser", input.eraser}};
}

std::optional<StylusInput> pointer_event_input(GdkEvent* event) {
  StylusInput input;
  switch (gdk_event_get_event_type(event)) {
    case GDK_BUTTON_PRESS:
      input.phase = StylusPhase::Down;
      break;
    case GDK_BUTTON_RELEASE:
      input.phase = StylusPhase::Up;
      break;
    case GDK_MOTION_NOTIFY:
    case GDK_ENTER_NOTIFY:  // WebKit turns the crossing into a move of its own
      input.phase = StylusPhase::Move;
      break;
    case GDK_PROXIMITY_OUT:
    case GDK_LEAVE_NOTIFY:
      input.phase = StylusPhase::Out;
      break;
    // GDK's double and triple press events land here too; they come on top of an ordinary press,
    // which has been counted already.
    default:
      return std::nullopt;
  }
  // A proximity event carries no coordinates, so its x and y stay 0.
  gdk_event_get_coords(event, &input.x, &input.y);
  GdkModifierType state{};
  if (gdk_event_get_state(event, &state)) input.state = state;
  guint button = 0;
  if (gdk_event_get_button(event, &button)) input.button = button;
  return input;
}

std::optional<StylusInput> read_stylus_event(GdkEvent* event) {
  // The source device is the physical one; the event's plain device may be the master pointer,
  // which does not tell a pen from a mouse.
  GdkDevice* device = gdk_event_get_source_device(event);
  if (device == nullptr) return std::nullopt;
  const GdkInputSource source = gdk_device_get_source(device);
  if (source != GDK_SOURCE_PEN && source != GDK_SOURCE_ERASER) return std::nullopt;
  std::optional<StylusInput> input = pointer_event_input(event);
  if (!input) return std::nullopt;
  input->pressure = axis(event, GDK_AXIS_PRESSURE);
  input->x_tilt = axis(event, GDK_AXIS_XTILT);
  input->y_tilt = axis(event, GDK_AXIS_YTILT);
  input->eraser = source == GDK_SOURCE_ERASER;
  return input;
}

// The new reader must hold a callable, since on_event calls it unchecked.
void set_stylus_reader(std::function<std::optional<StylusInput>(GdkEvent*)> next) { reader() = std::move(next); }

void forward_stylus_axes(GtkWidget* view, std::function<void(const nlohmann::ordered_json&)> send) {
  gtk_widget_add_events(view, GDK_PROXIMITY_OUT_MASK);
  auto* forwarding = new Forwarding{std::move(send)};
  // The connection owns the Forwarding: GLib runs the last lambda when the handler goes away, at
  // the latest with the view.
  g_signal_connect_data(
      view, "event", G_CALLBACK(on_event), forwarding,
      [](gpointer data, GClosure*) { delete static_cast<Forwarding*>(data); }, GConnectFlags{});
}

}  // namespace velto::desktop

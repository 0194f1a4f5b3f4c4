// The stylus samples the host sends beside its web view's pointer events.
#include <gtest/gtest.h>

#include "desktop/stylus_axes.h"

namespace velto::desktop {
namespace {

struct Case {
  const char* name;
  StylusInput input;
  const char* phase;
  unsigned buttons;
  double pressure;
};

class StylusSampleTest : public testing::TestWithParam<Case> {};

TEST_P(StylusSampleTest, MapsGdkStateToPointerEventFields) {
  const Case& c = GetParam();
  nlohmann::ordered_json sample = stylus_sample(c.input);
  EXPECT_EQ(sample["phase"], c.phase);
  EXPECT_EQ(sample["buttons"], c.buttons);
  EXPECT_DOUBLE_EQ(sample["pressure"].get<double>(), c.pressure);
}

StylusInput input(StylusPhase phase, unsigned state, unsigned button, std::optional<double> pressure,
                  bool eraser = false) {
  StylusInput in;
  in.phase = phase;
  in.state = state;
  in.button = button;
  in.pressure = pressure;
  in.eraser = eraser;
  return in;
}

INSTANTIATE_TEST_SUITE_P(
    Samples, StylusSampleTest,
    testing::Values(
        // A press's state is the one before it: the tip adds contact.
        Case{"TipDown", input(StylusPhase::Down, 0, 1, 0.4), "down", 1, 0.4},
        Case{"DragWithBarrel", input(StylusPhase::Move, GDK_BUTTON1_MASK | GDK_BUTTON3_MASK, 0, 0.7), "move", 3, 0.7},
        // Hovering reports no pressure, whatever the axis says.
        Case{"Hover", input(StylusPhase::Move, 0, 0, 0.2), "move", 0, 0},
        // A release's state still holds the button it releases.
        Case{"TipUp", input(StylusPhase::Up, GDK_BUTTON1_MASK, 1, 0.1), "up", 0, 0},
        Case{"EraserDrag", input(StylusPhase::Move, GDK_BUTTON1_MASK, 0, 0.5, true), "move", 32, 0.5},
        // A device without a pressure axis still presses at the default force.
        Case{"NoPressureAxis", input(StylusPhase::Down, 0, 1, std::nullopt), "down", 1, 0.5},
        Case{"PressureClamped", input(StylusPhase::Move, GDK_BUTTON1_MASK, 0, 1.7), "move", 1, 1.0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(StylusSample, TiltBecomesDegreesAndMissingAxesAreLevel) {
  StylusInput in;
  in.x_tilt = 0.3;
  in.y_tilt = -2.0;  // out of GDK's range: held at the edge
  nlohmann::ordered_json sample = stylus_sample(in);
  EXPECT_EQ(sample["tiltX"], 27);
  EXPECT_EQ(sample["tiltY"], -90);
  EXPECT_EQ(stylus_sample(StylusInput{})["tiltX"], 0);
}

}  // namespace
}  // namespace velto::desktop

// The settings dialog's tray switch in the real window under Xvfb, by XTest
// from the library's "设置": turned off, a close from the window manager ends
// the program; the next start hands the stored choice to the host, turned on
// there a close hides the window; a third start finds it on.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"

namespace velto {
namespace {
using namespace std::chrono_literals;

// The host's tray choice once the page has had time to send the stored one.
constexpr const char* kHostTray = R"JS(
    const host = window.__VELTO_HOST__;
    const hostTray = async (want) => {
      for (let i = 0; i < 200; i++) {
        if ((await host.invoke("get_minimize_to_tray", {})) === want) return want;
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
      return await host.invoke("get_minimize_to_tray", {});
    };
)JS";

// Opens the switch's tab, names the switch and waits for it to read `want`
// in the store and in the host.
std::string flip_to(bool want) {
  // flip_to builds the page's half of a flip; the test's half is flip, which answers its marks in
  // the same order. The text ends without a return, so the caller appends what the page does next:
  // wait for ever, or watch the window close.
  const std::string value = want ? "true" : "false";
  // atStart is read while waiting for the opposite of WANT, since a flip has to begin from the
  // other value. hostTray gives up after 200 tries of 25 ms, about 5 s, and returns what the host
  // really holds, so a mismatch reaches the checks as a value. Positions are taken only after
  // settled, because a dialog still moving would send the click elsewhere. The scroll step centres
  // the switch: with its centre at 710 and the scroll area's at 300, scrollTop grows by 410.
  // elementFromPoint then proves that nothing covers it.
  return test::app_store_prelude() + test::page_input_helpers() + test::page_settle_helpers() + kHostTray + R"JS(
    const WANT = )JS" +
         value +
         R"JS(;
    const atStart = await hostTray(!WANT);
    mark("settings", centreOf(await byText("设置")));
    const tab = await until(() => [...document.querySelectorAll("[role=tab]")].find((t) => t.textContent.includes("云存储与同步") && visible(t)), "the cloud tab");
    await settled();
    mark("tab", centreOf(tab));
    const toggle = await until(() => tab.getAttribute("aria-selected") === "true" && document.querySelector("[aria-label='关闭窗口时最小化到系统托盘']"), "the tray switch");
    // The dialog puts a new tab at its top once it shows; scrolled to the switch after that.
    await settled();
    await settled();
    for (let e = toggle.parentElement; e; e = e.parentElement) {
      if (e.scrollHeight <= e.clientHeight || !/auto|scroll/.test(getComputedStyle(e).overflowY)) continue;
      const r = toggle.getBoundingClientRect();
      const v = e.getBoundingClientRect();
      e.scrollTop += r.top + r.height / 2 - (v.top + v.height / 2);
    }
    await steady(toggle, "the switch to keep its place");
    await settled();
    const box = toggle.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    if (hit !== toggle) throw new Error("the switch cannot be reached: at its centre " + (hit?.outerHTML.slice(0, 120) ?? "nothing") + ", box " + JSON.stringify(box));
    const seen = [];
    for (const type of ["pointerdown", "click", "change"]) toggle.addEventListener(type, () => seen.push(type));
    mark("switch", { ...centreOf(toggle), checked: toggle.checked, atStart });
    await until(() => store().workspaceSettings.minimizeToTray === WANT, "the stored choice", 1200).catch((error) => {
      throw new Error(error.message + " (the switch saw " + JSON.stringify(seen) + ")");
    });
    const now = await hostTray(WANT);
    // The dialog closed, as a user leaves it before closing the window.
    const close = await until(() => [...document.querySelectorAll("dialog[open] button")].find((b) => b.getAttribute("aria-label") === "关闭" && visible(b)), "the dialog's close");
    mark("close", centreOf(close));
    await until(() => !document.querySelector("dialog[open]"), "the dialog closed");
    await settled();
    mark("flipped", { host: now, checked: toggle.checked });
)JS";
}

// Answers the marks of flip_to with real clicks. sw receives what the page saw just before the
// switch was clicked, flipped what it saw after the dialog closed. The result carries the name of
// the step that did not come, or the input's own message, to the caller's ASSERT_TRUE.
testing::AssertionResult flip(test::StartedHost& host, test::PageInput& input, nlohmann::json& sw,
                              nlohmann::json& flipped) {
  // The same names in the same order as the script marks them; a step added on one side has to be
  // added on the other.
  for (const char* step : {"settings", "tab", "switch", "close"}) {
    const nlohmann::json place = test::next_step(host, step);
    if (place.is_null()) return testing::AssertionFailure() << step;
    // Only this mark carries checked and atStart beside the position.
    if (std::string(step) == "switch") sw = place;
    if (auto hovered = input.hover(test::screen_point(place)); !hovered) return hovered;
    if (auto clicked = input.click(test::screen_point(place)); !clicked) return clicked;
  }
  flipped = test::next_step(host, "flipped");
  if (flipped.is_null()) return testing::AssertionFailure() << "flipped";
  return testing::AssertionSuccess();
}

// The three starts share one home, which is how the choice gets from one to the next. Each start
// is over before the following one begins.
TEST(SettingsWindow, TheTraySwitchDecidesWhatAClosingWindowDoesAndOutlivesARestart) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  test::HostOptions options;
  // With this off, the end of a script does not end the host, so an exit can be put down to the
  // close.
  options.exit_after_script = false;
  options.env["VELTO_PROBE_TRAY_HOST"] = "1";

  {
    // Off: the close ends the program.
    test::StartedHost host = test::start_host(home, flip_to(false) + "await new Promise(() => {});", options);
    test::PageInput input(host);
    nlohmann::json sw, flipped;
    ASSERT_TRUE(flip(host, input, sw, flipped));
    // A new home has no stored choice, so this and the next check are about the default, once in
    // the dialog and once in the host.
    EXPECT_EQ(sw["checked"], true) << "the switch starts on";
    EXPECT_EQ(sw["atStart"], true);
    EXPECT_EQ(flipped["checked"], false);
    EXPECT_EQ(flipped["host"], false);
    // flipped has come, so the page has already asked the host for its choice; a close sent
    // earlier could still meet the old one.
    ASSERT_TRUE(input.close_window());
    // The script waits on a promise that never settles, so it cannot be what ends the program.
    test::PageRun run = test::finish_host(host, 60s);
    EXPECT_EQ(run.exit_code, 0) << "a close with the tray off did not end the program: " << run.stderr_text;
  }
  {
    // The next start gets the stored choice; on again, a close hides the window.
    test::StartedHost host = test::start_host(home, flip_to(true) + R"JS(
      mark("closing");
      for (let i = 0; i < 400 && (await host.invoke("plugin:window|is_visible", {})); i++)
        await new Promise((resolve) => setTimeout(resolve, 25));
      mark("closed", { visible: await host.invoke("plugin:window|is_visible", {}), tray: await host.invoke("get_minimize_to_tray", {}) });
      await new Promise(() => {});
    )JS",
                                              options);
    test::PageInput input(host);
    nlohmann::json sw, flipped;
    ASSERT_TRUE(flip(host, input, sw, flipped));
    EXPECT_EQ(sw["checked"], false) << "the switch did not keep its choice";
    // The page sends the stored choice some time after loading. atStart waits up to 5 s for false,
    // so true here means that it did not arrive in that time.
    EXPECT_EQ(sw["atStart"], false) << "the host did not get the stored choice at start";
    EXPECT_EQ(flipped["checked"], true);
    EXPECT_EQ(flipped["host"], true);
    // Comes right before the page starts to watch its window, so the close falls into that watch.
    ASSERT_FALSE(test::next_step(host, "closing").is_null());
    ASSERT_TRUE(input.close_window());
    // The page asks for visibility up to 400 times 25 ms apart, about 10 s, and then marks what it
    // found either way; 30 s leaves room for that.
    const nlohmann::json closed = test::next_step(host, "closed", 30s);
    EXPECT_EQ(closed["visible"], false) << closed.dump();
    EXPECT_EQ(closed["tray"], true);
    // A wait of 0 ms only asks: no value means that the process is still running behind its hidden
    // window.
    EXPECT_FALSE(test::wait_for(host.child, 0ms).has_value()) << "a close with the tray on ended the program";
    // The hidden program would go on running, and a later launch in the same home hands over to a
    // running instance, so it has to be gone before the third start.
    test::kill_child(host.child, SIGTERM);
    test::wait_for(host.child, 10s);
  }
  // Touches no switch: host and stored are read apart, to show that the choice made in the second
  // start is both kept and passed on.
  test::PageRun third = test::run_in_page(home, test::app_store_prelude() + kHostTray + R"JS(
    return { host: await hostTray(true), stored: store().workspaceSettings.minimizeToTray };
  )JS");
  ASSERT_EQ(third.exit_code, 0) << third.stderr_text;
  EXPECT_EQ(third.result["host"], true) << third.result.dump();
  EXPECT_EQ(third.result["stored"], true);
}

}  // namespace
}  // namespace velto

// Two devices of one account, each the real host in its own home under Xvfb
// against one stand-in, every step by XTest from the library. On A the user
// signs in with "登录 Tarvik ID" and "使用个人访问令牌", makes a workspace,
// draws a line and runs "立即同步": the stand-in's log holds the push. On B,
// signed in the same way, the workspace's card opens behind "正在载入工作区"
// and paints the line (its row, its ink); the eraser takes it off and
// "立即同步" sends that. A, started again, runs "立即同步" and the line is gone
// there too, both devices holding the same strokes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"

namespace velto {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Point = test::PageInput::Point;

const char* const kCurl = "/usr/bin/curl";
const char* const kAccountId = "acct-devices";
const char* const kAccountName = "沈砚";
const char* const kToken = "pat-devices-3f9c";

// The stand-in on the port the account probe's front end names; stopped with the test.
struct StandIn {
  // Replaced on each start attempt, so it refers to the latest process spawned.
  test::Child child;
  // Holds the url and controlToken announced on the first stdout line. It stays null until that
  // line has been parsed, and null is also how the destructor and the test recognise a failed
  // start.
  nlohmann::json info;
  // Started again while the port is still held (the stand-in of a case before may take a moment to go).
  explicit StandIn(const fs::path& logs) {
    // Up to 60 attempts are made, half a second apart. Within one attempt the output is polled up
    // to 2400 times at 25 ms, about 60 seconds, unless the process ends earlier.
    for (int attempt = 0; attempt < 60 && info.is_null(); attempt++) {
      child = test::spawn({(test::source_root() / "node_modules/.bin/tsx").string(),
                           (test::source_root() / "tools/sync-server/main.ts").string(), "--port",
                           std::to_string(VELTO_ACCOUNT_PROBE_PORT)},
                          {}, logs);
      for (int i = 0; i < 2400 && info.is_null(); i++) {
        if (test::wait_for(child, 25ms)) break;  // it ended: the port was taken
        std::istringstream lines(test::read_text(child.stdout_path));
        std::string first;
        // getline reaches end of file when the line has no newline yet, so a half-written
        // announcement is skipped and read again on the next pass.
        if (!std::getline(lines, first) || lines.eof()) continue;
        // With exceptions turned off, bad JSON gives a discarded value, which is not null. It is
        // reset to null so that both loops keep going.
        info = nlohmann::json::parse(first, nullptr, false);
        if (info.is_discarded()) info = nullptr;
      }
      if (info.is_null()) std::this_thread::sleep_for(500ms);
    }
  }
  ~StandIn() {
    // The process is asked to stop and waited for first, so the probing below normally begins
    // after it has gone.
    test::kill_child(child, SIGTERM);
    test::wait_for(child, 5s);
    // The port is the next case's: wait until nothing answers on it.
    if (info.is_null()) return;
    // Without curl's fail option even an HTTP error status counts as an answer, so the loop goes
    // on until the connection itself fails. The pauses add up to at most 200 times 50 ms, 10
    // seconds.
    const std::string url = info["url"].get<std::string>() + "/";
    for (int i = 0; i < 200; i++) {
      try {
        test::capture({kCurl, "-s", "-o", "/dev/null", url});
      } catch (const std::runtime_error&) {
        break;  // refused: the port is free
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  std::string control(const std::string& method, const std::string& leaf, const nlohmann::json& body = nullptr) const {
    std::vector<std::string> args = {kCurl,  "-sS", "-X",
                                     method, "-H",  "X-Control-Token: " + info["controlToken"].get<std::string>()};
    if (!body.is_null()) {
      args.insert(args.end(), {"-H", "Content-Type: application/json", "-d", body.dump()});
    }
    args.push_back(info["url"].get<std::string>() + "/__control/" + leaf);
    return test::capture(args);
  }
  // The pushes of strokes the stand-in took since its log was last cleared.
  int stroke_pushes() const {
    // An unreadable or non-array log gives -1, which keeps it apart from a log without pushes and
    // still fails a check for at least 1. Requests are counted, not strokes: one push carrying
    // five strokes adds 1. The search text has no spaces, so it matches compactly written JSON.
    const nlohmann::json log = nlohmann::json::parse(control("GET", "log"), nullptr, false);
    int n = 0;
    if (!log.is_array()) return -1;
    for (const auto& r : log) {
      if (r.value("method", "") == "POST" && r.value("path", "") == "/api/sync/ops" &&
          r.value("text", "").find("\"collection\":\"strokes\"") != std::string::npos)
        n++;
    }
    return n;
  }
};

// Finds the store's script by prefix and suffix because the middle of its name is not fixed here.
// The result is a path as the page would import it, such as /assets/app-store-x.js, or empty when
// nothing matches. The test asserts that it is not empty before any script is built from it.
std::string account_store_chunk() {
  for (const auto& entry : fs::directory_iterator(test::build_dir() / "web-account" / "assets")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("app-store-") && name.ends_with(".js")) return "/assets/" + name;
  }
  return {};
}

// Puts the shared helpers in front of a scenario's script, so the body can call them and its
// return value becomes the run's result. Strings from C++ go through a JSON dump, which quotes and
// escapes them into valid JavaScript literals.
std::string in_page(const std::string& body) {
  // placeOf wants the same element with the same rectangle in 20 consecutive checks and then
  // uncovered, since a click on a moving or covered button would land elsewhere. settled skips
  // endless animations, whose finish would never come. inkBox takes pixels with alpha of at least
  // 200 and each channel within 24 of the wanted colour: for #202124, red 32 accepts 8 to 56. It
  // adds screenX and screenY because the input works in screen coordinates. syncNow gives up after
  // 4800 pauses of 25 ms, about 120 seconds.
  return test::app_store_prelude_importing(nlohmann::json(account_store_chunk()).dump()) + test::page_input_helpers() +
         "const NAME = " + nlohmann::json(kAccountName).dump() + ";\nconst TOKEN = " + nlohmann::json(kToken).dump() +
         R"JS(;
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const settled = async () => {
      const ending = document.getAnimations().filter((a) => a.playState === "running" && Number.isFinite(a.effect?.getComputedTiming().endTime));
      await Promise.all(ending.map((a) => a.finished.catch(() => null)));
      await frame();
    };
    const buttonIn = (scope, text) => () =>
      [...document.querySelectorAll(scope + " button, " + scope + " [role=menuitem]")]
        .find((b) => b.textContent.trim() === text && visible(b));
    // Where a click reaches the element, once it has kept its place for half a second.
    const placeOf = async (find, what) => {
      let el = null;
      let last = "";
      let same = 0;
      await until(() => {
        const now = find();
        const key = now?.isConnected ? JSON.stringify(now.getBoundingClientRect()) : "";
        same = key && now === el && key === last ? same + 1 : 0;
        el = now;
        last = key;
        return same >= 20;
      }, what);
      await settled();
      const r = el.getBoundingClientRect();
      await until(() => {
        const over = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return over && (over === el || el.contains(over));
      }, what + " uncovered");
      return centreOf(el);
    };
    const accountButton = () => document.querySelector('[aria-label="账户 ' + NAME + '"]');
    const dialog = () => document.querySelector("dialog.vel-auth-dialog[open]");
    // The token road: the dialog that asks by itself, its token link, the field, "登录".
    const signIn = async () => {
      await until(dialog, "the sign-in dialog");
      mark("pat", await placeOf(buttonIn("dialog.vel-auth-dialog[open]", "使用个人访问令牌"), "使用个人访问令牌"));
      const field = () => [...(dialog()?.querySelectorAll("label") ?? [])].find((l) => l.textContent.startsWith("个人访问令牌"))?.querySelector("input");
      mark("field", await placeOf(field, "the token field"));
      await until(() => field()?.value === TOKEN, "the typed token");
      mark("login", await placeOf(() => dialog()?.querySelector(".vel-auth-actions button[type=submit]"), "登录"));
      await until(() => accountButton() && store().libraryReady && !dialog(), "the menu with the account's name").catch((error) => {
        throw new Error(error.message + " (the dialog: " + (dialog()?.textContent ?? "closed") + ")");
      });
    };
    // "立即同步" from the account menu; done once `done` holds (the queue empty, a row gone).
    const syncNow = async (step, done) => {
      mark(step + "-menu", await placeOf(accountButton, "the account menu"));
      mark(step + "-run", await placeOf(buttonIn("", "立即同步"), "立即同步"));
      // The menu closes on the click; what the run brings is looked at after it.
      await until(() => !buttonIn("", "立即同步")(), "the menu closed by 立即同步");
      for (let i = 0; i < 4800; i++) {
        if (await done()) return;
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
      throw new Error("the run of " + step + " never got there");
    };
    const queueEmpty = async () => (await readAll("syncOpsV2")).length === 0 && !store().hasPendingWorkspaceWrites();
    // Where the ink of `hex` lies on the screen, read from the canvases' own pixels.
    const inkBox = (hex) => {
      const want = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
      let box = null;
      for (const c of document.querySelectorAll(".study-workspace .vel-canvas canvas")) {
        if (!c.width || !c.height) continue;
        const r = c.getBoundingClientRect();
        const sx = r.width / c.width;
        const sy = r.height / c.height;
        const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        for (let i = 0; i < data.length; i += 4) {
          if (data[i + 3] < 200 || !want.every((v, k) => Math.abs(data[i + k] - v) <= 24)) continue;
          const px = (i / 4) % c.width;
          const py = Math.floor(i / 4 / c.width);
          const x = screenX + r.left + px * sx;
          const y = screenY + r.top + py * sy;
          box = box
            ? { minX: Math.min(box.minX, x), minY: Math.min(box.minY, y), maxX: Math.max(box.maxX, x), maxY: Math.max(box.maxY, y) }
            : { minX: x, minY: y, maxX: x, maxY: y };
        }
      }
      return box;
    };
    const inkOf = () => inkPixels(document.querySelector(".study-workspace") ?? document.body, "#202124");
  )JS" + body;
}

// A: sign in, a new workspace, a straight line, "立即同步".
const char* const kFirst = R"JS(
  await signIn();
  mark("new", await placeOf(buttonIn("", "新建工作区"), "新建工作区"));
  const ws = await until(() => document.querySelector(".vel-live-canvas") && store().activeTabId, "the new workspace");
  const board = "board:" + ws;
  await settled();
  const canvas = document.querySelector(".vel-live-canvas").getBoundingClientRect();
  mark("canvas", { x: screenX + canvas.left + canvas.width * 0.3, y: screenY + canvas.top + canvas.height * 0.45 });
  await until(() => (store().strokesByTarget[board] ?? []).length === 1, "the stroke");
  const stroke = store().strokesByTarget[board][0].id;
  await store().waitForWorkspaceWrites();
  await flushPersistence();
  mark("back", await placeOf(() => document.querySelector("[aria-label='返回书架']"), "the way back"));
  await until(() => store().activeTabId === null, "the library");
  await syncNow("a", queueEmpty);
  const title = store().documents.find((d) => d.id === ws).title;
  return { ws, stroke, title };
)JS";

// B: sign in, the listed card, the line painted, the eraser along it, "立即同步".
std::string second_device(const nlohmann::json& first) {
  // The first run's ids and title become the FIRST object. The observer starts before the card is
  // marked, because the loading text may be gone by the time the canvas is ready. The ink box is
  // measured before erasing, and the path runs 24 pixels past each end so that the whole line is
  // covered. The remaining row ids are sorted so that they can be compared with the other
  // device's.
  return "const FIRST = " + first.dump() + ";\n" + R"JS(
  await signIn();
  const board = "board:" + FIRST.ws;
  const card = () => document.querySelector('[aria-label="打开 ' + FIRST.title + '"]');
  let loading = false;
  const watch = new MutationObserver(() => {
    if (document.body.textContent.includes("正在载入工作区")) loading = true;
  });
  watch.observe(document.body, { subtree: true, childList: true, characterData: true });
  mark("card", await placeOf(card, "the workspace's card"));
  await until(() => (store().strokesByTarget[board] ?? []).some((s) => s.id === FIRST.stroke), "the line downloaded");
  watch.disconnect();
  await until(() => document.querySelector(".vel-live-canvas"), "the canvas");
  await store().waitForWorkspaceWrites();
  const row = (await readAll("strokes")).some((s) => s.id === FIRST.stroke && s.targetId === board);
  let ink = 0;
  await until(() => (ink = inkOf()) > 30, "the line's ink");
  mark("eraser", await placeOf(() => [...document.querySelectorAll("[aria-label='橡皮擦']")].find(visible), "the eraser slot"));
  await until(() => store().activeTool === "eraser", "the eraser");
  await settled();
  const box = inkBox("#202124");
  if (!box) throw new Error("no ink of the line on the screen");
  // Along the line's middle, past both its ends.
  const y = (box.minY + box.maxY) / 2;
  mark("erase", { from: { x: box.minX - 24, y }, to: { x: box.maxX + 24, y } });
  await until(() => !(store().strokesByTarget[board] ?? []).some((x) => x.id === FIRST.stroke), "the line erased");
  await store().waitForWorkspaceWrites();
  await flushPersistence();
  await frame();
  const inkAfter = inkOf();
  mark("back", await placeOf(() => document.querySelector("[aria-label='返回书架']"), "the way back"));
  await until(() => store().activeTabId === null, "the library");
  await syncNow("b", queueEmpty);
  const left = (await readAll("strokes")).filter((x) => x.targetId === board).map((x) => x.id).sort();
  return { loading, row, ink, inkAfter, left };
)JS";
}

// A again: "立即同步" brings the erase.
std::string first_again(const nlohmann::json& first) {
  // There is no sign-in step: the script expects the account to be remembered in this home. It
  // waits for the row itself to vanish, not for an empty queue, because this device has nothing
  // new to send and its queue could be empty before the erase has arrived.
  return "const FIRST = " + first.dump() + ";\n" + R"JS(
  await until(accountButton, "the account menu, still signed in");
  const board = "board:" + FIRST.ws;
  await syncNow("again", async () => !(await readAll("strokes")).some((x) => x.id === FIRST.stroke));
  const left = (await readAll("strokes")).filter((x) => x.targetId === board).map((x) => x.id).sort();
  return { left, gone: !left.includes(FIRST.stroke) };
)JS";
}

// Page marks may be fractional while pointer input takes whole pixels. Rounding goes to the
// nearest, halves away from zero, so 100.5 becomes 101. Both x and y must be present as numbers.
Point at(const nlohmann::json& p) {
  return {static_cast<int>(std::lround(p["x"].get<double>())), static_cast<int>(std::lround(p["y"].get<double>()))};
}

// Pairs one running host with the input that drives it and remembers the last mark reached. Each
// step returns an assertion result, so a failing step can carry the page's own error into the
// test's message.
class Device {
 public:
  // The script is wrapped by in_page and started before the input is attached, so the page may
  // already be running when the constructor returns.
  Device(test::HostHome& home, const std::string& script) : host_(start(home, script)), input_(host_) {}

  // Waits up to 120 seconds for the page to publish the named mark and stores it for mark(). If it
  // does not come, the host is finished so that its result and stderr can explain why. A failure
  // therefore ends the scenario, and no further step should follow it.
  testing::AssertionResult when(const std::string& name) {
    std::optional<nlohmann::json> found = test::page_mark(host_, name, 120s);
    if (!found) {
      test::PageRun failed = test::finish_host(host_, 10s);
      return testing::AssertionFailure() << "the page never reached \"" << name << "\": " << failed.result.dump()
                                         << failed.stderr_text;
    }
    mark_ = *found;
    return testing::AssertionSuccess();
  }
  testing::AssertionResult click(const std::string& name) {
    if (auto reached = when(name); !reached) return reached;
    // The pointer is moved to the spot before the press, and the click is skipped if that move
    // fails.
    testing::AssertionResult done = input_.hover(at(mark_));
    if (done) done = input_.click(at(mark_));
    if (done) return done;
    test::PageRun ended = test::finish_host(host_, 10s);
    // The page's result is appended to the input's own message, since a script error is often the
    // real cause of a failed click.
    return done << " (the page: " << ended.result.dump() << ")";
  }
  // The sign-in road: the token link, the field typed into, "登录".
  testing::AssertionResult sign_in() {
    // Clicking the field puts the focus there before the token is typed. The page publishes
    // "login" once the field's value equals the token, so the final click cannot overtake the
    // typing.
    for (const char* step : {"pat", "field"})
      if (auto done = click(step); !done) return done;
    if (auto typed = input_.type(kToken); !typed) return typed;
    return click("login");
  }
  // "立即同步" from the account menu.
  testing::AssertionResult sync_now(const std::string& step) {
    // The step name must be the one the script passes to syncNow: "a" here waits for the marks
    // "a-menu" and "a-run".
    if (auto menu = click(step + "-menu"); !menu) return menu;
    return click(step + "-run");
  }
  const nlohmann::json& mark() const { return mark_; }
  test::PageInput& input() { return input_; }
  // Gives the script up to 120 seconds to return its result, which covers the work that follows
  // the last click, such as the sync run.
  test::PageRun finish() { return test::finish_host(host_, 120s); }

 private:
  static test::StartedHost start(test::HostHome& home, const std::string& script) {
    test::HostOptions options;
    // This binary goes with the web-account assets that account_store_chunk searches, so the
    // imported store is the one the page itself uses.
    options.binary = "velto-account-probe";
    options.env["VELTO_PROBE_TRAY_HOST"] = "0";
    return test::start_host(home, in_page(script), options);
  }
  // Must stay declared before input_, because members are initialised in declaration order and
  // input_ is built from the running host.
  test::StartedHost host_;
  test::PageInput input_;
  // Overwritten by each successful when() or click(), so a caller has to read mark() before moving
  // on to the next step.
  nlohmann::json mark_;
};

TEST(HostSyncDevices, ALineDrawnOnOneDeviceReachesTheOtherAndItsEraseComesBack) {
  // Checked first because in_page would otherwise import an empty path and fail much later with a
  // less direct message.
  ASSERT_FALSE(account_store_chunk().empty()) << "no app-store chunk in the account probe's front end";
  test::HostHome home_a;
  test::HostHome home_b;
  // Created after both homes and so destroyed before them, which stops the server while its log
  // directory's owner still exists.
  StandIn stand_in(home_a.logs);
  ASSERT_FALSE(stand_in.info.is_null()) << "the stand-in did not start: "
                                        << test::read_text(stand_in.child.stderr_path);
  // The account and its token have to be registered before either device tries to sign in with
  // them.
  stand_in.control("POST", "accounts", {{"id", kAccountId}, {"name", kAccountName}, {"token", kToken}});

  nlohmann::json first;
  {
    // The inner scope ends this device before the next one starts, while its result lives on in
    // the outer variable.
    Device a(home_a, kFirst);
    ASSERT_TRUE(a.sign_in());
    ASSERT_TRUE(a.click("new"));
    ASSERT_TRUE(a.when("canvas"));
    const auto [cx, cy] = at(a.mark());
    std::vector<Point> line;
    for (int i = 0; i <= 16; i++) line.emplace_back(cx + i * 12, cy);
    ASSERT_TRUE(a.input().hover(line.front()));
    ASSERT_TRUE(a.input().drag(line));
    ASSERT_TRUE(a.click("back"));
    ASSERT_TRUE(a.sync_now("a"));
    test::PageRun run = a.finish();
    ASSERT_EQ(run.exit_code, 0) << run.result.dump() << run.stderr_text;
    ASSERT_FALSE(run.result.contains("probeError")) << run.result.dump();
    first = run.result;
  }
  // Asked once the first run has finished. By then its script has seen the queue of pending
  // operations empty, so the push should already be logged.
  EXPECT_GE(stand_in.stroke_pushes(), 1) << "the log shows no push of the line";

  nlohmann::json second;
  {
    Device b(home_b, second_device(first));
    ASSERT_TRUE(b.sign_in());
    ASSERT_TRUE(b.click("card"));
    ASSERT_TRUE(b.click("eraser"));
    ASSERT_TRUE(b.when("erase"));
    const Point from = at(b.mark()["from"]);
    const Point to = at(b.mark()["to"]);
    std::vector<Point> sweep;
    // 25 points lead from one end to the other. Multiplying before dividing keeps the integer
    // steps even: over 240 pixels, i = 1 gives 10 and i = 24 gives exactly 240, where dividing
    // first would lose the remainder.
    for (int i = 0; i <= 24; i++) sweep.emplace_back(from.first + (to.first - from.first) * i / 24, from.second);
    ASSERT_TRUE(b.input().hover(sweep.front()));
    ASSERT_TRUE(b.input().drag(sweep));
    ASSERT_TRUE(b.click("back"));
    ASSERT_TRUE(b.sync_now("b"));
    test::PageRun run = b.finish();
    ASSERT_EQ(run.exit_code, 0) << run.result.dump() << run.stderr_text;
    ASSERT_FALSE(run.result.contains("probeError")) << run.result.dump();
    second = run.result;
  }
  SCOPED_TRACE(second.dump());
  // These checks do not stop the test, so one wrong value still leaves the others reported, each
  // with the whole result from the trace.
  EXPECT_EQ(second["loading"], true) << "the card did not open behind \"正在载入工作区\"";
  EXPECT_EQ(second["row"], true);
  EXPECT_GT(second["ink"].get<int>(), 30);
  // Some pixels of the same colour may remain, so a drop below a quarter is required instead of
  // zero: with 400 before, 99 passes and 100 does not.
  EXPECT_LT(second["inkAfter"].get<int>(), second["ink"].get<int>() / 4);

  {
    // Reuses the first home, whose stored data still contains the line, so its disappearance has
    // to come from this sync run.
    Device again(home_a, first_again(first));
    ASSERT_TRUE(again.sync_now("again"));
    test::PageRun run = again.finish();
    ASSERT_EQ(run.exit_code, 0) << run.result.dump() << run.stderr_text;
    ASSERT_FALSE(run.result.contains("probeError")) << run.result.dump();
    EXPECT_EQ(run.result["gone"], true) << run.result.dump();
    // Both lists were sorted by their scripts, so the comparison does not depend on the order in
    // which the rows were read.
    EXPECT_EQ(run.result["left"], second["left"]) << run.result.dump();
  }
}

}  // namespace
}  // namespace velto

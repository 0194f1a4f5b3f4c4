// Single sign-on as a user takes it in the real window under Xvfb, every step
// by XTest from the library: the dialog that opens by itself is closed,
// "登录 Tarvik ID" and "使用统一身份登录 (OIDC)" hand the provider's authorize
// address to the system browser (the stand-in browser of the home); curl,
// trusting only the stand-in's throwaway CA, follows it to the
// velto://auth/callback link, which a second launch hands over, and the
// account menu shows the provider's account. A stroke in a new workspace,
// then "退出登录" with its changes skipped and the cache kept: the workspace
// leaves the library, and signing in again the same way brings it back with
// the stroke.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/embedded_chunks.h"
#include "support/fake_browser.h"
#include "support/host_runner.h"
#include "support/page_input.h"

namespace velto {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Point = test::PageInput::Point;

const char* const kCurl = "/usr/bin/curl";
const char* const kAccountId = "acct-sso";
const char* const kAccountName = "欧阳岚";

// The stand-in on the port the probe's front end names, with its provider; stopped with the test.
struct StandIn {
  test::Child child;
  nlohmann::json info;
  StandIn(const fs::path& tls, const fs::path& logs) {
    child = test::spawn({(test::source_root() / "node_modules/.bin/tsx").string(),
                         (test::source_root() / "tools/sync-server/main.ts").string(), "--port",
                         std::to_string(VELTO_ACCOUNT_PROBE_PORT), "--oidc", tls.string()},
                        {}, logs);
    // Polls the output file for up to 2400 times 25 ms, one minute of sleeping in total.
    for (int i = 0; i < 2400 && info.is_null(); i++) {
      std::this_thread::sleep_for(25ms);
      std::istringstream lines(test::read_text(child.stdout_path));
      std::string first;
      // Reaching the end of the text while reading the line means its newline has not been written
      // yet, so a half-written line is left for the next round.
      if (!std::getline(lines, first) || lines.eof()) continue;
      info = nlohmann::json::parse(first, nullptr, false);
      // A line that is not JSON is put back to null, which keeps the loop going.
      if (info.is_discarded()) info = nullptr;
    }
  }
  // Asks the server to stop and gives it up to five seconds, so the port can be free for whatever
  // runs next.
  ~StandIn() {
    test::kill_child(child, SIGTERM);
    test::wait_for(child, 5s);
  }
  std::string control(const std::string& leaf, const nlohmann::json& body) const {
    return test::capture(
        {kCurl, "-sS", "-X", "POST", "-H", "X-Control-Token: " + info["controlToken"].get<std::string>(), "-H",
         "Content-Type: application/json", "-d", body.dump(), info["url"].get<std::string>() + "/__control/" + leaf});
  }
};

// The store chunk of the probe's own front end, as the build left it.
std::string account_store_chunk() {
  // The rest of the file name is decided by the build, so the chunk is found by its prefix and
  // suffix and returned as a path the page can import. An empty result means there is none, and
  // the test stops on that first.
  for (const auto& entry : fs::directory_iterator(test::build_dir() / "web-account" / "assets")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("app-store-") && name.ends_with(".js")) return "/assets/" + name;
  }
  return {};
}

// Builds the whole page script: the store import, the input helpers, the helpers below, then
// `body`, which can use them all. The page does not click anything itself. It marks a point and
// waits for the effect, while the test waits for the mark and sends real input there.
std::string in_page(const std::string& body) {
  // Dumping a string as JSON gives a quoted, escaped literal that JavaScript reads unchanged, the
  // Chinese name included.
  return test::app_store_prelude_importing(nlohmann::json(account_store_chunk()).dump()) + test::page_input_helpers() +
         "const NAME = " + nlohmann::json(kAccountName).dump() + R"JS(;
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const settled = async () => {
      const ending = document.getAnimations().filter((a) => a.playState === "running" && Number.isFinite(a.effect?.getComputedTiming().endTime));
      await Promise.all(ending.map((a) => a.finished.catch(() => null)));
      await frame();
    };
    // What a click on `text` inside `scope` reaches, looked up afresh (a reloading library replaces it).
    const buttonIn = (scope, text) => () =>
      [...document.querySelectorAll(scope + " button, " + scope + " [data-menu-item], " + scope + " [role=menuitem]")]
        .find((b) => b.textContent.trim().startsWith(text) && visible(b));
    // Where a click reaches the element, once the same one has kept its place for half a second.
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
      }, what + " uncovered").catch((error) => {
        const over = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        throw new Error(error.message + " (under " + (over?.outerHTML.slice(0, 160) ?? "nothing") + ")");
      });
      return centreOf(el);
    };
    const accountButton = () => document.querySelector('[aria-label="账户 ' + NAME + '"]');
    // The single sign-on road: the library's button, then the dialog's; done once the menu names the account.
    const signIn = async (round) => {
      mark("signIn" + round, await placeOf(buttonIn("", "登录 Tarvik ID"), "登录 Tarvik ID"));
      mark("oidc" + round, await placeOf(buttonIn("dialog.vel-auth-dialog[open]", "使用统一身份登录 (OIDC)"), "the single sign-on button"));
      await until(() => accountButton() && store().libraryReady && !document.querySelector("dialog[open]"), "the menu with the account's name");
      const settings = store().workspaceSettings;
      mark("signedIn" + round, { accountId: settings.accountId ?? null, signedIn: !!settings.authToken, address: location.href });
    };
  )JS" + body;
}

// The page's half of the test, in step with the marks the test waits for. It remembers the
// workspace and the stroke's id, waits after sign-out until neither the card nor the document is
// left, then signs in again and looks for that same stroke id on the same board. The object it
// returns is what the test's last expectations read.
const char* const kRoad = R"JS(
  const required = await until(() => document.querySelector("dialog.vel-auth-dialog.is-required[open]"), "the sign-in dialog that opens by itself");
  mark("cancel", await placeOf(buttonIn("dialog.vel-auth-dialog.is-required[open]", "取消"), "取消"));
  await until(() => !required.isConnected || !required.open, "the dialog closed");
  await signIn(1);

  mark("new", await placeOf(buttonIn("", "新建工作区"), "新建工作区"));
  const ws = await until(() => document.querySelector(".vel-live-canvas") && store().activeTabId, "the new workspace");
  const board = "board:" + ws;
  await settled();
  const canvas = document.querySelector(".vel-live-canvas").getBoundingClientRect();
  mark("canvas", { x: screenX + canvas.left + canvas.width * 0.3, y: screenY + canvas.top + canvas.height * 0.45 });
  await until(() => (store().strokesByTarget[board] ?? []).length === 1, "the stroke");
  const stroke = store().strokesByTarget[board][0].id;
  await store().waitForWorkspaceWrites();
  mark("back", await placeOf(() => document.querySelector("[aria-label='返回书架']"), "the way back"));
  await until(() => store().activeTabId === null, "the library");
  const title = store().documents.find((d) => d.id === ws).title;
  const card = () => document.querySelector('[aria-label="打开 ' + title + '"]');
  await until(card, "the workspace's card");

  mark("menu", await placeOf(accountButton, "the account menu"));
  mark("logout", await placeOf(buttonIn("", "退出登录"), "退出登录"));
  await until(() => [...document.querySelectorAll("dialog[open]")].find((d) => d.textContent.includes("还有未上传的更改")), "还有未上传的更改");
  mark("skip", await placeOf(buttonIn("dialog[open]", "跳过同步，继续退出"), "跳过同步，继续退出"));
  mark("keep", await placeOf(buttonIn("dialog[open]", "保留本机缓存并退出"), "保留本机缓存并退出"));
  await until(() => !store().workspaceSettings.authToken && store().libraryReady && !card() && !store().documents.some((d) => d.id === ws), "the workspace gone from the library");
  const hidden = !card();

  await signIn(2);
  await until(card, "the workspace back in the library");
  const rows = await readAll("strokes");
  return { ws, stroke, hidden, kept: rows.some((r) => r.id === stroke && r.targetId === board), address: location.href };
)JS";

// Marks carry fractional screen coordinates, while input takes whole pixels: 100.6 becomes 101.
Point at(const nlohmann::json& p) {
  return {static_cast<int>(std::lround(p["x"].get<double>())), static_cast<int>(std::lround(p["y"].get<double>()))};
}

// The lines the stand-in browser was started with.
std::vector<std::string> opened_lines(const fs::path& opened) {
  std::vector<std::string> lines;
  std::istringstream in(test::read_text(opened));
  // Blank lines are skipped because the number of lines is compared with the number of sign-ins so
  // far.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// What a browser does with the authorize address: follows https redirects
// (with cookies, trusting only `ca`) until one leaves for another scheme.
std::string follow_to_callback(const std::string& start, const fs::path& ca, const fs::path& jar) {
  std::string url = start;
  // Ten hops bound the walk, so a redirect loop ends with an empty result instead of hanging the
  // test.
  for (int hop = 0; hop < 10; hop++) {
    // Each run makes one request and prints where it would be redirected, without going there. The
    // cookie jar is both read and written, so the provider's session carries over from one hop to
    // the next.
    std::string next = test::capture({kCurl, "-sS", "--proto", "=https", "--cacert", ca.string(), "-b", jar.string(),
                                      "-c", jar.string(), "-o", "/dev/null", "-w", "%{redirect_url}", url});
    // An answer that is no redirect gives an empty string; the caller's check of the link's prefix
    // then fails and shows it.
    if (next.empty() || next.starts_with("velto:")) return next;
    url = next;
  }
  return {};
}

// Runs two rounds of sign-in against one host. The first round goes on to draw a stroke and sign
// out with the cache kept; the second signs in again, and the page then reports whether the stroke
// came back.
TEST(HostAccountSignIn, SingleSignOnThroughTheSystemBrowserAndASecondLaunchThenSignOutKeepingTheCache) {
  ASSERT_FALSE(account_store_chunk().empty()) << "no app-store chunk in the account probe's front end";
  test::HostHome home;
  StandIn stand_in(home.root / "tls", home.logs);
  ASSERT_FALSE(stand_in.info.is_null()) << "the stand-in did not start: "
                                        << test::read_text(stand_in.child.stderr_path);
  ASSERT_EQ(stand_in.info["port"], VELTO_ACCOUNT_PROBE_PORT);
  const fs::path ca = stand_in.info["oidcCa"].get<std::string>();
  const std::string issuer = stand_in.info["oidcIssuer"].get<std::string>();
  // The account is created before the provider is switched to it, so that the sign-in has an
  // account to resolve to.
  stand_in.control("accounts", {{"id", kAccountId}, {"name", kAccountName}});
  stand_in.control("account-switches", {{"oidcAccountId", kAccountId}});
  // Nothing goes up, so signing out always meets the stroke still waiting, however late it comes.
  stand_in.control("faults", {{"path", "/api/sync/ops"}, {"method", "POST"}, {"status", 500}, {"times", 100000}});
  const fs::path opened = test::install_fake_browser(home);

  test::HostOptions options;
  options.binary = "velto-account-probe";
  options.env["VELTO_PROBE_TRAY_HOST"] = "0";
  test::StartedHost host = test::start_host(home, in_page(kRoad), options);
  test::PageInput input(host);
  nlohmann::json at_mark;
  // Waits up to two minutes for a mark and keeps its value in at_mark, which the next mark
  // overwrites. If the mark does not come, the host is finished at once so that its result and
  // error output appear in the failure.
  auto when = [&](const std::string& name) {
    std::optional<nlohmann::json> found = test::page_mark(host, name, 120s);
    if (found) {
      at_mark = *found;
      return true;
    }
    test::PageRun failed = test::finish_host(host, 10s);
    ADD_FAILURE() << "the page never reached \"" << name << "\": " << failed.result.dump() << failed.stderr_text;
    return false;
  };
  // Waits for the mark of that name, then moves the pointer to the point and clicks. A false
  // result covers a missing mark as well as failed input.
  auto click_at = [&](const std::string& name) {
    if (!when(name)) return false;
    return input.hover(at(at_mark)) && input.click(at(at_mark));
  };
  // The browser's part of a sign-in, then the link handed over by a later launch.
  auto browser_signs_in = [&](std::size_t round) {
    std::vector<std::string> lines;
    // Up to a minute of polling, ending as soon as the browser has been started once for each
    // round so far.
    for (int i = 0; i < 2400 && lines.size() < round; i++) {
      std::this_thread::sleep_for(25ms);
      lines = opened_lines(opened);
    }
    // The count must match exactly: in round 2 two lines are expected, so a third, from an address
    // opened twice, fails just as a missing one does.
    if (lines.size() != round) return testing::AssertionFailure() << "the browser got " << lines.size() << " addresses";
    if (!lines.back().starts_with(issuer + "/auth?"))
      return testing::AssertionFailure() << "the browser got " << lines.back();
    // The same cookie file serves both rounds, so the second starts with whatever the provider set
    // in the first.
    const std::string link = follow_to_callback(lines.back(), ca, home.root / "cookies.txt");
    if (!link.starts_with("velto://auth/callback?"))
      return testing::AssertionFailure() << "the provider led to \"" << link << "\"";
    test::HostOptions later;
    later.binary = "velto";
    later.args = {link};
    // Started in the same home as the running host, with the link as its argument and no page
    // script. It is expected to hand the link over and exit by itself.
    test::StartedHost second = test::start_host(home, "", later);
    std::optional<int> code = test::wait_for(second.child, 30s);
    // A launch that has not ended within 30 seconds has no exit code; that also counts as a
    // failure and is shown as -1.
    if (code != 0) return testing::AssertionFailure() << "the second launch ended with " << code.value_or(-1);
    return testing::AssertionSuccess();
  };

  // The page waits for this dialog to close before it marks the first sign-in button.
  ASSERT_TRUE(click_at("cancel"));
  for (std::size_t round : {1u, 2u}) {
    const std::string n = std::to_string(round);
    ASSERT_TRUE(click_at("signIn" + n));
    ASSERT_TRUE(click_at("oidc" + n));
    ASSERT_TRUE(browser_signs_in(round));
    ASSERT_TRUE(when("signedIn" + n));
    // at_mark now holds the values reported once the account menu showed the name, read from the
    // page's own settings.
    EXPECT_EQ(at_mark["accountId"], kAccountId);
    EXPECT_EQ(at_mark["signedIn"], true);
    // The second round ends with the sign-in; the page finishes its checks and returns without
    // further input.
    if (round == 2) break;

    ASSERT_TRUE(click_at("new"));
    ASSERT_TRUE(when("canvas"));
    const auto [cx, cy] = at(at_mark);
    std::vector<Point> zigzag;
    // Seventeen points, 12 pixels apart and alternately 24 pixels lower. From 500,300 the stroke
    // runs through 512,324 and 524,300 and ends at 692,300.
    for (int i = 0; i <= 16; i++) zigzag.emplace_back(cx + i * 12, cy + (i % 2) * 24);
    ASSERT_TRUE(input.hover(zigzag.front()));
    ASSERT_TRUE(input.drag(zigzag));
    // The order follows the script: the page marks each of these after seeing the effect of the
    // one before, so a changed order would wait for a mark that cannot come yet.
    for (const char* step : {"back", "menu", "logout", "skip", "keep"}) ASSERT_TRUE(click_at(step)) << step;
  }

  // Waits for the script to return. Its object becomes run.result, and a script that failed shows
  // up in the exit code or in the printed result.
  test::PageRun run = test::finish_host(host, 120s);
  ASSERT_EQ(run.exit_code, 0) << run.result.dump() << run.stderr_text;
  EXPECT_EQ(run.result["hidden"], true) << run.result.dump();
  // True when the stroke drawn before signing out is stored again under the same id and board
  // after the second sign-in.
  EXPECT_EQ(run.result["kept"], true) << run.result.dump();
  // The code and state went nowhere near the page's address.
  EXPECT_EQ(run.result["address"].get<std::string>().find("code="), std::string::npos);
}

}  // namespace
}  // namespace velto

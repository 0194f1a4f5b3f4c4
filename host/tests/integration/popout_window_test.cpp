// Pop-out windows in the real host under Xvfb: from the library a workspace
// card, a canvas tab popped out by the tab menu's "弹出独立窗口" becomes an
// application window of its own; destroyed without a word from its page, its
// tab returns to the main dock; and closing main with a pop-out open shows
// main's quit dialog while the pop-out stays.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// One script in the main window's page does all the work and returns one JSON object, which the
// checks below only read. The same tab makes both trips: it goes out, the destroy brings it home,
// and it goes out again for the quit part, so the second half starts from the state the first half
// reached. The window labels tie the halves together: they are compared with the host's window
// lists and with the list kept in sessionStorage.
TEST(PopOutWindowsInTheApp, ATabGoesOutComesBackWhenItsWindowIsDestroyedAndMainStillAsksBeforeQuitting) {
  test::HostHome home;
  // Minimize-to-tray is turned off first, so that the later close is about quitting and not about
  // hiding the window. The split-2 preset makes the right-hand group the script takes, and the
  // second canvas opened there is the tab followed throughout. popOut waits until that tab has
  // left the dock, then looks for a label starting with popout-, up to 400 times 25 ms apart,
  // about 10 s, and gives null if none shows. The destroy waits for the new page's request, so
  // that it hits a page already running.
  test::PageRun run = test::run_in_page(home, test::app_store_prelude() + R"JS(
    const host = window.__VELTO_HOST__;
    await host.invoke("set_minimize_to_tray", { enabled: false });
    const s = store;
    const ws = await s().createWorkspace("弹出");
    const second = await s().createWorkspaceCanvas(ws.id, "第二块");
    await s().setWorkspaceDockPreset(ws.id, "split-2");
    const groupsOf = () => {
      const doc = s().documents.find((d) => d.id === ws.id);
      const out = [];
      const walk = (n) => (n.type === "group" ? out.push(n) : n.children.forEach(walk));
      walk(doc.workspace.dockRoot);
      return out;
    };
    const [, right] = groupsOf();
    await s().openResourceInPane(ws.id, right.id, second.id);
    s().goToLibrary();
    await s().waitForWorkspaceWrites();
    await flushPersistence();

    const button = (name, root = document) =>
      [...root.querySelectorAll("button")].find(
        (b) => (b.getAttribute("aria-label") ?? b.textContent.trim()) === name && b.getClientRects().length > 0,
      );
    (await until(() => button("打开 弹出"), "the workspace card")).click();
    await until(() => document.querySelector(`.study-workspace[data-workspace-id="${ws.id}"]`), "the workspace");
    const tabId = groupsOf()[1].activeTabId;
    const inDock = () => groupsOf().some((g) => g.tabs.some((t) => t.id === tabId));
    const popOut = async () => {
      const group = await until(
        () => groupsOf().find((g) => g.activeTabId === tabId) &&
              document.querySelector(`[data-dock-group-id="${groupsOf().find((g) => g.activeTabId === tabId).id}"]`),
        "the tab's group");
      (await until(() => button("标签操作", group), "the tab menu button")).click();
      const item = await until(
        () => [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent.trim() === "弹出独立窗口"),
        "弹出独立窗口");
      item.click();
      let label = null;
      await until(() => !inDock(), "the tab out of the dock");
      for (let i = 0; i < 400 && !label; i++) {
        label = (await host.invoke("plugin:window|get_all_windows", {})).find((l) => l.startsWith("popout-"));
        if (!label) await new Promise((resolve) => setTimeout(resolve, 25));
      }
      return label;
    };

    const first = await popOut();
    const title = first ? await host.invoke("plugin:window|title", { label: first }) : null;
    // Its page asks for the main window's groups once it runs; then it goes without a word.
    const asked = await new Promise((resolve) => {
      const stop = setTimeout(() => resolve(false), 60000);
      const channel = new BroadcastChannel("velto-multiwindow-sync");
      channel.onmessage = (event) => {
        if (event.data?.message?.type !== "request-main-groups") return;
        clearTimeout(stop);
        channel.close();
        resolve(true);
      };
    });
    await host.invoke("plugin:window|destroy", { label: first });
    await until(inDock, "the tab back after its window was destroyed");
    const afterDestroy = await host.invoke("plugin:window|get_all_windows", {});

    const secondWindow = await popOut();
    // An edit still waiting for its write keeps the quit dialog asking.
    s().addNote({ id: "busy-note", targetId: "board:" + ws.id, content: "", x: 0, y: 0 });
    let moved = 0;
    const busy = setInterval(() => s().updateNote("board:" + ws.id, "busy-note", { x: ++moved }), 20);
    await host.invoke("plugin:window|close", {});
    const dialog = await until(() => document.querySelector(".vel-exit-guard"), "the quit dialog");
    clearInterval(busy);
    await new Promise((resolve) => setTimeout(resolve, 500));
    const withDialog = await host.invoke("plugin:window|get_all_windows", {});
    button("取消", dialog).click();
    return {
      first, title, asked, afterDestroy, secondWindow, withDialog,
      dialog: dialog.textContent,
      list: JSON.parse(sessionStorage.getItem("velto:popout-tabs")).map((e) => e.winId),
    };
  )JS",
                                        180s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const auto& r = run.result;
  // Both checks come before any field is read: r is const, and [] with a key that a const object
  // lacks is undefined behaviour in nlohmann::json, not a null.
  ASSERT_TRUE(r.is_object() && !r.contains("probeError")) << r.dump() << run.stderr_text;
  // Null here means popOut ran through its tries without seeing a new window, so what follows
  // would have no window to speak of.
  ASSERT_TRUE(r["first"].is_string()) << r.dump();
  EXPECT_EQ(r["title"], "第二块");
  // False means that 60 s passed without a request-main-groups message; the script destroys the
  // window in either case.
  EXPECT_EQ(r["asked"], true);
  // The list is taken only after the tab is back in the dock, so the destroyed window must be gone
  // from the host by then too.
  EXPECT_EQ(r["afterDestroy"], nlohmann::json::parse(R"(["main"])"));
  ASSERT_TRUE(r["secondWindow"].is_string()) << r.dump();
  // The second trip of the same tab must get a label of its own, or the two window lists could not
  // be told apart.
  EXPECT_NE(r["secondWindow"], r["first"]);
  // Read 500 ms after the dialog appeared, which leaves a pop-out that closes along with main the
  // time to vanish from the list.
  EXPECT_EQ(r["withDialog"], nlohmann::json::array({"main", r["secondWindow"]})) << r.dump();
  // The text of the whole dialog comes as one string, buttons included, hence a search and not a
  // comparison.
  EXPECT_NE(r["dialog"].get<std::string>().find("退出 Velto？"), std::string::npos) << r["dialog"];
  // Two windows were opened but one id may remain: the entry of the destroyed window has to leave
  // the stored list when its tab comes home.
  EXPECT_EQ(r["list"], nlohmann::json::array({r["secondWindow"]}));
}

}  // namespace
}  // namespace velto

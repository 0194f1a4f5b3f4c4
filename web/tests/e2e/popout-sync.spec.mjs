// A pop-out window on a device that has not downloaded its workspace yet (a
// second device of the account, its pop-out opened again by its address):
// the window downloads the workspace before it shows the tab, so the stroke
// drawn on the first device is on the canvas it shows, and the download asks
// for that canvas's surface first.
import { assert, test, BOTH_TIERS } from "./harness.mjs";
import { storeChunk } from "./support/appAssets.mjs";
import { ownerDevices } from "./support/ownerDevices.mjs";
import { startStandIn } from "./support/standIn.mjs";
import { newTierContext } from "./support/tiers.mjs";

const standIn = await startStandIn(["--web-root", "build/web", "--token", "unused-token"]);
const { control, openApp, signInBySms, readTable, until, canvasOf, draw, strokeIds, syncOnce } =
  ownerDevices(standIn);

test(
  "a pop-out downloads its workspace before it shows the tab",
  async ({ browser, context, tier, pageErrors }) => {
    const account = `popout-${tier}`;
    const phone = tier === "full" ? "13900139011" : "13900139012";
    const name = tier === "full" ? "林岚" : "周原";
    await control("accounts", { id: account, name, phone: `+86${phone}`, password: "pw" });
    const a = await openApp(context);
    await signInBySms(a, phone, name);
    await a.getByRole("button", { name: "新建工作区" }).first().click();
    await canvasOf(a).waitFor();
    // A loaded machine may take the first stroke before the canvas listens: drawn again then.
    for (let i = 0; i < 3 && (await strokeIds(a)).length === 0; i++) {
      await draw(a, { x: 120, y: 140 + i * 60 });
      await until(a, "the stroke stored", async () => (await strokeIds(a)).length > 0, 200).catch(
        () => null,
      );
    }
    await syncOnce(a, name);
    const strokes = await readTable(a, "strokes");
    assert.ok(strokes.length > 0, "no stroke drawn on the first device");
    const [stroke] = strokes;

    const otherContext = await newTierContext(browser, tier);
    otherContext.on("page", (page) => page.on("pageerror", (err) => pageErrors.push(err)));
    try {
      const b = await openApp(otherContext);
      await signInBySms(b, phone, name);
      const workspace = await (async () => {
        let found = null;
        await until(b, "the workspace listed", async () => {
          found = (await readTable(b, "documents")).find(
            (d) => d.kind === "board" && !d.parentWorkspaceId && d.workspace?.dockRoot,
          );
          return !!found;
        });
        return found;
      })();
      // Listed, not downloaded: this device holds none of its strokes yet.
      assert.deepEqual(await strokeIds(b), []);
      const groups = [];
      const walk = (node) =>
        node.type === "group" ? groups.push(node) : node.children.forEach(walk);
      walk(workspace.workspace.dockRoot);
      const tabId = groups.find((g) => g.tabs.some((t) => t.kind === "canvas")).activeTabId;

      const popout = await otherContext.newPage();
      const streamed = [];
      popout.on("request", (request) => {
        const url = new URL(request.url());
        if (url.searchParams.has("focusTarget")) streamed.push(url.searchParams.get("focusTarget"));
      });
      const address = new URLSearchParams({
        popout: "1",
        workspaceId: workspace.id,
        tabId,
        winId: "popout-again",
      });
      await popout.goto(`${standIn.url}/?${address}`);
      const shown = popout.locator(".vel-popout-window .vel-canvas").first();
      await shown.waitFor({ timeout: 60_000 });
      // The canvas shows the first device's stroke; nothing else would bring it to this device.
      const onCanvas = () =>
        popout.evaluate(
          async ([file, target]) => {
            const { useVelStore } = await import(`/assets/${file}`);
            return (useVelStore.getState().strokesByTarget[target] ?? []).map((s) => s.id);
          },
          [storeChunk, stroke.targetId],
        );
      await until(
        popout,
        "the stroke on the pop-out's canvas",
        async () => (await onCanvas()).length > 0,
        200,
      );
      const ids = strokes.map((s) => s.id).sort();
      await until(
        popout,
        "every stroke there",
        async () => (await onCanvas()).length === ids.length,
        200,
      );
      assert.deepEqual((await onCanvas()).sort(), ids);
      assert.equal(await shown.getAttribute("data-target-id"), stroke.targetId);
      assert.deepEqual(await strokeIds(popout), ids);
      for (const focus of streamed) assert.equal(focus, stroke.targetId);
      assert.equal(await popout.getByText("无法同步当前工作区，仍可使用本地内容").count(), 0);
    } finally {
      await otherContext.close();
    }
  },
  { tiers: BOTH_TIERS, timeoutMs: 240_000, signIn: true },
);

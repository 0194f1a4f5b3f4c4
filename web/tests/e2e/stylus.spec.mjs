// The desktop host's stylus axes turning its web view's mouse events back
// into pen events, with real input from Chromium.
import { assert, pageResult, test } from "./harness.mjs";

async function open({ newPage, testPageUrl }) {
  const page = await newPage();
  await page.setViewportSize({ width: 600, height: 400 });
  await page.goto(testPageUrl("stylus.html"));
  await pageResult(page);
  const cdp = await page.context().newCDPSession(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  const mouse = (type, x, y, buttons = 0) =>
    cdp.send("Input.dispatchMouseEvent", {
      type,
      x,
      y,
      button: type === "mouseMoved" && buttons === 0 ? "none" : "left",
      buttons,
      clickCount: type === "mouseMoved" ? 0 : 1,
    });
  const sample = (phase, x, y, pressure, buttons) =>
    api("sample", { phase, x, y, pressure, tiltX: 27, tiltY: -18, buttons, eraser: false });
  return { api, mouse, sample };
}

test("a mouse event the pen made reaches the page as that pen, with its axes", async (ctx) => {
  const { api, mouse, sample } = await open(ctx);
  await sample("move", 100, 100, 0, 0);
  await mouse("mouseMoved", 100, 100);
  await sample("down", 100, 100, 0.3, 1);
  await mouse("mousePressed", 100, 100, 1);
  await sample("move", 140, 120, 0.8, 1);
  await mouse("mouseMoved", 140, 120, 1);
  await sample("up", 140, 120, 0, 0);
  await mouse("mouseReleased", 140, 120);
  const seen = await api("seen");
  const byType = (t) => seen.filter((e) => e.type === t);
  assert.deepEqual(
    seen.map((e) => e.pointerType),
    seen.map(() => "pen"),
    JSON.stringify(seen),
  );
  const [down] = byType("pointerdown");
  assert.ok(Math.abs(down.pressure - 0.3) < 1e-6, JSON.stringify(down));
  assert.deepEqual([down.tiltX, down.tiltY, down.buttons], [27, -18, 1]);
  const drag = byType("pointermove").find((e) => e.buttons === 1);
  assert.ok(Math.abs(drag.pressure - 0.8) < 1e-6, JSON.stringify(drag));
  assert.ok(drag.coalesced.length >= 1 && drag.coalesced.every((t) => t === "pen"));
  assert.equal(byType("pointerup")[0].pressure, 0);
  assert.ok(!seen.some((e) => e.type === "capture-error"), JSON.stringify(seen));
  assert.ok(seen.every((e) => e.stampKept));
});

test("a mouse away from the pen's last sample, or after the pen left, stays a mouse", async (ctx) => {
  const { api, mouse, sample } = await open(ctx);
  await sample("move", 100, 100, 0, 0);
  // Right after a sample, an event elsewhere may still be the pen's, ahead of its own sample.
  await mouse("mouseMoved", 150, 150);
  await new Promise((resolve) => setTimeout(resolve, 150));
  await mouse("mouseMoved", 200, 150);
  await mouse("mouseMoved", 100, 100);
  await sample("out", 100, 100, 0, 0);
  await mouse("mouseMoved", 101, 100);
  await mouse("mouseMoved", 100, 100);
  const seen = await api("seen");
  assert.deepEqual(
    seen.map((e) => e.pointerType),
    ["pen", "mouse", "pen", "mouse", "mouse"],
    JSON.stringify(seen),
  );
});

// Real pen, mouse, wheel and touch input from Chromium (through CDP) against
// the wheel router, the canvas camera, the pen/touch arbiter and side buttons.
import { assert, pageResult, test } from "./harness.mjs";

async function open({ newPage, testPageUrl }) {
  const page = await newPage();
  await page.setViewportSize({ width: 900, height: 500 });
  await page.goto(testPageUrl("canvas-input.html"));
  await pageResult(page);
  const cdp = await page.context().newCDPSession(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  const pen = (type, x, y, { buttons = 0, button = "none", force = 0.6, tiltX = 12 } = {}) =>
    cdp.send("Input.dispatchMouseEvent", {
      type,
      x,
      y,
      pointerType: "pen",
      button,
      buttons,
      force: buttons & 1 ? force : 0,
      tiltX,
      tiltY: -5,
      clickCount: type === "mouseMoved" ? 0 : 1,
    });
  const mouse = (x, y) => cdp.send("Input.dispatchMouseEvent", { type: "mouseMoved", x, y });
  const wheel = (x, y, deltaY) =>
    cdp.send("Input.dispatchMouseEvent", { type: "mouseWheel", x, y, deltaX: 0, deltaY });
  const touch = (type, points) =>
    cdp.send("Input.dispatchTouchEvent", {
      type,
      touchPoints: points.map(([x, y], id) => ({ x, y, id })),
    });
  return { page, api, pen, mouse, wheel, touch };
}

test("the wheel zooms the canvas under the hovering pen, about the pen point", async (ctx) => {
  const { api, pen, mouse, wheel } = await open(ctx);
  await mouse(600, 200);
  await pen("mouseMoved", 100, 150);
  await pen("mouseMoved", 101, 150);
  await wheel(600, 200, -100);
  const left = await api("camera", "left");
  assert.equal((await api("camera", "right")).zoom, 1);
  assert.ok(left.zoom > 1, `left zoom ${left.zoom}`);
  // The world point under the pen stays put.
  assert.ok(Math.abs((101 - left.x) / left.zoom - 101) < 1e-6);
  assert.ok(Math.abs((150 - left.y) / left.zoom - 150) < 1e-6);
  // Once the mouse moves, the native event serves again.
  await mouse(620, 220);
  await wheel(620, 220, -100);
  assert.ok((await api("camera", "right")).zoom > 1);
});

test("pen events reach the page as a pen with pressure and tilt", async (ctx) => {
  const { api, pen } = await open(ctx);
  await pen("mouseMoved", 50, 50);
  await pen("mousePressed", 50, 50, { buttons: 1, button: "left", force: 0.7, tiltX: 20 });
  await pen("mouseMoved", 60, 60, { buttons: 1, button: "left", force: 0.4 });
  await pen("mouseReleased", 60, 60, { button: "left" });
  const seen = await api("pointers");
  const down = seen.find((p) => p.type === "pointerdown");
  assert.equal(down.pointerType, "pen");
  assert.ok(Math.abs(down.pressure - 0.7) < 0.01);
  assert.equal(down.tiltX, 20);
});

test("a wheel turn while the pen touches does nothing", async (ctx) => {
  const { api, pen, mouse, wheel } = await open(ctx);
  await mouse(600, 200);
  await pen("mouseMoved", 100, 150);
  await pen("mousePressed", 100, 150, { buttons: 1, button: "left" });
  await wheel(600, 200, -100);
  assert.deepEqual(
    [(await api("camera", "left")).zoom, (await api("camera", "right")).zoom],
    [1, 1],
  );
});

// Chromium delivers a pen that was lifted where the page never heard the up
// as a plain hover move with no buttons; that must end the contact.
test("a lost pen-up does not swallow every later wheel turn", async (ctx) => {
  const { api, pen, mouse, wheel } = await open(ctx);
  await pen("mouseMoved", 100, 150);
  await pen("mousePressed", 100, 150, { buttons: 1, button: "left" });
  await pen("mouseMoved", 120, 150, { buttons: 0 });
  assert.equal((await api("routerState")).penInContact, false);
  await mouse(600, 200);
  await wheel(600, 200, -100);
  assert.ok((await api("camera", "right")).zoom > 1);
});

test("wheel zoom stops at 5 and 0.1 with the point under the pointer fixed", async (ctx) => {
  const { api, mouse, wheel } = await open(ctx);
  const q = { x: 230, y: 170 };
  await mouse(q.x, q.y);
  for (const [deltaY, limit] of [
    [-400, 5],
    [400, 0.1],
  ]) {
    for (let i = 0; i < 40; i++) await wheel(q.x, q.y, deltaY);
    const camera = await api("camera", "left");
    assert.equal(camera.zoom, limit);
    // World (230, 170) was under the pointer at zoom 1 from (0, 0).
    assert.ok(Math.abs((q.x - camera.x) / camera.zoom - q.x) < 1e-6, JSON.stringify(camera));
    assert.ok(Math.abs((q.y - camera.y) / camera.zoom - q.y) < 1e-6, JSON.stringify(camera));
  }
});

test("a finger within 350 ms after the pen only navigates; a palm is ignored", async (ctx) => {
  const { page, api, pen, touch } = await open(ctx);
  await pen("mouseMoved", 100, 100);
  await pen("mousePressed", 100, 100, { buttons: 1, button: "left" });
  await touch("touchStart", [[200, 200]]);
  await touch("touchEnd", []);
  await pen("mouseReleased", 100, 100, { button: "left" });
  await touch("touchStart", [[200, 200]]);
  await touch("touchEnd", []);
  await page.waitForTimeout(400);
  await touch("touchStart", [[200, 200]]);
  await touch("touchEnd", []);
  await api("setSettings", { palmRejection: true });
  await touch("touchStart", [[200, 200]]);
  await touch("touchEnd", []);
  assert.deepEqual(await api("routes"), [
    "pen:tool",
    "touch:ignore",
    "touch:navigate",
    "touch:tool",
    "touch:navigate",
  ]);
});

test("a barrel button the driver drops for one event is kept within 180 ms", async (ctx) => {
  const { page, api, pen } = await open(ctx);
  await pen("mouseMoved", 100, 100);
  await pen("mousePressed", 100, 100, { buttons: 3, button: "left" });
  await pen("mouseMoved", 104, 100, { buttons: 3 });
  await pen("mouseMoved", 108, 100, { buttons: 1 });
  const kept = await api("held");
  await page.waitForTimeout(250);
  await pen("mouseMoved", 112, 100, { buttons: 1 });
  const dropped = await api("held");
  assert.deepEqual(kept.slice(-3), ["lasso", "lasso", "lasso"]);
  assert.deepEqual(dropped, [null]);
});

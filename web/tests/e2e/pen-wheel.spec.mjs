// The radial pen wheel in Chromium over a real canvas and store: every slot
// gesture with a mouse and with a CDP pen, the arcs, the orb drag and the
// anchor kept across a reload, routed wheel turns, hit points in every
// orientation, a lasso selection, keys and axe.
import { assert, pageResult, test } from "./harness.mjs";
import { axeViolations } from "./support/axe.mjs";

const PEN_UI = ".vel-pen-box";
const W = 1000;
const H = 700;

async function open({ newPage, testPageUrl }, { width = W, height = H, page: given } = {}) {
  const page = given ?? (await newPage());
  await page.setViewportSize({ width, height });
  await page.goto(testPageUrl("pen-box.html"));
  await pageResult(page);
  await page.waitForSelector(".rpw-root[data-orientation]");
  const cdp = await page.context().newCDPSession(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  return { page, cdp, api };
}

/** Input through CDP, as a mouse or as a pen. */
function device(cdp, pointerType) {
  const send = (type, x, y, extra = {}) =>
    cdp.send("Input.dispatchMouseEvent", {
      type,
      x,
      y,
      pointerType,
      button: type === "mouseMoved" ? "none" : "left",
      buttons: type === "mouseReleased" || type === "mouseMoved" ? 0 : 1,
      clickCount: type === "mouseMoved" ? 0 : 1,
      ...(pointerType === "pen" ? { force: type === "mouseReleased" ? 0 : 0.5 } : {}),
      ...extra,
    });
  return {
    move: (x, y, extra) => send("mouseMoved", x, y, extra),
    down: (x, y) => send("mousePressed", x, y),
    up: (x, y) => send("mouseReleased", x, y),
    drag: (x, y) =>
      send("mouseMoved", x, y, {
        button: "left",
        buttons: 1,
        ...(pointerType === "pen" ? { force: 0.5 } : {}),
      }),
    async tap(x, y) {
      await send("mouseMoved", x, y);
      await send("mousePressed", x, y);
      await send("mouseReleased", x, y);
    },
  };
}

const slotCentre = (page, i) =>
  page.evaluate((index) => {
    const r = document
      .querySelector(`.rpw-root [data-wheel-slot="${index}"]`)
      .getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, i);

const stage = (page) => page.getAttribute(".rpw-root", "data-stage");
const detailLabel = (page) =>
  page.evaluate(() => document.querySelector(".rpw-detail")?.getAttribute("aria-label") ?? null);

for (const pointerType of ["mouse", "pen"]) {
  test(`slot taps, a long press and a clip slot with a ${pointerType}`, async (ctx) => {
    const { page, cdp, api } = await open(ctx);
    const input = device(cdp, pointerType);
    assert.equal((await api("tools")).activeWheelSlotIndex, 0);

    // Tap the active slot: detail opens; tap again: it closes.
    let p = await slotCentre(page, 0);
    await input.tap(p.x, p.y);
    assert.equal(await stage(page), "detail");
    assert.equal(await detailLabel(page), "笔轮槽位 1 设置");
    p = await slotCentre(page, 0);
    await input.tap(p.x, p.y);
    assert.equal(await stage(page), "daily");

    // Tap another slot: it becomes active, the detail stays closed.
    p = await slotCentre(page, 3);
    await input.tap(p.x, p.y);
    let tools = await api("tools");
    assert.equal(tools.activeWheelSlotIndex, 3);
    assert.equal(tools.activeTool, "highlighter");
    assert.equal(await stage(page), "daily");

    // A 420 ms press on slot 1 opens its detail without activating it.
    p = await slotCentre(page, 1);
    await input.move(p.x, p.y);
    await input.down(p.x, p.y);
    await page.waitForTimeout(520);
    await input.up(p.x, p.y);
    assert.equal(await detailLabel(page), "笔轮槽位 2 设置");
    tools = await api("tools");
    assert.equal(tools.activeWheelSlotIndex, 3, "a long press must not activate");

    // With clip unavailable its slot opens its detail, where clip is disabled.
    await page.keyboard.press("Escape");
    p = await slotCentre(page, 6);
    await input.tap(p.x, p.y);
    assert.equal(await detailLabel(page), "笔轮槽位 7 设置");
    assert.equal((await api("tools")).activeWheelSlotIndex, 3);
    assert.equal(await page.isDisabled('.rpw-detail [aria-label="PDF 摘录"]'), true);
  });
}

test("wheel turns over the slots accumulate within 350 ms only", async (ctx) => {
  const { page, api } = await open(ctx);
  const p = await slotCentre(page, 0);
  await page.mouse.move(p.x, p.y);
  await page.mouse.wheel(0, 20);
  await page.waitForTimeout(30);
  assert.equal((await api("tools")).activeWheelSlotIndex, 0, "20 px alone moves nothing");
  await page.mouse.wheel(0, 20);
  await page.waitForTimeout(30);
  assert.equal((await api("tools")).activeWheelSlotIndex, 1, "40 px within 350 ms moves one slot");
  const q = await slotCentre(page, 1);
  await page.mouse.move(q.x, q.y);
  await page.mouse.wheel(0, 20);
  await page.waitForTimeout(400);
  await page.mouse.wheel(0, 20);
  await page.waitForTimeout(30);
  assert.equal(
    (await api("tools")).activeWheelSlotIndex,
    1,
    "a second turn after 400 ms starts over",
  );
});

test("the pen hovering the slots takes a mouse wheel turned over the canvas", async (ctx) => {
  const { page, cdp, api } = await open(ctx);
  const pen = device(cdp, "pen");
  // A stroke whose pixels tell whether the camera moved.
  await page.mouse.move(150, 200);
  await page.mouse.down();
  for (let x = 160; x <= 400; x += 20) await page.mouse.move(x, 200 + (x % 40));
  await page.mouse.up();
  const before = await api("inkHash");
  await page.mouse.move(200, 200);
  const p = await slotCentre(page, 0);
  await pen.move(p.x, p.y);
  await pen.move(p.x + 1, p.y);
  for (let i = 0; i < 2; i++) {
    await cdp.send("Input.dispatchMouseEvent", {
      type: "mouseWheel",
      x: 200,
      y: 200,
      deltaX: 0,
      deltaY: 40,
    });
    await page.waitForTimeout(40);
  }
  assert.equal((await api("tools")).activeWheelSlotIndex, 2, "two 40 px turns step two slots");
  assert.equal(await api("inkHash"), before, "the canvas must not zoom");
  // Once the mouse moves, the same turn zooms the canvas under it.
  await page.mouse.move(230, 230);
  await cdp.send("Input.dispatchMouseEvent", {
    type: "mouseWheel",
    x: 230,
    y: 230,
    deltaX: 0,
    deltaY: 40,
  });
  await page.waitForTimeout(60);
  assert.notEqual(await api("inkHash"), before, "the control turn should zoom");
  assert.equal((await api("tools")).activeWheelSlotIndex, 2);
});

test("a notch over the size arc, arc keys and the orb opening the arcs", async (ctx) => {
  const { page, api } = await open(ctx);
  await page.click(".rpw-orb");
  assert.equal(await stage(page), "expanded");
  const size = '.rpw-arc[data-hub-zone="size"]';
  // The middle of a quarter arc's bounding box lies off the arc; aim at its knob.
  const knob = await page.evaluate((sel) => {
    const r = document.querySelector(`${sel} .rpw-arc-knob`).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, size);
  await page.mouse.move(knob.x, knob.y);
  await page.mouse.wheel(0, -100);
  await page.waitForTimeout(50);
  assert.equal((await api("tools")).activeBrushPreset.size, 4);
  // Keys on the focused arc commit at once.
  await page.focus(size);
  await page.keyboard.press("ArrowUp");
  assert.equal((await api("tools")).activeBrushPreset.size, 4.1);
  await page.keyboard.press("End");
  assert.equal((await api("tools")).activeBrushPreset.size, 20);
  await page.keyboard.press("Home");
  assert.equal((await api("tools")).activeBrushPreset.size, 0.5);
  await page.keyboard.press("ArrowLeft");
  assert.equal((await api("tools")).activeBrushPreset.size, 0.5);
  const opacity = '.rpw-arc[data-hub-zone="opacity"]';
  await page.focus(opacity);
  await page.keyboard.press("ArrowDown");
  assert.equal((await api("tools")).activeBrushPreset.opacity, 0.99);
  await page.keyboard.press("Escape");
  assert.equal(await stage(page), "daily");
});

for (const pointerType of ["mouse", "pen"]) {
  test(`the orb with a ${pointerType}: 5 px is a click, 7 px moves it; a right-edge anchor survives a reload and a wider window`, async (ctx) => {
    const { page, cdp } = await open(ctx);
    const input = device(cdp, pointerType);
    const orb = async () => {
      const r = await page.locator(".rpw-orb").boundingBox();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    };
    const press = async (from, path) => {
      await input.move(from.x, from.y);
      await input.down(from.x, from.y);
      for (const [x, y] of path) await input.drag(x, y);
      const [x, y] = path[path.length - 1];
      await input.up(x, y);
    };
    let o = await orb();
    await press(o, [
      [o.x - 2, o.y],
      [o.x - 5, o.y],
    ]);
    assert.equal(await stage(page), "expanded", "a 5 px press is a click");
    assert.equal(await page.getAttribute(".rpw-root", "data-repositioned"), null);
    await page.keyboard.press("Escape");
    assert.equal(await stage(page), "daily");

    // A 7 px move already drags; a drop near the right edge snaps to it.
    o = await orb();
    const path = [[o.x - 7, o.y]];
    for (let i = 1; i <= 8; i++) path.push([o.x - 7 + i / 2, o.y - (300 * i) / 8]);
    await press(o, path);
    assert.equal(await stage(page), "daily", "the click after a drag is ignored");
    assert.equal(await page.getAttribute(".rpw-root", "data-repositioned"), "true");
    const stored = JSON.parse(
      await page.evaluate(() => localStorage.getItem("velto.radialPenWheel.position.v1")),
    );
    assert.equal(stored.edgeX, "right", JSON.stringify(stored));
    assert.equal(stored.edgeY, null);

    await page.setViewportSize({ width: 1300, height: H });
    await page.reload();
    await pageResult(page);
    await page.waitForSelector(".rpw-root[data-repositioned]");
    await page.waitForTimeout(300);
    o = await orb();
    const occupancy = await page.evaluate(() => window.__testApi.occupancy());
    assert.ok(Math.abs(occupancy.cx - o.x) < 2, `${occupancy.cx} vs ${o.x}`);
    // On the right edge of the wider window: the origin range ends 48 × scale inside it.
    assert.ok(o.x > 1300 - 70 && o.x < 1300 - 40, `orb at ${o.x}`);

    // Mirrored, the wheel glides to the left edge; the occupancy follows it there.
    await page.click('[aria-label="切换左手 / 右手镜像"]');
    await page.waitForTimeout(100);
    const midway = await page.evaluate(() => window.__testApi.occupancy().cx);
    assert.ok(midway < o.x - 20 && midway > 100, `midway cx ${midway}`);
    await page.waitForTimeout(500);
    const landed = await orb();
    const after = await page.evaluate(() => window.__testApi.occupancy().cx);
    assert.ok(landed.x < 100, `orb at ${landed.x}`);
    assert.ok(Math.abs(after - landed.x) < 2, `${after} vs ${landed.x}`);
  });
}

test("every orientation puts each slot where elementFromPoint finds it", async (ctx) => {
  const { page } = await open(ctx);
  // Anchors at the edges and corners give all eight orientations.
  const anchors = [
    { rx: 1, ry: 1, edgeX: "right", edgeY: "bottom" },
    { rx: 0, ry: 1, edgeX: "left", edgeY: "bottom" },
    { rx: 1, ry: 0, edgeX: "right", edgeY: "top" },
    { rx: 0, ry: 0, edgeX: "left", edgeY: "top" },
    { rx: 1, ry: 0.5, edgeX: "right", edgeY: null },
    { rx: 0, ry: 0.5, edgeX: "left", edgeY: null },
    { rx: 0.5, ry: 1, edgeX: null, edgeY: "bottom" },
    { rx: 0.5, ry: 0, edgeX: null, edgeY: "top" },
  ];
  const seen = new Set();
  for (const anchor of anchors) {
    await page.evaluate(
      (a) => localStorage.setItem("velto.radialPenWheel.position.v1", JSON.stringify(a)),
      anchor,
    );
    await page.reload();
    await pageResult(page);
    await page.waitForSelector(".rpw-root[data-orientation]");
    await page.waitForTimeout(300);
    const result = await page.evaluate(() => {
      const root = document.querySelector(".rpw-root");
      const o = root.dataset.orientation;
      const plane = root.querySelector(".rpw-plane");
      const scale = Number(/scale\(([\d.]+)\)/.exec(plane.style.transform)[1]);
      const r = root.getBoundingClientRect();
      const misses = [];
      for (const slot of root.querySelectorAll("[data-wheel-slot]")) {
        const x = r.left + parseFloat(slot.style.left) * scale;
        const y = r.top + parseFloat(slot.style.top) * scale;
        const hit = document.elementFromPoint(x, y)?.closest("[data-wheel-slot]");
        if (hit !== slot) misses.push(slot.dataset.wheelSlot);
      }
      return { o, misses };
    });
    seen.add(result.o);
    assert.deepEqual(result.misses, [], `${result.o}: ${result.misses}`);
  }
  assert.deepEqual([...seen].sort(), [
    "down",
    "down-left",
    "down-right",
    "left",
    "right",
    "up",
    "up-left",
    "up-right",
  ]);
});

test("a lasso of two highlighter strokes opens the arcs on 6..48 and its end closes them", async (ctx) => {
  const { page, api, cdp } = await open(ctx);
  const mouse = device(cdp, "mouse");
  // Two highlighter strokes drawn with the highlighter slot.
  let p = await slotCentre(page, 3);
  await mouse.tap(p.x, p.y);
  for (const y of [200, 260]) {
    await page.mouse.move(200, y);
    await page.mouse.down();
    for (let x = 210; x <= 400; x += 15) await page.mouse.move(x, y);
    await page.mouse.up();
  }
  assert.equal((await api("strokes")).length, 2);
  // The lasso slot, and a loop around both.
  p = await slotCentre(page, 5);
  await mouse.tap(p.x, p.y);
  assert.equal((await api("tools")).activeTool, "select-lasso");
  const loop = [];
  for (let i = 0; i <= 36; i++) {
    const a = (i / 36) * Math.PI * 2;
    loop.push([300 + Math.cos(a) * 170, 230 + Math.sin(a) * 110]);
  }
  await page.mouse.move(...loop[0]);
  await page.mouse.down();
  for (const pt of loop.slice(1)) await page.mouse.move(...pt);
  await page.mouse.up();
  await page.waitForSelector('.rpw-root[data-stage="expanded"]');
  const range = await page.evaluate(() => {
    const el = document.querySelector('.rpw-arc[data-hub-zone="size"]');
    return [el.getAttribute("aria-valuemin"), el.getAttribute("aria-valuemax")];
  });
  assert.deepEqual(range, ["6", "48"]);
  assert.equal(
    await page.textContent('.rpw-root [data-vel-pen-ui="selection-badge"]'),
    "已选 2 笔",
  );
  assert.deepEqual(await axeViolations(page, undefined, PEN_UI), []);
  // Clearing the selection closes what it opened.
  await page.evaluate(() => window.__testApi.select([]));
  await page.waitForSelector('.rpw-root[data-stage="daily"]');
});

test("the wheel's stages, the utility menu and the switch to the capsule pass axe", async (ctx) => {
  const { page, api } = await open(ctx);
  assert.deepEqual(await axeViolations(page, undefined, PEN_UI), []);
  await page.click(".rpw-orb");
  assert.deepEqual(await axeViolations(page, undefined, PEN_UI), []);
  await page.keyboard.press("Escape");
  const p = await slotCentre(page, 0);
  await page.mouse.click(p.x, p.y);
  assert.equal(await stage(page), "detail");
  assert.deepEqual(await axeViolations(page, undefined, PEN_UI), []);
  await page.keyboard.press("Escape");
  await page.click('[aria-label="折叠环形笔轮"]');
  assert.equal(await stage(page), "compact");
  assert.deepEqual(await axeViolations(page, undefined, PEN_UI), []);
  await page.click('[aria-label="展开环形笔轮"]');
  await page.click('[aria-label="更多工具与笔盒设置"]');
  assert.deepEqual(await axeViolations(page, undefined, PEN_UI), []);
  await page.click('.rpw-utility button:has-text("纯笔记")');
  let tools = await api("tools");
  assert.deepEqual([tools.mathAutoMode, tools.mathAutoEval], ["off", false]);
  assert.equal(await page.$(".rpw-utility"), null, "each item closes the menu");
  await page.click('[aria-label="更多工具与笔盒设置"]');
  await page.click('.rpw-utility button:has-text("总是")');
  tools = await api("tools");
  assert.deepEqual([tools.mathAutoMode, tools.mathAutoEval], ["always", true]);
  // The mirror switches hands: the docked wheel opens the other way.
  await page.click('[aria-label="切换左手 / 右手镜像"]');
  assert.equal((await api("tools")).handedness, "left");
  assert.equal(await page.getAttribute(".rpw-root", "data-orientation"), "up-right");
  assert.equal(await page.getAttribute(".rpw-root", "data-mirrored"), "true");
  await page.click('[aria-label="更多工具与笔盒设置"]');
  await page.click("text=切换胶囊笔条");
  await page.waitForSelector('[data-vel-pen-ui="capsule"]');
  assert.equal((await api("tools")).penBoxStyle, "capsule");
});

test("the wheel's undo and redo act on its history target and are off with nothing to do", async (ctx) => {
  const { page, api } = await open(ctx);
  const undo = '.rpw-root [aria-label="撤销"]';
  const redo = '.rpw-root [aria-label="重做"]';
  assert.equal(await page.isDisabled(undo), true);
  await page.mouse.move(150, 200);
  await page.mouse.down();
  for (let x = 160; x <= 400; x += 20) await page.mouse.move(x, 220);
  await page.mouse.up();
  assert.equal((await api("strokes")).length, 1);
  await page.click(undo);
  assert.equal((await api("strokes")).length, 0);
  assert.equal(await page.isDisabled(undo), true);
  await page.click(redo);
  assert.equal((await api("strokes")).length, 1);
  assert.equal(await page.isDisabled(redo), true);
});

// The capsule pen bar in Chromium over a real canvas and store: docking by
// the grip, the default extra brushes and fixed tools, slot drags and foreign
// drops, the detail popover and the tool-set menu, and axe.
import { assert, pageResult, test } from "./harness.mjs";
import { axeViolations } from "./support/axe.mjs";

const PEN_UI = ".vel-pen-box";

async function open({ newPage, testPageUrl }) {
  const page = await newPage();
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.goto(testPageUrl("pen-box.html"));
  await pageResult(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  await api("call", "setPenBoxStyle", "capsule");
  await page.waitForSelector('[data-vel-pen-ui="capsule"]');
  return { page, api };
}

const dock = (page) => page.getAttribute('[data-vel-pen-ui="capsule"]', "data-dock-position");
const grip = (page) => page.locator(".vel-capsule-grip").boundingBox();

test("a grip click cycles the dock; a release 30 px from the right edge docks right; arrows dock", async (ctx) => {
  const { page, api } = await open(ctx);
  assert.equal(await dock(page), "bottom");
  for (const expected of ["left", "right", "bottom"]) {
    const g = await grip(page);
    await page.mouse.click(g.x + g.width / 2, g.y + g.height / 2);
    assert.equal(await dock(page), expected);
  }
  const g = await grip(page);
  await page.mouse.move(g.x + g.width / 2, g.y + g.height / 2);
  await page.mouse.down();
  await page.mouse.move(600, 400, { steps: 5 });
  assert.equal(await page.getAttribute('[data-vel-pen-ui="capsule"]', "data-dragging"), "");
  await page.mouse.move(970, 350, { steps: 5 });
  await page.mouse.up();
  assert.equal(await dock(page), "right");
  assert.equal((await api("tools")).penBoxDock, "right");
  await page.focus(".vel-capsule-grip");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await dock(page), "left");
  await page.keyboard.press("ArrowDown");
  assert.equal(await dock(page), "bottom");
});

test("the default wheel shows engineering and neon as extra brushes, pan and select-rect as fixed tools", async (ctx) => {
  const { page } = await open(ctx);
  const extras = await page.$$eval(".vel-capsule-slot.is-extra", (els) =>
    els.map((e) => e.dataset.brushId),
  );
  assert.deepEqual(extras, ["engineering", "neon"]);
  const tools = await page.$$eval("[data-fixed-tool]", (els) =>
    els.map((e) => e.dataset.fixedTool),
  );
  assert.deepEqual(tools, ["pan", "select-rect"]);
});

test("a slot dragged onto another moves it; a text drop from outside moves nothing", async (ctx) => {
  const { page, api } = await open(ctx);
  const ids = async () => (await api("tools")).wheelSlots.map((s) => s.slotId);
  const before = await ids();
  // A drop carrying "0" that no drag on this bar began, as another application would send.
  await page.evaluate(() => {
    const target = document.querySelector('.vel-capsule [data-wheel-slot="3"]');
    const data = new DataTransfer();
    data.setData("text/plain", "0");
    for (const type of ["dragenter", "dragover", "drop"])
      target.dispatchEvent(
        new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }),
      );
  });
  assert.deepEqual(await ids(), before, "a foreign drop must move nothing");
  await page.dragAndDrop(
    '.vel-capsule [data-wheel-slot="0"]',
    '.vel-capsule [data-wheel-slot="3"]',
  );
  const after = await ids();
  assert.notDeepEqual(after, before, "the bar's own drag should move the slot");
  assert.equal(after[3], before[0]);
  assert.deepEqual([...after].sort(), [...before].sort());
});

test("the active slot's second click opens its panel, a third closes it; the tool-set menu saves a set; axe", async (ctx) => {
  const { page, api } = await open(ctx);
  assert.deepEqual(await axeViolations(page, undefined, PEN_UI), []);
  const slot = '.vel-capsule [data-wheel-slot="0"]';
  await page.click(slot);
  await page.waitForSelector('[data-vel-pen-ui="capsule-popover"]');
  assert.deepEqual(await axeViolations(page, undefined, PEN_UI), []);
  // The size slider's keys: one step, and Home.
  const size = '[data-vel-pen-ui="capsule-popover"] input[aria-label="笔画粗细"]';
  await page.focus(size);
  await page.keyboard.press("ArrowRight");
  assert.equal((await api("tools")).activeBrushPreset.size, 3.6);
  await page.click(slot);
  assert.equal(await page.$('[data-vel-pen-ui="capsule-popover"]'), null);

  await page.click('.vel-capsule [aria-label="笔袋预设"]');
  await page.waitForSelector('[data-vel-pen-ui="capsule-tool-sets"]');
  assert.deepEqual(await axeViolations(page, undefined, PEN_UI), []);
  await page.click("text=将当前轮盘存为新笔袋");
  const confirm = '[aria-label="确认保存笔袋"]';
  assert.equal(await page.isDisabled(confirm), true, "a blank name cannot be saved");
  await page.fill('[aria-label="新笔袋名称"]', "我的笔袋");
  await page.keyboard.press("Enter");
  const sets = (await api("tools")).toolSets;
  assert.deepEqual(
    sets.map((s) => s.name),
    ["数理推导", "论文精读", "深色黑板", "我的笔袋"],
  );
  const { toolSets } = await api("rows");
  assert.deepEqual(
    toolSets.map((s) => s.name),
    ["我的笔袋"],
  );
  // Renaming to blanks keeps the old name.
  await page.click('[aria-label="重命名 我的笔袋"]');
  await page.fill('[aria-label="笔袋名称"]', "   ");
  await page.keyboard.press("Enter");
  assert.equal((await api("tools")).toolSets[3].name, "我的笔袋");
  await page.keyboard.press("Escape");
  assert.equal(await page.$('[data-vel-pen-ui="capsule-tool-sets"]'), null);
  await page.click('.vel-capsule [aria-label="切换为悬浮环形笔轮"]');
  await page.waitForSelector(".rpw-root");
});

// The prism colour at a ring angle, from the stops the popover's track shows.
const STOPS = [
  [5, "#E11D48"],
  [15, "#E52521"],
  [27, "#F97316"],
  [38, "#EAB308"],
  [49, "#16A34A"],
  [61, "#0EA5E9"],
  [73, "#2563EB"],
  [85, "#7C3AED"],
];
const near = (a, b) =>
  [1, 3, 5].every(
    (i) => Math.abs(parseInt(a.slice(i, i + 2), 16) - parseInt(b.slice(i, i + 2), 16)) <= 3,
  );
function prism(angle) {
  const a = Math.min(85, Math.max(5, angle));
  const i = Math.max(
    0,
    STOPS.findIndex(([s], k) => k < 7 && a >= s && a <= STOPS[k + 1][0]),
  );
  const [[a0, c0], [a1, c1]] = [STOPS[i], STOPS[i + 1]];
  const t = (a - a0) / (a1 - a0);
  const ch = (c, k) => parseInt(c.slice(1 + 2 * k, 3 + 2 * k), 16);
  return `#${[0, 1, 2]
    .map((k) =>
      Math.round(ch(c0, k) + (ch(c1, k) - ch(c0, k)) * t)
        .toString(16)
        .padStart(2, "0"),
    )
    .join("")
    .toUpperCase()}`;
}

test("the colour popover: a drag previews, lifting selects, a cancel restores; keys select at once; axe", async (ctx) => {
  const { page, api } = await open(ctx);
  await page.click('.vel-capsule [data-wheel-slot="0"]');
  await page.click('[aria-label="打开调色板"]');
  await page.waitForSelector('[data-vel-pen-ui="color-popover"]');
  assert.deepEqual(await axeViolations(page, undefined, PEN_UI), []);
  const hex = '[aria-label="十六进制颜色"]';
  const color = async () => (await api("tools")).activeBrushPreset.color.toUpperCase();
  assert.equal(await page.inputValue(hex), "#202124");

  const track = await page.locator('[data-slider="prism"]').boundingBox();
  const x = (f) => track.x + track.width * f;
  const y = track.y + track.height / 2;
  await page.mouse.move(x(0.25), y);
  await page.mouse.down();
  await page.mouse.move(x(0.5), y, { steps: 4 });
  const shown = await page.inputValue(hex);
  assert.ok(near(shown, prism(45)), `the drag shows its colour: ${shown}`);
  assert.equal(await color(), "#202124", "nothing is selected before the lift");
  await page.mouse.up();
  const lifted = await color();
  assert.equal(lifted, shown);

  // A blur during a drag returns to the state at the press.
  await page.mouse.move(x(0.75), y);
  await page.mouse.down();
  await page.mouse.move(x(0.9), y, { steps: 3 });
  assert.notEqual(await page.inputValue(hex), lifted);
  await page.evaluate(() => window.dispatchEvent(new Event("blur")));
  await page.waitForTimeout(30);
  assert.equal(await page.inputValue(hex), lifted);
  await page.mouse.up();
  assert.equal(await color(), lifted, "a cancelled drag selects nothing");

  // Keys: the ends, ±1 and ±5 with Shift, each selected at once.
  await page.focus('[data-slider="prism"]');
  await page.keyboard.press("Home");
  assert.equal(await color(), prism(5));
  await page.keyboard.press("ArrowRight");
  assert.equal(await color(), prism(6));
  await page.keyboard.press("Shift+ArrowRight");
  assert.equal(await color(), prism(11));
  await page.keyboard.press("Shift+ArrowLeft");
  await page.keyboard.press("ArrowDown");
  assert.equal(await color(), prism(5));
  await page.keyboard.press("End");
  assert.equal(await color(), prism(85));

  // A typed colour; then the HSL tab's sliders by key.
  await page.fill(hex, "#abc");
  await page.keyboard.press("Enter");
  assert.equal(await color(), "#AABBCC");
  await page.click('[role="tab"]:has-text("HSL")');
  assert.deepEqual(await axeViolations(page, undefined, PEN_UI), []);
  await page.focus('[data-slider="l"]');
  await page.keyboard.press("End");
  assert.equal(await color(), "#FFFFFF");
  await page.keyboard.press("Escape");
  assert.equal(await page.$('[data-vel-pen-ui="color-popover"]'), null);
});

test("a slot's panel: header, stepper, the grid that changes it, tool hints and the shape panel; axe", async (ctx) => {
  const { page, api } = await open(ctx);
  const popover = '[data-vel-pen-ui="capsule-popover"]';
  // With clip unavailable, its slot opens its panel instead of activating.
  await page.click('.vel-capsule [data-wheel-slot="6"]');
  await page.waitForSelector(popover);
  assert.equal((await api("tools")).activeWheelSlotIndex, 0);
  assert.match(await page.textContent(popover), /在 PDF 页面框选区域摘录到伴生笔记区/);
  assert.deepEqual(await axeViolations(page, undefined, PEN_UI), []);
  // The grid puts the hand tool into slot 7 and activates it.
  await page.click(`${popover} [aria-label="平移"]`);
  let tools = await api("tools");
  assert.equal(tools.wheelSlots[6].tool, "pan");
  assert.equal(tools.activeWheelSlotIndex, 6);
  assert.equal(tools.activeTool, "pan");
  assert.match(await page.textContent(popover), /拖动平移画布，双指捏合缩放/);
  // "后移" moves it one place later and closes the panel.
  await page.click(`${popover} button:has-text("后移")`);
  assert.equal(await page.$(popover), null);
  tools = await api("tools");
  assert.deepEqual(
    tools.wheelSlots.slice(6).map((s) => s.tool),
    ["note", "pan"],
  );
  // A shape slot shows the shape panel.
  await page.click('.vel-capsule [data-wheel-slot="7"]');
  await page.waitForSelector(popover);
  await page.click(`${popover} [aria-label="图形 / 遮挡胶带"]`);
  assert.equal((await api("tools")).activeTool, "shape");
  await page.waitForSelector(`${popover} [aria-label="图形类型"]`);
  assert.deepEqual(await axeViolations(page, undefined, PEN_UI), []);
  await page.click(`${popover} button:has-text("完成")`);
  assert.equal(await page.$(popover), null);
  // Escape closes it too, and so does a press on the canvas.
  await page.click('.vel-capsule [data-wheel-slot="7"]');
  await page.waitForSelector(popover);
  await page.keyboard.press("Escape");
  assert.equal(await page.$(popover), null);
  await page.click('.vel-capsule [data-wheel-slot="7"]');
  await page.waitForSelector(popover);
  await page.mouse.click(100, 100);
  assert.equal(await page.$(popover), null);
});

test("an extra brush's panel: its place in the list, the stepper, duplicate and the line style", async (ctx) => {
  const { page, api } = await open(ctx);
  const popover = '[data-vel-pen-ui="capsule-popover"]';
  const extra = '.vel-capsule [data-brush-id="engineering"]';
  await page.click(extra);
  let tools = await api("tools");
  assert.deepEqual([tools.activeBrushPreset.id, tools.activeWheelSlotIndex], ["engineering", -1]);
  await page.click(extra);
  await page.waitForSelector(popover);
  assert.match(await page.textContent(popover), /#5/);
  assert.ok(await page.$(`${popover} [aria-label="线型"]`));
  await page.click(`${popover} button:has-text("前移")`);
  const order = async () =>
    (await api("tools")).brushSlots.filter((p) => p.kind !== "eraser").map((p) => p.id);
  assert.deepEqual((await order()).slice(3, 5), ["engineering", "highlighter"]);
  assert.match(await page.textContent(popover), /#4/);
  await page.click(`${popover} button:has-text("复制画笔槽")`);
  tools = await api("tools");
  assert.equal(tools.activeBrushPreset.name, "工程笔 7");
  assert.equal((await order())[4], tools.activeBrushPreset.id, "the copy follows its source");
  assert.deepEqual(await axeViolations(page, undefined, PEN_UI), []);
});

// The glass kit in Chromium: the gallery test page of every control, driven
// with real input. Screenshots go to test-output/visual/, each checked for
// its controls.
import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { test as harnessTest } from "./harness.mjs";
import { axeViolations } from "./support/axe.mjs";
import { CONTROLS, expectControlsDrawn } from "./support/pictures.mjs";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const shots = path.join(repoRoot, "test-output/visual");
const galleryUrls = new WeakMap();

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// Each case gets a fresh page on the gallery's address and fails on page errors.
function test(name, body) {
  harnessTest(name, async ({ newPage, testPageUrl, pageErrors }) => {
    const page = await newPage();
    await page.setViewportSize({ width: 1100, height: 700 });
    galleryUrls.set(page, testPageUrl("gallery.html"));
    await body(page);
    check(pageErrors.length === 0, `page errors: ${pageErrors.join("; ")}`);
  });
}

async function open(page, query = "") {
  await page.goto(galleryUrls.get(page) + query);
  await page.locator("#lg-svg-defs filter").first().waitFor({ state: "attached" });
}

const log = (page) => page.evaluate(() => [...window.galleryLog]);

async function expectLog(page, expected) {
  const entries = await log(page);
  check(
    JSON.stringify(entries) === JSON.stringify(expected),
    `reports: ${JSON.stringify(entries)}`,
  );
}

test("GlassSwitch dragged across its middle and released stays on", async (page) => {
  await open(page);
  const box = await page.locator("#sync-switch").boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + 6, y);
  await page.mouse.down();
  for (const dx of [10, 20, 30, 40, 44]) await page.mouse.move(box.x + dx, y);
  check(
    (await page.locator("#sync-switch").isChecked()) === true,
    "switch is not on during the drag",
  );
  await page.mouse.up();
  await page.waitForTimeout(50);
  check(await page.locator("#sync-switch").isChecked(), "switch flipped back after release");
  await expectLog(page, ["switch:true"]);
  check(
    (await page.locator(".lg-switch-input.is-liquid-open").count()) === 1,
    "droplet not open right after the change",
  );
  await page.waitForTimeout(260);
  check(
    (await page.locator(".lg-switch-input.is-liquid-open").count()) === 0,
    "droplet still open 260 ms later",
  );
});

test("a 3 px move on a switch is a click", async (page) => {
  await open(page);
  const box = await page.locator("#sync-switch").boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + 8, y);
  await page.mouse.down();
  await page.mouse.move(box.x + 11, y);
  await page.mouse.up();
  await page.waitForTimeout(30);
  check(await page.locator("#sync-switch").isChecked(), "a 3 px press did not toggle");
  await expectLog(page, ["switch:true"]);
});

test("a disabled switch ignores pointer input", async (page) => {
  await open(page);
  await page.locator('[aria-label="已锁定"]').click({ force: true });
  check((await log(page)).length === 0, "disabled switch reported a change");
});

test("ModalShell closes on Escape once, never on a padding click, on an outside click", async (page) => {
  await open(page);
  await page.getByRole("button", { name: "打开对话框" }).click();
  const dialog = page.getByRole("dialog", { name: "导出设置" });
  await dialog.waitFor();
  const box = await dialog.boundingBox();
  await page.mouse.click(box.x + 6, box.y + box.height / 2);
  await page.waitForTimeout(50);
  check((await log(page)).length === 0, "a click on the padding closed the dialog");
  check(await dialog.isVisible(), "dialog vanished after a padding click");
  await page.keyboard.press("Escape");
  await page.waitForTimeout(50);
  await expectLog(page, ["dialog:close"]);
  check((await dialog.count()) === 0, "dialog still shown after onClose");

  await page.getByRole("button", { name: "打开对话框" }).click();
  await dialog.waitFor();
  await page.mouse.click(5, 5);
  await page.waitForTimeout(50);
  check((await log(page)).length === 2, "a click on the dimmed area did not close");
});

test("repeated Escape on a dialog its caller keeps open leaves it modal", async (page) => {
  await open(page);
  await page.getByRole("button", { name: "打开常驻对话框" }).click();
  const dialog = page.getByRole("dialog", { name: "必须确认" });
  await dialog.waitFor();
  for (let i = 0; i < 3; i++) await page.keyboard.press("Escape");
  await page.waitForTimeout(50);
  await expectLog(page, ["sticky:close", "sticky:close", "sticky:close"]);
  check(
    await dialog.evaluate((element) => element.open && element.matches(":modal")),
    "the engine closed the dialog",
  );
  await page.getByRole("button", { name: "确认" }).click();
  check((await dialog.count()) === 0, "dialog not removed by its caller");
});

test('GlassSelect type-ahead: "b" twice reaches the second "b" option', async (page) => {
  await open(page);
  const trigger = page.getByRole("combobox", { name: "水果" });
  await trigger.click();
  const highlighted = () =>
    page.evaluate(() => {
      const trigger = document.querySelector('[aria-label="水果"]');
      return (
        document.getElementById(trigger.getAttribute("aria-activedescendant") ?? "")?.textContent ??
        null
      );
    });
  check((await highlighted()) === "Apple", `initial highlight ${await highlighted()}`);
  await page.keyboard.press("b");
  check((await highlighted()) === "banana", `after b: ${await highlighted()}`);
  await page.keyboard.press("b");
  check((await highlighted()) === "Blueberry", `after b b: ${await highlighted()}`);
  await page.keyboard.press("Enter");
  check(
    (await page.getByTestId("fruit-value").textContent()) === "blueberry",
    "Enter did not choose",
  );
  check((await page.getByRole("listbox").count()) === 0, "menu still open after choosing");
  check(
    await trigger.evaluate((element) => element === document.activeElement),
    "focus did not return to the trigger",
  );
});

test("the select menu opens upward only with more room above", async (page) => {
  await open(page);
  for (const [name, expected] of [
    ["水果", "bottom"],
    ["底部选择", "top"],
  ]) {
    const trigger = page.getByRole("combobox", { name });
    await trigger.click();
    const menu = page.locator(".lg-select-menu");
    await menu.waitFor();
    const placement = await menu.getAttribute("data-placement");
    const [t, m] = [await trigger.boundingBox(), await menu.boundingBox()];
    check(placement === expected, `${name}: placement ${placement}`);
    if (expected === "top") check(m.y + m.height <= t.y - 4, `${name}: menu overlaps the trigger`);
    else check(m.y >= t.y + t.height + 4, `${name}: menu overlaps the trigger`);
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
  }
});

test("the select menu sits above an open dialog", async (page) => {
  await open(page);
  await page.getByRole("button", { name: "打开对话框" }).click();
  await page.getByRole("combobox", { name: "格式" }).click();
  const option = page.getByRole("option", { name: "Cherry" });
  await option.waitFor();
  const result = await option.evaluate((element) => {
    const rect = element.getBoundingClientRect();
    const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
    const host = element.closest(".lg-select-portal-host");
    return {
      hitInside: element.contains(hit),
      inDialog: host.parentElement?.closest("dialog") !== null,
      zIndex: getComputedStyle(host).zIndex,
      topLayer: host.matches(":popover-open"),
    };
  });
  check(result.hitInside, "the option under its own centre is covered");
  check(result.inDialog, "menu not rendered into the dialog");
  check(result.zIndex === "2200", `host z-index ${result.zIndex}`);
  check(result.topLayer, "menu host is not an open popover");
  await option.click();
  check((await page.getByRole("dialog").count()) === 1, "choosing an option closed the dialog");
  check(
    (await page.getByRole("combobox", { name: "格式" }).textContent()).includes("Cherry"),
    "choice not applied",
  );
  // The dialog, shown again once the menu left it, keeps the focus on the select,
  // does not replay its entrance, and its content takes the pointer.
  const after = await page.getByRole("combobox", { name: "格式" }).evaluate((trigger) => {
    const dialog = trigger.closest("dialog");
    const rect = trigger.getBoundingClientRect();
    const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
    return {
      modal: dialog.matches(":modal"),
      focused: document.activeElement === trigger,
      playing: dialog.getAnimations().length,
      hit: trigger.contains(hit),
    };
  });
  check(after.modal, "the dialog is no longer modal");
  check(after.focused, "the focus left the select");
  check(after.playing === 0, "the dialog played its entrance again");
  check(after.hit, "the select no longer takes the pointer");
});

test("GlassSegmented: arrows wrap, select and focus; the lens follows", async (page) => {
  await open(page);
  const radio = (name) => page.getByRole("radio", { name });
  await radio("浅色").focus();
  await page.keyboard.press("ArrowLeft");
  check(
    (await radio("跟随系统").getAttribute("aria-checked")) === "true",
    "ArrowLeft did not wrap to the last option",
  );
  check(
    await radio("跟随系统").evaluate((element) => element === document.activeElement),
    "focus did not follow",
  );
  await page.waitForTimeout(600);
  const [lens, target] = await page.evaluate(() => {
    const rect = (element) => element.getBoundingClientRect().toJSON();
    return [
      rect(document.querySelector(".lg-segmented-lens")),
      rect(document.querySelector('[aria-checked="true"]')),
    ];
  });
  check(
    Math.abs(lens.x - target.x) < 1 && Math.abs(lens.width - target.width) < 1,
    `lens at ${lens.x}/${lens.width}, item at ${target.x}/${target.width}`,
  );
  await page.keyboard.press("ArrowRight");
  check(
    (await radio("浅色").getAttribute("aria-checked")) === "true",
    "ArrowRight did not wrap to the first option",
  );
  await expectLog(page, ["mode:auto", "mode:light"]);
});

test("GlassSlider commits once per interaction", async (page) => {
  await open(page);
  const slider = page.getByRole("slider", { name: "笔宽" });
  await slider.focus();
  await page.keyboard.down("ArrowRight");
  check(
    (await page.locator(".lg-slider.is-liquid-open").count()) === 1,
    "no liquid state while a key is held",
  );
  await page.keyboard.up("ArrowRight");
  check(
    (await page.locator(".lg-slider.is-liquid-open").count()) === 0,
    "liquid state after key-up",
  );
  const box = await slider.boundingBox();
  await page.mouse.move(box.x + box.width * 0.2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2, { steps: 4 });
  await page.mouse.up();
  const commits = (await log(page)).filter((entry) => entry.startsWith("commit:"));
  check(commits.length === 2 && commits[0] === "commit:41", `commits: ${commits.join(", ")}`);
  check(commits[1] === `commit:${await slider.inputValue()}`, "the commit is not the last value");
});

test("PopoverMenu closes on a menu item and returns focus on Escape", async (page) => {
  await open(page);
  const trigger = page.getByRole("button", { name: "视图选项" });
  await trigger.click();
  await page.getByRole("button", { name: "适合宽度" }).click();
  check(
    (await page.getByRole("group", { name: "视图选项" }).count()) === 0,
    "panel still open after an item",
  );
  await trigger.click();
  await page.getByRole("button", { name: "适合页面" }).focus();
  await page.keyboard.press("Escape");
  check(
    (await page.getByRole("group", { name: "视图选项" }).count()) === 0,
    "Escape did not close",
  );
  check(
    await trigger.evaluate((element) => element === document.activeElement),
    "focus not back on the trigger",
  );
  await expectLog(page, ["popover:close", "popover:close"]);
});

test("dark-toned glass on a light page takes the dark tokens and light text", async (page) => {
  await open(page);
  const styles = await page.evaluate(() => {
    const panel = document.querySelector('[data-glass-tone="dark"]');
    const text = getComputedStyle(panel.querySelector("p")).color;
    const outside = getComputedStyle(document.querySelector(".gallery-title")).color;
    return {
      text,
      outside,
      surface: getComputedStyle(panel).getPropertyValue("--lg-surface-bg").trim(),
    };
  });
  check(styles.text === "rgb(245, 245, 247)", `text inside ${styles.text}`);
  check(styles.outside === "rgb(22, 23, 26)", `text outside ${styles.outside}`);
  check(styles.surface === "#12141a4d", `surface token ${styles.surface}`);
});

test("with reduced motion a dialog opens without its transition", async (page) => {
  await page.emulateMedia({ reducedMotion: "reduce" });
  await open(page);
  await page.getByRole("button", { name: "打开对话框" }).click();
  const timing = await page.locator("dialog.vel-dialog").evaluate((element) => {
    const style = getComputedStyle(element);
    return { animation: style.animationDuration, transition: style.transitionDuration };
  });
  check(
    timing.animation === "1e-05s" || timing.animation === "0.00001s",
    `animation ${timing.animation}`,
  );
  check(
    timing.transition.split(", ").every((value) => parseFloat(value) <= 0.00001),
    `transition ${timing.transition}`,
  );
});

test("refraction filters are installed and Chromium gets the full tier", async (page) => {
  await open(page);
  const info = await page.evaluate(() => ({
    tier: document.documentElement.getAttribute("data-optical-tier"),
    filters: [...document.querySelectorAll("#lg-svg-defs filter")].map((filter) => ({
      id: filter.id,
      primitives: [...filter.children].map((child) => child.tagName).join(","),
      href: filter.querySelector("feImage").getAttribute("href").slice(0, 22),
    })),
    backdrop: getComputedStyle(document.querySelector(".gallery-panel > .lg-refract-backdrop"))
      .backdropFilter,
  }));
  check(info.tier === "full", `tier ${info.tier}`);
  check(info.filters.length === 8, `${info.filters.length} filters`);
  for (const filter of info.filters) {
    check(
      filter.primitives === "feGaussianBlur,feImage,feDisplacementMap",
      `${filter.id}: ${filter.primitives}`,
    );
    check(filter.href === "data:image/png;base64,", `${filter.id}: ${filter.href}`);
  }
  check(info.backdrop.includes("lg-refract-sidebar"), `sidebar backdrop filter: ${info.backdrop}`);
  // the native inputs of switch and slider take input but are never seen
  const inputs = await page.evaluate(() =>
    [...document.querySelectorAll(".lg-switch-input, .lg-slider-input")].map((input) => {
      const style = getComputedStyle(input);
      return `${style.opacity}/${style.position}`;
    }),
  );
  check(
    inputs.length === 3 && inputs.every((value) => value === "0/absolute"),
    `native inputs: ${inputs.join(", ")}`,
  );
});

test("in satin no glass element uses a backdrop filter", async (page) => {
  await open(page, "?tier=satin");
  await page.getByRole("button", { name: "打开对话框" }).click();
  await page.getByRole("combobox", { name: "格式" }).click();
  const offenders = await page.evaluate(() =>
    [...document.querySelectorAll("*")]
      .filter((element) => {
        const value = getComputedStyle(element).backdropFilter;
        return value && value !== "none";
      })
      .map((element) => element.className),
  );
  check(offenders.length === 0, `backdrop filters in satin: ${offenders.join(" | ")}`);
});

test("axe-core finds no role or name violations", async (page) => {
  const audit = async (stage) => {
    const found = await axeViolations(page);
    check(found.length === 0, `${stage}: ${found.join("; ")}`);
  };
  await open(page);
  await audit("closed");
  await page.getByRole("combobox", { name: "水果" }).click();
  await page.getByRole("button", { name: "视图选项" }).click({ force: true });
  await audit("select open");
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "打开对话框" }).click();
  await page.getByRole("combobox", { name: "格式" }).click();
  await audit("dialog with select open");
});

test("screenshots at 479, 859 and 1499 px, light and dark, show every control", async (page) => {
  mkdirSync(shots, { recursive: true });
  for (const width of [479, 859, 1499]) {
    for (const theme of ["light", "dark"]) {
      await page.setViewportSize({ width, height: 760 });
      await open(page, `?theme=${theme}`);
      await page.evaluate(() => document.fonts.ready);
      await expectControlsDrawn(page, {
        file: path.join(shots, `chromium-${width}-${theme}.png`),
        controls: CONTROLS.gallery,
      });
    }
  }
  await page.setViewportSize({ width: 859, height: 760 });
  for (const tier of ["specular", "satin"]) {
    await open(page, `?tier=${tier}`);
    await page.getByRole("button", { name: "打开对话框" }).click();
    await page.getByRole("combobox", { name: "格式" }).click();
    await page.getByRole("listbox").waitFor();
    await expectControlsDrawn(page, {
      file: path.join(shots, `chromium-859-${tier}-dialog.png`),
      controls: CONTROLS.dialog,
    });
  }
});

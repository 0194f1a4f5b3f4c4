// The screenshot check itself, on the gallery: the real page passes, and a
// page or a view whose controls draw nothing fails.
import path from "node:path";
import { assert, test } from "./harness.mjs";
import { CONTROLS, expectControlsDrawn } from "./support/pictures.mjs";
import { scratchDir } from "./support/scratchDir.mjs";

const PANEL = "section.gallery-panel";
const PANEL_CONTROLS = `${PANEL} :is(h1, button, .lg-switch, .lg-segmented, .lg-slider)`;

for (const [what, view, controls, blanking] of [
  ["the gallery", null, CONTROLS.gallery, null],
  ["a blank page", null, CONTROLS.gallery, "body { visibility: hidden }"],
  [
    "a page whose controls draw nothing",
    null,
    CONTROLS.gallery,
    `${CONTROLS.gallery} { visibility: hidden }`,
  ],
  ["a panel", PANEL, PANEL_CONTROLS, null],
  [
    "a panel whose controls draw nothing",
    PANEL,
    PANEL_CONTROLS,
    `${PANEL_CONTROLS} { visibility: hidden }`,
  ],
]) {
  const passes = blanking === null;
  test(`the screenshot check ${passes ? "passes" : "fails"} on ${what}`, async ({
    newPage,
    testPageUrl,
  }) => {
    const page = await newPage();
    await page.setViewportSize({ width: 859, height: 760 });
    await page.goto(testPageUrl("gallery.html"));
    await page.locator("#lg-svg-defs filter").first().waitFor({ state: "attached" });
    if (blanking) await page.addStyleTag({ content: blanking });
    const file = path.join(scratchDir("velto-picture-"), "shot.png");
    const element = view === null ? undefined : page.locator(view);
    const checked = expectControlsDrawn(page, { file, controls, element });
    if (passes) await checked;
    else await assert.rejects(checked, /does not show its controls:\n {2}\S/);
  });
}

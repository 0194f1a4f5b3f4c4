// A DOCX opened from the app's main screen with ink written on its page 2,
// for the specs that export it.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { until } from "./appData.mjs";
import { storeChunk } from "./appAssets.mjs";
import { cdpPen } from "./cdpPen.mjs";
import { scratchDir } from "./scratchDir.mjs";

const DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

/** Items of the store per surface kind whose target ends in ":2". */
export function onPageTwo(page) {
  return page.evaluate(async (file) => {
    const { useVelStore } = await import(`/assets/${file}`);
    const s = useVelStore.getState();
    const count = (map, prefix) =>
      Object.entries(map)
        .filter(([t]) => t.startsWith(prefix) && t.endsWith(":2"))
        .reduce((n, [, list]) => n + list.length, 0);
    return {
      strokes: count(s.strokesByTarget, "docx-page:"),
      clips: count(s.clipsByTarget, "pdf-scratch-page:"),
    };
  }, storeChunk);
}

/**
 * mixed.docx (written into a fresh folder, returned as `dir`) imported from the
 * library as a new workspace, and one pen stroke on its page 2.
 */
export async function docxWithInkOnPageTwo(newPage, appUrl, prefix) {
  const dir = scratchDir(prefix);
  execFileSync("/usr/bin/python3", ["web/office/model/testdata/make_docx.py", dir]);
  const page = await newPage();
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.goto(appUrl("/"));
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", { name: "导入资料" }).click();
  await (
    await chooser
  ).setFiles({
    name: "mixed.docx",
    mimeType: DOCX,
    buffer: readFileSync(join(dir, "mixed.docx")),
  });
  const opening = page.getByRole("dialog").getByRole("button", { name: "新建工作区" });
  if (await opening.isVisible().catch(() => false)) await opening.click();
  const sheet = page.locator('.docx-page-frame[data-page="2"] .docx-page-sheet').first();
  await sheet.scrollIntoViewIfNeeded();
  const box = await sheet.boundingBox();

  const pen = await cdpPen(page);
  const x0 = box.x + 120;
  const y0 = box.y + 200;
  await pen("mouseMoved", x0, y0);
  await pen("mousePressed", x0, y0);
  for (let i = 1; i <= 20; i++) await pen("mouseMoved", x0 + i * 10, y0 + (i % 2) * 4);
  await pen("mouseReleased", x0 + 200, y0);
  await until(
    () => onPageTwo(page),
    (n) => n.strokes === 1,
    "one stroke on page 2",
  );
  return { page, dir };
}

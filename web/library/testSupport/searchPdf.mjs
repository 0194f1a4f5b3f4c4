// The search tests' PDF: four A4 pages of Chinese and English (the second
// blank) printed by headless Chromium. As a command it writes the file:
//   node web/library/testSupport/searchPdf.mjs OUT.pdf
import { writeFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { chromiumArgs, findChromium } from "../../tests/e2e/support/browser.mjs";

/** A word that only page 3 holds. */
export const PAGE_THREE_WORD = "拉格朗日";
/** An English word of page 3, typed where only ASCII keys are at hand. */
export const PAGE_THREE_LATIN = "Euler";

const PAGES = [
  "<h1>Mechanics 力学讲义</h1><p>Newton's laws 牛顿定律 describe motion; 第一定律 inertia.</p>",
  "",
  `<h1>Chapter 3 第三章</h1><p>The ${PAGE_THREE_WORD} function 函数 L = T − V.</p><p>${PAGE_THREE_LATIN} 欧拉方程 and action 作用量.</p>`,
  "<p>Summary 总结: energy 能量, momentum 动量, ＰＤＦ １２３.</p>",
];

export const SEARCH_PDF_HTML = `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><style>
  body { font: 16px "Noto Sans CJK SC", sans-serif; margin: 0; }
  section { height: 100vh; padding: 60px; box-sizing: border-box; page-break-after: always; }
  section:last-child { page-break-after: auto; }
</style></head><body>${PAGES.map((p) => `<section>${p}</section>`).join("")}</body></html>`;

/** The bytes of `html` printed to an A4 PDF by the given browser. */
export async function printPdf(browser, html) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.setContent(html);
    return await page.pdf({ format: "A4" });
  } finally {
    await context.close();
  }
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const browser = await chromium.launch({ executablePath: findChromium(), args: chromiumArgs() });
  try {
    writeFileSync(process.argv[2], await printPdf(browser, SEARCH_PDF_HTML));
  } finally {
    await browser.close();
  }
}

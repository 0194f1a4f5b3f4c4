// An open workspace on the app's main screen takes files of its own: the top
// bar's "添加资料" through the file chooser, a file dropped on a group; the
// bar's zoom and fit act on the focused reader, whose first page becomes its
// document's cover.
import { register } from "tsx/esm/api";
import { BOTH_TIERS, assert, test } from "./harness.mjs";

register();
const fixtures = await import("../../pdf/testSupport/pdfFixtures.ts");
const fivePages = Buffer.from(await fixtures.numberedPdf(5));

test(
  "the workspace's own import and drops add files to it; the bar's zoom and fit act on the reader, whose first page is its cover",
  async ({ newPage, testPageUrl, pageErrors }) => {
    const page = await newPage();
    await page.setViewportSize({ width: 1200, height: 760 });
    await page.goto(testPageUrl("app-main.html"));
    await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
    const api = (name, ...args) =>
      page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
    const { ws, groups } = await api("twoCanvases", "加资料");
    // A new workspace opens at once; back to the library and in through its card.
    await page.getByRole("button", { name: "返回书架" }).click();
    await page.getByRole("button", { name: "打开 加资料" }).click();
    await page.locator(".study-workspace").waitFor();

    // The bar's "添加资料": the chooser's file joins the workspace and opens in the focused group.
    await page.locator(`[data-dock-group-id="${groups[0]}"] .study-pane-body`).click();
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "添加资料", exact: true }).click();
    await (
      await chooser
    ).setFiles({ name: "五页.pdf", mimeType: "application/pdf", buffer: fivePages });
    await page.locator(`[data-dock-group-id="${groups[0]}"] .pdf-page-frame`).first().waitFor();
    const pdf = (await api("layout", ws)).resources.find((r) => r.kind === "pdf");
    assert.ok(pdf?.docId, JSON.stringify(await api("layout", ws)));

    // A picture dropped on the right group's body joins the workspace in that group.
    await page.evaluate(async (group) => {
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 8;
      canvas.getContext("2d").fillRect(0, 0, 8, 8);
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
      const transfer = new DataTransfer();
      transfer.items.add(new File([blob], "方块.png", { type: "image/png" }));
      const body = document.querySelector(`[data-dock-group-id="${group}"] .study-pane-body`);
      const box = body.getBoundingClientRect();
      const at = { clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 };
      for (const type of ["dragenter", "dragover", "drop"]) {
        body.dispatchEvent(
          new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer, ...at }),
        );
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      }
    }, groups[1]);
    await page.waitForFunction(
      ([w, g]) => {
        const layout = window.__testApi.layout(w);
        const image = layout.resources.find((r) => r.kind === "image");
        return image && layout.groups.find((x) => x.id === g)?.resourceIds.includes(image.id);
      },
      [ws, groups[1]],
    );

    // The bar's zoom and fit with the reader's group focused.
    await page.locator(`[data-dock-group-id="${groups[0]}"] .pdf-page-frame`).first().click();
    const zoomOf = async () => (await api("reading", pdf.docId)).zoom ?? 1;
    const before = await zoomOf();
    await page.getByRole("group", { name: "缩放" }).getByRole("button", { name: "放大" }).click();
    await page.waitForFunction(
      ([id, z]) => Math.abs((window.__testApi.reading(id).zoom ?? 1) - z * 1.2) < 1e-6,
      [pdf.docId, before],
    );
    await page.getByRole("button", { name: "适应宽度" }).click();
    await page.waitForFunction(
      ([id, z]) => Math.abs((window.__testApi.reading(id).zoom ?? 1) - z * 1.2) > 0.01,
      [pdf.docId, before],
    );
    await page.waitForTimeout(200);
    const widths = await page.evaluate((group) => {
      const pane = document.querySelector(`[data-dock-group-id="${group}"]`);
      const viewport = pane.querySelector(".pdf-viewport");
      const frame = pane.querySelector(".pdf-page-frame");
      return { viewport: viewport.clientWidth, frame: frame.getBoundingClientRect().width };
    }, groups[0]);
    assert.ok(
      widths.frame > widths.viewport * 0.8 && widths.frame <= widths.viewport,
      JSON.stringify(widths),
    );

    // The reader's first page, drawn small, is the PDF's cover: dark digits on a light page.
    await page.waitForFunction((id) => !!window.__testApi.reading(id).cover, pdf.docId);
    const cover = (await api("reading", pdf.docId)).cover;
    const shades = await page.evaluate(async (url) => {
      const image = new Image();
      image.src = url;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
      let dark = 0;
      let light = 0;
      for (let i = 0; i < data.length; i += 4) {
        const v = (data[i] + data[i + 1] + data[i + 2]) / 3;
        if (v < 96) dark += 1;
        else if (v > 200) light += 1;
      }
      return { dark, light, total: data.length / 4 };
    }, cover);
    assert.ok(shades.dark > 0 && shades.light > shades.total / 2, JSON.stringify(shades));
    assert.deepEqual(pageErrors.map(String), []);
  },
  { tiers: BOTH_TIERS },
);

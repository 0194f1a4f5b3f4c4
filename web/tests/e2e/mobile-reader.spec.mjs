// The phone-width reader in Chromium with touch: when it shows, a workspace
// made from its library, the notes of the workspace newest first, photos
// added from the photo library, and the resources it reads (PDF pages, a
// canvas's strokes).
import { PNG as PngFile } from "pngjs";
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { storeChunk, TINY_PNG as PNG } from "./support/appAssets.mjs";
import {
  DOCX,
  colourShares,
  desktop,
  gelLine,
  inNewWorkspace,
  mixedDocx,
  phone,
  reader,
  twoPages,
} from "./support/mobileReader.mjs";

test("the reader shows by the mobile flag or a narrow window, and a resize switches", async (ctx) => {
  const cases = [
    [400, 844, "?mobile=0", false],
    [1280, 800, "?mobile=1", true],
    [390, 844, "", true],
    [1280, 800, "", false],
  ];
  for (const [width, height, query, mobile] of cases) {
    const { context, page, errors } = await phone(ctx, width, height, query);
    try {
      await (mobile ? reader(page) : desktop(page)).waitFor();
      assert.equal(await reader(page).count(), mobile ? 1 : 0, `${width} ${query}`);
      if (!query) {
        await page.setViewportSize(
          mobile ? { width: 1280, height: 800 } : { width: 390, height: 844 },
        );
        await (mobile ? desktop(page) : reader(page)).waitFor();
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  }
});

test("切换到桌面版 holds over resizes until the page is reloaded", async (ctx) => {
  const { context, page, errors } = await phone(ctx, 390, 844);
  try {
    await reader(page).waitFor();
    await page.getByRole("button", { name: "切换到桌面版" }).tap();
    await desktop(page).waitFor();
    await page.setViewportSize({ width: 380, height: 800 });
    await page.waitForFunction(() => window.innerWidth === 380);
    assert.equal(await reader(page).count(), 0);
    await page.reload();
    await reader(page).waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("from the reader's library: a new workspace, its notes newest first, a photo added and a text file refused", async (ctx) => {
  const { context, page, errors } = await phone(ctx, 390, 844);
  try {
    await reader(page).getByRole("heading", { name: "书架" }).waitFor();
    await page.getByRole("button", { name: "新建工作区" }).tap();
    await page.getByText("暂无文字笔记").waitFor();

    await page.evaluate(async (file) => {
      const { useVelStore } = await import(`/assets/${file}`);
      const s = useVelStore.getState();
      const targetId = `board:${s.activeTabId}`;
      for (const [id, content, updatedAt] of [
        ["n-old", "旧的笔记", 1000],
        ["n-new", "**新的**笔记", 3000],
        ["n-mid", "中间的笔记", 2000],
      ]) {
        s.addNote({
          id,
          targetId,
          content,
          collapsed: false,
          x: 0,
          y: 0,
          width: 200,
          height: 60,
          createdAt: 1,
          updatedAt,
        });
      }
    }, storeChunk);
    const notes = page.locator(".mobile-reader-note .vel-markdown");
    await notes.nth(2).waitFor();
    assert.deepEqual(
      await notes.allInnerTexts(),
      ["新的笔记", "中间的笔记", "旧的笔记"].map((t) => t),
    );
    assert.equal(await page.locator(".mobile-reader-note strong").innerText(), "新的");

    const input = page.getByLabel("选择照片文件");
    await input.setInputFiles({
      name: "notes.txt",
      mimeType: "text/plain",
      buffer: Buffer.from("hi"),
    });
    assert.equal(await page.getByRole("alert").innerText(), "请选择有效的照片");

    await input.setInputFiles({ name: "board.png", mimeType: "image/png", buffer: PNG });
    const image = page.locator(".mobile-reader-content [data-image-resource] img");
    await image.waitFor();
    await page.waitForFunction(
      (img) => img.complete && img.naturalWidth === 8,
      await image.elementHandle(),
    );
    assert.equal(await page.getByRole("alert").count(), 0);
    const kinds = await page.evaluate(async (file) => {
      const { useVelStore } = await import(`/assets/${file}`);
      const s = useVelStore.getState();
      const ws = s.documents.find((d) => d.id === s.activeTabId);
      return (ws.workspace?.resources ?? []).map((r) => `${r.kind}:${r.label}`);
    }, storeChunk);
    assert.ok(kinds.includes("image:board.png"), JSON.stringify(kinds));
    await page.getByRole("combobox", { name: "切换资料" }).tap();
    await page.getByRole("option", { name: "图片 · board.png" }).waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test(
  "the focused pane's PDF shows its pages unchosen, all notes on request, and a canvas its strokes where they were drawn, read-only",
  async (ctx) => {
    await inNewWorkspace(ctx, async (page) => {
      const canvasLabel = await page.evaluate(
        async ([file, bytes, stroke]) => {
          const { useVelStore } = await import(`/assets/${file}`);
          const s = useVelStore.getState();
          const ws = s.activeTabId;
          const blob = new Blob([new Uint8Array(bytes)], { type: "application/pdf" });
          const pdf = await s.addWorkspaceResource(ws, { kind: "pdf", title: "两页.pdf", blob });
          await useVelStore.getState().openResource(ws, pdf.id);
          const doc = useVelStore.getState().documents.find((d) => d.id === ws);
          const canvas = doc.workspace.resources.find((r) => r.kind === "canvas");
          const added = s.addStroke({
            ...stroke,
            targetId: canvas.legacyTargetId ?? canvas.targetId,
          });
          if (!added) throw new Error(`no stroke on ${JSON.stringify(canvas)}`);
          return canvas.label;
        },
        [storeChunk, [...twoPages], gelLine("mobile-red", "#ff0000", 40, 240, 60)],
      );

      // Nothing chosen: the focused pane's PDF shows.
      const chooser = page.getByRole("combobox", { name: "切换资料" });
      const content = page.locator(".mobile-reader-content");
      const frame = content.locator(".pdf-page-frame").first();
      await frame.waitFor();
      await page.waitForFunction(
        (el) => [...el.querySelectorAll("canvas, img")].some((c) => c.width > 0 && c.height > 0),
        await frame.elementHandle(),
      );
      // The first page's blue band runs along its foot: blue at the bottom, none at the top.
      await page.waitForFunction(
        (el) => el.getBoundingClientRect().width > 100,
        await frame.elementHandle(),
      );
      const blue = [51, 102, 204];
      const size = await frame.boundingBox();
      const foot = { x0: 0, x1: size.width, y0: size.height * 0.75, y1: size.height };
      let pdf = await colourShares(frame, blue, foot);
      for (let i = 0; i < 40 && pdf.inside < 0.05; i++) {
        await page.waitForTimeout(250);
        pdf = await colourShares(frame, blue, foot);
      }
      assert.ok(pdf.inside > 0.05, `blue band drawn: ${JSON.stringify(pdf)}`);
      assert.ok(pdf.outside < 0.01, `nothing blue above it: ${JSON.stringify(pdf)}`);
      assert.equal(await page.getByRole("alert").count(), 0);
      assert.equal((await chooser.innerText()).trim(), "PDF · 两页");
      await chooser.tap();
      await page.getByRole("option", { name: "全部文字笔记" }).tap();
      await content.getByText("暂无文字笔记").waitFor();

      await chooser.tap();
      await page.getByRole("option", { name: `画布 · ${canvasLabel}` }).tap();
      const surface = content.locator("canvas").first();
      await surface.waitFor();
      // The camera starts at the origin: the stroke lies at its own canvas units, and nowhere else.
      const red = [255, 0, 0];
      const stroke = { x0: 36, x1: 244, y0: 48, y1: 72 };
      let ink = await colourShares(content, red, stroke);
      for (let i = 0; i < 40 && ink.inside < 0.2; i++) {
        await page.waitForTimeout(250);
        ink = await colourShares(content, red, stroke);
      }
      assert.ok(ink.inside > 0.2, `the stroke is drawn where it lies: ${JSON.stringify(ink)}`);
      assert.ok(ink.outside < 0.0005, `nothing red elsewhere: ${JSON.stringify(ink)}`);

      // Read-only: a drag over the canvas draws nothing.
      const at = await content.boundingBox();
      await page.mouse.move(at.x + 80, at.y + 400);
      await page.mouse.down();
      await page.mouse.move(at.x + 300, at.y + 460, { steps: 8 });
      await page.mouse.up();
      const strokes = await page.evaluate(async (file) => {
        const { useVelStore } = await import(`/assets/${file}`);
        return Object.values(useVelStore.getState().strokesByTarget).flat().length;
      }, storeChunk);
      assert.equal(strokes, 1);
    });
  },
  { tiers: BOTH_TIERS },
);

test(
  "a block document reads with its title, and its references jump: a canvas to its region, a missing one says so",
  async (ctx) => {
    await inNewWorkspace(ctx, async (page) => {
      const canvasLabel = await page.evaluate(
        async ([file, stroke]) => {
          const { useVelStore } = await import(`/assets/${file}`);
          const s = useVelStore.getState();
          const ws = s.activeTabId;
          const doc = s.documents.find((d) => d.id === ws);
          const canvas = doc.workspace.resources.find((r) => r.kind === "canvas");
          const targetId = canvas.legacyTargetId ?? canvas.targetId;
          // A green stroke far from the origin, where only the jump's camera shows it.
          s.addStroke({ ...stroke, targetId });
          const blocks = [
            { id: "b1", type: "paragraph", text: "第一段" },
            {
              id: "b2",
              type: "canvasEmbed",
              text: "",
              canvasEmbed: {
                resourceId: canvas.id,
                title: "远处的一笔",
                targetId,
                bounds: { x: 2980, y: 1960, width: 240, height: 80 },
              },
            },
            {
              id: "b3",
              type: "mediaRef",
              text: "",
              mediaRef: { kind: "pdf", title: "已删的讲义", resourceId: "gone", pageNumber: 2 },
            },
          ];
          await s.updateWorkspace(
            ws,
            (c) => ({
              ...c,
              resources: [
                ...c.resources,
                {
                  id: "bd-read",
                  kind: "blockdoc",
                  label: "读书笔记",
                  createdAt: 1,
                  blockDoc: { blocks, quoteCards: [] },
                },
                {
                  id: "bd-empty",
                  kind: "blockdoc",
                  label: "空白",
                  createdAt: 1,
                  blockDoc: { blocks: [], quoteCards: [] },
                },
              ],
            }),
            { recordHistory: true },
          );
          return canvas.label;
        },
        [storeChunk, gelLine("far-green", "#00c000", 3000, 3200, 2000)],
      );

      const chooser = page.getByRole("combobox", { name: "切换资料" });
      const pick = async (name) => {
        await chooser.tap();
        await page.getByRole("option", { name, exact: true }).tap();
      };
      const content = page.locator(".mobile-reader-content");
      await pick("块文档 · 空白");
      await content.getByText("暂无内容").waitFor();

      await pick("块文档 · 读书笔记");
      await content.getByRole("heading", { name: "读书笔记" }).waitFor();
      assert.equal(await content.locator("[data-block-id='b1']").innerText(), "第一段");
      assert.equal(await content.locator("[contenteditable='true'], textarea").count(), 0);

      await content.getByRole("button", { name: /已删的讲义/ }).tap();
      assert.equal(await page.getByRole("alert").innerText(), "关联资料不可用");
      await content.getByRole("heading", { name: "读书笔记" }).waitFor();

      // A photo taken with the tick box set ends the block document and keeps it on screen.
      await page.getByRole("checkbox", { name: "将照片插入当前块文档" }).check();
      await page
        .getByLabel("拍摄照片")
        .setInputFiles({ name: "板书.png", mimeType: "image/png", buffer: PNG });
      await content.getByRole("button", { name: /板书\.png/ }).waitFor();
      await content.getByRole("heading", { name: "读书笔记" }).waitFor();
      const last = await page.evaluate(async (file) => {
        const { useVelStore } = await import(`/assets/${file}`);
        const s = useVelStore.getState();
        const ws = s.documents.find((d) => d.id === s.activeTabId);
        const doc = ws.workspace.resources.find((r) => r.id === "bd-read").blockDoc;
        const photo = ws.workspace.resources.find((r) => r.kind === "image");
        const block = doc.blocks[doc.blocks.length - 1];
        return {
          type: block.type,
          ref: block.mediaRef,
          photo: photo && photo.id,
          count: doc.blocks.length,
        };
      }, storeChunk);
      assert.equal(last.count, 4);
      assert.equal(last.type, "mediaRef");
      assert.equal(last.ref.kind, "image");
      assert.equal(last.ref.resourceId, last.photo);
      assert.equal(await page.getByRole("alert").count(), 0);

      await content.getByRole("button", { name: "跳转到画布" }).tap();
      assert.equal(await chooser.innerText().then((t) => t.trim()), `画布 · ${canvasLabel}`);
      assert.equal(await page.getByRole("alert").count(), 0);
      await content.locator("canvas").first().waitFor();
      // The region sits in the middle of the pane: the green ink is around its centre.
      const size = await content.boundingBox();
      const middle = {
        x0: size.width * 0.1,
        x1: size.width * 0.9,
        y0: size.height * 0.3,
        y1: size.height * 0.7,
      };
      let ink = await colourShares(content, [0, 192, 0], middle);
      for (let i = 0; i < 40 && ink.inside < 0.005; i++) {
        await page.waitForTimeout(250);
        ink = await colourShares(content, [0, 192, 0], middle);
      }
      assert.ok(ink.inside > 0.005, `the referenced stroke is on screen: ${JSON.stringify(ink)}`);
      assert.ok(ink.outside < 0.0005, JSON.stringify(ink));
    });
  },
  { tiers: BOTH_TIERS },
);

test(
  "a DOCX resource shows its converted pages, read-only",
  async (ctx) => {
    await inNewWorkspace(ctx, async (page) => {
      await page.evaluate(
        async ([file, bytes, type]) => {
          const { useVelStore } = await import(`/assets/${file}`);
          const s = useVelStore.getState();
          const blob = new Blob([new Uint8Array(bytes)], { type });
          await s.addWorkspaceResource(s.activeTabId, { kind: "docx", title: "mixed.docx", blob });
        },
        [storeChunk, [...mixedDocx], DOCX],
      );
      await page.getByRole("combobox", { name: "切换资料" }).tap();
      await page.getByRole("option", { name: "DOCX · mixed", exact: true }).tap();
      const first = page.locator(".mobile-reader-content .docx-page-frame[data-page='1']").first();
      await first.waitFor();
      // The page is drawn as a picture: its top holds the heading and first lines in dark ink.
      const sheet = first.locator(".docx-page-sheet").first();
      const darkShare = async () => {
        const png = PngFile.sync.read(await sheet.screenshot());
        let dark = 0;
        const rows = Math.floor(png.height * 0.4);
        for (let y = 0; y < rows; y++) {
          for (let x = 0; x < png.width; x++) {
            const i = (y * png.width + x) * 4;
            if (png.data[i] + png.data[i + 1] + png.data[i + 2] < 300) dark++;
          }
        }
        return dark / (rows * png.width);
      };
      let share = await darkShare();
      for (let i = 0; i < 40 && share < 0.005; i++) {
        await page.waitForTimeout(250);
        share = await darkShare();
      }
      assert.ok(share > 0.005, `text drawn on the page: ${share}`);
      assert.equal(
        await page.locator(".mobile-reader-content [contenteditable='true']").count(),
        0,
      );
      assert.equal(await page.getByRole("alert").count(), 0);
    });
  },
  { tiers: BOTH_TIERS },
);

/** Three pages, each filled with its own colour: red, green, blue. */

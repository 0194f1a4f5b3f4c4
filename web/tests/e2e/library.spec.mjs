// The library main screen in Chromium on the built app: a folder chosen with
// "导入文件夹", how PDFs ask for their open mode, About in a browser and the
// shared view over the stand-in sync server.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { startStandIn } from "./support/standIn.mjs";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

async function openLibrary(newPage, appUrl) {
  const page = await newPage();
  await page.goto(appUrl("/"));
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  return page;
}

/** A one-page PDF of its own text (its code points, for the base font): each text makes other bytes. */
async function pdf(text) {
  const doc = await PDFDocument.create();
  const page = doc.addPage([200, 200]);
  const codes = [...text].map((c) => c.codePointAt(0)).join(" ");
  page.drawText(codes, {
    x: 20,
    y: 100,
    size: 12,
    font: await doc.embedFont(StandardFonts.Helvetica),
  });
  return Buffer.from(await doc.save());
}

test(
  "a folder chosen with 导入文件夹 imports its PDFs once each and counts what it skipped",
  async ({ newPage, appUrl, pageErrors }) => {
    const root = mkdtempSync(path.join(os.tmpdir(), "velto-folder-"));
    try {
      const folder = path.join(root, "课程资料");
      mkdirSync(path.join(folder, "A"), { recursive: true });
      mkdirSync(path.join(folder, "B"));
      const one = await pdf("one");
      writeFileSync(path.join(folder, "A", "第一讲.pdf"), one);
      writeFileSync(path.join(folder, "A", "第二讲.pdf"), await pdf("two"));
      writeFileSync(path.join(folder, "B", "第一讲副本.pdf"), one);
      writeFileSync(path.join(folder, "备份.velto"), "PK");
      writeFileSync(path.join(folder, "说明.txt"), "text");

      const page = await openLibrary(newPage, appUrl);
      await page.locator("input[webkitdirectory]").setInputFiles(folder);
      await page
        .getByText("已导入 2 份资料至 1 个文件夹（跳过 2 个不支持的文件、1 份重复资料）")
        .waitFor();
      // The import made one workspace named after the folder, holding both lectures.
      await page.getByRole("button", { name: "返回书架" }).click();
      await page.getByRole("button", { name: "打开 课程资料" }).waitFor();
      assert.deepEqual(pageErrors, []);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  },
  { tiers: BOTH_TIERS },
);

test(
  "a picked PDF always asks for its open mode; a dropped one uses the remembered mode unless Shift is held",
  async ({ newPage, appUrl, pageErrors }) => {
    const page = await openLibrary(newPage, appUrl);
    await page.evaluate(() => localStorage.setItem("velto.shelf.pdfImportMode", "workspace"));
    await page.reload();
    await page.getByRole("button", { name: "重置 PDF 打开方式" }).waitFor();

    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "导入资料" }).click();
    await (
      await chooser
    ).setFiles({
      name: "选中的.pdf",
      mimeType: "application/pdf",
      buffer: await pdf("picked"),
    });
    const dialog = page.getByRole("dialog", { name: "打开 PDF" });
    await dialog.waitFor();
    assert.equal(await dialog.getByText("选中的.pdf").count(), 1);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    const drop = async (name, shiftKey) =>
      page.evaluate(
        ([fileName, shift, base64]) => {
          const body = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
          const data = new DataTransfer();
          data.items.add(new File([body], fileName, { type: "application/pdf" }));
          const app = document.querySelector(".vel-app");
          const init = { dataTransfer: data, bubbles: true, cancelable: true, shiftKey: shift };
          app.dispatchEvent(new DragEvent("dragover", init));
          app.dispatchEvent(new DragEvent("drop", init));
        },
        [name, shiftKey, (await pdf(name)).toString("base64")],
      );
    await drop("拖入.pdf", true);
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    await drop("拖入.pdf", false);
    // The remembered mode opens a new workspace without asking.
    await page.getByRole("button", { name: "返回书架" }).waitFor();
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);

test(
  "About in a browser names the web runtime and credits every runtime package under its licence",
  async ({ newPage, appUrl, pageErrors }) => {
    const page = await openLibrary(newPage, appUrl);
    await page.getByRole("button", { name: "关于" }).click();
    const about = page.getByRole("dialog", { name: "关于与开源致谢" });
    await about.waitFor();
    const text = await about.innerText();
    for (const part of ["Web", "PDF.js", "IndexedDB", "v0.8.3"]) {
      assert.ok(text.includes(part), `About shows ${part}`);
    }
    const rows = await about
      .locator("tbody tr")
      .evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
    const credited = new Map(rows.map(([name, , license]) => [name, license]));
    const { dependencies } = JSON.parse(readFileSync(path.join(repoRoot, "package.json"), "utf8"));
    for (const name of Object.keys(dependencies)) {
      const manifest = JSON.parse(
        readFileSync(path.join(repoRoot, "node_modules", name, "package.json"), "utf8"),
      );
      const license =
        typeof manifest.license === "string" ? manifest.license : manifest.license?.type;
      assert.equal(credited.get(name), license, `${name} is credited under ${license}`);
    }
    // The host's libraries belong to the desktop build only.
    assert.equal(credited.has("webkit2gtk-4.1"), false);
    assert.deepEqual(pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);

test(
  "the shared view lists the stand-in server's shared workspaces and drafts with their server times",
  async ({ newPage, appUrl, pageErrors }) => {
    const standIn = await startStandIn(["--token", "tok"]);
    try {
      const nowSeconds = Math.floor(Date.now() / 1000);
      await standIn.control("shared", {
        method: "PUT",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({
          workspaces: [
            {
              workspace_id: "ws-shared",
              title: "小组讨论",
              owner_name: "林老师",
              // The server counts in seconds.
              updated_at: nowSeconds - 120,
              role: "editor",
              allow_fork_export: false,
              protect_owner_layer: true,
              token: "room-1",
            },
          ],
          drafts: [
            {
              id: "draft-1234567890",
              workspace_title: "../私有/草稿",
              expires_at: nowSeconds + 2.5 * 86_400,
              layer_count: 2,
              stroke_count: 5,
            },
          ],
        }),
      });
      const page = await openLibrary(newPage, appUrl);
      const storeChunk = readdirSync(path.join(repoRoot, "build/web/assets")).find((name) =>
        /^app-store-.*\.js$/.test(name),
      );
      await page.evaluate(
        async ([chunk, serverUrl]) => {
          const { useVelStore } = await import(`/assets/${chunk}`);
          const { workspaceSettings } = useVelStore.getState();
          useVelStore.getState().applySettingsPatch({
            workspaceSettings: {
              ...workspaceSettings,
              syncEnabled: true,
              serverUrl,
              authToken: "tok",
            },
          });
        },
        [storeChunk, standIn.url],
      );
      await page.getByRole("button", { name: "与我共享" }).click();
      const card = page.getByRole("button", { name: "打开共享工作区 小组讨论" });
      await card.waitFor();
      const text = await card.textContent();
      const ago = new Intl.RelativeTimeFormat("zh-CN", { numeric: "auto" }).format(-2, "minute");
      for (const part of [`林老师 · ${ago}`, "可编辑", "房主已关闭另存与导出", "原稿已保护"]) {
        assert.ok(text.includes(part), `the card shows ${part}: ${text}`);
      }
      await page.getByText("剩余 3 天过期 · 2 个图层 · 5 笔").waitFor();
      const download = page.waitForEvent("download");
      await page.getByRole("button", { name: "导出私有草稿" }).click();
      // The server's title loses its path separators and leading dots.
      assert.equal((await download).suggestedFilename(), "私有草稿-draft-12.json");
      const asked = (await standIn.log()).map((r) => r.path);
      assert.ok(asked.includes("/api/workspaces/shared-with-me"), asked.join(", "));
      assert.deepEqual(pageErrors, []);
    } finally {
      standIn.stop();
    }
  },
  { tiers: BOTH_TIERS },
);

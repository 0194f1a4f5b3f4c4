// The PDF reader in Chromium: clips captured again from the page, files read
// by ranges from the stand-in (one pane or three), and the organizer's
// thumbnails from the packs and after a reload.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { assert, pageResult, test } from "./harness.mjs";
import { dir, fixtures, importNumbered, openReader } from "./support/pdfReader.mjs";
import { startStandIn } from "./support/standIn.mjs";

test(
  "a 300 px clip of a 200 pt rectangle is captured again, also when only the database holds it, and a 600 px one is kept",
  async (ctx) => {
    const reader = await openReader(ctx);
    const { page, api } = reader;
    const { docId } = await importNumbered(reader);
    await api("unmount");
    const rect = { minX: 100, minY: 100, maxX: 300, maxY: 200 };
    const clip = async (id, targetId, px) => ({
      id,
      targetId,
      sourceDocId: docId,
      sourcePage: 1,
      sourceRect: rect,
      imageDataUrl: await api("pngOfSize", px, px / 2),
      x: 0,
      y: 0,
      w: 200,
      h: 100,
      createdAt: Date.now(),
    });
    const scratch = `pdf-scratch-page:${docId}:1`;
    // A board of a workspace that is never opened here: its clips live only in the database.
    const elsewhere = "board:elsewhere";
    await api("putClip", await clip("clip-small", scratch, 300), true);
    await api("putClip", await clip("clip-large", scratch, 600), true);
    await api("putClip", await clip("clip-stored", elsewhere, 300), false);
    // A new session: the store's clips come back from the database, pictures as blobs.
    await page.reload();
    await pageResult(page);
    const opsBefore = (await api("syncOps")).length;
    await api("mount", docId);

    const widthOf = (c) => api("clipImageWidth", c);
    const eventually = async (check, what) => {
      for (let i = 0; i < 200 && !(await check()); i++) await page.waitForTimeout(50);
      assert.ok(await check(), what);
    };
    const clipIn = async (t, id) => (await api("clips", t)).find((c) => c.id === id);
    await eventually(
      async () => (await widthOf(await clipIn(scratch, "clip-small"))) > 300,
      "the clip in the store was not captured again",
    );
    const held = await api("clips", scratch);
    const small = held.find((c) => c.id === "clip-small");
    assert.ok((await widthOf(small)) >= 400, `small clip now ${await widthOf(small)} px`);
    await eventually(async () => {
      const [row] = await api("clipRows", elsewhere);
      return row && (await widthOf(row)) >= 400;
    }, "the clip only the database holds was not captured again");
    await api("flush");
    const [stored] = await api("clipRows", elsewhere);
    assert.deepEqual(stored.sourceRect, rect);
    assert.equal(stored.targetId, elsewhere);
    assert.equal((await api("clips", elsewhere)).length, 0, "the store took the stored clip in");
    const ops = (await api("syncOps")).slice(opsBefore);
    assert.ok(
      ops.some((op) => JSON.stringify(op).includes("clip-stored")),
      `no queued change for the stored clip: ${JSON.stringify(ops).slice(0, 400)}`,
    );
    const large = (await api("clips", scratch)).find((c) => c.id === "clip-large");
    assert.equal(await widthOf(large), 600);
    const [largeRow] = (await api("clipRows", scratch)).filter((c) => c.id === "clip-large");
    assert.equal(await widthOf(largeRow), 600);
  },
  { timeoutMs: 60_000 },
);

/** Where each page's picture lies in a file, from qpdf's reading of it. */
function imageSpans(file) {
  const run = (args) => execFileSync("qpdf", [...args, file], { encoding: "utf8" });
  const offsets = new Map(
    [...run(["--show-xref"]).matchAll(/^(\d+)\/0: uncompressed; offset = (\d+)/gm)].map((m) => [
      Number(m[1]),
      Number(m[2]),
    ]),
  );
  const spans = new Map();
  const pages = run(["--show-pages", "--with-images"])
    .split(/^page /m)
    .slice(1);
  for (const block of pages) {
    const n = Number(block.match(/^(\d+):/)[1]);
    const image = Number(block.match(/\/Im1: (\d+) 0 R/)[1]);
    const start = offsets.get(image);
    const end = Math.min(...[...offsets.values()].filter((o) => o > start));
    spans.set(n, [start, end]);
  }
  return spans;
}

test("a linearized file read by ranges paints page 1 while most of it is still on the server", async (ctx) => {
  const stand = await startStandIn(["--token", "tok"]);
  const plain = path.join(dir, "noise-40.pdf");
  writeFileSync(plain, await fixtures.noisePdf(40, 300));
  const file = fixtures.linearizedCopy(plain, path.join(dir, "noise-40-linearized.pdf"));
  const bytes = readFileSync(file);
  const sha256 = await stand.put(bytes);
  // Slow enough that the whole file takes seconds to come.
  await stand.setBandwidth(2_500_000);
  const reader = await openReader(ctx);
  const { docId } = await reader.api("putRemotePdf", sha256, "noise-40.pdf", 40);
  await stand.control("log", { method: "DELETE" });
  await reader.api("mount", docId, { ranged: { serverUrl: stand.url, token: "tok" } });
  await reader.page.waitForFunction(
    () => document.querySelector('.pdf-page-frame[data-page="1"] canvas.pdf-page-raster'),
    undefined,
    { timeout: 60_000 },
  );
  const served = (await stand.log()).reduce((sum, r) => sum + r.bytesSent, 0);
  console.log(`      ${served} of ${bytes.length} bytes before page 1`);
  assert.ok(served < bytes.length / 2, `${served} of ${bytes.length} bytes before page 1`);
  stand.stop();
});

test(
  "of three panes on one document read by ranges, only the focused one reads ahead and sets the current page",
  async (ctx) => {
    const stand = await startStandIn(["--token", "tok"]);
    // Pictures of over 1 MiB: each page holds whole 512 KiB chunks no other page needs.
    const file = path.join(dir, "noise-36.pdf");
    writeFileSync(file, await fixtures.noisePdf(36, 600));
    const spans = imageSpans(file);
    const sha256 = await stand.put(readFileSync(file));
    const reader = await openReader(ctx);
    const { page, api } = reader;
    // Jumps land at once, so no page is passed on the way.
    await page.emulateMedia({ reducedMotion: "reduce" });
    const { docId } = await api("putRemotePdf", sha256, "noise-36.pdf", 36);
    await api("mount", docId, {
      ranged: { serverUrl: stand.url, token: "tok" },
      panes: [
        { paneId: "a", focused: true },
        { paneId: "b", focused: false },
        { paneId: "c", focused: false },
      ],
    });
    const activeIn = (pane, n) =>
      page.waitForFunction(
        ([p, want]) =>
          document.querySelector(`.pane[data-pane-id="${p}"] .pdf-page-frame[data-active="true"]`)
            ?.dataset.page === want,
        [pane, String(n)],
      );
    const mountedIn = (pane) =>
      page.$$eval(`.pane[data-pane-id="${pane}"] .pdf-page-frame`, (els) =>
        els.map((e) => Number(e.dataset.page)),
      );
    const quiet = async () => {
      let last = -1;
      for (;;) {
        await page.waitForTimeout(600);
        const n = (await stand.log()).length;
        if (n === last) return;
        last = n;
      }
    };
    /** A range that only page n's picture needs was read. */
    const read = (log, n) => {
      const [lo, hi] = spans.get(n);
      return log.some((r) => {
        const m = /bytes=(\d+)-(\d+)/.exec(r.headers.range ?? "");
        return m && Number(m[1]) >= lo && Number(m[2]) < hi;
      });
    };
    await quiet();
    await api("jump", 10, docId, "b");
    await api("jump", 20, docId, "c");
    await activeIn("b", 10);
    await activeIn("c", 20);
    await quiet();
    assert.equal((await api("storeState")).pdfCurrentPage, 1, "a pane out of focus set the page");
    await api("jump", 30, docId, "a");
    await activeIn("a", 30);
    await page.waitForFunction(() => window.__testApi.storeState().pdfCurrentPage === 30);
    await quiet();
    const log = await stand.log();
    const shown = new Set([...(await mountedIn("b")), ...(await mountedIn("c"))]);
    const shownA = new Set(await mountedIn("a"));
    const aroundA = [27, 33].filter((n) => !shown.has(n) && !shownA.has(n));
    assert.ok(
      aroundA.length > 0 && aroundA.every((n) => read(log, n)),
      `not read ahead: ${aroundA}`,
    );
    const aroundOthers = [7, 13, 17, 23].filter((n) => !shown.has(n) && !shownA.has(n));
    assert.equal(aroundOthers.length, 4, `mounted ${[...shown]}`);
    assert.deepEqual(
      aroundOthers.filter((n) => read(log, n)),
      [],
      "a pane out of focus read ahead",
    );
    stand.stop();
  },
  { timeoutMs: 120_000 },
);

test(
  "the organizer's thumbnails come from the packs, and after a reload from the stored thumbnails",
  async (ctx) => {
    const reader = await openReader(ctx);
    const { page, api } = reader;
    const { docId } = await importNumbered(reader);
    await page.waitForFunction(
      (id) => window.__testApi.doc(id)?.thumbnailPacks?.batches?.length > 0,
      docId,
    );
    const { sourceSha256: sha256, thumbnailPacks } = await api("doc", docId);
    const shownThumbs = () =>
      page.$$eval(".pdf-organizer-cell", (cells) =>
        cells
          .filter((c) => c.querySelector("img"))
          .map((c) => [Number(c.dataset.page), c.querySelector("img").src]),
      );
    const openOrganizer = async () => {
      await page.click(".organizer-toggle");
      await page.waitForSelector(".pdf-organizer");
      await page.waitForSelector(".pdf-organizer-grid");
      await page.$eval(".pdf-organizer-grid", (el) => (el.scrollTop = 0));
      await page.waitForFunction(() =>
        [1, 2, 3, 4].every((n) =>
          document.querySelector(`.pdf-organizer-cell[data-page="${n}"] img`),
        ),
      );
      return shownThumbs();
    };
    const first = await openOrganizer();
    assert.ok(first.length >= 4, `${first.length} thumbnails`);
    for (const [n, src] of first)
      assert.equal(src, await api("packThumbnail", docId, n), `page ${n}`);
    const rows = new Set((await api("thumbnailRows", sha256)).map((r) => r.page));
    assert.ok(
      first.every(([n]) => rows.has(n)),
      "the thumbnails were not stored",
    );

    await page.reload();
    await pageResult(page);
    // Without the packs, only the stored thumbnails can give the same pictures.
    await api("deleteBlobs", thumbnailPacks.batches);
    await assert.rejects(api("packThumbnail", docId, 1));
    await api("mount", docId);
    const again = new Map(await openOrganizer());
    for (const [n, src] of first) if (again.has(n)) assert.equal(again.get(n), src, `page ${n}`);
    assert.ok(again.size >= 4);
  },
  { timeoutMs: 60_000 },
);

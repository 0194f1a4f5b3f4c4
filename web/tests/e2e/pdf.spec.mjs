// The PDF engine in Chromium: what it reads of generated fixtures against
// poppler's own tools, the resource factory, the source waterfall and the
// opening procedure against the stand-in sync server, and thumbnail packs
// checked with Python's struct module and webpinfo.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { gunzipSync } from "node:zlib";
import { register } from "tsx/esm/api";
import { assert, pageResult, test } from "./harness.mjs";
import { startStandIn } from "./support/standIn.mjs";
import {
  decodeDataUrl,
  lineDrift,
  normalText,
  pdfinfoPages,
  pdftoppmPage,
  pdftotextPage,
  rasterDistance,
  withinRasterLimits,
} from "./support/pdfOracles.mjs";
import { scratchDir } from "./support/scratchDir.mjs";

register();
const fixtures = await import("../../pdf/testSupport/pdfFixtures.ts");

const CANNOT_OPEN = "无法打开 PDF，请重新选择文件。";

const dir = scratchDir("velto-pdf-e2e-");
const files = await fixtures.writeFixtures(dir);
// A manual from another producer (Apache FOP) set in base fonts it does not embed.
const fopManual = path.join(dir, "valgrind_manual.pdf");
writeFileSync(
  fopManual,
  gunzipSync(readFileSync("/usr/share/doc/valgrind/valgrind_manual.pdf.gz")),
);
const ranged = path.join(dir, "noise-40.pdf");
writeFileSync(ranged, await fixtures.noisePdf(40, 110));
// About 10 MiB over 40 pages, as written and as qpdf linearizes it.
const spread = path.join(dir, "noise-40-spread.pdf");
writeFileSync(spread, await fixtures.noisePdf(40, 300));
const spreadLinearized = path.join(dir, "noise-40-linearized.pdf");
execFileSync("qpdf", ["--linearize", spread, spreadLinearized]);
// The same size again from a writer of our own in Python, its page tree six levels deep.
const deepTree = path.join(dir, "noise-40-deep-tree.pdf");
execFileSync("python3", [
  path.join(import.meta.dirname, "../../pdf/testSupport/deep_page_tree_pdf.py"),
  deepTree,
  "40",
  "300",
]);
execFileSync("qpdf", ["--check", deepTree]);
const read = (file) => fixtures.readFixture(file);
const base64 = (file) => Buffer.from(read(file)).toString("base64");

let standIn = null;
const server = async () =>
  (standIn ??= await startStandIn(["--token", "tok", "--share-token", "share-1"]));

async function openPdfPage(newPage, testPageUrl) {
  await (await server()).reset();
  const page = await newPage();
  await page.goto(testPageUrl("pdf.html"));
  await pageResult(page);
  return page;
}

const call = (page, name, ...args) =>
  page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);

const oracleCases = [
  { name: "1,000 numbered pages", file: files.numbered, text: [1, 500, 1000], raster: [1, 7] },
  { name: "a damaged cross-reference table", file: files.shifted, text: [1, 5], raster: [2] },
  {
    name: "a CMap page, a JPX page and a ZapfDingbats page",
    file: files.cmapJpx,
    text: [1],
    raster: [1, 2],
    // poppler draws ZapfDingbats with a stand-in font; the page is painted for its font file only.
    paintOnly: [3],
  },
  {
    name: "a paper in base fonts it does not embed",
    file: files.baseFonts,
    text: [1],
    raster: [1],
    // Drawn with the packaged base fonts every line ends where poppler's does.
    drift: 4,
  },
  {
    name: "a manual in base fonts it does not embed, from another producer",
    file: fopManual,
    text: [],
    // A title page and a contents page; a dense page of options in Courier and
    // Times, whose anti-aliasing alone puts it past the raster limits, by where
    // its lines end only.
    raster: [1, 3],
    linesOnly: [30],
    drift: 4,
  },
];

for (const { name, file, text, raster, paintOnly = [], linesOnly = [], drift } of oracleCases) {
  test(
    `${name}: pages and sizes as pdfinfo, text as pdftotext, rasters as pdftoppm`,
    async ({ newPage, testPageUrl }) => {
      const page = await openPdfPage(newPage, testPageUrl);
      const seen = await call(page, "describe", base64(file), text, [
        ...raster,
        ...paintOnly,
        ...linesOnly,
      ]);
      const info = pdfinfoPages(file);
      assert.equal(seen.pages, info.pages);
      assert.deepEqual(seen.sizes, info.sizes);
      assert.equal(seen.bytesUnchanged, true);
      for (const n of text)
        assert.equal(normalText(seen.texts[n]), pdftotextPage(file, n), `page ${n}`);
      for (const n of raster) {
        const [ours, theirs] = [decodeDataUrl(seen.rasters[n]), pdftoppmPage(file, n)];
        const distance = rasterDistance(ours, theirs);
        const ends = lineDrift(ours, theirs);
        console.log(`      page ${n}: ${JSON.stringify(distance)}, lines end ${ends} px apart`);
        if (drift !== undefined) assert.ok(ends <= drift, `page ${n}: lines end ${ends} px apart`);
        assert.ok(
          withinRasterLimits(distance),
          `page ${n} is ${JSON.stringify(distance)} from pdftoppm's`,
        );
      }
      for (const n of linesOnly) {
        const ends = lineDrift(decodeDataUrl(seen.rasters[n]), pdftoppmPage(file, n));
        assert.ok(ends <= drift, `page ${n}: lines end ${ends} px apart`);
      }
      if (file === files.cmapJpx) {
        // The engine read its CMap, its decoder and its standard font through the factory.
        for (const resource of [
          /^UniGB-UCS2-H-.*\.bcmap$/,
          /^openjpeg-.*\.wasm$/,
          /^FoxitDingbats-.*\.pfb$/,
        ]) {
          assert.ok(
            seen.resources.some((r) => resource.test(r)),
            `${resource} in ${seen.resources}`,
          );
        }
      }
    },
    { timeoutMs: 90_000 },
  );
}

test("an encrypted file asks for an unlocked one; random bytes behind %PDF- cannot be opened", async ({
  newPage,
  testPageUrl,
}) => {
  const page = await openPdfPage(newPage, testPageUrl);
  assert.deepEqual(await call(page, "openBytes", base64(files.encrypted)), {
    failed: "这份 PDF 需要密码，请打开已解锁的文件。",
  });
  const junk = Buffer.concat([
    Buffer.from("%PDF-1.7\n"),
    Buffer.from(Array.from({ length: 4000 }, (_, i) => (i * 7919) % 251)),
  ]);
  assert.deepEqual(await call(page, "openBytes", junk.toString("base64")), { failed: CANNOT_OPEN });
});

test("the resource factory answers from its table only", async ({ newPage, testPageUrl }) => {
  const page = await openPdfPage(newPage, testPageUrl);
  const found = await call(page, "factory", "cMapUrl", "UniGB-UCS2-H.bcmap");
  assert.ok(found.bytes > 0, JSON.stringify(found));
  assert.deepEqual(await call(page, "factory", "cMapUrl", "../../secret.bcmap"), {
    error: "Missing PDF resource: ../../secret.bcmap",
  });
  assert.deepEqual(await call(page, "factory", "wasmUrl", "UniGB-UCS2-H.bcmap"), {
    error: "Missing PDF resource: UniGB-UCS2-H.bcmap",
  });
  const table = {
    "../../node_modules/pdfjs-dist/cmaps/Gone.bcmap": "/test/assets/Gone-0000.bcmap",
  };
  assert.deepEqual(await call(page, "factory", "cMapUrl", "Gone.bcmap", table), {
    error: "Could not load PDF resource: Gone.bcmap",
  });
});

// --- the source waterfall ------------------------------------------------------------------

const blobOf = (size, seed) => {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 31 + seed) % 256;
  return bytes;
};

const waterfallCases = [
  {
    name: "an owner's 1,048,576 bytes come whole",
    size: 1_048_576,
    role: "owner",
    expect: { mode: "bytes", channel: "direct" },
  },
  {
    name: "an owner's 1,048,577 bytes come by ranges",
    size: 1_048_577,
    role: "owner",
    expect: { mode: "range", channel: "range", totalLength: 1_048_577 },
  },
  {
    name: "a guest's 10 bytes come by ranges",
    size: 10,
    role: "guest",
    expect: { mode: "range", channel: "range", totalLength: 10 },
  },
  {
    name: "a cloud-only workspace's file comes whole",
    size: 2_000_000,
    role: "owner",
    cloudOnly: true,
    expect: { mode: "bytes", channel: "direct" },
  },
  {
    name: "HEAD answering 500 falls back to a whole download",
    size: 2_000_000,
    role: "owner",
    faults: [{ method: "HEAD", status: 500, times: 2 }],
    expect: { mode: "bytes", channel: "direct" },
  },
  {
    name: "HEAD answering 401 rejects",
    size: 2_000_000,
    role: "owner",
    faults: [{ method: "HEAD", status: 401, times: 2 }],
    expect: { status: 401 },
  },
  {
    name: "a guest's 403 rejects",
    size: 10,
    role: "guest",
    faults: [{ method: "HEAD", status: 403, times: 2 }],
    expect: { status: 403 },
  },
  {
    name: "a guest's 429 rejects",
    size: 10,
    role: "guest",
    faults: [{ method: "HEAD", status: 429, times: 2 }],
    expect: { status: 429 },
  },
  {
    name: "an owner's 403 goes whole",
    size: 2_000_000,
    role: "owner",
    faults: [{ method: "HEAD", status: 403, times: 2 }],
    expect: { mode: "bytes", channel: "direct" },
  },
  {
    name: "an owner's 429 goes whole",
    size: 2_000_000,
    role: "owner",
    faults: [{ method: "HEAD", status: 429, times: 2 }],
    expect: { mode: "bytes", channel: "direct" },
  },
  {
    name: "a guest's download with wrong bytes is refused",
    size: 3000,
    role: "guest",
    faults: [
      { method: "HEAD", status: 500, times: 2 },
      { method: "GET", range: false, wrongBytes: true, times: 4 },
    ],
    expect: { error: "PDF 文件校验失败，请重新下载" },
  },
];

for (const [index, c] of waterfallCases.entries()) {
  test(`waterfall: ${c.name}`, async ({ newPage, testPageUrl }) => {
    const page = await openPdfPage(newPage, testPageUrl);
    const stand = await server();
    const bytes = blobOf(c.size, index);
    const sha256 = await stand.put(bytes);
    for (const fault of c.faults ?? [])
      await stand.addFault({ path: { regex: `${sha256}$` }, ...fault });
    if (c.cloudOnly) {
      await call(page, "putDocument", {
        id: "ws-cloud",
        kind: "board",
        title: "云端",
        syncState: "cloud-only",
      });
    }
    const result = await call(
      page,
      "waterfall",
      stand.url,
      sha256,
      c.role,
      c.cloudOnly ? { workspaceId: "ws-cloud" } : {},
    );
    for (const [key, value] of Object.entries(c.expect)) {
      assert.equal(result[key], value, `${key} of ${JSON.stringify(result)}`);
    }
    if (result.mode === "bytes") assert.equal(result.bytes, c.size);
    assert.equal(result.hasFallback ?? false, result.mode === "range");
    if (c.cloudOnly) {
      const registry = await call(page, "onDemandRegistry");
      const entry = registry.find((e) => e.sha256 === sha256);
      assert.deepEqual([entry?.kind, entry?.workspaceIds], ["pdf", ["ws-cloud"]]);
    }
  });
}

test("waterfall: a blob held locally is read from the device without a request", async ({
  newPage,
  testPageUrl,
}) => {
  const page = await openPdfPage(newPage, testPageUrl);
  const stand = await server();
  const sha256 = await call(page, "putLocalBlob", blobOf(5000, 99).toString("base64"));
  await stand.control("log", { method: "DELETE" });
  // An address where nothing listens: being offline changes nothing.
  const result = await call(page, "waterfall", "http://127.0.0.1:9", sha256, "owner");
  assert.deepEqual(result, {
    mode: "bytes",
    channel: "local",
    totalLength: null,
    bytes: 5000,
    hasFallback: false,
  });
  assert.deepEqual(await stand.log(), []);
});

// --- opening through the waterfall -----------------------------------------------------------

/** The owner's ranged source of the 40-page file, opened as view "a". */
async function openRangedView(page) {
  const stand = await server();
  const sha256 = await stand.put(read(ranged));
  const source = await call(page, "waterfall", stand.url, sha256, "owner");
  assert.equal(source.mode, "range");
  await call(page, "openView", "a", sha256);
  const [first] = await call(page, "viewEvents", "a", 1);
  assert.deepEqual([first.pages, first.ranged], [40, true]);
  return { stand, sha256 };
}

const wholeReads = (log, sha256) =>
  log.filter((r) => r.method === "GET" && r.path.endsWith(sha256) && !r.headers.range);

test("ranges that stop answering after page 1 give way to a whole download, without the user", async ({
  newPage,
  testPageUrl,
}) => {
  const page = await openPdfPage(newPage, testPageUrl);
  const { stand, sha256 } = await openRangedView(page);
  await stand.addFault({ path: { regex: `${sha256}$` }, range: true, status: 503, times: 1000 });
  // Page 20's picture lies in a chunk not read yet.
  await call(page, "touchPage", "a", 20);
  const events = await call(page, "viewEvents", "a", 2);
  assert.deepEqual(
    events.map((e) => [e.pages, e.ranged]),
    [
      [40, true],
      [40, false],
    ],
  );
  assert.ok((await call(page, "readPage", "a", 20)).ops > 0);
  const whole = wholeReads(await stand.log(), sha256);
  assert.equal(whole.length, 1, JSON.stringify(whole));
  assert.equal(whole[0].bytesSent, read(ranged).length);
});

test("closing a view during its fallback download aborts the download and shows nothing", async ({
  newPage,
  testPageUrl,
}) => {
  const page = await openPdfPage(newPage, testPageUrl);
  const { stand, sha256 } = await openRangedView(page);
  await stand.addFault({ path: { regex: `${sha256}$` }, range: true, status: 503, times: 1000 });
  await stand.addFault({
    path: { regex: `${sha256}$` },
    range: false,
    stallAfterBytes: 1000,
    times: 10,
  });
  await call(page, "touchPage", "a", 20);
  const started = Date.now();
  while (wholeReads(await stand.log(), sha256).length === 0) {
    assert.ok(Date.now() - started < 15_000, "no whole download started");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await call(page, "close", "a");
  assert.equal((await call(page, "viewEventsAfter", "a", 500)).length, 1);
  const [download] = wholeReads(await stand.log(), sha256);
  assert.deepEqual([download.clientAborted, download.bytesSent], [true, 1000]);
  assert.deepEqual(await call(page, "activeDownloads"), []);
});

test("of two views of one ranged file, closing one leaves the other reading", async ({
  newPage,
  testPageUrl,
}) => {
  const page = await openPdfPage(newPage, testPageUrl);
  const { sha256 } = await openRangedView(page);
  await call(page, "openView", "b", sha256);
  await call(page, "viewEvents", "b", 1);
  await call(page, "close", "a");
  assert.ok((await call(page, "readPage", "b", 20)).ops > 0);
  assert.deepEqual(await call(page, "transportState", sha256), { aborted: false });
  assert.equal((await call(page, "viewEventsAfter", "b", 200)).length, 1);
});

const CHUNK = 524_288;
for (const { name, file } of [
  { name: "a linearized file", file: spreadLinearized },
  { name: "the same pages not linearized", file: spread },
  { name: "a file whose page tree nests six levels", file: deepTree },
]) {
  test(`${name} read by ranges shows page 1 after at most 4 chunks and still reaches its last page`, async ({
    newPage,
    testPageUrl,
  }) => {
    const page = await openPdfPage(newPage, testPageUrl);
    const stand = await server();
    const sha256 = await stand.put(read(file));
    assert.equal((await call(page, "waterfall", stand.url, sha256, "owner")).mode, "range");
    await stand.control("log", { method: "DELETE" });
    await call(page, "openView", "a", sha256);
    const [first] = await call(page, "viewEvents", "a", 1);
    assert.deepEqual([first.pages, first.ranged], [40, true]);
    assert.ok((await call(page, "readPage", "a", 1)).ops > 0);
    const reads = (await stand.log()).filter((r) => r.method === "GET" && r.path.endsWith(sha256));
    const served = reads.reduce((sum, r) => sum + r.bytesSent, 0);
    assert.ok(
      reads.every((r) => r.headers.range),
      JSON.stringify(reads),
    );
    assert.ok(served <= 4 * CHUNK, `${served} bytes of ${read(file).length} before page 1`);
    // The count stands: the last page is there and reads.
    assert.ok((await call(page, "readPage", "a", 40)).ops > 0);
    assert.equal((await call(page, "readPage", "a", 41)).error !== undefined, true);
  });
}

for (const { stored, asMap, measured } of [
  { stored: "a map", asMap: true, measured: [1, 2] },
  { stored: "a plain object", asMap: false, measured: [1] },
]) {
  test(`a size row stored as ${stored} measures pages ${measured}`, async ({
    newPage,
    testPageUrl,
  }) => {
    const page = await openPdfPage(newPage, testPageUrl);
    const sha256 = await call(page, "putLocalBlob", base64(files.shifted));
    await call(
      page,
      "putKv",
      `pdf-page-sizes:${sha256}`,
      { 2: { width: 300, height: 400 } },
      asMap,
    );
    assert.equal(
      (await call(page, "waterfall", "http://127.0.0.1:9", sha256, "owner")).channel,
      "local",
    );
    await call(page, "openView", "a", sha256);
    const [event] = await call(page, "viewEvents", "a", 1);
    assert.deepEqual(event.measured, measured);
    assert.equal(event.sizeKey, `pdf-page-sizes:${sha256}`);
    assert.deepEqual(event.firstPageSize, { width: 300, height: 400 });
  });
}

// --- thumbnail packs -------------------------------------------------------------------------

/** Python's struct module reads a pack's tables and cuts out its images. */
const PACK_READER = String.raw`
import json, struct, sys
data = open(sys.argv[1], "rb").read()
magic, version, count, reserved = struct.unpack_from("<8sHHI", data, 0)
offsets = struct.unpack_from("<%dI" % count, data, 16)
sizes = struct.unpack_from("<%dI" % count, data, 16 + 4 * count)
for i, (o, s) in enumerate(zip(offsets, sizes)):
    open("%s.%d.webp" % (sys.argv[1], i), "wb").write(data[o:o + s])
print(json.dumps({"magic": magic.decode(), "version": version, "count": count, "reserved": reserved,
                  "end": offsets[-1] + sizes[-1], "length": len(data)}))
`;

test("120 pages make packs of 50, 50 and 20 WebP images; page 101 is pack 2, image 0", async ({
  newPage,
  testPageUrl,
}) => {
  const page = await openPdfPage(newPage, testPageUrl);
  const built = await call(page, "packs", base64(files.pages120), 101);
  assert.equal(built.hashesMatch, true);
  const out = mkdtempSync(path.join(dir, "packs-"));
  const tables = built.packs.map((pack, i) => {
    assert.equal(pack.type, "application/octet-stream");
    const file = path.join(out, `pack-${i}`);
    writeFileSync(file, Buffer.from(pack.base64, "base64"));
    return {
      file,
      ...JSON.parse(execFileSync("python3", ["-c", PACK_READER, file], { encoding: "utf8" })),
    };
  });
  assert.deepEqual(
    tables.map((t) => [t.magic, t.version, t.count, t.reserved, t.end === t.length]),
    [
      ["DIZAZUVA", 1, 50, 0, true],
      ["DIZAZUVA", 1, 50, 0, true],
      ["DIZAZUVA", 1, 20, 0, true],
    ],
  );
  for (const t of tables) {
    for (let i = 0; i < t.count; i++) {
      const report = execFileSync("webpinfo", [`${t.file}.${i}.webp`], { encoding: "utf8" });
      assert.match(report, /Canvas size 320 x 440/);
      assert.match(report, /No error detected/);
    }
  }
  const page101 = readFileSync(`${tables[2].file}.0.webp`);
  assert.ok(Buffer.from(built.page, "base64").equals(page101));
});

test(
  "an imported PDF gets its thumbnail packs stored and recorded",
  async ({ newPage, testPageUrl }) => {
    const page = await openPdfPage(newPage, testPageUrl);
    const result = await call(
      page,
      "importAndWaitForPacks",
      base64(files.pages120),
      "numbered-120.pdf",
    );
    assert.equal(result.packs.pdfSha256, result.sourceSha256);
    assert.equal(result.packs.batches.length, 3);
    assert.ok(
      result.storedSizes.every((size) => size > 16 + 8 * 20),
      JSON.stringify(result.storedSizes),
    );
  },
  { timeoutMs: 90_000 },
);

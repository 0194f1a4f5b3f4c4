// bench/search: our on-device index against MiniSearch and FlexSearch in one
// headless Chromium run, on seeded corpora of 10k and 100k entries; then our
// index alone in the real host (WebKit's IndexedDB) against a scan of the
// same rows. Everything is printed as ratios of the same run.
import { execFileSync } from "node:child_process";
import {
  existsSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { chromiumArgs, findChromium } from "../../web/tests/e2e/support/browser.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";
import { buildBenchPage, repoRoot } from "../support/build-page.mjs";

const WORDS = readFileSync("/usr/share/dict/american-english", "utf8")
  .split("\n")
  .filter((w) => /^[a-z]{2,}$/.test(w));
const SIZES = (process.env.VELTO_SEARCH_BENCH_SIZES ?? "10000,100000").split(",").map(Number);
const PEERS = [
  "minisearch (default tokenizer)",
  "minisearch (our terms)",
  "flexsearch (our terms, forward)",
];
const CLOCK_STEP = 0.1;
const fmt = (x, d = 2) => (Number.isFinite(x) ? x.toFixed(d) : String(x));
const mib = (b) => `${fmt(b / 1048576, 1)} MiB`;

/** Bytes of the files below every folder named `name` (any case) under `dir` (WebKit has no storage estimate). */
function bytesUnder(dir, name, inside = false) {
  let total = 0;
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory())
      total += bytesUnder(full, name, inside || entry.name.toLowerCase() === name.toLowerCase());
    else if (inside && entry.isFile()) total += statSync(full).size;
  }
  return total;
}

const outDir = path.join(repoRoot, "build/bench/search");
await buildBenchPage({ root: path.join(import.meta.dirname, "page"), outDir });
const server = await startStaticServer({ "/": outDir });
const browser = await chromium.launch({
  executablePath: findChromium(),
  headless: true,
  args: [...chromiumArgs(), "--js-flags=--expose-gc", "--enable-precise-memory-info"],
});
try {
  const page = await browser.newPage();
  page.setDefaultTimeout(0);
  await page.goto(`${server.baseUrl}/index.html`);
  await page.waitForFunction(() => document.title === "ready");
  for (const size of SIZES) {
    const r = await page.evaluate(([n, w]) => window.runSearchBench(n, w), [size, WORDS]);
    const ours = r.ours;
    console.log(`search over ${r.entries} entries (Chromium):`);
    console.log(
      `  ours: build ${fmt(ours.buildMs / 1000)} s into IndexedDB (${mib(ours.storageBytes)} stored), heap +${mib(ours.heapBytes)}, recall@40 ${fmt(ours.recall, 3)}`,
    );
    for (const name of PEERS) {
      const peer = r[name];
      const classes = Object.keys(ours.p95)
        .map((c) =>
          // Chromium's clock ticks in 0.1 ms steps: a faster peer gives a bound, not a ratio.
          peer.p95[c] < CLOCK_STEP
            ? `${c} >${fmt(ours.p95[c] / CLOCK_STEP, 0)}×`
            : `${c} ${fmt(ours.p95[c] / peer.p95[c])}×`,
        )
        .join(", ");
      console.log(
        `  vs ${name}: build ${fmt(ours.buildMs / peer.buildMs)}×, heap ${mib(peer.heapBytes)} there, recall@40 ${fmt(peer.recall, 3)}; our p95 / theirs: ${classes}`,
      );
    }
    console.log(
      `  our p95 in ms: ${Object.entries(ours.p95)
        .map(([c, t]) => `${c} ${fmt(t, 1)}`)
        .join(", ")}`,
    );
  }
} finally {
  await browser.close();
  await server.close?.();
}

// The real host: our index in WebKit's IndexedDB, against a scan of every row.
const probe = path.join(repoRoot, "build/host/velto-probe");
const chunk = existsSync(path.join(repoRoot, "build/web/assets"))
  ? readdirSync(path.join(repoRoot, "build/web/assets")).find((f) => /^app-search-.*\.js$/.test(f))
  : undefined;
if (!existsSync(probe) || !chunk) {
  console.log("search in the host: skipped (build the host first: make build)");
} else {
  const home = mkdtempSync(path.join(tmpdir(), "velto-search-bench-"));
  try {
    const corpus = readFileSync(path.join(import.meta.dirname, "corpus.js"), "utf8").replace(
      /^export /gm,
      "",
    );
    const size = Number(process.env.VELTO_SEARCH_BENCH_HOST_SIZE ?? 10000);
    const script = `${corpus}
      const { upsertSearchEntries, searchFullText, searchRow } = await import("/assets/${chunk}");
      const extract = (q) => searchRow({ text: q }).terms;
      const scanRows = () => new Promise((resolve, reject) => {
        const open = indexedDB.open("VeltoDB");
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const get = open.result.transaction("ftsEntries").objectStore("ftsEntries").getAll();
          get.onsuccess = () => { open.result.close(); resolve(get.result); };
          get.onerror = () => reject(get.error);
        };
      });
      const words = ${JSON.stringify(WORDS)};
      const entries = makeCorpus(${size}, 7, words);
      const classes = makeQueries(entries, 11, 40);
      const groups = new Map();
      for (const e of entries) { const k = e.source + "\\n" + e.targetId; (groups.get(k) ?? groups.set(k, []).get(k)).push(e); }
      const t0 = performance.now();
      for (const list of groups.values()) await upsertSearchEntries(list[0].targetId, list[0].source, list);
      const buildMs = performance.now() - t0;
      const p95 = (t) => [...t].sort((a, b) => a - b)[Math.floor(0.95 * (t.length - 1))];
      const ours = {}, scan = {};
      for (const [cls, queries] of Object.entries(classes)) {
        const a = [], b = [];
        for (const q of queries) {
          let s = performance.now();
          await searchFullText(q);
          a.push(performance.now() - s);
          s = performance.now();
          const want = extract(q);
          const rows = await scanRows();
          rows.filter((r) => want.every((t) => r.terms.some((x) => x.startsWith(t)))).slice(0, 40);
          b.push(performance.now() - s);
        }
        ours[cls] = p95(a); scan[cls] = p95(b);
      }
      return { buildMs, ours, scan };
    `;
    const scriptFile = path.join(home, "bench.js");
    const out = path.join(home, "out.json");
    writeFileSync(scriptFile, script);
    // xvfb-run picks a free display and waits until the server is up.
    execFileSync("xvfb-run", ["-a", "-s", "-screen 0 1440x900x24 -nolisten tcp", probe], {
      env: {
        ...process.env,
        HOME: home,
        XDG_DATA_HOME: path.join(home, "data"),
        XDG_CACHE_HOME: path.join(home, "cache"),
        XDG_CONFIG_HOME: path.join(home, "config"),
        XDG_RUNTIME_DIR: home,
        GDK_BACKEND: "x11",
        NO_AT_BRIDGE: "1",
        VELTO_PROBE_SCRIPT: scriptFile,
        VELTO_PROBE_OUT: out,
        VELTO_PROBE_EXIT: "1",
      },
      stdio: "ignore",
      timeout: 900_000,
    });
    const r = JSON.parse(readFileSync(out, "utf8"));
    if (r.probeError) throw new Error(r.probeError);
    console.log(
      `search over ${size} entries in the host (WebKit's IndexedDB, ${mib(bytesUnder(home, "IndexedDB"))} on disk):`,
    );
    console.log(
      `  build ${fmt(r.buildMs / 1000)} s; our p95 / a scan of every row: ${Object.keys(r.ours)
        .map((c) => `${c} ${fmt(r.ours[c] / r.scan[c])}×`)
        .join(", ")}`,
    );
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

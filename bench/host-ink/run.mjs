// Ink at the pen's pace in the real window: the probe host on the app's own
// page under Xvfb, then Debian's Chromium headed on the same Xvfb as the
// reference (one at a time: side by side, each stalled the other's 100k
// board). In each, a workspace made with "新建工作区" gets XTest drags of 240
// moves at 120 a second, on an empty board and on a 100,000-stroke board.
// Timed per move from its injection (CLOCK_REALTIME right after XFlush): the
// page's event that carries it (delivered), the frame after it (frame) and
// its ink on the X framebuffer; beside them the screen's damage while drawing.
// VELTO_WEB_RENDERING=composited|plain passes through to the host.
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { chromium } from "playwright-core";
import { chromiumArgs, findChromium } from "../../web/tests/e2e/support/browser.mjs";
import { startStaticServer } from "../../web/tests/e2e/support/static-server.mjs";
import { closeSignInWhenShown } from "../../web/tests/e2e/support/tiers.mjs";
import { repoRoot } from "../support/build-page.mjs";
import { boardScript, readyScript, storeChunk, thenScript } from "./page.mjs";

const run = promisify(execFile);
const outDir = path.join(repoRoot, "build/bench/host-ink");
const webDir = path.join(repoRoot, "build/web");
const probe = path.join(repoRoot, "build/host/velto-probe");
const WIDTH = 1280;
const HEIGHT = 800;
const MOVES_PER_SECOND = 120;
const MOVES = 240;
const BOARDS = [
  { name: "empty", strokes: 0 },
  { name: "100k", strokes: 100_000 },
];
// Each engine draws this many times on each board; the quantiles pool them.
const ROUNDS = 3;
// The first drag warms the page up and is not reported; the empty board's
// drags come first, before the page's heap holds the big board.
const PHASES = [0, ...BOARDS.flatMap((b) => Array(ROUNDS).fill(b.strokes))];
const STEP_TIMEOUT_MS = 180_000;

mkdirSync(outDir, { recursive: true });
const drag = path.join(outDir, "drag");
const flags = (await run("pkg-config", ["--cflags", "--libs", "x11", "xext", "xtst", "xdamage"]))
  .stdout;
await run("c++", [
  "-std=c++20",
  "-O2",
  "-Wall",
  "-Wextra",
  "-pthread",
  path.join(import.meta.dirname, "drag.cpp"),
  "-o",
  drag,
  ...flags.trim().split(/\s+/),
]);
const chunk = storeChunk(webDir);
const board = await boardScript(repoRoot, path.join(outDir, "board"));
const ready = readyScript(chunk, board);
const then = thenScript(chunk, PHASES);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(check, what, timeout = STEP_TIMEOUT_MS) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value !== null && value !== undefined) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

function startXvfb() {
  const child = spawn(
    "Xvfb",
    ["-displayfd", "3", "-screen", "0", `${WIDTH + 320}x${HEIGHT + 200}x24`].concat([
      "-nolisten",
      "tcp",
      "-noreset",
    ]),
    { stdio: ["ignore", "ignore", "ignore", "pipe"] },
  );
  return new Promise((resolve, reject) => {
    let text = "";
    child.stdio[3].on("data", (data) => {
      text += data;
      if (text.includes("\n")) resolve({ display: `:${text.trim()}`, child });
    });
    child.once("exit", () => reject(new Error("Xvfb did not start")));
  });
}

/** The probe host on the app's page, with marks read from its side files. */
async function startHost(display) {
  const home = mkdtempSync(path.join(os.tmpdir(), "velto-host-ink-"));
  for (const dir of ["data", "runtime", "logs"]) mkdirSync(path.join(home, dir), { mode: 0o700 });
  const out = path.join(home, "page.json");
  const visit = { width: WIDTH, height: HEIGHT, ready, then };
  writeFileSync(
    path.join(home, "page.js"),
    `return { probeVisit: Object.assign(${JSON.stringify(visit)}, { url: location.href }) };`,
  );
  const env = {
    ...process.env,
    DISPLAY: display,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_RUNTIME_DIR: path.join(home, "runtime"),
    HOME: home,
    NO_AT_BRIDGE: "1",
    GDK_BACKEND: "x11",
    VELTO_PROBE_SCRIPT: path.join(home, "page.js"),
    VELTO_PROBE_OUT: out,
    VELTO_PROBE_EXIT: "1",
  };
  delete env.WAYLAND_DISPLAY;
  let stderr = "";
  const child = spawn(probe, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  child.stderr.on("data", (data) => (stderr += data));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const file = (name) => {
    const p = name === null ? out : `${out}.${name}`;
    return existsSync(p) ? JSON.parse(readFileSync(p, "utf8")) : null;
  };
  const failed = () => {
    const result = file(null);
    if (result?.probeVisit?.error) throw new Error(`host page: ${result.probeVisit.error}`);
    if (result?.probeError) throw new Error(`host page: ${result.probeError}`);
  };
  await until(() => (failed(), file("visit-ready")), "the host's page").catch((error) => {
    child.kill("SIGKILL");
    throw new Error(`${error.message}\n${stderr}`);
  });
  return {
    name: "host",
    // Where one move lands on the page, for it to learn its place on the screen.
    inside: [WIDTH / 2, HEIGHT / 2],
    mark: async (name) => (failed(), file(name)),
    log: () => stderr,
    async close() {
      await until(() => file(null), "the host's result", 30_000).catch(() => child.kill("SIGKILL"));
      await Promise.race([exited, sleep(10_000).then(() => child.kill("SIGKILL"))]);
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/** Chromium headed on the Xvfb, its page W × H, the app served from build/web. */
async function startChromium(display) {
  const server = await startStaticServer({ "/": webDir });
  const browser = await chromium.launch({
    executablePath: findChromium(),
    headless: false,
    args: [...chromiumArgs(), "--window-position=0,0", `--window-size=${WIDTH},${HEIGHT + 100}`],
    env: { ...process.env, DISPLAY: display },
  });
  const errors = [];
  let page;
  try {
    const context = await browser.newContext({ viewport: null });
    // Served over http the app asks for a sign-in by itself, and its dialog
    // would take the drag; the host's page never asks.
    await context.addInitScript(closeSignInWhenShown);
    page = await context.newPage();
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(`${server.baseUrl}/`);
    const cdp = await context.newCDPSession(page);
    const { windowId } = await cdp.send("Browser.getWindowForTarget");
    const size = await page.evaluate(() => [outerWidth - innerWidth, outerHeight - innerHeight]);
    await cdp.send("Browser.setWindowBounds", {
      windowId,
      bounds: { left: 0, top: 0, width: WIDTH + size[0], height: HEIGHT + size[1] },
    });
    await page.evaluate(`(async () => {${ready}})()`);
  } catch (error) {
    await browser.close();
    await server.close();
    throw error;
  }
  const done = page
    .evaluate(`(async () => {${then}})()`)
    .catch((error) => errors.push(error.message));
  return {
    name: "chromium",
    inside: [WIDTH / 2, HEIGHT / 2 + 100],
    async mark(name) {
      if (errors.length > 0) throw new Error(`Chromium page: ${errors.join("; ")}`);
      return page.evaluate((n) => window.__hostInk.marks[n] ?? null, name);
    },
    log: () => "",
    async close() {
      // A run that failed half way leaves the page waiting for a lift that never comes.
      await Promise.race([done, sleep(30_000)]);
      await browser.close();
      await server.close();
    },
  };
}

/**
 * 240 moves round nine tenths of an ellipse, about 6 px apart: no corner for
 * smoothing to cut, so ink passes through every point.
 */
function dragPlan(g) {
  const cx = g.left + g.width / 2;
  const cy = g.top + g.height / 2;
  const rx = Math.min(330, g.width * 0.35);
  const ry = Math.min(170, g.height * 0.3);
  const at = (i) => {
    const a = (i / MOVES) * 0.9 * 2 * Math.PI;
    return [Math.round(cx - rx * Math.cos(a)), Math.round(cy - ry * Math.sin(a))];
  };
  const moves = Array.from({ length: MOVES }, (_, i) => at(i + 1));
  const press = at(0);
  const xs = moves.map((m) => m[0]).concat(press[0]);
  const ys = moves.map((m) => m[1]).concat(press[1]);
  const margin = 8;
  return {
    press,
    moves,
    gapUs: Math.round(1e6 / MOVES_PER_SECOND),
    box: [
      Math.min(...xs) - margin,
      Math.min(...ys) - margin,
      Math.max(...xs) + margin,
      Math.max(...ys) + margin,
    ],
  };
}

/** One drag: the latencies of its moves, and what the page and the screen did meanwhile. */
function analyse(plan, dragged, page) {
  const seen = new Map();
  for (const [at, items] of page.events) {
    for (const [x, y, stamp] of items)
      if (!seen.has(`${x},${y}`)) seen.set(`${x},${y}`, { at, stamp });
  }
  const frames = [...page.frames].sort((a, b) => a - b);
  const out = { delivered: [], frame: [], framebuffer: [], interval: [], stamp: [] };
  let from = Infinity;
  plan.moves.forEach(([x, y], i) => {
    const sent = dragged.injected[i];
    const { at, stamp } = seen.get(`${x},${y}`) ?? {};
    if (at !== undefined) {
      from = Math.min(from, at);
      out.delivered.push(page.timeOrigin + at - sent);
      out.stamp.push(page.timeOrigin + stamp - sent);
      const frame = frames.find((f) => f >= at);
      if (frame !== undefined) out.frame.push(page.timeOrigin + frame - sent);
    }
    if (dragged.ink[i] !== null) out.framebuffer.push(dragged.ink[i] - sent);
  });
  // Frames while drawing: from the first move's on (the press and the quiet waits come before).
  const drawing = frames.filter((f) => f >= from);
  out.interval = drawing.slice(1).map((f, i) => f - drawing[i]);
  const first = dragged.injected[0];
  const last = Math.max(first, ...dragged.ink.filter((t) => t !== null));
  const damage = dragged.damage.filter(([t]) => t >= first && t <= last);
  return {
    ...out,
    received: out.delivered.length,
    inked: out.framebuffer.length,
    frames: drawing.length,
    damage: damage.reduce((sum, [, , , w, h]) => sum + w * h, 0),
    settled: dragged.settled && dragged.quietAfterPress,
    poll: dragged.pollMs,
  };
}

/** Waits for the page to say where it is, and plans its drag there. */
async function place(engine, display) {
  let nudge = 0;
  const geometry = await until(async () => {
    const [x, y] = engine.inside;
    await run(drag, [display, "move", String(x + (nudge++ % 2)), String(y)]);
    return engine.mark("geometry");
  }, `the place of ${engine.name}'s page`);
  const planFile = path.join(outDir, `${engine.name}-plan.json`);
  const plan = dragPlan(geometry);
  writeFileSync(planFile, JSON.stringify(plan));
  return { engine, geometry, plan, planFile };
}

async function dragOnce({ engine, plan, planFile }, display, k) {
  await until(() => engine.mark(`phase${k}-ready`), `phase ${k} on ${engine.name}`);
  const outFile = path.join(outDir, `${engine.name}-drag-${k}.json`);
  await run(drag, [display, planFile, outFile], { timeout: STEP_TIMEOUT_MS });
  const dragged = JSON.parse(readFileSync(outFile, "utf8"));
  const page = await until(() => engine.mark(`phase${k}`), `the records of phase ${k}`);
  writeFileSync(path.join(outDir, `${engine.name}-page-${k}.json`), JSON.stringify(page));
  return analyse(plan, dragged, page);
}

const xvfb = await startXvfb();
// drags[engine][board]: one record per drag
const drags = { host: {}, chromium: {} };
let rendering = "";
try {
  for (const start of [startHost, startChromium]) {
    const engine = await start(xvfb.display);
    try {
      const placed = await place(engine, xvfb.display);
      for (let k = 0; k < PHASES.length; k++) {
        const result = await dragOnce(placed, xvfb.display, k);
        const board = BOARDS.find((b) => b.strokes === PHASES[k]);
        if (k > 0)
          (drags[engine.name][board.name] ??= []).push({ ...result, view: placed.geometry });
      }
    } finally {
      await engine.close();
      rendering ||= engine.log().match(/web rendering: [^\n]*/)?.[0] ?? "";
    }
  }
} finally {
  xvfb.child.kill("SIGTERM");
}

const quantiles = (values) => {
  const s = [...values].sort((a, b) => a - b);
  const q = (p) => (s.length === 0 ? NaN : s[Math.min(s.length - 1, Math.floor(p * s.length))]);
  return { n: s.length, p50: q(0.5), p95: q(0.95), p99: q(0.99) };
};
const fmt = (v) => (Number.isFinite(v) ? v.toFixed(1) : "n/a").padStart(6);
const triple = (q) => `${fmt(q.p50)} ${fmt(q.p95)} ${fmt(q.p99)}`;
const ratio = (a, b) => (b > 0 && Number.isFinite(a) ? (a / b).toFixed(2) : "n/a");
const pooled = (runs, key) => quantiles(runs.flatMap((r) => r[key]));
const counts = (runs, key) => runs.map((r) => r[key]).join(",");

const ENGINES = ["host", "chromium"];
console.log(`host: ${rendering || "no rendering line in its log"}`);
console.log(
  `${ROUNDS} drags of ${MOVES} moves at ${MOVES_PER_SECOND}/s per engine and board; quantiles in ms over all ` +
    "their moves, from each injection to: the page's listener (delivered), the frame after it " +
    "(frame), its ink on the X framebuffer; moves received and points inked per drag",
);
console.log(
  "engine   | board | received    | inked       | → delivered p50/p95/p99 | → frame p50/p95/p99  | " +
    "→ framebuffer p50/p95/p99 | frame gap p50/p95 | damage px/frame (÷ view)",
);
for (const board of BOARDS) {
  for (const name of ENGINES) {
    const runs = drags[name][board.name];
    const gap = pooled(runs, "interval");
    const frames = runs.reduce((n, r) => n + r.frames, 0);
    const damage = runs.reduce((n, r) => n + r.damage, 0) / Math.max(1, frames);
    const view = runs[0].view.innerWidth * runs[0].view.innerHeight;
    const quiet = runs.every((r) => r.settled) ? "" : " [a board was not quiet before its drag]";
    console.log(
      `${name.padEnd(8)} | ${board.name.padEnd(5)} | ${counts(runs, "received").padEnd(11)} | ` +
        `${counts(runs, "inked").padEnd(11)} | ${triple(pooled(runs, "delivered"))}    | ` +
        `${triple(pooled(runs, "frame"))} | ${triple(pooled(runs, "framebuffer"))}      | ` +
        `${fmt(gap.p50)} ${fmt(gap.p95)} | ${Math.round(damage)} (${ratio(damage, view)})${quiet}`,
    );
  }
}
for (const board of BOARDS) {
  const [h, c] = ENGINES.map((name) => drags[name][board.name]);
  const p95 = (runs, key) => pooled(runs, key).p95;
  console.log(
    `${board.name} board, host ÷ Chromium p95: → delivered ${ratio(p95(h, "delivered"), p95(c, "delivered"))}, ` +
      `→ frame ${ratio(p95(h, "frame"), p95(c, "frame"))}, ` +
      `→ framebuffer ${ratio(p95(h, "framebuffer"), p95(c, "framebuffer"))} (aim ≤ 1.5); ` +
      `moves received in the host ${counts(h, "received")} of ${MOVES} (aim ${MOVES} in every drag)`,
  );
}
const first = ENGINES.map((name) => drags[name][BOARDS[0].name]);
console.log(
  "the events' own time stamps (the X server's) lie p50 " +
    first.map((runs) => pooled(runs, "stamp").p50.toFixed(1)).join(" / ") +
    " ms from their injections (host / Chromium): the clocks agree; framebuffer reads took p50 " +
    first.map((runs) => runs[0].poll.p50.toFixed(2)).join(" / ") +
    " ms. A point on old ink of the pen's colour may never show a change: it counts as not inked.",
);

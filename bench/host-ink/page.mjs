// The scripts the benchmark runs in the app's own page, the same text in the
// host (as the probe's page scripts) and in Chromium (as expressions).
//
// `ready` makes a workspace with "新建工作区" and starts a passive recorder;
// `then` learns where the page sits on the screen from one pointer move, then
// for each phase loads its board, marks "phase<k>-ready", records the drag's
// events and frames until the pen is lifted, and marks "phase<k>" with them.
import { readdirSync } from "node:fs";
import path from "node:path";
import { build } from "vite";

/** The app's store chunk in the built front end, as the page imports it. */
export function storeChunk(webDir) {
  const name = readdirSync(path.join(webDir, "assets")).find(
    (f) => f.startsWith("app-store-") && f.endsWith(".js"),
  );
  if (!name) throw new Error(`no app-store chunk in ${webDir}/assets`);
  return `/assets/${name}`;
}

/** The benches' synthetic board as a script that sets `__hostInkBoard.syntheticBoard`. */
export async function boardScript(repoRoot, outDir) {
  const built = await build({
    configFile: false,
    logLevel: "warn",
    build: {
      write: false,
      outDir,
      target: "es2022",
      minify: true,
      lib: {
        entry: path.join(repoRoot, "web/render/testdata/syntheticBoard.ts"),
        formats: ["iife"],
        name: "__hostInkBoard",
        fileName: () => "board.js",
      },
    },
  });
  const outputs = (Array.isArray(built) ? built : [built]).flatMap((b) => b.output);
  const chunk = outputs.find((o) => o.type === "chunk");
  if (!chunk) throw new Error("the synthetic board did not build");
  // `var __hostInkBoard = …` inside a function body would stay local.
  return `${chunk.code}\nwindow.__hostInkBoard = __hostInkBoard;`;
}

const prelude = (chunk) => `
  const until = async (check, what, tries = 2400) => {
    for (let i = 0; i < tries; i++) {
      const value = check();
      if (value) return value;
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    throw new Error("timed out waiting for " + what);
  };
  const frames = (n) =>
    new Promise((resolve) => {
      const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
      step(n);
    });
  await until(() => document.querySelector(".vel-app[data-velto-ready]"), "the shell");
  const { useVelStore } = await import(${JSON.stringify(chunk)});
  const store = () => useVelStore.getState();
  await until(() => store().libraryReady, "the library");
`;

export function readyScript(chunk, board) {
  return `${prelude(chunk)}
  ${board}
  const made = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "新建工作区");
  if (!made) throw new Error("no 新建工作区 button on the library");
  made.click();
  await until(
    () => store().activeTabId && document.querySelector(".vel-workspace-stage .vel-live-canvas"),
    "the new board",
  );
  // Listens on the window's bubble phase, after the canvas: a frame asked for
  // here runs after the one the canvas asked for to paint the move.
  const rec = { on: false, events: [], frames: [], lifted: null, first: null };
  let framing = false;
  addEventListener("pointermove", (e) => {
    if (!e.isTrusted) return;
    if (!rec.first) rec.first = e;
    if (!rec.on) return;
    const at = performance.now();
    const list = e.getCoalescedEvents?.() ?? [];
    const items = (list.length > 0 ? list : [e]).map((c) => [Math.round(c.screenX), Math.round(c.screenY), c.timeStamp]);
    rec.events.push([at, items]);
    if (framing) return;
    framing = true;
    requestAnimationFrame(() => {
      framing = false;
      rec.frames.push(performance.now());
    });
  }, { passive: true });
  addEventListener("pointerup", (e) => {
    if (!e.isTrusted) return;
    rec.lifted?.();
  }, { passive: true });
  window.__hostInk = { rec, marks: {} };
  return { listening: true };
`;
}

/** `phases` holds each phase's stroke count. */
export function thenScript(chunk, phases) {
  return `${prelude(chunk)}
  const { rec, marks } = window.__hostInk;
  const mark = (name, data) => {
    marks[name] = data;
    window.__veltoProbe?.mark(name, data);
  };
  const first = await until(() => rec.first, "a pointer move over the page");
  const canvas = document.querySelector(".vel-workspace-stage .vel-live-canvas");
  const box = canvas.getBoundingClientRect();
  const dx = first.screenX - first.clientX;
  const dy = first.screenY - first.clientY;
  mark("geometry", {
    left: box.left + dx, top: box.top + dy, width: box.width, height: box.height,
    innerWidth, innerHeight, ratio: devicePixelRatio,
  });
  const target = "board:" + store().activeTabId;
  const phases = ${JSON.stringify(phases)};
  const boards = new Map([[0, []]]);
  for (let k = 0; k < phases.length; k++) {
    // The same board again leaves out the stroke the last drag drew.
    if (!boards.has(phases[k])) {
      boards.set(
        phases[k],
        window.__hostInkBoard.syntheticBoard(phases[k]).map((s) => ({ ...s, targetId: target })),
      );
    }
    const board = boards.get(phases[k]);
    useVelStore.setState({ strokesByTarget: { ...store().strokesByTarget, [target]: board } });
    await frames(3);
    const lifted = new Promise((resolve) => (rec.lifted = resolve));
    rec.events = [];
    rec.frames = [];
    rec.on = true;
    mark("phase" + k + "-ready", { strokes: phases[k] });
    await lifted;
    rec.on = false;
    await frames(2);
    mark("phase" + k, { timeOrigin: performance.timeOrigin, events: rec.events, frames: rec.frames });
  }
  return { phases: phases.length };
`;
}

// The client against a scripted worker: Node has no OffscreenCanvas, and the
// real worker is driven in Chromium by strokes-paint.spec.mjs.
import { describe, expect, it } from "vitest";
import { RasterClient, rasterKey, type RasterEnvironment } from "./rasterClient";
import type { PageToWorker, RasterTile, WorkerToPage } from "./rasterProtocol";
import { makeStroke } from "../ink/testdata/strokeFixture";
import type { Stroke } from "../core/stroke";

const TILE: RasterTile = {
  width: 10,
  height: 10,
  scale: 1,
  translateX: 0,
  translateY: 0,
  darkPaper: false,
  zoom: 1,
  bounds: { minX: 0, minY: 0, maxX: 10, maxY: 10 },
  opacities: [],
};

class ScriptedWorker extends EventTarget {
  sent: PageToWorker[] = [];
  terminated = false;
  throwOnPost = false;
  postMessage(message: PageToWorker): void {
    if (this.throwOnPost) throw new Error("DataCloneError");
    this.sent.push(message);
  }
  terminate(): void {
    this.terminated = true;
  }
  reply(data: WorkerToPage | unknown): void {
    this.dispatchEvent(new MessageEvent("message", { data }));
  }
}

function bitmap() {
  const b = { closed: false, close: () => (b.closed = true) };
  return b;
}

function setup(env: Partial<RasterEnvironment> = {}) {
  const worker = new ScriptedWorker();
  let made = 0;
  const client = new RasterClient({
    hasWorkers: () => true,
    hasOffscreenCanvas: () => true,
    offscreen2dWorks: () => true,
    createWorker: () => {
      made++;
      return worker as unknown as Worker;
    },
    ...env,
  });
  return { client, worker, made: () => made };
}

const strokes = (n: number, prefix = "s"): Stroke[] =>
  Array.from({ length: n }, (_, i) => makeStroke({ id: `${prefix}${i}` }));

describe("raster client", () => {
  it.each([
    [{ hasWorkers: () => false }, ["worker-unavailable"]],
    [{ hasOffscreenCanvas: () => false }, ["offscreen-canvas-unavailable"]],
    [{ offscreen2dWorks: () => false }, ["offscreen-2d-unavailable"]],
    [
      {
        createWorker: () => {
          throw new Error("no");
        },
      },
      ["worker-start-failed"],
    ],
  ] as [Partial<RasterEnvironment>, string[]][])("gives up at start: %#", (env, reasons) => {
    const { client, worker } = setup(env);
    expect(client.requestTileRaster({ tile: TILE, strokes: strokes(1) })).toBeUndefined();
    expect(client.rasterStatus()).toEqual({ thread: "main", degraded: true, reasons });
    expect(worker.sent).toEqual([]);
  });

  it("sends a stroke once and names it by its key afterwards", async () => {
    const { client, worker } = setup();
    const [a, b] = strokes(2);
    void client.requestTileRaster({ tile: TILE, strokes: [a!, b!] });
    void client.requestTileRaster({ tile: TILE, strokes: [b!, a!] });
    const [first, second] = worker.sent as Extract<PageToWorker, { kind: "render" }>[];
    expect(first!.delta?.strokes.map((s) => s.id)).toEqual([rasterKey(a!), rasterKey(b!)]);
    expect(second!.strokeIds).toEqual([rasterKey(b!), rasterKey(a!)]);
    expect(second!.delta).toBeUndefined();
    // An edited record travels again under the same id.
    void client.requestTileRaster({ tile: TILE, strokes: [{ ...a!, updatedAt: 5 }] });
    expect(
      (worker.sent[2] as Extract<PageToWorker, { kind: "render" }>).delta?.strokes.length,
    ).toBe(1);
  });

  it("resends what the worker lost twice, then gives up", async () => {
    const { client, worker } = setup();
    const two = strokes(2);
    const lost = rasterKey(two[1]!);
    const job = client.requestTileRaster({ tile: TILE, strokes: two })!;
    for (let id = 0; id < 3; id++) worker.reply({ kind: "missing", id, strokeIds: [lost] });
    expect(worker.sent.length).toBe(3);
    const resend = worker.sent[1] as Extract<PageToWorker, { kind: "render" }>;
    expect(resend.delta?.strokes.map((s) => s.id)).toEqual([lost]);
    expect(await job).toBeUndefined();
    expect(client.rasterStatus()).toEqual({
      thread: "main",
      degraded: true,
      reasons: ["rasterization-failed"],
    });
    expect(worker.terminated).toBe(true);
  });

  it("closes a bitmap whose strokes changed meanwhile and keeps a current one", async () => {
    const { client, worker } = setup();
    const [a] = strokes(1);
    const stale = client.requestTileRaster({ tile: TILE, strokes: [a!] })!;
    void client.requestTileRaster({ tile: TILE, strokes: [{ ...a!, updatedAt: 2 }] });
    const old = bitmap();
    worker.reply({ kind: "bitmap", id: 0, bitmap: old });
    expect(await stale).toBeUndefined();
    expect(old.closed).toBe(true);
    const fresh = bitmap();
    const current = client.requestTileRaster({ tile: TILE, strokes: strokes(1, "t") })!;
    worker.reply({ kind: "bitmap", id: 2, bitmap: fresh });
    expect(await current).toBe(fresh);
    expect(fresh.closed).toBe(false);
  });

  it("keeps the strokes of a request in flight however many there are", async () => {
    const { client, worker } = setup();
    const many = strokes(5000);
    const job = client.requestTileRaster({ tile: TILE, strokes: many })!;
    // Other requests push the map past its size while the big one is out.
    void client.requestTileRaster({ tile: TILE, strokes: strokes(100, "x") });
    const b = bitmap();
    worker.reply({ kind: "bitmap", id: 0, bitmap: b });
    expect(await job).toBe(b);
  });

  it.each([
    [{ kind: "error", id: 0 }, "rasterization-failed"],
    [{ kind: "bitmap", id: 0, bitmap: {} }, "worker-message-error"],
    [{ kind: "what" }, "worker-message-error"],
  ])("gives up on reply %j", async (reply, reason) => {
    const { client, worker } = setup();
    const job = client.requestTileRaster({ tile: TILE, strokes: strokes(1) })!;
    worker.reply(reply);
    expect(await job).toBeUndefined();
    expect(client.rasterStatus().reasons).toEqual([reason]);
    expect(client.requestTileRaster({ tile: TILE, strokes: strokes(1) })).toBeUndefined();
  });

  it("gives up when posting throws or the worker errors", async () => {
    const posting = setup();
    posting.worker.throwOnPost = true;
    expect(
      await posting.client.requestTileRaster({ tile: TILE, strokes: strokes(1) }),
    ).toBeUndefined();
    expect(posting.client.rasterStatus().reasons).toEqual(["worker-post-failed"]);
    const erring = setup();
    const job = erring.client.requestTileRaster({ tile: TILE, strokes: strokes(1) })!;
    const event = new Event("error", { cancelable: true });
    erring.worker.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(await job).toBeUndefined();
    expect(erring.client.rasterStatus().reasons).toEqual(["worker-error"]);
    expect(erring.made()).toBe(1);
  });

  it("forgets only strokes whose known record is the one that left, in one message", () => {
    const { client, worker } = setup();
    const [a, b] = strokes(2);
    void client.requestTileRaster({ tile: TILE, strokes: [a!, b!] });
    client.forgetRasterStrokes([a!, { ...b! }]);
    expect(worker.sent[1]).toEqual({ kind: "delete", strokeIds: [rasterKey(a!)] });
  });

  it("keeps apart two boards whose strokes share ids", async () => {
    const { client, worker } = setup();
    const [a] = strokes(1);
    const other = { ...a!, targetId: "board:doc-2" as Stroke["targetId"] };
    const first = client.requestTileRaster({ tile: TILE, strokes: [a!] })!;
    const second = client.requestTileRaster({ tile: TILE, strokes: [other] })!;
    const sent = worker.sent as Extract<PageToWorker, { kind: "render" }>[];
    expect(sent.map((m) => m.delta?.strokes.length)).toEqual([1, 1]);
    expect(new Set(sent.flatMap((m) => m.strokeIds)).size).toBe(2);
    const [b1, b2] = [bitmap(), bitmap()];
    worker.reply({ kind: "bitmap", id: 0, bitmap: b1 });
    worker.reply({ kind: "bitmap", id: 1, bitmap: b2 });
    // Both come back current: neither board's tile is thrown away and asked for again.
    expect(await first).toBe(b1);
    expect(await second).toBe(b2);
    // Asked again, neither record travels a second time.
    void client.requestTileRaster({ tile: TILE, strokes: [a!] });
    void client.requestTileRaster({ tile: TILE, strokes: [other] });
    expect(worker.sent.slice(2).map((m) => (m as (typeof sent)[0]).delta)).toEqual([
      undefined,
      undefined,
    ]);
  });
});

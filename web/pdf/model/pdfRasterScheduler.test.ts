import { describe, expect, it, vi } from "vitest";
import { PixelBudget } from "../../render/pixelBudget";
import {
  PdfRasterPriority as P,
  PdfRasterScheduler,
  pageRasterSize,
  clipCaptureScale,
  type DisposeRaster,
  type RasterSurface,
  type WritingWatch,
} from "./pdfRasterScheduler";
import { PageFrameRasterCache } from "./pageFrameRasterCache";

/** A writing lock the test holds and lets go. */
function fakeWriting(held = false) {
  const listeners = new Set<() => void>();
  const watch: WritingWatch = {
    held: () => held,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
  return {
    watch,
    set(next: boolean) {
      held = next;
      if (!held) for (const listener of [...listeners]) listener();
    },
  };
}

/** A job whose run the test finishes by hand, optionally retaining its raster first. */
function fakeJob(
  scheduler: PdfRasterScheduler,
  pixels: number,
  priority: number,
  surface?: RasterSurface,
) {
  const state = {
    started: false,
    disposed: null as boolean | null,
    finish: (() => {}) as () => void,
    retain: null as ((dispose: DisposeRaster) => void) | null,
  };
  const { promise } = scheduler.schedule({
    pixels,
    priority,
    ...(surface ? { surface } : {}),
    run: (_signal, retain) =>
      new Promise<string>((resolve) => {
        state.started = true;
        state.retain = retain;
        state.finish = () => resolve("done");
      }),
  });
  promise.catch(() => {});
  return Object.assign(state_(state), { promise });

  function state_(s: typeof state) {
    return {
      get started() {
        return s.started;
      },
      get disposed() {
        return s.disposed;
      },
      /** Keeps the raster as the surface's, then finishes. */
      keep() {
        s.retain!((evicted) => {
          s.disposed = evicted;
        });
        s.finish();
      },
      finish: () => s.finish(),
    };
  }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

const newScheduler = (writing = fakeWriting().watch) =>
  new PdfRasterScheduler({ writing, budget: null });

describe("PdfRasterScheduler", () => {
  it.each([
    { name: "a page frame", surface: true, priority: P.Visible, refused: true },
    { name: "a thumbnail", surface: false, priority: P.Thumbnail, refused: false },
  ])(
    "$name asking for 40,000,001 pixels: refused = $refused",
    async ({ surface, priority, refused }) => {
      const scheduler = newScheduler();
      const { promise } = scheduler.schedule({
        pixels: 40_000_001,
        priority,
        ...(surface ? { surface: {} } : {}),
        run: async () => "painted",
      });
      if (refused) {
        await expect(promise).rejects.toThrow(
          new RangeError("PDF raster exceeds the pixel budget"),
        );
      } else {
        await expect(promise).resolves.toBe("painted");
      }
    },
  );

  it.each([0, 48_000_001, 1.5, Number.NaN])("refuses a job of %s pixels", async (pixels) => {
    const { promise } = newScheduler().schedule({ pixels, priority: P.Clip, run: async () => 1 });
    await expect(promise).rejects.toBeInstanceOf(RangeError);
  });

  it("runs one low job at a time: a second thumbnail waits while a Visible frame starts", async () => {
    const scheduler = newScheduler();
    const first = fakeJob(scheduler, 1000, P.Thumbnail);
    await flush();
    const second = fakeJob(scheduler, 1000, P.Thumbnail);
    const visible = fakeJob(scheduler, 1000, P.Visible, {});
    await flush();
    expect([first.started, second.started, visible.started]).toEqual([true, false, true]);
    visible.finish();
    await flush();
    expect(second.started).toBe(false);
    first.finish();
    await flush();
    expect(second.started).toBe(true);
  });

  it("while the pen writes, thumbnails wait and FocusedPage starts; the release starts them", async () => {
    const writing = fakeWriting(true);
    const scheduler = newScheduler(writing.watch);
    const thumbnail = fakeJob(scheduler, 1000, P.Thumbnail);
    const background = fakeJob(scheduler, 1000, P.Background);
    const focused = fakeJob(scheduler, 1000, P.FocusedPage, {});
    await flush();
    expect([thumbnail.started, background.started, focused.started]).toEqual([false, false, true]);
    expect(scheduler.usage).toMatchObject({ inFlight: 1, queued: 2 });
    writing.set(false);
    await flush();
    expect(thumbnail.started).toBe(true);
    expect(background.started).toBe(false);
  });

  it("a Visible job evicts the oldest Overscan rasters, never Visible ones", async () => {
    const scheduler = new PdfRasterScheduler({
      writing: fakeWriting().watch,
      maxPixels: 48_000_000,
    });
    const kept: { surface: RasterSurface; job: ReturnType<typeof fakeJob> }[] = [];
    for (const priority of [P.Overscan, P.Visible, P.Overscan, P.Overscan]) {
      const surface: RasterSurface = { priority };
      const job = fakeJob(scheduler, 10_000_000, priority, surface);
      await flush();
      job.keep();
      await flush();
      kept.push({ surface, job });
    }
    expect(scheduler.usage.retainedPixels).toBe(40_000_000);
    // 40,000,000 retained + 15,000,000 needs 7,000,000 of the total and 15,000,000 of the frames' share.
    const incoming = fakeJob(scheduler, 15_000_000, P.Visible, { priority: P.Visible });
    await flush();
    expect(incoming.started).toBe(true);
    expect(kept.map((k) => k.job.disposed)).toEqual([true, null, true, null]);
    expect(scheduler.usage.retainedPixels).toBe(20_000_000);
  });

  it("refuses and evicts nothing when the evictable rasters cannot cover the need", async () => {
    const scheduler = newScheduler();
    const kept = [];
    for (const priority of [P.Overscan, P.Visible, P.Visible, P.Visible]) {
      const job = fakeJob(scheduler, 10_000_000, priority, { priority });
      await flush();
      job.keep();
      await flush();
      kept.push(job);
    }
    const incoming = fakeJob(scheduler, 15_000_000, P.Visible, { priority: P.Visible });
    await flush();
    expect(incoming.started).toBe(false);
    expect(kept.map((k) => k.disposed)).toEqual([null, null, null, null]);
  });

  it("a re-render at a higher zoom counts only its growth", async () => {
    const scheduler = newScheduler();
    const others = [];
    for (let i = 0; i < 2; i++) {
      const job = fakeJob(scheduler, 1_000_000, P.Overscan, { priority: P.Overscan });
      await flush();
      job.keep();
      await flush();
      others.push(job);
    }
    const frame: RasterSurface = { priority: P.Visible };
    const before = fakeJob(scheduler, 20_000_000, P.Visible, frame);
    await flush();
    before.keep();
    await flush();
    // Counted whole, 22,000,000 + 25,000,000 would pass the frames' 40,000,000.
    const after = fakeJob(scheduler, 25_000_000, P.Visible, frame);
    await flush();
    expect(after.started).toBe(true);
    expect(others.map((o) => o.disposed)).toEqual([null, null]);
    after.keep();
    await flush();
    expect(before.disposed).toBe(false);
    expect(scheduler.usage.retainedPixels).toBe(27_000_000);
  });

  it("retain fails outside a running surface job, and twice", async () => {
    const scheduler = newScheduler();
    let retain!: (dispose: DisposeRaster) => void;
    const errors: string[] = [];
    await scheduler.schedule({
      pixels: 10,
      priority: P.Clip,
      run: async (_s, r) => {
        try {
          r(() => {});
        } catch (error) {
          errors.push((error as Error).message);
        }
      },
    }).promise;
    await scheduler.schedule({
      pixels: 10,
      priority: P.Visible,
      surface: {},
      run: async (_s, r) => {
        retain = r;
        r(() => {});
        try {
          r(() => {});
        } catch (error) {
          errors.push((error as Error).message);
        }
      },
    }).promise;
    expect(() => retain(() => {})).toThrow("No active PDF raster to retain");
    expect(errors).toEqual(["No active PDF raster to retain", "No active PDF raster to retain"]);
  });

  it("an abort while queued rejects with the reason and frees the place", async () => {
    const scheduler = newScheduler();
    const running = [fakeJob(scheduler, 10, P.Clip), fakeJob(scheduler, 10, P.Clip)];
    const controller = new AbortController();
    const run = vi.fn(async () => 1);
    const { promise } = scheduler.schedule({
      pixels: 10,
      priority: P.Clip,
      signal: controller.signal,
      run,
    });
    await flush();
    controller.abort(new Error("已关闭文档"));
    await expect(promise).rejects.toThrow("已关闭文档");
    running.forEach((job) => job.finish());
    await flush();
    expect(run).not.toHaveBeenCalled();
    expect(scheduler.usage).toMatchObject({ inFlight: 0, queued: 0 });
  });

  it("counts its retained rasters in the page's shared budget, which may evict them", async () => {
    const budget = new PixelBudget(5_000_000);
    const scheduler = new PdfRasterScheduler({ writing: fakeWriting().watch, budget });
    const jobs = [];
    for (const priority of [P.Visible, P.Overscan, P.Visible]) {
      const job = fakeJob(scheduler, 2_000_000, priority, { priority });
      await flush();
      job.keep();
      await flush();
      jobs.push(job);
    }
    expect(budget.tileCacheTotals()).toEqual({ entries: 2, bytes: 16_000_000 });
    expect(jobs.map((j) => j.disposed)).toEqual([null, true, null]);
  });
});

describe("raster sizes", () => {
  it("an A0 poster at ratio 2 gets a density below 1 and at most 8,000,000 pixels", () => {
    const size = pageRasterSize(2384, 3370, 2);
    expect(size.density).toBeLessThan(1);
    expect(size.width * size.height).toBeLessThanOrEqual(8_000_000);
    expect(size.width * size.height).toBeGreaterThan(7_990_000);
    expect(size).toMatchObject({
      width: Math.ceil(2384 * size.density),
      height: Math.ceil(3370 * size.density),
    });
  });

  it.each([
    { page: [612, 792], ratio: 2, expected: { width: 1224, height: 1584, density: 2 } },
    { page: [612, 792], ratio: undefined, expected: { width: 612, height: 792, density: 1 } },
    { page: [612, 792], ratio: 0.5, expected: { width: 612, height: 792, density: 1 } },
    { page: [20000, 10], ratio: 1, expected: { width: 8192, height: 5, density: 0.4096 } },
  ])("$page at ratio $ratio", ({ page, ratio, expected }) => {
    expect(pageRasterSize(page[0]!, page[1]!, ratio)).toEqual(expected);
  });

  it.each([
    { size: [100, 100], ratio: 1, scale: 3.5 },
    { size: [100, 100], ratio: 1.2, scale: 3.5 },
    { size: [100, 100], ratio: 1.25, scale: 4 },
    { size: [100, 100], ratio: 3, scale: 4 },
    { size: [1400, 100], ratio: 2, scale: 2 },
    { size: [100, 2000], ratio: 1, scale: 1.4 },
  ])("a clip of $size at ratio $ratio is captured at $scale", ({ size, ratio, scale }) => {
    expect(clipCaptureScale(size[0]!, size[1]!, ratio)).toBe(scale);
  });
});

describe("PageFrameRasterCache", () => {
  const canvas = (n: number) => ({ width: n, height: n }) as unknown as HTMLCanvasElement;
  const entry = (page: number, c = canvas(100), borrowed = false) => ({
    canvas: c,
    metadata: { page, zoom: 1, sourceSha: "a", revision: 0 },
    borrowed,
  });

  it.each([
    { borrowed: false, zeroed: true },
    { borrowed: true, zeroed: false },
  ])(
    "the seventh canvas drops the least recent one (borrowed: $borrowed)",
    ({ borrowed, zeroed }) => {
      const cache = new PageFrameRasterCache();
      const first = entry(1, canvas(100), borrowed);
      cache.set("doc", first);
      for (let page = 2; page <= 6; page++) cache.set("doc", entry(page));
      expect(cache.get("doc", 1)).toBe(first);
      cache.set("doc", entry(7));
      // Page 1 was used last of the old ones but page 2 least recently.
      expect(cache.get("doc", 2)).toBeUndefined();
      expect(cache.get("doc", 1)).toBe(first);
      cache.set("doc", entry(8));
      expect(cache.size).toBe(6);
      expect(cache.get("doc", 3)).toBeUndefined();
      for (let page = 4; page <= 8; page++) cache.get("doc", page);
      cache.set("doc", entry(9));
      expect(cache.get("doc", 1)).toBeUndefined();
      expect(first.canvas.width === 0 && first.canvas.height === 0).toBe(zeroed);
    },
  );

  it.each([
    { match: { zoom: 2 }, hit: false },
    { match: { sourceSha: "b" }, hit: false },
    { match: { revision: 1 }, hit: false },
    { match: { zoom: 1, revision: 0 }, hit: true },
    { match: {}, hit: true },
  ])("get with $match hits: $hit", ({ match, hit }) => {
    const cache = new PageFrameRasterCache();
    const e = entry(1);
    cache.set("doc", e);
    expect(cache.get("doc", 1, match)).toBe(hit ? e : undefined);
    expect(cache.size).toBe(hit ? 1 : 0);
    expect(e.canvas.width).toBe(hit ? 100 : 0);
  });

  it("delete needs the same canvas; invalidate drops a page or the document", () => {
    const cache = new PageFrameRasterCache();
    const a = entry(1);
    cache.set("doc", a);
    cache.set("doc", entry(2));
    cache.set("other", entry(1));
    cache.delete("doc", 1, canvas(1));
    expect(cache.size).toBe(3);
    cache.delete("doc", 1, a.canvas);
    expect(cache.size).toBe(2);
    cache.invalidate("doc");
    expect(cache.size).toBe(1);
    expect(cache.get("other", 1)).toBeDefined();
  });
});

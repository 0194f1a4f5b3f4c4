import "fake-indexeddb/auto";
import { describe, expect, it } from "vitest";
import { VeltoDB } from "../../db/schema";
import {
  buildThumbnailPack,
  parseThumbnailPack,
  thumbnailEntryRange,
  thumbnailSlot,
} from "./thumbnailPack";
import { createThumbnailPackReader } from "./thumbnailPackReader";
import { thumbnailPackBuilder, type PackWorker } from "./thumbnailPacks";

const enc = (text: string) => new TextEncoder().encode(text);
/** A stand-in image with a WebP file's signature and the given tail. */
const webp = (tail: string) => enc(`RIFF\u0000\u0000\u0000\u0000WEBP${tail}`);

function withU32(bytes: Uint8Array, offset: number, value: number): Uint8Array {
  const copy = bytes.slice();
  new DataView(copy.buffer).setUint32(offset, value, true);
  return copy;
}

describe("the DIZAZUVA pack", () => {
  it("lays the images out back to back behind the header, little-endian", () => {
    const images = [webp("a"), webp("bb"), webp("ccc")];
    const pack = buildThumbnailPack(images);
    const view = new DataView(pack.buffer);
    expect(new TextDecoder().decode(pack.subarray(0, 8))).toBe("DIZAZUVA");
    expect([view.getUint16(8, true), view.getUint16(10, true), view.getUint32(12, true)]).toEqual([
      1, 3, 0,
    ]);
    const header = parseThumbnailPack(pack);
    expect(header).toEqual({
      version: 1,
      pageCount: 3,
      headerSize: 40,
      offsets: [40, 53, 67],
      sizes: [13, 14, 15],
      byteLength: pack.length,
    });
    images.forEach((image, i) => {
      const { start, endInclusive } = thumbnailEntryRange(header, i);
      expect(pack.slice(start, endInclusive + 1)).toEqual(image);
    });
  });

  it.each([
    { images: 0, error: "Invalid thumbnail page count" },
    { images: 51, error: "Invalid thumbnail page count" },
  ])("refuses to build a pack of $images images", ({ images, error }) => {
    const list = Array.from({ length: images }, () => webp("x"));
    expect(() => buildThumbnailPack(list)).toThrow(new RangeError(error));
  });

  it("refuses an empty image", () => {
    expect(() => buildThumbnailPack([webp("x"), new Uint8Array(0)])).toThrow(
      new RangeError("Invalid thumbnail size"),
    );
  });

  const good = buildThumbnailPack([webp("one"), webp("two")]);
  it.each([
    { name: "15 bytes", bytes: good.slice(0, 15), error: "Invalid DIZAZUVA header" },
    {
      name: "another magic",
      bytes: (() => {
        const b = good.slice();
        b[7] = 0x42;
        return b;
      })(),
      error: "Invalid DIZAZUVA header",
    },
    {
      name: "version 2",
      bytes: (() => {
        const b = good.slice();
        b[8] = 2;
        return b;
      })(),
      error: "Invalid DIZAZUVA header",
    },
    { name: "a reserved field", bytes: withU32(good, 12, 1), error: "Invalid DIZAZUVA header" },
    {
      name: "count 51",
      bytes: (() => {
        const b = good.slice();
        b[10] = 51;
        return b;
      })(),
      error: "Invalid thumbnail page count",
    },
    {
      name: "count 0",
      bytes: (() => {
        const b = good.slice();
        b[10] = 0;
        return b;
      })(),
      error: "Invalid thumbnail page count",
    },
    { name: "tables cut short", bytes: good.slice(0, 31), error: "Truncated thumbnail tables" },
    {
      name: "offset one byte past",
      bytes: withU32(good, 20, 32 + 15 + 1),
      error: "Invalid thumbnail tables",
    },
    {
      name: "a first offset inside the header",
      bytes: withU32(good, 16, 31),
      error: "Invalid thumbnail tables",
    },
    { name: "a zero size", bytes: withU32(good, 28, 0), error: "Invalid thumbnail tables" },
    {
      name: "a size past 4 GiB",
      bytes: withU32(good, 28, 0xffffffff),
      error: "Invalid thumbnail tables",
    },
  ])("rejects a pack with $name", ({ bytes, error }) => {
    expect(() => parseThumbnailPack(bytes as Uint8Array)).toThrow(error);
  });

  it.each([-1, 2, 0.5])("rejects the entry index %s", (index) => {
    expect(() => thumbnailEntryRange(parseThumbnailPack(good), index)).toThrow(
      new RangeError("Invalid thumbnail index"),
    );
  });

  it.each([
    { page: 1, pages: 120, slot: { pack: 0, image: 0, count: 50 } },
    { page: 50, pages: 120, slot: { pack: 0, image: 49, count: 50 } },
    { page: 101, pages: 120, slot: { pack: 2, image: 0, count: 20 } },
    { page: 120, pages: 120, slot: { pack: 2, image: 19, count: 20 } },
  ])("page $page of $pages is in $slot", ({ page, pages, slot }) => {
    expect(thumbnailSlot(page, pages)).toEqual(slot);
  });
});

describe("createThumbnailPackReader", () => {
  const pdf = "a".repeat(64);
  const hex = (n: number) => n.toString(16).padStart(64, "0");

  async function storedPacks(packs: Uint8Array[]) {
    const db = new VeltoDB(`packs-${Math.random()}`);
    await db.open();
    const hashes = packs.map((_, i) => hex(i + 1));
    await db.blobs.bulkPut(
      packs.map((p, i) => ({ sha256: hashes[i]!, blob: new Blob([p as BlobPart]) })),
    );
    return { db, hashes };
  }

  it("reads exactly one image of the right pack as a WebP data URL", async () => {
    const first = Array.from({ length: 50 }, (_, i) => webp(`p${i + 1}`));
    const second = Array.from({ length: 20 }, (_, i) => webp(`p${i + 51}`));
    const { db, hashes } = await storedPacks([
      buildThumbnailPack(first),
      buildThumbnailPack(second),
    ]);
    const read = createThumbnailPackReader(pdf, { pdfSha256: pdf, batches: hashes }, 70, {
      db: () => db,
    })!;
    const url = await read(51);
    expect(url.startsWith("data:image/webp;base64,")).toBe(true);
    expect(atob(url.slice(23))).toBe("RIFF\u0000\u0000\u0000\u0000WEBPp51");
    expect(atob((await read(50)).slice(23)).endsWith("WEBPp50")).toBe(true);
  });

  it.each([
    { name: "the PDF's own hash", batch: pdf },
    { name: "an upper-case hash", batch: "A".repeat(64) },
    { name: "no pack for the page", batch: undefined },
  ])("fails with Missing thumbnail pack for $name", async ({ batch }) => {
    const read = createThumbnailPackReader(
      pdf,
      { pdfSha256: pdf, batches: batch ? [batch] : [] },
      10,
    )!;
    await expect(read(1)).rejects.toThrow("Missing thumbnail pack");
  });

  it("answers nothing for packs of another file", () => {
    expect(createThumbnailPackReader(pdf, { pdfSha256: "b".repeat(64), batches: [] }, 1)).toBe(
      undefined,
    );
    expect(createThumbnailPackReader(pdf, null, 1)).toBe(undefined);
  });

  it.each([
    {
      name: "another count",
      images: [webp("a")],
      pages: 2,
      error: "Unexpected thumbnail count",
    },
    {
      name: "an entry without RIFF",
      images: [enc("RIFX\u0000\u0000\u0000\u0000WEBPx")],
      pages: 1,
      error: "Invalid WebP thumbnail",
    },
    {
      name: "an entry without WEBP",
      images: [enc("RIFF\u0000\u0000\u0000\u0000WEBQx")],
      pages: 1,
      error: "Invalid WebP thumbnail",
    },
  ])("rejects a pack with $name", async ({ images, pages, error }) => {
    const { db, hashes } = await storedPacks([buildThumbnailPack(images)]);
    const read = createThumbnailPackReader(pdf, { pdfSha256: pdf, batches: hashes }, pages, {
      db: () => db,
    })!;
    await expect(read(1)).rejects.toThrow(error);
  });

  it("fails with Offline without a local pack or a server", async () => {
    const { db } = await storedPacks([]);
    const read = createThumbnailPackReader(pdf, { pdfSha256: pdf, batches: [hex(9)] }, 1, {
      db: () => db,
      accountClient: () => null,
    })!;
    await expect(read(1)).rejects.toThrow("Offline");
  });
});

describe("buildThumbnailPacks", () => {
  /** Workers the test answers by hand. */
  function fakeWorkers() {
    const made: (PackWorker & {
      posted: unknown[];
      terminated: boolean;
      reply(data: unknown): void;
    })[] = [];
    const create = () => {
      const worker = {
        onmessage: null,
        onerror: null,
        onmessageerror: null,
        posted: [] as unknown[],
        terminated: false,
        postMessage(message: unknown) {
          this.posted.push(message);
        },
        terminate() {
          this.terminated = true;
        },
        reply(data: unknown) {
          this.onmessage?.({ data } as MessageEvent);
        },
      } as (typeof made)[number];
      made.push(worker);
      return worker;
    };
    return { made, create };
  }

  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  const pdfBlob = new Blob(["%PDF-1.7"]);

  it("runs two imports one after the other, each in its own worker", async () => {
    const { made, create } = fakeWorkers();
    const build = thumbnailPackBuilder(create, () => true);
    const first = build(pdfBlob);
    const second = build(pdfBlob);
    await settle();
    expect(made).toHaveLength(1);
    expect(made[0]!.posted).toEqual([pdfBlob]);
    const pack = new Blob([new Uint8Array(1)]);
    made[0]!.reply({ type: "batch", sha256: "c".repeat(64), blob: pack });
    await settle();
    expect(made).toHaveLength(1);
    made[0]!.reply({ type: "done" });
    expect(await first).toEqual([{ sha256: "c".repeat(64), blob: pack }]);
    expect(made[0]!.terminated).toBe(true);
    await settle();
    expect(made).toHaveLength(2);
    made[1]!.reply({ type: "done" });
    expect(await second).toEqual([]);
  });

  it.each([
    { name: "an error reply", end: (w: { reply(d: unknown): void }) => w.reply({ type: "error" }) },
    {
      name: "a batch without a hash",
      end: (w: { reply(d: unknown): void }) => w.reply({ type: "batch", blob: new Blob([]) }),
    },
    { name: "a worker error", end: (w: PackWorker) => w.onerror?.({} as ErrorEvent) },
    {
      name: "an unreadable message",
      end: (w: PackWorker) => w.onmessageerror?.({} as MessageEvent),
    },
  ])("ends with no packs after $name", async ({ end }) => {
    const { made, create } = fakeWorkers();
    const run = thumbnailPackBuilder(create, () => true)(pdfBlob);
    await settle();
    made[0]!.reply({ type: "batch", sha256: "c".repeat(64), blob: new Blob([]) });
    end(made[0]! as never);
    expect(await run).toEqual([]);
    expect(made[0]!.terminated).toBe(true);
  });

  it("makes no worker for an empty blob or where workers or offscreen canvases are missing", async () => {
    const { made, create } = fakeWorkers();
    expect(await thumbnailPackBuilder(create, () => true)(new Blob([]))).toEqual([]);
    expect(await thumbnailPackBuilder(create, () => false)(pdfBlob)).toEqual([]);
    expect(made).toHaveLength(0);
  });
});

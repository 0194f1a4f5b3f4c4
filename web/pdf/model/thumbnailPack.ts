// The thumbnail pack "DIZAZUVA" version 1: up to 50 WebP page images back to
// back behind a header of their offsets and sizes (little-endian), so a
// reader can fetch the header and then exactly one image.
export const PACK_MAGIC = "DIZAZUVA";
export const PACK_VERSION = 1;
export const PAGES_PER_PACK = 50;
const MAX_PACK_BYTES = 4_294_967_295;

export interface ThumbnailPackHeader {
  readonly version: 1;
  readonly pageCount: number;
  readonly headerSize: number;
  readonly offsets: readonly number[];
  readonly sizes: readonly number[];
  /** The whole pack's expected length. */
  readonly byteLength: number;
}

export const packHeaderSize = (count: number) => 16 + 8 * count;

function checkCount(count: number): void {
  if (!Number.isInteger(count) || count < 1 || count > PAGES_PER_PACK) {
    throw new RangeError("Invalid thumbnail page count");
  }
}

export function buildThumbnailPack(images: readonly Uint8Array[]): Uint8Array {
  const n = images.length;
  checkCount(n);
  const header = packHeaderSize(n);
  const total = images.reduce((sum, image) => sum + image.length, header);
  if (total > MAX_PACK_BYTES || images.some((image) => image.length === 0)) {
    throw new RangeError("Invalid thumbnail size");
  }
  const pack = new Uint8Array(total);
  const view = new DataView(pack.buffer);
  for (let i = 0; i < PACK_MAGIC.length; i++) pack[i] = PACK_MAGIC.charCodeAt(i);
  view.setUint16(8, PACK_VERSION, true);
  view.setUint16(10, n, true);
  view.setUint32(12, 0, true);
  let offset = header;
  images.forEach((image, i) => {
    view.setUint32(16 + 4 * i, offset, true);
    view.setUint32(16 + 4 * n + 4 * i, image.length, true);
    pack.set(image, offset);
    offset += image.length;
  });
  return pack;
}

export function parseThumbnailPack(bytes: Uint8Array): ThumbnailPackHeader {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const magic = String.fromCharCode(...bytes.subarray(0, 8));
  if (
    bytes.length < 16 ||
    magic !== PACK_MAGIC ||
    view.getUint16(8, true) !== PACK_VERSION ||
    view.getUint32(12, true) !== 0
  ) {
    throw new Error("Invalid DIZAZUVA header");
  }
  const count = view.getUint16(10, true);
  checkCount(count);
  const headerSize = packHeaderSize(count);
  if (bytes.length < headerSize) throw new Error("Truncated thumbnail tables");
  const offsets: number[] = [];
  const sizes: number[] = [];
  let position = headerSize;
  for (let i = 0; i < count; i++) {
    const offset = view.getUint32(16 + 4 * i, true);
    const size = view.getUint32(16 + 4 * count + 4 * i, true);
    if (offset !== position || size === 0 || offset + size > MAX_PACK_BYTES) {
      throw new Error("Invalid thumbnail tables");
    }
    offsets.push(offset);
    sizes.push(size);
    position = offset + size;
  }
  return { version: 1, pageCount: count, headerSize, offsets, sizes, byteLength: position };
}

/** The byte range of one image, end inclusive. */
export function thumbnailEntryRange(
  header: ThumbnailPackHeader,
  index: number,
): { start: number; endInclusive: number } {
  if (!Number.isInteger(index) || index < 0 || index >= header.pageCount) {
    throw new RangeError("Invalid thumbnail index");
  }
  const start = header.offsets[index]!;
  return { start, endInclusive: start + header.sizes[index]! - 1 };
}

/** Which pack and image hold a page (1-based), and how many images that pack has. */
export function thumbnailSlot(page: number, pageCount: number) {
  const pack = Math.floor((page - 1) / PAGES_PER_PACK);
  return {
    pack,
    image: (page - 1) % PAGES_PER_PACK,
    count: Math.min(PAGES_PER_PACK, pageCount - PAGES_PER_PACK * pack),
  };
}

export const isWebp = (bytes: Uint8Array) =>
  bytes.length >= 12 &&
  String.fromCharCode(...bytes.subarray(0, 4)) === "RIFF" &&
  String.fromCharCode(...bytes.subarray(8, 12)) === "WEBP";

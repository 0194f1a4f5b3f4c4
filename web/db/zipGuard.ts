// Checks a ZIP archive from outside (a DOCX, a backup package) before any
// library unpacks it: the central directory must be sane and within named
// limits, and every entry must inflate to exactly the size it declares. A
// small archive that claims or inflates to gigabytes never reaches memory.

export const ZIP_LIMITS = {
  /** Entries in one archive. */
  maxEntries: 10_000,
  /** Sum of the declared sizes of all entries. */
  maxTotalBytes: 512 * 1024 * 1024,
  /** Declared size of one entry. */
  maxEntryBytes: 256 * 1024 * 1024,
  /** Declared size over stored size, for entries past `ratioFloorBytes`. */
  maxRatio: 200,
  ratioFloorBytes: 1024 * 1024,
} as const;

export type ZipLimits = { readonly [K in keyof typeof ZIP_LIMITS]: number };

export class ZipGuardError extends Error {
  override readonly name = "ZipGuardError";
}

export interface ZipEntryInfo {
  readonly name: string;
  readonly method: number;
  readonly compressedSize: number;
  readonly size: number;
  readonly dataOffset: number;
}

const EOCD = 0x06054b50;
const ZIP64_EOCD = 0x06064b50;
const ZIP64_LOCATOR = 0x07064b50;
const CENTRAL = 0x02014b50;
const LOCAL = 0x04034b50;
const STORED = 0;
const DEFLATE = 8;
const MAX_COMMENT = 0xffff;

const fail = (why: string): never => {
  throw new ZipGuardError(why);
};

function findEndRecord(view: DataView): number {
  const last = view.byteLength - 22;
  const first = Math.max(0, last - MAX_COMMENT);
  for (let at = last; at >= first; at--) if (view.getUint32(at, true) === EOCD) return at;
  return fail("no end of central directory");
}

/** Sizes and offset of the zip64 extra field, for the fields the central record marks 0xffffffff. */
function zip64Fields(
  view: DataView,
  extraStart: number,
  extraEnd: number,
  want: { size: boolean; compressed: boolean; offset: boolean },
) {
  let at = extraStart;
  while (at + 4 <= extraEnd) {
    const id = view.getUint16(at, true);
    const length = view.getUint16(at + 2, true);
    if (id === 0x0001) {
      let p = at + 4;
      const read = () => {
        if (p + 8 > at + 4 + length) fail("short zip64 field");
        const value = Number(view.getBigUint64(p, true));
        p += 8;
        return value;
      };
      return {
        size: want.size ? read() : undefined,
        compressed: want.compressed ? read() : undefined,
        offset: want.offset ? read() : undefined,
      };
    }
    at += 4 + length;
  }
  return fail("missing zip64 field");
}

const isPathLike = (name: string) =>
  name === "" ||
  name.includes("\0") ||
  name.includes("\\") ||
  name.startsWith("/") ||
  /^[a-zA-Z]:/.test(name) ||
  name.split("/").some((part) => part === "..");

/** Reads and checks the central directory; throws a `ZipGuardError` naming the fault. */
export function readZipDirectory(
  bytes: Uint8Array,
  limits: ZipLimits = ZIP_LIMITS,
): ZipEntryInfo[] {
  if (bytes.byteLength < 22) fail("too short for a ZIP archive");
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const end = findEndRecord(view);
  let count = view.getUint16(end + 10, true);
  let dirSize = view.getUint32(end + 12, true);
  let dirOffset = view.getUint32(end + 16, true);
  if (count === 0xffff || dirOffset === 0xffffffff || dirSize === 0xffffffff) {
    const locator = end - 20;
    if (locator < 0 || view.getUint32(locator, true) !== ZIP64_LOCATOR) fail("bad zip64 locator");
    const record = Number(view.getBigUint64(locator + 8, true));
    if (record + 56 > bytes.byteLength || view.getUint32(record, true) !== ZIP64_EOCD)
      fail("bad zip64 end record");
    count = Number(view.getBigUint64(record + 32, true));
    dirSize = Number(view.getBigUint64(record + 40, true));
    dirOffset = Number(view.getBigUint64(record + 48, true));
  }
  if (count > limits.maxEntries) fail(`more than ${limits.maxEntries} entries`);
  if (dirOffset + dirSize > bytes.byteLength) fail("central directory past the end");
  const names = new Set<string>();
  const entries: ZipEntryInfo[] = [];
  const decoder = new TextDecoder();
  let total = 0;
  let at = dirOffset;
  for (let i = 0; i < count; i++) {
    if (at + 46 > bytes.byteLength || view.getUint32(at, true) !== CENTRAL)
      fail("bad central record");
    const flags = view.getUint16(at + 8, true);
    const method = view.getUint16(at + 10, true);
    let compressedSize = view.getUint32(at + 20, true);
    let size = view.getUint32(at + 24, true);
    const nameLength = view.getUint16(at + 28, true);
    const extraLength = view.getUint16(at + 30, true);
    const commentLength = view.getUint16(at + 32, true);
    let localOffset = view.getUint32(at + 42, true);
    const nameEnd = at + 46 + nameLength;
    if (nameEnd + extraLength + commentLength > bytes.byteLength) fail("central record too long");
    const name = decoder.decode(bytes.subarray(at + 46, nameEnd));
    if (size === 0xffffffff || compressedSize === 0xffffffff || localOffset === 0xffffffff) {
      const wide = zip64Fields(view, nameEnd, nameEnd + extraLength, {
        size: size === 0xffffffff,
        compressed: compressedSize === 0xffffffff,
        offset: localOffset === 0xffffffff,
      });
      size = wide.size ?? size;
      compressedSize = wide.compressed ?? compressedSize;
      localOffset = wide.offset ?? localOffset;
    }
    at = nameEnd + extraLength + commentLength;
    if (isPathLike(name)) fail(`path-like entry name ${JSON.stringify(name)}`);
    if (names.has(name)) fail(`duplicate entry ${JSON.stringify(name)}`);
    names.add(name);
    if (flags & 1) fail(`encrypted entry ${JSON.stringify(name)}`);
    if (method !== STORED && method !== DEFLATE) fail(`unsupported method ${method}`);
    if (size > limits.maxEntryBytes) fail(`entry ${JSON.stringify(name)} declares ${size} bytes`);
    total += size;
    if (total > limits.maxTotalBytes) fail(`entries declare more than ${limits.maxTotalBytes}`);
    if (size > limits.ratioFloorBytes && size > compressedSize * limits.maxRatio)
      fail(`entry ${JSON.stringify(name)} expands more than ${limits.maxRatio} times`);
    if (method === STORED && size !== compressedSize) fail("stored entry with two sizes");
    if (localOffset + 30 > bytes.byteLength || view.getUint32(localOffset, true) !== LOCAL)
      fail(`bad local header of ${JSON.stringify(name)}`);
    const dataOffset =
      localOffset +
      30 +
      view.getUint16(localOffset + 26, true) +
      view.getUint16(localOffset + 28, true);
    if (dataOffset + compressedSize > bytes.byteLength) fail(`entry ${name} past the end`);
    entries.push({ name, method, compressedSize, size, dataOffset });
  }
  return entries;
}

/** Inflates one entry, failing as soon as it gives more (or in the end fewer) bytes than declared. */
async function inflatesAsDeclared(bytes: Uint8Array, entry: ZipEntryInfo): Promise<void> {
  if (entry.method === STORED) return;
  const data = bytes.subarray(entry.dataOffset, entry.dataOffset + entry.compressedSize);
  const stream = new Blob([data as Uint8Array<ArrayBuffer>])
    .stream()
    .pipeThrough(new DecompressionStream("deflate-raw"));
  const reader = stream.getReader();
  let produced = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      produced += value.byteLength;
      if (produced > entry.size) fail(`entry ${JSON.stringify(entry.name)} inflates past its size`);
    }
  } catch (error) {
    if (error instanceof ZipGuardError) throw error;
    fail(`entry ${JSON.stringify(entry.name)} does not inflate`);
  } finally {
    void reader.cancel().catch(() => {});
  }
  if (produced !== entry.size) fail(`entry ${JSON.stringify(entry.name)} is shorter than declared`);
}

/** The whole check: the directory within limits, then every entry inflated against its size. */
export async function checkZipArchive(
  bytes: Uint8Array,
  limits: ZipLimits = ZIP_LIMITS,
): Promise<ZipEntryInfo[]> {
  const entries = readZipDirectory(bytes, limits);
  for (const entry of entries) await inflatesAsDeclared(bytes, entry);
  return entries;
}

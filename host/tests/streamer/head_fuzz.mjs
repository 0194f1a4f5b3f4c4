// Request heads made by mutating well-formed ones (split over writes, NULs,
// 20 KiB headers, bad UTF-8, two ranges, 30-digit numbers, lines without a
// colon), sent to the streamer built with AddressSanitizer: it must never
// crash, must close a malformed or unfinished head unanswered, and must
// answer every other one with a status line.
//   node --import tsx host/tests/streamer/head_fuzz.mjs <asan harness> [seed] [cases]
import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startMediaUpstream } from "../../../tools/media-upstream/server.ts";
import { rawRequest, startStreamer } from "./support.mjs";
import { mulberry32 } from "../seeded_random.mjs";

// Seeds 1 and 2 found heads with a NUL dropped as bad UTF-8 (GLib's validator
// refuses NUL); both add splits inside CR LF pairs.
const PINNED_SEEDS = [1, 2];
const CASES_PER_SEED = 300;
const MAX_HEAD = 16384;
const PARALLEL = 16;

const [binary, seedArg, casesArg] = process.argv.slice(2);
if (!binary) {
  console.error("usage: node --import tsx head_fuzz.mjs <harness> [seed] [cases]");
  process.exit(2);
}
const seeds = seedArg ? [Number(seedArg)] : PINNED_SEEDS;
const casesPerSeed = casesArg ? Number(casesArg) : CASES_PER_SEED;

/** What the server must do with `bytes`: "answer" or "close" unanswered. */
function expected(bytes) {
  const end = bytes.indexOf("\r\n\r\n");
  if (end < 0 || end + 4 > MAX_HEAD) return "close";
  let head;
  try {
    head = new TextDecoder("utf-8", { fatal: true }).decode(bytes.subarray(0, end));
  } catch {
    return "close";
  }
  const [first, ...rest] = head.split("\r\n");
  if (first.split(/[ \t\n\r\f\v]+/).filter(Boolean).length < 2) return "close";
  return rest.every((line) => line.includes(":")) ? "answer" : "close";
}

const dir = mkdtempSync(join(tmpdir(), "velto-head-fuzz-"));
writeFileSync(join(dir, "clip.bin"), randomBytes(300_000));
const upstream = await startMediaUpstream({ root: dir });
const streamer = startStreamer(binary, {
  VELTO_PROBE_UPSTREAM_ALLOW: `127.0.0.1:${upstream.ports.main}`,
  UBSAN_OPTIONS: "halt_on_error=1:print_stacktrace=1",
});
const stream = await streamer.register({
  url: `http://127.0.0.1:${upstream.ports.main}/clip.bin`,
  filename: "clip.webm",
  size: 300_000,
});
const port = Number(new URL(stream.localUrl).port);
const path = new URL(stream.localUrl).pathname;

const PIECES = [
  "\0", "\r\n", "\n", "\r", ":", " ", "\t", "-", ",", "+", "/", "?", "%00", "bytes=", "bytes=0-1,3-4",
  "bytes=123456789012345678901234567890-", "bytes=0-123456789012345678901234567890", "bytes=-500", "Bytes=0-",
  "Range: ", "Origin: velto-app://localhost", "Origin: null", "X-Long: " + "a".repeat(20 * 1024), "no colon",
  Buffer.from([0xff]), Buffer.from([0xc3, 0x28]), Buffer.from([0x80]), Buffer.from([0xe2, 0x82]), "\u4f8b",
  "GET", "HEAD", "OPTIONS", "get", "/s/", path, path + "/", "HTTP/1.1",
];
const BASES = [
  `GET ${path} HTTP/1.1\r\nRange: bytes=0-99\r\n\r\n`,
  `GET ${path} HTTP/1.1\r\nRange: bytes=250000-\r\nOrigin: http://localhost:1420\r\n\r\n`,
  `HEAD ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`,
  `OPTIONS * HTTP/1.1\r\n\r\n`,
  `GET /s/nokey/none HTTP/1.1\r\nRange: bytes=1-2\r\n\r\n`,
  `GET ${path} HTTP/1.1\r\nRange: bytes=299999-300000\r\n\r\n`,
];

function generate(seed, count) {
  const random = mulberry32(seed);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const at = (buffer) => Math.floor(random() * (buffer.length + 1));
  const piece = () => Buffer.from(pick(PIECES));
  const mutations = [
    (b) => { const i = at(b); return Buffer.concat([b.subarray(0, i), piece(), b.subarray(i)]); },
    (b) => { const i = at(b); return Buffer.concat([b.subarray(0, i), b.subarray(i + 1 + Math.floor(random() * 4))]); },
    (b) => { const i = at(b); return Buffer.concat([b.subarray(0, i), piece(), b.subarray(i + 1)]); },
    (b) => b.subarray(0, at(b)),
  ];
  const cases = [];
  for (let n = 0; n < count; n++) {
    let bytes = Buffer.from(pick(BASES));
    const steps = random() < 0.2 ? 0 : 1 + Math.floor(random() * 3);
    for (let s = 0; s < steps; s++) bytes = pick(mutations)(bytes);
    // One to four writes, cut anywhere (inside CR LF pairs too).
    const cuts = [...new Set(Array.from({ length: Math.floor(random() * 4) }, () => at(bytes)))].sort((a, b) => a - b);
    const writes = [];
    let from = 0;
    for (const cut of [...cuts, bytes.length]) {
      if (cut > from) writes.push(bytes.subarray(from, cut));
      from = cut;
    }
    cases.push({ bytes, writes: writes.length ? writes : [bytes] });
  }
  return cases;
}

const failures = [];
let total = 0;
for (const seed of seeds) {
  const cases = generate(seed, casesPerSeed);
  for (let i = 0; i < cases.length; i += PARALLEL) {
    await Promise.all(
      cases.slice(i, i + PARALLEL).map(async ({ bytes, writes }, j) => {
        const reply = await rawRequest(port, writes, { gapMs: 5, halfClose: true });
        const want = expected(bytes);
        const status = reply.toString("latin1", 0, 40).split("\r\n")[0];
        const ok = want === "close" ? reply.length === 0 : /^HTTP\/1\.1 (200|204|206|404|405|416|502) /.test(status);
        if (!ok) {
          failures.push(`seed ${seed} case ${i + j}: expected ${want}, got ${JSON.stringify(status)} for ${JSON.stringify(bytes.toString("latin1").slice(0, 120))}`);
        }
      }),
    );
  }
  total += cases.length;
}
const exit = await streamer.close();
await upstream.close();
rmSync(dir, { recursive: true, force: true });
const report = streamer.stderr();
if (exit.code !== 0 || /AddressSanitizer|LeakSanitizer|runtime error/.test(report)) {
  console.error(`the harness ended with ${JSON.stringify(exit)}:\n${report}`);
  process.exit(1);
}
if (failures.length > 0) {
  console.error(failures.slice(0, 30).join("\n"));
  console.error(`${failures.length} of ${total} request heads handled wrongly`);
  process.exit(1);
}
console.log(`head generator: ${total} request heads from seeds ${seeds.join(", ")}, each answered or closed as it should be`);

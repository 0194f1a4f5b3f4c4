// The loopback media server end to end: the harness serves files of the
// media stand-in, and raw sockets, curl, dd and sha256sum read them.
//   node --import tsx --test host/tests/streamer/server.check.mjs   (VELTO_STREAMER_HARNESS: the harness)
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createConnection } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startMediaUpstream } from "../../../tools/media-upstream/server.ts";
import { curl, eventually, headerValue, headOf, rawRequest, run, startStreamer } from "./support.mjs";

const MiB = 1048576;
const SIZE = 10_000_000;
const harness = process.env.VELTO_STREAMER_HARNESS;
assert.ok(harness, "VELTO_STREAMER_HARNESS names the harness");

const dir = mkdtempSync(join(tmpdir(), "velto-streamer-"));
const file = join(dir, "ten.bin");
const bytes = randomBytes(SIZE);
writeFileSync(file, bytes);
writeFileSync(join(dir, "small.bin"), bytes.subarray(0, 300_000));
let upstream;
let streamer;
let port; // the streamer's
let base; // the stand-in's main address

const chunkRange = (i) => `bytes=${i * MiB}-${i * MiB + MiB - 1}`;
const requestsFor = (path, range) =>
  upstream.log.filter((e) => e.path === path && (range === undefined || e.range === range));

// A CA and a certificate for media.test, made for this run only.
function makeTls() {
  const openssl = (...args) => run("openssl", args);
  return (async () => {
    const at = (name) => join(dir, name);
    await openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", at("ca.key"), "-out", at("ca.pem"),
      "-days", "2", "-subj", "/CN=Velto test CA");
    await openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", at("leaf.key"), "-out", at("leaf.csr"),
      "-subj", "/CN=media.test");
    writeFileSync(at("leaf.ext"), "subjectAltName=DNS:media.test\n");
    await openssl("x509", "-req", "-in", at("leaf.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
      "-CAcreateserial", "-out", at("leaf.pem"), "-days", "2", "-extfile", at("leaf.ext"));
    return { cert: readFileSync(at("leaf.pem"), "utf8"), key: readFileSync(at("leaf.key"), "utf8"), ca: at("ca.pem") };
  })();
}

before(async () => {
  const tls = await makeTls();
  upstream = await startMediaUpstream({ root: dir, tls });
  const { main, second, decoy, tls: tlsPort } = upstream.ports;
  base = `http://127.0.0.1:${main}`;
  streamer = startStreamer(harness, {
    VELTO_PROBE_UPSTREAM_ALLOW: [main, second, tlsPort].map((p) => `127.0.0.1:${p}`).join(","),
    VELTO_PROBE_RESOLVE: [`media.test:${tlsPort}:127.0.0.1`, `media.test:${second}:127.0.0.1`,
      `decoy.test:${decoy}:127.0.0.1`].join(","),
    VELTO_PROBE_CA_FILE: tls.ca,
  });
  port = (await streamer.call({ port: true })).ok;
  assert.ok(port > 0);
});

after(async () => {
  const exit = await streamer.close();
  await upstream.close();
  rmSync(dir, { recursive: true, force: true });
  assert.deepEqual(exit, { code: 0, signal: null }, streamer.stderr());
});

/** Registers a stream for the test's body and unregisters it after. */
async function withStream(request, body) {
  const stream = await streamer.register({ filename: "ten.mp4", url: `${base}/ten.bin`, size: SIZE, ...request });
  try {
    return await body(stream);
  } finally {
    await streamer.unregister(stream.streamId);
    upstream.faults.clear();
  }
}

describe("registration", () => {
  it("keeps its id on renewal under a docId, empties the cache, and refuses a fifth stream", async () => {
    const first = await streamer.register({ url: `${base}/ten.bin?renew`, filename: "a.mp4", size: SIZE, docId: "d" });
    await curl("-r", "0-9", first.localUrl);
    const renewed = await streamer.register({
      url: `${base}/ten.bin?renewed`, filename: "a.mp4", size: SIZE, docId: "d", expiresAt: 4102444800,
    });
    assert.equal(renewed.streamId, first.streamId);
    assert.equal(renewed.localUrl, first.localUrl);
    assert.equal(renewed.expiresAt, 4102444800);
    await curl("-r", "0-9", first.localUrl);
    assert.equal(requestsFor("/ten.bin?renewed", chunkRange(0)).length, 1, "the renewed stream fetched again");
    const others = [];
    for (let i = 0; i < 3; i++) others.push(await streamer.register({ url: `${base}/ten.bin`, filename: "b.mp4" }));
    assert.deepEqual(await streamer.call({ register: { url: `${base}/ten.bin`, filename: "c.mp4" } }), {
      error: "maximum number of active direct streams reached",
    });
    await streamer.unregister(first.streamId);
    const again = await streamer.register({ url: `${base}/ten.bin`, filename: "a.mp4", docId: "d" });
    assert.notEqual(again.streamId, first.streamId);
    assert.equal((await curl(first.localUrl)).header("content-length"), null);
    for (const s of [...others, again]) await streamer.unregister(s.streamId);
  });

  it("drops a page's streams when it loads again, and only that page's", async () => {
    const mine = await streamer.register({ url: `${base}/ten.bin`, filename: "a.mp4" }, "main");
    const theirs = await streamer.register({ url: `${base}/ten.bin`, filename: "a.mp4" }, "popout-1");
    await streamer.call({ pageLoad: "main" });
    assert.match((await curl("-r", "0-9", mine.localUrl)).stderr, /< HTTP\/1.1 404 Not Found/);
    assert.match((await curl("-r", "0-9", theirs.localUrl)).stderr, /< HTTP\/1.1 206 Partial Content/);
    await streamer.unregister(theirs.streamId);
  });
});

describe("requests on raw sockets", () => {
  const fixed = [
    "Access-Control-Allow-Methods: GET, HEAD, OPTIONS",
    "Access-Control-Allow-Headers: Range",
    "Access-Control-Expose-Headers: Content-Range, Content-Length, Accept-Ranges, Content-Type",
  ];

  it("answers OPTIONS with 204 and cross-origin lines, echoing only the page's own origins", async () => {
    const echoed = ["http://localhost:1420", "http://127.0.0.1:5000", "http://[::1]:3000", "velto-app://localhost"];
    const refused = ["http://evil.example", "null", "http://localhost/x", "velto-app://localhost/"];
    for (const origin of [...echoed, ...refused]) {
      const head = headOf(await rawRequest(port, [`OPTIONS /anything HTTP/1.1\r\nOrigin: ${origin}\r\n\r\n`]));
      const expected = ["Connection: close", ...(echoed.includes(origin) ? [`Access-Control-Allow-Origin: ${origin}`, "Vary: Origin"] : []), ...fixed];
      assert.equal(head.statusLine, "HTTP/1.1 204 No Content", origin);
      assert.deepEqual(head.lines, expected, origin);
    }
  });

  it("routes by path, key, stream, expiry and method", async () => {
    await withStream({}, async (stream) => {
      const path = new URL(stream.localUrl).pathname;
      const key = path.split("/")[2];
      const expired = await streamer.register({
        url: `${base}/ten.bin`, filename: "e.mp4", expiresAt: Math.floor(Date.now() / 1000),
      });
      const cases = [
        [`GET ${path}?x=1`, "404 Not Found"],
        [`GET ${path}/`, "404 Not Found"],
        [`GET /s/${key.slice(0, -1)}${key.at(-1) === "a" ? "b" : "a"}/${stream.streamId}`, "404 Not Found"],
        [`GET /s/${key}0/${stream.streamId}`, "404 Not Found"],
        [`GET /s/${key}/${"0".repeat(32)}`, "404 Not Found"],
        [`DELETE /s/${key}/${"0".repeat(32)}`, "404 Not Found"],
        [`GET ${new URL(expired.localUrl).pathname}`, "404 Not Found"],
        [`get ${path}`, "405 Method Not Allowed"],
        [`POST ${path}`, "405 Method Not Allowed"],
      ];
      for (const [line, status] of cases) {
        const head = headOf(await rawRequest(port, [`${line} HTTP/1.1\r\nHost: x\r\n\r\n`]));
        assert.equal(head.statusLine, `HTTP/1.1 ${status}`, line);
        assert.equal(headerValue(head.lines, "content-length"), null, line);
      }
      await streamer.unregister(expired.streamId);
    });
  });

  it("reads a head split over writes, and closes unanswered on a malformed or oversized one", async () => {
    await withStream({}, async (stream) => {
      const path = new URL(stream.localUrl).pathname;
      const split = await rawRequest(port, [`GET ${path.slice(0, 9)}`, `${path.slice(9)} HTTP/1.1\r\nRange: bytes=0-9\r`, "\n\r\n"]);
      assert.equal(headOf(split).statusLine, "HTTP/1.1 206 Partial Content");
      assert.deepEqual(headOf(split).body, bytes.subarray(0, 10));
      for (const bad of [
        `GET ${path} HTTP/1.1\r\nNo colon here\r\n\r\n`,
        `GET ${path} HTTP/1.1\r\nX: ${"a".repeat(20000)}\r\n\r\n`,
        "GET\r\n\r\n",
        Buffer.concat([Buffer.from(`GET ${path} HTTP/1.1\r\nX: `), Buffer.from([0xc3, 0x28]), Buffer.from("\r\n\r\n")]),
      ]) {
        assert.equal((await rawRequest(port, [bad], { halfClose: true })).length, 0, String(bad).slice(0, 60));
      }
      // Never finished: closed at the end of the input too.
      assert.equal((await rawRequest(port, [`GET ${path} HTTP/1.1\r\n`], { halfClose: true })).length, 0);
    });
  });

  it("treats two ranges, a suffix range and a capital unit as no range, and takes a leading plus", async () => {
    await withStream({ url: `${base}/small.bin`, size: 300_000 }, async (stream) => {
      const path = new URL(stream.localUrl).pathname;
      for (const value of ["bytes=0-1,5-6", "bytes=-500", "Bytes=0-9"]) {
        const head = headOf(await rawRequest(port, [`GET ${path} HTTP/1.1\r\nRange: ${value}\r\n\r\n`]));
        assert.equal(head.statusLine, "HTTP/1.1 200 OK", value);
        assert.equal(headerValue(head.lines, "content-length"), "300000", value);
      }
      const plus = headOf(await rawRequest(port, [`GET ${path} HTTP/1.1\r\nRange: bytes=+5-+9\r\n\r\n`]));
      assert.equal(headerValue(plus.lines, "content-range"), "bytes 5-9/300000");
    });
  });
});

describe("accepting", () => {
  it("waits out running out of descriptors and accepts again", async () => {
    // A harness of its own with few descriptors: held connections use them up.
    const small = startStreamer("sh", {}, ["-c", `ulimit -n 48 && exec "$0"`, harness]);
    const smallPort = (await small.call({ port: true })).ok;
    const held = [];
    for (let i = 0; i < 80; i++) {
      const socket = createConnection({ host: "127.0.0.1", port: smallPort });
      socket.on("error", () => {});
      held.push(socket);
    }
    await new Promise((resolve) => setTimeout(resolve, 500));
    for (const socket of held) socket.destroy();
    await new Promise((resolve) => setTimeout(resolve, 300));
    const answer = await rawRequest(smallPort, ["OPTIONS / HTTP/1.1\r\n\r\n"]);
    assert.equal(headOf(answer).statusLine, "HTTP/1.1 204 No Content");
    assert.match(small.stderr(), /accepting a connection failed \(Too many open files\)/);
    assert.deepEqual(await small.close(), { code: 0, signal: null });
  });
});

describe("answers read with curl", () => {
  it("answers an open range at 0 with 2 MiB and reads chunks 2 to 4 ahead", async () => {
    await withStream({ url: `${base}/ten.bin?open` }, async (stream) => {
      const got = await curl("-H", "Range: bytes=0-", stream.localUrl);
      assert.equal(got.header("content-length"), "2097152");
      assert.equal(got.header("content-range"), "bytes 0-2097151/10000000");
      assert.equal(got.header("accept-ranges"), "bytes");
      assert.equal(got.header("cache-control"), "private, max-age=300");
      assert.equal(got.header("content-type"), "video/mp4");
      assert.deepEqual(got.stdout, bytes.subarray(0, 2097152));
      const fetched = (i) => requestsFor("/ten.bin?open", chunkRange(i)).length === 1;
      assert.ok(await eventually(() => [0, 1, 2, 3, 4].every(fetched)), JSON.stringify(upstream.log.map((e) => e.range)));
      assert.equal(requestsFor("/ten.bin?open", chunkRange(5)).length, 0);
    });
  });

  it("ends ranges at the file's end, refuses ranges past it or backwards, and cuts exact ones", async () => {
    await withStream({}, async (stream) => {
      const tail = await curl("-H", "Range: bytes=9500000-", stream.localUrl);
      assert.equal(tail.header("content-length"), "500000");
      assert.equal(tail.header("content-range"), "bytes 9500000-9999999/10000000");
      assert.deepEqual(tail.stdout, bytes.subarray(9_500_000));
      for (const range of ["10000000-", "200-100"]) {
        const refused = await curl("-H", `Range: bytes=${range}`, stream.localUrl);
        assert.match(refused.stderr, /< HTTP\/1.1 416 Range Not Satisfiable/, range);
        assert.equal(refused.header("content-range"), "bytes */10000000", range);
        assert.equal(refused.stdout.length, 0);
      }
      const exact = await curl("-r", "100-199", stream.localUrl);
      assert.equal(exact.header("content-length"), "100");
      const dd = await run("dd", [`if=${file}`, "bs=1", "skip=100", "count=100", "status=none"]);
      assert.deepEqual(exact.stdout, dd.stdout);
    });
  });

  it("serves the whole file as sha256sum reads it, also relayed when the upstream ignores ranges", async () => {
    const expected = (await run("sha256sum", [file])).stdout.toString().split(" ")[0];
    for (const ignoreRange of [false, true]) {
      await withStream({}, async (stream) => {
        if (ignoreRange) upstream.faults.add({ path: "/ten.bin", ignoreRange: true, times: 100 });
        const out = join(dir, "whole.out");
        const got = await curl("-o", out, stream.localUrl);
        assert.equal(got.code, 0, got.stderr);
        assert.equal(got.header("content-length"), String(SIZE));
        assert.equal(got.header("accept-ranges"), ignoreRange ? null : "bytes");
        assert.equal((await run("sha256sum", [out])).stdout.toString().split(" ")[0], expected, `ignoreRange ${ignoreRange}`);
      });
    }
  });

  it("relays a body of unknown length chunked, so a cut one lacks its last chunk", async () => {
    await withStream({ size: null }, async (stream) => {
      upstream.faults.add({ path: "/ten.bin", range: false, noLength: true, cutAfterBytes: 3_000_000 });
      const got = await curl(stream.localUrl);
      assert.equal(got.header("transfer-encoding"), "chunked");
      assert.equal(got.code, 18, got.stderr); // curl: transfer closed with outstanding read data remaining
      assert.ok(got.stdout.length <= 3_000_000);
      assert.deepEqual(got.stdout, bytes.subarray(0, got.stdout.length));
      upstream.faults.add({ path: "/ten.bin", range: false, noLength: true });
      const whole = await curl(stream.localUrl);
      assert.equal(whole.code, 0, whole.stderr);
      assert.equal(whole.stdout.length, SIZE);
    });
  });

  it("answers HEAD with the upstream's total even when the registered size differs", async () => {
    await withStream({ size: 5 }, async (stream) => {
      const got = await curl("-I", stream.localUrl);
      assert.equal(got.header("content-length"), String(SIZE));
      assert.equal(got.header("accept-ranges"), "bytes");
    });
  });
});

describe("what the upstream sees", () => {
  it("sends one request for a chunk two readers want at once", async () => {
    await withStream({ url: `${base}/ten.bin?two` }, async (stream) => {
      upstream.faults.add({ path: "/ten.bin", delayMs: 300 });
      const [a, b] = await Promise.all([curl("-r", "7340032-7340131", stream.localUrl), curl("-r", "7340100-7340199", stream.localUrl)]);
      assert.deepEqual(a.stdout, bytes.subarray(7340032, 7340132));
      assert.deepEqual(b.stdout, bytes.subarray(7340100, 7340200));
      assert.equal(requestsFor("/ten.bin?two", chunkRange(7)).length, 1);
    });
  });

  it("leaves a renewed stream's fetch of a chunk in place when the old fetch of it ends", async () => {
    const url = `${base}/ten.bin?renewing`;
    const first = await streamer.register({ url, filename: "r.mp4", size: SIZE, docId: "renewing" });
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    try {
      upstream.faults.add({ path: "/ten.bin", delayMs: 400, status: 500 }); // the old registration's fetch fails late
      upstream.faults.add({ path: "/ten.bin", delayMs: 900 }); // the renewed one's is still running then
      const old = curl("-r", "3145728-3145737", first.localUrl);
      await sleep(100);
      await streamer.register({ url, filename: "r.mp4", size: SIZE, docId: "renewing" });
      const renewed = curl("-r", "3145728-3145737", first.localUrl);
      await sleep(550);
      const joined = curl("-r", "3145738-3145747", first.localUrl);
      assert.match((await old).stderr, /< HTTP\/1.1 502 Bad Gateway/);
      assert.deepEqual((await renewed).stdout, bytes.subarray(3145728, 3145738));
      assert.deepEqual((await joined).stdout, bytes.subarray(3145738, 3145748));
      assert.equal(requestsFor("/ten.bin?renewing", chunkRange(3)).length, 2, "the third reader joined the renewed fetch");
    } finally {
      await streamer.unregister(first.streamId);
      upstream.faults.clear();
    }
  });

  it("keeps 24 chunks: the 25th pushes the first out", async () => {
    const big = join(dir, "big.bin");
    writeFileSync(big, Buffer.concat([bytes, bytes, bytes]));
    await withStream({ url: `${base}/big.bin?evict`, size: 3 * SIZE }, async (stream) => {
      for (let i = 0; i < 25; i++) await curl("-r", `${i * MiB}-${i * MiB + 99}`, stream.localUrl);
      await curl("-r", `${24 * MiB}-${24 * MiB + 99}`, stream.localUrl);
      assert.equal(requestsFor("/big.bin?evict", chunkRange(24)).length, 1, "chunk 24 stays cached");
      await curl("-r", "0-99", stream.localUrl);
      assert.equal(requestsFor("/big.bin?evict", chunkRange(0)).length, 2, "chunk 0 was evicted");
    });
  });

  it("caches nothing of a 206 with a wrong start or cut short, and sends no wrong byte", async () => {
    for (const fault of [{ rangeStartOverride: 5 }, { shortRange: 1000 }]) {
      await withStream({ url: `${base}/ten.bin?${Object.keys(fault)[0]}` }, async (stream) => {
        upstream.faults.add({ path: "/ten.bin", ...fault });
        const bad = await curl("-r", "3145728-3145827", stream.localUrl);
        assert.match(bad.stderr, /< HTTP\/1.1 502 Bad Gateway/, JSON.stringify(fault));
        assert.equal(bad.stdout.length, 0);
        const good = await curl("-r", "3145728-3145827", stream.localUrl);
        assert.deepEqual(good.stdout, bytes.subarray(3145728, 3145828));
        assert.equal(requestsFor(`/ten.bin?${Object.keys(fault)[0]}`, chunkRange(3)).length, 2);
      });
    }
    await withStream({ url: `${base}/ten.bin?whole-short` }, async (stream) => {
      upstream.faults.add({ path: "/ten.bin", shortRange: 1000 });
      const whole = await curl(stream.localUrl);
      assert.match(whole.stderr, /< HTTP\/1.1 502 Bad Gateway/);
    });
  });

  it("sends authorization and cookie only to the registered origin, never after https to http", async () => {
    const { second, tls } = upstream.ports;
    const headers = { Authorization: "Bearer secret", Cookie: "s=1", "User-Agent": "VeltoTest" };
    await withStream({ headers }, async (stream) => {
      upstream.faults.add({ path: "/ten.bin", port: "api", redirectTo: `http://127.0.0.1:${second}/ten.bin?moved` });
      const got = await curl("-r", "0-99", stream.localUrl);
      assert.deepEqual(got.stdout, bytes.subarray(0, 100));
      const [home, moved] = upstream.log.slice(-2);
      assert.deepEqual([home.port, home.authorization, home.cookie], ["main", "Bearer secret", "s=1"]);
      assert.deepEqual([moved.port, moved.authorization, moved.cookie], ["second", null, null]);
      // The next chunk goes straight to where the redirect led.
      await curl("-r", `${MiB}-${MiB + 9}`, stream.localUrl);
      assert.equal(upstream.log.at(-1).path, "/ten.bin?moved");
    });
    await withStream({ url: `https://media.test:${tls}/ten.bin`, headers }, async (stream) => {
      upstream.faults.add({ path: "/ten.bin", port: "api", redirectTo: `http://media.test:${second}/hop` });
      upstream.faults.add({ path: "/hop", port: "storage", redirectTo: `https://media.test:${tls}/ten.bin` });
      const got = await curl("-r", "0-99", stream.localUrl);
      assert.deepEqual(got.stdout, bytes.subarray(0, 100), got.stderr);
      const hops = upstream.log.slice(-3).map((e) => [e.port, e.authorization, e.cookie]);
      assert.deepEqual(hops, [["tls", "Bearer secret", "s=1"], ["second", null, null], ["tls", null, null]]);
    });
  });

  it("follows eight redirects and fails the ninth", async () => {
    for (const [times, status] of [[8, "206 Partial Content"], [9, "502 Bad Gateway"]]) {
      await withStream({ url: `${base}/small.bin?hops=${times}`, size: 300_000 }, async (stream) => {
        upstream.faults.add({ path: "/small.bin", redirectTo: `/small.bin?hops=${times}`, times });
        const got = await curl("-r", "0-9", stream.localUrl);
        assert.match(got.stderr, new RegExp(`< HTTP/1.1 ${status}`));
        assert.equal(requestsFor(`/small.bin?hops=${times}`).length, 9);
      });
    }
  });

  it("never reaches a loopback address through a redirect, a literal or a name", async () => {
    const { decoy } = upstream.ports;
    const forms = ["localhost", "0.0.0.0", "[::ffff:127.0.0.1]", "[::]", "2130706433", "0x7f.1", "decoy.test"];
    for (const form of forms) {
      await withStream({}, async (stream) => {
        upstream.faults.add({ path: "/ten.bin", redirectTo: `http://${form}:${decoy}/x` });
        const got = await curl("-r", "0-9", stream.localUrl);
        assert.match(got.stderr, /< HTTP\/1.1 502 Bad Gateway/, form);
      });
    }
    for (const url of [`http://decoy.test:${decoy}/x`, `http://[::ffff:127.0.0.1]:${decoy}/x`, `http://0.0.0.0:${decoy}/x`]) {
      await withStream({ url }, async (stream) => {
        assert.match((await curl("-r", "0-9", stream.localUrl)).stderr, /< HTTP\/1.1 502 Bad Gateway/, url);
      });
    }
    assert.deepEqual(upstream.log.filter((e) => e.port === "decoy"), []);
  });
});

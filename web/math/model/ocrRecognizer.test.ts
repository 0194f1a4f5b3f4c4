// The recogniser's chain against the stand-in sync server on a port it picked.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { INITIAL_COLLAB_STATE, useCollabStore } from "../../collab/model/useCollabStore";
import type { Stroke } from "../../core/stroke";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import {
  createOcrRecognizer,
  recognizeHeuristically,
  resetOcrEngineBackoff,
  validateOcrResponse,
  type OcrRecognizerDeps,
} from "./ocrRecognizer";
import {
  LOCAL_MATH_SERVICE_URL,
  mathServiceNoticeFor,
  resolveMathEndpoints,
  resolveOcrEndpoint,
  resolveServiceUrl,
} from "./serviceAddresses";

let server: SyncServer;
let other: SyncServer;

beforeAll(async () => {
  server = await startSyncServer({ tokens: ["tok-1"], shareTokens: ["share-1"] });
  other = await startSyncServer({ tokens: ["tok-other"] });
});
afterAll(async () => {
  await server.close();
  await other.close();
});
beforeEach(() => {
  for (const s of [server, other]) {
    s.log.length = 0;
    s.faults.clear();
    s.recognition.ocr.length = 0;
  }
  resetOcrEngineBackoff();
  useCollabStore.setState({ ...INITIAL_COLLAB_STATE });
});
afterEach(() => useCollabStore.setState({ ...INITIAL_COLLAB_STATE }));

function bar(id: string, x0: number, y0: number, x1: number, y1: number): Stroke {
  const points = [
    { x: x0, y: y0, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 },
    { x: (x0 + x1) / 2, y: (y0 + y1) / 2, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 8 },
    { x: x1, y: y1, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 16 },
  ];
  return {
    id,
    points,
    brush: { kind: "gel", size: 3 },
    bbox: {
      minX: Math.min(x0, x1),
      minY: Math.min(y0, y1),
      maxX: Math.max(x0, x1),
      maxY: Math.max(y0, y1),
    },
  } as unknown as Stroke;
}

// Two bars of 40 units, 12 apart, midpoints 2 apart: an equals sign.
const equals = { clusterId: "c-eq", strokes: [bar("a", 0, 0, 40, 0), bar("b", 2, 12, 42, 12)] };
const image = () => "iVBORw0KGgo=";

class FakeClock {
  time = 1_000_000;
  now = () => this.time;
}

function desktopDeps(
  clock: FakeClock,
  reply: () => Promise<unknown>,
  calls: unknown[],
): OcrRecognizerDeps {
  return {
    clock,
    isDesktop: () => true,
    invoke: (command, args) => {
      calls.push({ command, args });
      return reply();
    },
    renderImage: image,
  };
}

const ocrRequests = (s: SyncServer) => s.log.filter((e) => e.path === "/api/ocr");

describe("createOcrRecognizer", () => {
  it("backs the desktop worker off for 300 s after it failed while a server exists", async () => {
    const clock = new FakeClock();
    const calls: unknown[] = [];
    server.recognition.ocr.push(
      ...Array.from({ length: 4 }, () => (r: Record<string, unknown>) => ({
        clusterId: r.clusterId,
        text: "12+30=",
        latex: "12+30=",
        evaluated: { exact: "42" },
        eval_status: "ok",
      })),
    );
    const recognizer = createOcrRecognizer(
      { engine: "pix2text", backendUrl: server.url, authToken: "tok-1" },
      desktopDeps(clock, () => Promise.reject(new Error("Local OCR worker is unavailable")), calls),
    );
    const first = await recognizer.recognize(equals);
    expect(first).toEqual({
      clusterId: "c-eq",
      text: "12+30=",
      latex: "12+30=",
      evaluated: { exact: "42" },
      evalStatus: "ok",
      provider: "web-backend",
    });
    expect(calls).toHaveLength(1);
    clock.time += 299_999;
    expect((await recognizer.recognize(equals)).provider).toBe("web-backend");
    expect(calls).toHaveLength(1);
    clock.time += 1;
    await recognizer.recognize(equals);
    expect(calls).toHaveLength(2);
    expect(ocrRequests(server)).toHaveLength(3);
    // The request reached the server whole, with the token.
    const sent = JSON.parse(ocrRequests(server)[0]!.text!);
    expect(sent).toEqual({ clusterId: "c-eq", engine: "pix2text", imageBase64: "iVBORw0KGgo=" });
    expect(ocrRequests(server)[0]!.headers.authorization).toBe("Bearer tok-1");
  });

  it("asks the worker every time when there is no server, and a good answer clears the back-off", async () => {
    const clock = new FakeClock();
    const calls: unknown[] = [];
    let answer: unknown = { clusterId: "c-eq", text: "", latex: null };
    const recognizer = createOcrRecognizer(
      { engine: "rapidocr", mode: "formula", evaluate: true },
      desktopDeps(clock, () => Promise.resolve(answer), calls),
    );
    for (let i = 0; i < 3; i++)
      expect((await recognizer.recognize(equals)).provider).toBe("heuristic");
    expect(calls).toHaveLength(3);
    expect(calls[0]).toEqual({
      command: "run_local_ocr_cluster",
      args: {
        request: {
          clusterId: "c-eq",
          engine: "rapidocr",
          imageBase64: "iVBORw0KGgo=",
          mode: "formula",
          evaluate: true,
        },
      },
    });
    answer = {
      clusterId: "c-eq",
      text: " 12+30= ",
      latex: null,
      evalStatus: "ok",
      eval_error: "e",
    };
    expect(await recognizer.recognize(equals)).toEqual({
      clusterId: "c-eq",
      text: "12+30=",
      evalStatus: "ok",
      evalError: "e",
      provider: "desktop-sidecar",
    });
  });

  it.each([
    ["a reply for another cluster", { clusterId: "other", text: "7", latex: null }],
    ["no result from the provider", { clusterId: "c-eq", available: false, text: "7" }],
  ])("counts %s as nothing, from the worker and from the server", async (_name, reply) => {
    const calls: unknown[] = [];
    server.recognition.ocr.push(reply);
    const recognizer = createOcrRecognizer(
      { engine: "pix2text", backendUrl: server.url },
      desktopDeps(new FakeClock(), () => Promise.resolve(reply), calls),
    );
    const result = await recognizer.recognize(equals);
    expect(calls).toHaveLength(1);
    expect(ocrRequests(server)).toHaveLength(1);
    expect(result).toEqual({ clusterId: "c-eq", text: "=", provider: "heuristic" });
  });

  it("falls back to the heuristic when every provider fails, and lets only an abort through", async () => {
    server.faults.add({ path: "/api/ocr", status: 500, times: 2 });
    const recognizer = createOcrRecognizer(
      { engine: "pix2text", backendUrl: server.url },
      desktopDeps(new FakeClock(), () => Promise.reject(new Error("boom")), []),
    );
    expect(await recognizer.recognize(equals)).toEqual({
      clusterId: "c-eq",
      text: "=",
      provider: "heuristic",
    });
    const aborted = new AbortController();
    aborted.abort(new Error("stop"));
    await expect(recognizer.recognize(equals, aborted.signal)).rejects.toThrow("stop");
  });

  it("sends the token only to the sync server's origin", async () => {
    server.recognition.ocr.push({ clusterId: "c-eq", text: "1" });
    other.recognition.ocr.push({ clusterId: "c-eq", text: "2" });
    const page = { origin: "http://127.0.0.1:5173", desktop: false };
    const onOther = resolveOcrEndpoint(
      { ocrBackendUrl: other.url, serverUrl: server.url, authToken: "tok-1" },
      page,
    );
    expect(onOther).toEqual({ backendUrl: `${other.url}/api/ocr` });
    const onServer = resolveOcrEndpoint({ serverUrl: server.url, authToken: " tok-1 " }, page);
    expect(onServer).toEqual({ backendUrl: `${server.url}/api/ocr`, authToken: "tok-1" });
    for (const endpoint of [onOther!, onServer!]) {
      await createOcrRecognizer(
        { engine: "rapidocr", ...endpoint },
        { renderImage: image, isDesktop: () => false },
      ).recognize(equals);
    }
    expect(ocrRequests(other).map((e) => e.headers.authorization)).toEqual([undefined]);
    expect(ocrRequests(server).map((e) => e.headers.authorization)).toEqual(["Bearer tok-1"]);
  });

  it("gives a guest the room's service only while allowed, and keeps the room's refusals as notices", async () => {
    useCollabStore.setState({
      mode: "guest",
      serverUrl: server.url,
      shareToken: "share-1",
      shareSessionToken: "sess-1",
      connectionStatus: "connected",
      allowMathOcr: true,
    });
    const endpoint = resolveOcrEndpoint({ serverUrl: other.url, authToken: "tok-other" });
    expect(endpoint).toEqual({
      backendUrl: `${server.url}/api/ocr`,
      shareHeaders: { "X-Velto-Share-Token": "share-1", "X-Velto-Share-Session": "sess-1" },
    });
    const recognizer = createOcrRecognizer(
      { engine: "pix2text", ...endpoint! },
      { renderImage: image, isDesktop: () => true },
    );
    const cases: [number, Record<string, string> | undefined, number][] = [
      [403, undefined, 15_000],
      [429, { "Retry-After": "0" }, 1_000],
      [429, undefined, 60_000],
      [429, { "Retry-After": "7" }, 7_000],
    ];
    for (const [status, headers, blocked] of cases) {
      useCollabStore.setState({ mathServiceNotice: null });
      server.faults.add({ path: "/api/ocr", status, body: {}, ...(headers ? { headers } : {}) });
      const before = Date.now();
      expect((await recognizer.recognize(equals)).provider).toBe("heuristic");
      const notice = useCollabStore.getState().mathServiceNotice!;
      expect(notice.retryAt - before).toBeGreaterThanOrEqual(blocked - 50);
      expect(notice.retryAt - Date.now()).toBeLessThanOrEqual(blocked);
      // While the notice runs, nothing is sent.
      const sent = ocrRequests(server).length;
      await recognizer.recognize(equals);
      expect(ocrRequests(server)).toHaveLength(sent);
    }
    expect(ocrRequests(server).every((e) => e.headers.authorization === undefined)).toBe(true);
    expect(ocrRequests(server)[0]!.headers["x-velto-share-session"]).toBe("sess-1");
    expect(
      mathServiceNoticeFor(
        429,
        new Date(Date.UTC(2030, 0, 1, 0, 0, 30)).toUTCString(),
        Date.UTC(2030, 0, 1),
      ),
    ).toEqual({
      message: "房间的公式识别与求值已达到每分钟 20 次上限，请稍后重试。",
      retryAt: Date.UTC(2030, 0, 1) + 30_000,
    });
    expect(mathServiceNoticeFor(500, null, 0)).toBeUndefined();
    // A closed room or a switched-off formula service gives the heuristic alone.
    useCollabStore.setState({ mathServiceNotice: null, allowMathOcr: false });
    expect(resolveOcrEndpoint({})).toBeUndefined();
  });
});

describe("recognizeHeuristically", () => {
  it.each([
    ["two stacked bars", [bar("a", 0, 0, 40, 0), bar("b", 2, 12, 42, 12)], "="],
    ["bars too close", [bar("a", 0, 0, 40, 0), bar("b", 2, 4, 42, 4)], ""],
    ["bars too far apart", [bar("a", 0, 0, 40, 0), bar("b", 2, 30, 42, 30)], ""],
    ["a cross", [bar("a", 0, 20, 40, 20), bar("b", 20, 0, 20, 40)], "+"],
    ["a short second bar", [bar("a", 0, 0, 40, 0), bar("b", 10, 12, 30, 12)], ""],
    ["one bar", [bar("a", 0, 0, 40, 0)], ""],
    ["dots", [bar("a", 0, 0, 3, 0), bar("b", 0, 12, 3, 12)], ""],
  ])("%s read as %j", (_name, strokes, text) => {
    expect(recognizeHeuristically({ clusterId: "h", strokes })).toEqual({
      clusterId: "h",
      text,
      provider: "heuristic",
    });
  });

  it("is strict about the reply's fields", () => {
    expect(() => validateOcrResponse({ clusterId: "x", text: 1 }, "x")).toThrow(
      "Invalid OCR response",
    );
    expect(() => validateOcrResponse({ clusterId: "x", text: "", latex: 2 }, "x")).toThrow(
      "Invalid OCR response",
    );
    expect(
      validateOcrResponse({ clusterId: "x", text: " a ", latex: " b ", evaluated: 0 }, "x"),
    ).toEqual({
      clusterId: "x",
      text: "a",
      latex: "b",
      evaluated: 0,
    });
  });
});

describe("service addresses", () => {
  it.each([
    ["localhost:8080", "/api/ocr", "http://localhost:8080/api/ocr"],
    ["127.0.0.1:9/", "/api/ocr", "http://127.0.0.1:9/api/ocr"],
    ["[::1]:7", "/api/ocr", "http://[::1]:7/api/ocr"],
    ["ocr.example.com", "/api/ocr", "https://ocr.example.com/api/ocr"],
    [
      "https://ocr.example.com/base/?k=1#frag",
      "/api/ocr",
      "https://ocr.example.com/base/api/ocr?k=1",
    ],
    ["https://ocr.example.com/api/ocr", "/api/ocr", "https://ocr.example.com/api/ocr"],
    ["https://ocr.example.com/api/ocr", "/api/math/eval", "https://ocr.example.com/api/math/eval"],
    ["/proxy", "/api/ocr", "http://127.0.0.1:5173/proxy/api/ocr"],
    ["//evil.example/x", "/api/ocr", "https://evil.example/x/api/ocr"],
    ["ftp://files.example/", "/api/ocr", undefined],
    ["https://user:pw@ocr.example.com", "/api/ocr", undefined],
    ["velto-app://localhost/", "/api/ocr", undefined],
    ["http://app.localhost/", "/api/ocr", undefined],
    ["mailto:x@example.com", "/api/ocr", undefined],
    ["   ", "/api/ocr", undefined],
  ])("%s for %s is %s", (address, path, expected) => {
    expect(resolveServiceUrl(address, path, "http://127.0.0.1:5173")).toBe(expected);
  });

  it("lists the maths services to try", () => {
    const web = { origin: "https://app.example.com", desktop: false };
    const loopback = { origin: "http://127.0.0.1:5173", desktop: false };
    const desktop = { origin: "velto-app://localhost", desktop: true };
    expect(resolveMathEndpoints({}, desktop)).toEqual({ endpoints: [LOCAL_MATH_SERVICE_URL] });
    expect(resolveMathEndpoints({}, web)).toEqual({ endpoints: [] });
    expect(resolveMathEndpoints({}, loopback)).toEqual({
      endpoints: ["/api/math/eval", LOCAL_MATH_SERVICE_URL],
    });
    expect(
      resolveMathEndpoints(
        {
          ocrBackendUrl: "ocr.example.com/api/ocr",
          serverUrl: "https://sync.example.com",
          authToken: "t",
        },
        web,
      ),
    ).toEqual({
      endpoints: ["https://ocr.example.com/api/math/eval"],
    });
    expect(
      resolveMathEndpoints({ serverUrl: "https://sync.example.com", authToken: "t" }, desktop),
    ).toEqual({
      endpoints: ["https://sync.example.com/api/math/eval"],
      authToken: "t",
    });
    expect(resolveMathEndpoints({ serverUrl: "localhost:4000" }, desktop)).toEqual({
      endpoints: ["http://localhost:4000/api/math/eval", LOCAL_MATH_SERVICE_URL],
    });
    expect(resolveMathEndpoints({ ocrBackendUrl: LOCAL_MATH_SERVICE_URL }, desktop)).toEqual({
      endpoints: [LOCAL_MATH_SERVICE_URL],
    });
  });
});

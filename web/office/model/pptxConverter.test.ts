import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type AddressInfo, type Server } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import {
  convertPptxToPdf,
  PPTX_NOT_IMPLEMENTED,
  PPTX_OFFLINE,
  PPTX_TOO_LARGE,
  PPTX_UNCONVERTIBLE,
  PPT_TYPE,
  pptxFailed,
} from "./pptxConverter";

let server: SyncServer;
let dir = "";
let deck: Buffer;
// Drops each connection once the request's first bytes arrive. Closing it before anything is
// sent leaves Node's fetch waiting on the first request of a process (its socket error is lost),
// which a browser never does.
let dropper: Server;
let dropperUrl = "";

beforeAll(async () => {
  server = await startSyncServer({ tokens: ["t1"] });
  dir = mkdtempSync(join(tmpdir(), "velto-pptx-"));
  execFileSync("python3", [
    join(import.meta.dirname, "testdata/make_pptx.py"),
    join(dir, "deck.pptx"),
    "3",
  ]);
  deck = readFileSync(join(dir, "deck.pptx"));
  dropper = createServer((socket) => socket.once("data", () => socket.destroy()));
  await new Promise<void>((r) => dropper.listen(0, "127.0.0.1", r));
  dropperUrl = `http://127.0.0.1:${(dropper.address() as AddressInfo).port}`;
});
afterAll(async () => {
  await server.close();
  await new Promise((r) => dropper.close(r));
  rmSync(dir, { recursive: true, force: true });
});
beforeEach(() => {
  server.log.length = 0;
  server.faults.clear();
});

const file = (name: string, type = "", body: BlobPart = new Uint8Array(deck)) =>
  new File([body], name, { type });
const converted = (f: File, extra: object = {}) =>
  convertPptxToPdf(f, { serverUrl: server.url, authToken: " t1 ", ...extra });

function pdfPages(blob: Blob, bytes: ArrayBuffer): number {
  const path = join(dir, `${Math.random()}.pdf`);
  writeFileSync(path, Buffer.from(bytes));
  const info = execFileSync("pdfinfo", [path]).toString();
  expect(blob.type).toMatch(/application\/pdf/);
  return Number(/Pages:\s+(\d+)/.exec(info)![1]);
}

describe("presentation conversion against the stand-in", () => {
  it("converts a deck into a PDF with a page per slide, sending name, type and token", async () => {
    const progress: number[] = [];
    const result = await converted(file("课件.pptx"), {
      onProgress: (p: number) => progress.push(p),
    });
    if (!result.ok) throw new Error(result.message);
    expect(result.converter).toBe("velto-stand-in");
    expect(pdfPages(result.blob, await result.blob.arrayBuffer())).toBe(3);
    expect(progress).toEqual([0, 100]);
    const [request] = server.log;
    const encoded = encodeURIComponent("课件.pptx");
    expect(request).toMatchObject({
      method: "POST",
      path: "/api/convert/pptx",
      query: { filename: "课件.pptx" },
    });
    expect(request!.headers["x-filename"]).toBe(encoded);
    expect(request!.headers["content-type"]).toBe(
      "application/vnd.openxmlformats-officedocument.presentationml.presentation",
    );
    expect(request!.headers.authorization).toBe("Bearer t1");
    expect(request!.bodyBytes).toBe(deck.length);
  });

  it("sends an untyped .PPT as a PowerPoint 97 file", async () => {
    await converted(file("OLD.PPT"));
    expect(server.log[0]!.headers["content-type"]).toBe(PPT_TYPE);
  });

  it.each([
    [{ status: 404 }, "NOT_IMPLEMENTED", PPTX_NOT_IMPLEMENTED],
    [{ status: 405 }, "NOT_IMPLEMENTED", PPTX_NOT_IMPLEMENTED],
    [{ status: 501 }, "NOT_IMPLEMENTED", PPTX_NOT_IMPLEMENTED],
    [{ status: 413 }, "ERROR", PPTX_TOO_LARGE],
    [{ status: 500 }, "ERROR", pptxFailed(500)],
    [
      { status: 200, html: true },
      "ERROR",
      "课件转换失败（200），请重试或将课件导出为 PDF 后导入。",
    ],
    [{ redirectTo: "http://127.0.0.1:9/x" }, "OFFLINE", PPTX_OFFLINE],
  ])("maps the answer %j to %s", async (fault, code, message) => {
    server.faults.add({ path: "/api/convert/pptx", ...fault });
    expect(await converted(file("deck.pptx"))).toEqual({ ok: false, code, message });
  });

  it("answers 422 for a body that is no presentation", async () => {
    const result = await converted(file("deck.pptx", "", "plain text, no archive"));
    expect(result).toEqual({ ok: false, code: "ERROR", message: PPTX_UNCONVERTIBLE });
  });

  it("is offline for a dropped connection and for a stall past the deadline", async () => {
    expect(await convertPptxToPdf(file("deck.pptx"), { serverUrl: dropperUrl })).toMatchObject({
      ok: false,
      code: "OFFLINE",
    });
    server.faults.add({ path: "/api/convert/pptx", stallAfterBytes: 10 });
    const started = Date.now();
    const stalled = await converted(file("deck.pptx"), { deadlineMs: 400 });
    expect(stalled).toEqual({ ok: false, code: "OFFLINE", message: PPTX_OFFLINE });
    expect(Date.now() - started).toBeGreaterThanOrEqual(390);
  });

  it("sends nothing without a server, and refuses a bad address", async () => {
    expect(await convertPptxToPdf(file("deck.pptx"), { authToken: "t1" })).toEqual({
      ok: false,
      code: "OFFLINE",
      message: PPTX_OFFLINE,
    });
    expect(await convertPptxToPdf(file("deck.pptx"), { serverUrl: "ftp://x" })).toMatchObject({
      ok: false,
      code: "ERROR",
    });
    expect(server.log).toEqual([]);
  });
});

import { describe, expect, it, vi } from "vitest";
import { CLOSED_DOCUMENT, VelPdfRangeTransport, type FetchPdfRange } from "./velPdfRangeTransport";

// The current build of pdf.js needs Node 22; its legacy build is the same library for older
// runtimes, and Node 20 lacks only Promise.withResolvers of what the transport's base class uses.
vi.hoisted(() => {
  const promise = Promise as { withResolvers?: unknown };
  promise.withResolvers ??= <T>() => {
    let resolve!: (value: T) => void;
    let reject!: (reason?: unknown) => void;
    const promise = new Promise<T>((yes, no) => {
      resolve = yes;
      reject = no;
    });
    return { promise, resolve, reject };
  };
});
vi.mock("pdfjs-dist", () => import("pdfjs-dist/legacy/build/pdf.mjs"));

interface Call {
  begin: number;
  end: number;
  signal: AbortSignal;
  priority: string;
  resolve(bytes: Uint8Array): void;
  reject(error: unknown): void;
}

/** A fetch whose answers the test gives by hand. */
function fakeFetch() {
  const calls: Call[] = [];
  const fetchRange: FetchPdfRange = (begin, end, signal, priority) =>
    new Promise((resolve, reject) => calls.push({ begin, end, signal, priority, resolve, reject }));
  return { calls, fetchRange };
}

function ready(transport: VelPdfRangeTransport) {
  const delivered: { begin: number; length: number }[] = [];
  transport.transportReady((event: { type: string; begin: number; chunk: Uint8Array }) => {
    if (event.type === "range") delivered.push({ begin: event.begin, length: event.chunk.length });
  });
  return delivered;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const bytes = (n: number) => new Uint8Array(n);

describe("VelPdfRangeTransport", () => {
  it("clamps the end to the length and delivers the short last chunk", async () => {
    const { calls, fetchRange } = fakeFetch();
    const onChunkLoaded = vi.fn();
    const transport = new VelPdfRangeTransport(1000, fetchRange, { onChunkLoaded });
    const delivered = ready(transport);
    transport.requestDataRange(512, 1024);
    expect(calls.map((c) => [c.begin, c.end, c.priority])).toEqual([[512, 1000, "high"]]);
    calls[0]!.resolve(bytes(488));
    await settle();
    expect(delivered).toEqual([{ begin: 512, length: 488 }]);
    expect(onChunkLoaded).toHaveBeenCalledWith(488);
    expect(transport.requests.size).toBe(0);
  });

  it.each([
    {
      name: "a request starting at the length",
      begin: 1000,
      answer: null,
      message: "Invalid PDF byte range",
    },
    { name: "a short answer", begin: 0, answer: 99, message: "Incomplete PDF byte range" },
    { name: "a long answer", begin: 0, answer: 101, message: "Incomplete PDF byte range" },
    { name: "a failed fetch", begin: 0, answer: "reject", message: "文件下载失败" },
  ])("$name fails the transport once and aborts it", async ({ begin, answer, message }) => {
    const { calls, fetchRange } = fakeFetch();
    const onError = vi.fn();
    const transport = new VelPdfRangeTransport(1000, fetchRange, { onError });
    const delivered = ready(transport);
    transport.requestDataRange(begin, begin + 100);
    if (answer === "reject") calls[0]!.reject(new Error("文件下载失败"));
    else if (typeof answer === "number") calls[0]!.resolve(bytes(answer));
    else expect(calls).toHaveLength(0);
    const failure = (await transport.failure) as Error;
    await settle();
    expect(failure.message).toBe(message);
    expect(transport.aborted).toBe(true);
    expect(onError).toHaveBeenCalledTimes(1);
    expect(onError).toHaveBeenCalledWith(failure);
    expect(delivered).toEqual([]);
    expect(transport.requests.size).toBe(0);
  });

  it("keeps the first error: the other requests in flight are aborted and stay silent", async () => {
    const { calls, fetchRange } = fakeFetch();
    const onError = vi.fn();
    const transport = new VelPdfRangeTransport(4096, fetchRange, { onError });
    const delivered = ready(transport);
    transport.requestDataRange(0, 1024);
    transport.requestDataRange(1024, 2048);
    transport.requestDataRange(2048, 3072);
    const first = new Error("first");
    calls[1]!.reject(first);
    await settle();
    expect(calls[0]!.signal.aborted).toBe(true);
    expect((calls[0]!.signal.reason as Error).message).toBe(CLOSED_DOCUMENT);
    calls[0]!.reject(new Error("second"));
    calls[2]!.resolve(bytes(1024));
    await settle();
    expect(await transport.failure).toBe(first);
    expect(onError.mock.calls).toEqual([[first]]);
    expect(delivered).toEqual([]);
    transport.requestDataRange(3072, 4096);
    expect(calls).toHaveLength(3);
  });

  it("closes once: a second abort changes nothing and the failure is the close error", async () => {
    const { calls, fetchRange } = fakeFetch();
    const transport = new VelPdfRangeTransport(100, fetchRange);
    ready(transport);
    transport.requestDataRange(0, 50);
    transport.abort();
    const failure = (await transport.failure) as Error;
    expect(failure.message).toBe(CLOSED_DOCUMENT);
    expect(calls[0]!.signal.reason).toBe(failure);
    transport.abort();
    expect(await transport.failure).toBe(failure);
    transport.requestDataRange(50, 100);
    expect(calls).toHaveLength(1);
  });

  it("aborting a fork leaves its parent and its sibling reading", async () => {
    const { calls, fetchRange } = fakeFetch();
    const parent = new VelPdfRangeTransport(2048, fetchRange);
    const closing = parent.fork("low");
    const sibling = parent.fork();
    const delivered = [parent, closing, sibling].map(ready);
    parent.requestDataRange(0, 1024);
    closing.requestDataRange(0, 1024);
    sibling.requestDataRange(1024, 2048);
    expect(calls.map((c) => c.priority)).toEqual(["high", "low", "high"]);
    closing.abort();
    expect(calls.map((c) => c.signal.aborted)).toEqual([false, true, false]);
    calls[0]!.resolve(bytes(1024));
    calls[2]!.resolve(bytes(1024));
    await settle();
    expect(delivered).toEqual([[{ begin: 0, length: 1024 }], [], [{ begin: 1024, length: 1024 }]]);
    expect([parent.aborted, closing.aborted, sibling.aborted]).toEqual([false, true, false]);
    parent.requestDataRange(1024, 2048);
    sibling.requestDataRange(0, 1024);
    expect(calls).toHaveLength(5);
  });
});

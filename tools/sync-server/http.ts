// Response helpers of the stand-in: JSON, blobs with single byte ranges, and
// the body faults (stall, cut short, wrong bytes) applied on the way out.
import type { IncomingMessage, ServerResponse } from "node:http";
import { execFileSync } from "node:child_process";
import type { Fault } from "./faults";
import { capOfResponse } from "./bandwidth";

export function sendJson(
  res: ServerResponse,
  status: number,
  value: unknown,
  headers: Record<string, string> = {},
  fault?: Fault | null,
): void {
  const body = Buffer.from(JSON.stringify(value ?? null));
  sendBytes(res, status, { "Content-Type": "application/json", ...headers }, body, fault, false);
}

export function sendHtml(res: ServerResponse, status: number): void {
  const body = Buffer.from(
    `<!doctype html><html><body><h1>${status} Bad Gateway</h1></body></html>`,
  );
  res.writeHead(status, {
    "Content-Type": "text/html; charset=utf-8",
    "Content-Length": body.length,
  });
  res.end(body);
}

/** Writes a body, applying the stall, cut and wrong-bytes switches of a fault. */
export function sendBytes(
  res: ServerResponse,
  status: number,
  headers: Record<string, string | number>,
  body: Buffer,
  fault?: Fault | null,
  headOnly = false,
): void {
  let out = body;
  if (fault?.wrongBytes && out.length > 0) {
    out = Buffer.from(out);
    out[0] = out[0]! ^ 0xff;
  }
  res.writeHead(status, { "Content-Length": out.length, ...headers });
  if (headOnly) {
    res.end();
    return;
  }
  if (fault?.stallAfterBytes !== undefined) {
    res.write(out.subarray(0, fault.stallAfterBytes));
    return; // the connection stays open until the client gives up or the server closes
  }
  if (fault?.cutAfterBytes !== undefined) {
    res.write(out.subarray(0, fault.cutAfterBytes), () => res.socket?.destroy());
    return;
  }
  const cap = capOfResponse.get(res);
  if (cap && cap.bytesPerSecond > 0) {
    void cap.send(res, out);
    return;
  }
  res.end(out);
}

export interface ByteRange {
  start: number;
  end: number; // inclusive
}

/** A single "bytes=A-B" or "bytes=A-" range; null for none, "invalid" when unsatisfiable. */
export function parseRange(header: string | undefined, size: number): ByteRange | null | "invalid" {
  if (!header) return null;
  const match = /^bytes=(\d+)-(\d*)$/.exec(header.trim());
  if (!match) return "invalid";
  const start = Number(match[1]);
  const end = match[2] === "" ? size - 1 : Math.min(Number(match[2]), size - 1);
  if (start >= size || end < start) return "invalid";
  return { start, end };
}

/** Serves a blob body with HEAD, single ranges and the range faults. */
export function sendBlob(
  req: IncomingMessage,
  res: ServerResponse,
  sha: string,
  data: Buffer,
  fault: Fault | null,
): void {
  const headOnly = req.method === "HEAD";
  const common = {
    "Content-Type": "application/octet-stream",
    "Accept-Ranges": "bytes",
    ETag: `"${sha}"`,
  };
  const range = fault?.ignoreRange ? null : parseRange(header(req, "range"), data.length);
  if (range === "invalid") {
    sendBytes(res, 416, { ...common, "Content-Range": `bytes */${data.length}` }, Buffer.alloc(0));
    return;
  }
  if (!range) {
    sendBytes(res, 200, common, data, fault, headOnly);
    return;
  }
  const claimedEnd = fault?.rangeEndOverride ?? range.end;
  sendBytes(
    res,
    206,
    { ...common, "Content-Range": `bytes ${range.start}-${claimedEnd}/${data.length}` },
    data.subarray(range.start, range.end + 1),
    fault,
    headOnly,
  );
}

export function header(req: IncomingMessage, name: string): string | undefined {
  const value = req.headers[name.toLowerCase()];
  return Array.isArray(value) ? value[0] : value;
}

export async function readBody(req: IncomingMessage): Promise<Buffer> {
  const chunks: Buffer[] = [];
  for await (const chunk of req) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks);
}

/** Gzip bodies are opened by Python's gzip module, an implementation no one here wrote. */
export function gunzipWithPython(body: Buffer): Buffer {
  return execFileSync(
    "python3",
    ["-c", "import gzip,sys; sys.stdout.buffer.write(gzip.decompress(sys.stdin.buffer.read()))"],
    { input: body, maxBuffer: 256 * 1024 * 1024 },
  );
}

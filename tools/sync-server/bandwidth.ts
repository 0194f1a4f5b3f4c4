// A bandwidth cap shared by every response of one stand-in, as one link
// would be: bodies go out in slices, each slice waiting for its share of the
// bytes per second.
import type { ServerResponse } from "node:http";

const SLICE_BYTES = 16_384;

export class BandwidthCap {
  /** Bytes per second; 0 sends at full speed. */
  bytesPerSecond = 0;
  private nextFreeAt = 0;

  /** Writes the body and ends the response; stops early when the client goes away. */
  async send(res: ServerResponse, body: Buffer): Promise<void> {
    for (let pos = 0; pos < body.length; pos += SLICE_BYTES) {
      if (res.destroyed) return;
      const slice = body.subarray(pos, Math.min(pos + SLICE_BYTES, body.length));
      if (this.bytesPerSecond > 0) {
        const now = performance.now();
        const start = Math.max(now, this.nextFreeAt);
        this.nextFreeAt = start + (slice.length * 1000) / this.bytesPerSecond;
        if (start > now) await new Promise((resolve) => setTimeout(resolve, start - now));
      }
      if (!res.write(slice)) await new Promise((resolve) => res.once("drain", resolve));
    }
    res.end();
  }
}

/** The cap of the stand-in that is answering a response. */
export const capOfResponse = new WeakMap<ServerResponse, BandwidthCap>();

/** Counts the body bytes a response writes. */
export function countBodyBytes(res: ServerResponse, onCount: (bytes: number) => void): void {
  let sent = 0;
  const count = (chunk: unknown) => {
    if (typeof chunk === "string") sent += Buffer.byteLength(chunk);
    else if (chunk instanceof Uint8Array) sent += chunk.byteLength;
    onCount(sent);
  };
  const write = res.write.bind(res) as (...args: unknown[]) => boolean;
  const end = res.end.bind(res) as (...args: unknown[]) => ServerResponse;
  res.write = ((chunk: unknown, ...rest: unknown[]) => {
    count(chunk);
    return write(chunk, ...rest);
  }) as ServerResponse["write"];
  res.end = ((chunk?: unknown, ...rest: unknown[]) => {
    if (chunk !== undefined && typeof chunk !== "function") count(chunk);
    return end(chunk, ...rest);
  }) as ServerResponse["end"];
}

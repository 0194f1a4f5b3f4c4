// The part of XMLHttpRequest that uploads use, over node:http, for tests in
// Node. Like a browser it follows redirects and reports the final responseURL.
import { request } from "node:http";

const PROGRESS_STEP = 64 * 1024;
const MAX_REDIRECTS = 5;

export class NodeXhr {
  status = 0;
  responseText = "";
  responseURL = "";
  upload: { onprogress: ((event: { loaded: number; total: number }) => void) | null } = {
    onprogress: null,
  };
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onabort: (() => void) | null = null;
  private method = "GET";
  private url = "";
  private readonly headers: Record<string, string> = {};
  private responseHeaders: Record<string, string | string[] | undefined> = {};
  private aborted = false;
  private current: ReturnType<typeof request> | null = null;

  open(method: string, url: string): void {
    this.method = method;
    this.url = url;
  }

  setRequestHeader(name: string, value: string): void {
    this.headers[name] = value;
  }

  getResponseHeader(name: string): string | null {
    const value = this.responseHeaders[name.toLowerCase()];
    return Array.isArray(value) ? value.join(", ") : (value ?? null);
  }

  abort(): void {
    if (this.aborted) return;
    this.aborted = true;
    this.current?.destroy();
    this.onabort?.();
  }

  send(body: Blob): void {
    void body.arrayBuffer().then((buffer) => this.go(this.url, Buffer.from(buffer), 0));
  }

  private go(url: string, body: Buffer, hops: number): void {
    if (this.aborted) return;
    const req = request(url, {
      method: this.method,
      headers: { ...this.headers, "Content-Length": String(body.length) },
    });
    this.current = req;
    req.on("error", () => {
      if (!this.aborted) this.onerror?.();
    });
    req.on("response", (res) => {
      const chunks: Buffer[] = [];
      res.on("data", (c: Buffer) => chunks.push(c));
      res.on("end", () => {
        if (this.aborted) return;
        const location = res.headers.location;
        if (
          res.statusCode &&
          res.statusCode >= 300 &&
          res.statusCode < 400 &&
          location &&
          hops < MAX_REDIRECTS
        ) {
          this.go(new URL(location, url).href, body, hops + 1);
          return;
        }
        this.status = res.statusCode ?? 0;
        this.responseHeaders = res.headers;
        this.responseText = Buffer.concat(chunks).toString("utf8");
        this.responseURL = url;
        this.onload?.();
      });
    });
    let offset = 0;
    const writeNext = () => {
      if (this.aborted) return;
      if (offset >= body.length) {
        req.end();
        return;
      }
      const end = Math.min(body.length, offset + PROGRESS_STEP);
      req.write(body.subarray(offset, end), () => {
        offset = end;
        this.upload.onprogress?.({ loaded: offset, total: body.length });
        writeNext();
      });
    };
    writeNext();
  }
}

export const createNodeXhr = () => new NodeXhr() as unknown as XMLHttpRequest;

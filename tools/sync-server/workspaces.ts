// Workspace content as tests lay it out: the snapshot metadata and gzip file,
// the NDJSON stream (one line per write), and the single JSON reply.
import type { IncomingMessage, ServerResponse } from "node:http";
import { createHash } from "node:crypto";
import { gzipSync } from "node:zlib";
import type { Fault } from "./faults";
import { sendBytes, sendJson } from "./http";

export interface WorkspaceFixture {
  /** The snapshot file's content; it is served gzip-compressed with its checksum. */
  snapshot?: {
    cursor: number;
    headCursor: number;
    payload: Record<string, unknown>;
    checksum?: string;
    /** The file as served, when a test made it with outside tools. */
    gzipped?: Buffer;
  };
  /** Events of the stream, one JSON line each. */
  stream?: unknown[];
  /** The reply of GET /api/sync/workspace/{id} (and ?mode=snapshot). */
  reply?: unknown;
}

export class WorkspaceStore {
  readonly fixtures = new Map<string, WorkspaceFixture>();

  route(req: IncomingMessage, res: ServerResponse, url: URL, fault: Fault | null): boolean {
    const m = /^\/api\/sync\/workspace\/([^/]+)(\/stream|\/snapshots\/([^/]+))?$/.exec(
      url.pathname,
    );
    if (!m || req.method !== "GET") return false;
    const fixture = this.fixtures.get(decodeURIComponent(m[1]!));
    if (!fixture) {
      sendJson(res, 404, { detail: "workspace not found" });
      return true;
    }
    if (m[2] === "/stream") {
      if (!fixture.stream) return notFound(res);
      const body = Buffer.from(
        fixture.stream.map((event) => `${JSON.stringify(event)}\n`).join(""),
      );
      sendBytes(res, 200, { "Content-Type": "application/x-ndjson" }, body, fault);
      return true;
    }
    const snapshot = fixture.snapshot;
    if (m[3]) {
      if (!snapshot) return notFound(res);
      sendBytes(
        res,
        200,
        { "Content-Type": "application/gzip" },
        snapshot.gzipped ?? gzipSync(JSON.stringify(snapshot.payload)),
        fault,
      );
      return true;
    }
    if (url.searchParams.get("mode") === "meta") {
      if (!snapshot) {
        sendJson(res, 200, { snapshot_available: false });
        return true;
      }
      const text = JSON.stringify(snapshot.payload);
      sendJson(res, 200, {
        snapshot_available: true,
        snapshot_cursor: snapshot.cursor,
        head_cursor: snapshot.headCursor,
        download_url: `${url.pathname}/snapshots/latest.json.gz`,
        checksum_sha256: snapshot.checksum ?? createHash("sha256").update(text).digest("hex"),
      });
      return true;
    }
    if (fixture.reply === undefined) return notFound(res);
    sendJson(res, 200, fixture.reply, {}, fault);
    return true;
  }
}

function notFound(res: ServerResponse): true {
  sendJson(res, 404, { detail: "Not Found" });
  return true;
}

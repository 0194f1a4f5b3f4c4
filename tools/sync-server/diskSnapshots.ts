// The server's snapshot store of workspace milestones: list (per workspace or
// all), create, get with the payload, delete; a missing one answers 404.
import type { IncomingMessage, ServerResponse } from "node:http";
import { sendJson } from "./http";

type Snapshot = Record<string, unknown> & { id: string; workspaceId: string };

export class DiskSnapshotStore {
  readonly snapshots = new Map<string, Snapshot>();

  route(req: IncomingMessage, res: ServerResponse, url: URL, body: unknown): boolean {
    const m = /^\/api\/snapshots(?:\/([^/]+))?$/.exec(url.pathname);
    if (!m) return false;
    const id = m[1] ? decodeURIComponent(m[1]) : undefined;
    const method = req.method ?? "GET";
    if (!id && method === "GET") {
      const workspaceId = url.searchParams.get("workspaceId");
      const snapshots = [...this.snapshots.values()]
        .filter((s) => !workspaceId || s.workspaceId === workspaceId)
        .map(({ payload: _payload, ...meta }) => meta);
      sendJson(res, 200, { snapshots });
      return true;
    }
    if (!id && method === "POST") {
      const record = body as Partial<Snapshot> | null;
      if (!record || typeof record.id !== "string" || typeof record.workspaceId !== "string") {
        sendJson(res, 422, { detail: "snapshot needs id and workspaceId" });
        return true;
      }
      this.snapshots.set(record.id, record as Snapshot);
      const { payload: _payload, ...meta } = record;
      sendJson(res, 200, meta);
      return true;
    }
    if (!id) return false;
    const found = this.snapshots.get(id);
    if (!found) {
      sendJson(res, 404, { detail: "snapshot not found" });
      return true;
    }
    if (method === "GET") sendJson(res, 200, found);
    else if (method === "DELETE") {
      this.snapshots.delete(id);
      sendJson(res, 200, { ok: true });
    } else return false;
    return true;
  }
}

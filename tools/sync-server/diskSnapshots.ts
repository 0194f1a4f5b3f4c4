// The server's snapshot store of workspace milestones: list (per workspace or
// all), create, get with the payload, delete; a missing one answers 404, and so
// does one another account made.
import type { IncomingMessage, ServerResponse } from "node:http";
import { sendJson } from "./http";

type Snapshot = Record<string, unknown> & { id: string; workspaceId: string };

export class DiskSnapshotStore {
  readonly snapshots = new Map<string, Snapshot>();
  /** Snapshot id to the account that made it. */
  private readonly owners = new Map<string, string>();

  route(
    req: IncomingMessage,
    res: ServerResponse,
    url: URL,
    body: unknown,
    accountId: string,
  ): boolean {
    const m = /^\/api\/snapshots(?:\/([^/]+))?$/.exec(url.pathname);
    if (!m) return false;
    const id = m[1] ? decodeURIComponent(m[1]) : undefined;
    const method = req.method ?? "GET";
    if (!id && method === "GET") {
      const workspaceId = url.searchParams.get("workspaceId");
      const snapshots = [...this.snapshots.values()]
        .filter((s) => this.owners.get(s.id) === accountId)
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
      const owner = this.owners.get(record.id);
      if (owner !== undefined && owner !== accountId) {
        sendJson(res, 409, { detail: "snapshot id is taken", code: "CONFLICT" });
        return true;
      }
      this.snapshots.set(record.id, record as Snapshot);
      this.owners.set(record.id, accountId);
      const { payload: _payload, ...meta } = record;
      sendJson(res, 200, meta);
      return true;
    }
    if (!id) return false;
    const found = this.owners.get(id) === accountId ? this.snapshots.get(id) : undefined;
    if (!found) {
      sendJson(res, 404, { detail: "snapshot not found" });
      return true;
    }
    if (method === "GET") sendJson(res, 200, found);
    else if (method === "DELETE") {
      this.snapshots.delete(id);
      this.owners.delete(id);
      sendJson(res, 200, { ok: true });
    } else return false;
    return true;
  }
}

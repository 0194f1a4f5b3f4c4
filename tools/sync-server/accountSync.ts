// Per-account sync: each account has its own op log, the state that log
// reduces to (newest op per entity by timestamp, then opId), the metadata a
// new device bootstraps from, and the switches tests pull to make the log
// misbehave (an expired or lost cursor, unknown collections, held pushes).
import type { IncomingMessage, ServerResponse } from "node:http";
import type { Fault } from "./faults";
import { sendJson } from "./http";
import { SyncOpLog, type StoredOp } from "./ops";

type Json = Record<string, unknown>;

const METADATA_COLLECTIONS = {
  folders: "folders",
  documents: "documents",
  toolPresets: "toolPresets",
};
const entityKey = (op: Pick<StoredOp, "collection" | "entityId">) =>
  `${op.collection}\u0000${op.entityId}`;

const newer = (a: StoredOp, b: StoredOp | undefined) =>
  !b || a.timestamp > b.timestamp || (a.timestamp === b.timestamp && a.opId > b.opId);

/** The newest op of every entity (deletes included), in cursor order. */
export function reduceOps(ops: readonly StoredOp[]): Map<string, StoredOp> {
  const newest = new Map<string, StoredOp>();
  for (const op of ops) if (newer(op, newest.get(entityKey(op)))) newest.set(entityKey(op), op);
  return newest;
}

/** Live records per collection and entity, as a reduce of the log leaves them. */
export function reducedState(ops: readonly StoredOp[]): Record<string, Record<string, unknown>> {
  const state: Record<string, Record<string, unknown>> = {};
  for (const op of reduceOps(ops).values()) {
    if (op.action === "delete") continue;
    (state[op.collection] ??= {})[op.entityId] = op.value;
  }
  return state;
}

interface HeldPush {
  release: () => void;
}

export class AccountSyncLogs {
  private readonly logs = new Map<string, SyncOpLog>();
  /** Collections a push refuses with a 422 `literal_error` on `collection`. */
  unknownCollections = new Set<string>();
  /** Pushes still to hold before answering. */
  holdPushes = 0;
  private readonly held: HeldPush[] = [];
  /** Every push body taken, in order (accepted or not). */
  readonly pushed: { accountId: string; operations: unknown[] }[] = [];

  constructor(defaultLog: SyncOpLog, defaultAccount = "acct-1") {
    this.logs.set(defaultAccount, defaultLog);
  }

  logOf(accountId: string): SyncOpLog {
    let log = this.logs.get(accountId);
    if (!log) this.logs.set(accountId, (log = new SyncOpLog()));
    return log;
  }

  route(
    req: IncomingMessage,
    res: ServerResponse,
    url: URL,
    body: Json,
    fault: Fault | null,
    accountId: string,
  ): boolean {
    const log = this.logOf(accountId);
    if (url.pathname === "/api/trash/purge" && req.method === "POST") {
      sendJson(res, 200, { purged_workspace_ids: this.purge(log, body) }, {}, fault);
      return true;
    }
    const evict = /^\/api\/workspaces\/([^/]+)\/evict-cloud$/.exec(url.pathname);
    if (evict && req.method === "POST") {
      this.drop(log, [decodeURIComponent(evict[1]!)]);
      sendJson(res, 200, { ok: true }, {}, fault);
      return true;
    }
    if (url.pathname === "/api/sync/bootstrap-metadata" && req.method === "GET") {
      sendJson(res, 200, this.bootstrap(log), {}, fault);
      return true;
    }
    if (url.pathname === "/api/sync/ops" && req.method === "GET") {
      const workspaceId = url.searchParams.get("workspaceId");
      if (workspaceId)
        url.searchParams.set("documentIds", this.documentsOf(log, workspaceId).join(","));
    }
    if (url.pathname === "/api/sync/ops" && req.method === "POST") {
      this.pushed.push({
        accountId,
        operations: Array.isArray(body.operations) ? body.operations : [],
      });
      const refused = this.refuseUnknown(body.operations);
      if (refused.length) {
        sendJson(res, 422, { detail: refused }, {}, fault);
        return true;
      }
      if (this.holdPushes > 0) {
        this.holdPushes -= 1;
        this.held.push({ release: () => log.route(req, res, url, body, fault) });
        return true;
      }
    }
    return log.route(req, res, url, body, fault);
  }

  /** Answers the held pushes (as the server would once it recovers). */
  releaseHeld(): number {
    const taken = this.held.splice(0);
    for (const push of taken) push.release();
    return taken.length;
  }

  /** The workspace and every document whose record names it as parent. */
  /** The trashed workspaces asked for (or all of them) leave the log with their documents. */
  private purge(log: SyncOpLog, body: Json): string[] {
    const documents = reducedState(log.ops).documents ?? {};
    const trashed = Object.entries(documents)
      .filter(([, d]) => typeof (d as Json | null)?.trashedAt === "number")
      .filter(([, d]) => !(d as Json).parentWorkspaceId)
      .map(([id]) => id);
    const asked = Array.isArray(body.workspace_ids) ? body.workspace_ids.map(String) : [];
    const purged = body.all === true ? trashed : trashed.filter((id) => asked.includes(id));
    this.drop(log, purged);
    return purged;
  }

  /** Removes every op of these workspaces and their children, as if never written. */
  private drop(log: SyncOpLog, workspaceIds: readonly string[]): void {
    const gone = new Set(workspaceIds.flatMap((id) => this.documentsOf(log, id)));
    const kept = log.ops.filter((op) => !gone.has(op.documentId));
    log.removedHead = log.headCursor;
    log.ops.splice(0, log.ops.length, ...kept);
  }

  private documentsOf(log: SyncOpLog, workspaceId: string): string[] {
    const documents = reducedState(log.ops).documents ?? {};
    const ids = new Set([workspaceId]);
    for (const [id, record] of Object.entries(documents)) {
      if ((record as Json | null)?.parentWorkspaceId === workspaceId) ids.add(id);
    }
    return [...ids];
  }

  private refuseUnknown(operations: unknown): unknown[] {
    if (!Array.isArray(operations) || this.unknownCollections.size === 0) return [];
    return operations.flatMap((op, index) =>
      this.unknownCollections.has(String((op as Json | null)?.collection))
        ? [
            {
              type: "literal_error",
              loc: ["body", "operations", index, "collection"],
              msg: "Input should be a known collection",
            },
          ]
        : [],
    );
  }

  private bootstrap(log: SyncOpLog): Json {
    const reply: Json = { cursor: log.headCursor, versions: {} };
    const versions = reply.versions as Record<string, Record<string, Json>>;
    for (const name of Object.values(METADATA_COLLECTIONS)) reply[name] = [];
    for (const op of reduceOps(log.ops).values()) {
      if (!(op.collection in METADATA_COLLECTIONS)) continue;
      (versions[op.collection] ??= {})[op.entityId] = {
        documentId: op.documentId,
        timestamp: op.timestamp,
        opId: op.opId,
      };
      if (op.action !== "delete" && op.value && typeof op.value === "object")
        (reply[op.collection] as unknown[]).push({ ...(op.value as Json), id: op.entityId });
    }
    if (log.sessionState !== null) reply.sessionState = log.sessionState;
    return reply;
  }

  /** The control routes under /__control/sync/; null when the path is not one of them. */
  control(method: string, path: string, body: Json): Json | null {
    const accountId = typeof body.accountId === "string" ? body.accountId : "acct-1";
    const log = this.logOf(accountId);
    switch (`${method} ${path}`) {
      case "POST /__control/sync/expire": {
        // Cursors below the head are no longer retained.
        log.oldestRetainedCursor =
          typeof body.oldestRetainedCursor === "number"
            ? body.oldestRetainedCursor
            : log.headCursor;
        return { ok: true, oldestRetainedCursor: log.oldestRetainedCursor };
      }
      case "POST /__control/sync/rewind": {
        // A restored server: everything above `keep` is gone, so clients are ahead.
        const keep = typeof body.keep === "number" ? body.keep : 0;
        const cut = log.ops.findIndex((op) => op.cursor > keep);
        if (cut >= 0) log.ops.splice(cut);
        return { ok: true, headCursor: log.headCursor };
      }
      case "POST /__control/sync/unknown-collections":
        this.unknownCollections = new Set(
          Array.isArray(body.collections) ? body.collections.map(String) : [],
        );
        return { ok: true };
      case "POST /__control/sync/hold-pushes":
        this.holdPushes = typeof body.count === "number" ? body.count : 1;
        return { ok: true };
      case "POST /__control/sync/release":
        this.holdPushes = 0;
        return { ok: true, released: this.releaseHeld() };
      case "POST /__control/sync/state":
        return {
          headCursor: log.headCursor,
          oldestRetainedCursor: log.oldestRetainedCursor,
          state: reducedState(log.ops),
          opIds: log.ops.map((op) => op.opId),
        };
    }
    return null;
  }
}

// Sync operations: push (a repeated opId is accepted and ignored), pull by
// cursor, and the retained cursor window.
import type { IncomingMessage, ServerResponse } from "node:http";
import type { Fault } from "./faults";
import { sendJson } from "./http";

const ACTIONS = new Set(["put", "patch", "delete"]);
const PULL_LIMIT = 1000;

export interface StoredOp {
  opId: string;
  documentId: string;
  collection: string;
  entityId: string;
  timestamp: number;
  action: string;
  value?: unknown;
  /** The AI batch that wrote the op, when one did. */
  batchId?: string;
  cursor: number;
}

type EntityKey = Pick<StoredOp, "documentId" | "collection" | "entityId">;
const keyOf = (op: EntityKey) => JSON.stringify([op.documentId, op.collection, op.entityId]);

export class SyncOpLog {
  readonly ops: StoredOp[] = [];
  private readonly seen = new Set<string>();
  /** Ops the room stored that a push of the same opId has not replaced yet. */
  private readonly roomCopies = new Map<string, StoredOp>();
  /** Cursors below this were dropped by the server. */
  oldestRetainedCursor = 0;
  sessionState: unknown = null;

  /** The head before ops were removed (a purge): cursors never go back. */
  removedHead = 0;

  get headCursor(): number {
    return Math.max(this.removedHead, this.ops.length ? this.ops[this.ops.length - 1]!.cursor : 0);
  }

  /**
   * An op the collaboration room accepted: stored with the next cursor, or, when its
   * opId was taken before, the stored one (null when that was dropped since).
   */
  appendFromRoom(op: Omit<StoredOp, "cursor">): { stored: StoredOp | null; fresh: boolean } {
    if (this.seen.has(op.opId)) {
      return { stored: this.ops.find((o) => o.opId === op.opId) ?? null, fresh: false };
    }
    this.seen.add(op.opId);
    const stored: StoredOp = { ...op, cursor: this.headCursor + 1 };
    this.ops.push(stored);
    this.roomCopies.set(op.opId, stored);
    return { stored, fresh: true };
  }

  route(
    req: IncomingMessage,
    res: ServerResponse,
    url: URL,
    body: Record<string, unknown>,
    fault: Fault | null,
  ): boolean {
    if (url.pathname === "/api/sync/cursor-window" && req.method === "GET") {
      sendJson(
        res,
        200,
        { oldestRetainedCursor: this.oldestRetainedCursor, headCursor: this.headCursor },
        {},
        fault,
      );
      return true;
    }
    const batch = /^\/api\/sync\/batches\/([^/]+)\/revert$/.exec(url.pathname);
    if (batch && req.method === "POST") {
      const reply = this.revert(decodeURIComponent(batch[1]!), body.skipModified !== false);
      if (reply) sendJson(res, 200, reply, {}, fault);
      else sendJson(res, 404, { detail: "batch not found" }, {}, fault);
      return true;
    }
    if (url.pathname !== "/api/sync/ops") return false;
    if (req.method === "POST") {
      this.push(res, body, fault);
      return true;
    }
    if (req.method === "GET") {
      this.pull(res, url, fault);
      return true;
    }
    return false;
  }

  private push(res: ServerResponse, body: Record<string, unknown>, fault: Fault | null): void {
    if (!Array.isArray(body.operations)) {
      sendJson(res, 422, { detail: [{ type: "missing", loc: ["body", "operations"] }] });
      return;
    }
    const issues = body.operations.flatMap((op, index) => validate(op, index));
    if (issues.length) {
      sendJson(res, 422, { detail: issues });
      return;
    }
    let accepted = 0;
    for (const op of body.operations as StoredOp[]) {
      if (this.seen.has(op.opId)) {
        // The room may have stored a thinned copy of this op; the pushed one is whole.
        const live = this.roomCopies.get(op.opId);
        if (live) live.value = op.value;
        this.roomCopies.delete(op.opId);
        continue;
      }
      this.seen.add(op.opId);
      this.ops.push({ ...op, cursor: this.headCursor + 1 });
      accepted++;
    }
    if (body.sessionState !== undefined) this.sessionState = body.sessionState;
    sendJson(
      res,
      200,
      { accepted, cursor: this.headCursor, sessionState: body.sessionState ?? null },
      {},
      fault,
    );
  }

  /**
   * Puts every entity the batch wrote back to its value before the batch, as
   * new ops; with `skipModified`, an entity written after the batch is kept.
   */
  revert(batchId: string, skipModified: boolean) {
    const ops = this.ops.filter((op) => op.batchId === batchId);
    if (!ops.length) return undefined;
    const first = ops[0]!.cursor;
    const last = ops[ops.length - 1]!.cursor;
    const entities = new Map(ops.map((op) => [keyOf(op), op as EntityKey]));
    const reverted: EntityKey[] = [];
    const skipped: EntityKey[] = [];
    for (const [key, entity] of entities) {
      const after = this.ops.some(
        (op) => op.cursor > last && op.batchId !== batchId && keyOf(op) === key,
      );
      const plain = {
        documentId: entity.documentId,
        collection: entity.collection,
        entityId: entity.entityId,
      };
      if (after && skipModified) {
        skipped.push(plain);
        continue;
      }
      const before = this.ops.filter((op) => op.cursor < first && keyOf(op) === key).at(-1);
      const restore =
        before && before.action !== "delete"
          ? { action: "put", value: before.value }
          : { action: "delete" };
      this.ops.push({
        ...plain,
        ...restore,
        opId: `revert-${batchId}-${this.headCursor + 1}`,
        timestamp: Date.now(),
        cursor: this.headCursor + 1,
      });
      reverted.push(plain);
    }
    return { reverted, skipped };
  }

  private pull(res: ServerResponse, url: URL, fault: Fault | null): void {
    const since = Number(url.searchParams.get("since") ?? "0");
    const limit = Math.min(
      PULL_LIMIT,
      Number(url.searchParams.get("limit") ?? PULL_LIMIT) || PULL_LIMIT,
    );
    const untilText = url.searchParams.get("until");
    const until = untilText === null ? Infinity : Number(untilText);
    // A workspace's window spans its own documents, listed by the caller.
    const listed = url.searchParams.get("documentIds") ?? url.searchParams.get("workspaceId");
    const documents = listed ? new Set(listed.split(",")) : null;
    if (!Number.isSafeInteger(since) || since < 0) {
      sendJson(res, 422, { detail: [{ type: "int_parsing", loc: ["query", "since"] }] });
      return;
    }
    const window = { oldestRetainedCursor: this.oldestRetainedCursor, headCursor: this.headCursor };
    if (since > 0 && since < this.oldestRetainedCursor) {
      sendJson(res, 409, { detail: { code: "cursor_expired", ...window } });
      return;
    }
    if (since > this.headCursor) {
      sendJson(res, 409, { detail: { code: "cursor_ahead", ...window } });
      return;
    }
    const matching = this.ops.filter(
      (op) =>
        op.cursor > since && op.cursor <= until && (!documents || documents.has(op.documentId)),
    );
    const page = matching.slice(0, limit);
    const cursor = page.length ? page[page.length - 1]!.cursor : Math.min(this.headCursor, until);
    sendJson(res, 200, { operations: page, cursor, hasMore: matching.length > limit }, {}, fault);
  }
}

function validate(op: unknown, index: number): unknown[] {
  if (!op || typeof op !== "object")
    return [{ type: "model_type", loc: ["body", "operations", index] }];
  const record = op as Record<string, unknown>;
  const issues: unknown[] = [];
  for (const field of ["opId", "documentId", "collection", "entityId"]) {
    if (typeof record[field] !== "string" || record[field] === "") {
      issues.push({ type: "string_type", loc: ["body", "operations", index, field] });
    }
  }
  if (!ACTIONS.has(String(record.action))) {
    issues.push({ type: "literal_error", loc: ["body", "operations", index, "action"] });
  }
  return issues;
}

// The server's cloud snapshots of single documents: list and save per
// document. A snapshot saved again under its id replaces the earlier copy, so
// a retried automatic snapshot is kept once. A document's snapshots belong to
// the account that saved its first one: another account neither sees nor adds.
import type { IncomingMessage, ServerResponse } from "node:http";
import { sendJson } from "./http";

type Json = Record<string, unknown>;
const isRecord = (value: unknown): value is Json =>
  value !== null && typeof value === "object" && !Array.isArray(value);

/** Why the body is not a snapshot of this document, or null. */
function refusalOf(documentId: string, body: unknown): string | null {
  if (!isRecord(body)) return "snapshot must be an object";
  if (typeof body.id !== "string" || body.id === "") return "snapshot needs an id";
  if (typeof body.createdAt !== "number" || !Number.isFinite(body.createdAt))
    return "snapshot needs createdAt";
  const state = body.state;
  if (!isRecord(state) || !isRecord(state.document)) return "snapshot needs state.document";
  if (state.document.id !== documentId) return "snapshot is of another document";
  return null;
}

export class DocumentSnapshotStore {
  /** Document id to its snapshots, oldest first. */
  readonly snapshots = new Map<string, Json[]>();
  /** Document id to the account its snapshots belong to. */
  private readonly owners = new Map<string, string>();

  route(
    req: IncomingMessage,
    res: ServerResponse,
    url: URL,
    body: unknown,
    accountId: string,
  ): boolean {
    const m = /^\/api\/documents\/([^/]+)\/snapshots$/.exec(url.pathname);
    if (!m) return false;
    const documentId = decodeURIComponent(m[1]!);
    const owner = this.owners.get(documentId);
    if (owner !== undefined && owner !== accountId) {
      sendJson(res, 404, { detail: "document not found", code: "NOT_FOUND" });
      return true;
    }
    const list = this.snapshots.get(documentId) ?? [];
    const method = req.method ?? "GET";
    if (method === "GET") {
      sendJson(res, 200, { snapshots: list });
      return true;
    }
    if (method !== "POST") return false;
    const refused = refusalOf(documentId, body);
    if (refused) {
      sendJson(res, 422, { detail: refused });
      return true;
    }
    const snapshot = body as Json;
    const kept = list.filter((s) => s.id !== snapshot.id);
    kept.push(snapshot);
    this.snapshots.set(documentId, kept);
    this.owners.set(documentId, accountId);
    sendJson(res, 200, { ok: true, id: snapshot.id, createdAt: snapshot.createdAt });
    return true;
  }
}

// Saving a copy of a shared workspace in the stand-in: POST
// /api/workspaces/<id>/fork with the account's token and the share's token
// (and session) writes a copy under new ids into the account's own log; and
// the account service's web login page, /login?next=<address on this server>.
import type { IncomingMessage, ServerResponse } from "node:http";
import { randomUUID } from "node:crypto";
import { header, sendJson } from "./http";
import type { AccountBook } from "./accounts";
import type { AccountSyncLogs } from "./accountSync";
import type { ShareStore } from "./shares";

type Json = Record<string, unknown>;
const CONTENT = ["strokes", "notes", "clips", "images", "spatialLinks", "pageFrames", "docRefs"];

const escapeHtml = (text: string) => text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

/** Op ids as the client makes them: a zero-padded millisecond counter and a UUID. */
let counter = 0;
const opId = () =>
  `${String(Date.now() * 1000 + (counter++ % 1000)).padStart(16, "0")}-${randomUUID()}`;

export class ShareForks {
  constructor(
    private readonly accounts: AccountBook,
    private readonly shares: ShareStore,
    private readonly syncLogs: AccountSyncLogs,
  ) {}

  /** The fork and login routes; false when the path is neither. */
  route(req: IncomingMessage, res: ServerResponse, url: URL, json: unknown): boolean {
    if (url.pathname === "/login" && req.method === "GET") {
      this.login(res, url, req);
      return true;
    }
    const fork = /^\/api\/workspaces\/([^/]+)\/fork$/.exec(url.pathname);
    if (!fork || req.method !== "POST") return false;
    const bearer = /^Bearer (.+)$/.exec(header(req, "authorization") ?? "")?.[1];
    const refused = this.accounts.refusal(bearer);
    if (refused) {
      sendJson(res, refused.status, refused.body);
      return true;
    }
    const body = (json && typeof json === "object" ? json : {}) as Json;
    const accountId = this.accounts.tokens.get(bearer!)!;
    const workspaceId = decodeURIComponent(fork[1]!);
    const token = typeof body.share_token === "string" ? body.share_token : "";
    const share = token ? this.shares.resolve(token) : null;
    if (!share || share.workspaceId !== workspaceId) {
      sendJson(res, 404, { detail: "Share not found" });
      return true;
    }
    const session = typeof body.share_session === "string" ? body.share_session : undefined;
    if (!this.shares.admits(share, session)) {
      sendJson(res, 401, { detail: "Share password required" });
      return true;
    }
    if (!share.allow_fork_export) {
      sendJson(res, 403, { detail: "The owner does not allow copies" });
      return true;
    }
    const title =
      typeof body.title === "string" && body.title.trim() ? body.title.trim() : "工作区副本";
    sendJson(res, 200, { workspace_id: this.copy(share, accountId, title), title });
    return true;
  }

  /** Writes the shared workspace under new ids into the account's log; answers the new id. */
  private copy(share: Parameters<ShareStore["bootstrap"]>[0], accountId: string, title: string) {
    const state = this.shares.bootstrap(share);
    const workspace = state.workspace as Json;
    const documents = state.documents as Json[];
    // Every id of the copy is new; surface ids name their documents, so the text is rewritten.
    const ids = new Map<string, string>();
    ids.set(share.workspaceId, randomUUID());
    for (const doc of documents) ids.set(String(doc.id), randomUUID());
    for (const name of CONTENT)
      for (const row of (state[name] as Json[] | undefined) ?? [])
        ids.set(String(row.id), randomUUID());
    const pattern = new RegExp(
      [...ids.keys()].map((id) => id.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join("|"),
      "g",
    );
    const renamed = <T>(value: T): T =>
      JSON.parse(JSON.stringify(value).replace(pattern, (id) => ids.get(id)!)) as T;
    const log = this.syncLogs.logOf(accountId);
    const now = Date.now();
    const put = (collection: string, documentId: string, value: Json) =>
      log.appendFromRoom({
        opId: opId(),
        documentId,
        collection,
        entityId: String(value.id),
        timestamp: now,
        action: "put",
        value,
      });
    const newWorkspace: Json = { ...renamed(workspace), title, updatedAt: now };
    put("documents", String(newWorkspace.id), newWorkspace);
    for (const doc of documents) {
      const copy = renamed(doc);
      put("documents", String(copy.id), copy);
    }
    for (const name of CONTENT)
      for (const row of (state[name] as Json[] | undefined) ?? []) {
        const copy = renamed(row);
        const target = typeof copy.targetId === "string" ? copy.targetId : "";
        const owner =
          [...ids.values()].find((id) => target.includes(id)) ?? String(newWorkspace.id);
        put(name, typeof copy.docId === "string" ? copy.docId : owner, copy);
      }
    return String(newWorkspace.id);
  }

  /** A plain sign-in page that returns only to an address of this server. */
  private login(res: ServerResponse, url: URL, req: IncomingMessage) {
    const here = `http://${header(req, "host") ?? "127.0.0.1"}`;
    let next = new URL("/", here).href;
    try {
      const asked = new URL(url.searchParams.get("next") ?? "/", here);
      if (asked.origin === new URL(here).origin) next = asked.href;
    } catch {
      // An unreadable address returns to the start page.
    }
    const body = Buffer.from(
      `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>登录 Tarvik ID</title></head>` +
        `<body><h1>登录 Tarvik ID</h1><a id="next" href="${escapeHtml(next)}">返回</a></body></html>`,
    );
    res.writeHead(200, {
      "Content-Type": "text/html; charset=utf-8",
      "Content-Length": body.length,
      "Cache-Control": "no-store",
    });
    res.end(body);
  }
}

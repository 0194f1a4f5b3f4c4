// Stand-in for the sync server: in memory, on 127.0.0.1, bearer tokens fixed
// at start, never redirecting unless a test asks for it. A second listener
// plays the storage service that presigned and direct addresses point to.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { createServer as createTlsServer } from "node:https";
import { readFileSync } from "node:fs";
import type { AddressInfo, Socket } from "node:net";
import { randomUUID } from "node:crypto";
import { FaultBoard, faultFromJson, type Fault } from "./faults";
import { gunzipWithPython, header, readBody, sendBytes, sendHtml, sendJson } from "./http";
import { BlobStore, type BlobSettings } from "./blobs";
import { CONVERTER_NAME, convertPptx } from "./convert";
import { BandwidthCap, capOfResponse, countBodyBytes } from "./bandwidth";
import { SyncOpLog } from "./ops";
import { DiskSnapshotStore } from "./diskSnapshots";
import { DocumentSnapshotStore } from "./documentSnapshots";
import { AccountSyncLogs, reducedState } from "./accountSync";
import { WorkspaceStore } from "./workspaces";
import { AccountBook } from "./accounts";
import { makeThrowawayCa, startStandInOidc, type StandInOidc } from "./oidc";
import { CollabRooms, firstShareSource, roomSharesOf } from "./room";
import { serveStatic } from "./static";
import { INTEGRATIONS, Integrations } from "./integrations";
import { ShareBundles, shareStoreSource } from "./shareBundle";
import { ShareForks } from "./shareForks";
import { ShareStore } from "./shares";

export interface SyncServerOptions {
  tokens?: string[];
  shareTokens?: string[];
  blobs?: Partial<BlobSettings>;
  /** Answer /api/preferences (else 404, and /api/id/me carries the preferences). */
  preferences?: boolean;
  /** Bytes per second all response bodies share (none when absent or 0). */
  bandwidthBytesPerSecond?: number;
  /** A built front end served at the root, as a hosted deployment serves it. */
  webRoot?: string;
  /** The API port (else any free one). */
  port?: number;
  /** A folder for the single sign-on provider's throwaway CA: the provider runs when given. */
  oidcDir?: string;
  /** A folder for a throwaway CA: the API is also served over TLS (for wss: rooms) when given. */
  tlsDir?: string;
}

export interface LoggedRequest {
  port: "api" | "storage";
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  bodyBytes: number;
  /** Body bytes sent in the answer so far. */
  bytesSent: number;
  /** The client went away before the answer was complete. */
  clientAborted?: boolean;
  /** The body after gzip decoding, as text (JSON bodies only). */
  text?: string;
  gzipDecodedBy?: "python";
}

export interface SyncServer {
  url: string;
  storageUrl: string;
  controlToken: string;
  log: LoggedRequest[];
  faults: FaultBoard;
  blobs: BlobStore;
  accounts: AccountBook;
  /** The single sign-on provider, when started. */
  oidc: StandInOidc | null;
  ops: SyncOpLog;
  syncLogs: AccountSyncLogs;
  workspaces: WorkspaceStore;
  /** Cloud snapshots of single documents, per document id. */
  snapshots: Map<string, Record<string, unknown>[]>;
  bandwidth: BandwidthCap;
  /** Replies of /api/ocr and /api/math/eval, taken in order; a function gets the request's JSON. */
  recognition: RecognitionScript;
  integrations: Integrations;
  /** The collaboration rooms, on the API listener and the TLS one. */
  rooms: CollabRooms;
  /** The API over TLS with the certificate of `tlsCa` (with `tlsDir`). */
  tlsUrl: string | null;
  tlsCa: string | null;
  /** The TLS listener's own certificate (for clients that pin it rather than trust the CA). */
  tlsCert: string | null;
  shareBundles: ShareBundles;
  shares: ShareStore;
  close(): Promise<void>;
}

type ScriptedReply = unknown | ((request: Record<string, unknown>) => unknown);

export interface RecognitionScript {
  ocr: ScriptedReply[];
  math: ScriptedReply[];
}

// With nothing scripted, the stand-in recognises nothing and evaluates nothing.
const NO_OCR = (request: Record<string, unknown>) => ({
  clusterId: request.clusterId,
  available: false,
});
const NO_MATH = { evalStatus: "uncomputable" };

function scripted(
  queue: ScriptedReply[],
  fallback: ScriptedReply,
  request: Record<string, unknown>,
) {
  const next = queue.length > 0 ? queue.shift() : fallback;
  return typeof next === "function"
    ? (next as (r: Record<string, unknown>) => unknown)(request)
    : next;
}

const RECOGNITION_PATHS = new Set(["/api/ocr", "/api/math/eval"]);
// Pages served from this machine (the browser tests) and the desktop app's own page may call
// the stand-in across origins.
const LOOPBACK_ORIGIN = /^(http:\/\/(127\.0\.0\.1|localhost)(:\d+)?|velto-app:\/\/localhost)$/;
const EXPOSED_HEADERS =
  "ETag, Content-Range, Accept-Ranges, Content-Length, Content-Type, X-Velto-Error-Code, Retry-After, X-Velto-Converter";

/** Cross-origin headers for a loopback page; true when the request was a preflight and is answered. */
function cors(req: IncomingMessage, res: ServerResponse, credentials = true): boolean {
  const origin = header(req, "origin");
  if (!origin || !LOOPBACK_ORIGIN.test(origin)) return false;
  res.setHeader("Access-Control-Allow-Origin", origin);
  // Some account routes are asked with the session cookie.
  if (credentials) res.setHeader("Access-Control-Allow-Credentials", "true");
  res.setHeader("Vary", "Origin");
  res.setHeader("Access-Control-Expose-Headers", EXPOSED_HEADERS);
  if (req.method !== "OPTIONS" || !header(req, "access-control-request-method")) return false;
  res.writeHead(204, {
    "Access-Control-Allow-Methods": "GET, HEAD, POST, PUT, PATCH, DELETE",
    "Access-Control-Allow-Headers": header(req, "access-control-request-headers") ?? "",
    "Access-Control-Max-Age": "600",
  });
  res.end();
  return true;
}

const DEFAULT_BLOB_SETTINGS: BlobSettings = {
  presign: true,
  chunked: true,
  directUrls: true,
  supportsRange: true,
  directUrlTtlSec: 3600,
  multipartPartSize: 5 * 1024 * 1024,
  chunkSize: 0,
};

export async function startSyncServer(options: SyncServerOptions = {}): Promise<SyncServer> {
  const accounts = new AccountBook(options.tokens ?? ["test-token"]);
  const shareTokens = new Set(options.shareTokens ?? []);
  const faults = new FaultBoard();
  const log: LoggedRequest[] = [];
  const blobs = new BlobStore({ ...DEFAULT_BLOB_SETTINGS, ...options.blobs });
  const ops = new SyncOpLog();
  const syncLogs = new AccountSyncLogs(ops);
  const workspaces = new WorkspaceStore();
  const diskSnapshots = new DiskSnapshotStore();
  const documentSnapshots = new DocumentSnapshotStore();
  const recognition: RecognitionScript = { ocr: [], math: [] };
  const controlToken = randomUUID();
  let oidc: StandInOidc | null = null;
  const integrations = new Integrations();
  const rooms = new CollabRooms({ accounts, syncLogs, blobs });
  const shareBundles = new ShareBundles(controlToken);
  const shares = new ShareStore(accounts, syncLogs);
  shareBundles.source = shareStoreSource(shares, shareBundles.fixtures);
  rooms.shares = firstShareSource(rooms.book, roomSharesOf(shares));
  shares.presenceOf = (shareId) => rooms.participantsOf(shareId);
  shares.onChange((share, event) => rooms.shareChanged(share.id, event));
  const shareForks = new ShareForks(accounts, shares, syncLogs);
  let preferences: Record<string, unknown> = {};
  let sessionState: unknown = null;
  // Workspaces others share with the account, and its private drafts cut off from a share.
  let sharedWithMe: unknown[] = [];
  let detachedDrafts: { id: string; [field: string]: unknown }[] = [];
  const documents = new Map<string, unknown>();
  const sockets = new Set<Socket>();
  const bandwidth = new BandwidthCap();
  bandwidth.bytesPerSecond = options.bandwidthBytesPerSecond ?? 0;

  const handle = (port: "api" | "storage") => async (req: IncomingMessage, res: ServerResponse) => {
    try {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      const refuseCredentials =
        integrations.switches.refuseCredentials && url.pathname.startsWith(`${INTEGRATIONS}/`);
      if (cors(req, res, !refuseCredentials)) return;
      if (
        port === "api" &&
        options.webRoot &&
        !url.pathname.startsWith("/api/") &&
        !url.pathname.startsWith("/__control/") &&
        url.pathname !== "/login"
      )
        return serveStatic(options.webRoot, url.pathname, res);
      let body = await readBody(req);
      const entry: LoggedRequest = {
        port,
        method: req.method ?? "GET",
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        headers: Object.fromEntries(
          Object.entries(req.headers).map(([k, v]) => [
            k,
            Array.isArray(v) ? v.join(", ") : (v ?? ""),
          ]),
        ),
        bodyBytes: body.length,
        bytesSent: 0,
      };

      if (header(req, "content-encoding") === "gzip") {
        body = gunzipWithPython(body);
        entry.gzipDecodedBy = "python";
      }
      const isJson = (header(req, "content-type") ?? "").startsWith("application/json");
      if (isJson) entry.text = body.toString("utf8");
      if (url.pathname.startsWith("/__control/")) return control(req, res, url, body);
      log.push(entry);
      countBodyBytes(res, (bytes) => {
        entry.bytesSent = bytes;
      });
      capOfResponse.set(res, bandwidth);
      res.once("close", () => {
        if (!res.writableFinished) entry.clientAborted = true;
      });

      const fault = faults.take(req, url.pathname, port);
      if (fault?.delayMs) await new Promise((r) => setTimeout(r, fault.delayMs));
      if (fault?.redirectTo) {
        res.writeHead(302, { Location: fault.redirectTo, "Content-Length": 0 });
        res.end();
        return;
      }
      if (fault?.html) return sendHtml(res, fault.status ?? 502);
      if (fault?.status && fault.emptyBody)
        return sendBytes(res, fault.status, fault.headers ?? {}, Buffer.alloc(0));
      if (fault?.status) return sendJson(res, fault.status, fault.body ?? {}, fault.headers);

      if (port === "storage") return blobs.storage(req, res, url, body, fault);
      if (shareBundles.route(req, res, url, fault)) return;
      let json: unknown = undefined;
      if (isJson && body.length > 0) {
        try {
          json = JSON.parse(body.toString("utf8"));
        } catch {
          return sendJson(res, 400, { detail: "invalid JSON" });
        }
      }
      if (shares.route(req, res, url, json, bearerOf(req))) return;
      if (shareForks.route(req, res, url, json)) return;
      const refused = refusal(req, url);
      if (refused) return sendJson(res, refused.status, refused.body);
      route(req, res, url, body, json, fault);
    } catch (error) {
      if (!res.headersSent) sendJson(res, 500, { detail: String(error) });
      else res.destroy();
    }
  };

  const bearerOf = (req: IncomingMessage) =>
    /^Bearer (.+)$/.exec(header(req, "authorization") ?? "")?.[1];
  const UNAUTHORISED = {
    status: 401,
    body: { detail: "missing or invalid credentials", code: "UNAUTHORIZED" },
  };

  function refusal(req: IncomingMessage, url: URL): { status: number; body: object } | null {
    // A guest's recognition and evaluation go to the room's server with its share headers.
    const guestToken = header(req, "x-velto-share-token");
    if (RECOGNITION_PATHS.has(url.pathname) && guestToken !== undefined) {
      return !header(req, "authorization") && shareTokens.has(guestToken) ? null : UNAUTHORISED;
    }
    const share = /^\/api\/share\/([^/]+)\//.exec(url.pathname);
    if (share) {
      const token = header(req, "x-velto-share-token");
      return !header(req, "authorization") &&
        token === decodeURIComponent(share[1]!) &&
        (shareTokens.has(token) || shares.opens(token, header(req, "x-velto-share-session")))
        ? null
        : UNAUTHORISED;
    }
    if (accounts.isPublic(url.pathname)) return null;
    // The drive's own links and tickets carry their own signature.
    if (/^\/api\/integrations\/(upstream|stream)\//.test(url.pathname)) return null;
    return accounts.refusal(bearerOf(req));
  }

  function route(
    req: IncomingMessage,
    res: ServerResponse,
    url: URL,
    body: Buffer,
    json: unknown,
    fault: Fault | null,
  ) {
    const path = url.pathname;
    const method = req.method ?? "GET";
    const obj = (json && typeof json === "object" ? json : {}) as Record<string, unknown>;
    const accountId = accounts.tokens.get(bearerOf(req) ?? "") ?? "acct-1";
    const guestBlob = /^\/api\/share\/[^/]+\/blobs\/([0-9a-f]{64})$/.exec(path);
    if (guestBlob) {
      url.pathname = `/api/blobs/${guestBlob[1]}`;
      if (blobs.api(req, res, url, body, json, fault)) return;
    }
    if (path.startsWith("/api/blobs/") && blobs.api(req, res, url, body, json, fault)) return;
    if (path.startsWith(`${INTEGRATIONS}/`) && integrations.route(req, res, url, obj, fault))
      return;
    if (
      path.startsWith("/api/sync/ops") ||
      path.startsWith("/api/sync/batches/") ||
      path === "/api/sync/cursor-window" ||
      path === "/api/sync/bootstrap-metadata" ||
      path === "/api/trash/purge" ||
      /^\/api\/workspaces\/[^/]+\/evict-cloud$/.test(path)
    ) {
      if (syncLogs.route(req, res, url, obj, fault, accountId)) return;
    }
    if (path.startsWith("/api/sync/workspace/") && workspaces.route(req, res, url, fault)) return;
    if (path.startsWith("/api/snapshots") && diskSnapshots.route(req, res, url, json, accountId))
      return;
    if (documentSnapshots.route(req, res, url, json, accountId)) return;
    if (method === "POST" && path === "/api/convert/pptx") {
      void convertPptx(body).then((pdf) => {
        if (!pdf) return sendJson(res, 422, { detail: "not a presentation", code: "BAD_PPTX" });
        const headers = { "Content-Type": "application/pdf", "X-Velto-Converter": CONVERTER_NAME };
        sendBytes(res, 200, headers, Buffer.from(pdf), fault);
      });
      return;
    }
    if (oidc && path.startsWith("/api/auth/oidc/")) {
      const failed = (error: unknown) => sendJson(res, 500, { detail: String(error) });
      void oidc
        .route(req, res, path, obj)
        .then((done) => done || sendJson(res, 404, { detail: "Not Found" }))
        .catch(failed);
      return;
    }
    if (accounts.route(req, res, path, obj, bearerOf(req))) return;
    switch (`${method} ${path}`) {
      case "POST /api/ocr":
        return sendJson(res, 200, scripted(recognition.ocr, NO_OCR, obj));
      case "POST /api/math/eval":
        return sendJson(res, 200, scripted(recognition.math, NO_MATH, obj));
      case "GET /api/preferences":
        return options.preferences === false
          ? sendJson(res, 404, {})
          : sendJson(res, 200, preferences);
      case "PATCH /api/preferences":
        if (options.preferences === false) return sendJson(res, 404, {});
        preferences = { ...preferences, ...obj };
        return sendJson(res, 200, preferences);
      case "GET /api/id/me":
        return sendJson(res, 200, { ...accounts.me(bearerOf(req)), preferences });
      case "PATCH /api/id/me":
        preferences = { ...preferences, ...((obj.preferences as object) ?? {}) };
        return sendJson(res, 200, { ...accounts.me(bearerOf(req)), preferences });
      case "GET /api/sync/session":
        return sendJson(res, 200, { sessionState });
      case "PUT /api/sync/session":
        sessionState = json ?? null;
        return sendJson(res, 200, { ok: true });
      case "GET /api/documents":
        return sendJson(res, 200, [...documents.values()]);
      case "GET /api/workspaces/shared-with-me":
        return sendJson(res, 200, sharedWithMe);
      case "GET /api/private-drafts/detached":
        return sendJson(res, 200, {
          drafts: detachedDrafts.map(
            ({ id, workspace_title, expires_at, layer_count, stroke_count }) => ({
              id,
              workspace_title,
              expires_at,
              layer_count,
              stroke_count,
            }),
          ),
        });
      case "GET /api/storage/summary": {
        const size = (sha: unknown) =>
          (typeof sha === "string" ? blobs.blobs.get(sha)?.length : 0) ?? 0;
        const used = [...blobs.blobs.values()].reduce((n, b) => n + b.length, 0);
        // The account's own workspaces as its log reduces them, beside those laid out by tests.
        const account = accounts.tokens.get(bearerOf(req) ?? "") ?? "acct-1";
        const synced = reducedState(syncLogs.logOf(account).ops).documents ?? {};
        const workspaces = [
          ...documents.entries(),
          ...Object.entries(synced).map(([id, row]) => [`documents:${id}`, row] as const),
        ]
          .map(([key, row]) => [key, (row ?? {}) as Record<string, unknown>] as const)
          .filter(([key, d]) => key.startsWith("documents:") && !d.parentWorkspaceId)
          .map(([key, d]) => {
            const trashedAt = typeof d.trashedAt === "number" ? d.trashedAt : null;
            const bytes = size(d.sourceSha256);
            return {
              workspace_id: key.slice("documents:".length),
              title: typeof d.title === "string" ? d.title : "",
              bytes,
              blob_count: bytes > 0 ? 1 : 0,
              trashed_at: trashedAt,
              expires_at: trashedAt === null ? null : trashedAt + 2_592_000_000,
            };
          });
        return sendJson(res, 200, {
          quota_bytes: 53_687_091_200,
          unlimited: false,
          used_bytes: used,
          velto_used_bytes: used,
          sonnel_used_bytes: 0,
          trash_bytes: workspaces.reduce((n, w) => n + (w.trashed_at === null ? 0 : w.bytes), 0),
          max_file_bytes: 524_288_000,
          workspaces,
        });
      }
    }
    const draft = /^\/api\/private-drafts\/detached\/([^/]+)\/export$/.exec(path);
    if (draft && method === "POST") {
      const found = detachedDrafts.find((d) => d.id === decodeURIComponent(draft[1]!));
      if (!found) return sendJson(res, 404, { detail: "Not Found" });
      if (obj.format !== "json") return sendJson(res, 400, { detail: "format must be json" });
      return sendJson(res, 200, found);
    }
    const doc = /^\/api\/(documents|folders)\/([^/]+)$/.exec(path);
    if (doc && method === "PUT") {
      documents.set(`${doc[1]}:${doc[2]}`, obj);
      return sendJson(res, 200, { ok: true });
    }
    sendJson(res, 404, { detail: "Not Found" });
  }

  function control(req: IncomingMessage, res: ServerResponse, url: URL, body: Buffer) {
    if (shareBundles.control(req, res, url, body)) return;
    if (header(req, "x-control-token") !== controlToken)
      return sendJson(res, 403, { detail: "forbidden" });
    if (
      url.pathname.startsWith("/__control/acc") ||
      url.pathname === "/__control/sms" ||
      url.pathname.startsWith("/__control/sync/") ||
      url.pathname.startsWith("/__control/room/") ||
      url.pathname.startsWith("/__control/shares") ||
      url.pathname === "/__control/tokens"
    ) {
      let given: Record<string, unknown>;
      try {
        given = body.length ? (JSON.parse(body.toString("utf8")) as Record<string, unknown>) : {};
      } catch {
        return sendJson(res, 400, { detail: "invalid JSON" });
      }
      const answer =
        rooms.control(req.method ?? "GET", url.pathname, given) ??
        shares.control(req.method ?? "GET", url.pathname, given) ??
        syncLogs.control(req.method ?? "GET", url.pathname, given) ??
        accounts.control(req.method ?? "GET", url.pathname, given);
      return answer
        ? sendJson(res, 200, answer)
        : sendJson(res, 400, { detail: "bad control request" });
    }
    if (url.pathname === "/__control/faults" && req.method === "POST") {
      faults.add(faultFromJson(JSON.parse(body.toString("utf8"))));
      return sendJson(res, 200, { ok: true });
    }
    if (url.pathname === "/__control/faults" && req.method === "DELETE") {
      faults.clear();
      return sendJson(res, 200, { ok: true });
    }
    if (url.pathname === "/__control/log" && req.method === "DELETE") {
      log.length = 0;
      return sendJson(res, 200, { ok: true });
    }
    if (url.pathname === "/__control/log") return sendJson(res, 200, log);
    if (url.pathname === "/__control/bandwidth" && req.method === "POST") {
      const { bytesPerSecond } = JSON.parse(body.toString("utf8")) as { bytesPerSecond?: unknown };
      if (typeof bytesPerSecond !== "number" || !(bytesPerSecond >= 0))
        return sendJson(res, 400, { detail: "bytesPerSecond must be a number of at least 0" });
      bandwidth.bytesPerSecond = bytesPerSecond;
      return sendJson(res, 200, { ok: true });
    }
    if (url.pathname === "/__control/shared" && req.method === "PUT") {
      const given = JSON.parse(body.toString("utf8")) as { workspaces?: unknown; drafts?: unknown };
      sharedWithMe = Array.isArray(given.workspaces) ? given.workspaces : [];
      detachedDrafts = Array.isArray(given.drafts)
        ? given.drafts.filter(
            (d): d is { id: string } =>
              typeof d === "object" && d !== null && typeof (d as { id?: unknown }).id === "string",
          )
        : [];
      return sendJson(res, 200, { ok: true });
    }
    if (url.pathname === "/__control/integrations" && req.method === "POST") {
      const given = JSON.parse(body.toString("utf8")) as {
        switches?: Partial<Integrations["switches"]>;
        baiduConnected?: boolean;
        baiduFile?: { path: string; base64: string };
        webdavFile?: { path: string; base64: string };
      };
      Object.assign(integrations.switches, given.switches ?? {});
      if (given.baiduConnected !== undefined) integrations.baiduConnected = given.baiduConnected;
      const file = (f: { path: string; base64: string }) => Buffer.from(f.base64, "base64");
      const added = given.baiduFile
        ? integrations.addBaiduFile(given.baiduFile.path, file(given.baiduFile))
        : given.webdavFile
          ? integrations.addWebdavFile(given.webdavFile.path, file(given.webdavFile))
          : null;
      return sendJson(res, 200, {
        ok: true,
        id: added?.id ?? null,
        auth: integrations.authRequests,
      });
    }
    if (url.pathname === "/__control/blobs" && req.method === "PUT") {
      return sendJson(res, 200, { sha256: blobs.put(body) });
    }
    sendJson(res, 404, { detail: "Not Found" });
  }

  const listen = async (server: Server, at = 0) => {
    server.on("connection", (socket) => {
      sockets.add(socket);
      socket.on("close", () => sockets.delete(socket));
    });
    await new Promise<void>((resolve, reject) => {
      server.once("error", reject);
      server.listen(at, "127.0.0.1", resolve);
    });
    return `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  };
  const api = createServer(handle("api"));
  const storage = createServer(handle("storage"));
  const url = await listen(api, options.port ?? 0);
  rooms.attach(api);
  let tlsUrl: string | null = null;
  let tlsCa: string | null = null;
  let tlsCert: string | null = null;
  let tls: Server | null = null;
  if (options.tlsDir) {
    const files = makeThrowawayCa(options.tlsDir);
    tls = createTlsServer(
      { key: readFileSync(files.key), cert: readFileSync(files.cert) },
      handle("api"),
    );
    tlsUrl = (await listen(tls)).replace("http:", "https:");
    tlsCa = files.ca;
    tlsCert = files.cert;
    rooms.attach(tls);
  }
  const storageUrl = await listen(storage);
  blobs.storageBase = storageUrl;
  if (options.oidcDir)
    oidc = await startStandInOidc({ dir: options.oidcDir, accounts, serverUrl: url });
  integrations.apiBase = url;

  return {
    url,
    storageUrl,
    controlToken,
    log,
    faults,
    blobs,
    accounts,
    oidc,
    ops,
    syncLogs,
    workspaces,
    snapshots: documentSnapshots.snapshots,
    bandwidth,
    recognition,
    integrations,
    rooms,
    tlsUrl,
    tlsCa,
    tlsCert,
    shareBundles,
    shares,
    close: async () => {
      await oidc?.close();
      rooms.close();
      for (const socket of sockets) socket.destroy();
      const servers = tls ? [api, storage, tls] : [api, storage];
      await Promise.all(servers.map((s) => new Promise((r) => s.close(r))));
    },
  };
}

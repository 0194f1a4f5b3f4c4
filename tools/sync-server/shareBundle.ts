// Share bundles as a guest downloads them: the skeleton with one content
// segment per drawing surface, the meta segment and the operations since, the
// single-stage bundle of a snapshot and operations, and the chunks both name
// by their SHA-256. Tests may also lay out a bundle byte for byte (chunks made
// by outside tools) to see the client's checks fail where they must.
import type { IncomingMessage, ServerResponse } from "node:http";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { gzipSync } from "node:zlib";
import type { Fault } from "./faults";
import { header, sendBytes, sendJson } from "./http";

type Json = Record<string, unknown>;

export const DEFAULT_CHUNK_BYTES = 65_536;
const CONTENT = ["strokes", "notes", "clips", "images", "docRefs", "pageFrames"] as const;
const ENCODINGS = new Set(["identity", "gzip", "zstd"]);

/** A shared workspace at one cursor and the operations after it (each with its room cursor). */
export interface SharedWorkspace {
  bootstrap: Json;
  ops: Json[];
}

/** Who may read a share: the workspace, or the refusal to send. */
export type ShareOpening = SharedWorkspace | { status: number; body: Json };

/** Where shared workspaces come from (the share links' own store plugs in here). */
export interface ShareContentSource {
  open(token: string, sessionToken: string | undefined): ShareOpening | null;
}

/** A bundle laid out by a test: the replies as given and the chunk bodies as served. */
export interface RawShareLayout {
  skeleton?: unknown;
  bundle?: unknown;
  bootstrap?: unknown;
  /** Chunk hash → the body as sent, and its Content-Encoding when compressed. */
  chunks: Record<string, { base64: string; contentEncoding?: string }>;
}

export interface ShareBundleSwitches {
  /** The skeleton route is missing (404): the guest falls back to the bundle. */
  skeletonMissing: boolean;
  /** The bundle names its first snapshot chunk by a hash its bytes do not have. */
  brokenBundle: boolean;
  chunkBytes: number;
  /** The skeleton manifest's encoding whatever the guest asked for. */
  forceEncoding: string | null;
}

interface Prepared {
  skeleton: Json;
  bundle: Json;
}

const sha256 = (bytes: Buffer) => createHash("sha256").update(bytes).digest("hex");

function chunkList(bytes: Buffer, size: number, store: Map<string, Buffer>): string[] {
  const hashes: string[] = [];
  for (let at = 0; at < bytes.length; at += size) {
    const chunk = bytes.subarray(at, at + size);
    const hash = sha256(chunk);
    store.set(hash, Buffer.from(chunk));
    hashes.push(hash);
  }
  return hashes;
}

const text = (value: unknown) => Buffer.from(JSON.stringify(value), "utf8");

/** Splits a shared workspace into the skeleton's and the bundle's segments. */
export function prepareShareBundle(
  shared: SharedWorkspace,
  chunkBytes: number,
  encoding: string,
  store: Map<string, Buffer>,
): Prepared {
  const boot = shared.bootstrap;
  const share = (boot.share ?? {}) as Json;
  const workspace = (boot.workspace ?? {}) as Json;
  const baseCursor = typeof boot.cursor === "number" ? boot.cursor : 0;
  const ops = shared.ops.filter((op) => typeof op.cursor === "number" && op.cursor > baseCursor);
  const cursor = ops.reduce((max, op) => Math.max(max, op.cursor as number), baseCursor);
  const opText = Buffer.from(ops.map((op) => `${JSON.stringify(op)}\n`).join(""), "utf8");
  const opChunks = chunkList(opText, chunkBytes, store);

  const byTarget = new Map<string, Record<string, Json[]>>();
  for (const collection of CONTENT) {
    const list = Array.isArray(boot[collection]) ? (boot[collection] as Json[]) : [];
    for (const record of list) {
      if (typeof record?.targetId !== "string" || !record.targetId) continue;
      let entry = byTarget.get(record.targetId);
      if (!entry) {
        entry = Object.fromEntries(CONTENT.map((c) => [c, [] as Json[]]));
        byTarget.set(record.targetId, entry);
      }
      entry[collection]!.push(record);
    }
  }
  const targets = [...byTarget].map(([targetId, lists]) => {
    const bytes = text({ targetId, ...lists });
    return {
      targetId,
      entityCount: CONTENT.reduce((n, c) => n + lists[c]!.length, 0),
      chunks: chunkList(bytes, chunkBytes, store),
      bytes: bytes.length,
    };
  });
  const links = Array.isArray(boot.spatialLinks) ? boot.spatialLinks : [];
  const meta = links.length ? text({ spatialLinks: links }) : Buffer.alloc(0);
  const skeleton: Json = {
    share,
    cursor: baseCursor,
    workspace,
    documents: boot.documents ?? [],
    participants: boot.participants ?? [],
    blobHashes: boot.blobHashes ?? [],
    allowedResourceIds: boot.allowedResourceIds ?? null,
    bundle: {
      workspaceId: workspace.id,
      shareId: share.id,
      cursor,
      encoding,
      chunkBytes,
      metaChunks: chunkList(meta, chunkBytes, store),
      metaBytes: meta.length,
      targets,
      opChunks,
      opBytes: opText.length,
    },
  };
  if (typeof boot.initialTargetId === "string") skeleton.initialTargetId = boot.initialTargetId;
  const snapshot = text(boot);
  const bundle: Json = {
    encoding: encoding === "zstd" ? "gzip" : encoding,
    chunkBytes,
    shareId: share.id,
    workspaceId: workspace.id,
    cursor,
    snapshotChunks: chunkList(snapshot, chunkBytes, store),
    snapshotBytes: snapshot.length,
    opChunks,
    opBytes: opText.length,
  };
  return { skeleton, bundle };
}

/** Compresses a chunk as its `encoding` asks; zstd by the zstd program (Node lacks it here). */
function encodeChunk(bytes: Buffer, encoding: string): { body: Buffer; contentEncoding?: string } {
  if (encoding === "gzip") return { body: gzipSync(bytes), contentEncoding: "gzip" };
  if (encoding === "zstd")
    return {
      body: execFileSync("zstd", ["-q", "-c"], { input: bytes }),
      contentEncoding: "zstd",
    };
  return { body: bytes };
}

/** Fixture workspaces by token, for servers without share links of their own. */
export class FixtureShareSource implements ShareContentSource {
  readonly workspaces = new Map<string, SharedWorkspace>();
  open(token: string): ShareOpening | null {
    return this.workspaces.get(token) ?? null;
  }
}

/** The share links' store as the source: its live shares at their owner's head cursor. */
export function shareStoreSource<Share extends { access: string }>(
  store: {
    resolve(token: string): Share | null;
    admits(share: Share, sessionToken: string | undefined): boolean;
    bootstrap(share: Share): Json;
  },
  fallback: ShareContentSource,
): ShareContentSource {
  return {
    open(token, sessionToken) {
      const share = store.resolve(token);
      if (!share) return fallback.open(token, sessionToken);
      if (share.access === "login")
        return {
          status: 401,
          body: { code: "LOGIN_REQUIRED", detail: "Tarvik ID authentication required" },
        };
      if (!store.admits(share, sessionToken))
        return { status: 401, body: { detail: "Share password required" } };
      return { bootstrap: store.bootstrap(share), ops: [] };
    },
  };
}

const SHARE_PATH =
  /^\/api\/share\/([^/]+)\/(skeleton|bundle|bundle\/chunk\/([^/]+)|bootstrap|info)$/;

export class ShareBundles {
  readonly fixtures = new FixtureShareSource();
  source: ShareContentSource = this.fixtures;
  readonly layouts = new Map<string, RawShareLayout>();
  readonly switches: ShareBundleSwitches = {
    skeletonMissing: false,
    brokenBundle: false,
    chunkBytes: DEFAULT_CHUNK_BYTES,
    forceEncoding: null,
  };
  /** Tokens whose info asked for the bundle to be prepared. */
  readonly preparedFor = new Set<string>();
  private readonly chunks = new Map<string, Buffer>();
  /** Compressed chunk bodies by encoding and hash: chunks never change. */
  private readonly encoded = new Map<string, { body: Buffer; contentEncoding?: string }>();

  constructor(private readonly controlToken: string) {}

  /** Answers a guest's bundle request; false for requests that are not its own. */
  route(req: IncomingMessage, res: ServerResponse, url: URL, fault: Fault | null): boolean {
    const m = SHARE_PATH.exec(url.pathname);
    if (!m || req.method !== "GET") return false;
    const token = decodeURIComponent(m[1]!);
    const kind = m[2]!.startsWith("bundle/chunk/") ? "chunk" : m[2]!;
    const layout = this.layouts.get(token);
    if (kind === "info") {
      // The info itself belongs to the share links; asking to prepare warms the bundle.
      if (url.searchParams.get("prepareBundle") === "true") {
        this.preparedFor.add(token);
        if (!layout) this.prepare(req, token, "gzip");
      }
      return false;
    }
    if (kind === "bootstrap" && !layout?.bootstrap) return false;
    if (header(req, "authorization")) {
      sendJson(res, 401, { detail: "guest requests carry no account token", code: "UNAUTHORIZED" });
      return true;
    }
    // The skeleton names its token in the path only; every other call also in its header.
    if (kind !== "skeleton" && header(req, "x-velto-share-token") !== token) {
      sendJson(res, 401, { detail: "missing share token", code: "UNAUTHORIZED" });
      return true;
    }
    if (layout) return this.serveLayout(res, kind, layout, m[3], fault);
    const opened = this.source.open(token, header(req, "x-velto-share-session"));
    if (!opened) {
      sendJson(res, 404, { detail: "share not found", code: "SHARE_NOT_FOUND" });
      return true;
    }
    if ("status" in opened) {
      sendJson(res, opened.status, opened.body);
      return true;
    }
    if (kind === "chunk") {
      const hash = m[3]!;
      const bytes = this.chunks.get(hash);
      if (!bytes) {
        sendJson(res, 404, { detail: "chunk not found" });
        return true;
      }
      const encoding = url.searchParams.get("encoding") ?? "identity";
      if (!ENCODINGS.has(encoding)) {
        sendJson(res, 400, { detail: "unknown encoding" });
        return true;
      }
      const cacheKey = `${encoding}:${hash}`;
      let encoded = this.encoded.get(cacheKey);
      if (!encoded) this.encoded.set(cacheKey, (encoded = encodeChunk(bytes, encoding)));
      const { body, contentEncoding } = encoded;
      const headers: Record<string, string> = {
        "Content-Type": "application/octet-stream",
        "Cache-Control": "public, max-age=31536000, immutable",
      };
      if (contentEncoding) headers["Content-Encoding"] = contentEncoding;
      sendBytes(res, 200, headers, body, fault);
      return true;
    }
    if (kind === "skeleton" && this.switches.skeletonMissing) {
      sendJson(res, 404, { detail: "Not Found" });
      return true;
    }
    const asked = url.searchParams.get("encoding") ?? "identity";
    const encoding = this.switches.forceEncoding ?? (ENCODINGS.has(asked) ? asked : "identity");
    const prepared = prepareShareBundle(opened, this.switches.chunkBytes, encoding, this.chunks);
    const snapshotChunks = prepared.bundle.snapshotChunks as string[];
    if (kind === "bundle" && this.switches.brokenBundle && snapshotChunks[0]) {
      // A name no cache has seen, for bytes that do not hash to it.
      const bytes = this.chunks.get(snapshotChunks[0])!;
      const decoy = sha256(Buffer.concat([bytes, Buffer.from([0])]));
      this.chunks.set(decoy, bytes);
      snapshotChunks[0] = decoy;
    }
    sendJson(res, 200, kind === "skeleton" ? prepared.skeleton : prepared.bundle, {
      "Cache-Control": "no-store",
    });
    return true;
  }

  private prepare(req: IncomingMessage, token: string, encoding: string): void {
    const opened = this.source.open(token, header(req, "x-velto-share-session"));
    if (opened && !("status" in opened))
      prepareShareBundle(opened, this.switches.chunkBytes, encoding, this.chunks);
  }

  private serveLayout(
    res: ServerResponse,
    kind: string,
    layout: RawShareLayout,
    hash: string | undefined,
    fault: Fault | null,
  ): true {
    if (kind === "chunk") {
      const chunk = layout.chunks[hash!];
      if (!chunk) {
        sendJson(res, 404, { detail: "chunk not found" });
        return true;
      }
      const headers: Record<string, string> = { "Content-Type": "application/octet-stream" };
      if (chunk.contentEncoding) headers["Content-Encoding"] = chunk.contentEncoding;
      sendBytes(res, 200, headers, Buffer.from(chunk.base64, "base64"), fault);
      return true;
    }
    const reply =
      kind === "skeleton" ? layout.skeleton : kind === "bundle" ? layout.bundle : layout.bootstrap;
    if (reply === undefined || (kind === "skeleton" && this.switches.skeletonMissing))
      sendJson(res, 404, { detail: "Not Found" });
    else sendJson(res, 200, reply, { "Cache-Control": "no-store" }, fault);
    return true;
  }

  /** Control routes: lay out shared workspaces or raw bundles, flip switches. */
  control(req: IncomingMessage, res: ServerResponse, url: URL, body: Buffer): boolean {
    if (!url.pathname.startsWith("/__control/share-bundle")) return false;
    if (header(req, "x-control-token") !== this.controlToken) {
      sendJson(res, 403, { detail: "forbidden" });
      return true;
    }
    let given: Json;
    try {
      given = body.length ? (JSON.parse(body.toString("utf8")) as Json) : {};
    } catch {
      sendJson(res, 400, { detail: "invalid JSON" });
      return true;
    }
    const token = typeof given.token === "string" ? given.token : "";
    switch (`${req.method} ${url.pathname}`) {
      case "PUT /__control/share-bundle/workspace": {
        const bootstrap = given.bootstrap;
        if (!token || !bootstrap || typeof bootstrap !== "object") break;
        const ops = Array.isArray(given.ops) ? (given.ops as Json[]) : [];
        this.fixtures.workspaces.set(token, { bootstrap: bootstrap as Json, ops });
        sendJson(res, 200, { ok: true });
        return true;
      }
      case "PUT /__control/share-bundle/layout": {
        if (!token || !given.chunks || typeof given.chunks !== "object") break;
        this.layouts.set(token, given as unknown as RawShareLayout);
        sendJson(res, 200, { ok: true });
        return true;
      }
      case "POST /__control/share-bundle/switches":
        Object.assign(this.switches, given);
        sendJson(res, 200, { ...this.switches, preparedFor: [...this.preparedFor] });
        return true;
      case "DELETE /__control/share-bundle":
        this.layouts.clear();
        this.fixtures.workspaces.clear();
        this.preparedFor.clear();
        sendJson(res, 200, { ok: true });
        return true;
    }
    sendJson(res, 400, { detail: "bad share-bundle control request" });
    return true;
  }
}

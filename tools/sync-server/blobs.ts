// Blob routes: existence, reads, uploads by every route, direct addresses on
// the storage port. Bodies are stored under their SHA-256 and checked on commit.
import { createHash, createHmac, randomBytes, randomUUID } from "node:crypto";
import type { IncomingMessage, ServerResponse } from "node:http";
import type { Fault } from "./faults";
import { header, sendBlob, sendJson } from "./http";

export const SHA256_HEX = /^[0-9a-f]{64}$/;

export interface BlobSettings {
  presign: boolean;
  chunked: boolean;
  directUrls: boolean;
  supportsRange: boolean;
  directUrlTtlSec: number;
  multipartPartSize: number;
  /** Chunk size the server answers with (the client's request when 0). */
  chunkSize: number;
}

interface PresignSession {
  sha: string;
  size: number;
  mode: "single" | "multipart";
  contentMd5: string | null;
  single: Buffer | null;
  parts: Map<number, { data: Buffer; etag: string }>;
  uploadId: string;
}

interface ChunkedUpload {
  id: string;
  sha: string;
  totalSize: number;
  chunkSize: number;
  chunks: Map<number, Buffer>;
}

export const sha256Hex = (data: Buffer) => createHash("sha256").update(data).digest("hex");
export const md5Base64 = (data: Buffer) => createHash("md5").update(data).digest("base64");
const md5Hex = (data: Buffer) => createHash("md5").update(data).digest("hex");

export class BlobStore {
  readonly blobs = new Map<string, Buffer>();
  private readonly sessions = new Map<string, PresignSession>();
  private readonly uploads = new Map<string, ChunkedUpload>();
  private readonly secret = randomBytes(16);
  storageBase = "";

  constructor(readonly settings: BlobSettings) {}

  put(data: Buffer): string {
    const sha = sha256Hex(data);
    this.blobs.set(sha, data);
    return sha;
  }

  /** Chunks received so far for a hash's chunked upload. */
  chunkedUploadOf(sha: string): number[] {
    for (const upload of this.uploads.values()) {
      if (upload.sha === sha) return [...upload.chunks.keys()].sort((a, b) => a - b);
    }
    return [];
  }

  private sign(text: string): string {
    return createHmac("sha256", this.secret).update(text).digest("hex");
  }

  private signedUrl(path: string, ttlSec: number): { url: string; expiresAt: number } {
    const expiresAt = Math.floor(Date.now() / 1000) + ttlSec;
    const sig = this.sign(`${path}|${expiresAt}`);
    return { url: `${this.storageBase}${path}?exp=${expiresAt}&sig=${sig}`, expiresAt };
  }

  private checkSignature(url: URL): "ok" | "expired" | "bad" {
    const exp = Number(url.searchParams.get("exp"));
    if (url.searchParams.get("sig") !== this.sign(`${url.pathname}|${exp}`)) return "bad";
    return exp * 1000 > Date.now() ? "ok" : "expired";
  }

  /** Routes under /api/blobs on the API port; false when the path is not one of them. */
  api(
    req: IncomingMessage,
    res: ServerResponse,
    url: URL,
    body: Buffer,
    json: unknown,
    fault: Fault | null,
  ): boolean {
    const path = url.pathname;
    const method = req.method ?? "GET";
    const obj = (json && typeof json === "object" ? json : {}) as Record<string, unknown>;
    if (path === "/api/blobs/check" && method === "POST") {
      const hashes = Array.isArray(obj.hashes)
        ? obj.hashes.filter((h) => typeof h === "string")
        : [];
      sendJson(res, 200, { missing: hashes.filter((h) => !this.blobs.has(h)) });
      return true;
    }
    if (path === "/api/blobs/uploads" && method === "POST") {
      if (!this.settings.chunked) return feature(res);
      this.initChunked(res, obj);
      return true;
    }
    const chunk = /^\/api\/blobs\/uploads\/([^/]+)\/chunks\/(\d+)$/.exec(path);
    if (chunk && method === "PUT") {
      const upload = this.uploads.get(chunk[1]!);
      if (!upload) return notFound(res, "upload not found");
      upload.chunks.set(Number(chunk[2]), body);
      sendJson(res, 200, { ok: true, index: Number(chunk[2]) });
      return true;
    }
    const complete = /^\/api\/blobs\/uploads\/([^/]+)\/complete$/.exec(path);
    if (complete && method === "POST") {
      this.completeChunked(res, complete[1]!);
      return true;
    }
    const m = /^\/api\/blobs\/([^/]+)(\/url|\/presign-upload|\/commit)?$/.exec(path);
    if (!m) return false;
    const sha = m[1]!;
    if (!SHA256_HEX.test(sha)) {
      sendJson(res, 400, { detail: "invalid hash", code: "INVALID_HASH" });
      return true;
    }
    switch (`${method} ${m[2] ?? ""}`) {
      case "GET ":
      case "HEAD ": {
        const data = this.blobs.get(sha);
        if (!data) return notFound(res, "blob not found");
        sendBlob(req, res, sha, data, fault);
        return true;
      }
      case "PUT ":
        if (sha256Hex(body) !== sha) {
          sendJson(res, 422, { detail: "sha256 mismatch", code: "INVALID_BLOB" });
          return true;
        }
        this.blobs.set(sha, body);
        sendJson(res, 200, { ok: true, sha256: sha });
        return true;
      case "GET /url": {
        if (!this.settings.directUrls) return feature(res);
        const data = this.blobs.get(sha);
        if (!data) return notFound(res, "blob not found");
        const ttl = this.settings.directUrlTtlSec;
        const signed = this.signedUrl(`/o/${sha}`, ttl);
        sendJson(res, 200, {
          direct: true,
          url: signed.url,
          expires_at: signed.expiresAt,
          supports_range: this.settings.supportsRange,
          size: data.length,
        });
        return true;
      }
      case "POST /presign-upload":
        if (!this.settings.presign) return feature(res);
        this.presign(res, sha, obj);
        return true;
      case "POST /commit":
        this.commit(res, sha, obj);
        return true;
      default:
        sendJson(res, 405, { detail: "method not allowed" });
        return true;
    }
  }

  private presign(res: ServerResponse, sha: string, obj: Record<string, unknown>): void {
    if (this.blobs.has(sha)) {
      sendJson(res, 200, { already_exists: true });
      return;
    }
    const size = Number(obj.size);
    const threshold = Number(obj.multipart_threshold) || 16 * 1024 * 1024;
    const sessionId = randomUUID();
    const contentType =
      typeof obj.content_type === "string" ? obj.content_type : "application/octet-stream";
    const mode = size > threshold ? "multipart" : "single";
    const session: PresignSession = {
      sha,
      size,
      mode,
      contentMd5: typeof obj.content_md5 === "string" ? obj.content_md5 : null,
      single: null,
      parts: new Map(),
      uploadId: randomUUID(),
    };
    this.sessions.set(sessionId, session);
    const required = { "Content-Type": contentType, "Content-Length": String(size) };
    if (mode === "single") {
      const signed = this.signedUrl(`/u/${sessionId}/single`, 900);
      sendJson(res, 200, {
        direct: true,
        mode,
        url: signed.url,
        required_headers: required,
        session_id: sessionId,
      });
      return;
    }
    const partSize = this.settings.multipartPartSize;
    const count = Math.ceil(size / partSize);
    const parts = Array.from({ length: count }, (_, i) => ({
      part_number: i + 1,
      url: this.signedUrl(`/u/${sessionId}/part/${i + 1}`, 900).url,
      required_headers: { "Content-Type": contentType },
    }));
    sendJson(res, 200, {
      direct: true,
      mode,
      upload_id: session.uploadId,
      part_size: partSize,
      parts,
      session_id: sessionId,
    });
  }

  private commit(res: ServerResponse, sha: string, obj: Record<string, unknown>): void {
    const session = this.sessions.get(String(obj.session_id));
    if (!session || session.sha !== sha) {
      sendJson(res, 404, { detail: "upload session not found" });
      return;
    }
    let data: Buffer | null;
    if (session.mode === "single") {
      data = session.single;
    } else {
      const listed = Array.isArray(obj.parts) ? (obj.parts as Array<Record<string, unknown>>) : [];
      const buffers: Buffer[] = [];
      for (const [i, entry] of listed.entries()) {
        const part = session.parts.get(Number(entry.part_number));
        if (Number(entry.part_number) !== i + 1 || !part || entry.etag !== part.etag) {
          sendJson(res, 422, { detail: "parts do not match", code: "INVALID_PARTS" });
          return;
        }
        buffers.push(part.data);
      }
      if (obj.upload_id !== session.uploadId) {
        sendJson(res, 422, { detail: "upload id does not match", code: "INVALID_PARTS" });
        return;
      }
      data = Buffer.concat(buffers);
    }
    if (!data || data.length !== Number(obj.size) || sha256Hex(data) !== sha) {
      sendJson(res, 422, { detail: "sha256 mismatch", code: "INVALID_BLOB" });
      return;
    }
    this.blobs.set(sha, data);
    this.sessions.delete(String(obj.session_id));
    sendJson(res, 200, { ok: true, sha256: sha, size: data.length });
  }

  private initChunked(res: ServerResponse, obj: Record<string, unknown>): void {
    const sha = String(obj.sha256);
    if (!SHA256_HEX.test(sha)) {
      sendJson(res, 422, {
        detail: [{ type: "string_pattern_mismatch", loc: ["body", "sha256"] }],
      });
      return;
    }
    if (this.blobs.has(sha)) {
      sendJson(res, 200, { status: "exists" });
      return;
    }
    let upload = [...this.uploads.values()].find((u) => u.sha === sha);
    if (!upload) {
      upload = {
        id: randomUUID(),
        sha,
        totalSize: Number(obj.totalSize),
        chunkSize: this.settings.chunkSize || Number(obj.chunkSize),
        chunks: new Map(),
      };
      this.uploads.set(upload.id, upload);
    }
    sendJson(res, 200, {
      status: "uploading",
      uploadId: upload.id,
      chunkSize: upload.chunkSize,
      uploadedChunks: [...upload.chunks.keys()].sort((a, b) => a - b),
    });
  }

  private completeChunked(res: ServerResponse, id: string): void {
    const upload = this.uploads.get(id);
    if (!upload) {
      notFound(res, "upload not found");
      return;
    }
    const count = Math.ceil(upload.totalSize / upload.chunkSize);
    const buffers: Buffer[] = [];
    for (let i = 0; i < count; i++) {
      const chunk = upload.chunks.get(i);
      if (!chunk) {
        sendJson(res, 409, { detail: `chunk ${i} missing`, code: "CHUNKS_MISSING" });
        return;
      }
      buffers.push(chunk);
    }
    const data = Buffer.concat(buffers);
    if (sha256Hex(data) !== upload.sha) {
      this.uploads.delete(id);
      sendJson(res, 422, { detail: "sha256 mismatch", code: "INVALID_BLOB" });
      return;
    }
    this.blobs.set(upload.sha, data);
    this.uploads.delete(id);
    sendJson(res, 200, { ok: true, sha256: upload.sha });
  }

  /** The storage port: signed reads and presigned uploads. */
  storage(
    req: IncomingMessage,
    res: ServerResponse,
    url: URL,
    body: Buffer,
    fault: Fault | null,
  ): void {
    const check = this.checkSignature(url);
    if (check !== "ok") {
      sendJson(res, 403, {
        code: check === "expired" ? "ExpiredRequest" : "SignatureDoesNotMatch",
      });
      return;
    }
    const read = /^\/o\/([0-9a-f]{64})$/.exec(url.pathname);
    if (read && (req.method === "GET" || req.method === "HEAD")) {
      const data = this.blobs.get(read[1]!);
      if (!data) {
        sendJson(res, 404, { code: "NoSuchKey" });
        return;
      }
      const noRange = !this.settings.supportsRange ? { ...fault, ignoreRange: true } : fault;
      sendBlob(req, res, read[1]!, data, noRange);
      return;
    }
    const put = /^\/u\/([^/]+)\/(single|part\/(\d+))$/.exec(url.pathname);
    const session = put ? this.sessions.get(put[1]!) : undefined;
    if (!put || !session || req.method !== "PUT") {
      sendJson(res, 404, { code: "NoSuchUpload" });
      return;
    }
    const md5 = header(req, "content-md5");
    if (!md5 || md5 !== md5Base64(body)) {
      sendJson(res, 400, { code: "BadDigest" });
      return;
    }
    if (put[2] === "single") {
      if (session.contentMd5 && session.contentMd5 !== md5) {
        sendJson(res, 400, { code: "BadDigest" });
        return;
      }
      session.single = body;
      sendJson(res, 200, {}, { ETag: `"${md5Hex(body)}"` });
      return;
    }
    const etag = `"${md5Hex(body)}"`;
    session.parts.set(Number(put[3]), { data: body, etag });
    sendJson(res, 200, {}, { ETag: etag, "Access-Control-Expose-Headers": "ETag" });
  }
}

function feature(res: ServerResponse): true {
  sendJson(res, 404, { detail: "Not Found" });
  return true;
}

function notFound(res: ServerResponse, detail: string): true {
  sendJson(res, 404, { detail });
  return true;
}

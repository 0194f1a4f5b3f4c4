// The stand-in's cloud drives under /api/integrations: a Baidu tree and WebDAV
// connections in memory, folder listings, direct links signed with an expiry
// and one required header, streaming tickets, and relayed downloads with
// single byte ranges. Tests fill the trees and flip the switches.
import type { IncomingMessage, ServerResponse } from "node:http";
import { createHmac, randomBytes, randomUUID } from "node:crypto";
import type { Fault } from "./faults";
import { header, parseRange, sendBytes, sendJson } from "./http";

export const INTEGRATIONS = "/api/integrations";
// The drive's own credential on its links, in a header the desktop streamer may forward.
const UPSTREAM_HEADER = "authorization";

export interface DriveFile {
  readonly id: string;
  readonly path: string;
  readonly bytes: Buffer;
}

interface Connection {
  id: string;
  label: string;
  base_url: string;
  username: string;
  files: DriveFile[];
}

export interface IntegrationSwitches {
  /** The Baidu tab is offered and the server has Baidu credentials. */
  baiduAllowed: boolean;
  baiduConfigured: boolean;
  /** Browsers may play Baidu videos through the server. */
  webVideoProxyAllowed: boolean;
  /** A WebDAV connection attempt fails with this server wording (e.g. "blocked"). */
  webdavRefusal: string | null;
  /** Seconds a streaming ticket lives. */
  ticketExpiresIn: number;
  /** Seconds a direct link lives. */
  directLinkTtl: number;
  /** Baidu answers only its owner. */
  baiduOwnerOnly: boolean;
  /** Cross-origin pages may not send credentials to these routes. */
  refuseCredentials: boolean;
}

function mimeOf(name: string): string {
  const ext = /\.([^./]+)$/.exec(name)?.[1]?.toLowerCase() ?? "";
  const types: Record<string, string> = {
    webm: "video/webm",
    mp4: "video/mp4",
    pdf: "application/pdf",
    png: "image/png",
    jpg: "image/jpeg",
  };
  return types[ext] ?? "application/octet-stream";
}

const normal = (p: string) => `/${p.split("/").filter(Boolean).join("/")}`;

function listing(files: readonly DriveFile[], dir: string) {
  const base = normal(dir);
  const prefix = base === "/" ? "/" : `${base}/`;
  const dirs = new Set<string>();
  const items: unknown[] = [];
  for (const f of files) {
    if (!f.path.startsWith(prefix)) continue;
    const rest = f.path.slice(prefix.length);
    const slash = rest.indexOf("/");
    if (slash >= 0) {
      const name = rest.slice(0, slash);
      if (dirs.has(name)) continue;
      dirs.add(name);
      items.push({
        id: `dir:${prefix}${name}`,
        name,
        path: `${prefix}${name}`,
        is_dir: true,
        size: 0,
      });
    } else {
      items.push({ id: f.id, name: rest, path: f.path, is_dir: false, size: f.bytes.length });
    }
  }
  return items;
}

export class Integrations {
  readonly switches: IntegrationSwitches = {
    baiduAllowed: true,
    baiduConfigured: true,
    webVideoProxyAllowed: true,
    webdavRefusal: null,
    ticketExpiresIn: 600,
    directLinkTtl: 3600,
    baiduOwnerOnly: false,
    refuseCredentials: false,
  };
  baiduConnected = false;
  /** The authorisation addresses handed out, as the system browser would have been sent to. */
  readonly authRequests: string[] = [];
  readonly baiduFiles: DriveFile[] = [];
  /** Files every WebDAV connection made from now on holds. */
  readonly webdavFiles: DriveFile[] = [];
  private readonly connections = new Map<string, Connection>();
  private readonly tickets = new Map<string, { file: DriveFile; expiresAt: number }>();
  private readonly secret = randomBytes(16);
  private readonly driveKey = randomUUID();
  apiBase = "";

  addBaiduFile(path: string, bytes: Buffer): DriveFile {
    const file = { id: String(100000 + this.baiduFiles.length), path: normal(path), bytes };
    this.baiduFiles.push(file);
    return file;
  }

  addWebdavFile(path: string, bytes: Buffer): DriveFile {
    const file = { id: `dav:${normal(path)}`, path: normal(path), bytes };
    this.webdavFiles.push(file);
    for (const c of this.connections.values()) c.files.push(file);
    return file;
  }

  completeBaiduAuth(): void {
    this.baiduConnected = true;
  }

  private status() {
    return {
      baidu: this.baiduStatus(),
      webdav: [...this.connections.values()].map(({ id, label, base_url, username }) => ({
        id,
        label,
        base_url,
        username,
      })),
    };
  }

  private baiduStatus() {
    const s = this.switches;
    return {
      allowed_for_user: s.baiduAllowed,
      configured: s.baiduConfigured,
      connected: this.baiduConnected,
      account: this.baiduConnected ? { nickname: "网盘用户", avatar_url: "", vip_type: 2 } : null,
      web_video_proxy_allowed: s.webVideoProxyAllowed,
    };
  }

  private sign(fileId: string, expires: number) {
    return createHmac("sha256", this.secret).update(`${fileId}:${expires}`).digest("hex");
  }

  private directLink(file: DriveFile, provider: "baidu" | "webdav") {
    const expires = Math.floor(Date.now() / 1000) + this.switches.directLinkTtl;
    const address = `${this.apiBase}${INTEGRATIONS}/upstream/${encodeURIComponent(file.id)}?expires=${expires}&sig=${this.sign(file.id, expires)}`;
    const name = file.path.split("/").pop()!;
    return {
      ...(provider === "baidu" ? { dlink: address } : { url: address }),
      headers: { Authorization: `Bearer ${this.driveKey}` },
      filename: name,
      size: file.bytes.length,
      content_type: mimeOf(name),
      expires_at: expires,
    };
  }

  private ticket(file: DriveFile) {
    const id = randomUUID();
    const expiresIn = this.switches.ticketExpiresIn;
    this.tickets.set(id, { file, expiresAt: Date.now() + expiresIn * 1000 });
    return { stream_url: `${INTEGRATIONS}/stream/${id}`, expires_in: expiresIn };
  }

  /** Answers a request under /api/integrations; false when the path is not one of them. */
  route(
    req: IncomingMessage,
    res: ServerResponse,
    url: URL,
    json: Record<string, unknown>,
    fault: Fault | null,
  ): boolean {
    const path = url.pathname.slice(INTEGRATIONS.length);
    const method = req.method ?? "GET";
    const q = url.searchParams;
    const send = (status: number, value: unknown) => (sendJson(res, status, value), true);
    const baidu = () => {
      if (this.switches.baiduOwnerOnly)
        return send(403, { detail: "owner only", code: "BAIDU_OWNER_ONLY" });
      if (!this.baiduConnected)
        return send(409, { detail: "Baidu is not connected", code: "BAIDU_NOT_CONNECTED" });
      return null;
    };
    const byBaiduId = (id: string) => this.baiduFiles.find((f) => f.id === id);

    if (method === "GET" && path === "/status") return send(200, this.status());
    if (method === "GET" && path === "/baidu/status") return send(200, this.baiduStatus());
    if (method === "GET" && path === "/baidu/auth-url") {
      const address = `https://openapi.baidu.example/oauth/authorize?state=${randomUUID()}`;
      this.authRequests.push(address);
      return send(200, { auth_url: address });
    }
    if (method === "DELETE" && path === "/baidu/disconnect") {
      this.baiduConnected = false;
      return send(200, { ok: true });
    }
    if (method === "GET" && path === "/baidu/files") {
      const refused = baidu();
      if (refused) return refused;
      const search = q.get("search") ?? "";
      const page = Math.max(1, Number(q.get("page") ?? 1));
      const limit = Math.max(1, Number(q.get("limit") ?? 100));
      const all = search
        ? this.baiduFiles
            .filter((f) => f.path.split("/").pop()!.includes(search))
            .map((f) => ({
              id: f.id,
              name: f.path.split("/").pop(),
              path: f.path,
              is_dir: false,
              size: f.bytes.length,
            }))
        : listing(this.baiduFiles, q.get("dir") ?? "/");
      return send(200, { items: all.slice((page - 1) * limit, page * limit) });
    }
    if (method === "POST" && path === "/baidu/direct-link") {
      const refused = baidu();
      if (refused) return refused;
      const file = byBaiduId(String(json.fs_id ?? ""));
      return file
        ? send(200, this.directLink(file, "baidu"))
        : send(404, { detail: "no such file" });
    }
    let m = /^\/baidu\/stream-ticket\/([^/]+)$/.exec(path);
    if (method === "POST" && m) {
      const refused = baidu();
      if (refused) return refused;
      if (!this.switches.webVideoProxyAllowed)
        return send(403, {
          detail: "请在 Velto 桌面端播放此百度网盘视频",
          code: "DESKTOP_REQUIRED",
        });
      const file = byBaiduId(decodeURIComponent(m[1]!));
      return file ? send(200, this.ticket(file)) : send(404, { detail: "no such file" });
    }
    m = /^\/baidu\/download\/([^/]+)$/.exec(path);
    if (method === "GET" && m) {
      const refused = baidu();
      if (refused) return refused;
      if (!this.switches.webVideoProxyAllowed)
        return send(403, { detail: "desktop only", code: "DESKTOP_REQUIRED" });
      const file = byBaiduId(decodeURIComponent(m[1]!));
      if (!file) return send(404, { detail: "no such file" });
      return this.serveFile(req, res, file, fault, true);
    }
    if (method === "POST" && path === "/webdav/connections") {
      const label = String(json.label ?? "").trim();
      const base = String(json.base_url ?? "").trim();
      if (!label || !base) return send(422, { detail: "label and base_url are required" });
      if (this.switches.webdavRefusal) return send(400, { detail: this.switches.webdavRefusal });
      const connection: Connection = {
        id: randomUUID(),
        label,
        base_url: base,
        username: String(json.username ?? ""),
        files: [...this.webdavFiles],
      };
      this.connections.set(connection.id, connection);
      return send(200, { id: connection.id, label, base_url: base, username: connection.username });
    }
    m = /^\/webdav\/connections\/([^/]+)$/.exec(path);
    if (method === "DELETE" && m) {
      const found = this.connections.delete(decodeURIComponent(m[1]!));
      return found ? send(200, { ok: true }) : send(404, { detail: "no such connection" });
    }
    m = /^\/webdav\/([^/]+)\/(files|direct-link|stream-ticket|stream)$/.exec(path);
    if (m) {
      const connection = this.connections.get(decodeURIComponent(m[1]!));
      if (!connection) return send(404, { detail: "no such connection" });
      const kind = m[2];
      if (method === "GET" && kind === "files")
        return send(200, { items: listing(connection.files, q.get("dir") ?? "/") });
      const wanted = normal(String(kind === "stream" ? (q.get("path") ?? "") : (json.path ?? "")));
      const file = connection.files.find((f) => f.path === wanted);
      if (!file) return send(404, { detail: "no such file" });
      if (method === "POST" && kind === "direct-link")
        return send(200, this.directLink(file, "webdav"));
      if (method === "POST" && kind === "stream-ticket") return send(200, this.ticket(file));
      if (method === "GET" && kind === "stream")
        return this.serveFile(req, res, file, fault, q.get("download") === "1");
    }
    m = /^\/stream\/([^/]+)$/.exec(path);
    if ((method === "GET" || method === "HEAD") && m) {
      const ticket = this.tickets.get(m[1]!);
      if (!ticket || ticket.expiresAt <= Date.now()) return send(403, { detail: "ticket expired" });
      return this.serveFile(req, res, ticket.file, fault, false);
    }
    m = /^\/upstream\/([^/]+)$/.exec(path);
    if ((method === "GET" || method === "HEAD") && m) {
      const id = decodeURIComponent(m[1]!);
      const expires = Number(q.get("expires"));
      if (q.get("sig") !== this.sign(id, expires)) return send(403, { detail: "bad signature" });
      if (!(expires * 1000 > Date.now())) return send(403, { detail: "link expired" });
      if (header(req, UPSTREAM_HEADER) !== `Bearer ${this.driveKey}`)
        return send(403, { detail: "missing drive key" });
      const file =
        byBaiduId(id) ??
        [...this.connections.values()].flatMap((c) => c.files).find((f) => f.id === id);
      if (!file) return send(404, { detail: "no such file" });
      return this.serveFile(req, res, file, fault, false);
    }
    return false;
  }

  private serveFile(
    req: IncomingMessage,
    res: ServerResponse,
    file: DriveFile,
    fault: Fault | null,
    attachment: boolean,
  ): boolean {
    const name = file.path.split("/").pop()!;
    const headers: Record<string, string> = {
      "Content-Type": mimeOf(name),
      "Accept-Ranges": "bytes",
      ...(attachment
        ? { "Content-Disposition": `attachment; filename*=UTF-8''${encodeURIComponent(name)}` }
        : {}),
    };
    const size = file.bytes.length;
    const range = parseRange(header(req, "range"), size);
    const headOnly = req.method === "HEAD";
    if (range === "invalid") {
      sendBytes(res, 416, { "Content-Range": `bytes */${size}` }, Buffer.alloc(0));
      return true;
    }
    if (range) {
      headers["Content-Range"] = `bytes ${range.start}-${range.end}/${size}`;
      sendBytes(
        res,
        206,
        headers,
        file.bytes.subarray(range.start, range.end + 1),
        fault,
        headOnly,
      );
      return true;
    }
    sendBytes(res, 200, headers, file.bytes, fault, headOnly);
    return true;
  }
}

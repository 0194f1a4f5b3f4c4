// A stand-in for the remote file hosts the streamer reads: serves a folder
// over plain HTTP (and HTTPS when given a certificate) with single byte
// ranges, the sync stand-in's fault switches and a few of its own, and a log
// of what each request carried. A decoy port only records that it was
// reached: a test that must never reach it reads its log.
import { readFileSync } from "node:fs";
import {
  createServer as createHttpServer,
  type IncomingMessage,
  type Server,
  type ServerResponse,
} from "node:http";
import { createServer as createHttpsServer } from "node:https";
import type { AddressInfo } from "node:net";
import { join, normalize, sep } from "node:path";
import { FaultBoard, faultFromJson, type Fault } from "../sync-server/faults";
import { header, parseRange, readBody } from "../sync-server/http";

export interface MediaFault extends Fault {
  /** Serve a 206 whose Content-Range names this start instead of the true one. */
  rangeStartOverride?: number;
  /** Serve only this many bytes of a ranged answer, with a Content-Range that says so. */
  shortRange?: number;
  /** Send the body without a Content-Length (chunked). */
  noLength?: boolean;
}

export type PortName = "main" | "second" | "decoy" | "tls";

export interface LoggedRequest {
  port: PortName;
  method: string;
  path: string;
  range: string | null;
  authorization: string | null;
  cookie: string | null;
  host: string | null;
}

export interface MediaUpstream {
  ports: Record<PortName, number | undefined>;
  log: LoggedRequest[];
  faults: FaultBoard;
  close(): Promise<void>;
}

export interface MediaUpstreamOptions {
  root: string;
  tls?: { cert: string; key: string };
}

export async function startMediaUpstream(options: MediaUpstreamOptions): Promise<MediaUpstream> {
  const log: LoggedRequest[] = [];
  const faults = new FaultBoard();
  const files = new Map<string, Buffer>();

  const fileAt = (path: string): Buffer | null => {
    const relative = normalize(decodeURIComponent(path)).replace(/^([/\\])+/, "");
    if (relative.startsWith("..") || relative.includes(`${sep}..`)) return null;
    let data = files.get(relative);
    if (!data) {
      try {
        data = readFileSync(join(options.root, relative));
      } catch {
        return null;
      }
      files.set(relative, data);
    }
    return data;
  };

  const flags = new Set<string>();
  const control = async (
    req: IncomingMessage,
    res: ServerResponse,
    path: string,
  ): Promise<void> => {
    const body = await readBody(req);
    const flag = /^\/__control\/flags\/([\w-]+)$/.exec(path)?.[1];
    if (flag && req.method === "GET") {
      // A sign from the test to a page that waits for it (any origin may read it).
      res
        .writeHead(flags.has(flag) ? 200 : 404, {
          "Access-Control-Allow-Origin": "*",
          "Content-Length": 0,
        })
        .end();
      return;
    }
    if (flag && req.method === "POST") {
      flags.add(flag);
    } else if (path === "/__control/faults" && req.method === "POST") {
      faults.add(faultFromJson(JSON.parse(body.toString("utf8"))));
    } else if (path === "/__control/faults" && req.method === "DELETE") {
      faults.clear();
    } else if (path === "/__control/log" && req.method === "DELETE") {
      log.length = 0;
    } else if (path === "/__control/log" && req.method === "GET") {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify(log));
      return;
    } else {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(204).end();
  };

  const handler = (port: PortName) => async (req: IncomingMessage, res: ServerResponse) => {
    const url = new URL(req.url ?? "/", "http://stand-in");
    if (url.pathname.startsWith("/__control/")) return control(req, res, url.pathname);
    log.push({
      port,
      method: req.method ?? "",
      path: url.pathname + url.search,
      range: header(req, "range") ?? null,
      authorization: header(req, "authorization") ?? null,
      cookie: header(req, "cookie") ?? null,
      host: header(req, "host") ?? null,
    });
    if (port === "decoy") {
      res.writeHead(200, { "Content-Type": "text/plain", "Content-Length": 5 }).end("decoy");
      return;
    }
    const fault = faults.take(
      req,
      url.pathname,
      port === "second" ? "storage" : "api",
    ) as MediaFault | null;
    if (fault?.delayMs) await new Promise((resolve) => setTimeout(resolve, fault.delayMs));
    if (fault?.redirectTo) {
      res.writeHead(302, { Location: fault.redirectTo, "Content-Length": 0 }).end();
      return;
    }
    if (fault?.status) {
      res.writeHead(fault.status, { "Content-Length": 0 }).end();
      return;
    }
    const data = fileAt(url.pathname);
    if (!data) {
      res.writeHead(404, { "Content-Length": 0 }).end();
      return;
    }
    serveFile(req, res, data, fault);
  };

  const servers: Partial<Record<PortName, Server>> = {};
  for (const name of ["main", "second", "decoy"] as const)
    servers[name] = createHttpServer(handler(name));
  if (options.tls) {
    servers.tls = createHttpsServer(
      { cert: options.tls.cert, key: options.tls.key },
      handler("tls"),
    );
  }
  const ports: Record<PortName, number | undefined> = {
    main: undefined,
    second: undefined,
    decoy: undefined,
    tls: undefined,
  };
  for (const [name, server] of Object.entries(servers) as [PortName, Server][]) {
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    ports[name] = (server.address() as AddressInfo).port;
  }
  return {
    ports,
    log,
    faults,
    close: async () => {
      await Promise.all(
        Object.values(servers).map(
          (server) =>
            new Promise<void>((resolve) => {
              server.closeAllConnections();
              server.close(() => resolve());
            }),
        ),
      );
    },
  };
}

function serveFile(
  req: IncomingMessage,
  res: ServerResponse,
  data: Buffer,
  fault: MediaFault | null,
): void {
  const common: Record<string, string | number> = {
    "Content-Type": "application/octet-stream",
    "Accept-Ranges": "bytes",
  };
  const range = fault?.ignoreRange ? null : parseRange(header(req, "range"), data.length);
  if (range === "invalid") {
    res
      .writeHead(416, { ...common, "Content-Range": `bytes */${data.length}`, "Content-Length": 0 })
      .end();
    return;
  }
  let status = 200;
  let body = data;
  if (range) {
    const end =
      fault?.shortRange !== undefined
        ? Math.min(range.end, range.start + fault.shortRange - 1)
        : range.end;
    body = data.subarray(range.start, end + 1);
    const start = fault?.rangeStartOverride ?? range.start;
    common["Content-Range"] = `bytes ${start}-${fault?.rangeEndOverride ?? end}/${data.length}`;
    status = 206;
  }
  if (fault?.wrongBytes && body.length > 0) {
    body = Buffer.from(body);
    body[0] = body[0]! ^ 0xff;
  }
  if (!fault?.noLength) common["Content-Length"] = body.length;
  res.writeHead(status, common);
  if (req.method === "HEAD") {
    res.end();
    return;
  }
  if (fault?.stallAfterBytes !== undefined) {
    res.write(body.subarray(0, fault.stallAfterBytes));
    return; // stays open until the client gives up
  }
  if (fault?.cutAfterBytes !== undefined) {
    res.write(body.subarray(0, fault.cutAfterBytes), () => res.socket?.destroy());
    return;
  }
  res.end(body);
}

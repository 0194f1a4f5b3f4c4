// Fault switches that tests set for the next matching request(s).
import type { IncomingMessage } from "node:http";

export interface Fault {
  /** Method to match (any when absent). */
  method?: string;
  /** Path to match (without the query): exactly, or by a pattern. */
  path?: string | RegExp;
  /** Which listener: the API port or the storage port (default: either). */
  port?: "api" | "storage";
  /** How many matching requests it applies to (default 1). */
  times?: number;
  /** How many matching requests are served normally before it starts (default 0). */
  after?: number;
  /** Match only requests with (true) or without (false) a Range header. */
  range?: boolean;
  /** Answer with this status and JSON body instead of serving the route. */
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
  /** With `status`: answer with no body at all. */
  emptyBody?: boolean;
  /** Answer with an HTML error page of `status` (default 502). */
  html?: boolean;
  /** Wait this long before serving. */
  delayMs?: number;
  /** Send the headers and this many body bytes, then stop sending (connection stays open). */
  stallAfterBytes?: number;
  /** Send the headers (full length) and this many body bytes, then drop the connection. */
  cutAfterBytes?: number;
  /** Serve the route but flip the bytes of a blob body. */
  wrongBytes?: boolean;
  /** Serve a ranged blob read as 200 with the whole body. */
  ignoreRange?: boolean;
  /** Serve a 206 whose Content-Range claims this end instead of the true one. */
  rangeEndOverride?: number;
  /** Answer 302 to this location. */
  redirectTo?: string;
}

export class FaultBoard {
  private readonly faults: Fault[] = [];

  add(fault: Fault): void {
    this.faults.push({ times: 1, ...fault });
  }

  clear(): void {
    this.faults.length = 0;
  }

  /** Takes the first fault matching the request, consuming one of its uses. */
  take(req: IncomingMessage, pathname: string, port: "api" | "storage"): Fault | null {
    const index = this.faults.findIndex((fault) => matches(fault, req, pathname, port));
    if (index < 0) return null;
    const fault = this.faults[index]!;
    if ((fault.after ?? 0) > 0) {
      fault.after! -= 1;
      return null;
    }
    fault.times = (fault.times ?? 1) - 1;
    if (fault.times <= 0) this.faults.splice(index, 1);
    return fault;
  }
}

function matches(fault: Fault, req: IncomingMessage, pathname: string, port: string): boolean {
  if (fault.port && fault.port !== port) return false;
  if (fault.method && fault.method.toUpperCase() !== req.method) return false;
  if (fault.range !== undefined && fault.range !== (req.headers.range !== undefined)) return false;
  if (fault.path === undefined) return true;
  return typeof fault.path === "string" ? pathname === fault.path : fault.path.test(pathname);
}

/** Parses a fault sent as JSON to the control route (patterns as {"regex": "..."}). */
export function faultFromJson(value: unknown): Fault {
  if (value === null || typeof value !== "object") throw new Error("fault must be an object");
  const raw = value as Record<string, unknown>;
  const path = raw.path;
  const fault = { ...raw } as Fault;
  if (path && typeof path === "object" && typeof (path as { regex?: unknown }).regex === "string") {
    fault.path = new RegExp((path as { regex: string }).regex);
  }
  return fault;
}

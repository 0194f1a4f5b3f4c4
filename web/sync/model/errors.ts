// Typed failures of requests to the sync server, and the quota notice.
import { create } from "zustand";

export interface SyncConflict {
  code: string;
  opId?: string;
  collection?: string;
}

export interface CursorWindow {
  oldestRetainedCursor: number;
  headCursor: number;
}

export interface SyncHttpErrorInit {
  detail?: string;
  validationIssues?: unknown[];
  conflict?: SyncConflict;
  clientRequestId?: string;
  window?: CursorWindow;
  code?: string;
}

export class SyncHttpError extends Error {
  readonly status: number;
  readonly detail?: string;
  readonly validationIssues?: unknown[];
  readonly conflict?: SyncConflict;
  readonly clientRequestId?: string;
  readonly window?: CursorWindow;
  code?: string;

  constructor(status: number, init: SyncHttpErrorInit = {}) {
    super(`同步请求失败 ${status}${init.detail !== undefined ? ` (${init.detail})` : ""}`);
    this.name = "SyncHttpError";
    this.status = status;
    this.detail = init.detail;
    this.validationIssues = init.validationIssues;
    this.conflict = init.conflict;
    this.clientRequestId = init.clientRequestId;
    this.window = init.window;
    this.code = init.code;
  }
}

export type QuotaCode = "QUOTA_EXCEEDED" | "FILE_TOO_LARGE";

export class CloudQuotaError extends SyncHttpError {
  declare code: QuotaCode;
  used_bytes?: unknown;
  quota_bytes?: unknown;
  incoming_bytes?: unknown;
  max_file_bytes?: unknown;
  file_bytes?: unknown;
  [field: string]: unknown;

  constructor(
    fields: Record<string, unknown>,
    detail: string | undefined,
    clientRequestId?: string,
  ) {
    super(413, { detail, clientRequestId, code: fields.code as string });
    for (const [key, value] of Object.entries(fields)) {
      if (key === "detail" || key === "message" || key === "name" || key === "stack") continue;
      (this as Record<string, unknown>)[key] = value;
    }
    this.name = "CloudQuotaError";
  }
}

export class SyncStallError extends Error {
  readonly code = "sync_stalled";
  constructor(
    readonly stage: string,
    readonly elapsedMs: number,
    readonly requestId: string,
  ) {
    super(`同步请求停滞（${Math.round(elapsedMs / 1000)} 秒无响应）`);
    this.name = "SyncStallError";
  }
}

export class SyncAbortError extends Error {
  readonly code = "sync_aborted";
  constructor(
    readonly stage: string,
    readonly requestId: string,
  ) {
    super("同步已取消");
    this.name = "SyncAbortError";
  }
}

export const TIMEOUT_MESSAGE = "请求超时，请检查网络连接后重试";

export function timeoutError(): Error {
  const error = new Error(TIMEOUT_MESSAGE);
  error.name = "TimeoutError";
  return error;
}

const GENERIC_ABORT_TEXT =
  /^(signal is aborted without reason|(the )?operation (was )?aborted|the operation aborted|this operation was aborted|aborted|the user aborted a request)\.?$/i;

/** The error a caller sees for an aborted signal. */
export function toAbortError(
  signal: AbortSignal | null | undefined,
  fallback = "请求已取消",
): Error {
  const reason: unknown = signal?.reason;
  if (
    reason instanceof Error ||
    (typeof DOMException !== "undefined" && reason instanceof DOMException)
  ) {
    const message = (reason as Error).message?.trim() ?? "";
    if (message && !GENERIC_ABORT_TEXT.test(message)) return reason as Error;
  } else if (typeof reason === "string" && reason.trim()) {
    return new Error(reason);
  }
  const error = new Error(fallback);
  error.name = "AbortError";
  return error;
}

export function isFeatureMissingError(error: unknown): boolean {
  return error instanceof SyncHttpError && [404, 405, 501].includes(error.status);
}

export function isCursorConflictError(error: unknown): boolean {
  return (
    error instanceof SyncHttpError &&
    error.status === 409 &&
    (error.conflict?.code === "cursor_expired" || error.conflict?.code === "cursor_ahead")
  );
}

export function isCloudQuotaError(error: unknown): error is CloudQuotaError {
  return error instanceof CloudQuotaError;
}

interface QuotaNotice {
  error: CloudQuotaError;
  workspaceId?: string;
}

export const useQuotaNoticeStore = create<{ notice: QuotaNotice | null; dismiss(): void }>(
  (set) => ({
    notice: null,
    dismiss: () => set({ notice: null }),
  }),
);

export function publishQuotaNotice(error: CloudQuotaError, workspaceId?: string): void {
  const current = useQuotaNoticeStore.getState().notice;
  const keep =
    workspaceId === undefined && current?.error === error ? current.workspaceId : workspaceId;
  useQuotaNoticeStore.setState({
    notice: keep === undefined ? { error } : { error, workspaceId: keep },
  });
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value);
const text = (value: unknown): string | undefined =>
  typeof value === "string" ? value : undefined;

function safeInteger(value: unknown): number | undefined {
  const n = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  return typeof n === "number" && Number.isSafeInteger(n) ? n : undefined;
}

/** The typed error of a failed response. */
export function syncErrorFromResponse(
  status: number,
  body: unknown,
  clientRequestId?: string,
  notifyQuota = true,
  headerCode?: string | null,
): SyncHttpError {
  const top = isRecord(body) ? body : {};
  const detail = top.detail;
  const inner = isRecord(detail) ? detail : {};
  const merged = { ...top, ...inner };
  const requestId = text(top.clientRequestId) ?? clientRequestId;

  if (status === 413 && (merged.code === "QUOTA_EXCEEDED" || merged.code === "FILE_TOO_LARGE")) {
    const quotaDetail = text(detail) ?? text(inner.message);
    const error = new CloudQuotaError(merged, quotaDetail, requestId);
    if (notifyQuota) publishQuotaNotice(error);
    return error;
  }

  let conflict: SyncConflict | undefined;
  const source = isRecord(top.conflict) ? top.conflict : isRecord(detail) ? inner : undefined;
  if (source) {
    conflict = {
      code: String(source.conflictType ?? source.code ?? top.code ?? "conflict"),
    };
    if (typeof source.opId === "string") conflict.opId = source.opId;
    if (typeof source.collection === "string") conflict.collection = source.collection;
  }

  const detailText =
    text(detail) ?? [inner.message, inner.detail, inner.code].find((v) => typeof v === "string");
  const code = text(inner.code) ?? text(top.code) ?? headerCode ?? undefined;

  let window: CursorWindow | undefined;
  const oldestSource = top.oldestRetainedCursor !== undefined ? top : inner;
  const oldest = safeInteger(oldestSource.oldestRetainedCursor);
  const head = safeInteger(top.headCursor ?? inner.headCursor);
  if (
    oldestSource.oldestRetainedCursor !== undefined &&
    oldest !== undefined &&
    head !== undefined
  ) {
    window = { oldestRetainedCursor: oldest, headCursor: head };
  }

  return new SyncHttpError(status, {
    detail: detailText as string | undefined,
    validationIssues: Array.isArray(detail) ? detail : undefined,
    conflict,
    clientRequestId: requestId,
    window,
    code,
  });
}

// Videos that stay on a cloud drive: on the desktop the host streams them
// straight from the drive over loopback; otherwise (and for WebDAV when the
// desktop stream fails) the server hands out a streaming ticket. Baidu in a
// browser first asks whether the server may relay video at all.
import { newId } from "../../core/ids";
import {
  baiduDirectLink,
  baiduStreamTicket,
  ExternalDriveError,
  driveFetch,
  driveHost,
  getBaiduStatus,
  webdavDirectLink,
  webdavStreamTicket,
  type DirectLink,
  type DirectStreamRegistration,
  type DriveSettings,
} from "./integrations";
import {
  codeOf,
  DESKTOP_REQUIRED,
  streamEntryFor,
  type ResolvedSource,
  type SourceAttachment,
  type SourceOpener,
  type SourceViewer,
} from "./streamSource";

export interface ExternalVideoSource {
  readonly provider: "baidu" | "webdav";
  readonly fsId?: string | number;
  readonly connectionId?: string;
  readonly path?: string;
}

export const DESKTOP_REQUIRED_MESSAGE = "请在 Velto 桌面端播放此百度网盘视频";
export const TICKET_INVALID = "云盘视频票据无效";
const MISSING_ID = {
  baidu: "缺少百度网盘文件编号",
  webdav: "缺少 WebDAV 连接编号",
  other: "缺少云盘视频编号",
};
const PROVIDER_LABEL = { baidu: "百度网盘", webdav: "WebDAV" } as const;
const BAIDU_STATUS_LIMIT_MS = 5_000;
const PROBE_LIMIT_MS = 4_000;
const PERMISSION_TTL_MS = 30_000;

export interface DriveVideoSeams {
  host: () => ((command: string, args: Record<string, unknown>) => Promise<unknown>) | null;
  fetch: typeof fetch;
}

// Whether the server may relay Baidu video to this browser, for 30 s per account.
let permission: { scope: string; allowed: boolean; expiresAt: number } | null = null;

export function forgetBaiduPermission(): void {
  permission = null;
}

const desktopRequired = () =>
  new ExternalDriveError(403, DESKTOP_REQUIRED, DESKTOP_REQUIRED_MESSAGE);
const scopeText = (s: DriveSettings) =>
  JSON.stringify([s.serverUrl.trim(), s.authToken.trim(), s.accountId ?? null]);
const isHttpUrl = (url: string) => /^https?:\/\//i.test(url);
const isAbort = (error: unknown) => (error as { name?: string } | null)?.name === "AbortError";

function remember(settings: DriveSettings, allowed: boolean) {
  permission = { scope: scopeText(settings), allowed, expiresAt: Date.now() + PERMISSION_TTL_MS };
}

async function checkBaiduPlayback(settings: DriveSettings, signal: AbortSignal) {
  const fresh =
    permission && permission.scope === scopeText(settings) && permission.expiresAt > Date.now();
  if (fresh) {
    if (!permission!.allowed) throw desktopRequired();
    return;
  }
  const limit = AbortSignal.any([signal, AbortSignal.timeout(BAIDU_STATUS_LIMIT_MS)]);
  let status: Record<string, unknown>;
  try {
    status = await getBaiduStatus(settings, limit);
  } catch (error) {
    if (signal.aborted || codeOf(error) === DESKTOP_REQUIRED) throw error;
    return;
  }
  const allowed = status.web_video_proxy_allowed;
  if (typeof allowed !== "boolean") return;
  remember(settings, allowed);
  if (!allowed) throw desktopRequired();
}

/** The opener of one cloud video, for the settings it was made with. */
export function driveOpener(
  source: ExternalVideoSource,
  settings: DriveSettings,
  docIdPrefix: string,
  seams: DriveVideoSeams,
): SourceOpener {
  const { provider } = source;
  const host = seams.host();
  const docId = `${docIdPrefix}:${newId()}`;
  let streamId: string | undefined;

  const unregister = async (id: string | undefined) => {
    if (id && host) await host("unregister_direct_stream", { streamId: id }).catch(() => {});
  };

  const desktopStream = async (signal: AbortSignal): Promise<ResolvedSource> => {
    let link: DirectLink;
    try {
      link =
        provider === "baidu"
          ? await baiduDirectLink(settings, String(source.fsId), signal)
          : await webdavDirectLink(settings, source.connectionId!, source.path ?? "/", signal);
    } catch (error) {
      if (signal.aborted || isAbort(error)) throw error;
      throw linkError(error);
    }
    const address = provider === "baidu" ? (link.access_token_url ?? link.dlink) : link.url;
    if (!link.headers || !link.filename || !address) throw linkError();
    let reply: DirectStreamRegistration;
    try {
      reply = (await host!("register_direct_stream", {
        request: {
          docId,
          url: address,
          headers: link.headers,
          filename: link.filename,
          size: link.size,
          contentType: link.content_type,
          expiresAt: link.expires_at,
        },
      })) as DirectStreamRegistration;
    } catch {
      throw streamError();
    }
    if (!reply?.streamId || !reply.localUrl) {
      await unregister(reply?.streamId);
      throw streamError();
    }
    if (signal.aborted) {
      await unregister(reply.streamId);
      throw new DOMException("The video source was released", "AbortError");
    }
    streamId = reply.streamId;
    const seconds = [reply.expiresAt, link.expires_at].find(
      (v) => typeof v === "number" && Number.isFinite(v) && v > 0,
    );
    return {
      url: reply.localUrl,
      ...(seconds ? { expiresAt: seconds * 1000 } : {}),
      renew: () => desktopStream(signal),
    };
  };

  const serverTicket = async (signal: AbortSignal): Promise<ResolvedSource> => {
    if (provider === "baidu" && !host) await checkBaiduPlayback(settings, signal);
    const asked = Date.now();
    let ticket: { stream_url: string; expires_in?: unknown };
    try {
      ticket =
        provider === "baidu"
          ? await baiduStreamTicket(settings, String(source.fsId), signal)
          : await webdavStreamTicket(settings, source.connectionId!, source.path ?? "/", signal);
    } catch (error) {
      if (provider === "baidu" && !host && codeOf(error) === DESKTOP_REQUIRED)
        remember(settings, false);
      throw error;
    }
    const seconds = ticket.expires_in;
    if (
      !isHttpUrl(ticket.stream_url) ||
      typeof seconds !== "number" ||
      !Number.isFinite(seconds) ||
      seconds <= 0
    )
      throw new ExternalDriveError(0, "INVALID_TICKET", TICKET_INVALID);
    return {
      url: ticket.stream_url,
      expiresAt: asked + seconds * 1000,
      renew: () => serverTicket(signal),
    };
  };

  const linkError = (cause?: unknown) =>
    Object.assign(
      new ExternalDriveError(
        0,
        "DESKTOP_DIRECT_LINK",
        `无法获取${PROVIDER_LABEL[provider]}直连地址，请检查网盘授权和网络`,
      ),
      cause === undefined ? {} : { cause },
    );
  const streamError = () =>
    new ExternalDriveError(
      0,
      "DESKTOP_DIRECT_STREAM",
      `桌面端无法启动${PROVIDER_LABEL[provider]}直连，请更新 Velto 后重试`,
    );

  return {
    async open(signal) {
      if (provider === "baidu" && !source.fsId) throw new Error(MISSING_ID.baidu);
      if (provider === "webdav" && !source.connectionId) throw new Error(MISSING_ID.webdav);
      if (provider !== "baidu" && provider !== "webdav") throw new Error(MISSING_ID.other);
      if (host) {
        try {
          return await desktopStream(signal);
        } catch (error) {
          if (provider === "baidu" || signal.aborted || isAbort(error)) throw error;
        }
      }
      return serverTicket(signal);
    },
    dispose() {
      const id = streamId;
      streamId = undefined;
      void unregister(id);
    },
    ...(provider === "baidu" && !host
      ? {
          async checkDesktopRequired(url: string, signal: AbortSignal) {
            try {
              const response = await seams.fetch(url, {
                headers: { Range: "bytes=0-0" },
                cache: "no-store",
                credentials: "omit",
                redirect: "error",
                signal: AbortSignal.any([signal, AbortSignal.timeout(PROBE_LIMIT_MS)]),
              });
              if (response.status !== 403) return false;
              const body = (await response.json().catch(() => ({}))) as {
                code?: unknown;
                detail?: { code?: unknown };
              };
              const required =
                body.code === DESKTOP_REQUIRED || body.detail?.code === DESKTOP_REQUIRED;
              if (required) remember(settings, false);
              return required;
            } catch {
              return false;
            }
          },
        }
      : {}),
  };
}

/** Attaches a viewer to the shared source of a cloud-drive video. */
export function openDriveVideoSource(
  source: ExternalVideoSource,
  settings: DriveSettings,
  viewer: SourceViewer,
  keyPrefix: string | undefined,
  seams: DriveVideoSeams = { host: driveHost, fetch: driveFetch },
): SourceAttachment {
  const desktop = seams.host() !== null;
  const key =
    source.provider === "baidu"
      ? `baidu:${source.fsId ?? ""}`
      : `webdav:${source.connectionId ?? ""}:${source.path ?? ""}`;
  const scope = [
    settings.serverUrl.trim(),
    settings.authToken.trim(),
    settings.accountId ?? null,
    desktop,
  ];
  const entry = streamEntryFor(
    key,
    scope,
    () => driveOpener(source, settings, keyPrefix ?? key, seams),
    true,
  );
  return entry.attach(viewer, true);
}

// The workspace's `video` pane: a local or synced video with its own
// controls (speed, volume, A-B loop), resume where the user stopped, frames
// and times put on a canvas as linked cards, and jumps to linked times. The
// player outlives a re-dock by a few seconds (playerPool), and a renewed
// address is taken over by a second, hidden player so playback does not jump.
import { useEffect, useLayoutEffect, useReducer, useRef, useState } from "react";
import { Camera, Pause, Play, Volume2, VolumeX } from "lucide-react";
import { getGuestShareAuthHeaders } from "../../collab/model/useCollabStore";
import { addResourceCard } from "../../canvas/ui/docRefActions";
import { usePublicCanvasInteraction } from "../../canvas/ui/CanvasInteractionProvider";
import { useAnchorReceiver } from "../../canvas/ui/useAnchorReceiver";
import { useVelStore } from "../../store/useVelStore";
import type { PaneProps } from "../../workspace/ui/paneRegistry";
import { openBlobVideoSource, type VideoClientOptions } from "../model/blobVideoSource";
import { openDriveVideoSource } from "../model/driveVideoSource";
import { buildOpenLink, openExternalUrl } from "../../platform/appLinks";
import { DESKTOP_RELEASE_URL } from "../../platform/config";
import { mediaClientOptions } from "../model/mediaBlobs";
import type { SourceAttachment } from "../model/streamSource";
import {
  clearResume,
  formatVideoTime,
  loopJump,
  NO_LOOP,
  readResume,
  RESUME_WRITE_INTERVAL_MS,
  resumeKeys,
  setPointA,
  setPointB,
  SPEEDS,
  speedLabel,
  writeResume,
  type AbLoop,
} from "../model/videoPlayback";
import { cleanPlayer, parkPlayer, takePlayer } from "./playerPool";
import "./media.css";

export const VIDEO_LOAD_FAILED = "无法载入视频，请检查同步连接";
export const VIDEO_PLAYBACK_FAILED = "视频格式不受支持或连接已中断";
export const GUEST_CLOUD_VIDEO =
  "该视频来自所有者私有外部云盘，未随分享同步；您的笔记与截帧引用可正常查看";
export const FRAME_ADDED = "已将画面添加到画布";
export const TIME_ADDED = "已将时间链接添加到画布";
export const CARD_FAILED = "无法添加到画布，请重试";
const PROVIDER_FAILED = {
  baidu: "百度网盘授权已失效或已断开，请重新连接",
  webdav: "WebDAV 连接异常，请检查云盘配置",
} as const;
const PLAY_BLOCKED = "请点击播放继续";
const RELEASE_PAGE_FAILED = "无法打开下载页面，请重试";
const OWN_CODES = new Set(["DESKTOP_DIRECT_LINK", "DESKTOP_DIRECT_STREAM"]);
const codeOfError = (error: unknown) => (error as { code?: unknown } | null)?.code;

/** The desktop's link to this video's workspace, on the configured server's origin. */
function desktopLink(workspaceId: string, resourceId: string, serverUrl: string): string {
  let origin = globalThis.location?.origin ?? "";
  try {
    if (serverUrl.trim()) origin = new URL(serverUrl.trim()).origin;
  } catch {
    // The page's own origin stands in for an unreadable server address.
  }
  const address = new URL(`/w/${encodeURIComponent(workspaceId)}`, `${origin}/`);
  address.searchParams.set("resource", resourceId);
  return buildOpenLink(address.href);
}
const RESUME_TOAST_MS = 6_000;
const FEEDBACK_MS = 3_200;
const CONTROLS_IDLE_MS = 2_500;
const SAME_TIME_SEC = 0.1;

const isHttp = (url: string) => /^https?:/i.test(url);

/** The frame now shown, at full size, as PNG; nothing when it cannot be read. */
async function framePicture(video: HTMLVideoElement): Promise<File | undefined> {
  if (!video.videoWidth || !video.videoHeight) return undefined;
  const canvas = document.createElement("canvas");
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  try {
    canvas.getContext("2d")?.drawImage(video, 0, 0);
    const blob = await new Promise<Blob | null>((r) => canvas.toBlob(r, "image/png"));
    return blob ? new File([blob], "视频截帧.png", { type: "image/png" }) : undefined;
  } catch {
    return undefined;
  }
}

export function VideoPane(props: PaneProps) {
  const { workspaceId, paneId, resource, readOnly } = props;
  const interaction = usePublicCanvasInteraction();
  const poolKey = `${workspaceId}:${resource?.id ?? ""}`;
  const stageRef = useRef<HTMLDivElement>(null);
  const videoRef = useRef<HTMLVideoElement | null>(null);
  const [player, setPlayer] = useState<HTMLVideoElement | null>(null);
  const [, refresh] = useReducer((n: number) => n + 1, 0);
  const [attempt, setAttempt] = useState(0);
  const [openError, setOpenError] = useState<string | null>(null);
  const [playerError, setPlayerError] = useState<string | null>(null);
  const [handOff, setHandOff] = useState(false);
  const [loop, setLoop] = useState<AbLoop>(NO_LOOP);
  const [resumed, setResumed] = useState<number | null>(null);
  const [feedback, setFeedback] = useState<string | null>(null);
  const [idle, setIdle] = useState(false);
  const [overControls, setOverControls] = useState(false);
  const attachmentRef = useRef<SourceAttachment | null>(null);
  const pendingSeek = useRef<number | null>(null);
  const lastWrite = useRef(0);
  const corsRetried = useRef(false);
  const loopRef = useRef(loop);

  const external = resource?.externalSource;
  const externalKey = external
    ? [external.provider, external.fsId, external.connectionId, external.path].join("\n")
    : "";
  const guestCloud = !!external && getGuestShareAuthHeaders() !== null;
  const keys = resource
    ? resumeKeys({
        workspaceId,
        resourceId: resource.id,
        ...(resource.blobId ? { blobId: resource.blobId } : {}),
        ...(external ? { externalSource: external } : {}),
      })
    : [];
  const keysRef = useRef(keys);
  const keysText = keys.join("\n");
  useLayoutEffect(() => {
    loopRef.current = loop;
    keysRef.current = keysText ? keysText.split("\n") : [];
  }, [loop, keysText]);

  const save = (force: boolean) => {
    const video = videoRef.current;
    if (!video || !video.getAttribute("src")) return;
    const now = Date.now();
    if (!force && now - lastWrite.current < RESUME_WRITE_INTERVAL_MS) return;
    lastWrite.current = now;
    if (video.ended) clearResume(localStorage, keysRef.current);
    else writeResume(localStorage, keysRef.current, video.currentTime, video.duration, now);
  };
  const saveRef = useRef(save);
  useLayoutEffect(() => {
    saveRef.current = save;
  });
  const withVideo = (change: (video: HTMLVideoElement) => void) => {
    const current = videoRef.current;
    if (current) change(current);
  };

  const play = (video: HTMLVideoElement) =>
    video.play().then(
      () => setPlayerError((e) => (e === PLAY_BLOCKED ? null : e)),
      (error: unknown) => {
        if ((error as { name?: string })?.name === "AbortError") return;
        setPlayerError(PLAY_BLOCKED);
      },
    );

  // The player: the one parked under this key, else a new one.
  useLayoutEffect(() => {
    const stage = stageRef.current;
    if (!stage || !resource || guestCloud) return;
    const { video, parked } = takePlayer(poolKey);
    video.dataset.visiblePlayer = "";
    video.hidden = false;
    stage.prepend(video);
    if (parked) {
      video.currentTime = parked.currentTime;
      video.playbackRate = parked.playbackRate;
      video.volume = parked.volume;
      video.muted = parked.muted;
      if (parked.wasPlaying) void play(video);
    }
    videoRef.current = video;
    setPlayer(video);
    return () => {
      const current = videoRef.current;
      videoRef.current = null;
      if (!current) return;
      saveRef.current(true);
      parkPlayer(poolKey, current);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [poolKey, guestCloud]);

  // The player's events: resume, jumps, saving and the loop.
  useEffect(() => {
    const video = player;
    if (!video) return;
    const onMeta = () => {
      const jump = pendingSeek.current;
      if (jump !== null) {
        pendingSeek.current = null;
        video.currentTime = jump;
        void play(video);
        saveRef.current(true);
        return;
      }
      const record = readResume(localStorage, keysRef.current, video.duration);
      if (!record) return;
      video.currentTime = record.currentTime;
      setResumed(record.currentTime);
    };
    const onData = () => {
      const jump = pendingSeek.current;
      if (jump === null) return;
      pendingSeek.current = null;
      video.currentTime = jump;
      void play(video);
      saveRef.current(true);
    };
    const onTime = () => {
      const back = loopJump(loopRef.current, video.currentTime);
      if (back !== null) video.currentTime = back;
      saveRef.current(false);
      refresh();
    };
    const onEnded = () => {
      const current = loopRef.current;
      if (current.looping && current.a !== null) {
        video.currentTime = current.a;
        void play(video);
        return;
      }
      clearResume(localStorage, keysRef.current);
      refresh();
    };
    const onForced = () => {
      saveRef.current(true);
      refresh();
    };
    const onError = () => {
      const src = video.getAttribute("src") ?? "";
      const foreign = !external || !src.startsWith(`${globalThis.location?.origin}/`);
      if (!corsRetried.current && video.crossOrigin !== null && isHttp(src) && foreign) {
        // Some servers refuse CORS: play without it (its frames then cannot be read).
        corsRetried.current = true;
        const at = video.currentTime;
        video.removeAttribute("crossorigin");
        video.load();
        video.currentTime = at;
        return;
      }
      void (async () => {
        const desktop = await attachmentRef.current?.checkDesktopRequired(src).catch(() => false);
        if (desktop) {
          setHandOff(true);
          return;
        }
        setPlayerError(external ? PROVIDER_FAILED[external.provider] : VIDEO_PLAYBACK_FAILED);
      })();
    };
    const events: [string, () => void][] = [
      ["loadedmetadata", onMeta],
      ["loadeddata", onData],
      ["timeupdate", onTime],
      ["ended", onEnded],
      ["pause", onForced],
      ["seeked", onForced],
      ["play", refresh],
      ["playing", refresh],
      ["volumechange", refresh],
      ["ratechange", refresh],
      ["progress", refresh],
      ["durationchange", refresh],
      ["error", onError],
    ];
    for (const [name, handler] of events) video.addEventListener(name, handler);
    const onLeave = () => saveRef.current(true);
    window.addEventListener("pagehide", onLeave);
    return () => {
      for (const [name, handler] of events) video.removeEventListener(name, handler);
      window.removeEventListener("pagehide", onLeave);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [player]);

  const takeOver = (old: HTMLVideoElement, url: string) => {
    const next = document.createElement("video");
    next.preload = "auto";
    next.playsInline = true;
    if (old.crossOrigin !== null) next.crossOrigin = old.crossOrigin;
    next.hidden = true;
    old.after(next);
    next.addEventListener("loadedmetadata", () => (next.currentTime = old.currentTime), {
      once: true,
    });
    next.addEventListener(
      "canplay",
      () => {
        if (videoRef.current !== old) {
          cleanPlayer(next);
          next.remove();
          return;
        }
        next.playbackRate = old.playbackRate;
        const playing = !old.paused;
        if (playing) {
          next.muted = true;
          next.currentTime = old.currentTime;
          void next.play().catch(() => {});
        }
        if (old.paused || Math.abs(next.currentTime - old.currentTime) > SAME_TIME_SEC)
          next.currentTime = old.currentTime;
        if (!playing) next.pause();
        next.volume = old.volume;
        next.muted = old.muted;
        next.playbackRate = old.playbackRate;
        next.hidden = false;
        next.dataset.visiblePlayer = "";
        delete old.dataset.visiblePlayer;
        old.replaceWith(next);
        cleanPlayer(old);
        videoRef.current = next;
        setPlayer(next);
      },
      { once: true },
    );
    next.src = url;
  };

  // The source: its first address goes on the player, a later one through a hidden player.
  const blobId = resource?.blobId;
  useEffect(() => {
    if (!resource || guestCloud || !player) return;
    const settings = useVelStore.getState().workspaceSettings;
    const client: VideoClientOptions | null = mediaClientOptions(settings);
    const adopt = (url: string) => {
      const video = videoRef.current;
      if (!video) return;
      const src = video.getAttribute("src");
      if (src === url) return;
      if (!src) {
        corsRetried.current = false;
        video.src = url;
        return;
      }
      takeOver(video, url);
    };
    const failed = external ? PROVIDER_FAILED[external.provider] : VIDEO_LOAD_FAILED;
    const attachment = external
      ? openDriveVideoSource(
          external,
          settings,
          { onUrl: adopt, onError: () => setPlayerError(failed) },
          poolKey,
        )
      : openBlobVideoSource(
          blobId,
          client,
          { onUrl: adopt, onError: () => setPlayerError(failed) },
          resource.mimeType,
          workspaceId,
        );
    attachmentRef.current = attachment;
    attachment.ready.catch((error: unknown) => {
      if ((error as { name?: string })?.name === "AbortError") return;
      if (external?.provider === "baidu" && codeOfError(error) === "DESKTOP_REQUIRED") {
        setHandOff(true);
        return;
      }
      const own = external
        ? OWN_CODES.has(String(codeOfError(error)))
        : error instanceof Error && /缺少视频文件|视频未缓存|SHA-256/.test(error.message);
      setOpenError(own ? (error as Error).message : failed);
    });
    return () => {
      if (attachmentRef.current === attachment) attachmentRef.current = null;
      attachment.dispose();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [player !== null, blobId, attempt, guestCloud, externalKey]);

  // Controls hide while playing and nothing is touched.
  const idleTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const wake = () => {
    setIdle(false);
    clearTimeout(idleTimer.current);
    idleTimer.current = setTimeout(() => setIdle(true), CONTROLS_IDLE_MS);
  };
  useEffect(() => () => clearTimeout(idleTimer.current), []);
  useEffect(() => {
    if (resumed === null) return;
    const timer = setTimeout(() => setResumed(null), RESUME_TOAST_MS);
    return () => clearTimeout(timer);
  }, [resumed]);
  useEffect(() => {
    if (!feedback) return;
    const timer = setTimeout(() => setFeedback(null), FEEDBACK_MS);
    return () => clearTimeout(timer);
  }, [feedback]);

  useAnchorReceiver(workspaceId, paneId, resource?.id, (anchor) => {
    if (anchor.kind !== "video-timestamp") return;
    const t = anchor.timestampSec;
    if (typeof t !== "number" || !Number.isFinite(t)) return;
    const target = Math.max(0, t);
    setLoop(NO_LOOP);
    setResumed(null);
    const video = videoRef.current;
    if (video && video.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA) {
      pendingSeek.current = null;
      video.currentTime = target;
      void play(video);
      saveRef.current(true);
    } else {
      pendingSeek.current = target;
    }
  });

  if (!resource) return null;
  const video = player;
  const duration = video && Number.isFinite(video.duration) ? video.duration : 0;
  const time = video?.currentTime ?? 0;
  const paused = video ? video.paused : true;
  const buffered = video && duration > 0 ? video.buffered : null;
  const message = openError ?? playerError;
  const hidden = idle && !paused && !message && !handOff && !overControls;

  const retry = () => {
    attachmentRef.current?.dispose(true);
    attachmentRef.current = null;
    const current = videoRef.current;
    if (current) cleanPlayer(current);
    setPlayerError(null);
    setOpenError(null);
    setHandOff(false);
    setAttempt((n) => n + 1);
  };
  const seek = (to: number) =>
    withVideo((v) => {
      v.currentTime = to;
      save(true);
    });
  const captureFrame = async () => {
    const current = videoRef.current;
    if (!current) return;
    const at = current.currentTime;
    try {
      const picture = await framePicture(current);
      await addResourceCard({
        workspaceId,
        resource,
        anchor: { kind: "video-timestamp", timestampSec: at },
        ...(picture ? { picture } : {}),
        placement: (targetId) => interaction.getCanvasCenter(targetId),
      });
      setFeedback(picture ? FRAME_ADDED : TIME_ADDED);
    } catch {
      setFeedback(CARD_FAILED);
    }
  };

  if (guestCloud)
    return (
      <section className="media-pane video-pane" aria-label="视频">
        <p className="study-pane-message">{GUEST_CLOUD_VIDEO}</p>
      </section>
    );

  return (
    <section
      className="media-pane video-pane"
      aria-label="视频"
      data-video-resource={resource.id}
      onPointerMove={wake}
      onPointerDown={wake}
      onKeyDown={wake}
      onFocus={wake}
    >
      {external ? (
        <span
          className="video-source-badge"
          title="从外部云盘流式播放，零占用 Velto 云存储"
          onPointerEnter={() => setOverControls(true)}
          onPointerLeave={() => setOverControls(false)}
        >
          {external.provider === "baidu" ? "百度网盘流式" : "WebDAV 流式"}
        </span>
      ) : null}
      <div
        ref={stageRef}
        className="video-stage"
        onClick={(event) => {
          withVideo((v) => {
            if (event.target !== v) return;
            if (v.paused) void play(v);
            else v.pause();
          });
        }}
      >
        {message ? (
          <div className="video-message" role="alert">
            <p>{message}</p>
            {message === PLAY_BLOCKED ? null : (
              <button type="button" onClick={retry}>
                重试
              </button>
            )}
          </div>
        ) : null}
        {handOff ? (
          <div className="video-message video-hand-off" role="alert">
            <h3>
              百度网盘高清视频需使用
              <br />
              Velto 桌面端直连播放
            </h3>
            <p>桌面端直连网盘 CDN，享满速播放且零云端带宽占用</p>
            <a
              href={desktopLink(
                workspaceId,
                resource.id,
                useVelStore.getState().workspaceSettings.serverUrl,
              )}
            >
              在 Velto 桌面端打开{" "}
            </a>
            <button
              type="button"
              onClick={() =>
                void openExternalUrl(DESKTOP_RELEASE_URL).catch(() =>
                  setFeedback(RELEASE_PAGE_FAILED),
                )
              }
            >
              {" "}
              下载 Velto 桌面端
            </button>
          </div>
        ) : null}
        {resumed !== null ? (
          <div className="video-toast" role="status">
            <span>已续播至 {formatVideoTime(resumed)}</span>
            <button
              type="button"
              onClick={() => {
                setResumed(null);
                clearResume(localStorage, keys);
                withVideo((v) => (v.currentTime = 0));
              }}
            >
              从头播放
            </button>
          </div>
        ) : null}
        {feedback ? (
          <p className="media-pane-feedback" role="status">
            {feedback}
          </p>
        ) : null}
      </div>
      <div
        className="video-controls"
        data-hidden={hidden}
        data-loop={`${loop.a ?? ""}-${loop.b ?? ""}${loop.looping ? ":on" : ""}`}
        onPointerEnter={() => setOverControls(true)}
        onPointerLeave={() => setOverControls(false)}
      >
        <div className="video-timeline">
          <svg width="100%" height="4" aria-hidden="true">
            {buffered
              ? Array.from({ length: buffered.length }, (_, i) => (
                  <rect
                    key={i}
                    x={`${(buffered.start(i) / duration) * 100}%`}
                    width={`${((buffered.end(i) - buffered.start(i)) / duration) * 100}%`}
                    height="4"
                    fill="rgba(127,127,127,0.4)"
                  />
                ))
              : null}
            {duration > 0 ? (
              <rect width={`${(time / duration) * 100}%`} height="4" fill="currentColor" />
            ) : null}
          </svg>
          <input
            type="range"
            aria-label="播放进度"
            min={0}
            max={duration || 0}
            step="any"
            value={Math.min(time, duration || 0)}
            onChange={(event) => seek(Number(event.target.value))}
          />
        </div>
        <div className="video-controls-row">
          <button
            type="button"
            aria-label={paused ? "播放" : "暂停"}
            title={paused ? "播放" : "暂停"}
            disabled={!video}
            onClick={() => withVideo((v) => (v.paused ? void play(v) : v.pause()))}
          >
            {paused ? (
              <Play size={15} aria-hidden="true" />
            ) : (
              <Pause size={15} aria-hidden="true" />
            )}
          </button>
          <button
            type="button"
            aria-label={video?.muted ? "取消静音" : "静音"}
            title={video?.muted ? "取消静音" : "静音"}
            disabled={!video}
            onClick={() => withVideo((v) => (v.muted = !v.muted))}
          >
            {video?.muted ? (
              <VolumeX size={15} aria-hidden="true" />
            ) : (
              <Volume2 size={15} aria-hidden="true" />
            )}
          </button>
          <input
            type="range"
            aria-label="音量"
            min={0}
            max={1}
            step={0.01}
            value={video?.volume ?? 1}
            onChange={(event) =>
              withVideo((v) => {
                v.volume = Number(event.target.value);
                v.muted = false;
              })
            }
          />
          <select
            aria-label="播放速度"
            value={String(video?.playbackRate ?? 1)}
            onChange={(event) => withVideo((v) => (v.playbackRate = Number(event.target.value)))}
          >
            {SPEEDS.map((s) => (
              <option key={s} value={String(s)}>
                {speedLabel(s)}
              </option>
            ))}
          </select>
          <button type="button" disabled={!video} onClick={() => setLoop(setPointA(loop, time))}>
            设置 A 点
          </button>
          <button
            type="button"
            disabled={loop.a === null || !(time > loop.a)}
            onClick={() => setLoop(setPointB(loop, time))}
          >
            设置 B 点
          </button>
          {loop.b !== null ? (
            <button
              type="button"
              aria-pressed={loop.looping}
              onClick={() => {
                const on = !loop.looping;
                setLoop({ ...loop, looping: on });
                const { a, b } = loop;
                if (on && a !== null && b !== null && time >= b)
                  withVideo((v) => (v.currentTime = a));
              }}
            >
              A-B 循环
            </button>
          ) : null}
          {loop.a !== null ? (
            <button type="button" onClick={() => setLoop(NO_LOOP)}>
              清除 A-B
            </button>
          ) : null}
          {readOnly ? null : (
            <button type="button" disabled={!video} onClick={() => void captureFrame()}>
              <Camera size={15} aria-hidden="true" /> 截帧到画布
            </button>
          )}
          <span className="video-time">
            {formatVideoTime(time)} / {formatVideoTime(duration)}
          </span>
        </div>
      </div>
    </section>
  );
}

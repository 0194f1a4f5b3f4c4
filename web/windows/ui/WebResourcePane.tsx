// The workspace's `web` pane: on the desktop a native web view kept over the
// pane's body, with its address bar, history, positions linked to a canvas
// and regions captured into one; in a browser an embedded player or a link.
import { useEffect, useEffectEvent, useRef, useState, type FormEvent } from "react";
import {
  ArrowLeft,
  ArrowRight,
  Crop,
  ExternalLink,
  Globe,
  Link2,
  RotateCw,
  type LucideIcon,
} from "lucide-react";
import { addResourceCard } from "../../canvas/ui/docRefActions";
import { usePublicCanvasInteraction } from "../../canvas/ui/CanvasInteractionProvider";
import { useAnchorReceiver } from "../../canvas/ui/useAnchorReceiver";
import { platformAdapter, type WebPaneFacade } from "../../platform/adapter";
import { useVelStore } from "../../store/useVelStore";
import { parseWebAddress, videoEmbedAddress } from "../../media/model/webAddress";
import { registerPaneKind, type PaneProps } from "../../workspace/ui/paneRegistry";
import type { WorkspaceResource } from "../../workspace/model/types";
import { trackWebPane, type NavigationReport, type WebPaneTracker } from "../model/webPaneTracker";
import { RegionCaptureOverlay } from "./RegionCaptureOverlay";
import "./webPane.css";

export const PANE_FAILED = "无法显示网页，请重新打开标签。";
export const INVALID_ADDRESS = "请输入有效的公开 HTTP 或 HTTPS 网址。";
export const OPEN_FAILED = "无法打开或保存该网址，请重试。";
export const EXTERNAL_FAILED = "无法在系统浏览器中打开当前网页。";
export const NAVIGATION_FAILED = "网页导航失败，请重试。";
export const CAPTURE_FAILED = "无法截取当前页面。";
export const SAVE_POSITION_FAILED = "无法保存当前位置。";
const PNG_DATA_URL = "data:image/png;base64,";
const BROWSER_HINT = "使用 Velto 桌面版浏览任意学习网站、同步视频时间并截取区域。";

/** Where the pane is in a page: the address with what the last anchor said. */
interface Shown {
  readonly url: string;
  readonly scrollY?: number;
  readonly timestampSec?: number;
}

type GoMode = "manual" | "jump" | "sync";

/** The position fields of an anchor, those that are numbers. */
function positionOf(anchor: Readonly<Record<string, unknown>>): Omit<Shown, "url"> {
  const { timestampSec, scrollY } = anchor;
  const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
  return {
    ...(finite(timestampSec) ? { timestampSec } : {}),
    ...(finite(scrollY) ? { scrollY } : {}),
  };
}

function webFacade(): WebPaneFacade | undefined {
  const adapter = platformAdapter();
  return adapter.platform === "desktop" ? adapter.webPane : undefined;
}

async function storeResourceUrl(workspaceId: string, resourceId: string, url: string) {
  await useVelStore.getState().updateWorkspace(
    workspaceId,
    (c) => ({
      ...c,
      resources: c.resources.map((r) =>
        r.id === resourceId && r.kind === "web" ? { ...r, url } : r,
      ),
    }),
    { recordHistory: true },
  );
}

function BarButton(props: {
  label: string;
  icon: LucideIcon;
  disabled: boolean;
  onClick: () => void;
}) {
  const Icon = props.icon;
  return (
    <button
      type="button"
      title={props.label}
      aria-label={props.label}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      <Icon size={15} aria-hidden="true" />
    </button>
  );
}

function BrowserFallback({ resource, shown }: { resource: WorkspaceResource; shown: Shown }) {
  const player = videoEmbedAddress(shown.url, shown.timestampSec);
  return (
    <div className="web-pane-fallback">
      {player ? (
        <iframe
          className="web-pane-player"
          src={player}
          title={resource.label}
          referrerPolicy="strict-origin-when-cross-origin"
          sandbox="allow-scripts allow-same-origin allow-presentation"
          allow="encrypted-media; picture-in-picture"
          allowFullScreen
        />
      ) : (
        <div className="web-pane-card">
          <p className="web-pane-host">{new URL(shown.url).host}</p>
          <a href={shown.url} target="_blank" rel="noopener noreferrer">
            在新标签页中打开 <ExternalLink size={14} aria-hidden="true" />
          </a>
        </div>
      )}
      <p className="web-pane-hint">{BROWSER_HINT}</p>
    </div>
  );
}

export function WebResourcePane(props: PaneProps) {
  const { workspaceId, paneId, resource, readOnly } = props;
  const interaction = usePublicCanvasInteraction();
  const facade = webFacade();
  const stored = resource?.kind === "web" ? parseWebAddress(resource.url ?? "") : undefined;
  const [shown, setShown] = useState<Shown | undefined>(stored ? { url: stored } : undefined);
  const [report, setReport] = useState<NavigationReport | null>(null);
  const [edit, setEdit] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [capture, setCapture] = useState<{ screenshot: string; shown: Shown } | null>(null);
  const hostRef = useRef<HTMLDivElement>(null);
  const trackerRef = useRef<WebPaneTracker | null>(null);
  // Counts the pane's reports, so an answer that comes after one never undoes it.
  const reportsRef = useRef(0);
  const lastStored = useRef(stored);
  const hasAddress = shown !== undefined;

  // One native pane per resource and address presence; later moves go through it.
  useEffect(() => {
    const element = hostRef.current;
    if (!facade || !element || !shown) return;
    const tracker = trackWebPane(
      facade,
      element,
      shown.url,
      () => setMessage(PANE_FAILED),
      (next) => {
        const url = parseWebAddress(next.url);
        if (!url) return;
        reportsRef.current++;
        setReport({ ...next, url });
        setShown((s) => (s?.url === url ? s : { url }));
      },
    );
    trackerRef.current = tracker;
    return () => {
      if (trackerRef.current === tracker) trackerRef.current = null;
      tracker.dispose();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [facade, resource?.id, hasAddress]);

  const go = async (text: string, mode: GoMode, anchor: Omit<Shown, "url"> = {}) => {
    const url = parseWebAddress(text);
    if (!url) {
      setMessage(INVALID_ADDRESS);
      return;
    }
    setMessage(null);
    setCapture(null);
    trackerRef.current?.freeze(false);
    const next: Shown = { url, ...anchor };
    const tracker = trackerRef.current;
    const reportsBefore = reportsRef.current;
    try {
      if (tracker) {
        if (mode === "jump") await tracker.seek({ ...next });
        else await tracker.navigate(url);
        if (trackerRef.current !== tracker) return;
      }
      // The page may have moved on already (a redirect, a script's replaceState): its report holds.
      if (!tracker || reportsRef.current === reportsBefore) setShown(next);
      if (mode === "manual" && !readOnly && resource && url !== stored) {
        // Our own write: the stored address coming back must not load the page again.
        lastStored.current = url;
        await storeResourceUrl(workspaceId, resource.id, url);
      }
    } catch {
      setMessage(OPEN_FAILED);
    }
  };

  // The stored address changed elsewhere (undo, another window): follow it.
  const followStored = useEffectEvent((url: string) => {
    if (url !== shown?.url) void go(url, "sync");
  });
  useEffect(() => {
    if (stored === lastStored.current) return;
    lastStored.current = stored;
    if (stored) queueMicrotask(() => followStored(stored));
  }, [stored]);

  useAnchorReceiver(workspaceId, paneId, resource?.id, (anchor) => {
    if (anchor.kind !== "web-anchor") return;
    const url = typeof anchor.url === "string" ? anchor.url : (resource?.url ?? "");
    void go(url, "jump", positionOf(anchor));
  });

  if (!resource) return null;
  const locked = busy || capture !== null;

  const control = (action: "back" | "forward" | "reload") => {
    if (locked) return;
    trackerRef.current?.control(action).catch(() => setMessage(NAVIGATION_FAILED));
  };
  const openExternal = async () => {
    if (locked || !trackerRef.current) return;
    setBusy(true);
    try {
      await trackerRef.current.openExternal();
    } catch {
      setMessage(EXTERNAL_FAILED);
    } finally {
      setBusy(false);
    }
  };
  const insertCard = async (position: Shown, picture?: File) => {
    await addResourceCard({
      workspaceId,
      resource,
      anchor: { kind: "web-anchor", ...position },
      ...(picture ? { picture } : {}),
      placement: (targetId) => interaction.getCanvasCenter(targetId),
    });
  };
  const savePosition = async (withCapture: boolean) => {
    const tracker = trackerRef.current;
    if (locked || readOnly || !tracker) return;
    setBusy(true);
    try {
      const anchor = await tracker.getAnchor();
      const url = parseWebAddress(typeof anchor.url === "string" ? anchor.url : "");
      if (!url) throw new Error("Invalid anchor address");
      const position: Shown = { url, ...positionOf(anchor) };
      if (!withCapture) {
        await insertCard(position);
        return;
      }
      let screenshot: unknown;
      try {
        screenshot = await tracker.capture();
      } catch {
        screenshot = null;
      }
      if (typeof screenshot !== "string" || !screenshot.startsWith(PNG_DATA_URL)) {
        setMessage(CAPTURE_FAILED);
        return;
      }
      tracker.freeze(true);
      setCapture({ screenshot, shown: position });
    } catch {
      setMessage(withCapture ? CAPTURE_FAILED : SAVE_POSITION_FAILED);
    } finally {
      setBusy(false);
    }
  };
  const leaveCapture = () => {
    setCapture(null);
    trackerRef.current?.freeze(false);
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void go(edit ?? shown?.url ?? "", "manual");
    setEdit(null);
  };
  const canBack = !!report?.canGoBack;
  const canForward = !!report?.canGoForward;

  return (
    <section className="web-pane" aria-label="学习网页">
      <form className="web-pane-bar" aria-label="学习网页" onSubmit={submit}>
        {facade ? (
          <>
            <BarButton
              label="后退"
              icon={ArrowLeft}
              disabled={locked || !canBack}
              onClick={() => control("back")}
            />
            <BarButton
              label="前进"
              icon={ArrowRight}
              disabled={locked || !canForward}
              onClick={() => control("forward")}
            />
            <BarButton
              label="刷新"
              icon={RotateCw}
              disabled={locked || !shown}
              onClick={() => control("reload")}
            />
          </>
        ) : (
          <Globe size={15} aria-hidden="true" className="web-pane-globe" />
        )}
        <input
          className="web-pane-address"
          aria-label="网页地址"
          type="text"
          inputMode="url"
          spellCheck={false}
          disabled={locked}
          value={edit ?? shown?.url ?? ""}
          onChange={(event) => setEdit(event.target.value)}
          onFocus={(event) => event.currentTarget.select()}
          onKeyDown={(event) => {
            if (event.key !== "Escape") return;
            event.preventDefault();
            setEdit(null);
            setMessage(null);
            event.currentTarget.blur();
          }}
        />
        <button type="submit" disabled={locked}>
          前往
        </button>
        {facade ? (
          <BarButton
            label="在系统浏览器中打开"
            icon={ExternalLink}
            disabled={locked || !shown}
            onClick={() => void openExternal()}
          />
        ) : null}
        {facade && !readOnly ? (
          <>
            <BarButton
              label="将当前位置链接到画布"
              icon={Link2}
              disabled={locked || !shown}
              onClick={() => void savePosition(false)}
            />
            <BarButton
              label="截取区域到画布"
              icon={Crop}
              disabled={locked || !shown}
              onClick={() => void savePosition(true)}
            />
          </>
        ) : null}
      </form>
      {message ? (
        <p className="web-pane-message" role="alert">
          {message}
        </p>
      ) : null}
      <div ref={hostRef} className="web-pane-host-area" data-web-pane-host="">
        {!shown ? (
          <p className="study-pane-message">请输入公开的网页地址。</p>
        ) : !facade ? (
          <BrowserFallback resource={resource} shown={shown} />
        ) : null}
        {capture ? (
          <RegionCaptureOverlay
            screenshot={capture.screenshot}
            onCancel={leaveCapture}
            onSave={async (png) => {
              try {
                await insertCard(
                  capture.shown,
                  new File([png], "网页截图.png", { type: "image/png" }),
                );
              } catch {
                throw new Error(CAPTURE_FAILED);
              }
              leaveCapture();
            }}
          />
        ) : null}
      </div>
    </section>
  );
}

/** Registers the pane of `web` resources. */
export function registerWebPane(): () => void {
  return registerPaneKind("web", { Pane: WebResourcePane });
}

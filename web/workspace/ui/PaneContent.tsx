// What one group's body shows: the pane its active tab's resource kind
// registered, inside its own error boundary; a message for a kind no pane
// is registered for yet; for kinds with a source, the load until it is ready.
import { useEffect, useState } from "react";
import type { EditSession } from "../../canvas/model/editSession";
import { resourceForTab } from "../model/dockConfig";
import { resourceTypeLabel } from "../model/labels";
import { findDocument } from "../model/documents";
import { resourceDocumentId } from "../model/resources";
import { progressLine, SOURCE_MISSING } from "../model/sourceLoader";
import type { PaneSourceState } from "../model/sourceLoader";
import type { DockGroup, ResolvedWorkspace, WorkspaceDocument } from "../model/types";
import type { CameraStore } from "../model/viewStores";
import type { PageFrameHost } from "../model/pageFrameImport";
import { PaneErrorBoundary } from "./PaneErrorBoundary";
import { paneKindOf, type PaneProps } from "./paneRegistry";
import type { ViewSources } from "./useSourceLoader";

export interface PaneContentProps {
  readonly workspaceId: string;
  readonly group: DockGroup;
  readonly config: ResolvedWorkspace;
  readonly documents: readonly WorkspaceDocument[];
  readonly targetId: string | null;
  readonly readOnly: boolean;
  readonly focused: boolean;
  readonly cameraStore: CameraStore;
  readonly editSession: EditSession;
  readonly sources: ViewSources;
  readonly onZoom?: (zoom: number) => void;
  /** A reader's page: its position in the document's page list. */
  readonly onPage?: (docId: string, page: number) => void;
  readonly onMessage: (text: string) => void;
  /** Whether the group's reader shows its page organizer, and its toggle. */
  readonly organizerOpen?: boolean;
  readonly onOrganizerChange?: (open: boolean) => void;
  readonly registerFit?: (fit: (() => void) | null) => void;
  /** A reader's page-frame import, for its document (absent where not offered). */
  readonly pageFramesFor?: (docId: string) => PageFrameHost | undefined;
  readonly onExportPages?: (docId: string, pages: readonly number[]) => void;
}

/** Whether the element is on screen (an observer; true where there is none). */
function useOnScreen(element: HTMLElement | null): boolean {
  const [visible, setVisible] = useState(true);
  useEffect(() => {
    if (!element || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) =>
      setVisible(entries.some((e) => e.isIntersecting)),
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);
  return visible;
}

export function PaneContent(props: PaneContentProps) {
  const { group, config, documents } = props;
  const [element, setElement] = useState<HTMLDivElement | null>(null);
  const onScreen = useOnScreen(element);
  const tab = group.tabs.find((t) => t.id === group.activeTabId);
  const body = (() => {
    if (!tab) return <div className="study-pane-message">打开标签以使用此窗格</div>;
    const resource = resourceForTab(tab, config);
    const kind = resource?.kind ?? (tab.kind === "companion-notes" ? "companion" : tab.kind);
    const spec = paneKindOf(kind);
    if (!spec) {
      const label = resource ? resourceTypeLabel(resource) : kind;
      return (
        <div className="study-pane-message" data-pane-unavailable={kind}>
          <p>{label}查看器暂未开放</p>
          <p>「{resource?.label ?? tab.title ?? label}」仍保留在工作区中。</p>
        </div>
      );
    }
    let source: PaneSourceState | undefined;
    let docId: string | undefined;
    if (spec.source) {
      const doc = resource ? findDocument(documents, resourceDocumentId(resource)) : undefined;
      docId = doc?.id;
      source = docId ? props.sources.states.get(docId) : undefined;
      if (!doc) return <div className="study-pane-message">{SOURCE_MISSING}</div>;
      if (!source?.source) {
        return (
          <SourceStatus
            state={source}
            label={spec.source.label}
            onRetry={() => props.sources.retry(doc.id)}
          />
        );
      }
    }
    let paneProps: PaneProps = {
      workspaceId: props.workspaceId,
      paneId: group.id,
      tab,
      resource,
      config,
      documents,
      targetId: props.targetId,
      readOnly: props.readOnly,
      focused: props.focused,
      hidden: !props.focused && !onScreen,
      cameraStore: props.cameraStore,
      editSession: props.editSession,
      onMessage: props.onMessage,
      organizerOpen: props.organizerOpen ?? false,
      ...(props.onOrganizerChange ? { onOrganizerChange: props.onOrganizerChange } : {}),
      ...(props.onZoom ? { onZoom: props.onZoom } : {}),
      ...(props.onPage ? { onPage: props.onPage } : {}),
      ...(props.registerFit ? { registerFit: props.registerFit } : {}),
      ...(source ? { source } : {}),
      ...(docId ? { onRetrySource: () => props.sources.retry(docId!) } : {}),
      ...(docId && props.onExportPages
        ? { onExportPages: (pages: readonly number[]) => props.onExportPages!(docId!, pages) }
        : {}),
    };
    const pageFrames = docId ? props.pageFramesFor?.(docId) : undefined;
    if (pageFrames) paneProps = { ...paneProps, pageFrames };
    return (
      <PaneErrorBoundary resetKey={`${tab.id}|${props.targetId ?? ""}`}>
        <spec.Pane {...paneProps} />
      </PaneErrorBoundary>
    );
  })();
  return (
    <div ref={setElement} className="study-pane-content">
      {body}
    </div>
  );
}

function SourceStatus(props: {
  state: PaneSourceState | undefined;
  label: string;
  onRetry: () => void;
}) {
  const { state, label, onRetry } = props;
  if (state?.error) {
    return (
      <div className="study-pane-message" role="alert">
        <p>{state.error}</p>
        <button type="button" className="study-pane-action" onClick={onRetry}>
          {state.authExpired ? "重新登录" : "重试"}
        </button>
      </div>
    );
  }
  if (state?.downloading) {
    const percent = Math.max(0, Math.min(100, state.progress?.percent ?? 0));
    return (
      <div className="study-pane-message" role="status">
        <p>正在从云端下载{label}…</p>
        <progress aria-label="文档下载进度" max={100} value={percent} />
        <p className="study-pane-progress">
          {progressLine(state.progress ?? { percent: 0, loaded: 0, total: null })}
        </p>
      </div>
    );
  }
  return (
    <div className="study-pane-message" role="status">
      正在加载 {label}…
    </div>
  );
}

// The open workspace until its own view arrives: the back button and the tab
// strip above the workspace's main canvas, which keeps the workspace's cover
// current. A workspace without a canvas says its view is not open yet.
import { useEffect, useMemo, useRef } from "react";
import { ArrowLeft } from "lucide-react";
import { InfiniteCanvas } from "../canvas/ui/InfiniteCanvas";
import { parseTargetId, type TargetId } from "../core/targetId";
import { GlassSurface } from "../kit/glass/GlassSurface";
import { AppLogo } from "../kit/ui/AppLogo";
import { PenToolbar } from "../pen-tools/ui/PenToolbar";
import { Unavailable } from "../kit/ui/Unavailable";
import { WorkspaceTabStrip } from "../library/ui/WorkspaceTabStrip";
import { useVelStore } from "../store/useVelStore";
import type { LibraryDocument } from "../store/slices/workspaceTypes";
import type { VelState } from "../store/types";
import { canvasTargetOf, primaryCanvasOf } from "../workspace/model/resources";
import { resolveWorkspace } from "../workspace/model/resolve";
import type { WorkspaceDocument } from "../workspace/model/types";
import { captureWorkspaceCover, createCoverScheduler, surfaceContentOf } from "./coverCapture";

export interface WorkspaceStandInProps {
  readonly workspace: LibraryDocument;
  /** The surface of its main canvas, when it has one. */
  readonly mainCanvasTarget: TargetId | undefined;
  readonly onBack: () => void;
}

/** The surface of a workspace's main canvas, when it has one. */
export function mainCanvasTargetOf(
  workspace: LibraryDocument,
  documents: readonly LibraryDocument[],
): TargetId | undefined {
  const config = resolveWorkspace(
    workspace as unknown as WorkspaceDocument,
    documents as unknown as readonly WorkspaceDocument[],
  );
  const found = canvasTargetOf(primaryCanvasOf(config.resources, workspace.id));
  return found ? (parseTargetId(found) ?? undefined) : undefined;
}

/** What a cover shows: the layout and the visible content of the canvas. */
function coverKey(state: VelState, workspaceId: string, target: string | undefined): string {
  const doc = state.documents.find((d) => d.id === workspaceId);
  const layout = JSON.stringify(
    (doc?.workspace as { dockRoot?: unknown } | undefined)?.dockRoot ?? null,
  );
  if (!target) return layout;
  const parts = Object.values(surfaceContentOf(state, target)).map((items: readonly unknown[]) =>
    items
      .map((item) => {
        const r = item as {
          id?: unknown;
          bbox?: unknown;
          x?: unknown;
          y?: unknown;
          updatedAt?: unknown;
        };
        return `${String(r.id)}:${JSON.stringify(r.bbox ?? [r.x, r.y])}:${String(r.updatedAt ?? "")}`;
      })
      .join(","),
  );
  return `${layout}|${parts.join("|")}`;
}

function useWorkspaceCoverUpkeep(workspaceId: string, target: string | undefined): void {
  const lastCaptured = useRef<string | null>(null);
  useEffect(() => {
    const store = useVelStore;
    const hasCover = () =>
      Boolean(store.getState().documents.find((d) => d.id === workspaceId)?.coverDataUrl);
    const keyNow = () => coverKey(store.getState(), workspaceId, target);
    const due = () => !hasCover() || keyNow() !== lastCaptured.current;
    // Without a cover there is nothing to compare with: the first key counts as seen.
    if (hasCover()) lastCaptured.current = keyNow();
    const scheduler = createCoverScheduler(async () => {
      const key = keyNow();
      const url = await captureWorkspaceCover(workspaceId);
      if (!url || keyNow() !== key) return;
      lastCaptured.current = key;
      await store.getState().updateDocument(workspaceId, { coverDataUrl: url }, false);
    });
    if (!hasCover()) scheduler.idle();
    let previous = keyNow();
    const unsubscribe = store.subscribe(() => {
      const next = keyNow();
      if (next === previous) return;
      previous = next;
      if (due()) scheduler.idle();
    });
    const onHide = () => {
      if (document.visibilityState === "hidden" && due()) scheduler.immediate();
    };
    document.addEventListener("visibilitychange", onHide);
    return () => {
      unsubscribe();
      document.removeEventListener("visibilitychange", onHide);
      if (due()) scheduler.immediate();
      else scheduler.dispose();
    };
  }, [workspaceId, target]);
}

/** The clip tool cuts from PDF pages, so it is offered only where the workspace holds one. */
function useClipAvailable(workspace: LibraryDocument): boolean {
  const documents = useVelStore((s) => s.documents);
  return useMemo(
    () =>
      resolveWorkspace(
        workspace as unknown as WorkspaceDocument,
        documents as unknown as readonly WorkspaceDocument[],
      ).resources.some((r) => r.kind === "pdf"),
    [workspace, documents],
  );
}

export function WorkspaceStandIn({ workspace, mainCanvasTarget, onBack }: WorkspaceStandInProps) {
  const workspaceId = workspace.id;
  const target = mainCanvasTarget;
  const hydrated = useVelStore((s) => s.hydratedWorkspaceIds.includes(workspaceId));
  const clipAvailable = useClipAvailable(workspace);
  useWorkspaceCoverUpkeep(workspaceId, hydrated ? target : undefined);

  return (
    <div className="vel-workspace-stand-in">
      <header
        className="vel-top-bar vel-material-l1"
        aria-label="工作区工具栏"
        data-workspace-stage=""
      >
        <GlassSurface
          tier="control"
          bucket="lg-refract-pill-sm"
          className="ws-capsule ws-capsule-left vel-topbar-navigation"
        >
          <button
            type="button"
            className="vel-back-to-library"
            aria-label="返回书架"
            title="返回书架"
            onClick={onBack}
          >
            <ArrowLeft size={15} aria-hidden="true" />
            <AppLogo size={20} />
            <span>书架</span>
          </button>
          <WorkspaceTabStrip />
        </GlassSurface>
      </header>
      <div className="vel-workspace-stage">
        {target ? (
          hydrated ? (
            <InfiniteCanvas key={target} targetId={target} />
          ) : (
            <p className="vel-workspace-loading" role="status">
              正在读取文档、页框和墨迹…
            </p>
          )
        ) : (
          <Unavailable title={workspace.title} />
        )}
        {target && hydrated && (
          <PenToolbar
            historyTarget={{ targetId: target, workspaceId }}
            clipAvailable={clipAvailable}
          />
        )}
      </div>
    </div>
  );
}

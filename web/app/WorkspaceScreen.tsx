// The open workspace: the top bar (back to the library, the open workspaces)
// above the workspace view, and the pen box while the workspace has a
// drawing target (the focused canvas or PDF page, else its main canvas).
import {
  Suspense,
  lazy,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { useActiveTarget, useCanvasInteraction } from "../canvas/ui/CanvasInteractionProvider";
import { documentIdOfTarget, parseTargetId, targetKind, type TargetId } from "../core/targetId";
import { PenToolbar } from "../pen-tools/ui/PenToolbar";
import { WorkspaceTabStrip } from "../library/ui/WorkspaceTabStrip";
import { windowBus } from "../platform/multiWindowBus";
import { WorkspaceTopBar } from "../workspace/ui/WorkspaceTopBar";
import { WorkspaceView, type WorkspaceViewProps } from "../workspace/ui/WorkspaceView";
import { uploadLocalResource } from "./resourceUpload";
import { useVelStore } from "../store/useVelStore";
import { canvasArtboardOf, canvasLabelOf, isCanvasTarget } from "../export/ui/canvasSource";
import { pagePositionOf } from "../export/model/pageRange";
import type { LibraryDocument } from "../store/slices/workspaceTypes";
import { canvasTargetOf, primaryCanvasOf } from "../workspace/model/resources";
import { resolveWorkspace } from "../workspace/model/resolve";
import type { ExternalOrigin, WorkspaceDocument } from "../workspace/model/types";
import { addFilesToWorkspace, pickFileForWorkspace } from "./importFlows";
import { useImportNotices } from "./importFile";
import { createAndOpenBlockDocument } from "../office/ui/blockDocOps";
import { AutoMathWatcher } from "../math/ui/AutoMathWatcher";
import { TimeMachineBanner } from "../workspace/ui/TimeMachineBanner";
import { TimeMachineDrawer } from "../workspace/ui/TimeMachineDrawer";
import { useTimeMachineRestore } from "../workspace/ui/timeMachineRestore";
import { useOwnerCollabRoom } from "./ownerCollabRoom";
import { askSignIn } from "./AccountCapsule";
import { pushForShare } from "./screenSync";

const SHARING = { onSync: pushForShare, onCloudAuth: askSignIn };

const ExportModal = lazy(() => import("../export/ui/ExportModal"));
const LazyLibraryExportModal = lazy(() => import("../export/ui/LibraryExportModal"));

function artboardProp(targetId: string) {
  const artboard = canvasArtboardOf(useVelStore.getState(), targetId);
  return artboard ? { artboard } : {};
}

export interface WorkspaceScreenProps {
  readonly workspace: LibraryDocument;
  /** The surface of its main canvas, when it has one. */
  readonly mainCanvasTarget: TargetId | undefined;
  readonly onBack: () => void;
  /** Opens the command palette. */
  readonly onCommand?: () => void;
  /** A link followed in another window into this workspace. */
  readonly navigation?: Pick<WorkspaceViewProps, "incomingNavigation" | "onNavigationTaken">;
  readonly onSettings?: () => void;
  readonly utility?: ReactNode;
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

/** What the pen box needs of the workspace's resources. */
interface PenBoxScope {
  /** Ids of the documents whose surfaces are drawn on in this workspace. */
  readonly documentIds: ReadonlySet<string>;
  /** The clip tool cuts from PDF pages, so it is offered only where the workspace holds one. */
  readonly clipAvailable: boolean;
}

function usePenBoxScope(workspace: LibraryDocument): PenBoxScope {
  const documents = useVelStore((s) => s.documents);
  return useMemo(() => {
    const { resources } = resolveWorkspace(
      workspace as unknown as WorkspaceDocument,
      documents as unknown as readonly WorkspaceDocument[],
    );
    const documentIds = new Set([workspace.id]);
    for (const r of resources) if (r.docId) documentIds.add(r.docId);
    for (const d of documents) if (d.parentWorkspaceId === workspace.id) documentIds.add(d.id);
    return { documentIds, clipAvailable: resources.some((r) => r.kind === "pdf") };
  }, [workspace, documents]);
}

/** The surface the pen box draws on: the active target when it lies in this workspace. */
export function drawingTargetOf(
  active: string,
  documentIds: ReadonlySet<string>,
  mainCanvasTarget: TargetId | undefined,
): TargetId | undefined {
  const parsed = parseTargetId(active);
  if (parsed && targetKind(parsed) !== "doc" && documentIds.has(documentIdOfTarget(parsed)))
    return parsed;
  return mainCanvasTarget;
}

export function WorkspaceScreen({
  workspace,
  mainCanvasTarget,
  onBack,
  onCommand,
  navigation,
  onSettings,
  utility,
}: WorkspaceScreenProps) {
  const workspaceId = workspace.id;
  useOwnerCollabRoom(workspaceId);
  const hydrated = useVelStore((s) => s.hydratedWorkspaceIds.includes(workspaceId));
  const { documentIds, clipAvailable } = usePenBoxScope(workspace);
  const interaction = useCanvasInteraction();
  // The bar and the pen box follow the focused surface's history as soon as it changes.
  const activeTarget = useActiveTarget();
  const target = drawingTargetOf(activeTarget, documentIds, mainCanvasTarget);
  const pptxToast = useImportNotices((s) => s.pptxToast);
  const timeMachineOpen = useVelStore((s) => s.timeMachineOpen);
  const restoreOutcome = useTimeMachineRestore((s) => s.message);
  useEffect(() => {
    if (restoreOutcome) interaction.notify(restoreOutcome);
  }, [restoreOutcome, interaction]);
  const [zoom, setZoom] = useState(1);
  const [exporting, setExporting] = useState(false);
  const activePdfDocId = useVelStore((s) => s.activePdfDocId);
  const pdfPageCount = useVelStore((s) => s.pdfPageCount);
  const exportDoc = useVelStore((s) =>
    activePdfDocId && documentIds.has(activePdfDocId)
      ? s.documents.find((d) => d.id === activePdfDocId)
      : undefined,
  );
  const livePage = (() => {
    const prefix = exportDoc ? `pdf-page:${exportDoc.id}:` : null;
    const page =
      prefix && activeTarget.startsWith(prefix) ? Number(activeTarget.slice(prefix.length)) : NaN;
    return Number.isSafeInteger(page) && exportDoc ? pagePositionOf(exportDoc, page) : undefined;
  })();
  // The focused surface decides: a canvas exports as a picture, a PDF page as its document.
  // Anything else focused (a block document, a picture, a web page) exports the whole workspace.
  const exportCanvasTarget =
    isCanvasTarget(activeTarget) && documentIds.has(documentIdOfTarget(activeTarget))
      ? activeTarget
      : undefined;
  const exportPdf = exportDoc && (livePage !== undefined || !activeTarget) ? exportDoc : undefined;
  const exportDocx = useVelStore((s) => {
    if (!activeTarget.startsWith("docx-page:")) return undefined;
    const docId = documentIdOfTarget(activeTarget);
    return documentIds.has(docId) ? s.documents.find((d) => d.id === docId) : undefined;
  });
  const docxPage = exportDocx
    ? Number(activeTarget.slice(`docx-page:${exportDocx.id}:`.length))
    : NaN;
  const canvasLabel = useVelStore((s) =>
    exportCanvasTarget ? canvasLabelOf(s, exportCanvasTarget) : "",
  );
  const canvasSelected = useVelStore((s) =>
    exportCanvasTarget ? (s.selectionByTarget[exportCanvasTarget]?.length ?? 0) > 0 : false,
  );
  const exportCanvas = exportCanvasTarget
    ? { targetId: exportCanvasTarget, label: canvasLabel, selectionAvailable: canvasSelected }
    : undefined;
  const [pageExport, setPageExport] = useState<{
    docId: string;
    pages: readonly number[];
  } | null>(null);
  const exportBlocked = useVelStore((s) => s.isSharedWorkspace && !s.allowForkExport);
  const requestExport = useCallback(() => {
    if (exportBlocked) interaction.notify("房主已关闭另存与导出");
    else setExporting(true);
  }, [exportBlocked, interaction]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || e.key.toLowerCase() !== "e")
        return;
      if (e.repeat || e.isComposing || e.defaultPrevented) return;
      if (document.querySelector('dialog[open], [aria-modal="true"]')) return;
      e.preventDefault();
      requestExport();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [requestExport]);
  const pageExportDoc = useVelStore((s) =>
    pageExport ? s.documents.find((d) => d.id === pageExport.docId) : undefined,
  );
  const subscribeBus = useCallback(
    (listener: (message: unknown) => void) => windowBus().subscribe(listener),
    [],
  );
  // The view hands over the fit of its focused pane: a reader's fit width, else the canvas's.
  const fit = useRef<(() => void) | null>(null);
  const registerFit = useCallback((next: (() => void) | null) => {
    fit.current = next;
  }, []);
  const onImport = useCallback(async () => {
    const added = await pickFileForWorkspace(workspaceId);
    return added ? [added] : [];
  }, [workspaceId]);
  const onAttachFiles = useCallback(
    (files: readonly File[], groupId?: string, origins?: readonly (ExternalOrigin | undefined)[]) =>
      addFilesToWorkspace(workspaceId, files, groupId ?? null, origins),
    [workspaceId],
  );
  const attachResource = () =>
    void onImport().then(([added]) => {
      if (added) void useVelStore.getState().openResource(workspaceId, added.id);
    });
  // A reader's zoom is its document's reading zoom; a canvas zooms its camera.
  const zoomTo = (next: number) => {
    const active = interaction.getActiveTarget();
    const readerDoc = useVelStore.getState().activePdfDocId;
    if (readerDoc && active?.startsWith(`pdf-page:${readerDoc}:`)) {
      useVelStore
        .getState()
        .patchReadingState(readerDoc, { zoom: Math.min(5, Math.max(0.1, next)) });
    } else {
      interaction.zoomCanvas(active, next / zoom);
    }
  };

  return (
    <div className="vel-workspace-screen">
      <WorkspaceTopBar
        document={workspace}
        zoom={zoom}
        historyTarget={activeTarget}
        onBack={onBack}
        workspaceTabs={<WorkspaceTabStrip />}
        onZoomChange={zoomTo}
        onFit={() =>
          fit.current ? fit.current() : interaction.fitCanvas(interaction.getActiveTarget())
        }
        onAttachResource={attachResource}
        onToggleTimeMachine={() => useVelStore.getState().setTimeMachineOpen(!timeMachineOpen)}
        utility={utility}
        sharing={SHARING}
        onExport={requestExport}
        {...(onSettings ? { onSettings } : {})}
        {...(onCommand ? { onCommand } : {})}
        onCreateBlockDoc={() =>
          void createAndOpenBlockDocument(workspaceId).catch((e: unknown) =>
            interaction.notify(e instanceof Error ? e.message : "无法创建块文档"),
          )
        }
      />
      {exporting && exportCanvas ? (
        <Suspense fallback={null}>
          <ExportModal
            workspaceId={workspaceId}
            docId={documentIdOfTarget(exportCanvas.targetId)}
            title={exportCanvas.label}
            pageCount={0}
            canvas={{
              targetId: exportCanvas.targetId,
              selectionAvailable: exportCanvas.selectionAvailable,
              ...artboardProp(exportCanvas.targetId),
            }}
            onClose={() => setExporting(false)}
          />
        </Suspense>
      ) : exporting && exportDocx ? (
        <Suspense fallback={null}>
          <ExportModal
            workspaceId={workspaceId}
            docId={exportDocx.id}
            kind="docx"
            title={exportDocx.title}
            pageCount={typeof exportDocx.pageCount === "number" ? exportDocx.pageCount : 0}
            {...(Number.isSafeInteger(docxPage) ? { livePage: docxPage } : {})}
            onClose={() => setExporting(false)}
          />
        </Suspense>
      ) : exporting && !exportPdf ? (
        <Suspense fallback={null}>
          <LazyLibraryExportModal
            ids={[workspaceId]}
            inWorkspace
            onClose={() => setExporting(false)}
          />
        </Suspense>
      ) : exporting && exportPdf ? (
        <Suspense fallback={null}>
          <ExportModal
            workspaceId={workspaceId}
            docId={exportPdf.id}
            title={exportPdf.title}
            pageCount={pdfPageCount}
            {...(livePage !== undefined ? { livePage } : {})}
            onClose={() => setExporting(false)}
          />
        </Suspense>
      ) : null}
      {pageExport && pageExportDoc ? (
        <Suspense fallback={null}>
          <ExportModal
            workspaceId={workspaceId}
            docId={pageExportDoc.id}
            title={pageExportDoc.title}
            pageCount={
              pageExportDoc.id === activePdfDocId
                ? pdfPageCount
                : typeof pageExportDoc.pageCount === "number"
                  ? pageExportDoc.pageCount
                  : 0
            }
            selectedPages={pageExport.pages}
            onClose={() => setPageExport(null)}
          />
        </Suspense>
      ) : null}
      <div className="vel-workspace-stage">
        <TimeMachineBanner
          workspaceId={workspaceId}
          pageTarget={
            activeTarget && drawingTargetOf(activeTarget, documentIds, undefined)
              ? activeTarget
              : undefined
          }
          zoom={zoom}
          onZoom={zoomTo}
          onFit={() =>
            fit.current ? fit.current() : interaction.fitCanvas(interaction.getActiveTarget())
          }
          onNotice={(text) => interaction.notify(text)}
        />
        {timeMachineOpen ? (
          <TimeMachineDrawer workspaceId={workspaceId} title={workspace.title} />
        ) : null}
        {hydrated ? (
          <WorkspaceView
            workspaceId={workspaceId}
            onExportPages={(docId, pages) => {
              if (exportBlocked) interaction.notify("房主已关闭另存与导出");
              else setPageExport({ docId, pages });
            }}
            {...navigation}
            onCanvasZoom={setZoom}
            enablePopout
            subscribeBus={subscribeBus}
            registerFit={registerFit}
            onImport={onImport}
            onAttachFiles={onAttachFiles}
            onUploadResource={(resourceId) => uploadLocalResource(workspaceId, resourceId)}
            pptxToast={pptxToast}
            onDismissPptx={() => useImportNotices.setState({ pptxToast: null })}
          />
        ) : (
          <p className="vel-workspace-loading" role="status">
            正在读取文档、页框和墨迹…
          </p>
        )}
        <AutoMathWatcher targetId={activeTarget || target} ready={hydrated} />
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

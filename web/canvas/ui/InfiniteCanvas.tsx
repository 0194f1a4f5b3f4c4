// One drawing surface on screen: the camera, the stack of stroke canvases and
// object worlds, and the live and active canvases. The canvas editor behind
// it runs the pointer road and the frame loop; this view hands it the props
// and what it reads from the store.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
} from "react";
import { documentIdOfTarget } from "../../core/targetId";
import { isToolId } from "../../pen-tools/model/tools";
import type { Point, Stroke } from "../../core/stroke";
import { layersOf, layerStateOf } from "../../store/guards";
import { useVelStore } from "../../store/useVelStore";
import { contentBounds, type BoardContent, type Camera } from "../../core/boardContent";
import { CanvasEditor, type CanvasEditorProps } from "../editor/canvasEditor";
import { useCanvasInteraction, useCanvasTargetContext } from "./CanvasInteractionProvider";
import type { EditSession, EditSessionState } from "../model/editSession";
import { visibleLayerContent } from "../../core/layers";
import { artboardBounds } from "../../core/paper";
import { authorOpacity, darkPaperOf, shownStrokes } from "../model/shownContent";
import { useSnapshotPreview } from "./useSnapshotPreview";
import { strokeFade, strokeGroupKey, type StrokeStyle } from "../editor/surfacePainter";
import { objectWorldPlace, stackPixelRatio, surfaceGroups } from "../model/surfaceStack";
import { useCanvasCamera } from "./useCanvasCamera";
import { usePaneFocus, useRevealFocus, withZoomCommand } from "./paneFocus";
import { SelectionOverlay } from "./SelectionOverlay";
import { selectionActions } from "./selectionActions";
import { CropOverlay } from "./CropOverlay";
import type { CanvasEditor as Editor } from "../editor/canvasEditor";
import { workspaceIdOfDocument } from "../../core/targetId";
import type { CanvasImage } from "../../core/boardContent";
import type { BrushPatch } from "../../ink/brushPatch";
import type { DocRefCard, PageFrame } from "../../core/boardContent";
import { ObjectWorld } from "./ObjectWorld";
import { installNoteRendering } from "./noteRendering";
import { openCardDocument, openFrameSource } from "./documentOpening";
import { useCanvasDrops } from "./useCanvasDrops";
import { FormulaAnswerLayer } from "../../math/ui/FormulaAnswerBubble";
import { CollabOverlay } from "./CollabOverlay";
import { useCollabView, pauseFollowOnUserMove } from "./useCollabView";
import { useCommittedStrokes } from "./useCommittedStrokes";
import "./objects.css";

installNoteRendering();

export interface InfiniteCanvasProps extends CanvasEditorProps {
  /** The host owns the position (a page in a scrolling reader); on by default with a page. */
  readonly finite?: boolean;
  readonly finiteOrigin?: Point;
  readonly onPan?: (dx: number, dy: number) => void;
  /** The host's zoom of a page it scrolls; the canvas keeps its own when not given. */
  readonly zoom?: number;
  /** Where an infinite canvas's zoom starts. */
  readonly initialZoom?: number;
  /** A camera the user moved to (infinite canvases). */
  readonly onCameraChange?: (camera: Camera) => void;
  readonly darkPaper?: boolean;
  /** Hidden by its host: nothing paints until it is shown again. */
  readonly offscreen?: boolean;
  readonly initialOrigin?: Point;
  /** Where the camera starts (overrides `initialOrigin`); read once at mount. */
  readonly initialCamera?: Camera;
  /** The workspace pane this canvas is shown in; two panes may show one target. */
  readonly paneId?: string;
  /** The pane holds the focus: its canvas takes the target's commands. */
  readonly focused?: boolean;
  /** Opens a clip's source page (the host's clip-source handler). */
  readonly onOpenClipSource?: (docId: string, page: number) => void;
  /** Set for a guest of a shared room: documents dropped here are not opened. */
  readonly guest?: boolean;
}

const EMPTY_STROKES: readonly Stroke[] = [];
const EMPTY_IDS: readonly string[] = [];
const EDITING: EditSessionState = { phase: "EDITING" };

function useEditSessionState(session: EditSession | undefined): EditSessionState {
  const subscribe = useCallback(
    (onChange: () => void) => session?.subscribe(onChange) ?? (() => {}),
    [session],
  );
  return useSyncExternalStore(subscribe, () => session?.getState() ?? EDITING);
}

const selectThemeDark = (s: ReturnType<typeof useVelStore.getState>) =>
  s.themeSettings.mode === "dark";

export function InfiniteCanvas(props: InfiniteCanvasProps) {
  const { targetId } = props;
  const root = useRef<HTMLDivElement>(null);
  const liveRef = useRef<HTMLCanvasElement>(null);
  const activeRef = useRef<HTMLCanvasElement>(null);
  const snapPillRef = useRef<HTMLDivElement>(null);
  const interaction = useCanvasInteraction();
  const ctx = useCanvasTargetContext(targetId, props.paneId);

  const storeTool = useVelStore((s) => s.activeTool);
  const docId = documentIdOfTarget(targetId);
  const layers = useVelStore((s) => layersOf(s, docId));
  const layerMode = useVelStore((s) => layerStateOf(s, docId).layerMode);
  const activeLayerId = useVelStore((s) => layerStateOf(s, docId).activeLayerId);
  const layerNotice = useVelStore((s) => s.layerNotice);
  const liveStrokes = useVelStore((s) => s.strokesByTarget[targetId]) as
    readonly Stroke[] | undefined;
  const snapshotView = useSnapshotPreview(targetId, liveStrokes);
  const strokes = snapshotView?.strokes ?? liveStrokes;
  const hiddenAuthorIds = useVelStore((s) => s.hiddenAuthorIds);
  const highlightedAuthorId = useVelStore((s) => s.highlightedAuthorId);
  const themeDark = useVelStore(selectThemeDark);
  const session = useEditSessionState(props.editSession);
  const notes = useVelStore((s) => s.notesByTarget[targetId]);
  const images = useVelStore((s) => s.imagesByTarget[targetId]);
  const clips = useVelStore((s) => s.clipsByTarget[targetId]);
  const pageFrames = useVelStore((s) => s.pageFramesByTarget[targetId]);
  const docRefs = useVelStore((s) => s.docRefsByTarget[targetId]);

  // A previewed snapshot is looked at, never written on.
  const tool = snapshotView ? "pan" : (props.tool ?? (isToolId(storeTool) ? storeTool : "gel"));
  const readOnly = snapshotView ? true : (props.readOnly ?? false);
  const finite = props.finite ?? props.page !== undefined;
  const darkPaper = darkPaperOf(props.darkPaper, props.paper, finite, themeDark);

  const [ownZoom, setZoom] = useState(
    () => props.zoom ?? props.initialCamera?.zoom ?? props.initialZoom ?? 1,
  );
  const zoom = props.zoom ?? ownZoom;
  const editorRef = useRef<Editor | undefined>(undefined);
  const camera = useCanvasCamera(root, {
    selectionWheel: (data, deltaPx) => editorRef.current?.selectionWheel(data, deltaPx) ?? false,
    zoom,
    finite,
    ...(props.initialCamera
      ? { initialOrigin: { x: props.initialCamera.x, y: props.initialCamera.y } }
      : props.initialOrigin
        ? { initialOrigin: props.initialOrigin }
        : {}),
    ...(props.onCameraChange ? { onCameraChange: props.onCameraChange } : {}),
    ...(props.finiteOrigin ? { finiteOrigin: props.finiteOrigin } : {}),
    ...(props.onPan ? { onPan: props.onPan } : {}),
    onZoomChange: setZoom,
    onUserMove: pauseFollowOnUserMove,
  });
  const [editor] = useState(() => new CanvasEditor(camera.controller));
  const { attachPaperCanvas: attachPaper, attachSelectedCanvas: attachSelected } = editor.surface;
  const { attachTapeCanvas: attachTape } = editor;
  const groupCanvasRef = (key: string) => editor.surface.groupCanvasRef(key);
  useLayoutEffect(() => {
    editorRef.current = editor;
  }, [editor]);
  const subscribeEditing = useCallback(
    (onChange: () => void) => editor.subscribe(onChange),
    [editor],
  );
  // Tapes fading under the wheel are painted by the editor over the tiles, not in them.
  const fadingTapes = useSyncExternalStore(subscribeEditing, () => editor.fadingTapes);
  const shown = useMemo(() => {
    const all = shownStrokes(strokes ?? EMPTY_STROKES, session, hiddenAuthorIds, layers);
    return fadingTapes.size === 0 ? all : all.filter((s) => !fadingTapes.has(s.id));
  }, [strokes, session, hiddenAuthorIds, layers, fadingTapes]);
  const editingNoteId = useSyncExternalStore(subscribeEditing, () => editor.editingNoteId);
  const preview = useSyncExternalStore(subscribeEditing, () => editor.preview);
  const cropping = useSyncExternalStore(subscribeEditing, () => editor.cropping);
  const selectedIds = useVelStore((s) => s.selectionByTarget[targetId]);
  const documents = useVelStore((s) => s.documents);
  const mathNotes = useVelStore((s) => s.workspaceSettings.mathAutoEval !== false);
  // Read after the editor took this render's inputs; it tells when they change.
  const focused = useSyncExternalStore(subscribeEditing, () => editor.focusedSelection());
  const { controller } = camera;
  const commands = useMemo(
    () => withZoomCommand(editor.commands(), controller, finite),
    [editor, controller, finite],
  );
  // A slider's draft belongs to the selection it was dragged on; the context may add its own.
  const [ownDraft, setOwnDraft] = useState<
    { ids: readonly string[]; patch: Record<string, unknown> } | undefined
  >();
  const [size, setSize] = useState({ width: 0, height: 0 });

  const content = useMemo<BoardContent>(
    () => ({
      strokes: shown,
      notes: (notes ?? []) as unknown as BoardContent["notes"],
      images: (images ?? []) as unknown as BoardContent["images"],
      clips: (clips ?? []) as unknown as BoardContent["clips"],
      pageFrames: (pageFrames ?? []) as unknown as BoardContent["pageFrames"],
      docRefs: (docRefs ?? []) as unknown as BoardContent["docRefs"],
    }),
    [shown, notes, images, clips, pageFrames, docRefs],
  );
  const groups = useMemo(
    () => surfaceGroups(content, layers, activeLayerId, layerMode === "manual", darkPaper),
    [content, layers, activeLayerId, layerMode, darkPaper],
  );
  const strokeGroupCount = groups.filter((g) => g.kind === "strokes").length;
  const dpr = typeof window === "undefined" ? 1 : window.devicePixelRatio;
  const ratio = stackPixelRatio(
    size.width,
    size.height,
    strokeGroupCount,
    props.paper !== undefined,
    finite,
    dpr,
  );

  const strokeOpacity = useMemo(
    () => authorOpacity(highlightedAuthorId, layers),
    [highlightedAuthorId, layers],
  );
  const fade = useMemo(
    () =>
      session.phase === "FADE_IN_NEW"
        ? strokeFade(shown, session.newStrokeIds, session.startedAt)
        : undefined,
    [session, shown],
  );
  const style = useMemo<StrokeStyle>(
    () => ({
      darkPaper,
      ...(strokeOpacity ? { strokeOpacity } : {}),
      ...(fade ? { fade } : {}),
    }),
    [darkPaper, strokeOpacity, fade],
  );

  // The index follows the shown array before the stack is rebuilt from it.
  useLayoutEffect(
    () => editor.surface.showStrokes(shown, style, strokes),
    [editor, shown, style, strokes],
  );
  useLayoutEffect(() => editor.surface.setStack(groups, layers), [editor, groups, layers]);
  useLayoutEffect(() => {
    editor.surface.attachOverlays(liveRef.current, activeRef.current, snapPillRef.current);
  }, [editor, ratio, size]);
  useLayoutEffect(() => {
    editor.surface.setPaper(props.paper, props.artboard ?? undefined);
  }, [editor, props.paper, props.artboard]);
  useLayoutEffect(() => {
    editor.surface.setOffscreen(props.offscreen ?? false);
  }, [editor, props.offscreen]);
  // After the overlays attach, so the active canvas takes the highlighter blend; the editor
  // reads these inputs from here on and is mounted once it has them.
  useLayoutEffect(() =>
    editor.setInputs({
      props,
      context: ctx,
      darkPaper,
      ratio,
      layers,
      hiddenAuthorIds,
      // Fit frames what is shown: the visible layers' content, or the artboard's sheet.
      fitBounds: () =>
        artboardBounds(props.artboard) ?? contentBounds(visibleLayerContent(content, layers)),
    }),
  );
  useLayoutEffect(() => editor.mount(root.current!), [editor]);
  useEffect(() => {
    ctx.reportSelection(focused ? focused.content.strokes : []);
  }, [ctx, focused]);
  // A change of the selection, its focus or the tool commits a pending wheel transform.
  const hasFocus = focused !== undefined;
  const focusedIds = focused?.ids;
  const contextDraft = ctx.selectionBrushDraft;
  const draftPatch = useMemo((): BrushPatch | undefined => {
    if (!focusedIds || readOnly) return undefined;
    const own = ownDraft?.ids === focusedIds ? ownDraft.patch : undefined;
    return own || contextDraft ? { ...contextDraft?.patch, ...own } : undefined;
  }, [focusedIds, readOnly, ownDraft, contextDraft]);
  useLayoutEffect(() => editor.setBrushDraft(draftPatch), [editor, draftPatch]);
  useEffect(() => editor.commitWheel(), [editor, selectedIds, hasFocus, tool]);
  useEffect(() => editor.surface.cameraChanged(camera.camera), [editor, camera.camera]);
  // A tape's hover ends when what it was judged against changes.
  useEffect(
    () => editor.endTapeHover(),
    [editor, camera.camera, tool, strokes, layers, cropping, readOnly],
  );
  // A live erase on this surface shows in every view of it, also in one mounted mid-erase.
  useEffect(() => {
    const store = useVelStore.getState();
    editor.surface.startWithReplacements(store.getPublishedErasePreview(targetId));
    return store.subscribeErasePreview(targetId, (changes) =>
      editor.surface.applyErase(changes, useVelStore.getState().strokesByTarget[targetId]),
    );
  }, [editor, targetId]);
  useEffect(() => () => editor.dispose(), [editor]);
  const paneId = props.paneId;
  useEffect(
    () => interaction.register(targetId, commands, paneId),
    [interaction, targetId, commands, paneId],
  );
  usePaneFocus(interaction, targetId, paneId, props.focused);
  useRevealFocus(ctx, camera, size.width > 0 && size.height > 0);

  useEffect(() => {
    const element = root.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const measure = () => setSize({ width: element.clientWidth, height: element.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    window.addEventListener("resize", measure);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, []);

  useEffect(() => {
    if (layerNotice?.targetId !== targetId) return;
    ctx.notify(layerNotice.text);
    useVelStore.getState().clearLayerNotice();
  }, [layerNotice, targetId, ctx]);

  const w = Math.round(size.width * ratio);
  const h = Math.round(size.height * ratio);
  const classes = [
    "vel-canvas",
    tool === "pan" ? "vel-pan" : "",
    tool === "select-lasso" || tool === "select-rect" ? "vel-select-tool" : "",
    readOnly ? "vel-canvas-disabled" : "",
    focused ? "vel-selection-focus" : "",
  ].filter(Boolean);
  const workspaceId = workspaceIdOfDocument(documents, docId);
  const inWorkspace = documents.some((d) => d.id === workspaceId && d.workspace !== undefined);
  const actions = selectionActions({
    editor,
    commands,
    notify: (text) => ctx.notify(text),
    targetId,
    docId,
    workspaceId: inWorkspace ? workspaceId : undefined,
    guest: props.guest ?? false,
    documents,
    focused,
    setDraft: (patch) => setOwnDraft(patch && focused ? { ids: focused.ids, patch } : undefined),
  });
  const drops = useCanvasDrops({
    targetId,
    editor,
    camera: camera.camera,
    element: root,
    readOnly,
    finite,
    inWorkspace,
    workspaceId,
    guest: props.guest ?? false,
    context: ctx,
    onUserInteract: props.onUserInteract,
  });
  const roomWorkspaceId = inWorkspace ? workspaceId : undefined;
  useCollabView({
    controller,
    camera: camera.camera,
    size,
    targetId,
    workspaceId: roomWorkspaceId,
    enabled: !finite && (props.focused ?? true) && !props.offscreen,
    gestureRunning: () => editor.gestureKind !== undefined,
  });
  useCommittedStrokes(targetId, docId, liveStrokes);
  const openCard = (card: DocRefCard) =>
    void openCardDocument(card.docId, docId).then((text) => text && ctx.notify(text));
  const jumpToFrame = (frame: PageFrame) =>
    openFrameSource(frame, docId).catch((error: unknown) => {
      ctx.notify(error instanceof Error ? error.message : "无法打开来源 PDF");
      throw error;
    });
  const croppedImage = cropping
    ? ((images ?? []).find((i) => i.id === cropping.imageId) as unknown as CanvasImage | undefined)
    : undefined;
  const { x, y, zoom: z } = camera.camera;

  return (
    <div
      ref={root}
      className={classes.join(" ")}
      data-target-id={targetId}
      data-editing-note-id={editingNoteId}
      data-dark-paper={darkPaper ? "" : undefined}
      tabIndex={readOnly ? -1 : 0}
      role="application"
      aria-label="墨迹画布"
      style={{ position: "relative", overflow: "hidden", touchAction: "none" }}
      onDragOver={drops.onDragOver}
      onDrop={drops.onDrop}
    >
      {props.paper ? (
        <canvas
          ref={attachPaper}
          className="vel-paper-canvas"
          width={w}
          height={h}
          style={layerStyle}
        />
      ) : null}
      {groups.map((g, i) => {
        if (g.kind === "strokes") {
          const key = strokeGroupKey(g.layerIds);
          return (
            <canvas
              key={`s:${key}`}
              className="vel-static-canvas"
              width={w}
              height={h}
              ref={groupCanvasRef(key)}
              style={{ ...layerStyle, ...(g.blend ? { mixBlendMode: g.blend } : {}) }}
            />
          );
        }
        return (
          <div
            key={`${g.kind}:${g.layerId}`}
            className={`vel-object-world vel-object-world-${objectWorldPlace(groups, i)}`}
            data-layer-id={g.layerId}
            style={{
              ...layerStyle,
              transformOrigin: "0 0",
              transform: `translate(${x}px, ${y}px) scale(${z})`,
            }}
          >
            <ObjectWorld
              kind={g.kind}
              layerId={g.layerId}
              targetId={targetId}
              content={content}
              layers={layers}
              camera={camera.camera}
              viewport={size}
              paper={props.paper}
              readOnly={readOnly}
              tool={tool}
              selectionFocused={focused !== undefined}
              cropping={cropping !== undefined}
              selectedIds={selectedIds ?? EMPTY_IDS}
              editingNoteId={editingNoteId}
              documents={documents as never}
              workspaceId={inWorkspace ? workspaceId : docId}
              mathNotes={mathNotes}
              onEditNote={(id) => editor.editNote(id)}
              onFinishNote={(id) => editor.finishNote(id)}
              onOpenCard={openCard}
              onJumpToFrame={jumpToFrame}
              {...(props.onOpenClipSource ? { onOpenClipSource: props.onOpenClipSource } : {})}
            />
          </div>
        );
      })}
      <canvas
        ref={attachTape}
        className="vel-tape-canvas"
        width={w}
        height={h}
        style={layerStyle}
      />
      <canvas ref={liveRef} className="vel-live-canvas" width={w} height={h} style={layerStyle} />
      <canvas
        ref={activeRef}
        className="vel-active-canvas"
        width={w}
        height={h}
        style={layerStyle}
      />
      {focused ? (
        <canvas
          ref={attachSelected}
          className="vel-static-canvas vel-selected-strokes"
          width={w}
          height={h}
          style={layerStyle}
        />
      ) : null}
      {props.offscreen ? null : <CollabOverlay targetId={targetId} camera={camera.camera} />}
      <div ref={snapPillRef} className="vel-canvas-pill vel-snap-pill" style={snapPillStyle} />
      <FormulaAnswerLayer
        formula={editor.formula}
        subscribe={subscribeEditing}
        camera={camera.camera}
        width={size.width}
        height={size.height}
      />
      {cropping && croppedImage ? (
        <CropOverlay
          image={croppedImage}
          region={cropping.region}
          camera={camera.camera}
          width={size.width}
          height={size.height}
          onRegion={(r) => editor.setCropRegion(r)}
          onEnd={(apply) => editor.endCrop(apply)}
        />
      ) : null}
      {focused ? (
        <SelectionOverlay
          targetId={targetId}
          selection={focused}
          camera={camera.camera}
          preview={preview}
          width={size.width}
          height={size.height}
          workspace={inWorkspace}
          actions={actions}
        />
      ) : null}
    </div>
  );
}

const snapPillStyle = {
  position: "absolute",
  left: 0,
  top: 0,
  pointerEvents: "none",
  display: "none",
} as const;

const layerStyle = {
  position: "absolute",
  inset: 0,
  width: "100%",
  height: "100%",
  pointerEvents: "none",
} as const;

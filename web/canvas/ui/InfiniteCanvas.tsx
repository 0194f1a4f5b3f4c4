// One drawing surface on screen: the camera, the stack of stroke canvases and
// object worlds, the live and active canvases, and the pointer road from a
// press to the store's `addStroke`.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { documentIdOfTarget, type TargetId } from "../../core/targetId";
import { newId } from "../../core/ids";
import { isBrushKind, type BrushPreset } from "../../core/brushPreset";
import {
  DEFAULT_GEL_PRESET,
  DEFAULT_SHAPE_CONFIG,
  type ShapeConfig,
} from "../../pen-tools/model/presets";
import { DEFAULT_STYLUS_SETTINGS, type StylusSettings } from "../../pen-tools/model/stylusButtons";
import { isToolId, type ToolId } from "../../pen-tools/model/tools";
import { browserTimers, DEFAULT_HOLD_TO_SNAP, type HoldToSnapSettings } from "../../ink/holdToSnap";
import { MAGNETIC_OFF, paperLineSnapper } from "../../ink/rulerSnap";
import type { BBox, Point, Stroke } from "../../core/stroke";
import { useCollabStore } from "../../collab/model/useCollabStore";
import { glassWritingLock } from "../../kit/glass/glassState";
import { layersOf, layerStateOf } from "../../store/guards";
import { useVelStore } from "../../store/useVelStore";
import { ActiveCanvasView } from "../model/activeCanvas";
import { contentBounds, type BoardContent } from "../../core/boardContent";
import { CanvasGestures, type GestureHost } from "../editor/canvasGestures";
import { useCanvasTargetContext } from "./CanvasInteractionProvider";
import { canvasCommands, screenToWorld, visiblePart } from "../editor/canvasCommands";
import { authorOf } from "../tools/drawGesture";
import type { EditSession, EditSessionState } from "../model/editSession";
import { resolveStrokeLayer, visibleLayerContent } from "../../core/layers";
import { mayMakeMathNote, newNote } from "../model/newNote";
import { artboardBounds, type Artboard, type Paper } from "../../core/paper";
import { PenOverlays } from "../model/penOverlays";
import { CanvasPointerGate, type CanvasPointerState, type GateEvent } from "../model/pointerGate";
import { StrokeViewIndex } from "../model/strokeViewIndex";
import { authorOpacity, darkPaperOf, isOverlayShown, shownStrokes } from "../model/shownContent";
import {
  strokeFade,
  strokeGroupKey,
  SurfacePainter,
  type StrokeStyle,
} from "../editor/surfacePainter";
import {
  objectWorldPlace,
  SettledZoom,
  stackPixelRatio,
  surfaceGroups,
} from "../model/surfaceStack";
import { useCanvasCamera } from "./useCanvasCamera";

export interface InfiniteCanvasProps {
  readonly targetId: TargetId;
  readonly tool?: ToolId;
  readonly brush?: BrushPreset;
  readonly brushSlots?: readonly BrushPreset[];
  readonly shapeConfig?: ShapeConfig;
  readonly stylus?: StylusSettings;
  readonly holdToSnap?: HoldToSnapSettings;
  readonly pressureGamma?: number;
  /** Snapping to guides and paper lines; the store's setting when not given. */
  readonly magneticSnap?: boolean;
  readonly readOnly?: boolean;
  /** The page of a finite surface, in world units. */
  readonly page?: BBox;
  /** The host owns the position (a page in a scrolling reader); on by default with a page. */
  readonly finite?: boolean;
  readonly finiteOrigin?: Point;
  readonly onPan?: (dx: number, dy: number) => void;
  /** The surface's paper, painted under the strokes; its lines take notes and magnetic snaps. */
  readonly paper?: Paper;
  readonly artboard?: Artboard | null;
  readonly darkPaper?: boolean;
  /** Hidden by its host: nothing paints until it is shown again. */
  readonly offscreen?: boolean;
  readonly editSession?: EditSession;
  readonly initialOrigin?: Point;
  readonly onUserInteract?: () => void;
  /** A note was made here and opens for editing. */
  readonly onEditNote?: (id: string) => void;
}

const EMPTY_STROKES: readonly Stroke[] = [];
const EDITING: EditSessionState = { phase: "EDITING" };
/** Clears a non-empty selection of the target without an undo entry. */
function clearSelectionQuietly(targetId: string): void {
  const store = useVelStore.getState();
  if ((store.selectionByTarget[targetId]?.length ?? 0) === 0) return;
  store.setTargetSelection(targetId, [], { recordHistory: false });
}

function asBrush(value: unknown): BrushPreset | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const b = value as Partial<BrushPreset>;
  return typeof b.id === "string" && isBrushKind(b.kind) && typeof b.size === "number"
    ? (b as BrushPreset)
    : undefined;
}

function useEditSessionState(session: EditSession | undefined): EditSessionState {
  const [state, setState] = useState<EditSessionState>(() => session?.getState() ?? EDITING);
  useEffect(() => {
    if (!session) return setState(EDITING);
    setState(session.getState());
    return session.subscribe(setState);
  }, [session]);
  return state;
}

const selectThemeDark = (s: ReturnType<typeof useVelStore.getState>) =>
  s.themeSettings.mode === "dark";

export function InfiniteCanvas(props: InfiniteCanvasProps) {
  const { targetId } = props;
  const root = useRef<HTMLDivElement>(null);
  const liveRef = useRef<HTMLCanvasElement>(null);
  const latest = useRef(props);
  latest.current = props;
  const ctx = useCanvasTargetContext(targetId);
  const ctxRef = useRef(ctx);
  ctxRef.current = ctx;

  const storeTool = useVelStore((s) => s.activeTool);
  const storeBrush = useVelStore((s) => s.activeBrushPreset);
  const docId = documentIdOfTarget(targetId);
  const layers = useVelStore((s) => layersOf(s, docId));
  const layerMode = useVelStore((s) => layerStateOf(s, docId).layerMode);
  const activeLayerId = useVelStore((s) => layerStateOf(s, docId).activeLayerId);
  const layerNotice = useVelStore((s) => s.layerNotice);
  const strokes = useVelStore((s) => s.strokesByTarget[targetId]) as readonly Stroke[] | undefined;
  const hiddenAuthorIds = useVelStore((s) => s.hiddenAuthorIds);
  const highlightedAuthorId = useVelStore((s) => s.highlightedAuthorId);
  const themeDark = useVelStore(selectThemeDark);
  const session = useEditSessionState(props.editSession);
  const shown = useMemo(
    () => shownStrokes(strokes ?? EMPTY_STROKES, session, hiddenAuthorIds, layers),
    [strokes, session, hiddenAuthorIds, layers],
  );
  const shownRef = useRef({ layers, hiddenAuthorIds });
  shownRef.current = { layers, hiddenAuthorIds };
  const notes = useVelStore((s) => s.notesByTarget[targetId]);
  const images = useVelStore((s) => s.imagesByTarget[targetId]);
  const clips = useVelStore((s) => s.clipsByTarget[targetId]);
  const pageFrames = useVelStore((s) => s.pageFramesByTarget[targetId]);
  const docRefs = useVelStore((s) => s.docRefsByTarget[targetId]);

  const tool: ToolId = props.tool ?? (isToolId(storeTool) ? storeTool : "gel");
  const brush = props.brush ?? asBrush(storeBrush) ?? DEFAULT_GEL_PRESET;
  const readOnly = props.readOnly ?? false;
  const finite = props.finite ?? props.page !== undefined;
  const darkPaper = darkPaperOf(props.darkPaper, props.paper, finite, themeDark);
  const darkPaperRef = useRef(darkPaper);
  darkPaperRef.current = darkPaper;

  const [zoom, setZoom] = useState(1);
  const camera = useCanvasCamera(root, {
    zoom,
    finite,
    ...(props.initialOrigin ? { initialOrigin: props.initialOrigin } : {}),
    ...(props.finiteOrigin ? { finiteOrigin: props.finiteOrigin } : {}),
    onPan: (dx, dy) => latest.current.onPan?.(dx, dy),
    onZoomChange: setZoom,
  });
  const cam = camera.controller;

  const [size, setSize] = useState({ width: 0, height: 0 });
  const [editingNoteId, setEditingNoteId] = useState<string | undefined>();
  const activeRef = useRef<HTMLCanvasElement>(null);
  const snapPillRef = useRef<HTMLDivElement>(null);
  /** The pointer's last point over the canvas, in canvas pixels. */
  const pointerAt = useRef<Point | undefined>(undefined);
  const [index] = useState(() => new StrokeViewIndex());
  const settled = useRef<SettledZoom | null>(null);
  const [painter] = useState(
    () =>
      new SurfacePainter(
        index,
        () => ({
          camera: cam.camera,
          ratio: ratioRef.current,
          settledZoom: settled.current?.value ?? cam.camera.zoom,
          overlayShown: (stroke) => {
            const { layers: list, hiddenAuthorIds: hidden } = shownRef.current;
            const id = resolveStrokeLayer(stroke, list);
            return isOverlayShown(
              stroke,
              list.find((l) => l.id === id),
              hidden,
              list,
            );
          },
        }),
        () => latest.current.editSession?.now() ?? performance.now(),
      ),
  );
  settled.current ??= new SettledZoom(cam.camera.zoom, browserTimers, () => painter.invalidate());
  const [active] = useState(
    () =>
      new ActiveCanvasView({
        camera: () => cam.camera,
        ratio: () => ratioRef.current,
        now: () => performance.now(),
      }),
  );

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
  // Fit frames what is shown: the visible layers' content, or the artboard's sheet.
  const fitBounds = useRef<() => BBox | undefined>(() => undefined);
  fitBounds.current = () =>
    artboardBounds(props.artboard) ?? contentBounds(visibleLayerContent(content, layers));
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
  const ratioRef = useRef(ratio);
  ratioRef.current = ratio;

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
  useLayoutEffect(() => {
    painter.strokesChanged(index.setStrokes(shown), style);
  }, [painter, index, shown, style]);
  useLayoutEffect(() => {
    painter.setStack(groups, layers);
  }, [painter, groups, layers]);
  useLayoutEffect(() => {
    painter.attachLiveCanvas(liveRef.current);
    painter.invalidate();
  }, [painter, ratio, size]);
  useLayoutEffect(() => {
    painter.setPaper(props.paper, props.artboard ?? undefined);
  }, [painter, props.paper, props.artboard]);
  useLayoutEffect(() => {
    painter.setOffscreen(props.offscreen ?? false);
  }, [painter, props.offscreen]);
  useLayoutEffect(() => {
    active.attach(activeRef.current, snapPillRef.current);
  }, [active, ratio, size]);
  useEffect(() => {
    settled.current?.update(camera.camera.zoom);
    painter.invalidate();
    active.invalidate();
  }, [painter, active, camera.camera]);
  useEffect(
    () => () => {
      painter.dispose();
      active.dispose();
      settled.current?.cancel();
    },
    [painter, active],
  );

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

  /** A note at world point `at`; a maths note carries "=" on the answers layer. */
  const makeNote = (at: Point, math: boolean): boolean => {
    const p = latest.current;
    if (p.readOnly || (math && !mayMakeMathNote(useCollabStore.getState()))) return false;
    const note = newNote({
      id: newId(),
      targetId: p.targetId,
      at,
      paper: p.paper,
      math,
      now: Date.now(),
    });
    if (!useVelStore.getState().addNote(note as never)) return false;
    p.onUserInteract?.();
    setEditingNoteId(note.id);
    p.onEditNote?.(note.id);
    clearSelectionQuietly(p.targetId);
    return true;
  };
  const makeNoteRef = useRef(makeNote);
  makeNoteRef.current = makeNote;
  const highlighting = (drawing: Stroke | undefined) =>
    active.setHighlighter(
      (drawing?.brush.kind ?? latest.current.tool ?? currentTool()) === "highlighter",
      darkPaperRef.current,
    );

  const [gestures] = useState(() => {
    const host: GestureHost = {
      get targetId() {
        return latest.current.targetId;
      },
      camera: () => cam.camera,
      origin: () => {
        const r = root.current!.getBoundingClientRect();
        return { left: r.left, top: r.top };
      },
      tool: () => latest.current.tool ?? currentTool(),
      brush: () =>
        latest.current.brush ??
        asBrush(useVelStore.getState().activeBrushPreset) ??
        DEFAULT_GEL_PRESET,
      brushSlot: (kind) => latest.current.brushSlots?.find((b) => b.kind === kind),
      shapeConfig: () => latest.current.shapeConfig ?? DEFAULT_SHAPE_CONFIG,
      pressureGamma: () => latest.current.pressureGamma,
      magnetic: () => {
        const p = latest.current;
        if (!(p.magneticSnap ?? useVelStore.getState().magneticSnapEnabled)) return MAGNETIC_OFF;
        const paperLine = p.paper
          ? paperLineSnapper(p.paper, cam.camera, ratioRef.current, p.artboard)
          : undefined;
        return paperLine ? { enabled: true, paperLine } : { enabled: true };
      },
      readOnly: () => latest.current.readOnly ?? false,
      page: () => latest.current.page,
      author: () => authorOf(useVelStore.getState().workspaceSettings),
      // The store names the reason when there is none; the effect below shows it.
      creationLayer: (key) =>
        useVelStore.getState().getCreationLayer(latest.current.targetId, key) ?? undefined,
      addStroke: (stroke, layerId) => useVelStore.getState().addStroke(stroke as never, layerId),
      newId,
      now: () => Date.now(),
      penDown: () => latest.current.editSession?.beginStroke(root) ?? (() => {}),
      strokeRecorded: (id) => latest.current.editSession?.recordLocalStroke(id),
      setWriting: (w) => ctxRef.current.setWriting(w),
      writingLock: {
        enter: (x, y) => glassWritingLock.enterWritingLock(x, y),
        frame: (time, x, y) => glassWritingLock.recordVelFrame(time, x, y),
        exit: () => glassWritingLock.exitWritingLock(),
      },
      clearSelection: () => clearSelectionQuietly(latest.current.targetId),
      makeNote: (at) => void makeNoteRef.current(at, false),
      focus: () => {
        root.current?.focus({ preventScroll: true });
        ctxRef.current.setActiveTarget();
      },
      beginPan: (client) => cam.beginDrag(client),
      panTo: (client) => cam.dragTo(client),
      endPan: () => cam.endDrag(),
      drawingChanged: (stroke, predicted) => {
        painter.setDrawing(stroke, predicted);
        highlighting(stroke);
      },
      added: (stroke) => {
        painter.strokeAdded(stroke);
        latest.current.onUserInteract?.();
      },
      showGuide: (label, at, line) => active.show(label, at, line),
      hideGuide: () => active.hide(),
    };
    return new CanvasGestures(host, () => latest.current.holdToSnap ?? DEFAULT_HOLD_TO_SNAP);
  });
  useLayoutEffect(() => highlighting(gestures.drawing));

  useEffect(() => {
    if (layerNotice?.targetId !== targetId) return;
    ctxRef.current.notify(layerNotice.text);
    useVelStore.getState().clearLayerNotice();
  }, [layerNotice, targetId]);

  // A view that turns read-only drops its gesture, the selection that gesture
  // worked on, and note editing.
  useEffect(() => {
    if (!readOnly) return;
    if (gestures.kind !== undefined && gestures.kind !== "pan") {
      gestures.end(undefined, true);
      clearSelectionQuietly(targetId);
    }
    setEditingNoteId(undefined);
  }, [readOnly, gestures, targetId]);

  useEffect(() => {
    const element = root.current!;
    const state: CanvasPointerState = {
      element,
      gesturePointerId: () => gestures.pointerId,
      gestureStartedByTouch: () => false,
      readOnly: () => latest.current.readOnly ?? false,
      tool: () => latest.current.tool ?? currentTool(),
      selectionFocused: () => false,
      spaceHeld: () => ctxRef.current.spaceHeld(),
      transformRunning: () => false,
      cropRunning: () => false,
      accepts: () => true,
      maskTapeAt: () => undefined,
      settings: () => latest.current.stylus ?? DEFAULT_STYLUS_SETTINGS,
      cancelTouchGesture: () => gestures.end(undefined, true),
    };
    const gate = new CanvasPointerGate(state, ctxRef.current.palm, ctxRef.current.pointerLock, () =>
      ctxRef.current.setActiveTarget(),
    );
    const pen = new PenOverlays(element);
    const local = (e: MouseEvent): Point => {
      const r = element.getBoundingClientRect();
      return { x: e.clientX - r.left, y: e.clientY - r.top };
    };
    // The nib and the side pill follow every pointer over the canvas.
    const overlays = (e: PointerEvent) => {
      const at = local(e);
      const inside =
        at.x >= 0 && at.y >= 0 && at.x <= element.clientWidth && at.y <= element.clientHeight;
      pointerAt.current = inside ? at : undefined;
      const p = latest.current;
      pen.follow({
        at,
        pointerType: e.pointerType,
        overCanvas: e.target === element && inside,
        spaceHeld: ctxRef.current.spaceHeld(),
        tool: p.tool ?? currentTool(),
        heldAction:
          e.pointerType === "pen"
            ? gate.side.action(p.stylus ?? DEFAULT_STYLUS_SETTINGS)
            : undefined,
        button: gate.side.button,
        brush: p.brush ?? asBrush(useVelStore.getState().activeBrushPreset) ?? DEFAULT_GEL_PRESET,
        slotBrush: (kind) => p.brushSlots?.find((b) => b.kind === kind),
        zoom: cam.camera.zoom,
        canvasWidth: element.clientWidth,
      });
    };
    const ev = (e: PointerEvent) => e as unknown as GateEvent & PointerEvent;
    const capture = (e: PointerEvent) => {
      try {
        element.setPointerCapture(e.pointerId);
      } catch {
        // The pointer may already be gone; the gesture then ends on its up.
      }
    };
    const startOn = (e: PointerEvent, pan: boolean, action?: string) => {
      if (gestures.start(ev(e), pan, action)) capture(e);
    };

    const onDownCapture = (e: PointerEvent) => {
      if (gate.capturePress(ev(e)) !== "pass") e.stopImmediatePropagation();
    };
    const onDown = (e: PointerEvent) => {
      const route = gate.routePress(ev(e), e.timeStamp);
      overlays(e);
      const middle = e.pointerType === "mouse" && e.button === 1;
      switch (route.kind) {
        case "as-move":
          gestures.move(ev(e));
          return;
        case "ignore":
          return;
        case "finger":
          if (route.tracked) capture(e);
          return;
        case "draw":
          e.preventDefault();
          startOn(e, middle || ctxRef.current.spaceHeld());
          return;
        case "pen":
          e.preventDefault();
          if (route.undo) useVelStore.getState().undo(targetId);
          if (!route.contact || route.action === "undo") return;
          startOn(e, ctxRef.current.spaceHeld(), route.action);
      }
    };
    const onMoveCapture = (e: PointerEvent) => {
      if (gate.captureMove(ev(e), false)) e.stopImmediatePropagation();
    };
    const onMove = (e: PointerEvent) => {
      if (e.pointerType !== "pen") overlays(e);
      if (e.pointerType === "touch" && gate.fingers.has(e.pointerId)) {
        const move = gate.fingers.move(e.pointerId, { x: e.clientX, y: e.clientY });
        if (move) cam.fingers(move);
        return;
      }
      if (e.pointerType === "pen") {
        const pen = gate.penMove(ev(e), e.timeStamp);
        overlays(e);
        if (pen.kind === "release") {
          gestures.end(e, false);
          return;
        }
        if (pen.kind === "start" && pen.action !== "undo") {
          startOn(e, ctxRef.current.spaceHeld(), pen.action);
          return;
        }
        if (pen.kind === "restart") {
          gestures.end(e, false);
          if (pen.action !== "undo") startOn(e, false, pen.action);
          return;
        }
      }
      gestures.move(ev(e));
    };
    const onUpCapture = (e: PointerEvent) => gate.captureRelease(ev(e));
    const onUp = (e: PointerEvent) => {
      if (e.pointerType === "pen") gate.penGone();
      if (gate.fingers.has(e.pointerId)) gate.fingerUp(ev(e));
      gestures.end(e, e.type === "pointercancel");
      overlays(e);
    };
    // A pen that leaves or loses capture is out of contact, whatever its last event said.
    const onLost = (e: PointerEvent) => {
      if (e.pointerType === "pen") gate.penGone();
      gestures.end(e, false);
    };
    const onLeave = (e: PointerEvent) => {
      if (gestures.pointerId === e.pointerId) return;
      if (e.pointerType === "pen") gate.penGone();
      pointerAt.current = undefined;
      pen.hide();
    };
    // A still mouse double click on the background makes a note there.
    const onDoubleClick = (e: MouseEvent) => {
      const press = gate.press;
      if (press?.pointerType !== "mouse" || press.moved || gestures.kind !== undefined) return;
      if (e.target !== element || latest.current.readOnly) return;
      makeNoteRef.current(screenToWorld(cam.camera, local(e)), false);
    };
    const onContextMenu = (e: Event) => e.preventDefault();
    const listeners: [string, (e: PointerEvent) => void, boolean][] = [
      ["pointerdown", onDownCapture, true],
      ["pointerdown", onDown, false],
      ["pointermove", onMoveCapture, true],
      ["pointermove", onMove, false],
      ["pointerup", onUpCapture, true],
      ["pointercancel", onUpCapture, true],
      ["pointerup", onUp, false],
      ["pointercancel", onUp, false],
      ["lostpointercapture", onLost, false],
      ["pointerleave", onLeave, false],
      ["contextmenu", onContextMenu, false],
      ["auxclick", onContextMenu, false],
      ["dblclick", onDoubleClick as (e: Event) => void, false],
    ];
    for (const [type, fn, capture] of listeners)
      element.addEventListener(type, fn as EventListener, { capture });
    return () => {
      for (const [type, fn, capture] of listeners)
        element.removeEventListener(type, fn as EventListener, { capture });
      gestures.dispose();
      gate.dispose();
      pen.remove();
    };
  }, [gestures, cam, targetId]);

  useEffect(
    () =>
      ctxRef.current.register(
        canvasCommands({
          targetId,
          camera: () => cam.camera,
          size: () => ({
            width: root.current?.clientWidth ?? 0,
            height: root.current?.clientHeight ?? 0,
          }),
          visiblePart: () => {
            const element = root.current;
            if (!element) return undefined;
            const r = element.getBoundingClientRect();
            return visiblePart(
              { left: r.left, top: r.top, width: r.width, height: r.height },
              { width: window.innerWidth, height: window.innerHeight },
            );
          },
          readOnly: () => latest.current.readOnly ?? false,
          strokes: () =>
            (useVelStore.getState().strokesByTarget[targetId] ??
              EMPTY_STROKES) as readonly Stroke[],
          pointer: () => pointerAt.current,
          fit: (size) => cam.fit(fitBounds.current(), size),
          cancelGesture: () => {
            if (gestures.kind === undefined) return false;
            gestures.end(undefined, true);
            return true;
          },
          makeNote: (at, math) => makeNoteRef.current(at, math),
        }),
      ),
    [targetId, cam, gestures],
  );

  const w = Math.round(size.width * ratio);
  const h = Math.round(size.height * ratio);
  const classes = [
    "vel-canvas",
    tool === "pan" ? "vel-pan" : "",
    tool === "select-lasso" || tool === "select-rect" ? "vel-select-tool" : "",
    readOnly ? "vel-canvas-disabled" : "",
  ].filter(Boolean);
  const { x, y, zoom: z } = camera.camera;

  return (
    <div
      ref={root}
      className={classes.join(" ")}
      data-target-id={targetId}
      data-editing-note-id={editingNoteId}
      tabIndex={readOnly ? -1 : 0}
      aria-label="墨迹画布"
      style={{ position: "relative", overflow: "hidden", touchAction: "none" }}
    >
      {props.paper ? (
        <canvas
          ref={(c) => painter.attachPaperCanvas(c)}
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
              ref={(c) => painter.attachGroupCanvas(key, c)}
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
          />
        );
      })}
      <canvas ref={liveRef} className="vel-live-canvas" width={w} height={h} style={layerStyle} />
      <canvas
        ref={activeRef}
        className="vel-active-canvas"
        width={w}
        height={h}
        style={layerStyle}
      />
      <div ref={snapPillRef} className="vel-canvas-pill vel-snap-pill" style={snapPillStyle} />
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

function currentTool(): ToolId {
  const t = useVelStore.getState().activeTool;
  return isToolId(t) ? t : "gel";
}

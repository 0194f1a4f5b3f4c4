// One drawing surface on screen: the camera, the stack of stroke canvases and
// object worlds, the live and active canvases, and the pointer road from a
// press to the store's `addStroke`.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { documentIdOfTarget, type TargetId } from "../db/targetId";
import { newId } from "../db/ids";
import { isBrushKind, type BrushPreset } from "../pen-tools/brushPreset";
import { DEFAULT_GEL_PRESET, DEFAULT_SHAPE_CONFIG, type ShapeConfig } from "../pen-tools/presets";
import { DEFAULT_STYLUS_SETTINGS, type StylusSettings } from "../pen-tools/stylusButtons";
import { isToolId, type ToolId } from "../pen-tools/tools";
import {
  browserTimers,
  DEFAULT_HOLD_TO_SNAP,
  type HoldToSnapSettings,
} from "../strokes/holdToSnap";
import { MAGNETIC_OFF, type MagneticOptions } from "../strokes/rulerSnap";
import type { BBox, Point, Stroke } from "../strokes/types";
import { layersOf, layerStateOf } from "../store/guards";
import { useVelStore } from "../store/useVelStore";
import type { BoardContent } from "./boardContent";
import { CanvasGestures, type GestureHost } from "./canvasGestures";
import { useCanvasTargetContext } from "./CanvasInteractionProvider";
import type { EditSession, EditSessionState } from "./editSession";
import { resolveStrokeLayer } from "./layers";
import type { Artboard, Paper } from "./paper";
import { CanvasPointerGate, type CanvasPointerState, type GateEvent } from "./pointerGate";
import { StrokeViewIndex } from "./strokeViewIndex";
import { authorOpacity, darkPaperOf, isOverlayShown, shownStrokes } from "./shownContent";
import { strokeFade, strokeGroupKey, SurfacePainter, type StrokeStyle } from "./surfacePainter";
import { objectWorldPlace, SettledZoom, stackPixelRatio, surfaceGroups } from "./surfaceStack";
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
  readonly magneticSnap?: boolean;
  readonly readOnly?: boolean;
  /** The page of a finite surface, in world units. */
  readonly page?: BBox;
  /** The host owns the position (a page in a scrolling reader); on by default with a page. */
  readonly finite?: boolean;
  readonly finiteOrigin?: Point;
  readonly onPan?: (dx: number, dy: number) => void;
  /** The surface's paper; without it no paper canvas is shown. */
  readonly paper?: Paper;
  readonly artboard?: Artboard;
  readonly darkPaper?: boolean;
  /** Hidden by its host: nothing paints until it is shown again. */
  readonly offscreen?: boolean;
  readonly editSession?: EditSession;
  readonly initialOrigin?: Point;
  readonly onUserInteract?: () => void;
}

const EMPTY_STROKES: readonly Stroke[] = [];
const EDITING: EditSessionState = { phase: "EDITING" };
const SNAP_PILL_MS = 450;
const MAGNETIC_ON: MagneticOptions = { enabled: true };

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

const selectThemeDark = (s: unknown) =>
  (s as { readonly themeSettings?: { readonly mode?: string } }).themeSettings?.mode === "dark";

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
  const [snapPill, setSnapPill] = useState<{ label: string; at: Point } | undefined>();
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

  const groups = useMemo(
    () =>
      surfaceGroups(
        {
          strokes: shown,
          notes: (notes ?? []) as unknown as BoardContent["notes"],
          images: (images ?? []) as unknown as BoardContent["images"],
          clips: (clips ?? []) as unknown as BoardContent["clips"],
          pageFrames: (pageFrames ?? []) as unknown as BoardContent["pageFrames"],
          docRefs: (docRefs ?? []) as unknown as BoardContent["docRefs"],
        },
        layers,
        activeLayerId,
        layerMode === "manual",
        darkPaper,
      ),
    [shown, notes, images, clips, pageFrames, docRefs, layers, activeLayerId, layerMode, darkPaper],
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
    painter.setPaper(props.paper, props.artboard);
  }, [painter, props.paper, props.artboard]);
  useLayoutEffect(() => {
    painter.setOffscreen(props.offscreen ?? false);
  }, [painter, props.offscreen]);
  useEffect(() => {
    settled.current?.update(camera.camera.zoom);
    painter.invalidate();
  }, [painter, camera.camera]);
  useEffect(
    () => () => {
      painter.dispose();
      settled.current?.cancel();
    },
    [painter],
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
      magnetic: () => ((latest.current.magneticSnap ?? true) ? MAGNETIC_ON : MAGNETIC_OFF),
      readOnly: () => latest.current.readOnly ?? false,
      page: () => latest.current.page,
      author: () => {
        const id = useVelStore.getState().workspaceSettings.accountId;
        return id ? { authorUserId: id } : {};
      },
      // The store names the reason when there is none; the effect below shows it.
      creationLayer: (key) =>
        useVelStore.getState().getCreationLayer(latest.current.targetId, key) ?? undefined,
      addStroke: (stroke, layerId) => useVelStore.getState().addStroke(stroke as never, layerId),
      newId,
      now: () => Date.now(),
      penDown: () => latest.current.editSession?.beginStroke(root) ?? (() => {}),
      strokeRecorded: (id) => latest.current.editSession?.recordLocalStroke(id),
      setWriting: (w) => ctxRef.current.setWriting(w),
      focus: () => {
        root.current?.focus({ preventScroll: true });
        ctxRef.current.setActiveTarget();
      },
      beginPan: (client) => cam.beginDrag(client),
      panTo: (client) => cam.dragTo(client),
      endPan: () => cam.endDrag(),
      drawingChanged: (stroke, predicted) => painter.setDrawing(stroke, predicted),
      added: (stroke) => {
        painter.strokeAdded(stroke);
        latest.current.onUserInteract?.();
      },
      snapped: (label, at) => setSnapPill({ label, at }),
    };
    return new CanvasGestures(host, () => latest.current.holdToSnap ?? DEFAULT_HOLD_TO_SNAP);
  });

  useEffect(() => {
    if (layerNotice?.targetId !== targetId) return;
    ctxRef.current.notify(layerNotice.text);
    useVelStore.getState().clearLayerNotice();
  }, [layerNotice, targetId]);

  useEffect(() => {
    if (!snapPill) return;
    const timer = setTimeout(() => setSnapPill(undefined), SNAP_PILL_MS);
    return () => clearTimeout(timer);
  }, [snapPill]);

  // A view that turns read-only mid-gesture drops the gesture.
  useEffect(() => {
    if (readOnly && gestures.kind !== "pan") gestures.end(undefined, true);
  }, [readOnly, gestures]);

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
      if (e.pointerType === "touch" && gate.fingers.has(e.pointerId)) {
        const move = gate.fingers.move(e.pointerId, { x: e.clientX, y: e.clientY });
        if (move) cam.fingers(move);
        return;
      }
      if (e.pointerType === "pen") {
        const pen = gate.penMove(ev(e), e.timeStamp);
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
    };
    // A pen that leaves or loses capture is out of contact, whatever its last event said.
    const onLost = (e: PointerEvent) => {
      if (e.pointerType === "pen") gate.penGone();
      gestures.end(e, false);
    };
    const onLeave = (e: PointerEvent) => {
      if (e.pointerType === "pen" && gestures.pointerId !== e.pointerId) gate.penGone();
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
    ];
    for (const [type, fn, capture] of listeners)
      element.addEventListener(type, fn as EventListener, { capture });
    return () => {
      for (const [type, fn, capture] of listeners)
        element.removeEventListener(type, fn as EventListener, { capture });
      gestures.dispose();
      gate.dispose();
    };
  }, [gestures, cam, targetId]);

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
      <canvas className="vel-active-canvas" width={w} height={h} style={layerStyle} />
      {snapPill ? (
        <div
          className="vel-canvas-pill vel-snap-pill"
          data-snap-guide-label={snapPill.label}
          style={{
            position: "absolute",
            left: snapPill.at.x * z + x + 12,
            top: snapPill.at.y * z + y - 10,
            pointerEvents: "none",
          }}
        >
          {snapPill.label}
        </div>
      ) : null}
    </div>
  );
}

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

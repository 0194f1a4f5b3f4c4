// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ManualClock } from "../../core/clock";
import type { Stroke } from "../../core/stroke";
import type { TargetId } from "../../core/targetId";
import { DEFAULT_STYLUS_SETTINGS, type StylusSettings } from "../../pen-tools/model/stylusButtons";
import type { ToolId } from "../../pen-tools/model/tools";
import { layersOf } from "../../store/guards";
import { CHILD, freshStore, stroke, TARGET } from "../../store/testSupport";
import { useVelStore } from "../../store/useVelStore";
import { CameraController } from "../model/cameraController";
import { EditSession } from "../model/editSession";
import type { AnimationFrames } from "../model/frameLoop";
import { installCanvasWindowListeners } from "../model/canvasKeys";
import { CanvasInteraction, canvasTargetContext } from "../model/interactionContext";
import { CanvasEditor, type CanvasEditorProps } from "./canvasEditor";
import { setRoomSend } from "../model/roomSend";
import { useCollabStore, type ConnectionStatus } from "../../collab/model/useCollabStore";

/** Animation frames that run only when the test says so. */
class SteppedFrames implements AnimationFrames {
  private next = 1;
  private readonly waiting = new Map<number, (time: number) => void>();

  request(callback: (time: number) => void): number {
    this.waiting.set(this.next, callback);
    return this.next++;
  }

  cancel(handle: number): void {
    this.waiting.delete(handle);
  }

  get pending(): number {
    return this.waiting.size;
  }

  run(): void {
    const due = [...this.waiting.values()];
    this.waiting.clear();
    for (const callback of due) callback(0);
  }
}

interface PointerInit {
  readonly pointerType?: string;
  readonly pointerId?: number;
  readonly buttons?: number;
  readonly button?: number;
  readonly pressure?: number;
}

/** One mounted editor driven by real DOM pointer events: `pointerDown(...).pointerMove(...)`. */
class ScriptedEditor {
  readonly element = document.createElement("div");
  readonly frames = new SteppedFrames();
  readonly clock = new ManualClock();
  readonly interaction = new CanvasInteraction();
  readonly camera = new CameraController({ x: 0, y: 0, zoom: 1 }, false);
  readonly editor: CanvasEditor;
  readonly edited: string[] = [];
  private props: CanvasEditorProps;
  private readonly unmount: () => void;

  constructor(props: Partial<CanvasEditorProps> = {}) {
    this.props = { targetId: TARGET as TargetId, tool: "gel", ...props };
    this.element.tabIndex = 0;
    document.body.append(this.element);
    this.editor = new CanvasEditor(this.camera, {
      frames: this.frames,
      timers: {
        set: (run, ms) => this.clock.setTimeout(run, ms),
        clear: (handle) => this.clock.clearTimeout(handle),
        now: () => this.clock.now(),
      },
      now: () => 5000,
    });
    this.render();
    const detach = this.editor.mount(this.element);
    // The window's listeners follow pen contact for the pen/touch arbiter.
    const window = installCanvasWindowListeners(globalThis.window, this.interaction);
    this.unmount = () => {
      window();
      detach();
    };
  }

  /** What the view does after each render. */
  render(patch: Partial<CanvasEditorProps> = {}): this {
    this.props = { ...this.props, ...patch };
    const strokes = useVelStore.getState().strokesByTarget[this.props.targetId] ?? [];
    this.editor.surface.showStrokes(strokes as unknown as Stroke[], { darkPaper: false }, strokes);
    this.editor.setInputs({
      props: { ...this.props, onEditNote: (id) => this.edited.push(id) },
      context: canvasTargetContext(this.interaction, this.props.targetId),
      darkPaper: false,
      ratio: 1,
      layers: layersOf(useVelStore.getState(), CHILD.id),
      hiddenAuthorIds: [],
      fitBounds: () => undefined,
    });
    return this;
  }

  stylus(patch: Partial<StylusSettings>): this {
    return this.render({ stylus: { ...DEFAULT_STYLUS_SETTINGS, ...patch } });
  }

  private dispatch(type: string, x: number, y: number, init: PointerInit = {}): this {
    const pointerType = init.pointerType ?? "pen";
    const up = type === "pointerup" || type === "pointercancel";
    this.element.dispatchEvent(
      new PointerEvent(type, {
        bubbles: true,
        cancelable: true,
        pointerId: init.pointerId ?? (pointerType === "pen" ? 1 : 2),
        pointerType,
        clientX: x,
        clientY: y,
        pressure: init.pressure ?? (up ? 0 : 0.6),
        button: init.button ?? (type === "pointermove" ? -1 : 0),
        buttons: init.buttons ?? (up ? 0 : 1),
      }),
    );
    return this;
  }

  pointerDown(x: number, y: number, init?: PointerInit): this {
    return this.dispatch("pointerdown", x, y, init);
  }

  pointerMove(x: number, y: number, init?: PointerInit): this {
    return this.dispatch("pointermove", x, y, init);
  }

  pointerUp(x: number, y: number, init?: PointerInit): this {
    return this.dispatch("pointerup", x, y, init);
  }

  pointerCancel(x: number, y: number, init?: PointerInit): this {
    return this.dispatch("pointercancel", x, y, init);
  }

  /** A still mouse double click. */
  doubleClick(x: number, y: number): this {
    const mouse = { pointerType: "mouse" };
    this.pointerDown(x, y, mouse).pointerUp(x, y, mouse);
    this.element.dispatchEvent(
      new MouseEvent("dblclick", { bubbles: true, clientX: x, clientY: y, button: 0 }),
    );
    return this;
  }

  frame(): this {
    this.frames.run();
    return this;
  }

  /** Frames the surface painted. */
  get painted(): number {
    return this.editor.surface.painter.frames;
  }

  dispose(): void {
    this.unmount();
    this.editor.dispose();
    this.element.remove();
  }
}

const stored = () =>
  (useVelStore.getState().strokesByTarget[TARGET] ?? []) as unknown as readonly Stroke[];
const selection = () => useVelStore.getState().selectionByTarget[TARGET] ?? [];

let scripted: ScriptedEditor | undefined;
function editor(props: Partial<CanvasEditorProps> = {}): ScriptedEditor {
  scripted = new ScriptedEditor(props);
  return scripted;
}

beforeEach(async () => {
  await freshStore();
});
afterEach(() => {
  scripted?.dispose();
  scripted = undefined;
});

describe("a pen stroke through the editor", () => {
  it("collects on input, paints on the frame and commits at the release", () => {
    const s = editor().pointerDown(10, 10).pointerMove(20, 12).pointerMove(30, 15);
    expect(s.painted).toBe(0);
    expect(s.interaction.isWriting()).toBe(true);
    s.frame();
    expect(s.painted).toBe(1);
    s.pointerMove(40, 19).pointerUp(40, 19);
    const [only] = stored();
    expect(only).toMatchObject({ layerId: "tool:gel", pointerType: "pen", createdAt: 5000 });
    expect(only!.points.map((p) => p.x)).toEqual([10, 20, 30, 40]);
    expect(s.interaction.isWriting()).toBe(false);
    expect(s.editor.gestureKind).toBeUndefined();
  });

  it("paints several moves between two frames once", () => {
    const s = editor().pointerDown(10, 10).frame();
    const before = s.painted;
    for (let i = 1; i <= 5; i++) s.pointerMove(10 + i * 7, 10 + i);
    s.frame();
    expect(s.painted - before).toBe(1);
  });

  it.each([
    { name: "a pointer cancel", end: (s: ScriptedEditor) => s.pointerCancel(30, 15) },
    { name: "Escape", end: (s: ScriptedEditor) => s.editor.commands().clear() },
    { name: "unmounting", end: (s: ScriptedEditor) => s.dispose() },
  ])("drops the stroke and gives the pen token back on $name", ({ end }) => {
    const session = new EditSession(() => []);
    const s = editor({ editSession: session }).pointerDown(10, 10).pointerMove(30, 15);
    expect(session.pensDown).toBe(true);
    end(s);
    s.pointerUp(30, 15);
    expect(stored()).toEqual([]);
    expect(session.pensDown).toBe(false);
    expect(s.interaction.isWriting()).toBe(false);
  });

  it("a view that turns read-only drops the stroke, the selection and the note being edited", () => {
    const s = editor({ tool: "select-rect" });
    s.doubleClick(300, 200);
    expect(s.editor.editingNoteId).toBeDefined();
    s.render({ tool: "gel" }).pointerDown(10, 10).pointerMove(30, 15);
    useVelStore.getState().setTargetSelection(TARGET, ["kept"], { recordHistory: false });
    s.render({ readOnly: true }).pointerUp(30, 15);
    expect(stored()).toEqual([]);
    expect(selection()).toEqual([]);
    expect(s.editor.editingNoteId).toBeUndefined();
    expect(s.editor.commands().clear()).toBe(false);
  });

  it("moves the camera with the middle mouse button whatever the tool", () => {
    const s = editor();
    const middle = { pointerType: "mouse", button: 1, buttons: 4 };
    s.pointerDown(100, 100, middle).pointerMove(130, 90, middle);
    expect(s.editor.gestureKind).toBe("pan");
    s.pointerUp(130, 90, { pointerType: "mouse", button: 1 });
    expect(s.camera.camera).toMatchObject({ x: 30, y: -10 });
    expect(stored()).toEqual([]);
  });

  it("ignores a mouse with a brush unless mouse drawing is allowed", () => {
    const mouse = { pointerType: "mouse" };
    const s = editor().stylus({ allowMouseAndTouchDraw: false });
    s.pointerDown(10, 10, mouse).pointerMove(40, 20, mouse).pointerUp(40, 20, mouse);
    expect(stored()).toEqual([]);
    s.stylus({ allowMouseAndTouchDraw: true });
    s.pointerDown(10, 10, mouse).pointerMove(40, 20, mouse).pointerUp(40, 20, mouse);
    expect(stored()).toHaveLength(1);
  });
});

describe("the press and the selection", () => {
  it.each([
    { tool: "gel", kept: false },
    { tool: "pan", kept: false },
    { tool: "eraser", kept: false },
    { tool: "select-lasso", kept: true },
    { tool: "select-rect", kept: true },
  ] as const)("a $tool press keeps the selection: $kept", ({ tool, kept }) => {
    useVelStore.getState().addStroke(stroke({ id: "picked" }) as never, "tool:gel");
    useVelStore.getState().setTargetSelection(TARGET, ["picked"], { recordHistory: false });
    const s = editor({ tool: tool as ToolId }).pointerDown(10, 10);
    expect(selection()).toEqual(kept ? ["picked"] : []);
    s.pointerUp(10, 10);
  });
});

describe("notes", () => {
  it("makes a note where the note tool presses, opens it for editing and clears the selection", () => {
    useVelStore.getState().setTargetSelection(TARGET, ["picked"], { recordHistory: false });
    const s = editor({ tool: "note" }).pointerDown(40, 70);
    expect(selection()).toEqual([]);
    const [note] = useVelStore.getState().notesByTarget[TARGET] ?? [];
    expect(note).toMatchObject({ x: 40, y: 70 });
    expect(s.editor.editingNoteId).toBe(note!.id);
    expect(s.edited).toEqual([note!.id]);
    expect(s.editor.gestureKind).toBeUndefined();
  });

  it("makes one on a still mouse double click, and none on a read-only view", () => {
    editor({ tool: "select-rect" }).doubleClick(120, 80);
    expect(useVelStore.getState().notesByTarget[TARGET]).toHaveLength(1);
    scripted!.render({ readOnly: true }).doubleClick(200, 80);
    expect(useVelStore.getState().notesByTarget[TARGET]).toHaveLength(1);
  });
});

describe("side buttons", () => {
  const barrelUndo = { sideButton1: "undo" as const };
  const hover = { pressure: 0, buttons: 0 };
  const barrel = { pressure: 0, buttons: 2 };

  function twoStrokes(): ScriptedEditor {
    const s = editor().stylus(barrelUndo);
    s.pointerDown(10, 10).pointerMove(30, 15).pointerUp(30, 15);
    s.pointerDown(10, 50).pointerMove(30, 55).pointerUp(30, 55);
    expect(stored()).toHaveLength(2);
    return s;
  }

  it("undoes once when the barrel button held for undo is pressed while the pen hovers", () => {
    const s = twoStrokes();
    s.pointerMove(100, 100, hover).pointerMove(102, 100, barrel);
    expect(stored()).toHaveLength(1);
    s.pointerMove(104, 100, barrel).pointerMove(106, 100, barrel).pointerMove(108, 100, hover);
    expect(stored()).toHaveLength(1);
  });

  it("undoes the stroke being written when the undo button is pressed during it", () => {
    const s = twoStrokes();
    s.pointerDown(10, 90).pointerMove(30, 95).pointerMove(40, 96, { buttons: 3 });
    expect(s.editor.gestureKind).toBeUndefined();
    s.pointerMove(50, 97, { buttons: 3 }).pointerUp(50, 97);
    expect(stored()).toHaveLength(2);
  });
});

describe("the palm", () => {
  it("drops a stroke a finger is drawing when the pen touches down", () => {
    const s = editor().stylus({ palmRejection: false, allowMouseAndTouchDraw: true });
    const finger = { pointerType: "touch", pointerId: 7 };
    s.pointerDown(10, 10, finger).pointerMove(40, 20, finger);
    expect(s.editor.gestureKind).toBe("draw");
    window.dispatchEvent(
      new PointerEvent("pointerdown", {
        pointerType: "pen",
        pointerId: 1,
        pressure: 0.6,
        buttons: 1,
      }),
    );
    expect(s.editor.gestureKind).toBeUndefined();
    s.pointerUp(40, 20, finger);
    expect(stored()).toEqual([]);
  });
});

describe("selecting, transforming and erasing through the editor", () => {
  const gel = (s: ScriptedEditor, y: number) =>
    s.pointerDown(20, y).pointerMove(60, y).pointerMove(100, y).pointerUp(100, y).render();

  /** Two strokes, the first one lassoed, on the active canvas. */
  function lassoed(): { s: ScriptedEditor; first: Stroke; second: Stroke } {
    const s = editor();
    gel(s, 20);
    gel(s, 120);
    const [first, second] = stored();
    s.render({ tool: "select-lasso" });
    s.pointerDown(10, 5).pointerMove(110, 5).pointerMove(110, 40).pointerMove(10, 40);
    s.pointerUp(10, 8).render();
    expect(selection()).toEqual([first!.id]);
    expect(s.editor.focusedSelection()?.content.strokes.map((x) => x.id)).toEqual([first!.id]);
    return { s, first: first!, second: second! };
  }

  const wheel = (deltaY: number, shiftKey = false) => ({
    deltaX: 0,
    deltaY,
    deltaMode: 0,
    ctrlKey: false,
    metaKey: false,
    shiftKey,
    altKey: false,
    clientX: 60,
    clientY: 20,
  });

  it("scales by the wheel and commits one step 350 ms after the last turn", () => {
    const { s, first } = lassoed();
    const steps = useVelStore.getState().undoByTarget[TARGET]?.length ?? 0;
    expect(s.editor.selectionWheel(wheel(-100), -100)).toBe(true);
    expect(s.editor.selectionWheel(wheel(-100), -100)).toBe(true);
    expect(s.editor.preview?.scale).toBeGreaterThan(1);
    s.clock.advance(349);
    expect(stored()[0]).toBe(stored().find((x) => x.id === first.id));
    expect(stored()[0]!.points).toEqual(first.points);
    s.clock.advance(1);
    expect(s.editor.preview).toBeUndefined();
    const grown = stored().find((x) => x.id === first.id)!;
    expect(grown.bbox.maxX - grown.bbox.minX).toBeGreaterThan(first.bbox.maxX - first.bbox.minX);
    expect(useVelStore.getState().undoByTarget[TARGET]).toHaveLength(steps + 1);
  });

  it("commits a pending wheel turn before Escape clears the selection", () => {
    const { s, first } = lassoed();
    s.editor.selectionWheel(wheel(-1780, true), -1780);
    expect(s.editor.preview?.angle).toBe(90);
    expect(s.editor.commands().clear()).toBe(true);
    expect(selection()).toEqual([]);
    const turned = stored().find((x) => x.id === first.id)!;
    expect(turned.bbox.maxY - turned.bbox.minY).toBeGreaterThan(50);
  });

  it("duplicates 18 units off and selects the copies; delete removes them", () => {
    const { s, first } = lassoed();
    s.editor.commands().duplicate();
    const copies = selection();
    expect(copies).toHaveLength(1);
    expect(copies[0]).not.toBe(first.id);
    const copy = stored().find((x) => x.id === copies[0])!;
    expect(copy.points[0]!.x - first.points[0]!.x).toBeCloseTo(18, 9);
    s.render();
    s.editor.commands().remove();
    expect(stored().some((x) => x.id === copies[0])).toBe(false);
    expect(selection()).toEqual([]);
  });

  it("a still finger with a selection tool selects what it taps", () => {
    const s = editor();
    gel(s, 20);
    const [only] = stored();
    s.render({ tool: "select-lasso" }).stylus({ palmRejection: false });
    const finger = { pointerType: "touch", pointerId: 7 };
    s.pointerDown(60, 20, finger).pointerUp(60, 20, finger);
    expect(selection()).toEqual([only!.id]);
  });

  it("erases through a stroke live, stores two pieces at the release, and undoes in one step", () => {
    const s = editor();
    gel(s, 20);
    const [only] = stored();
    const eraser = {
      id: "e",
      name: "橡皮",
      kind: "eraser" as const,
      color: "#000000",
      size: 16,
      opacity: 1,
      smoothing: 0,
      eraserMode: "partial" as const,
    };
    s.render({ tool: "eraser", brush: eraser });
    s.pointerDown(60, 0).pointerMove(60, 10).pointerMove(60, 40).frame();
    expect(stored()).toEqual([only]);
    s.pointerUp(60, 40);
    const pieces = stored();
    expect(pieces).toHaveLength(2);
    expect(pieces.every((p) => p.id !== only!.id)).toBe(true);
    useVelStore.getState().undo(TARGET);
    expect(stored().map((x) => x.id)).toEqual([only!.id]);
  });

  it("previews a brush draft on the selection apart from the tiles and stores nothing", () => {
    const { s, first } = lassoed();
    const before = stored();
    s.editor.setBrushDraft({ size: 20 });
    expect([...s.editor.surface.painter.hiddenStrokes]).toEqual([first.id]);
    expect(stored()).toBe(before);
    s.editor.setBrushDraft(undefined);
    expect(s.editor.surface.painter.hiddenStrokes.size).toBe(0);
  });

  it("crops the one selected image: the selection loses focus until it is applied as one step", () => {
    const s = editor();
    const image = {
      id: "img",
      targetId: TARGET,
      x: 0,
      y: 0,
      width: 200,
      height: 100,
      createdAt: 1,
    };
    expect(useVelStore.getState().addImage(image as never)).toBe(true);
    useVelStore.getState().setTargetSelection(TARGET, ["img"], { recordHistory: false });
    s.pointerDown(500, 300).pointerUp(500, 300).render({ tool: "select-lasso" });
    useVelStore.getState().setTargetSelection(TARGET, ["img"], { recordHistory: false });
    expect(s.editor.focusedSelection()).toBeDefined();
    s.editor.startCrop("img");
    expect(s.editor.focusedSelection()).toBeUndefined();
    s.editor.setCropRegion({ x: 0.5, y: 0, width: 0.5, height: 0.5 });
    const steps = useVelStore.getState().undoByTarget[TARGET]?.length ?? 0;
    s.editor.endCrop(true);
    const [cropped] = useVelStore.getState().imagesByTarget[TARGET] ?? [];
    expect(cropped).toMatchObject({ x: 100, y: 0, width: 100, height: 50 });
    expect(cropped!.crop).toEqual({ x: 0.5, y: 0, width: 0.5, height: 0.5 });
    expect(useVelStore.getState().undoByTarget[TARGET]).toHaveLength(steps + 1);
    // Escape while cropping drops the crop and leaves the image as it was.
    s.editor.startCrop("img");
    s.editor.setCropRegion({ x: 0, y: 0, width: 0.5, height: 0.5 });
    expect(s.editor.commands().clear()).toBe(true);
    expect(s.editor.cropping).toBeUndefined();
    expect((useVelStore.getState().imagesByTarget[TARGET] ?? [])[0]).toBe(cropped);
  });

  it("a press outside the box moves the selection once it travels, and clears it released still", () => {
    const { s, first } = lassoed();
    s.pointerDown(300, 300).pointerMove(303, 302).pointerMove(320, 310).pointerUp(320, 310);
    const moved = stored().find((x) => x.id === first.id)!;
    expect(moved.points[0]!.x - first.points[0]!.x).toBeCloseTo(20, 9);
    expect(moved.points[0]!.y - first.points[0]!.y).toBeCloseTo(10, 9);
    s.render();
    s.pointerDown(300, 300).pointerMove(302, 301).pointerUp(302, 301);
    expect(selection()).toEqual([]);
    expect(stored().find((x) => x.id === first.id)).toBe(moved);
  });

  it("drops an erase whose pointer capture is lost, and shows the stroke whole again", async () => {
    const s = editor();
    gel(s, 20);
    const [only] = stored();
    const eraser = {
      id: "e",
      name: "橡皮",
      kind: "eraser" as const,
      color: "#000000",
      size: 16,
      opacity: 1,
      smoothing: 0,
      eraserMode: "partial" as const,
    };
    s.render({ tool: "eraser", brush: eraser });
    const shown: string[][] = [];
    useVelStore
      .getState()
      .subscribeErasePreview(TARGET, (changes) =>
        shown.push(changes.flatMap((c) => c.current.map((p) => p.id))),
      );
    s.pointerDown(60, 0).pointerMove(60, 40).frame();
    // The store publishes the cut on the page's next animation frame.
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(shown).toHaveLength(1);
    expect(shown[0]).not.toContain(only!.id);
    s.element.dispatchEvent(
      new PointerEvent("lostpointercapture", { pointerId: 1, pointerType: "pen" }),
    );
    expect(s.editor.gestureKind).toBeUndefined();
    expect(stored()).toEqual([only]);
    expect(shown[shown.length - 1]).toEqual([only!.id]);
  });

  it("moves a selected link anchor with the selection and shows its box while it moves", () => {
    const seen: (readonly { linkId: string; bbox: unknown }[])[] = [];
    const s = editor({ onSpatialAnchorPreview: (anchors) => seen.push(anchors) });
    gel(s, 20);
    const [only] = stored();
    const box = { minX: 200, minY: 200, maxX: 240, maxY: 220 };
    useVelStore.setState({
      spatialLinks: [
        {
          id: "l1",
          workspaceId: "ws1",
          kind: "link",
          from: { kind: "canvas-selection", targetId: TARGET, bbox: box },
          to: { kind: "pdf-region", targetId: "pdf-page:pdf1:1" },
          createdAt: 1,
          updatedAt: 1,
        },
      ],
    });
    const key = "spatial-anchor:from:l1";
    useVelStore.getState().setTargetSelection(TARGET, [only!.id, key], { recordHistory: false });
    s.pointerDown(500, 300).pointerUp(500, 300).render({ tool: "select-lasso" });
    useVelStore.getState().setTargetSelection(TARGET, [only!.id, key], { recordHistory: false });
    s.render().pointerDown(400, 300).pointerMove(410, 300).pointerMove(430, 310);
    expect(seen[seen.length - 1]).toEqual([
      { linkId: "l1", side: "from", bbox: { minX: 230, minY: 210, maxX: 270, maxY: 230 } },
    ]);
    s.pointerUp(430, 310);
    expect(seen[seen.length - 1]).toEqual([]);
    expect(useVelStore.getState().spatialLinks[0]!.from.bbox).toEqual({
      minX: 230,
      minY: 210,
      maxX: 270,
      maxY: 230,
    });
  });
});

describe("a canvas in its workspace's shared room", () => {
  const sent: { kind: string; message: Record<string, unknown> }[] = [];
  let previous: ReturnType<typeof setRoomSend>;
  beforeEach(() => {
    sent.length = 0;
    previous = setRoomSend((kind, message) =>
      sent.push({ kind, message: message as Record<string, unknown> }),
    );
  });
  afterEach(() => {
    setRoomSend(previous);
    useCollabStore.setState({ workspaceId: null, connectionStatus: "disconnected" });
  });
  const room = (workspaceId: string, connectionStatus: ConnectionStatus) =>
    useCollabStore.setState({ workspaceId, connectionStatus });
  const strokeLive = () =>
    sent
      .filter((m) => m.kind === "stroke-live")
      .map((m) => [m.message.phase, (m.message.points as { x: number }[]).map((p) => p.x)]);

  it("sends the stroke live from pen-down to its storing, and the cursor with it", () => {
    room("ws1", "connected");
    editor().pointerDown(10, 10).pointerMove(20, 12).pointerMove(30, 15).frame();
    scripted!.pointerMove(40, 19).pointerUp(40, 19);
    const [only] = stored();
    expect(strokeLive()).toEqual([
      ["start", [10]],
      ["move", [20, 30]],
      ["end", [40]],
    ]);
    expect(sent.find((m) => m.kind === "stroke-live")!.message).toMatchObject({
      strokeId: only!.id,
      targetId: TARGET,
      tool: "gel",
      strokeColor: only!.brush.color,
      size: only!.brush.size,
    });
    const cursors = sent.filter((m) => m.kind === "cursor").map((m) => m.message);
    expect(cursors.at(0)).toMatchObject({ targetId: TARGET, x: 20, y: 12, active: true });
    expect(cursors.at(-1)).toMatchObject({ x: 40, y: 19, active: false });
  });

  it("cancels a stroke the pointer abandons", async () => {
    room("ws1", "connected");
    editor().pointerDown(10, 10).pointerMove(20, 12).frame();
    scripted!.pointerCancel(20, 12);
    await Promise.resolve();
    expect(stored()).toHaveLength(0);
    expect(strokeLive().map(([phase]) => phase)).toEqual(["start", "move", "cancel"]);
  });

  it.each([
    ["another workspace's room", "ws-other", "connected"],
    ["its own room before it connects", "ws1", "connecting"],
  ] as const)("sends nothing to %s", (_name, workspaceId, status) => {
    room(workspaceId, status);
    editor().pointerDown(10, 10).pointerMove(20, 12).frame();
    scripted!.pointerUp(20, 12);
    expect(stored()).toHaveLength(1);
    expect(sent).toEqual([]);
  });
});

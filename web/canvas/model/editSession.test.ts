import { afterEach, describe, expect, it } from "vitest";
import { ManualClock } from "../../core/clock";
import {
  EditSession,
  PullCoordinator,
  fadeInFactor,
  isStrokeHidden,
  registerEditSession,
  type EditSessionState,
} from "./editSession";

/** A workspace whose stroke ids the test edits directly. */
function workspace(...ids: string[]) {
  const strokes = new Set(ids);
  const clock = new ManualClock();
  const session = new EditSession(() => strokes, clock);
  const phases: string[] = [];
  session.subscribe((s) => {
    if (phases.at(-1) !== s.phase) phases.push(s.phase);
  });
  return { strokes, clock, session, phases };
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("EditSession", () => {
  it("hides what the pull inserts, keeps the user's own strokes, then fades in over 400 ms", async () => {
    const { strokes, clock, session, phases } = workspace("old");
    await session.begin();
    // The pull inserts r1 and rewrites old; meanwhile the user draws, erases
    // (leaving a piece) and pastes.
    strokes.add("r1");
    session.recordPulledStrokes(["r1", "old"]);
    strokes.add("drawn");
    session.recordLocalStroke("drawn");
    strokes.add("eraser-piece");
    strokes.add("pasted");
    const during = session.getState();
    expect(
      ["r1", "old", "drawn", "eraser-piece", "pasted"].map((id) => isStrokeHidden(during, id)),
    ).toEqual([true, false, false, false, false]);
    session.finish();
    const fading = session.getState() as Extract<EditSessionState, { phase: "FADE_IN_NEW" }>;
    expect([...fading.newStrokeIds]).toEqual(["r1"]);
    clock.advance(200);
    expect(fadeInFactor(fading, "r1", clock.now())).toBeCloseTo(1 - 0.5 ** 3, 10);
    expect(fadeInFactor(fading, "pasted", clock.now())).toBe(1);
    clock.advance(199);
    expect(session.getState().phase).toBe("FADE_IN_NEW");
    clock.advance(1);
    expect(phases).toEqual(["CATCHING_UP", "FADE_IN_NEW", "EDITING"]);
  });

  it("ends a pull that brings nothing new without a fade", async () => {
    const { session, phases } = workspace("a");
    await session.begin();
    session.recordPulledStrokes(["a"]);
    session.finish();
    expect(phases).toEqual(["CATCHING_UP", "EDITING"]);
  });

  it("keeps catching up until the last of two overlapping pulls finishes", async () => {
    const { strokes, session } = workspace();
    await session.begin();
    await session.begin();
    strokes.add("r");
    session.recordPulledStrokes(["r"]);
    session.finish();
    expect(session.getState().phase).toBe("CATCHING_UP");
    session.finish();
    expect(session.getState().phase).toBe("FADE_IN_NEW");
  });

  it("stops the fade when every new stroke was recorded as local", async () => {
    const { strokes, clock, session } = workspace();
    await session.begin();
    strokes.add("r");
    session.recordPulledStrokes(["r"]);
    session.finish();
    session.recordLocalStroke("r");
    expect(session.getState().phase).toBe("EDITING");
    await session.begin();
    clock.advance(400);
    expect(session.getState().phase).toBe("CATCHING_UP");
  });

  it("waits for the pen to lift before catching up", async () => {
    const { session } = workspace();
    const release = session.beginStroke();
    let begun = false;
    void session.begin().then(() => (begun = true));
    await settled();
    expect(begun).toBe(false);
    release();
    release();
    await settled();
    expect(begun).toBe(true);
    expect(session.getState().phase).toBe("CATCHING_UP");
  });

  it("never enters catch-up for a pull aborted while it waits", async () => {
    const { session } = workspace();
    session.beginStroke();
    const controller = new AbortController();
    const pull = session.begin(controller.signal);
    controller.abort();
    await expect(pull).rejects.toThrow(/aborted/);
    expect(session.getState().phase).toBe("EDITING");
  });

  it("does not let a canvas unmounted mid-stroke block pulls", async () => {
    const { session } = workspace();
    const canvas = {};
    session.beginStroke(canvas);
    session.beginStroke(canvas);
    const other = session.beginStroke({});
    const pull = session.begin();
    session.releaseOwner(canvas);
    expect(session.pensDown).toBe(true);
    other();
    await pull;
    expect(session.getState().phase).toBe("CATCHING_UP");
  });
});

describe("PullCoordinator", () => {
  const removals: (() => void)[] = [];
  afterEach(() => removals.splice(0).forEach((remove) => remove()));

  it("begins and finishes only the sessions covering its targets", async () => {
    const a = workspace();
    const b = workspace();
    removals.push(registerEditSession(a.session, ["board:a", "pdf:x"]));
    removals.push(registerEditSession(b.session, ["board:b"]));
    const pull = new PullCoordinator();
    expect(pull.needsPreview("pdf:x")).toBe(true);
    expect(pull.needsPreview("board:c")).toBe(false);
    await pull.begin(["pdf:x"]);
    expect(pull.needsPreview("pdf:x")).toBe(false);
    expect([a.session.getState().phase, b.session.getState().phase]).toEqual([
      "CATCHING_UP",
      "EDITING",
    ]);
    a.strokes.add("r");
    pull.recordInserted(["r"]);
    pull.hasCommittedChanges = true;
    pull.finish();
    expect(a.session.getState().phase).toBe("FADE_IN_NEW");
    expect(pull.hasCommittedChanges).toBe(false);
    expect(pull.needsPreview("pdf:x")).toBe(true);
  });
});

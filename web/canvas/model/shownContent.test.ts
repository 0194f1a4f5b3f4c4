import { afterEach, describe, expect, it } from "vitest";
import type { TargetId } from "../../core/targetId";
import { useVelStore } from "../../store/useVelStore";
import { makeStroke } from "../../ink/testdata/strokeFixture";
import type { Stroke } from "../../core/stroke";
import { ManualClock } from "../../core/clock";
import { EditSession, PullCoordinator, fadeInFactor, registerEditSession } from "./editSession";
import { DEFAULT_LAYERS, type Layer } from "../../core/layers";
import {
  authorOpacity,
  darkPaperOf,
  isOverlayShown,
  OTHER_AUTHOR_OPACITY,
  shownStrokes,
} from "./shownContent";

const EDITING = { phase: "EDITING" } as const;
const LAYERS: readonly Layer[] = [
  ...DEFAULT_LAYERS,
  { id: "agent", name: "助手", visible: true, locked: false, opacity: 1, isAiLayer: true },
];

const board: readonly Stroke[] = [
  makeStroke({ id: "ann", authorUserId: "ann" }),
  makeStroke({ id: "bob", authorUserId: "bob" }),
  makeStroke({ id: "anon" }),
  makeStroke({ id: "via", via: "mcp" }),
  makeStroke({ id: "ai-layer", layerId: "ai-sketch" }),
  makeStroke({ id: "on-agent", layerId: "agent" }),
  makeStroke({ id: "bob-on-ai", authorUserId: "bob", layerId: "ai-notes" }),
];

describe("shown strokes", () => {
  it.each([
    { hidden: [], shown: ["ann", "bob", "anon", "via", "ai-layer", "on-agent", "bob-on-ai"] },
    { hidden: ["bob"], shown: ["ann", "anon", "via", "ai-layer", "on-agent"] },
    { hidden: ["via:mcp"], shown: ["ann", "bob", "anon"] },
    { hidden: ["ann", "via:mcp"], shown: ["bob", "anon"] },
  ])("hiding $hidden shows $shown", ({ hidden, shown }) => {
    const out = shownStrokes(board, EDITING, hidden, LAYERS);
    expect(out.map((s) => s.id)).toEqual(shown);
    if (hidden.length === 0) expect(out).toBe(board);
  });

  it.each([
    { highlighted: "ann", full: ["ann"] },
    { highlighted: "bob", full: ["bob", "bob-on-ai"] },
    // The AI strokes are credited to the pseudo-author unless a user wrote them.
    { highlighted: "via:mcp", full: ["via", "ai-layer", "on-agent"] },
  ])("highlighting $highlighted keeps $full at full opacity", ({ highlighted, full }) => {
    const opacity = authorOpacity(highlighted, LAYERS)!;
    for (const s of board)
      expect([s.id, opacity(s)]).toEqual([s.id, full.includes(s.id) ? 1 : OTHER_AUTHOR_OPACITY]);
  });

  it("paints every stroke at its own opacity while no author is highlighted", () => {
    expect(authorOpacity(null, LAYERS)).toBeUndefined();
  });

  it.each([
    { why: "a visible open layer", layer: { visible: true, locked: false }, hidden: [], ok: true },
    { why: "a hidden layer", layer: { visible: false, locked: false }, hidden: [], ok: false },
    { why: "a locked layer", layer: { visible: true, locked: true }, hidden: [], ok: false },
    { why: "a hidden author", layer: { visible: true, locked: false }, hidden: ["me"], ok: false },
  ])("paints the stroke under the pen on $why: $ok", ({ layer, hidden, ok }) => {
    const gel = { ...DEFAULT_LAYERS.find((l) => l.id === "tool:gel")!, ...layer };
    const drawing = makeStroke({ authorUserId: "me" });
    expect(isOverlayShown(drawing, gel, hidden, LAYERS)).toBe(ok);
  });

  it.each([
    { host: true, paper: undefined, finite: false, theme: false, dark: true },
    { host: false, paper: { tone: "dark" as const }, finite: false, theme: true, dark: false },
    {
      host: undefined,
      paper: { tone: "blueprint" as const },
      finite: false,
      theme: false,
      dark: true,
    },
    {
      host: undefined,
      paper: { tone: "kokuyo" as const },
      finite: false,
      theme: true,
      dark: false,
    },
    { host: undefined, paper: undefined, finite: false, theme: true, dark: true },
    { host: undefined, paper: undefined, finite: true, theme: true, dark: false },
  ])("dark paper from host $host, paper $paper, finite $finite, dark theme $theme: $dark", (c) => {
    expect(darkPaperOf(c.host, c.paper, c.finite, c.theme)).toBe(c.dark);
  });
});

describe("strokes of a pull", () => {
  const TARGET = "board:pull" as TargetId;
  const cleanups: (() => void)[] = [];
  afterEach(() => {
    for (const c of cleanups.splice(0)) c();
    useVelStore.setState({ strokesByTarget: {} as never });
  });

  const storeStrokes = () =>
    (useVelStore.getState().strokesByTarget[TARGET] ?? []) as unknown as readonly Stroke[];
  const put = (list: readonly Stroke[]) =>
    useVelStore.setState({ strokesByTarget: { [TARGET]: list } as never });

  it("are hidden while the pull catches up, then fade in as 1 - (1 - t)^3 over 400 ms", async () => {
    const clock = new ManualClock();
    put([makeStroke({ id: "old" })]);
    const session = new EditSession(() => storeStrokes().map((s) => s.id), clock);
    cleanups.push(registerEditSession(session, [TARGET]));
    const pull = new PullCoordinator();
    await pull.begin([TARGET]);

    put([
      ...storeStrokes(),
      makeStroke({ id: "pulled", bbox: { minX: 50, minY: 0, maxX: 60, maxY: 9 } }),
    ]);
    pull.recordInserted(["pulled"]);
    const catching = session.getState();
    expect(shownStrokes(storeStrokes(), catching, [], LAYERS).map((s) => s.id)).toEqual(["old"]);

    clock.advance(1000);
    pull.finish();
    const fading = session.getState();
    expect(fading.phase).toBe("FADE_IN_NEW");
    expect(shownStrokes(storeStrokes(), fading, [], LAYERS).map((s) => s.id)).toEqual([
      "old",
      "pulled",
    ]);
    const factors = [0, 200, 400].map((ms) => {
      const at = clock.now() + ms;
      return [fadeInFactor(fading, "pulled", at), fadeInFactor(fading, "old", at)];
    });
    expect(factors[0]).toEqual([0, 1]);
    expect(factors[1]![0]).toBeCloseTo(0.875, 12);
    expect(factors[2]).toEqual([1, 1]);
    clock.advance(400);
    expect(session.getState().phase).toBe("EDITING");
  });
});

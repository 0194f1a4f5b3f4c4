// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { renderToString } from "react-dom/server";
import { installCanvasWindowListeners, type CanvasKeyEnvironment } from "../model/canvasKeys";
import { ManualClock } from "../../core/clock";
import { CanvasInteractionProvider, useCanvasInteraction } from "./CanvasInteractionProvider";
import {
  CanvasInteraction,
  canvasTargetContext,
  type CanvasCommands,
} from "../model/interactionContext";
import type { Stroke } from "../../core/stroke";

/** A canvas whose commands record what they were asked to do. */
function recordingCanvas(calls: string[], overrides: Partial<CanvasCommands> = {}): CanvasCommands {
  const log =
    <T,>(name: string, value: T) =>
    () => {
      calls.push(name);
      return value;
    };
  return {
    center: () => ({ x: 1, y: 2 }),
    camera: () => ({ x: 0, y: 0, zoom: 1 }),
    readOnly: () => false,
    zoomBy: (f) => void calls.push(`zoomBy ${f}`),
    fit: log("fit", undefined),
    copy: log("copy", true),
    cut: log("cut", true),
    paste: () => void calls.push("paste"),
    duplicate: log("duplicate", undefined),
    remove: log("remove", undefined),
    clear: log("clear", false),
    note: log("note", undefined),
    mathNote: log("mathNote", undefined),
    selection: () => [],
    ...overrides,
  };
}

describe("CanvasInteraction", () => {
  it("clears a status message 2800 ms after the last notify", () => {
    const clock = new ManualClock();
    const interaction = new CanvasInteraction(clock);
    interaction.notify("已复制");
    clock.advance(2000);
    interaction.notify("已粘贴");
    clock.advance(2799);
    expect(interaction.status).toBe("已粘贴");
    clock.advance(1);
    expect(interaction.status).toBe("");
  });

  it("removes only the same registration", () => {
    const interaction = new CanvasInteraction();
    const first = recordingCanvas([]);
    const removeFirst = interaction.register("board:a", first);
    const second = recordingCanvas([]);
    interaction.register("board:a", second);
    removeFirst();
    expect(interaction.commandsFor("board:a")).toBe(second);
    expect(interaction.getCanvasCenter("board:none")).toBeUndefined();
  });

  it("clears a search focus only for the current nonce, and tells each canvas only its own", () => {
    const interaction = new CanvasInteraction();
    const seen: unknown[] = [];
    interaction.signals.subscribe((s) => seen.push(s.searchFocus?.nonce));
    const box = { minX: 0, minY: 0, maxX: 1, maxY: 1 };
    interaction.revealSearchResult("board:a", box);
    interaction.revealSearchResult("board:a", box);
    interaction.clearSearchFocus(1);
    expect(interaction.signals.get().searchFocus?.nonce).toBe(2);
    expect(canvasTargetContext(interaction, "board:b").searchFocus).toBeUndefined();
    expect(canvasTargetContext(interaction, "board:a").searchFocus?.nonce).toBe(2);
    interaction.clearSearchFocus(2);
    expect(seen).toEqual([1, 2, undefined]);
  });

  it("runs writing listeners only on a change", () => {
    const interaction = new CanvasInteraction();
    const flags: boolean[] = [];
    interaction.subscribeWriting((w) => flags.push(w));
    interaction.setWriting(true);
    interaction.setWriting(true);
    interaction.setWriting(false);
    expect(flags).toEqual([true, false]);
  });

  it("keeps the active selection when the same strokes are reported again", () => {
    const interaction = new CanvasInteraction();
    const brush = {} as Stroke["brush"];
    const strokes = [{ id: "s1", brush } as Stroke, { id: "s2", brush } as Stroke];
    interaction.reportSelection("board:a", strokes);
    const held = interaction.activeSelection;
    interaction.reportSelection("board:a", [...strokes]);
    expect(interaction.activeSelection).toBe(held);
    interaction.setSelectionBrushDraft({ targetId: "board:a", patch: { color: "#f00" } });
    interaction.reportSelection("board:b", []);
    expect(interaction.activeSelection).toBe(held);
    interaction.reportSelection("board:a", []);
    expect(interaction.activeSelection).toBeUndefined();
    expect(interaction.signals.get().selectionBrushDraft).toBeUndefined();
  });

  it("tells the pen box of each change of the active selection, once", () => {
    const interaction = new CanvasInteraction();
    const brush = {} as Stroke["brush"];
    const seen: (string[] | undefined)[] = [];
    const stop = interaction.subscribeSelection((s) => seen.push(s && [...s.strokeIds]));
    const strokes = [{ id: "s1", brush } as Stroke];
    interaction.reportSelection("board:a", strokes);
    interaction.reportSelection("board:a", [...strokes]);
    interaction.reportSelection("board:b", []);
    interaction.reportSelection("board:a", []);
    stop();
    interaction.reportSelection("board:a", strokes);
    expect(seen).toEqual([["s1"], undefined]);
  });
});

describe("canvas keyboard commands", () => {
  let interaction: CanvasInteraction;
  let calls: string[];
  let remove: () => void;
  let zen: boolean;

  const environment = (extra: Partial<CanvasKeyEnvironment> = {}): CanvasKeyEnvironment => ({
    zen: { active: () => zen, toggle: () => (zen = !zen), leave: () => (zen = false) },
    clipMode: { active: () => false, leave: () => calls.push("leave clip") },
    canUndo: () => true,
    canRedo: () => false,
    undo: (t) => void calls.push(`undo ${t}`),
    mathAutoEval: () => true,
    ...extra,
  });
  const press = (key: string, init: KeyboardEventInit = {}, on: EventTarget = document.body) => {
    const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
    on.dispatchEvent(event);
    return event.defaultPrevented;
  };

  beforeEach(() => {
    document.body.innerHTML =
      '<textarea id="note"></textarea><div data-web-pane><input id="url"/><span id="web"></span></div>';
    interaction = new CanvasInteraction();
    calls = [];
    zen = false;
  });
  afterEach(() => remove());

  it("runs the table against the active canvas", () => {
    remove = installCanvasWindowListeners(window, interaction, environment());
    interaction.register("board:default", recordingCanvas(calls));
    expect(press("t")).toBe(true);
    expect(press("=")).toBe(true);
    expect(press("Delete")).toBe(true);
    expect(press("d", { ctrlKey: true })).toBe(true);
    expect(press("z", { metaKey: true })).toBe(true);
    expect(press("Z", { ctrlKey: true, shiftKey: true })).toBe(false);
    expect(press("t", { repeat: true })).toBe(false);
    expect(press("Escape")).toBe(false);
    expect(calls).toEqual([
      "note",
      "mathNote",
      "remove",
      "duplicate",
      "undo board:default",
      "clear",
    ]);
  });

  it("types a T inside a note's text area", () => {
    remove = installCanvasWindowListeners(window, interaction, environment());
    interaction.register("board:default", recordingCanvas(calls));
    expect(press("t", {}, document.getElementById("note")!)).toBe(false);
    expect(calls).toEqual([]);
  });

  it("only leaves zen mode on Escape", () => {
    remove = installCanvasWindowListeners(window, interaction, environment());
    interaction.register(
      "board:default",
      recordingCanvas(calls, { clear: () => !!calls.push("clear") }),
    );
    press("Tab");
    expect(zen).toBe(true);
    press("Escape");
    expect(zen).toBe(false);
    expect(calls).toEqual([]);
  });

  it("does not cut the canvas selection from inside a web pane", () => {
    remove = installCanvasWindowListeners(window, interaction, environment());
    interaction.register("board:default", recordingCanvas(calls));
    expect(press("x", { ctrlKey: true }, document.getElementById("web")!)).toBe(false);
    expect(press("x", { ctrlKey: true })).toBe(true);
    expect(calls).toEqual(["cut"]);
  });

  it("does nothing on Delete without a canvas for the active target", () => {
    remove = installCanvasWindowListeners(
      window,
      interaction,
      environment({ defaultTarget: () => "board:gone" }),
    );
    interaction.register("board:other", recordingCanvas(calls));
    expect(press("Delete")).toBe(false);
    expect(calls).toEqual([]);
  });

  it("falls back to the tab's default target and brings a lazy one on screen for T", () => {
    remove = installCanvasWindowListeners(
      window,
      interaction,
      environment({ defaultTarget: () => "pdf:p1" }),
    );
    interaction.register("pdf:p1", recordingCanvas(calls));
    press("Delete");
    interaction.setActiveTarget("board:lazy");
    interaction.registerLazyTarget("board:lazy", () => {
      calls.push("activate");
      interaction.register("board:lazy", recordingCanvas(calls));
    });
    press("t");
    expect(calls).toEqual(["remove", "activate", "note"]);
  });

  it("holds Space for a canvas until key up or blur, and leaves read-only canvases alone", () => {
    remove = installCanvasWindowListeners(window, interaction, environment());
    interaction.register("board:default", recordingCanvas(calls, { readOnly: () => true }));
    expect(press(" ")).toBe(true);
    expect(interaction.spaceHeld()).toBe(true);
    window.dispatchEvent(new KeyboardEvent("keyup", { key: " " }));
    expect(interaction.spaceHeld()).toBe(false);
    press(" ");
    window.dispatchEvent(new FocusEvent("blur"));
    expect(interaction.spaceHeld()).toBe(false);
    expect([press("Delete"), press("t")]).toEqual([false, false]);
  });

  it("feeds pen contact to the arbiter and resets it on blur", () => {
    remove = installCanvasWindowListeners(window, interaction, environment());
    document.body.dispatchEvent(
      new PointerEvent("pointerdown", {
        bubbles: true,
        pointerType: "pen",
        buttons: 1,
        button: 0,
        pressure: 0.4,
      }),
    );
    expect(interaction.palm.penActive()).toBe(true);
    window.dispatchEvent(new FocusEvent("blur"));
    expect(interaction.palm.penActive()).toBe(false);
  });
});

describe("CanvasInteractionProvider", () => {
  function Probe() {
    return <span>{useCanvasInteraction().getActiveTarget()}</span>;
  }

  it("gives its children the context and fails clearly without it", () => {
    expect(
      renderToString(
        <CanvasInteractionProvider>
          <Probe />
        </CanvasInteractionProvider>,
      ),
    ).toContain("board:default");
    expect(() => renderToString(<Probe />)).toThrow("CanvasInteractionProvider is missing");
  });
});

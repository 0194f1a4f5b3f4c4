// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import type { BoardContent } from "../../core/boardContent";
import type { Stroke, StrokeShape } from "../../core/stroke";
import { makeStroke, point } from "../../ink/testdata/strokeFixture";
import { freshStore } from "../../store/testSupport";
import type { ResolvedSelection } from "../editor/selectionHost";
import type { LinkEnd } from "../model/selectionRegion";
import type { SpatialLink } from "../../store/types";
import { SelectionOverlay, type SelectionActions } from "./SelectionOverlay";
import { useVelStore } from "../../store/useVelStore";
import type { DocRefCard } from "../../core/boardContent";

const ACTIONS: SelectionActions = {
  duplicate: () => {},
  copy: () => {},
  cut: () => {},
  remove: () => {},
  flip: () => {},
  editNote: () => {},
  documents: () => [],
  transfer: () => {},
  draft: () => {},
  crop: () => {},
};

const plain = (id: string): Stroke =>
  makeStroke({
    id,
    points: [point(100, 100), point(200, 140)],
    bbox: { minX: 100, minY: 100, maxX: 200, maxY: 140 },
  });

const rect: StrokeShape = {
  kind: "rect",
  x1: 100,
  y1: 100,
  x2: 200,
  y2: 160,
  fillMode: "stroke",
  strokeColor: "#000000",
  fillColor: "#000000",
  strokeWidth: 2,
  opacity: 1,
};

function selection(strokes: Stroke[], ends: LinkEnd<SpatialLink>[] = []): ResolvedSelection {
  const content: BoardContent = {
    strokes,
    notes: [],
    clips: [],
    images: [],
    pageFrames: [],
    docRefs: [],
  };
  return {
    ids: [...strokes.map((s) => s.id), ...ends.map((e) => `spatial-anchor:${e.side}:${e.link.id}`)],
    content,
    ends,
    box: { minX: 100, minY: 100, maxX: 200, maxY: 160 },
  };
}

let host: HTMLDivElement;
let root: Root;

beforeEach(async () => {
  await freshStore();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  root.unmount();
  host.remove();
});

function show(sel: ResolvedSelection, width: number) {
  flushSync(() =>
    root.render(
      <SelectionOverlay
        targetId="board:doc1"
        selection={sel}
        camera={{ x: 0, y: 0, zoom: 1 }}
        preview={undefined}
        width={width}
        height={500}
        workspace={false}
        actions={ACTIONS}
      />,
    ),
  );
  const toolbar = host.querySelector<HTMLElement>('[role="toolbar"][aria-label="选区操作"]');
  const button = (title: string) => toolbar?.querySelector<HTMLElement>(`button[title="${title}"]`);
  return { toolbar, button };
}

describe("the selection toolbar", () => {
  it.each([
    [320, false, 0],
    [800, true, 3],
  ])(
    "on a %d px canvas shows 移至文档 as text: %s, with %d favourite colours",
    (width, text, swatches) => {
      const { toolbar, button } = show(selection([plain("a")]), width);
      expect(toolbar).not.toBeNull();
      const transfer = button("移至文档")!;
      expect(transfer.textContent === "移至文档").toBe(text);
      expect(transfer.querySelector("svg") !== null).toBe(!text);
      expect(toolbar!.querySelectorAll('[aria-label="笔迹颜色"] button')).toHaveLength(swatches);
    },
  );

  it("for a drawn shape alone offers the width lock but no colours and no brush panel", () => {
    const shape = { ...plain("r"), shape: rect };
    const { toolbar, button } = show(selection([shape]), 800);
    expect(button("管理常用色")).toBeNull();
    expect(button("编辑笔迹")).toBeNull();
    expect(toolbar!.querySelector('[aria-label="笔迹颜色"]')).toBeNull();
    expect(toolbar!.querySelector('[aria-label="锁定线宽"]')).not.toBeNull();
  });

  it("offers no cut while a link anchor is selected", () => {
    const link = {
      id: "l1",
      workspaceId: "ws1",
      kind: "link",
      from: {
        kind: "canvas-selection",
        targetId: "board:doc1",
        bbox: { minX: 0, minY: 0, maxX: 10, maxY: 10 },
      },
      to: { kind: "pdf-region", targetId: "pdf-page:pdf1:1" },
    } as SpatialLink;
    const end: LinkEnd<SpatialLink> = { link, side: "from", local: link.from, remote: link.to };
    expect(show(selection([plain("a")]), 800).button("剪切 (Ctrl+X)")).not.toBeNull();
    const withAnchor = show(selection([plain("a")], [end]), 800);
    expect(withAnchor.button("剪切 (Ctrl+X)")).toBeNull();
    expect(withAnchor.button("拷贝 (Ctrl+C)")).not.toBeNull();
    expect(host.querySelector('[data-selection-anchor="l1"]')).not.toBeNull();
  });

  it("hides the toolbar while a transform is previewed and shows the read-out", () => {
    flushSync(() =>
      root.render(
        <SelectionOverlay
          targetId="board:doc1"
          selection={selection([plain("a")])}
          camera={{ x: 0, y: 0, zoom: 1 }}
          preview={{ matrix: { a: 0, b: 1, c: -1, d: 0, e: 0, f: 0 }, angle: 90 }}
          width={800}
          height={500}
          workspace={false}
          actions={ACTIONS}
        />,
      ),
    );
    expect(host.querySelector('[role="toolbar"]')).toBeNull();
    expect(host.querySelector(".vel-transform-pill")?.textContent).toBe("90°");
  });

  it("stores a card's preview height of 3 as 8, on leaving the field", () => {
    const store = useVelStore.getState();
    const card = {
      id: "c1",
      targetId: "board:doc1",
      x: 100,
      y: 100,
      width: 240,
      height: 144,
      docId: "pdf1",
      titleSnapshot: "讲义",
      previewMode: "crop",
      createdAt: 1,
      updatedAt: 1,
    };
    expect(store.addDocRefCard(card as never)).toBe(true);
    const stored = () =>
      (useVelStore.getState().docRefsByTarget["board:doc1"] ?? [])[0] as unknown as DocRefCard;
    const sel = (): ResolvedSelection => ({
      ids: ["c1"],
      content: { ...selection([]).content, docRefs: [stored()] },
      ends: [],
      box: { minX: 100, minY: 100, maxX: 340, maxY: 244 },
    });
    const { button } = show(sel(), 800);
    flushSync(() => button("文档引用卡设置")!.click());
    const input = host.querySelector<HTMLInputElement>('.vel-selection-card input[type="number"]')!;
    expect(input.value).toBe(String(144 - 28));
    flushSync(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, "3");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(stored().previewHeight).toBeUndefined();
    flushSync(() => input.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(stored().previewHeight).toBe(8);
  });
});

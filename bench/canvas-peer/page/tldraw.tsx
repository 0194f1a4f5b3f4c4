// The same 10k strokes as tldraw's freehand (draw) shapes, through its public API only.
import "tldraw/tldraw.css";
import {
  b64Vecs,
  createShapeId,
  defaultBindingUtils,
  defaultShapeTools,
  defaultShapeUtils,
  defaultTools,
  TldrawEditor,
  type Editor,
  type TLShapePartial,
} from "tldraw";
import { createRoot } from "react-dom/client";
import { BOARD, frameClock, frames, moveToDrawn, NOT_DRAWN } from "./frames";

// Its stroke sizes are named steps; each stroke takes the nearest.
const SIZES = [
  ["s", 2],
  ["m", 3.5],
  ["l", 5],
  ["xl", 10],
] as const;
const sizeOf = (width: number) =>
  SIZES.reduce((best, s) => (Math.abs(s[1] - width) < Math.abs(best[1] - width) ? s : best))[0];

// Draw shapes keep their points relative to the shape's origin, pressure as z.
const shapes: TLShapePartial[] = BOARD.map((s) => {
  const x0 = s.points[0]!.x;
  const y0 = s.points[0]!.y;
  return {
    id: createShapeId(s.id),
    type: "draw",
    x: x0,
    y: y0,
    props: {
      segments: [
        {
          type: "free",
          path: b64Vecs.encodePoints(
            s.points.map((p) => ({ x: p.x - x0, y: p.y - y0, z: p.pressure })),
          ),
        },
      ],
      size: sizeOf(s.brush.size),
      isComplete: true,
      isPen: true,
    },
  } as TLShapePartial;
});

let editor: Editor | null = null;
createRoot(document.getElementById("root")!).render(
  <div style={{ position: "fixed", inset: 0 }}>
    {/* The bare editor: its menus load fonts, icons and translations from a server out of reach here. */}
    <TldrawEditor
      shapeUtils={defaultShapeUtils}
      bindingUtils={defaultBindingUtils}
      tools={[...defaultTools, ...defaultShapeTools]}
      // Its default page holds at most 4,000 shapes.
      options={{ maxShapesPerPage: 20_000 }}
      initialState="select"
      onMount={(e) => {
        editor = e;
      }}
    />
  </div>,
);
while (!editor) await frames(1);
const peer: Editor = editor;
// The board goes in once the editor has mounted and settled.
await frames(2);
peer.createShapes(shapes);
peer.setCamera({ x: 0, y: 0, z: 1 });
const drawing = new URLSearchParams(location.search).has("draw");
if (drawing) peer.setCurrentTool("draw");
await frames(10);
// Shapes are SVG: the newest draw shape's path, as the page holds it, covers the point.
const board = new Set(shapes.map((s) => s.id as string));
const drawn = !drawing
  ? null
  : moveToDrawn((x, y) => {
      for (const el of document.querySelectorAll<HTMLElement>('[data-shape-type="draw"]')) {
        if (board.has(el.dataset.shapeId!)) continue;
        for (const path of el.querySelectorAll("path")) {
          const m = path.getScreenCTM();
          if (!m) continue;
          const p = new DOMPoint(x, y).matrixTransform(m.inverse());
          if (path.isPointInFill(p) || path.isPointInStroke(p)) return true;
        }
      }
      return false;
    });
window.__bench = {
  ...frameClock,
  ready: true,
  lastMoveDrawn: () => drawn?.last() ?? Promise.resolve(NOT_DRAWN),
  shown: () => {
    // Shapes are SVG: a stroke of the first view counts as painted when its shape is in the page.
    const view = { width: window.innerWidth, height: window.innerHeight };
    let inView = 0;
    let painted = 0;
    for (const stroke of BOARD) {
      const p = stroke.points[Math.floor(stroke.points.length / 2)]!;
      if (p.x < 0 || p.y < 0 || p.x >= view.width || p.y >= view.height) continue;
      inView++;
      const el = document.querySelector(`[data-shape-id="${createShapeId(stroke.id)}"] path`);
      if (el) painted++;
    }
    return { strokes: peer.getCurrentPageShapes().length, inView, painted };
  },
};

// The recogniser's cluster image in a real canvas; math-notes.spec.mjs reads
// the PNG's size and pixels through window.__testApi.
import type { Stroke } from "../../../core/stroke";
import { renderClusterImage } from "../../../math/model/ocrRecognizer";
import { expose, report } from "./report";

function stroke(id: string, points: [number, number][], size = 2): Stroke {
  const xs = points.map(([x]) => x);
  const ys = points.map(([, y]) => y);
  return {
    id,
    points: points.map(([x, y], i) => ({
      x,
      y,
      pressure: 0.5,
      tiltX: 0,
      tiltY: 0,
      timestamp: i * 8,
    })),
    brush: { kind: "gel", size, color: "#2244aa", opacity: 1 },
    bbox: {
      minX: Math.min(...xs),
      minY: Math.min(...ys),
      maxX: Math.max(...xs),
      maxY: Math.max(...ys),
    },
  } as unknown as Stroke;
}

async function decode(base64: string) {
  const image = new Image();
  image.src = `data:image/png;base64,${base64}`;
  await image.decode();
  const canvas = document.createElement("canvas");
  canvas.width = image.width;
  canvas.height = image.height;
  const ctx = canvas.getContext("2d")!;
  ctx.drawImage(image, 0, 0);
  const data = ctx.getImageData(0, 0, image.width, image.height).data;
  let dark = 0;
  let coloured = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (data[i]! < 128) dark += 1;
    if (data[i] !== data[i + 1] || data[i + 1] !== data[i + 2]) coloured += 1;
  }
  const at = (x: number, y: number) => data[(y * image.width + x) * 4]!;
  return {
    width: image.width,
    height: image.height,
    dark,
    coloured,
    corner: at(0, 0),
    centre: at(image.width >> 1, image.height >> 1),
  };
}

expose({
  /** A vertical bar 10 units tall and 4 wide, and a single dot: their images as decoded. */
  async images() {
    const bar = renderClusterImage([
      stroke("bar", [
        [0, 0],
        [4, 10],
      ]),
    ])!;
    const dot = renderClusterImage([
      stroke("dot", [
        [5, 5],
        [5, 5],
      ]),
    ])!;
    const erased = renderClusterImage([
      {
        ...stroke("e", [
          [0, 0],
          [9, 9],
        ]),
        brush: { kind: "eraser", size: 9 },
      } as unknown as Stroke,
    ]);
    return { bar: await decode(bar), dot: await decode(dot), erased: erased ?? null };
  },
});
void report(() => "ready");

// Canvases and images under the eyedropper: a colour-mix() background, an
// image from another origin, a half-transparent canvas, a multiplied one and
// a letterboxed image; eyedropper.spec.mjs picks over each.
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import "../../../styles/main.css";
import "../../../pen-tools/ui/penBox.css";
import { Eyedropper } from "../../../pen-tools/ui/Eyedropper";
import { PenAttributeController } from "../../../pen-tools/model/penAttributeController";
import { expose, report } from "./report";

const fill = (id: string, color: string) => {
  const c = document.getElementById(id) as HTMLCanvasElement;
  const ctx = c.getContext("2d")!;
  ctx.fillStyle = color;
  ctx.fillRect(0, 0, c.width, c.height);
};

const loaded = (img: HTMLImageElement, src: string) =>
  new Promise<void>((resolve, reject) => {
    img.onload = () => resolve();
    img.onerror = () => reject(new Error(`image ${src} did not load`));
    img.src = src;
  });

// Only what the layer uses of a controller.
const controller = new PenAttributeController(
  {} as ConstructorParameters<typeof PenAttributeController>[0],
  () => {},
);
const root = createRoot(document.getElementById("root")!);
let outcome: { picked?: string; cancelled?: boolean } = {};

expose({
  start() {
    outcome = {};
    flushSync(() =>
      root.render(
        <Eyedropper
          controller={controller}
          onPick={(c) => {
            outcome = { picked: c };
            root.render(null);
          }}
          onCancel={() => {
            outcome = { cancelled: true };
            root.render(null);
          }}
        />,
      ),
    );
  },
  outcome: () => outcome,
  open: () => document.querySelector("[data-vel-eyedropper]") !== null,
});

void report(async () => {
  fill("half", "#000000");
  fill("multiply", "#00ffff");
  // A 10 × 20 red image in a 200 × 100 box: blue bars left and right.
  const tall = document.createElement("canvas");
  tall.width = 10;
  tall.height = 20;
  const t = tall.getContext("2d")!;
  t.fillStyle = "#ff0000";
  t.fillRect(0, 0, 10, 20);
  const foreign = new URLSearchParams(location.search).get("foreign");
  await Promise.all([
    loaded(document.getElementById("letterbox") as HTMLImageElement, tall.toDataURL()),
    ...(foreign ? [loaded(document.getElementById("foreign") as HTMLImageElement, foreign)] : []),
  ]);
  return { ready: true };
});

// Two infinite canvases side by side with the page-wide wheel router, the
// pen/touch arbiter and a side-button state on the left one, driven by real
// input from the browser.
import { CameraController, attachCanvasWheel } from "../../../canvas/model/cameraController";
import { PenTouchArbiter, SideButtonState } from "../../../canvas/model/penTouch";
import { installWheelRouter, installedWheelRouter } from "../../../pen-tools/model/wheelRouting";
import { isPenContact, type StylusSettings } from "../../../pen-tools/model/stylusButtons";
import { DEFAULT_STYLUS_SETTINGS } from "../../../pen-tools/model/stylusButtons";
import { expose, report } from "./report";

installWheelRouter(window);

const cameras: Record<string, CameraController> = {};
for (const id of ["left", "right"]) {
  const element = document.getElementById(id)!;
  const controller = new CameraController({ x: 0, y: 0, zoom: 1 }, false);
  attachCanvasWheel(element, controller, {
    sensitivity: () => "normal",
    origin: () => {
      const rect = element.getBoundingClientRect();
      return { x: rect.left, y: rect.top };
    },
  });
  cameras[id] = controller;
}

const arbiter = new PenTouchArbiter();
const pointerTypes = ["pointerdown", "pointermove", "pointerup", "pointercancel"] as const;
for (const type of pointerTypes) {
  window.addEventListener(type, (e) => arbiter.observe(e, e.timeStamp), { capture: true });
}

let settings: StylusSettings = { ...DEFAULT_STYLUS_SETTINGS, palmRejection: false };
const routes: string[] = [];
const pointers: {
  type: string;
  pointerType: string;
  pressure: number;
  tiltX: number;
  buttons: number;
}[] = [];
const left = document.getElementById("left")!;
left.addEventListener("pointerdown", (e) => {
  routes.push(`${e.pointerType}:${arbiter.route(e, settings, e.timeStamp)}`);
});

const side = new SideButtonState();
let contact = false;
const held: (string | null)[] = [];
for (const type of pointerTypes) {
  left.addEventListener(type, (e) => {
    pointers.push({
      type: e.type,
      pointerType: e.pointerType,
      pressure: e.pressure,
      tiltX: e.tiltX,
      buttons: e.buttons,
    });
    if (e.pointerType !== "pen") return;
    contact = isPenContact(e, contact);
    const update = side.update(e, contact, contact, settings, e.timeStamp);
    held.push(update.action ?? null);
  });
}

expose({
  camera: (id: string) => cameras[id]!.camera,
  routerState: () => installedWheelRouter()!.getState(),
  routes: () => routes.splice(0),
  held: () => held.splice(0),
  pointers: () => pointers.splice(0),
  setSettings: (patch: Partial<StylusSettings>) => (settings = { ...settings, ...patch }),
});
void report(() => ({ ready: true }));

// @vitest-environment happy-dom
import { act, useSyncExternalStore } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { PREFS_KEY, UpdaterController } from "../model/updater";
import { DesktopUpdaterSection } from "./UpdaterViews";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  document.body.innerHTML = "";
  window.localStorage.clear();
});

// A desktop updater whose check never answers and whose automatic check runs when told.
function desktopUpdater() {
  let automatic: (() => void) | null = null;
  const controller = new UpdaterController(
    {
      available: true,
      invoke: () => new Promise(() => {}),
      listen: () => Promise.resolve(() => {}),
      storage: window.localStorage,
      setTimer: (run) => {
        automatic = run;
        return () => (automatic = null);
      },
    },
    "1.0.0",
  );
  controller.startAutomatic();
  function Section() {
    const state = useSyncExternalStore(controller.subscribe, controller.getState);
    return <DesktopUpdaterSection updater={{ ...state, available: true, controller }} />;
  }
  return { Section, controller, runAutomatic: () => automatic?.() };
}

function typeInto(input: HTMLInputElement, text: string) {
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  for (const character of text) {
    act(() => {
      setValue.call(input, input.value + character);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  }
}

function mount(Section: () => React.ReactNode) {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(<Section />));
  const input = host.querySelector<HTMLInputElement>(".vel-update-endpoint input")!;
  const button = [...host.querySelectorAll("button")].find((b) => b.textContent === "检查更新")!;
  const line = host.querySelector(".vel-update-line")!;
  return { input, button, line, unmount: () => act(() => root.unmount()) };
}

describe("the update source field", () => {
  it.each([
    { when: "while the address is being typed", focused: true },
    { when: "before the field is clicked", focused: false },
  ])("stays the user's during the automatic check that starts $when", ({ focused }) => {
    const { Section, controller, runAutomatic } = desktopUpdater();
    const { input, line, unmount } = mount(Section);
    // The status line is there before the check, so showing it moves nothing below it.
    expect(line.textContent).toBe("");
    if (focused) {
      act(() => input.focus());
      typeInto(input, "https://rel");
    }
    act(() => runAutomatic());
    expect(controller.getState().status).toBe("checking");
    expect(input.disabled).toBe(false);
    expect(line.isConnected && line.textContent).toBe("正在检查…");
    act(() => input.focus());
    // Every key lands; the changed address drops the check it no longer belongs to.
    typeInto(input, focused ? "eases.example/next.json" : "https://releases.example/next.json");
    expect(input.value).toBe("https://releases.example/next.json");
    expect(JSON.parse(window.localStorage.getItem(PREFS_KEY)!).customEndpoint).toBe(
      "https://releases.example/next.json",
    );
    expect(controller.getState().status).toBe("idle");
    unmount();
  });

  it("is held while a check the user asked for runs", () => {
    const { Section, controller } = desktopUpdater();
    const { input, button, unmount } = mount(Section);
    act(() => button.click());
    expect(controller.getState().status).toBe("checking");
    expect(input.disabled).toBe(true);
    unmount();
  });
});

// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { CanvasInteractionProvider } from "../../canvas/ui/CanvasInteractionProvider";
import { HOST_BRIDGE_GLOBAL, channelEventName, type HostEvent } from "../../platform/hostBridge";
import type { PaneProps } from "../../workspace/ui/paneRegistry";
import { CAPTURE_FAILED, INVALID_ADDRESS, WebResourcePane } from "./WebResourcePane";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** The host's side of the bridge: records each command and answers from `answers`. */
const invoked: { command: string; args: Record<string, unknown> }[] = [];
const listeners = new Map<string, (event: HostEvent) => void>();
let answers: Record<string, unknown> = {};

beforeAll(() => {
  (window as unknown as Record<string, unknown>)[HOST_BRIDGE_GLOBAL] = {
    invoke: async (command: string, args: Record<string, unknown> = {}) => {
      invoked.push({ command, args });
      const answer = answers[command];
      return (typeof answer === "function" ? answer(args) : answer) ?? null;
    },
    listen: (event: string, handler: (event: HostEvent) => void) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
  };
  // The pane's body has a size, as in a laid-out dock.
  HTMLElement.prototype.getBoundingClientRect = function () {
    return { left: 0, top: 40, right: 600, bottom: 440, width: 600, height: 400 } as DOMRect;
  };
});

afterEach(() => {
  invoked.length = 0;
  answers = {};
  document.body.replaceChildren();
});

const frames = async (n = 4) => {
  for (let i = 0; i < n; i++)
    await act(() => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined))));
};

async function mount() {
  const holder = document.createElement("div");
  document.body.append(holder);
  const root = createRoot(holder);
  const props = {
    workspaceId: "ws",
    paneId: "p0",
    readOnly: false,
    resource: { id: "web1", kind: "web", label: "example.com", url: "https://example.com/" },
  } as unknown as PaneProps;
  await act(async () =>
    root.render(
      <CanvasInteractionProvider>
        <WebResourcePane {...props} />
      </CanvasInteractionProvider>,
    ),
  );
  await frames();
  const button = (name: string) =>
    holder.querySelector<HTMLButtonElement>(`[aria-label="${name}"]`)!;
  const alert = () => holder.querySelector('[role="alert"]')?.textContent ?? null;
  const calls = (command: string) => invoked.filter((c) => c.command === command);
  return { holder, root, button, alert, calls };
}

describe("WebResourcePane on the desktop", () => {
  it("opens the stored address over its body and follows the pane's history", async () => {
    const { root, button, calls } = await mount();
    const [open] = calls("web_pane_open");
    expect(open?.args).toMatchObject({
      url: "https://example.com/",
      bounds: { x: 0, y: 40, width: 600, height: 400 },
    });
    expect(button("后退").disabled).toBe(true);
    const channel = (open!.args.onNavigation as { toJSON(): { channelId: string } }).toJSON();
    const report = (payload: unknown) =>
      act(() => listeners.get(channelEventName(channel.channelId))!({ event: "", payload }));
    // A report of a page that is not public http(s) is not taken.
    await report({ url: "file:///etc/passwd", canGoBack: true, canGoForward: false });
    expect(button("后退").disabled).toBe(true);
    await report({ url: "https://example.com/b", canGoBack: true, canGoForward: false });
    expect(button("后退").disabled).toBe(false);
    expect(button("前进").disabled).toBe(true);
    await act(async () => button("后退").click());
    expect(calls("web_pane_navigate").map((c) => c.args.action)).toEqual(["back"]);
    await act(async () => root.unmount());
    expect(calls("web_pane_close").map((c) => c.args.paneId)).toEqual([open!.args.paneId]);
  });

  it.each([
    ["credentials", "https://user:pw@example.com/"],
    ["a private host", "http://192.168.1.5/"],
  ])("refuses %s and goes nowhere", async (_, address) => {
    const { holder, alert, calls, root } = await mount();
    const field = holder.querySelector<HTMLInputElement>('[aria-label="网页地址"]')!;
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    await act(async () => {
      setValue.call(field, address);
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => holder.querySelector("form")!.requestSubmit());
    expect(alert()).toBe(INVALID_ADDRESS);
    expect(calls("web_pane_navigate")).toEqual([]);
    await act(async () => root.unmount());
  });

  it("keeps where the page went while a typed address was being opened", async () => {
    const { holder, calls, root } = await mount();
    const channel = (
      calls("web_pane_open")[0]!.args.onNavigation as { toJSON(): { channelId: string } }
    ).toJSON();
    // The page drops its query before the host has answered the navigation.
    answers = {
      web_pane_navigate: () =>
        listeners.get(channelEventName(channel.channelId))!({
          event: "",
          payload: { url: "https://example.com/", canGoBack: true, canGoForward: false },
        }),
    };
    const field = holder.querySelector<HTMLInputElement>('[aria-label="网页地址"]')!;
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    await act(async () => {
      setValue.call(field, "https://example.com/?from=typed");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => holder.querySelector("form")!.requestSubmit());
    await frames();
    expect(field.value).toBe("https://example.com/");
    expect(calls("web_pane_navigate").map((c) => c.args.url)).toEqual([
      "https://example.com/?from=typed",
    ]);
    await act(async () => root.unmount());
  });

  it("a capture that is not a PNG says so and leaves the pane shown", async () => {
    answers = {
      web_pane_get_anchor: { url: "https://example.com/", scrollY: 80 },
      web_pane_capture_region: "data:text/html,<p>no</p>",
    };
    const { button, alert, calls, root } = await mount();
    await act(async () => button("截取区域到画布").click());
    await frames();
    expect(alert()).toBe(CAPTURE_FAILED);
    expect(calls("web_pane_capture_region").map((c) => c.args)).toEqual([
      { paneId: calls("web_pane_open")[0]!.args.paneId },
    ]);
    // Never hidden for an overlay that did not come.
    expect(calls("web_pane_set_bounds")).toEqual([]);
    expect(button("截取区域到画布").disabled).toBe(false);
    await act(async () => root.unmount());
  });
});

import { describe, expect, it } from "vitest";
import {
  createDesktopAdapter,
  createPlatformAdapter,
  createWebAdapter,
  CLOSE_REQUEST_EVENT,
  TRAY_SYNC_EVENT,
  type WebPaneFacade,
} from "./adapter";
import { channelEventName, type HostBridge, type HostEvent } from "./hostBridge";

/** Stands in for the host's injected bridge, which exists only inside the desktop host. */
function recordingBridge(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const calls: Array<[string, string]> = [];
  const listeners = new Map<string, Set<(e: HostEvent) => void>>();
  const bridge: HostBridge = {
    async invoke(command, args = {}) {
      calls.push([command, JSON.stringify(args)]);
      const answer = answers[command];
      return answer ? answer(args) : null;
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
  };
  const emit = (event: string, payload: unknown) => {
    for (const handler of listeners.get(event) ?? []) handler({ event, payload });
  };
  const listenerCount = (event: string) => listeners.get(event)?.size ?? 0;
  return { bridge, calls, emit, listenerCount };
}

const HOST_INFO = {
  platform: "linux",
  version: "0.8.3",
  capabilities: { pdfium: true, sqlite: false, tray: true, updater: true },
};

describe("web adapter", () => {
  it("stands in for the host", async () => {
    const adapter = createWebAdapter();
    expect(adapter.platform).toBe("web");
    expect(adapter.pdfEngine).toBe("pdfjs");
    expect(adapter.storageEngine).toBe("indexeddb");
    expect("webPane" in adapter).toBe(false);
    expect("capabilities" in adapter).toBe(false);
    await expect(adapter.setMinimizeToTray(true)).resolves.toBeUndefined();
    expect(await adapter.getRuntimeInfo()).toEqual({
      platform: "web",
      version: "0.8.3",
      capabilities: { pdfium: false, sqlite: false },
    });
    const stop = await adapter.onTraySync(() => {
      throw new Error("never called");
    });
    expect(stop()).toBeUndefined();
  });

  it("is the choice when the page has no host bridge", () => {
    expect(createPlatformAdapter().platform).toBe("web");
  });
});

describe("desktop adapter", () => {
  it("reads engines from the last known capabilities", async () => {
    const host = recordingBridge({ get_runtime_info: () => HOST_INFO });
    const adapter = createDesktopAdapter(host.bridge);
    expect(adapter.capabilities).toEqual({ pdfium: false, sqlite: false });
    expect([adapter.pdfEngine, adapter.storageEngine]).toEqual(["pdfjs", "indexeddb"]);

    expect(await adapter.getRuntimeInfo()).toEqual(HOST_INFO);
    expect(adapter.capabilities).toEqual(HOST_INFO.capabilities);
    expect(adapter.capabilities).not.toBe(HOST_INFO.capabilities);
    expect([adapter.pdfEngine, adapter.storageEngine]).toEqual(["pdfium", "indexeddb"]);
    expect(host.calls).toEqual([["get_runtime_info", "{}"]]);
  });

  it("passes the host's failure string on unchanged", async () => {
    const host = recordingBridge({
      set_minimize_to_tray: () => {
        throw "invalid args `enabled` for command `set_minimize_to_tray`: expected a boolean";
      },
    });
    const adapter = createDesktopAdapter(host.bridge);
    await expect(adapter.setMinimizeToTray(true)).rejects.toBe(
      "invalid args `enabled` for command `set_minimize_to_tray`: expected a boolean",
    );
    expect(host.calls).toEqual([["set_minimize_to_tray", '{"enabled":true}']]);
  });

  it.each([
    [
      "navigate",
      (p: WebPaneFacade) => p.navigate("p1", "https://a.example/"),
      "web_pane_navigate",
      { paneId: "p1", url: "https://a.example/" },
    ],
    [
      "control back",
      (p: WebPaneFacade) => p.control("p1", "back"),
      "web_pane_navigate",
      { paneId: "p1", action: "back" },
    ],
    [
      "openExternal",
      (p: WebPaneFacade) => p.openExternal("p1"),
      "web_pane_open_external",
      { paneId: "p1" },
    ],
    [
      "setBounds",
      (p: WebPaneFacade) => p.setBounds("p1", { x: 1, y: 2, width: 3, height: 4 }),
      "web_pane_set_bounds",
      { paneId: "p1", bounds: { x: 1, y: 2, width: 3, height: 4 } },
    ],
    ["getAnchor", (p: WebPaneFacade) => p.getAnchor("p1"), "web_pane_get_anchor", { paneId: "p1" }],
    [
      "seekAnchor",
      (p: WebPaneFacade) => p.seekAnchor("p1", { url: "u", scrollY: 9 }),
      "web_pane_seek_anchor",
      { paneId: "p1", anchor: { url: "u", scrollY: 9 } },
    ],
    [
      "captureRegion",
      (p: WebPaneFacade) => p.captureRegion("p1", { x: 0, y: 0, width: 5, height: 5 }),
      "web_pane_capture_region",
      { paneId: "p1", region: { x: 0, y: 0, width: 5, height: 5 } },
    ],
    ["close", (p: WebPaneFacade) => p.close("p1"), "web_pane_close", { paneId: "p1" }],
  ])(
    "webPane.%s sends one command with its argument record",
    async (_name, call, command, args) => {
      const host = recordingBridge();
      await call(createDesktopAdapter(host.bridge).webPane);
      expect(host.calls).toEqual([[command, JSON.stringify(args)]]);
    },
  );

  it("delivers a pane's navigation reports in order through its channel until the pane closes", async () => {
    const host = recordingBridge();
    const { webPane } = createDesktopAdapter(host.bridge);
    const reports: unknown[] = [];
    await webPane.open("p1", "https://a.example/", { x: 0, y: 0, width: 10, height: 10 }, (r) =>
      reports.push(r),
    );

    const [[command, argsText]] = host.calls as [[string, string]];
    expect(command).toBe("web_pane_open");
    const args = JSON.parse(argsText);
    expect(args).toMatchObject({
      paneId: "p1",
      url: "https://a.example/",
      bounds: { x: 0, y: 0, width: 10, height: 10 },
    });
    expect(args.onNavigation.channelId).toMatch(/^[0-9a-f-]{36}$/);

    const event = channelEventName(args.onNavigation.channelId);
    host.emit(event, { url: "https://a.example/1" });
    host.emit(event, { url: "https://a.example/2" });
    expect(reports).toEqual([{ url: "https://a.example/1" }, { url: "https://a.example/2" }]);

    await webPane.close("p1");
    host.emit(event, { url: "https://a.example/3" });
    expect(reports).toHaveLength(2);
    expect(host.listenerCount(event)).toBe(0);
  });

  it("drops the channel of a pane the host refused to open", async () => {
    const host = recordingBridge({
      web_pane_open: () => {
        throw "URL 格式无效";
      },
    });
    const { webPane } = createDesktopAdapter(host.bridge);
    await expect(
      webPane.open("p1", "nope", { x: 0, y: 0, width: 1, height: 1 }, () => {}),
    ).rejects.toBe("URL 格式无效");
    const channelId = JSON.parse(host.calls[0]![1]).onNavigation.channelId;
    expect(host.listenerCount(channelEventName(channelId))).toBe(0);
  });

  it.each([
    ["tray-sync", TRAY_SYNC_EVENT, "onTraySync"],
    ["close-request", CLOSE_REQUEST_EVENT, "onCloseRequested"],
  ] as const)(
    "calls the %s callback for each event, ignoring the payload, until stopped",
    async (_name, event, method) => {
      const host = recordingBridge();
      const adapter = createDesktopAdapter(host.bridge);
      const seen: unknown[] = [];
      const stop = await adapter[method]((...args: unknown[]) => seen.push(args));
      host.emit(event, { anything: 1 });
      host.emit(event, null);
      stop();
      host.emit(event, null);
      expect(seen).toEqual([[], []]);
      expect(host.listenerCount(event)).toBe(0);
    },
  );

  it("ends the application through exit_app", async () => {
    const host = recordingBridge();
    await createDesktopAdapter(host.bridge).exitApp();
    expect(host.calls).toEqual([["exit_app", "{}"]]);
  });
});

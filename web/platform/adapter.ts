// The one object through which the front end reaches the desktop host, or
// stands in for it in an ordinary browser. Chosen once, when the page loads.
import { FRONTEND_VERSION } from "./config";
import { pickDocumentFile } from "./filePicker";
import { createHostChannel, findHostBridge, type HostBridge, type HostChannel } from "./hostBridge";

export interface RuntimeCapabilities {
  readonly pdfium: boolean;
  readonly sqlite: boolean;
  readonly tray?: boolean;
  readonly updater?: boolean;
}

export interface RuntimeInfo {
  readonly platform: string;
  readonly version: string;
  readonly capabilities: RuntimeCapabilities;
}

export type PdfEngine = "pdfium" | "pdfjs";
export type StorageEngine = "sqlite" | "indexeddb";

/** A pane's place over the main window, in CSS pixels of the page. */
export interface Bounds {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
}

/** A position inside a web page that a pane can return to; its fields are the pane's. */
export type Anchor = Record<string, unknown>;
export type WebPaneAction = "back" | "forward" | "reload";

export interface WebPaneFacade {
  open(
    paneId: string,
    url: string,
    bounds: Bounds,
    onNavigation: (report: unknown) => void,
  ): Promise<unknown>;
  navigate(paneId: string, url: string): Promise<unknown>;
  control(paneId: string, action: WebPaneAction): Promise<unknown>;
  openExternal(paneId: string): Promise<unknown>;
  setBounds(paneId: string, bounds: Bounds): Promise<unknown>;
  close(paneId: string): Promise<unknown>;
  getAnchor(paneId: string): Promise<Anchor>;
  seekAnchor(paneId: string, anchor: Anchor): Promise<unknown>;
  /** A PNG data URL of the pane, or of `region` in the pane's own pixels. */
  captureRegion(paneId: string, region?: Bounds): Promise<string>;
}

interface CommonAdapter {
  readonly pdfEngine: PdfEngine;
  readonly storageEngine: StorageEngine;
  getRuntimeInfo(): Promise<RuntimeInfo>;
  pickPdfFile(withMedia?: boolean): Promise<File | null>;
  setMinimizeToTray(enabled: boolean): Promise<void>;
  /** Calls `callback` for each use of the tray's sync item; resolves to the stop function. */
  onTraySync(callback: () => void): Promise<() => void>;
}

export interface DesktopPlatformAdapter extends CommonAdapter {
  readonly platform: "desktop";
  /** The last known capability flags (all false until the host has answered). */
  readonly capabilities: RuntimeCapabilities;
  readonly webPane: WebPaneFacade;
  /**
   * Calls `callback` when the user closes window `main` or quits from the tray;
   * the host then waits for `exitApp`. Resolves to the stop function.
   */
  onCloseRequested(callback: () => void): Promise<() => void>;
  /** Ends the application with exit code 0. */
  exitApp(): Promise<void>;
}

export interface WebPlatformAdapter extends CommonAdapter {
  readonly platform: "web";
}

export type PlatformAdapter = DesktopPlatformAdapter | WebPlatformAdapter;

export const TRAY_SYNC_EVENT = "velto://tray-sync";
export const CLOSE_REQUEST_EVENT = "app-close-requested";

const INITIAL_CAPABILITIES: RuntimeCapabilities = Object.freeze({ pdfium: false, sqlite: false });

function copyCapabilities(reply: unknown): RuntimeCapabilities {
  const flags: Record<string, boolean> = { pdfium: false, sqlite: false };
  if (reply !== null && typeof reply === "object") {
    for (const [key, value] of Object.entries(reply)) {
      if (typeof value === "boolean") flags[key] = value;
    }
  }
  return Object.freeze(flags) as unknown as RuntimeCapabilities;
}

function createWebPaneFacade(bridge: HostBridge): WebPaneFacade {
  const channels = new Map<string, HostChannel>();
  const invoke = (command: string, args: Record<string, unknown>) => bridge.invoke(command, args);
  const dropChannel = (paneId: string) => {
    channels.get(paneId)?.close();
    channels.delete(paneId);
  };
  return {
    async open(paneId, url, bounds, onNavigation) {
      dropChannel(paneId);
      const channel = createHostChannel(bridge, onNavigation);
      channels.set(paneId, channel);
      try {
        return await invoke("web_pane_open", { paneId, url, bounds, onNavigation: channel });
      } catch (err) {
        if (channels.get(paneId) === channel) dropChannel(paneId);
        throw err;
      }
    },
    navigate: (paneId, url) => invoke("web_pane_navigate", { paneId, url }),
    control: (paneId, action) => invoke("web_pane_navigate", { paneId, action }),
    openExternal: (paneId) => invoke("web_pane_open_external", { paneId }),
    setBounds: (paneId, bounds) => invoke("web_pane_set_bounds", { paneId, bounds }),
    async close(paneId) {
      try {
        return await invoke("web_pane_close", { paneId });
      } finally {
        dropChannel(paneId);
      }
    },
    getAnchor: (paneId) => invoke("web_pane_get_anchor", { paneId }) as Promise<Anchor>,
    seekAnchor: (paneId, anchor) => invoke("web_pane_seek_anchor", { paneId, anchor }),
    captureRegion: (paneId, region) =>
      invoke(
        "web_pane_capture_region",
        region ? { paneId, region } : { paneId },
      ) as Promise<string>,
  };
}

export function createDesktopAdapter(bridge: HostBridge): DesktopPlatformAdapter {
  let capabilities = INITIAL_CAPABILITIES;
  return {
    platform: "desktop",
    get capabilities() {
      return capabilities;
    },
    get pdfEngine() {
      return capabilities.pdfium ? "pdfium" : "pdfjs";
    },
    get storageEngine() {
      return capabilities.sqlite ? "sqlite" : "indexeddb";
    },
    webPane: createWebPaneFacade(bridge),
    async getRuntimeInfo() {
      const reply = (await bridge.invoke("get_runtime_info")) as RuntimeInfo;
      capabilities = copyCapabilities(reply?.capabilities);
      return reply;
    },
    pickPdfFile: (withMedia = false) => pickDocumentFile(withMedia),
    async setMinimizeToTray(enabled) {
      await bridge.invoke("set_minimize_to_tray", { enabled });
    },
    async onTraySync(callback) {
      return bridge.listen(TRAY_SYNC_EVENT, () => callback());
    },
    async onCloseRequested(callback) {
      return bridge.listen(CLOSE_REQUEST_EVENT, () => callback());
    },
    async exitApp() {
      await bridge.invoke("exit_app");
    },
  };
}

export function createWebAdapter(): WebPlatformAdapter {
  return {
    platform: "web",
    pdfEngine: "pdfjs",
    storageEngine: "indexeddb",
    async getRuntimeInfo() {
      return {
        platform: "web",
        version: FRONTEND_VERSION,
        capabilities: { pdfium: false, sqlite: false },
      };
    },
    pickPdfFile: (withMedia = false) => pickDocumentFile(withMedia),
    async setMinimizeToTray() {},
    async onTraySync() {
      return () => {};
    },
  };
}

/** The desktop form when the host's bridge is on the page, else the web form. */
export function createPlatformAdapter(): PlatformAdapter {
  const bridge = findHostBridge();
  return bridge ? createDesktopAdapter(bridge) : createWebAdapter();
}

let shared: PlatformAdapter | null = null;

/** The adapter every view shares; created on first use and kept for the page's life. */
export function platformAdapter(): PlatformAdapter {
  shared ??= createPlatformAdapter();
  return shared;
}

// Opening, focusing and closing pop-out windows: on the desktop application
// windows of the host, in a browser popup windows.
import type { HostBridge } from "../../platform/hostBridge";
import { popoutAddress, popoutWindowLabel, type PopoutAddress } from "./popoutAddress";

export const POPOUT_FEATURES = "popup=yes,width=1160,height=820,resizable=yes,scrollbars=yes";
export const POPOUT_SIZE = { width: 1160, height: 820, minWidth: 640, minHeight: 480 } as const;
/** Sent by the host to `main`, with {label}, when a pop-out window has gone. */
export const WINDOW_DESTROYED_EVENT = "velto://window-destroyed";
const CLOSE_REQUEST_EVENT = "app-close-requested";
const MAIN_WINDOW = "main";
const FORGET_RETRY_MS = 500;
const CLOSED_POLL_MS = 1000;

export interface PopoutWindows {
  /** True when the window is open; false when refused (a blocked popup). */
  open(address: PopoutAddress, title: string): Promise<boolean>;
  focus(winId: string): Promise<boolean>;
  focusMain(): void;
  /** Closes the window this page runs in. */
  closeCurrent(): Promise<void>;
  /** Desktop only: the user asked to close this window; it stays open until `closeCurrent`. */
  onCloseRequested(handler: () => void): () => void;
  /** In the main window: a pop-out window ended, announced or not. */
  onWindowGone(handler: (winId: string) => void): () => void;
  /** Stops tracking a browser window once it has closed. */
  forget(winId: string): void;
}

async function hostCall(bridge: HostBridge, command: string, args: Record<string, unknown>) {
  try {
    await bridge.invoke(command, args);
    return true;
  } catch {
    return false;
  }
}

export function desktopPopoutWindows(bridge: HostBridge, page = "index.html"): PopoutWindows {
  const show = async (label: string) =>
    (await hostCall(bridge, "plugin:window|show", { label })) &&
    (await hostCall(bridge, "plugin:window|unminimize", { label })) &&
    hostCall(bridge, "plugin:window|set_focus", { label });
  return {
    async open(address, title) {
      const label = popoutWindowLabel(address.winId);
      if (await show(label)) return true;
      try {
        await bridge.invoke("plugin:webview|create_webview_window", {
          options: {
            label,
            url: popoutAddress(page, address),
            title,
            ...POPOUT_SIZE,
            resizable: true,
            focus: true,
          },
        });
      } catch (err) {
        // The host's window-error report is the rejection's text.
        throw new Error(typeof err === "string" ? err : String((err as Error)?.message ?? err), {
          cause: err,
        });
      }
      return true;
    },
    focus: (winId) => show(popoutWindowLabel(winId)),
    focusMain() {
      void show(MAIN_WINDOW);
    },
    async closeCurrent() {
      await bridge.invoke("plugin:window|destroy", {});
    },
    onCloseRequested: (handler) => bridge.listen(CLOSE_REQUEST_EVENT, () => handler()),
    onWindowGone: (handler) =>
      bridge.listen(WINDOW_DESTROYED_EVENT, (event) => {
        const label = (event.payload as { label?: unknown } | null)?.label;
        if (typeof label === "string" && label.startsWith("popout-")) handler(label);
      }),
    forget() {},
  };
}

/** The parts of a browser window the popup form uses. */
export interface PopupHost {
  open(url: string, name: string, features: string): Window | null;
  readonly opener: Window | null;
  close(): void;
  readonly location: { readonly pathname: string };
  setInterval(run: () => void, ms: number): number;
  clearInterval(id: number): void;
  setTimeout(run: () => void, ms: number): number;
}

export function browserPopoutWindows(host: PopupHost): PopoutWindows {
  const opened = new Map<string, Window>();
  const goneListeners = new Set<(winId: string) => void>();
  let poll: number | null = null;
  // A popup that closed without a word (killed, crashed) is found closed here.
  const check = () => {
    for (const [label, popup] of [...opened]) {
      if (!popup.closed) continue;
      opened.delete(label);
      for (const listener of [...goneListeners]) listener(label);
    }
    if (opened.size === 0 && poll !== null) {
      host.clearInterval(poll);
      poll = null;
    }
  };
  const watch = () => {
    if (poll === null && goneListeners.size > 0) poll = host.setInterval(check, CLOSED_POLL_MS);
  };
  const live = (label: string) => {
    const popup = opened.get(label);
    return popup && !popup.closed ? popup : undefined;
  };
  const forget = (winId: string) => {
    const label = popoutWindowLabel(winId);
    const popup = opened.get(label);
    if (!popup) return;
    if (popup.closed) opened.delete(label);
    else
      host.setTimeout(() => {
        if (opened.get(label)?.closed) opened.delete(label);
      }, FORGET_RETRY_MS);
  };
  return {
    async open(address, title) {
      void title;
      const label = popoutWindowLabel(address.winId);
      const existing = live(label);
      if (existing) {
        existing.focus();
        return true;
      }
      const page = host.location.pathname;
      const popup = host.open(popoutAddress(page, address), label, POPOUT_FEATURES);
      if (!popup) return false;
      opened.set(label, popup);
      watch();
      popup.focus();
      return true;
    },
    async focus(winId) {
      const popup = live(popoutWindowLabel(winId));
      popup?.focus();
      return popup !== undefined;
    },
    focusMain() {
      host.opener?.focus();
    },
    async closeCurrent() {
      host.close();
    },
    onCloseRequested: () => () => {},
    onWindowGone(handler) {
      goneListeners.add(handler);
      watch();
      return () => goneListeners.delete(handler);
    },
    forget,
  };
}

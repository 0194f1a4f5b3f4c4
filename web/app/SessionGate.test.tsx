// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_THEME_SETTINGS } from "../store/appSettings";
import { useVelStore } from "../store/useVelStore";
import { PENDING_END_KEY, SessionGuard } from "../sync/model/sessionGuard";
import { CACHE_CLEAR_ERROR, SessionGate } from "./SessionGate";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function memoryStorage(seed: Record<string, string>) {
  const data = new Map(Object.entries(seed));
  return {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
  };
}

let unmount: (() => void) | null = null;
afterEach(() => {
  unmount?.();
  unmount = null;
  document.body.innerHTML = "";
});

async function mount(guard: SessionGuard, pathname = "/") {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  await act(async () => {
    root.render(
      <SessionGate guard={guard} pathname={pathname}>
        <p>本机工作区</p>
      </SessionGate>,
    );
  });
  unmount = () => act(() => root.unmount());
  return host;
}

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 20)));

function guardWith(seed: Record<string, string>, wipe: { fail: boolean }) {
  return new SessionGuard({
    storage: memoryStorage(seed),
    events: null,
    openChannel: () => null,
    clearAccountCache: async () => {
      if (wipe.fail) throw new Error("wipe failed");
    },
    currentCredentials: () => null,
  });
}

const storedEnd = JSON.stringify({
  id: "end-1",
  accountId: null,
  disposition: "wipe",
  revoked: true,
});

describe("SessionGate", () => {
  it("shows the local-workspace overlay while a pending session end is applied, then the sign-in notice", async () => {
    const guard = guardWith({ [PENDING_END_KEY]: storedEnd }, { fail: false });
    const host = await mount(guard);
    await settle();
    expect(host.textContent).toContain("登录已失效");
    expect(host.textContent).not.toContain("本机工作区");
  });

  it("shows the children when the session is usable", async () => {
    const host = await mount(guardWith({}, { fail: false }));
    await settle();
    expect(host.querySelector("p")?.textContent).toBe("本机工作区");
  });

  it("reports a cache that cannot be cleared, and retries it from the sign-in action", async () => {
    const wipe = { fail: true };
    const host = await mount(guardWith({ [PENDING_END_KEY]: storedEnd }, wipe));
    await settle();
    expect(host.querySelector('[role="alert"]')?.textContent).toBe(CACHE_CLEAR_ERROR);
    const signIn = () =>
      [...host.querySelectorAll("button")].find((b) => b.textContent === "重新登录")!;
    await act(async () => signIn().click());
    await settle();
    expect(host.querySelector('[role="alert"]')?.textContent).toBe(CACHE_CLEAR_ERROR);
    wipe.fail = false;
    await act(async () => signIn().click());
    await settle();
    expect(host.querySelector('[role="alert"]')).toBeNull();
    await vi.waitFor(
      () => expect(host.querySelector("dialog h2")?.textContent).toBe("登录 Tarvik ID"),
      { timeout: 15_000 },
    );
  });

  it("puts the store's theme on the document root and follows each change", async () => {
    const root = document.documentElement;
    await mount(guardWith({}, { fail: false }));
    expect(root.classList.contains("dark")).toBe(false);
    expect(root.getAttribute("data-ui-scale")).toBe("110");
    await act(async () =>
      useVelStore.setState({
        themeSettings: { mode: "dark", accentColor: "#5A4FD8", uiScale: 120 },
      }),
    );
    expect(root.classList.contains("dark")).toBe(true);
    expect(root.getAttribute("data-ui-scale")).toBe("120");
    await act(async () => useVelStore.setState({ themeSettings: DEFAULT_THEME_SETTINGS }));
    expect(root.classList.contains("dark")).toBe(false);
  });

  it("opens the sign-in dialog at once on the sign-in callback address", async () => {
    const host = await mount(
      guardWith({ "velto:session-guard:revoked": "1" }, { fail: false }),
      "/auth/oidc/callback",
    );
    // The dialog is loaded on demand, slowly on a busy machine.
    await vi.waitFor(() => expect(host.querySelector("dialog")).not.toBeNull(), {
      timeout: 15_000,
    });
  });
});

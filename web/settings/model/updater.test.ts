import { readFileSync } from "node:fs";
import semver from "semver";
import { describe, expect, it } from "vitest";
import {
  compareSemver,
  readPrefs,
  shownPercent,
  UpdaterController,
  validateCustomEndpoint,
  type UpdaterHost,
} from "./updater";
import {
  connectionSaveAction,
  initialTabIndex,
  nextTabIndex,
  selectedAccent,
} from "./settingsDialog";

const table = (name: string) =>
  JSON.parse(readFileSync(new URL(`../../../testdata/${name}`, import.meta.url), "utf8"));

describe("version order", () => {
  const cases = table("semver-cases.json");
  it.each(cases.valid as { a: string; b: string; order: number }[])(
    "$a against $b as the host and npm semver order them",
    ({ a, b, order }) => {
      const bare = (v: string) => v.trim().replace(/^[vV]/, "");
      expect(compareSemver(a, b)).toBe(order);
      expect(semver.compare(bare(a), bare(b))).toBe(order);
    },
  );
  it.each(cases.invalid as string[])("%j is refused, by npm semver too", (text) => {
    expect(() => compareSemver(text, "1.0.0")).toThrow("无效的语义版本号。");
    expect(semver.valid(text.trim().replace(/^[vV]/, ""))).toBeNull();
  });
});

describe("custom endpoints", () => {
  it.each(
    table("update-endpoints.json").cases as { input: string; expect: string; href?: string }[],
  )("$input", ({ input, expect: verdict, href }) => {
    // The page applies the host's first rules; the allowlist is the host's alone.
    expect(validateCustomEndpoint(input) !== undefined).toBe(verdict !== "invalid");
    if (href) expect(new URL(input.trim()).href).toBe(href);
  });
});

function fakeHost(answers: unknown[]) {
  const storage = new Map<string, string>();
  const calls: unknown[] = [];
  const timers: (() => void)[] = [];
  const host: UpdaterHost = {
    available: true,
    invoke: async (command, args) => {
      calls.push([command, args]);
      const next = answers.shift();
      if (next instanceof Error) throw next;
      return typeof next === "function" ? await (next as () => unknown)() : next;
    },
    listen: async () => () => {},
    storage: {
      getItem: (k) => storage.get(k) ?? null,
      setItem: (k, v) => void storage.set(k, v),
    },
    setTimer: (run) => {
      timers.push(run);
      return () => timers.splice(timers.indexOf(run), 1);
    },
  };
  return { host, storage, calls, timers };
}

const offer = (version: string) => ({
  status: "available",
  currentVersion: "0.8.3",
  update: { version, notes: null, pubDate: null, url: "https://r/x", signature: "s", sha256: null },
  message: null,
});

describe("the updater", () => {
  it("reads wrong-typed preferences field by field", () => {
    const { host, storage } = fakeHost([]);
    storage.set("velto-updater-prefs", JSON.stringify({ autoCheck: "yes" }));
    expect(readPrefs(host.storage)).toEqual({ autoCheck: true, customEndpoint: "" });
    storage.set("velto-updater-prefs", "[1]");
    expect(readPrefs(host.storage)).toEqual({ autoCheck: true, customEndpoint: "" });
  });

  it("keys a dismissal by the bare version and shows no notice for it again", async () => {
    const { host, storage, timers } = fakeHost([offer("v1.2.0+b"), offer("1.2.0")]);
    const updater = new UpdaterController(host, "0.8.3");
    updater.startAutomatic();
    timers[0]!();
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(updater.getState().showBanner).toBe(true);
    updater.dismissBanner();
    expect(storage.get("velto-updater-dismissed:1.2.0")).toBe("true");
    await updater.check();
    expect(updater.getState().status).toBe("available");
    expect(updater.getState().showBanner).toBe(false);
  });

  it("lets a manual check within three seconds stop the automatic one", async () => {
    const { host, calls, timers } = fakeHost([offer("0.9.0")]);
    const updater = new UpdaterController(host, "0.8.3");
    updater.startAutomatic();
    await updater.check();
    timers[0]?.();
    expect(calls).toHaveLength(1);
  });

  it("drops an answer a newer check superseded", async () => {
    let release: (v: unknown) => void = () => {};
    const slow = () => new Promise((r) => (release = r));
    const { host } = fakeHost([slow, { ...offer("0.9.0"), status: "up-to-date", update: null }]);
    const updater = new UpdaterController(host, "0.8.3");
    const first = updater.check();
    await updater.check();
    release(offer("0.9.0"));
    await first;
    expect(updater.getState().status).toBe("up-to-date");
  });

  it("takes an offer that differs only in build metadata for up-to-date", async () => {
    const { host } = fakeHost([offer("0.8.3+build.9")]);
    const updater = new UpdaterController(host, "0.8.3");
    await updater.check();
    expect(updater.getState().status).toBe("up-to-date");
  });

  it.each([
    [104.6, 100],
    [-3, 0],
    [49.5, 50],
  ])("shows progress %d as %d%%", (percent, shown) => expect(shownPercent(percent)).toBe(shown));
});

describe("the settings dialog's rules", () => {
  it.each([
    [undefined, 0],
    [9, 5],
    [-2, 0],
    ["sync", 3],
    ["cloud", 3],
    ["about", 5],
    ["nope", 0],
  ] as const)("initial tab %j is %d", (tab, index) => expect(initialTabIndex(tab)).toBe(index));

  it("wraps the arrow keys", () => {
    expect(nextTabIndex(0, "ArrowUp")).toBe(5);
    expect(nextTabIndex(5, "ArrowDown")).toBe(0);
    expect(nextTabIndex(2, "End")).toBe(5);
    expect(nextTabIndex(2, "a")).toBeNull();
  });

  it.each([
    ["#4f46e5", "#007AFF"],
    ["#5A4FD8", "#007AFF"],
    ["#34c759", "#34C759"],
    ["#123456", "custom"],
  ])("accent %s marks %s", (stored, swatch) => expect(selectedAccent(stored)).toBe(swatch));

  it.each([
    ["nothing pending", { serverUrl: "https://a", authToken: "t" }, null, "nothing"],
    [
      "a new address while signed in",
      { serverUrl: "https://a", authToken: "t", accountId: "u" },
      { serverUrl: "https://b", authToken: "" },
      "sign-out",
    ],
    [
      "a new address with a bare token",
      { serverUrl: "https://a", authToken: "t" },
      { serverUrl: "https://b", authToken: "" },
      "sign-out",
    ],
    [
      "a new address without a token",
      { serverUrl: "", authToken: "" },
      { serverUrl: "https://b", authToken: "" },
      "store",
    ],
    [
      "a token for the same address",
      { serverUrl: "https://a", authToken: "" },
      { serverUrl: "https://a", authToken: "n" },
      "store",
    ],
  ] as const)("%s", (_what, saved, pending, action) =>
    expect(connectionSaveAction(saved, pending)).toBe(action),
  );
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { streamEntryFor, type ResolvedSource, type SourceOpener } from "./streamSource";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => vi.useRealTimers());

/** An opener whose addresses run out `lifetimeSec` after they are made, counting each request. */
function lifetimeOpener(lifetimeSec: number) {
  const made: number[] = [];
  let disposed = 0;
  const next = async (): Promise<ResolvedSource> => {
    made.push(Date.now());
    return {
      url: `https://cdn.example.com/v?n=${made.length}`,
      expiresAt: Date.now() + lifetimeSec * 1000,
      renew: next,
    };
  };
  const opener: SourceOpener = { open: next, dispose: () => void disposed++ };
  return { opener, made, disposed: () => disposed };
}

let keys = 0;
const freshKey = () => `test:${++keys}`;

describe("renewal", () => {
  it.each([
    ["a blob address of 600 s", 600, false, 480],
    ["a blob address of an hour", 3_600, false, 3_300],
    ["a cloud address of an hour", 3_600, true, 2_880],
  ])("renews %s at the planned second and tells the viewer", async (_, life, remote, at) => {
    const { opener, made } = lifetimeOpener(life);
    const urls: string[] = [];
    const entry = streamEntryFor(freshKey(), [], () => opener, remote);
    const attachment = entry.attach({ onUrl: (u) => urls.push(u) }, true);
    await attachment.ready;
    await vi.advanceTimersByTimeAsync(at * 1000 - 1);
    expect(made).toEqual([0]);
    await vi.advanceTimersByTimeAsync(1);
    expect(made).toEqual([0, at * 1000]);
    expect(urls).toEqual(["https://cdn.example.com/v?n=1", "https://cdn.example.com/v?n=2"]);
    attachment.dispose(true);
  });

  it("stops a cloud renewal on 404 and tells the viewer", async () => {
    const renewals: number[] = [];
    const source: ResolvedSource = {
      url: "https://cdn.example.com/a",
      expiresAt: 100_000,
      renew: async () => {
        renewals.push(Date.now());
        throw Object.assign(new Error("gone"), { status: 404 });
      },
    };
    const errors: unknown[] = [];
    const entry = streamEntryFor(freshKey(), [], () => ({ open: async () => source }), true);
    const attachment = entry.attach({ onUrl: () => {}, onError: (e) => errors.push(e) }, true);
    await attachment.ready;
    await vi.advanceTimersByTimeAsync(80_000);
    expect(renewals).toEqual([80_000]);
    await vi.advanceTimersByTimeAsync(600_000);
    expect(renewals).toHaveLength(1);
    expect(errors).toHaveLength(1);
    attachment.dispose(true);
  });

  it("retries a renewal that failed on the network within 1-30 s", async () => {
    const renewals: number[] = [];
    let fail = true;
    const good: ResolvedSource = {
      url: "https://cdn.example.com/a",
      expiresAt: 100_000,
      renew: async () => {
        renewals.push(Date.now());
        if (fail) throw new TypeError("Failed to fetch");
        return { url: "https://cdn.example.com/b" };
      },
    };
    const entry = streamEntryFor(freshKey(), [], () => ({ open: async () => good }), true);
    const urls: string[] = [];
    const attachment = entry.attach({ onUrl: (u) => urls.push(u) }, true);
    await attachment.ready;
    await vi.advanceTimersByTimeAsync(80_000);
    expect(renewals).toEqual([80_000]);
    fail = false;
    // 20 s remain: the next try comes after half of them.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(renewals).toEqual([80_000, 90_000]);
    expect(urls).toEqual(["https://cdn.example.com/a", "https://cdn.example.com/b"]);
    attachment.dispose(true);
  });
});

describe("sharing", () => {
  it("shares an entry under one key and scope, keeps it 8 s after the last viewer, and starts fresh after", async () => {
    const key = freshKey();
    const { opener, made, disposed } = lifetimeOpener(3_600);
    const make = vi.fn(() => opener);
    const first = streamEntryFor(key, ["srv", "tok", "acct"], make, false);
    const second = streamEntryFor(key, ["srv", "tok", "acct"], make, false);
    expect(second).toBe(first);
    const a = first.attach({ onUrl: () => {} }, true);
    const b = second.attach({ onUrl: () => {} }, true);
    expect(await a.ready).toBe(await b.ready);
    expect(made).toHaveLength(1);
    a.dispose();
    b.dispose();
    await vi.advanceTimersByTimeAsync(7_999);
    const again = streamEntryFor(key, ["srv", "tok", "acct"], make, false);
    expect(again).toBe(first);
    const c = again.attach({ onUrl: () => {} }, true);
    c.dispose();
    await vi.advanceTimersByTimeAsync(8_000);
    expect(disposed()).toBe(1);
    const after = streamEntryFor(key, ["srv", "tok", "acct"], make, false);
    expect(after).not.toBe(first);
    expect(make).toHaveBeenCalledTimes(2);
    after.dispose();
  });

  it("builds a new entry for a new account scope and leaves the old one to its viewers", async () => {
    const key = freshKey();
    const one = streamEntryFor(
      key,
      ["srv", "tok", "acct-1"],
      () => lifetimeOpener(60).opener,
      false,
    );
    const two = streamEntryFor(
      key,
      ["srv", "tok", "acct-2"],
      () => lifetimeOpener(60).opener,
      false,
    );
    expect(two).not.toBe(one);
    one.dispose();
    expect(
      streamEntryFor(key, ["srv", "tok", "acct-2"], () => lifetimeOpener(60).opener, false),
    ).toBe(two);
    two.dispose();
  });

  it("fails for good once the opener says only the desktop may play the address", async () => {
    const errors: unknown[] = [];
    const entry = streamEntryFor(
      freshKey(),
      [],
      () => ({
        open: async () => ({ url: "https://relay.example.com/v" }),
        checkDesktopRequired: async () => true,
      }),
      true,
    );
    const attachment = entry.attach({ onUrl: () => {}, onError: (e) => errors.push(e) }, true);
    await attachment.ready;
    expect(await attachment.checkDesktopRequired("https://relay.example.com/v")).toBe(true);
    expect(errors.map((e) => (e as { code?: string }).code)).toEqual(["DESKTOP_REQUIRED"]);
    const late = entry.attach({ onUrl: () => {} }, true);
    await expect(late.ready).rejects.toMatchObject({ code: "DESKTOP_REQUIRED" });
    entry.dispose();
  });
});

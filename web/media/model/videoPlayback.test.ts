import { describe, expect, it } from "vitest";
import {
  NO_LOOP,
  formatVideoTime,
  isFinished,
  loopJump,
  readResume,
  resumeKeys,
  setPointA,
  setPointB,
  speedLabel,
  writeResume,
  SPEEDS,
} from "./videoPlayback";

class MemoryStorage {
  readonly map = new Map<string, string>();
  getItem = (k: string) => this.map.get(k) ?? null;
  setItem = (k: string, v: string) => void this.map.set(k, v);
  removeItem = (k: string) => void this.map.delete(k);
}

const P = "velto:video-resume:v1:";

describe("resume", () => {
  it.each([
    ["a blob video", { blobId: "ab" }, [`${P}res:w:r`, `${P}blob:ab`]],
    [
      "a Baidu video",
      { externalSource: { provider: "baidu", fsId: 42 } },
      [`${P}res:w:r`, `${P}baidu:42`],
    ],
    [
      "a WebDAV video without a connection",
      { externalSource: { provider: "webdav", path: "/课/1.webm" } },
      [`${P}res:w:r`, `${P}webdav::/课/1.webm`],
    ],
    ["a video with neither", {}, [`${P}res:w:r`]],
  ] as const)("keys %s", (_, extra, keys) => {
    expect(resumeKeys({ workspaceId: "w", resourceId: "r", ...extra })).toEqual(keys);
  });

  it.each([
    [95, 100, true],
    [94.9, 100, false],
    [98, 400, false],
    [392, 400, true],
    [4, 4, true],
    [3, 0, false],
    [3, Number.NaN, false],
  ])("at %s s of %s s finished is %s", (time, duration, finished) => {
    expect(isFinished(time, duration)).toBe(finished);
  });

  it("ignores a position at 1.5 s and a finished one, and takes the first good key", () => {
    const storage = new MemoryStorage();
    const keys = resumeKeys({ workspaceId: "w", resourceId: "r", blobId: "ab" });
    storage.setItem(keys[0]!, JSON.stringify({ currentTime: 1.5, duration: 100, updatedAt: 1 }));
    storage.setItem(keys[1]!, JSON.stringify({ currentTime: 95, duration: 0, updatedAt: 1 }));
    expect(readResume(storage, keys, 100)).toBeUndefined();
    storage.setItem(keys[1]!, "{broken");
    expect(readResume(storage, keys, 100)).toBeUndefined();
    storage.setItem(keys[1]!, JSON.stringify({ currentTime: 40, duration: 100, updatedAt: 1 }));
    expect(readResume(storage, keys, Number.NaN)?.currentTime).toBe(40);
  });

  it("writes under every key and removes them all once finished", () => {
    const storage = new MemoryStorage();
    const keys = resumeKeys({ workspaceId: "w", resourceId: "r", blobId: "ab" });
    writeResume(storage, keys, 30, 100, 7);
    expect([...storage.map.values()]).toEqual([
      '{"currentTime":30,"duration":100,"updatedAt":7}',
      '{"currentTime":30,"duration":100,"updatedAt":7}',
    ]);
    writeResume(storage, keys, 99, 100);
    expect(storage.map.size).toBe(0);
  });
});

describe("the A-B loop", () => {
  it("clears B when A is set past it, refuses B before A, and jumps back at B", () => {
    let loop = setPointB(NO_LOOP, 5);
    expect(loop).toEqual(NO_LOOP);
    loop = setPointB(setPointA(loop, 10), 20);
    expect(loop).toEqual({ a: 10, b: 20, looping: false });
    loop = { ...loop, looping: true };
    expect([loopJump(loop, 19.9), loopJump(loop, 20)]).toEqual([null, 10]);
    expect(setPointA(loop, 25)).toEqual({ a: 25, b: null, looping: false });
    expect(setPointA(loop, 15)).toEqual({ a: 15, b: 20, looping: true });
    expect(setPointB(loop, 8)).toBe(loop);
  });
});

describe("labels", () => {
  it("reads speeds and times", () => {
    expect(SPEEDS.map(speedLabel)).toEqual([
      "0.5×",
      "0.75×",
      "1.0×",
      "1.25×",
      "1.5×",
      "2.0×",
      "2.5×",
      "3.0×",
    ]);
    expect([0, 65.9, 3_723, Number.NaN].map(formatVideoTime)).toEqual([
      "00:00",
      "01:05",
      "1:02:03",
      "00:00",
    ]);
  });
});

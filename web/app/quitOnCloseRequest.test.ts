import { describe, expect, it } from "vitest";
import { QUIT_FAILED, QUIT_SAVE_FAILED, quitOnCloseRequest } from "./quitOnCloseRequest";

function setup(failing: { flush?: Error; exit?: Error } = {}, exits = true) {
  const calls: string[] = [];
  let releaseFlush = () => {};
  const answer = quitOnCloseRequest(
    {
      flushPersistence: () =>
        new Promise<void>((resolve, reject) => {
          calls.push("flush");
          releaseFlush = () => (failing.flush ? reject(failing.flush) : resolve());
        }),
      exitApp: async () => {
        calls.push("exit");
        if (failing.exit) throw failing.exit;
      },
      reportError: (message) => calls.push(`error ${message}`),
    },
    exits,
  );
  return { calls, answer, release: () => releaseFlush() };
}

describe("answering a close request", () => {
  it.each([
    ["writes everything, then ends the application", {}, ["flush", "exit"]],
    [
      "stays open and says so when the write fails",
      { flush: new Error("QuotaExceededError") },
      ["flush", `error ${QUIT_SAVE_FAILED}（QuotaExceededError）`],
    ],
    [
      "says so when the host does not end it",
      { exit: new Error("loop stopped") },
      ["flush", "exit", `error ${QUIT_FAILED}（loop stopped）`],
    ],
  ])("%s", async (_name, failing, expected) => {
    const { calls, answer, release } = setup(failing);
    const done = answer();
    // Nothing ends before the write has finished.
    await Promise.resolve();
    expect(calls).toEqual(["flush"]);
    release();
    await done;
    expect(calls).toEqual(expected);
  });

  it("ignores a second request while the first is answered, and takes the next one after", async () => {
    const { calls, answer, release } = setup({ flush: new Error("disk") });
    const first = answer();
    await answer();
    expect(calls).toEqual(["flush"]);
    release();
    await first;
    const again = answer();
    release();
    await again;
    expect(calls.filter((c) => c === "flush")).toHaveLength(2);
  });

  it("in a window that does not end the application, only writes", async () => {
    const { calls, answer, release } = setup({}, false);
    const done = answer();
    release();
    await done;
    expect(calls).toEqual(["flush"]);
  });
});

import { describe, expect, it } from "vitest";
import { copyNotPulled, openSavedCopyOnItsPage } from "./savedCopy";

function recorder(syncResult: string | null) {
  const steps: string[] = [];
  let inRoom = true;
  return {
    steps,
    seams: {
      leaveGuestRoom: async () => {
        await Promise.resolve();
        inRoom = false;
        steps.push("leave");
      },
      // A run inside the room would pull into the guest database.
      sync: async () => {
        steps.push(inRoom ? "sync in the room" : "sync");
        return syncResult;
      },
      open: (path: string) => steps.push(`open ${path}`),
    },
  };
}

describe("opening a copy saved on a shared page of its own", () => {
  it.each([
    {
      name: "pulled, then opened",
      sync: null,
      steps: ["leave", "sync", "open /w/ws%2F%E5%89%AF%E6%9C%AC"],
      result: null,
    },
    {
      name: "not pulled: stays, with the reason",
      sync: "网络错误。",
      steps: ["leave", "sync"],
      result: "副本已另存到云端，但暂未同步到本机：网络错误。请稍后在书架中同步。",
    },
  ])("$name", async ({ sync, steps, result }) => {
    const run = recorder(sync);
    await expect(openSavedCopyOnItsPage("ws/副本", run.seams)).resolves.toBe(result);
    expect(run.steps).toEqual(steps);
  });

  it("keeps one full stop after a reason without one", () => {
    expect(copyNotPulled("请先连接云同步")).toBe(
      "副本已另存到云端，但暂未同步到本机：请先连接云同步。请稍后在书架中同步。",
    );
  });
});

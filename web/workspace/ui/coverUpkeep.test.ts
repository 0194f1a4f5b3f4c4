import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { ManualClock } from "../../core/clock";
import { freshStore, stroke } from "../../store/testSupport";
import { configOf, docOf, store } from "../../store/slices/testSupport/workspace";
import { canvasTargetOf } from "../model/resources";
import { coverFingerprint, sameCoverFingerprint, startCoverUpkeep } from "./coverUpkeep";

beforeEach(async () => {
  await freshStore([]);
});

/** A workspace with its main canvas on the left, "右侧" in a right-hand split and "抽屉" in no tab. */
async function splitWorkspace() {
  const ws = await store().createWorkspace("封面");
  const right = await store().createWorkspaceCanvas(ws.id, "右侧");
  const hidden = await store().createWorkspaceCanvas(ws.id, "抽屉");
  await store().dropResourceIntoGroup(ws.id, configOf(ws.id).activeGroupId, "right", right.id);
  await store().waitForWorkspaceWrites();
  const targetOf = (id: string) =>
    canvasTargetOf(configOf(ws.id).resources.find((r) => r.id === id))!;
  return { id: ws.id, right: targetOf(right.id), hidden: targetOf(hidden.id) };
}

const fingerprint = (id: string) => coverFingerprint(store(), id);
const draw = (targetId: string) => expect(store().addStroke(stroke({ targetId }))).toBe(true);
// The deferred capture runs on the event loop's next turns.
const turns = () => new Promise((resolve) => setTimeout(resolve, 20));

describe("the workspace cover's fingerprint", () => {
  it("changes with a stroke on a canvas shown in a split, not with one on a canvas no tab shows", async () => {
    const ws = await splitWorkspace();
    const before = fingerprint(ws.id);
    draw(ws.hidden);
    expect(sameCoverFingerprint(before, fingerprint(ws.id))).toBe(true);
    draw(ws.right);
    expect(sameCoverFingerprint(before, fingerprint(ws.id))).toBe(false);
  });

  it("changes with the dock tree and the active group", async () => {
    const ws = await splitWorkspace();
    const before = fingerprint(ws.id);
    const groups = configOf(ws.id).dockRoot;
    expect(groups.type).toBe("split");
    const other = groups.type === "split" ? groups.children[0]!.id : "";
    await store().setActiveDockGroup(ws.id, other);
    const moved = fingerprint(ws.id);
    expect(sameCoverFingerprint(before, moved)).toBe(false);
    await store().resizeWorkspaceSplit(ws.id, groups.id, 0, [70, 30]);
    expect(sameCoverFingerprint(moved, fingerprint(ws.id))).toBe(false);
  });
});

describe("the workspace cover upkeep", () => {
  function upkeep(id: string, answer: (n: number) => Promise<string | null> = async () => "x") {
    const clock = new ManualClock();
    const page = new EventTarget();
    const captures: number[] = [];
    const stop = startCoverUpkeep(id, {
      clock,
      page: page as unknown as Window,
      capture: () => {
        captures.push(captures.length + 1);
        return answer(captures.length);
      },
    });
    return { clock, page, captures, stop };
  }

  it("captures a workspace without a cover after 10 s and stores the picture without a sync bump", async () => {
    const ws = await splitWorkspace();
    const { clock, captures, stop } = upkeep(ws.id, async () => "data:image/webp;base64,AAAA");
    const { updatedAt, syncState } = docOf(ws.id);
    clock.advance(9_999);
    await turns();
    expect(captures).toEqual([]);
    clock.advance(1);
    await turns();
    expect(captures).toEqual([1]);
    expect(docOf(ws.id).coverDataUrl).toBe("data:image/webp;base64,AAAA");
    expect(docOf(ws.id)).toMatchObject({ updatedAt, syncState });
    stop();
  });

  it("drops a picture when the content changed while it was drawn", async () => {
    const ws = await splitWorkspace();
    let finish: (url: string) => void = () => {};
    const { clock, captures, stop } = upkeep(ws.id, (n) =>
      n === 1 ? new Promise((resolve) => (finish = resolve)) : Promise.resolve("second"),
    );
    clock.advance(10_000);
    await turns();
    draw(ws.right);
    finish("first");
    await turns();
    expect(docOf(ws.id).coverDataUrl ?? null).toBeNull();
    // The stroke asked for another capture, which stores.
    clock.advance(10_000);
    await turns();
    expect(captures).toEqual([1, 2]);
    expect(docOf(ws.id).coverDataUrl).toBe("second");
    stop();
  });

  it("captures at once when the active tab changes, on pagehide and on closing with a change pending", async () => {
    const ws = await splitWorkspace();
    await store().updateDocument(ws.id, { coverDataUrl: "old" }, false);
    const { page, captures, stop } = upkeep(ws.id);
    // Nothing changed: no capture on pagehide.
    page.dispatchEvent(new Event("pagehide"));
    await turns();
    expect(captures).toEqual([]);

    const root = configOf(ws.id).dockRoot;
    const left = root.type === "split" ? root.children[0]! : root;
    await store().setActiveDockGroup(ws.id, left.id);
    await turns();
    expect(captures).toEqual([1]);

    draw(ws.right);
    page.dispatchEvent(new Event("pagehide"));
    await turns();
    expect(captures).toEqual([1, 2]);

    draw(ws.right);
    stop();
    await turns();
    expect(captures).toEqual([1, 2, 3]);
  });

  it("closing without a pending change captures nothing", async () => {
    const ws = await splitWorkspace();
    await store().updateDocument(ws.id, { coverDataUrl: "old" }, false);
    const { clock, captures, stop } = upkeep(ws.id);
    draw(ws.hidden);
    stop();
    clock.advance(20_000);
    await turns();
    expect(captures).toEqual([]);
  });
});

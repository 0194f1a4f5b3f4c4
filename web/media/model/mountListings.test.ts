import { describe, expect, it } from "vitest";
import type { DriveItem } from "./integrations";
import { invalidateMountListing, mountListing, type FolderLister } from "./mountListings";

const file = (name: string): DriveItem => ({
  id: name,
  name,
  path: `/${name}`,
  is_dir: false,
  size: 1,
});

function scriptedLister() {
  const calls: string[] = [];
  const waiting: ((items: DriveItem[]) => void)[] = [];
  const list: FolderLister = (_mount, path) => {
    calls.push(path);
    return new Promise((resolve) => waiting.push(resolve));
  };
  return { list, calls, answer: (items: DriveItem[]) => waiting.shift()!(items) };
}

describe("listings of mounted folders", () => {
  it("asks once for a folder however many trees want it, and keeps the answer", async () => {
    const mount = { provider: "webdav" as const, connectionId: "c-once", remotePath: "/a" };
    const { list, calls, answer } = scriptedLister();
    const first = mountListing(mount, "/a", list);
    const second = mountListing(mount, "/a/", list);
    answer([file("b.pdf"), file("a.mp4"), file("x.txt")]);
    expect((await first).map((i) => i.name)).toEqual(["a.mp4", "b.pdf"]);
    expect(await second).toBe(await first);
    expect(await mountListing(mount, "/a", list)).toBe(await first);
    expect(calls).toEqual(["/a"]);
  });

  it("shows a listing that came back after a refresh but does not keep it", async () => {
    const mount = { provider: "webdav" as const, connectionId: "c-late", remotePath: "/" };
    const { list, calls, answer } = scriptedLister();
    const late = mountListing(mount, "/课程", list);
    invalidateMountListing(mount, "/");
    answer([file("old.pdf")]);
    expect((await late).map((i) => i.name)).toEqual(["old.pdf"]);
    const again = mountListing(mount, "/课程", list);
    answer([file("new.pdf")]);
    expect((await again).map((i) => i.name)).toEqual(["new.pdf"]);
    expect(calls).toEqual(["/课程", "/课程"]);
  });

  it("refreshes a folder and what lies below it, not its neighbours or other drives", async () => {
    const a = { provider: "webdav" as const, connectionId: "c-tree", remotePath: "/" };
    const other = { provider: "webdav" as const, connectionId: "c-other", remotePath: "/" };
    const { list, calls, answer } = scriptedLister();
    for (const [mount, path] of [
      [a, "/x"],
      [a, "/x/y"],
      [a, "/xy"],
      [other, "/x"],
    ] as const) {
      const done = mountListing(mount, path, list);
      answer([file("f.pdf")]);
      await done;
    }
    invalidateMountListing(a, "/x");
    // Asking again goes to the drive only for the refreshed folder and below it.
    for (const [mount, path] of [
      [a, "/x"],
      [a, "/x/y"],
      [a, "/xy"],
      [other, "/x"],
    ] as const)
      void mountListing(mount, path, list);
    expect(calls.slice(4)).toEqual(["/x", "/x/y"]);
  });
});

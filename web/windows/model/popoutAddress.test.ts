import { describe, expect, it } from "vitest";
import {
  newPopoutWindowId,
  parsePopoutAddress,
  popoutAddress,
  popoutWindowLabel,
  type PopoutAddress,
} from "./popoutAddress";

describe("pop-out window labels", () => {
  it.each([
    ["t1", "popout-t1"],
    ["popout-t1", "popout-t1"],
    ["popout-popout-t1", "popout-popout-t1"],
    ["a b/c..d", "popout-a-b-c-d"],
    ["--a__b--", "popout-a__b"],
    ["笔记 1", "popout-1"],
    ["", "popout-tab"],
    ["popout-", "popout-tab"],
    ["%%%", "popout-tab"],
    ["x".repeat(80), "popout-" + "x".repeat(53)],
    // Cut at 53 on a hyphen: the hyphen goes too.
    ["x".repeat(52) + "-yz", "popout-" + "x".repeat(52)],
  ])("%j is %j", (id, label) => {
    expect(popoutWindowLabel(id)).toBe(label);
    expect(label.length).toBeLessThanOrEqual(60);
    expect(popoutWindowLabel(label)).toBe(label);
  });
});

describe("new pop-out window ids", () => {
  it.each([
    ["t1", "abcdef012345", "popout-t1-abcdef012345"],
    [
      "tab with spaces/and/slashes",
      "abcdef012345",
      "popout-tab-with-spaces-and-slashes-abcdef012345",
    ],
    ["y".repeat(90), "abcdef012345", "popout-" + "y".repeat(40) + "-abcdef012345"],
    ["y".repeat(39) + "-z", "abcdef012345", "popout-" + "y".repeat(39) + "-abcdef012345"],
  ])("%j with %j is %j", (tabId, suffix, id) => {
    expect(newPopoutWindowId(tabId, suffix)).toBe(id);
    expect(id.length).toBeLessThanOrEqual(60);
    expect(popoutWindowLabel(id)).toBe(id);
  });

  it("differs between calls and is a safe label", () => {
    const a = newPopoutWindowId("a b");
    const b = newPopoutWindowId("a b");
    expect(a).not.toBe(b);
    expect(a).toMatch(/^popout-a-b-[A-Za-z0-9-]{12}$/);
  });
});

describe("pop-out addresses", () => {
  const tab = { id: "t1", kind: "web", resourceId: "r1", title: "网页" } as const;
  const base = "?popout=1&workspaceId=ws&tabId=t1&winId=w%201";
  const tabParam = (value: unknown) =>
    "&tab=" + encodeURIComponent(typeof value === "string" ? value : JSON.stringify(value));

  const plain = { workspaceId: "ws", tabId: "t1", winId: "popout-w-1" };

  // A tab record that does not fit is left out; the rest of the address stands.
  it.each<[string, string, PopoutAddress]>([
    ["the three ids", base, plain],
    ["a tab", base + tabParam(tab), { ...plain, tab }],
    ["another tab's record", base + tabParam({ ...tab, id: "t2" }), plain],
    ["a tab of no known kind", base + tabParam({ ...tab, kind: "slides" }), plain],
    ["a tab that is no JSON", base + tabParam("{id:"), plain],
    ["a tab that is a string", base + tabParam('"t1"'), plain],
    [
      "the source group and the title",
      base + "&sourceGroupId=g2&workspaceTitle=%E7%AC%94%E8%AE%B0",
      { ...plain, sourceGroupId: "g2", workspaceTitle: "笔记" },
    ],
    ["an empty title", base + "&workspaceTitle=", plain],
  ])("%s", (_, search, expected) => {
    expect(parsePopoutAddress(search)).toEqual(expected);
  });

  it.each([
    ["no popout flag", "?workspaceId=ws&tabId=t1&winId=w"],
    ["popout=0", "?popout=0&workspaceId=ws&tabId=t1&winId=w"],
    ["no window id", "?popout=1&workspaceId=ws&tabId=t1"],
    ["an empty workspace id", "?popout=1&workspaceId=&tabId=t1&winId=w"],
  ])("%s is no pop-out", (_, search) => {
    expect(parsePopoutAddress(search)).toBeNull();
  });

  it("reads back what it writes, the window id as a label", () => {
    const address: PopoutAddress = {
      workspaceId: "ws & 1",
      tabId: "t1",
      winId: "popout-t1-ab12",
      tab,
      sourceGroupId: "g 2",
      workspaceTitle: "数学?笔记=1",
    };
    const written = popoutAddress("index.html", address);
    expect(written.startsWith("index.html?popout=1&")).toBe(true);
    expect(parsePopoutAddress(new URL(written, "app://localhost/").search)).toEqual(address);
    expect(
      parsePopoutAddress(popoutAddress("", { workspaceId: "w", tabId: "t", winId: "x y" })),
    ).toEqual({ workspaceId: "w", tabId: "t", winId: "popout-x-y" });
  });
});

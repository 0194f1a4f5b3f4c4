import { describe, expect, it } from "vitest";
import { buildRoute, isExplicitRoute, parseRoute, pushRoute, resolveStartupRoute } from "./routes";

describe("routes", () => {
  it.each([
    { path: "/w/a%2Fb", route: { kind: "workspace", workspaceId: "a/b" } },
    { path: "/w/%E0%A4%A", route: { kind: "library", filter: { kind: "all" } } },
    { path: "/w/", route: { kind: "library", filter: { kind: "all" } } },
    { path: "/trash/", route: { kind: "library", filter: { kind: "trash" } } },
    { path: "/folder/", route: { kind: "library", filter: { kind: "all" } } },
    {
      path: "/folder/f%201",
      route: { kind: "library", filter: { kind: "folder", folderId: "f 1" } },
    },
  ])("$path", ({ path, route }) => {
    expect(parseRoute(path)).toEqual(route);
  });

  it.each([
    {
      path: "/",
      behaviour: "restore_last",
      last: "ws",
      valid: ["ws"],
      route: "/w/ws",
      replace: true,
    },
    { path: "/", behaviour: undefined, last: "ws", valid: ["ws"], route: "/w/ws", replace: true },
    {
      path: "/",
      behaviour: "always_bookshelf",
      last: "ws",
      valid: ["ws"],
      route: "/",
      replace: false,
    },
    {
      path: "/",
      behaviour: "restore_last",
      last: "gone",
      valid: ["ws"],
      route: "/",
      replace: false,
    },
    {
      path: "/recent",
      behaviour: "restore_last",
      last: "ws",
      valid: ["ws"],
      route: "/recent",
      replace: false,
    },
    {
      path: "/w/other",
      behaviour: "restore_last",
      last: "ws",
      valid: ["ws"],
      route: "/w/other",
      replace: false,
    },
    {
      path: "/nowhere",
      behaviour: "restore_last",
      last: "ws",
      valid: ["ws"],
      route: "/",
      replace: false,
    },
  ])("start at $path with $behaviour", ({ path, behaviour, last, valid, route, replace }) => {
    const start = resolveStartupRoute(path, behaviour, last, valid);
    expect(buildRoute(start)).toBe(route);
    expect(start.shouldReplaceUrl).toBe(replace);
  });

  it("explicit paths and history writes", () => {
    expect(isExplicitRoute("/")).toBe(false);
    expect(isExplicitRoute("/x")).toBe(false);
    expect(isExplicitRoute("/starred")).toBe(true);
    const calls: string[] = [];
    const win = {
      location: { pathname: "/" },
      history: {
        pushState: (_s: unknown, _t: string, url?: string | URL | null) =>
          void calls.push(`push ${String(url)}`),
        replaceState: (_s: unknown, _t: string, url?: string | URL | null) =>
          void calls.push(`replace ${String(url)}`),
      },
    };
    pushRoute({ kind: "library", filter: { kind: "all" } }, false, win);
    pushRoute({ kind: "workspace", workspaceId: "w 1" }, true, win);
    pushRoute({ kind: "library", filter: { kind: "trash" } }, false, win);
    expect(calls).toEqual(["replace /w/w%201", "push /trash"]);
  });
});

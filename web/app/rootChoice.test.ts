import { describe, expect, it } from "vitest";
import { buildRoute, parseRoute, type AppRoute } from "../platform/routes";
import { chooseRoot, type RootChoice } from "./rootChoice";

const POPOUT = "?popout=1&workspaceId=ws%201&tabId=t1&winId=win-7";

describe("root choice", () => {
  it.each<[string, string, RootChoice]>([
    ["/s/abc", "", { kind: "share", token: "abc" }],
    ["/s/abc", POPOUT, { kind: "share", token: "abc" }],
    ["/s/a%2Fb%20c/", "", { kind: "share", token: "a/b c" }],
    [
      "/",
      POPOUT,
      { kind: "popout", params: { workspaceId: "ws 1", tabId: "t1", winId: "popout-win-7" } },
    ],
    [
      "/w/ws-1",
      POPOUT + "&sourceGroupId=g2&workspaceTitle=%E7%AC%94%E8%AE%B0",
      {
        kind: "popout",
        params: {
          workspaceId: "ws 1",
          tabId: "t1",
          winId: "popout-win-7",
          sourceGroupId: "g2",
          workspaceTitle: "笔记",
        },
      },
    ],
    ["/", "?popout=1&workspaceId=ws&tabId=t1", { kind: "main", pathname: "/" }],
    ["/", "?popout=0&workspaceId=ws&tabId=t1&winId=w", { kind: "main", pathname: "/" }],
    ["/", "?popout=1&workspaceId=&tabId=t1&winId=w", { kind: "main", pathname: "/" }],
    ["/w/ws-1", "", { kind: "main", pathname: "/w/ws-1" }],
    ["/s/%E0%A4%A", "", { kind: "main", pathname: "/s/%E0%A4%A" }],
    ["/s/", "", { kind: "main", pathname: "/s/" }],
    ["/s/a/b", "", { kind: "main", pathname: "/s/a/b" }],
  ])("%s%s", (pathname, search, expected) => {
    expect(chooseRoot(pathname, search)).toEqual(expected);
  });
});

describe("routes", () => {
  it.each<[string, AppRoute, string]>([
    ["/", { kind: "library", filter: { kind: "all" } }, "/"],
    ["/unknown/path", { kind: "library", filter: { kind: "all" } }, "/"],
    ["/trash/", { kind: "library", filter: { kind: "trash" } }, "/trash"],
    ["/shared", { kind: "library", filter: { kind: "shared" } }, "/shared"],
    [
      "/folder/f%201",
      { kind: "library", filter: { kind: "folder", folderId: "f 1" } },
      "/folder/f%201",
    ],
    ["/w/%E5%B7%A5", { kind: "workspace", workspaceId: "工" }, "/w/%E5%B7%A5"],
    ["/s/tok%2Fen", { kind: "share", token: "tok/en" }, "/s/tok%2Fen"],
  ])("%s parses and builds back", (path, route, built) => {
    expect(parseRoute(path)).toEqual(route);
    expect(buildRoute(route)).toBe(built);
  });
});

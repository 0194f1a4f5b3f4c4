// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { INITIAL_COLLAB_STATE, useCollabStore } from "../model/useCollabStore";
import { FollowStatus } from "./FollowStatus";
import { PresenceStrip } from "./PresenceStrip";
import { shareTargetOf } from "./resourceShare";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const person = (clientId: string, nickname: string, role = "guest", color = "#1a2b3c") => ({
  clientId,
  nickname,
  color,
  role,
});

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  useCollabStore.setState({ ...INITIAL_COLLAB_STATE });
});

const room = (fields: Partial<typeof INITIAL_COLLAB_STATE>) =>
  useCollabStore.setState({
    ...INITIAL_COLLAB_STATE,
    mode: "owner",
    workspaceId: "ws-1",
    selfClientId: "me",
    ...fields,
  });
const labels = () =>
  [...host.querySelectorAll(".vel-presence-item")].map((e) => e.getAttribute("aria-label"));

describe("the presence strip", () => {
  it("shows three avatars and +2 for five people, the own one not a button", () => {
    room({
      participants: [
        person("me", "林夏", "owner"),
        person("b", " bo", "guest", "red"),
        person("c", "", "guest"),
        person("d", "丁"),
        person("e", "鹅"),
      ],
    });
    act(() => root.render(<PresenceStrip workspaceId="ws-1" />));
    expect(labels()).toEqual(["林夏 · 房主（你）", "点击跟随  bo", "点击跟随 "]);
    expect(host.querySelector("span.vel-presence-item")).not.toBeNull();
    const faces = [...host.querySelectorAll(".vel-presence-avatar")] as HTMLElement[];
    expect(faces.map((f) => f.textContent)).toEqual(["林", "B", "·"]);
    // Only "#" and six hex digits colour an avatar; anything else takes the accent.
    expect(faces[1]!.style.background).toContain("var(--accent)");
    expect(host.textContent).toContain("+2");
    expect(host.textContent).toContain("召唤大家跟我看");
  });

  it("is hidden for another workspace's room and without participants", () => {
    room({ participants: [person("me", "林夏", "owner")] });
    act(() => root.render(<PresenceStrip workspaceId="ws-2" />));
    expect(host.innerHTML).toBe("");
    room({ participants: [] });
    act(() => root.render(<PresenceStrip workspaceId="ws-1" />));
    expect(host.innerHTML).toBe("");
  });
});

describe("the follow status", () => {
  it.each([
    [{ followingClientId: "b" }, "正在跟随 小白退出"],
    [{ followingClientId: "b", followPaused: true }, "已暂停跟随 小白回到 小白 视角退出"],
    [{ spotlight: { clientId: "b", userName: "小白" } }, "小白 正在演示跟随"],
    [{ followers: ["b", "c"] }, "有 2 人正在跟随你"],
    [{}, ""],
  ])("%j reads %s", (fields, text) => {
    room({ participants: [person("me", "林夏", "owner"), person("b", "小白")], ...fields });
    act(() => root.render(<FollowStatus workspaceId="ws-1" />));
    expect(host.textContent).toBe(text);
  });
});

describe("分享资源 targets", () => {
  it.each([
    [
      { id: "r-1", kind: "canvas", label: "画布" },
      { kind: "canvas", id: "r-1", label: "画布" },
    ],
    [
      { id: "r-2", kind: "pdf", label: "讲义", docId: "d-2" },
      { kind: "document", id: "d-2", label: "讲义" },
    ],
    [
      { id: "r-3", kind: "docx", label: "稿", documentId: "d-3" },
      { kind: "document", id: "d-3", label: "稿" },
    ],
    [{ id: "r-4", kind: "pdf", label: "无文档" }, null],
    [{ id: "r-5", kind: "web", label: "网页" }, null],
    [{ id: "r-6", kind: "companion", label: "笔记" }, null],
  ] as const)("%j shares as %j", (resource, target) => {
    expect(shareTargetOf(resource)).toEqual(target);
  });
});

// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it, vi } from "vitest";
import { resolveWorkspace } from "../model/resolve";
import type { WorkspaceDocument, WorkspaceResource } from "../model/types";
import { WorkspaceExplorer } from "./WorkspaceExplorer";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const pdf = (id: string, extra: Partial<WorkspaceResource> = {}) =>
  ({ id, kind: "pdf", docId: `doc-${id}`, label: `${id}.pdf`, ...extra }) as WorkspaceResource;

it.each([
  ["a file kept on this device only", pdf("r1", { sourceLocalOnly: true }), "offered"],
  [
    "one over the cloud's 500 MB limit",
    pdf("r1", { sourceLocalOnly: true, sourceBytes: 600_000_000 }),
    "disabled",
  ],
  ["one the cloud holds", pdf("r1"), "absent"],
])('"上传至云端" for %s', async (_case, resource, expected) => {
  const root = {
    id: "ws",
    kind: "board",
    title: "工作区",
    workspace: { resources: [resource] },
  } as unknown as WorkspaceDocument;
  const documents = [root];
  const upload = vi.fn(async () => {});
  const host = document.createElement("div");
  document.body.append(host);
  const view = createRoot(host);
  act(() =>
    view.render(
      <WorkspaceExplorer
        workspaceId="ws"
        config={resolveWorkspace(root, documents)}
        documents={documents}
        onError={() => {}}
        onUploadResource={upload}
      />,
    ),
  );
  const trigger = host.querySelector<HTMLButtonElement>('[aria-label$=" 的操作"]');
  expect(trigger).not.toBeNull();
  act(() => trigger!.click());
  const item = [...document.querySelectorAll<HTMLButtonElement>("[data-menu-item]")].find(
    (b) => b.textContent === "上传至云端",
  );
  if (expected === "absent") expect(item).toBeUndefined();
  else {
    expect(item!.disabled).toBe(expected === "disabled");
    if (expected === "disabled")
      expect(item!.title).toBe("超过单文件 500 MB 云端上限，已仅保留在本机");
    await act(async () => item!.click());
    expect(upload).toHaveBeenCalledTimes(expected === "offered" ? 1 : 0);
    if (expected === "offered") expect(upload).toHaveBeenCalledWith("r1");
  }
  act(() => view.unmount());
  host.remove();
});

// @vitest-environment happy-dom
import "fake-indexeddb/auto";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { freshStore } from "../../store/testSupport";
import { configOf, importPdf, store } from "../../store/slices/testSupport/workspace";
import { addResourceCard, insertChoices, workspaceCanvases } from "./docRefActions";
import { InsertDocRefDialog } from "./InsertDocRefDialog";
import { DocReferencesDialog } from "./DocReferencesDialog";
import { DocRefCardView } from "./ObjectViews";
import { openCardDocument } from "./documentOpening";
import type { DocRefCard } from "../../core/boardContent";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeEach(async () => {
  await freshStore([]);
});

let root: Root | undefined;
afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  document.body.replaceChildren();
});

const until = async (check: () => boolean, what: string) => {
  for (let i = 0; i < 200 && !check(); i++) await act(() => new Promise((r) => setTimeout(r, 5)));
  if (!check()) throw new Error(`timed out waiting for ${what}`);
};

describe("the insert dialog", () => {
  it("keeps itself open with the reason when the chosen canvas went meanwhile, and inserts into another", async () => {
    const workspace = await importPdf("讲义.pdf");
    const sketch = await store().createWorkspaceCanvas(workspace.id, "草图");
    const doc = await store().createWorkspace("参考资料");
    // The sketch comes first once its workspace leads the recent list.
    const choices = insertChoices(store().documents, [workspace.id]);
    expect(choices.map((c) => c.title).slice(0, 2)).toEqual([
      "讲义.pdf · 全局画布",
      "讲义.pdf · 草图",
    ]);

    const onClose = vi.fn();
    const host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    act(() => root!.render(<InsertDocRefDialog docId={doc.id} onClose={onClose} />));
    expect(document.querySelector(".vel-dialog-title")?.textContent).toBe("插入文档引用卡");
    expect(document.querySelector(".vel-dialog-subtitle")?.textContent).toBe("参考资料");

    // The user picks the sketch; it is removed before 插入 is pressed.
    act(() => document.querySelector<HTMLButtonElement>('[role="combobox"]')!.click());
    const option = [...document.querySelectorAll<HTMLElement>('[role="option"]')].find(
      (o) => o.textContent === "讲义.pdf · 草图",
    )!;
    act(() => option.click());
    await store().removeWorkspaceResource(workspace.id, sketch.id);
    const insert = () =>
      [...document.querySelectorAll("button")].find((b) => b.textContent === "插入")!;
    act(() => insert().click());
    await until(() => document.querySelector('[role="alert"]') !== null, "the alert");
    expect(document.querySelector('[role="alert"]')?.textContent).toBe("目标画布已不可用");
    expect(onClose).not.toHaveBeenCalled();
    expect(document.querySelector("dialog")?.open).toBe(true);
    expect(workspaceCanvases(configOf(workspace.id)).map((c) => c.label)).not.toContain("草图");

    // Another pick takes the card.
    act(() => document.querySelector<HTMLButtonElement>('[role="combobox"]')!.click());
    act(() =>
      [...document.querySelectorAll<HTMLElement>('[role="option"]')]
        .find((o) => o.textContent === "讲义.pdf · 全局画布")!
        .click(),
    );
    act(() => insert().click());
    await until(() => onClose.mock.calls.length > 0, "the dialog to close");
    const canvas = workspaceCanvases(configOf(workspace.id)).find((c) => c.label === "全局画布")!;
    expect(store().docRefsByTarget[canvas.targetId]?.map((c) => c.docId)).toEqual([doc.id]);
    expect(store().activeTabId).toBe(workspace.id);
  });

  it("shows the failure in an alert and stays open", async () => {
    await importPdf("讲义.pdf");
    const onClose = vi.fn();
    const host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    // The document to insert is gone: the store refuses the card.
    act(() => root!.render(<InsertDocRefDialog docId="missing-doc" onClose={onClose} />));
    const insert = [...document.querySelectorAll("button")].find((b) => b.textContent === "插入")!;
    act(() => insert.click());
    await until(() => document.querySelector('[role="alert"]') !== null, "the alert");
    expect(document.querySelector('[role="alert"]')?.textContent).toBe("无法插入文档引用卡");
    expect(onClose).not.toHaveBeenCalled();
    expect(document.querySelector("dialog")).not.toBeNull();
  });
});

describe("resource cards", () => {
  it("puts two cards for one canvas 24 apart, each linked to its anchor", async () => {
    const workspace = await importPdf("讲义.pdf");
    const resource = { id: "video-1", label: "讲座录像" };
    const place = () => ({ x: 400, y: 300 });
    const input = { workspaceId: workspace.id, resource, placement: place };
    const first = await addResourceCard({
      ...input,
      anchor: { kind: "video-timestamp", t: 12, label: "▶ 0:12" },
    });
    const second = await addResourceCard({
      ...input,
      anchor: { kind: "video-timestamp", t: 40, label: "▶ 0:40" },
    });
    expect([first.x, first.y, first.width, first.height]).toEqual([280, 264, 240, 72]);
    expect(second.y).toBe(264 + 72 + 24);
    expect(first.content).toBe("讲座录像\n▶ 0:12");
    const links = store().spatialLinks.filter((l) =>
      l.from.elementIds?.some((id) => id === first.id || id === second.id),
    );
    expect(
      links.map((l) => [
        l.from.kind,
        l.to.kind,
        (l.to as { resourceId?: string }).resourceId,
        l.label,
      ]),
    ).toEqual([
      ["note", "video-timestamp", "video-1", "▶ 0:12"],
      ["note", "video-timestamp", "video-1", "▶ 0:40"],
    ]);
    expect(store().notesByTarget[first.targetId as string]?.map((n) => n.layerId)).toEqual([
      "tool:text",
      "tool:text",
    ]);
  });

  it("keeps the box an anchor gives, and an empty one otherwise", async () => {
    const workspace = await importPdf("讲义.pdf");
    const resource = { id: "image-1", label: "示意图" };
    const bbox = { minX: 0.1, minY: 0.2, maxX: 0.5, maxY: 0.6 };
    const region = await addResourceCard({
      workspaceId: workspace.id,
      resource,
      anchor: { kind: "image-region", bbox },
    });
    const frame = await addResourceCard({
      workspaceId: workspace.id,
      resource,
      anchor: { kind: "video-timestamp", timestampSec: 3 },
    });
    const toOf = (id: string) =>
      store().spatialLinks.find((l) => l.from.elementIds?.includes(id))?.to as
        Record<string, unknown> | undefined;
    expect(toOf(region.id)).toMatchObject({ kind: "image-region", bbox, resourceId: "image-1" });
    expect(toOf(frame.id)).toMatchObject({ kind: "video-timestamp", bbox: null });
  });

  it("says so when the workspace is gone", async () => {
    await expect(
      addResourceCard({
        workspaceId: "nope",
        resource: { id: "r", label: "r" },
        anchor: { kind: "web-anchor" },
      }),
    ).rejects.toThrow("工作区不可用");
  });
});

describe("a document reference card", () => {
  const card = {
    id: "card-1",
    targetId: "board:b",
    docId: "doc-1",
    titleSnapshot: "旧标题",
    x: 0,
    y: 0,
    width: 240,
    height: 144,
    createdAt: 1,
    updatedAt: 1,
  } as unknown as DocRefCard;

  it.each([
    ["deleted", [{ id: "doc-1", title: "新标题", trashedAt: 5 }], "旧标题", false],
    ["missing", [], "旧标题", false],
    ["live", [{ id: "doc-1", title: "新标题" }], "新标题", true],
  ])(
    "of a %s document shows %j and opens only when it exists",
    async (_, documents, title, opens) => {
      const onOpen = vi.fn();
      const host = document.createElement("div");
      document.body.append(host);
      root = createRoot(host);
      act(() =>
        root!.render(
          <DocRefCardView
            item={card}
            zoom={1}
            opacity={1}
            selected={false}
            interactive
            documents={documents}
            canOpen
            onOpen={onOpen}
            onUpdate={() => {}}
          />,
        ),
      );
      const row = host.querySelector(".vel-doc-ref-title")!;
      expect(row.textContent).toBe(title);
      const button = row.querySelector("button");
      expect(button?.getAttribute("aria-label") ?? null).toBe(opens ? `打开 ${title}` : null);
      act(() => ((button ?? row) as HTMLElement).click());
      expect(onOpen).toHaveBeenCalledTimes(opens ? 1 : 0);
    },
  );

  it("of a document in the bin does not open from the canvas either", async () => {
    await importPdf("讲义.pdf");
    const doc = await store().createWorkspace("参考资料");
    await store().updateDocument(doc.id, { trashedAt: Date.now() });
    expect(await openCardDocument(doc.id, undefined)).toBe("关联文档不可用");
  });
});

describe("the references dialog", () => {
  const show = (docId: string, onClose: () => void) => {
    const host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    act(() => root!.render(<DocReferencesDialog docId={docId} onClose={onClose} />));
  };
  const statusText = () => document.querySelector(".vel-backlinks-status")?.textContent;

  it("lists the cards that refer to the document in live workspaces and goes to one", async () => {
    const workspace = await importPdf("讲义.pdf");
    const other = await importPdf("草稿.pdf");
    const doc = await store().createWorkspace("参考资料");
    const canvasOf = (id: string) =>
      workspaceCanvases(configOf(id)).find((c) => c.label === "全局画布")!;
    store().createDocRefCard(canvasOf(workspace.id).targetId, doc.id, { x: 10, y: 10 });
    store().createDocRefCard(canvasOf(other.id).targetId, doc.id, { x: 10, y: 10 });
    // A card in a workspace in the bin is no reference.
    await store().updateDocument(other.id, { trashedAt: Date.now() });
    store().openTab(doc.id);

    const onClose = vi.fn();
    show(doc.id, onClose);
    expect(statusText()).toBe("正在读取引用…");
    await until(() => document.querySelector(".vel-backlinks-list") !== null, "the list");
    const buttons = [...document.querySelectorAll<HTMLButtonElement>(".vel-backlinks-list button")];
    expect(buttons.map((b) => b.querySelector(".vel-backlinks-workspace")?.textContent)).toEqual([
      "讲义.pdf",
    ]);
    act(() => buttons[0]!.click());
    await until(() => onClose.mock.calls.length > 0, "the dialog to close");
    expect(store().activeTabId).toBe(workspace.id);
  });

  it("says when nothing refers to the document", async () => {
    const doc = await store().createWorkspace("参考资料");
    show(doc.id, () => {});
    await until(() => statusText() !== "正在读取引用…", "the load");
    expect(statusText()).toBe("暂无画布引用此文档");
  });
});

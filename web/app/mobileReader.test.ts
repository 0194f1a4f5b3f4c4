import { describe, expect, it } from "vitest";
import type { ContentMap } from "../store/types";
import type { DockTab, WorkspaceDocument, WorkspaceResource } from "../workspace/model/types";
import { pinnedToScratchPage } from "../workspace/model/tabTargets";
import {
  INVALID_PHOTO,
  referencedPage,
  cameraOnBounds,
  photoProblem,
  readerNotes,
  readerResources,
} from "./mobileReader";

const note = (id: string, targetId: string, updatedAt: number, content = `note ${id}`) => ({
  id,
  targetId,
  content,
  collapsed: false,
  x: 0,
  y: 0,
  width: 100,
  height: 40,
  createdAt: 1,
  updatedAt,
});

describe("the mobile reader", () => {
  it("offers every resource but web pages, each as its kind and label", () => {
    const resources = [
      { id: "c", kind: "canvas", label: "草稿" },
      { id: "w", kind: "web", label: "网站" },
      { id: "p", kind: "pdf", label: "讲义.pdf" },
      { id: "b", kind: "blockdoc", label: "提纲" },
      { id: "i", kind: "image", label: "照片" },
    ] as unknown as WorkspaceResource[];
    expect(readerResources(resources).map((r) => r.label)).toEqual([
      "画布 · 草稿",
      "PDF · 讲义.pdf",
      "块文档 · 提纲",
      "图片 · 照片",
    ]);
  });

  it("lists the notes of the workspace's own documents only, newest first, skipping blank ones", () => {
    const notes = {
      "board:ws": [note("old", "board:ws", 10), note("blank", "board:ws", 99, "  ")],
      "pdf-scratch-page:pdf1:3": [note("scratch", "pdf-scratch-page:pdf1:3", 30)],
      "pdf-page:pdf1:1": [note("page", "pdf-page:pdf1:1", 20)],
      "board:other": [note("foreign", "board:other", 50)],
      "doc:ws": [note("doc", "doc:ws", 60)],
    } as unknown as ContentMap;
    expect(readerNotes(notes, new Set(["ws", "pdf1"])).map((n) => n.id)).toEqual([
      "scratch",
      "page",
      "old",
    ]);
  });

  it.each([
    ["a PNG", new File([new Uint8Array([1, 2, 3])], "a.png", { type: "image/png" }), null],
    ["a text file", new File(["hello"], "a.txt", { type: "text/plain" }), INVALID_PHOTO],
    ["an empty image", new File([], "e.jpg", { type: "image/jpeg" }), INVALID_PHOTO],
    ["a file of no type", new File([new Uint8Array([1])], "x"), INVALID_PHOTO],
  ])("takes %s as a photo: %s", (_, file, problem) => {
    expect(photoProblem(file)).toBe(problem);
  });

  // Screen = world × zoom + camera: the region's centre lands on the view's, and it fits.
  it.each([
    ["a small region at 1:1", { x: 3000, y: 2000, width: 200, height: 80 }, 1],
    ["a wide region shrunk to the width", { x: -500, y: 0, width: 1368, height: 100 }, 0.25],
    ["a tall region shrunk to the height", { x: 0, y: 0, width: 10, height: 3184 }, 0.25],
    ["an empty region at 1:1", { x: 7, y: 9, width: 0, height: 0 }, 1],
  ])("centres %s", (_, bounds, zoom) => {
    const view = { width: 390, height: 844 };
    const camera = cameraOnBounds(bounds, view);
    expect(camera.zoom).toBeCloseTo(zoom, 5);
    expect((bounds.x + bounds.width / 2) * camera.zoom + camera.x).toBeCloseTo(195, 5);
    expect((bounds.y + bounds.height / 2) * camera.zoom + camera.y).toBeCloseTo(422, 5);
    expect(bounds.width * camera.zoom).toBeLessThanOrEqual(view.width - 48 + 1e-9);
    expect(bounds.height * camera.zoom).toBeLessThanOrEqual(view.height - 48 + 1e-9);
  });

  it("reads a PDF reference's page from its number, else its page id, else the first page", () => {
    // Page 2 is hidden and a note page (id 9) follows page 1: the list is 1, 9, 3.
    const doc = {
      id: "d",
      kind: "pdf",
      pageCount: 3,
      virtualPages: [{ id: 9, afterPage: 1 }],
      hiddenPages: [2],
    } as unknown as WorkspaceDocument;
    const cases: [
      { pageNumber?: number; pageId?: number },
      WorkspaceDocument | undefined,
      number,
    ][] = [
      [{ pageNumber: 3 }, doc, 3],
      [{ pageNumber: 2, pageId: 3 }, doc, 2],
      [{ pageId: 9 }, doc, 2],
      [{ pageId: 3 }, doc, 3],
      [{ pageId: 2 }, doc, 1],
      [{ pageNumber: 0 }, doc, 1],
      [{ pageNumber: 1.5 }, doc, 1],
      [{ pageId: 3 }, undefined, 1],
      [{}, doc, 1],
    ];
    for (const [ref, d, page] of cases)
      expect(referencedPage(ref, d), JSON.stringify(ref)).toBe(page);
  });

  it("pins companion notes sent to a scratch page, and nothing else", () => {
    const notes: DockTab = {
      id: "companion:d",
      kind: "companion-notes",
      docId: "d",
      followMode: "follow",
      scope: "doc",
      pinnedPageNumber: 4,
    };
    expect(pinnedToScratchPage(notes, "pdf-scratch-page:e:7")).toEqual({
      id: "companion:d",
      kind: "companion-notes",
      docId: "e",
      followMode: "pinned",
      scope: "page",
      pinnedPage: 7,
    });
    const pdf: DockTab = { id: "p", kind: "pdf", docId: "d" };
    for (const [tab, target] of [
      [pdf, "pdf-scratch-page:d:7"],
      [notes, "pdf-page:d:7"],
      [notes, "pdf-scratch-doc:d"],
      [notes, "pdf-scratch-page:d:x"],
      [notes, undefined],
    ] as const) {
      expect(pinnedToScratchPage(tab, target)).toBe(tab);
    }
  });
});

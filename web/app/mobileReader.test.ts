import { describe, expect, it } from "vitest";
import type { ContentMap } from "../store/types";
import type { WorkspaceResource } from "../workspace/model/types";
import { INVALID_PHOTO, photoProblem, readerNotes, readerResources } from "./mobileReader";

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
});

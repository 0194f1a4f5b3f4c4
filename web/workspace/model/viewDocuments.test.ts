import { describe, expect, it } from "vitest";
import { viewDocuments } from "./viewDocuments";
import type { WorkspaceDocument } from "./types";

type Doc = WorkspaceDocument & Record<string, unknown>;

const root: Doc = { id: "ws", kind: "board", title: "工作区" };
const child: Doc = {
  id: "c",
  kind: "pdf",
  title: "讲义.pdf",
  parentWorkspaceId: "ws",
  syncState: "synced",
};
const named: Doc = { id: "n", kind: "docx", title: "外部.docx" };
const other: Doc = { id: "o", kind: "pdf", title: "别处.pdf" };
const config = { resources: [{ id: "r", kind: "docx" as const, label: "外部", docId: "n" }] };

describe("the documents of a workspace view", () => {
  it("are the root, its children and the documents its resources name", () => {
    const docs = viewDocuments("ws", config, [root, child, named, other], []);
    expect(docs.map((d) => d.id)).toEqual(["ws", "c", "n"]);
  });

  it.each<[string, Partial<Doc>, boolean]>([
    ["a change the view does not read", { updatedAt: 5 }, true],
    ["a new title", { title: "新.pdf" }, false],
    ["the sync state (the explorer's sync dot)", { syncState: "local" }, false],
    ["the local-only flag (the explorer's badge)", { sourceLocalOnly: true }, false],
  ])("keep their objects through %s: %s", (_, patch, kept) => {
    const first = viewDocuments("ws", config, [root, child], []);
    const second = viewDocuments("ws", config, [root, { ...child, ...patch }], first);
    expect(second[1] === first[1]).toBe(kept);
    expect(second === first).toBe(kept);
  });
});

import { describe, expect, it } from "vitest";
import {
  documentIdOfTarget,
  parseTargetId,
  targetBelongsToDocument,
  workspaceIdOfTarget,
  type TargetOwner,
} from "./targetId";

const pdf: TargetOwner = { id: "d1", kind: "pdf" };
const board: TargetOwner = { id: "d1", kind: "board" };
const docx: TargetOwner = { id: "d1", kind: "docx" };

describe("TargetId helpers", () => {
  it.each([
    ["board:d1", "d1"],
    ["pdf-page:d1:3", "d1"],
    ["docx-page:d1:7", "d1"],
    ["pdf-scratch-page:d1:12", "d1"],
    ["pdf-scratch-doc:d1", "d1"],
    ["doc:d1", "d1"],
    ["workspace-canvas:w1:c1", "w1"],
    ["pdf-page:a:b:4", "a:b"],
    ["plain-id", "plain-id"],
  ])("documentIdOfTarget(%s) = %s", (target, docId) => {
    expect(documentIdOfTarget(target)).toBe(docId);
  });

  it.each([
    ["pdf-page:d1:3", pdf, true],
    ["pdf-page:d1:03", pdf, false],
    ["pdf-page:d1:0", pdf, false],
    ["pdf-page:d1:", pdf, false],
    ["pdf-page:d1:3", docx, false],
    ["docx-page:d1:3", docx, true],
    ["pdf-scratch-page:d1:12", pdf, true],
    ["pdf-scratch-page:d1:012", pdf, false],
    ["pdf-scratch-doc:d1", pdf, true],
    ["workspace-canvas:d1:c1", board, true],
    ["workspace-canvas:d1:", board, false],
    ["board:d1", board, true],
    ["board:d1", pdf, false],
    ["board:d10", board, false],
    ["pdf-page:d10:1", pdf, false],
  ] as const)("targetBelongsToDocument(%s, %o) = %s", (target, doc, expected) => {
    expect(targetBelongsToDocument(target, doc)).toBe(expected);
  });

  it.each([
    ["board:d1", true],
    ["board:", false],
    ["workspace-canvas:w1:c1", true],
    ["workspace-canvas:w1:", false],
    ["workspace-canvas::c1", false],
    ["pdf-page:d1:03", false],
    ["pdf-page:d1:0", false],
    ["pdf-page:d1:2", true],
    ["doc:d1", true],
    ["note:d1", false],
    [":d1", false],
  ] as const)("parseTargetId(%s) accepts: %s", (text, ok) => {
    expect(parseTargetId(text) !== null).toBe(ok);
  });

  it("maps a target to its parent workspace, else to its own document", () => {
    const documents = new Map<string, TargetOwner>([
      ["child", { id: "child", kind: "pdf", parentWorkspaceId: "ws" }],
      ["solo", { id: "solo", kind: "pdf", parentWorkspaceId: null }],
    ]);
    expect(workspaceIdOfTarget(documents, "pdf-page:child:2")).toBe("ws");
    expect(workspaceIdOfTarget([...documents.values()], "pdf-page:child:2")).toBe("ws");
    expect(workspaceIdOfTarget(documents, "pdf-page:solo:2")).toBe("solo");
    expect(workspaceIdOfTarget(documents, "workspace-canvas:ws:c1")).toBe("ws");
  });
});

import { describe, expect, it } from "vitest";
import fc from "fast-check";
import { resolveWorkspace } from "./resolve";
import { layoutToPreset, normaliseLayoutRatios, presetToLayout } from "./layout";
import { addResource, removeResource } from "./configEdits";
import { findLegacyScratchTargets } from "./legacyScratch";
import { normaliseWorkspaceConfig } from "./normalise";
import { applyDockPreset, isValidDockTree, listAllGroups, listDockTabs } from "./dockTree";
import type { DockPreset, ResolvedWorkspace, WorkspaceDocument, WorkspaceResource } from "./types";
import { SHA, board, child, doc, group, tab } from "./testSupport/fixtures";

// A fixed seed keeps every run the same; raise numRuns locally to explore further.
const PROPERTY_SEED = 20261226;

const root = board("w", { title: "我的工作区" });
const withConfig = (r: WorkspaceDocument, workspace: unknown): WorkspaceDocument => ({
  ...r,
  workspace,
});
const ids = (config: { resources: readonly WorkspaceResource[] }) =>
  config.resources.map((r) => r.id);
const canvas = (id: string, fields: Partial<WorkspaceResource> = {}): WorkspaceResource => ({
  id,
  kind: "canvas",
  label: "画布",
  targetId: `workspace-canvas:w:${id}`,
  ...fields,
});
const stored = (fields: Record<string, unknown>) => ({
  version: 1,
  isStudyWorkspace: true,
  layout: "single",
  panes: [{ paneId: "p0", resourceId: "w" }],
  resources: [{ id: "w", kind: "canvas", label: "全局画布", targetId: "board:w" }],
  ...fields,
});

describe("layout names and ratios", () => {
  it.each([
    ["quad", "grid-2x2", "split-3-col"],
    ["grid-2x2", "grid-2x2", "split-3-col"],
    ["triple", "t-3", "split-3-t"],
    ["split-3-col", "cols-3", "split-3-col"],
    ["split-vertical", "split-2", "split-2"],
    ["split-horizontal", "split-2", "split-2"],
    ["mosaic", "single", "single"],
    [undefined, "single", "single"],
  ])("%s is preset %s and layout %s", (layout, preset, name) => {
    expect(layoutToPreset(layout)).toBe(preset);
    expect(presetToLayout(preset as DockPreset)).toBe(name);
  });

  it.each([
    [
      [0.6, 0.6],
      [0.5, 0.5],
    ],
    [[0.6], [0.54, 0.46]],
    [
      [0, 1],
      [0.54, 0.46],
    ],
    [
      [0.3, 0.7],
      [0.3, 0.7],
    ],
    ["half", [0.54, 0.46]],
  ])("split-2 ratios %j become %j", (given, expected) => {
    expect(normaliseLayoutRatios({ "split-2": given })["split-2"]).toEqual(expected);
  });

  it("keeps only fractions strictly between 0 and 1 for the T layout", () => {
    const ratios = normaliseLayoutRatios({ "split-3-t": { leftWidth: 1, leftTopHeight: 0.25 } });
    expect(ratios["split-3-t"]).toEqual({ leftWidth: 0.48, leftTopHeight: 0.25 });
  });
});

describe("resolveWorkspace", () => {
  it("resolves a stored quad layout without a tree to a 2x2 grid", () => {
    const config = resolveWorkspace(withConfig(root, stored({ layout: "quad" })), [root]);
    expect(config).toMatchObject({ dockPreset: "grid-2x2", layout: "split-3-col" });
    expect(listAllGroups(config.dockRoot)).toHaveLength(4);
  });

  it("builds a vertically split tree for split-vertical", () => {
    const pdf = child("d1", "w");
    const config = resolveWorkspace(withConfig(root, stored({ layout: "split-vertical" })), [
      root,
      pdf,
    ]);
    expect(config.dockRoot).toMatchObject({ type: "split", direction: "vertical" });
    expect(listDockTabs(config.dockRoot).map((t) => t.id)).toEqual(["w", "d1"]);
  });

  it("gives an old PDF document a canvas and page notes beside it when its scratch pad was open", () => {
    const pdf = doc("p", { title: "讲义.pdf", readingState: { scratchpadOpen: true } });
    const config = resolveWorkspace(pdf, [pdf]);
    expect(ids(config)).toEqual(["p", "canvas:p", "companion:p"]);
    expect(config).toMatchObject({ layout: "split-2", focusedDocId: "p", dockPreset: "split-2" });
    expect(config.resources[0]!.label).toBe("讲义");
    expect(listAllGroups(config.dockRoot).map((g) => g.tabs.map((t) => t.id))).toEqual([
      ["p", "canvas:p"],
      ["companion:p"],
    ]);
  });

  it("drops the companion with the last PDF and brings it back with a new one", () => {
    const pdf = child("d1", "w");
    const first = resolveWorkspace(root, [root, pdf]);
    expect(ids(first)).toContain("companion:w");
    const without = removeResource(first, "d1");
    expect(ids(without)).toEqual(["w"]);
    const added = addResource(without, { id: "d2", kind: "pdf", docId: "d2", label: "新" });
    const again = resolveWorkspace(withConfig(root, added), [root]);
    expect(ids(again)).toEqual(["w", "d2", "companion:w"]);
  });

  it.each([
    ["a folder", { groups: [{ id: "g", name: "资料", order: 0 }] }],
    [
      "a second resource",
      { resources: [{ id: "d1", kind: "pdf", docId: "d1", label: "a" }, canvas("c")] },
    ],
    ["a split layout", { layout: "split-2" }],
  ])("turns a quick-PDF workspace with %s into a workspace", (_, fields) => {
    const quick = stored({
      mode: "quick-pdf",
      resources: [{ id: "d1", kind: "pdf", docId: "d1", label: "a" }],
      panes: [{ paneId: "p0", resourceId: "d1" }],
      ...fields,
    });
    expect(resolveWorkspace(withConfig(root, quick), [root]).mode).toBe("workspace");
  });

  it("keeps a lone PDF in quick-PDF mode without a companion", () => {
    const quick = stored({
      mode: "quick-pdf",
      resources: [{ id: "d1", kind: "pdf", docId: "d1", label: "a" }],
      panes: [{ paneId: "p0", resourceId: "d1" }],
    });
    const config = resolveWorkspace(withConfig(root, quick), [root]);
    expect(config.mode).toBe("quick-pdf");
    expect(ids(config)).toEqual(["d1"]);
  });

  it.each([
    ["names no folder", [{ id: "a", name: "A", order: 0, parentId: "ghost" }]],
    [
      "is part of a loop",
      [
        { id: "a", name: "A", order: 0, parentId: "b" },
        { id: "b", name: "B", order: 1, parentId: "a" },
      ],
    ],
  ])("removes a folder parent that %s", (_, groups) => {
    const config = resolveWorkspace(withConfig(root, stored({ groups })), [root]);
    for (const g of config.groups!) expect(g).not.toHaveProperty("parentId");
  });

  it("drops the resource and the tabs of a trashed child", () => {
    const trashed = child("d1", "w", { trashedAt: 5 });
    const tree = group("p0", [tab("w"), { id: "d1", kind: "pdf", docId: "d1" }], "d1");
    const config = resolveWorkspace(
      withConfig(
        root,
        stored({
          resources: [stored({}).resources[0], { id: "d1", kind: "pdf", docId: "d1", label: "x" }],
          dockRoot: tree,
          activeGroupId: "p0",
        }),
      ),
      [root, trashed],
    );
    expect(ids(config)).toEqual(["w"]);
    expect(listDockTabs(config.dockRoot).map((t) => t.id)).toEqual(["w"]);
  });

  it("rebuilds a broken dock tree from the stored panes", () => {
    const broken = { type: "group", id: "p0", tabs: [{ id: "w" }], activeTabId: "w" };
    const config = resolveWorkspace(withConfig(root, stored({ dockRoot: broken })), [root]);
    expect(isValidDockTree(config.dockRoot)).toBe(true);
    expect(listDockTabs(config.dockRoot)).toEqual([
      { id: "w", kind: "canvas", canvasId: "w", title: "全局画布" },
    ]);
  });

  it("returns the stored configuration itself once it is resolved", () => {
    const first = resolveWorkspace(root, [root, child("d1", "w")]);
    expect(resolveWorkspace(withConfig(root, first), [root, child("d1", "w")])).toBe(first);
  });
});

describe("configurations from outside", () => {
  const good = [
    canvas("c1"),
    { id: "v1", kind: "video", label: "v", blobId: SHA, sourceBytes: 10 },
    { id: "web1", kind: "web", label: "站", url: "https://example.com/" },
  ];
  const resolvedIds = (extra: unknown) => {
    const config = resolveWorkspace(
      withConfig(root, stored({ resources: [...stored({}).resources, ...good, extra] })),
      [root],
    );
    return ids(config);
  };
  const kept = ["w", "c1", "v1", "web1"];

  it.each([
    ["a 63-digit blobId", { id: "i1", kind: "image", label: "i", blobId: "a".repeat(63) }],
    ["an upper-case blobId", { id: "i1", kind: "image", label: "i", blobId: "A".repeat(64) }],
    ["a javascript: url", { id: "w2", kind: "web", label: "x", url: "javascript:alert(1)" }],
    ["a private url", { id: "w2", kind: "web", label: "x", url: "http://10.0.0.1/" }],
    ["an unknown kind", { id: "z", kind: "iframe", label: "x" }],
    [
      "a repeated id",
      { id: "c1", kind: "canvas", label: "again", targetId: "workspace-canvas:w:c1" },
    ],
    ["an id that is not a string", { id: 7, kind: "canvas", label: "x" }],
    [
      "infinite sourceBytes",
      { id: "i1", kind: "image", label: "i", blobId: SHA, sourceBytes: Infinity },
    ],
    ["a non-numeric order", { id: "c2", kind: "canvas", label: "x", order: "1" }],
    [
      "a canvas on another kind of surface",
      { id: "c2", kind: "canvas", label: "x", targetId: "pdf-page:d:1" },
    ],
    [
      "a video stream without a drive id",
      { id: "v2", kind: "video", label: "v", externalSource: { provider: "baidu" } },
    ],
    ["not an object", "canvas"],
  ])("loses only the resource with %s", (_, extra) => {
    expect(resolvedIds(extra)).toEqual(kept);
  });

  it("drops a bad drive origin but keeps its resource", () => {
    const config = resolveWorkspace(
      withConfig(
        root,
        stored({
          resources: [
            ...stored({}).resources,
            canvas("c1", { externalOrigin: { provider: "ftp", remotePath: "/a" } as never }),
          ],
        }),
      ),
      [root],
    );
    expect(config.resources[1]).toEqual(canvas("c1"));
  });

  it("moves the resources of a folder that was left out to the root", () => {
    const config = resolveWorkspace(
      withConfig(
        root,
        stored({
          groups: [{ id: "g1", name: "  ", order: 0 }],
          resources: [...stored({}).resources, canvas("c1", { groupId: "g1" })],
        }),
      ),
      [root],
    );
    expect(config.groups).toEqual([]);
    expect(config.resources[1]!.groupId).toBeNull();
  });

  it("names what it left out", () => {
    const { problems } = normaliseWorkspaceConfig(
      stored({ resources: [{ id: "i1", kind: "image", label: "i", blobId: "x" }] }),
      root,
      [],
    );
    expect(problems).toEqual(["resource 0: blobId is not valid; left out"]);
  });

  it("keeps an image's marks and leaves out one whose mark lies outside it", () => {
    const mark = (x: number) => ({ id: "a1", kind: "pin", points: [{ x, y: 0.5 }] });
    const { config, problems } = normaliseWorkspaceConfig(
      stored({
        resources: [
          { id: "i1", kind: "image", label: "i", annotations: [mark(0.25)] },
          { id: "i2", kind: "image", label: "j", annotations: [mark(1.5)] },
        ],
      }),
      root,
      [],
    );
    expect(config.resources.find((r) => r.id === "i1")?.annotations).toEqual([mark(0.25)]);
    expect(problems).toEqual(["resource 1: annotations is not valid; left out"]);
  });
});

describe("legacy scratch surfaces", () => {
  const pdf = child("d1", "w", { title: "论文.pdf" });
  const docs = [root, pdf];

  it("asks about the surfaces of the root and its documents", () => {
    const config = resolveWorkspace(root, docs);
    expect(findLegacyScratchTargets(config, root, [pdf])).toEqual({
      legacyTargets: ["pdf-scratch-doc:w", "pdf-scratch-doc:d1"],
      primaryTarget: "board:w",
    });
  });

  it("lets an empty primary canvas take over a surface that holds strokes", () => {
    const config = resolveWorkspace(root, docs, new Set(["pdf-scratch-doc:d1"]));
    expect(config.resources.find((r) => r.id === "w")!.legacyTargetId).toBe("pdf-scratch-doc:d1");
  });

  it("makes a canvas of a surface with strokes and never makes it again once removed", () => {
    const existing = new Set(["pdf-scratch-doc:d1", "board:w"]);
    const config = resolveWorkspace(root, docs, existing);
    const legacy = config.resources.find((r) => r.id === "legacy-canvas:d1");
    expect(legacy).toMatchObject({
      kind: "canvas",
      legacyTargetId: "pdf-scratch-doc:d1",
      targetId: "workspace-canvas:w:legacy-canvas:d1",
      label: "全局画布 · 论文",
    });
    expect(listDockTabs(config.dockRoot).map((t) => t.id)).toContain("legacy-canvas:d1");
    const removed = removeResource(config, "legacy-canvas:d1");
    expect(removed.removedLegacyTargets).toEqual(["pdf-scratch-doc:d1"]);
    const again = resolveWorkspace(withConfig(root, removed), docs, existing);
    expect(ids(again)).not.toContain("legacy-canvas:d1");
  });

  it("turns a companion tab of a whole document into that document's canvas tab", () => {
    const legacyTree = group(
      "p0",
      [tab("w"), { id: "n", kind: "companion-notes", docId: "d1", scope: "doc" }],
      "n",
    );
    const config = resolveWorkspace(
      withConfig(
        root,
        stored({
          dockRoot: legacyTree,
          resources: [...stored({}).resources, { id: "d1", kind: "pdf", docId: "d1", label: "x" }],
        }),
      ),
      docs,
      new Set(["pdf-scratch-doc:d1", "board:w"]),
    );
    const shown = listDockTabs(config.dockRoot);
    expect(shown.find((t) => t.id === "n")).toEqual({
      id: "n",
      kind: "canvas",
      canvasId: "legacy-canvas:d1",
      title: "全局画布 · 论文",
    });
  });
});

// ---- resolving is stable ----------------------------------------------------------------

const resourceIds = ["w", "c1", "c2", "d1", "d2", "d3", "b1", "companion:w", "canvas:w"];
const kinds = ["canvas", "pdf", "docx", "blockdoc", "companion", "web", "image", "video", "iframe"];
const maybe = <T>(arb: fc.Arbitrary<T>) => fc.option(arb, { nil: undefined });
const resourceArb = fc.oneof(
  {
    weight: 5,
    arbitrary: fc.record(
      {
        id: fc.constantFrom(...resourceIds),
        kind: fc.constantFrom(...kinds),
        label: fc.oneof(fc.string({ maxLength: 4 }), fc.constant("专题画布"), fc.constant(" ")),
        docId: maybe(fc.constantFrom("d1", "d2", "d3", "w", "zz")),
        targetId: maybe(
          fc.constantFrom(
            "board:w",
            "board:b1",
            "workspace-canvas:w:c1",
            "pdf-scratch-doc:w",
            "pdf-scratch-doc:d1",
            "bad",
          ),
        ),
        legacyTargetId: maybe(fc.constantFrom("pdf-scratch-doc:d2")),
        url: maybe(fc.constantFrom("https://example.com/", "javascript:x", "10.0.0.1")),
        blobId: maybe(fc.constantFrom(SHA, "a".repeat(63))),
        groupId: maybe(fc.constantFrom("g1", "g2", "gx", null)),
        order: maybe(fc.integer({ min: -3, max: 3 })),
        junk: maybe(fc.jsonValue({ maxDepth: 1 })),
      },
      { requiredKeys: ["id", "kind", "label"] },
    ),
  },
  { weight: 1, arbitrary: fc.jsonValue({ maxDepth: 1 }) },
);
const groupArb = fc.record({
  id: fc.constantFrom("g1", "g2", "g3"),
  name: fc.constantFrom("A", "B", ""),
  order: fc.integer({ min: 0, max: 3 }),
  parentId: maybe(fc.constantFrom("g1", "g2", "g3", "gx", null)),
  externalMount: maybe(
    fc.constantFrom({ provider: "webdav", remotePath: "a//b/" }, { provider: "x" }),
  ),
});
const paneArb = fc.record(
  {
    paneId: fc.constantFrom("p0", "p1", "p2", ""),
    resourceId: fc.constantFrom(...resourceIds),
    companionScope: maybe(fc.constantFrom("page", "doc")),
    companionMode: maybe(fc.constantFrom("page", "canvas")),
    companionDocId: maybe(fc.constantFrom("d1", "d2")),
    pinnedPage: maybe(
      fc.constantFrom(
        null,
        { docId: "d1", pageId: 2, pageNumber: 2 },
        { docId: "d1", pageId: 0, pageNumber: 1 },
      ),
    ),
  },
  { requiredKeys: ["paneId", "resourceId"] },
);
const tabArb = fc.oneof(
  fc.constantFrom(...resourceIds).map((id) => tab(id)),
  fc.constantFrom("d1", "d2").map((d) => ({ id: d, kind: "pdf" as const, docId: d })),
  fc.constantFrom("d1", "d2").map((d) => ({
    id: `n-${d}`,
    kind: "companion-notes" as const,
    docId: d,
    scope: "doc" as const,
  })),
  fc.constant({ id: "web", kind: "web" as const, resourceId: "c2" }),
);
const treeArb = fc
  .tuple(
    fc.uniqueArray(tabArb, { selector: (t) => t.id, maxLength: 5 }),
    fc.constantFrom<DockPreset>("single", "split-2", "t-3", "cols-3", "grid-2x2"),
  )
  .map(([tabs, preset]) => applyDockPreset(group("p0", tabs), preset));
const configArb = fc.record(
  {
    resources: fc.array(resourceArb, { maxLength: 7 }),
    groups: fc.array(groupArb, { maxLength: 3 }),
    panes: fc.array(paneArb, { maxLength: 4 }),
    layout: fc.constantFrom("single", "split-2", "split-vertical", "quad", "triple", "cols-3", 7),
    ratios: fc.oneof(fc.jsonValue({ maxDepth: 2 }), fc.constant({ "split-2": [0.6, 0.6] })),
    dockRoot: fc.oneof(treeArb, fc.jsonValue({ maxDepth: 2 })),
    activeGroupId: fc.constantFrom("p0", "p1", "dock-group", 3),
    focusedPaneId: fc.constantFrom("p0", "p1"),
    focusedDocId: fc.constantFrom("d1", "d2", null, 1),
    mode: fc.constantFrom("workspace", "quick-pdf", "other"),
    removedLegacyTargets: fc.constantFrom(["pdf-scratch-doc:d1"], [], "x"),
    garbage: fc.jsonValue({ maxDepth: 2 }),
  },
  { requiredKeys: [] },
);
const libraryArb = fc.record({
  rootKind: fc.constantFrom("board", "pdf"),
  children: fc.subarray([
    child("d1", "w", { title: "一.pdf" }),
    child("d2", "w", { kind: "docx", title: "二.docx" }),
    child("d3", "w", { trashedAt: 9 }),
    board("b1", { parentWorkspaceId: "w" }),
  ]),
  existing: maybe(
    fc.subarray([
      "pdf-scratch-doc:w",
      "pdf-scratch-doc:d1",
      "pdf-scratch-doc:d2",
      "board:w",
      "workspace-canvas:w:c1",
    ]),
  ),
});

describe("resolving a resolved configuration", () => {
  it("gives equal JSON (the same object), whatever garbage was stored", () => {
    fc.assert(
      fc.property(configArb, libraryArb, (config, library) => {
        const r = library.rootKind === "board" ? board("w") : doc("w");
        const docs = [r, ...library.children];
        const existing = library.existing && new Set(library.existing);
        const once: ResolvedWorkspace = resolveWorkspace(withConfig(r, config), docs, existing);
        const twice = resolveWorkspace(withConfig(r, once), docs, existing);
        expect(JSON.stringify(twice)).toBe(JSON.stringify(once));
        expect(twice).toBe(once);
        expect(isValidDockTree(once.dockRoot)).toBe(true);
        expect(new Set(ids(once)).size).toBe(once.resources.length);
        expect(normaliseWorkspaceConfig(once as never, r, library.children).problems).toEqual([]);
      }),
      { numRuns: 400, seed: PROPERTY_SEED },
    );
  });
});

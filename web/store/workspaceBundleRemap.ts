// A workspace bundle with fresh ids for every document, row and link, and
// every reference rewritten to them, so that an import or a copy shares
// nothing with what it came from.
import { normalizePageFrame, type PageFrame } from "../core/boardContent";
import { newId } from "../core/ids";
import { documentIdOfTarget } from "../core/targetId";
import { normaliseTranscription, strokeSetHash } from "../db/normalise";
import { resolveWorkspace } from "../workspace/model/resolve";
import type { WorkspaceDocument } from "../workspace/model/types";
import { DOC_REF_LINK_PREFIX, docRefLink } from "./links";
import type { ContentItem } from "./types";
import type { BundleContent, WorkspaceBundle } from "./veltoPackage";

export const OUTSIDE_CONTENT = "备份包含工作区外的画布数据";

type Value = Record<string, unknown>;

const isRecord = (v: unknown): v is Value =>
  v !== null && typeof v === "object" && !Array.isArray(v);
const DERIVED_RESOURCE_PREFIXES = ["canvas:", "companion:", "legacy-canvas:"];
const CONTENT_FIELDS = ["strokes", "notes", "images", "clips", "docRefs", "pageFrames"] as const;

export interface RemapOptions {
  title?: string;
  folderId?: string | null;
  now?: number;
}

export interface Remapper {
  doc(id: unknown): unknown;
  resource(id: unknown): unknown;
  target(id: unknown): unknown;
  element(id: unknown): unknown;
}

function makeRemapper(docMap: Map<string, string>, elementMap: Map<string, string>): Remapper {
  const doc = (id: unknown) => (typeof id === "string" ? (docMap.get(id) ?? id) : id);
  const resource = (id: unknown) => {
    if (typeof id !== "string") return id;
    for (const prefix of DERIVED_RESOURCE_PREFIXES) {
      if (!id.startsWith(prefix)) continue;
      const mapped = docMap.get(id.slice(prefix.length));
      if (mapped) return prefix + mapped;
    }
    return docMap.get(id) ?? id;
  };
  const target = (id: unknown) => {
    if (typeof id !== "string") return id;
    const colon = id.indexOf(":");
    if (colon < 0) return id;
    const kind = id.slice(0, colon);
    const rest = id.slice(colon + 1);
    if (kind === "workspace-canvas") {
      const [ws, ...res] = rest.split(":");
      const mapped = docMap.get(ws ?? "");
      return mapped ? `workspace-canvas:${mapped}:${String(resource(res.join(":")))}` : id;
    }
    const owner = documentIdOfTarget(id);
    const mapped = docMap.get(owner);
    return mapped && rest.startsWith(owner) ? `${kind}:${mapped}${rest.slice(owner.length)}` : id;
  };
  const element = (id: unknown) => (typeof id === "string" ? (elementMap.get(id) ?? id) : id);
  return { doc, resource, target, element };
}

const mapField = (record: Value, field: string, map: (v: unknown) => unknown) =>
  record[field] === undefined ? record : { ...record, [field]: map(record[field]) };

function remapDockNode(node: unknown, m: Remapper): unknown {
  if (!isRecord(node)) return node;
  let next: Value = { ...node };
  if (Array.isArray(node.children)) next.children = node.children.map((c) => remapDockNode(c, m));
  if (Array.isArray(node.tabs))
    next.tabs = node.tabs.map((tab) => {
      if (!isRecord(tab)) return tab;
      let t = mapField(tab, "id", m.resource);
      t = mapField(t, "resourceId", m.resource);
      t = mapField(t, "canvasId", m.resource);
      return mapField(t, "docId", m.doc);
    });
  next = mapField(next, "activeTabId", m.resource);
  return next;
}

function remapBlockDoc(blockDoc: unknown, m: Remapper): unknown {
  if (!isRecord(blockDoc)) return blockDoc;
  const blocks = Array.isArray(blockDoc.blocks)
    ? blockDoc.blocks.map((block) => {
        if (!isRecord(block)) return block;
        let b = block;
        if (isRecord(b.mediaRef))
          b = { ...b, mediaRef: mapField(b.mediaRef, "resourceId", m.resource) };
        if (isRecord(b.canvasEmbed)) {
          const embed = mapField(
            mapField(b.canvasEmbed, "targetId", m.target),
            "resourceId",
            m.resource,
          );
          b = { ...b, canvasEmbed: embed };
        }
        return b;
      })
    : blockDoc.blocks;
  const quoteCards = Array.isArray(blockDoc.quoteCards)
    ? blockDoc.quoteCards.map((card) =>
        isRecord(card)
          ? mapField(mapField(card, "targetId", m.target), "canvasResourceId", m.resource)
          : card,
      )
    : blockDoc.quoteCards;
  return { ...blockDoc, blocks, quoteCards };
}

export function remapWorkspaceConfig(config: unknown, m: Remapper): unknown {
  if (!isRecord(config)) return config;
  const { detachedSourceSha256: _dropped, ...rest } = config;
  let next: Value = rest;
  if (Array.isArray(next.removedLegacyTargets))
    next.removedLegacyTargets = next.removedLegacyTargets.map(m.target);
  next = mapField(next, "focusedDocId", m.doc);
  if (Array.isArray(next.resources))
    next.resources = next.resources.map((resource) => {
      if (!isRecord(resource)) return resource;
      let r = mapField(resource, "id", m.resource);
      r = mapField(r, "docId", m.doc);
      r = mapField(r, "targetId", m.target);
      r = mapField(r, "legacyTargetId", m.target);
      return mapField(r, "blockDoc", (b) => remapBlockDoc(b, m));
    });
  if (Array.isArray(next.panes))
    next.panes = next.panes.map((pane) => {
      if (!isRecord(pane)) return pane;
      let p = mapField(pane, "resourceId", m.resource);
      p = mapField(p, "activeCanvasResourceId", m.resource);
      p = mapField(p, "companionDocId", m.doc);
      return isRecord(p.pinnedPage)
        ? { ...p, pinnedPage: mapField(p.pinnedPage, "docId", m.doc) }
        : p;
    });
  if (next.dockRoot !== undefined) next.dockRoot = remapDockNode(next.dockRoot, m);
  return next;
}

/** Recognition clusters: an "ocr:" cluster is named after the new id of its first stroke. */
function renameClusters(strokes: Value[]): Value[] {
  const names = new Map<string, string>();
  for (const stroke of strokes) {
    const old = stroke.cluster_id;
    if (typeof old !== "string" || names.has(old)) continue;
    const transcription = isRecord(stroke.transcription) ? stroke.transcription : undefined;
    const recognised = old.startsWith("ocr:") || transcription?.clusterId === old;
    names.set(old, recognised ? `ocr:${String(stroke.id)}` : newId());
  }
  const renamed = strokes.map((stroke) =>
    typeof stroke.cluster_id === "string"
      ? { ...stroke, cluster_id: names.get(stroke.cluster_id)! }
      : stroke,
  );
  const members = new Map<string, string[]>();
  for (const s of renamed)
    if (typeof s.cluster_id === "string")
      (members.get(s.cluster_id) ?? members.set(s.cluster_id, []).get(s.cluster_id)!).push(
        String(s.id),
      );
  return renamed.map((stroke) => {
    if (!isRecord(stroke.transcription)) return stroke;
    const transcription: Value = normaliseTranscription({ ...stroke.transcription });
    const cluster =
      typeof stroke.cluster_id === "string" ? members.get(stroke.cluster_id) : undefined;
    if (cluster) {
      transcription.clusterId = stroke.cluster_id;
      transcription.strokeCount = cluster.length;
      transcription.strokeHash = strokeSetHash(cluster);
    }
    return { ...stroke, transcription };
  });
}

export function remapWorkspaceBundle(
  bundle: WorkspaceBundle,
  options: RemapOptions = {},
): WorkspaceBundle {
  const now = options.now ?? Date.now();
  const docMap = new Map<string, string>();
  for (const doc of [bundle.document, ...bundle.childDocs]) docMap.set(doc.id, newId());
  const elementMap = new Map<string, string>();
  for (const field of CONTENT_FIELDS)
    for (const row of bundle.content[field] ?? []) elementMap.set(String(row.id), newId());
  const m = makeRemapper(docMap, elementMap);
  const rootId = docMap.get(bundle.document.id)!;

  const content = {} as Record<(typeof CONTENT_FIELDS)[number], Value[]>;
  const targets = new Set<string>();
  for (const field of CONTENT_FIELDS) {
    const rows = (bundle.content[field] ?? []).map((row) => {
      const targetId = m.target(row.targetId);
      if (targetId === row.targetId) throw new Error(OUTSIDE_CONTENT);
      targets.add(String(targetId));
      let next: Value = { ...row, id: elementMap.get(String(row.id)), targetId };
      if (field === "clips") next = mapField(next, "sourceDocId", m.doc);
      if (field === "docRefs" || field === "pageFrames") next = mapField(next, "docId", m.doc);
      if (field === "pageFrames")
        next = normalizePageFrame(next as unknown as PageFrame) as unknown as Value;
      return next;
    });
    content[field] = field === "strokes" ? renameClusters(rows) : rows;
  }

  const copyDoc = (doc: Value, isRoot: boolean): Value => {
    const { syncError: _e, ...rest } = structuredClone(doc);
    const next: Value = {
      ...rest,
      id: docMap.get(String(doc.id)),
      createdAt: now,
      updatedAt: now,
      lastOpenedAt: 0,
      pinned: false,
      trashedAt: null,
      syncState: "unsynced",
    };
    if (isRoot) {
      delete next.parentWorkspaceId;
      next.title = options.title ?? doc.title;
      next.folderId = options.folderId ?? null;
    } else {
      next.parentWorkspaceId = rootId;
      next.folderId = null;
    }
    if (Array.isArray(next.clusters))
      next.clusters = next.clusters.map((c) =>
        isRecord(c)
          ? {
              ...c,
              id: m.element(c.id),
              targetId: m.target(c.targetId),
              ...(Array.isArray(c.strokeIds) ? { strokeIds: c.strokeIds.map(m.element) } : {}),
            }
          : c,
      );
    return next;
  };
  const childDocs = bundle.childDocs.map((d) => copyDoc(d, false));
  let root = copyDoc(bundle.document, true);
  root.workspace = remapWorkspaceConfig(root.workspace, m);
  root = {
    ...root,
    workspace: resolveWorkspace(
      root as unknown as WorkspaceDocument,
      childDocs as unknown as WorkspaceDocument[],
      targets,
    ),
  };

  const spatialLinks = bundle.spatialLinks.map((link) => {
    const id = String(link.id);
    const derived = ["clip-link:", "doc-ref-link:"].find((p) => id.startsWith(p));
    const mapAnchor = (anchor: unknown) => {
      if (!isRecord(anchor) || typeof anchor.docId !== "string" || !docMap.has(anchor.docId))
        return anchor;
      return {
        ...anchor,
        docId: m.doc(anchor.docId),
        targetId: m.target(anchor.targetId),
        ...(Array.isArray(anchor.elementIds)
          ? { elementIds: anchor.elementIds.map(m.element) }
          : {}),
      };
    };
    return {
      ...link,
      id: derived ? derived + String(m.element(id.slice(derived.length))) : newId(),
      workspaceId: rootId,
      from: mapAnchor(link.from),
      to: mapAnchor(link.to),
    };
  });

  // A document card that came without its derived link gets one.
  const linked = new Set(spatialLinks.map((l) => l.id));
  for (const card of content.docRefs) {
    if (linked.has(DOC_REF_LINK_PREFIX + String(card.id))) continue;
    spatialLinks.push(
      docRefLink(rootId, card as unknown as ContentItem, Number(card.createdAt) || now) as never,
    );
  }

  return {
    document: root as WorkspaceBundle["document"],
    childDocs: childDocs as unknown as WorkspaceBundle["childDocs"],
    content: content as unknown as BundleContent,
    spatialLinks,
  };
}

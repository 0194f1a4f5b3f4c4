// Workspace resources: how they are made from documents, which surface a
// canvas draws on, the primary canvas, de-duplication and the companion rule.
import { newId } from "../../core/ids";
import { boardTarget, workspaceCanvasTarget } from "../../core/targetId";
import type { WorkspaceConfig, WorkspaceDocument, WorkspaceResource } from "./types";

export const PRIMARY_CANVAS_LABEL = "全局画布";
export const COMPANION_LABEL = "随页笔记";
export const COMPANION_ID_PREFIX = "companion:";
export const PRIMARY_CANVAS_ID_PREFIX = "canvas:";

const DOCUMENT_EXTENSION = /\.(pdf|pptx?|docx|velto)$/i;

/** A title without its file extension ("报告.pdf" -> "报告"). */
export function stripDocumentExtension(title: string): string {
  return title.trim().replace(DOCUMENT_EXTENSION, "").trim();
}

/** The label made from a document title: stripped, else the full title. */
export function labelFromTitle(title: string | undefined): string {
  const full = title ?? "";
  return stripDocumentExtension(full) || full;
}

export function isSourceResource(resource: WorkspaceResource): boolean {
  return resource.kind === "pdf" || resource.kind === "docx";
}

/** The document a pdf/docx resource shows. */
export function resourceDocumentId(resource: WorkspaceResource): string {
  return resource.docId ?? resource.id;
}

export function resourceFromDocument(doc: WorkspaceDocument): WorkspaceResource {
  const label = labelFromTitle(doc.title);
  const createdAt = doc.createdAt ?? 0;
  if (doc.kind === "board") {
    return {
      id: doc.id,
      kind: "canvas",
      targetId: boardTarget(doc.id),
      label,
      sourceType: "canvas",
      createdAt,
    };
  }
  const kind = doc.kind === "docx" ? "docx" : "pdf";
  return { id: doc.id, kind, docId: doc.id, label, sourceType: kind, createdAt };
}

export function newCanvasResource(
  workspaceId: string,
  label: string,
  createdAt: number = Date.now(),
  id: string = newId(),
): WorkspaceResource {
  return {
    id,
    kind: "canvas",
    targetId: workspaceCanvasTarget(workspaceId, id),
    label,
    sourceType: "canvas",
    createdAt,
  };
}

/** The surface a canvas draws on: its legacy surface when it has one. */
export function canvasTargetOf(resource: WorkspaceResource | undefined): string | undefined {
  if (resource?.kind !== "canvas") return undefined;
  return resource.legacyTargetId ?? resource.targetId;
}

/** The workspace's main canvas: "canvas:<id>" or the root board, else the first "全局画布". */
export function primaryCanvasOf(
  resources: readonly WorkspaceResource[],
  workspaceId: string,
): WorkspaceResource | undefined {
  const canvases = resources.filter((r) => r.kind === "canvas");
  return (
    canvases.find((r) => r.id === PRIMARY_CANVAS_ID_PREFIX + workspaceId || r.id === workspaceId) ??
    canvases.find((r) => r.label === PRIMARY_CANVAS_LABEL)
  );
}

function uniquenessKey(resource: WorkspaceResource): string {
  if (resource.kind === "companion") return "companion";
  if (isSourceResource(resource)) return `${resource.kind}\u0000${resourceDocumentId(resource)}`;
  const target = canvasTargetOf(resource);
  if (target !== undefined) return `canvas\u0000${target}`;
  return `${resource.kind}\u0000${resource.id}`;
}

/** The resources without later duplicates (the same list when there are none). */
export function uniqueResources(
  config: Pick<WorkspaceConfig, "resources">,
): readonly WorkspaceResource[] {
  const seen = new Set<string>();
  const out = config.resources.filter((r) => {
    const key = uniquenessKey(r);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
  return out.length === config.resources.length ? config.resources : out;
}

export function companionResource(workspaceId: string, createdAt: number): WorkspaceResource {
  return {
    id: COMPANION_ID_PREFIX + workspaceId,
    kind: "companion",
    label: COMPANION_LABEL,
    sourceType: "companion",
    createdAt,
  };
}

function keepsQuickPdf(config: WorkspaceConfig): boolean {
  return (
    config.resources.length === 1 &&
    config.resources[0]!.kind === "pdf" &&
    !config.groups?.length &&
    config.layout === "single"
  );
}

/** A workspace with PDF or DOCX resources has exactly one companion; one without has none. */
export function applyCompanionRule<C extends WorkspaceConfig>(
  config: C,
  workspaceId: string,
  createdAt: number,
): C {
  if (config.mode === "quick-pdf" && keepsQuickPdf(config)) return config;
  let next: C = config.mode === "quick-pdf" ? { ...config, mode: "workspace" } : config;
  const hasSource = next.resources.some(isSourceResource);
  const hasCompanion = next.resources.some((r) => r.kind === "companion");
  if (!hasSource && hasCompanion) {
    next = { ...next, resources: next.resources.filter((r) => r.kind !== "companion") };
  } else if (hasSource && !hasCompanion) {
    const companion = companionResource(workspaceId, createdAt);
    // The id is reserved for the companion; a resource squatting on it keeps the list unique.
    if (!next.resources.some((r) => r.id === companion.id)) {
      next = { ...next, resources: [...next.resources, companion] };
    }
  }
  return next;
}

// The field-by-field check of a stored workspace configuration. Stored
// configurations arrive from other devices, backups, other windows and share
// bundles, so every resource, folder and pane is checked on its own: a bad one
// is left out (and named in the problems), the rest is kept as it stands.
import {
  isBoolean,
  isFiniteNumber,
  isNonEmptyString,
  isOneOf,
  isRecord,
  isSafeInteger,
  optional,
  type UnknownRecord,
} from "../../core/guards";
import { ARTBOARD_PRESETS, isValidPaper } from "../../core/paper";
import { parseTargetId, targetKind } from "../../core/targetId";
import { parseWebAddress } from "../../media/model/webAddress";
import { normaliseBlockDoc } from "../../office/model/blockDoc";
import { keepIfEqual, keepListIfSame } from "./jsonEqual";
import {
  RESOURCE_KINDS,
  type ExternalMount,
  type ExternalOrigin,
  type ResourceGroup,
  type WorkspacePane,
  type WorkspaceResource,
} from "./types";

const SHA256_HEX = /^[0-9a-f]{64}$/;
export const isSha256 = (v: unknown) => typeof v === "string" && SHA256_HEX.test(v);
const isString = (v: unknown): v is string => typeof v === "string";
const isProvider = isOneOf(["baidu", "webdav"] as const);
const isKind = isOneOf(RESOURCE_KINDS);
const isNonNegative = (v: unknown) => isFiniteNumber(v) && v >= 0;
const isFsId = (v: unknown) => isString(v) || isFiniteNumber(v);
const CANVAS_SURFACES = new Set(["board", "workspace-canvas", "pdf-scratch-doc"]);

function isCanvasSurface(value: unknown): boolean {
  if (!isString(value)) return false;
  const target = parseTargetId(value);
  return target !== null && CANVAS_SURFACES.has(targetKind(target));
}

function isArtboard(value: unknown): boolean {
  return (
    isRecord(value) &&
    isString(value.preset) &&
    Object.hasOwn(ARTBOARD_PRESETS, value.preset) &&
    isFiniteNumber(value.width) &&
    isFiniteNumber(value.height) &&
    optional(value.x, isFiniteNumber) &&
    optional(value.y, isFiniteNumber)
  );
}

/** A copied file's drive origin with only its valid optional fields, or nothing. */
export function normaliseExternalOrigin(value: unknown): ExternalOrigin | undefined {
  if (!isRecord(value) || !isProvider(value.provider)) return undefined;
  if (!isString(value.remotePath) || !value.remotePath.trim()) return undefined;
  const next: ExternalOrigin = {
    provider: value.provider,
    remotePath: value.remotePath,
    ...(isNonEmptyString(value.connectionId) ? { connectionId: value.connectionId } : {}),
    ...(isFsId(value.fsId) ? { fsId: value.fsId as string | number } : {}),
    ...(isString(value.fileName) ? { fileName: value.fileName } : {}),
    ...(isNonNegative(value.size) ? { size: value.size as number } : {}),
  };
  return keepIfEqual(value as unknown as ExternalOrigin, next);
}

/** "/" followed by the non-empty segments. */
function normalRemotePath(path: string): string {
  return (
    "/" +
    path
      .split("/")
      .filter((s) => s.trim() !== "")
      .join("/")
  );
}

/** A mounted folder's drive with only its valid optional fields, or nothing. */
export function normaliseExternalMount(value: unknown): ExternalMount | undefined {
  if (!isRecord(value) || !isProvider(value.provider)) return undefined;
  if (!isString(value.remotePath) || !value.remotePath.trim()) return undefined;
  const next: ExternalMount = {
    provider: value.provider,
    remotePath: normalRemotePath(value.remotePath.trim()),
    ...(isNonEmptyString(value.connectionId) ? { connectionId: value.connectionId } : {}),
    ...(isNonEmptyString(value.label) ? { label: value.label } : {}),
    ...(isFiniteNumber(value.mountedAt) ? { mountedAt: value.mountedAt } : {}),
  };
  return keepIfEqual(value as unknown as ExternalMount, next);
}

function isExternalSource(value: unknown): boolean {
  if (!isRecord(value)) return false;
  const streamable =
    (value.provider === "baidu" && isFsId(value.fsId)) ||
    (value.provider === "webdav" && isNonEmptyString(value.connectionId));
  return (
    streamable &&
    optional(value.path, isString) &&
    optional(value.size, isNonNegative) &&
    optional(value.label, isString)
  );
}

const isFraction = (v: unknown) => isFiniteNumber(v) && v >= 0 && v <= 1;
const isAnnotationKind = isOneOf(["vel", "highlight", "pin"] as const);

function isAnnotationList(value: unknown): boolean {
  return (
    Array.isArray(value) &&
    value.every(
      (a) =>
        isRecord(a) &&
        isNonEmptyString(a.id) &&
        isAnnotationKind(a.kind) &&
        Array.isArray(a.points) &&
        a.points.every((p) => isRecord(p) && isFraction(p.x) && isFraction(p.y)),
    )
  );
}

/** The first wrong field of a resource, or nothing when it may be kept. */
function resourceProblem(r: UnknownRecord): string | undefined {
  if (!isNonEmptyString(r.id)) return "id is not a non-empty string";
  if (!isKind(r.kind)) return "kind is unknown";
  const checks: [string, boolean][] = [
    ["label", isString(r.label)],
    ["sourceType", optional(r.sourceType, isString)],
    ["createdAt", optional(r.createdAt, isFiniteNumber)],
    ["docId", optional(r.docId, isString)],
    ["documentId", optional(r.documentId, isString)],
    ["targetId", optional(r.targetId, isCanvasSurface)],
    ["legacyTargetId", optional(r.legacyTargetId, isCanvasSurface)],
    ["paperOverride", optional(r.paperOverride, isValidPaper)],
    ["artboard", optional(r.artboard, isArtboard)],
    [
      "url",
      r.kind === "web"
        ? isString(r.url) && parseWebAddress(r.url) !== undefined
        : optional(r.url, isString),
    ],
    ["blobId", optional(r.blobId, isSha256)],
    ["mimeType", optional(r.mimeType, isString)],
    ["sourceBytes", optional(r.sourceBytes, isNonNegative)],
    ["sourceLocalOnly", optional(r.sourceLocalOnly, (v) => v === true)],
    ["originalSourceSha256", optional(r.originalSourceSha256, isSha256)],
    ["externalSource", optional(r.externalSource, isExternalSource)],
    ["groupId", optional(r.groupId, (v) => v === null || isString(v))],
    ["order", optional(r.order, isFiniteNumber)],
    ["blockDoc", optional(r.blockDoc, isRecord)],
    ["annotations", optional(r.annotations, isAnnotationList)],
  ];
  const bad = checks.find(([, ok]) => !ok);
  return bad ? `${bad[0]} is not valid` : undefined;
}

function groupProblem(g: UnknownRecord): string | undefined {
  if (!isNonEmptyString(g.id)) return "id is not a non-empty string";
  if (!isString(g.name) || !g.name.trim()) return "name is empty";
  if (!isFiniteNumber(g.order)) return "order is not a finite number";
  if (!optional(g.parentId, (v) => v === null || isString(v))) return "parentId is not valid";
  if (!optional(g.collapsed, isBoolean)) return "collapsed is not a boolean";
  return undefined;
}

const isPositiveSafeInteger = (v: unknown) => isSafeInteger(v) && v > 0;

function isPinnedPage(value: unknown): boolean {
  return (
    isRecord(value) &&
    isString(value.docId) &&
    isPositiveSafeInteger(value.pageId) &&
    isPositiveSafeInteger(value.pageNumber)
  );
}

function paneProblem(p: UnknownRecord): string | undefined {
  const checks: [string, boolean][] = [
    ["paneId", isNonEmptyString(p.paneId)],
    ["resourceId", isString(p.resourceId)],
    ["activeCanvasResourceId", optional(p.activeCanvasResourceId, isString)],
    ["companionDocId", optional(p.companionDocId, isString)],
    ["companionScope", optional(p.companionScope, (v) => v === "page" || v === "doc")],
    ["companionMode", optional(p.companionMode, (v) => v === "page" || v === "canvas")],
  ];
  const bad = checks.find(([, ok]) => !ok);
  return bad ? `${bad[0]} is not valid` : undefined;
}

export interface CheckedParts {
  readonly resources: readonly WorkspaceResource[];
  readonly groups: readonly ResourceGroup[] | undefined;
  readonly panes: readonly WorkspacePane[];
  /** What was left out or dropped, in English, for logs. */
  readonly problems: readonly string[];
}

function checkList<T>(
  value: unknown,
  what: string,
  problems: string[],
  check: (entry: UnknownRecord, index: number) => T | string,
): readonly T[] {
  if (!Array.isArray(value)) {
    if (value !== undefined) problems.push(`${what}: not a list`);
    return [];
  }
  const out: T[] = [];
  value.forEach((entry, index) => {
    const result = isRecord(entry) ? check(entry, index) : "not an object";
    if (typeof result === "string") problems.push(`${what} ${index}: ${result}; left out`);
    else out.push(result);
  });
  return keepListIfSame(value as T[], out);
}

/**
 * The resources, folders and panes of a stored configuration that may be
 * kept. Resources of a folder that was left out go to the explorer's root, so
 * they stay visible.
 */
export function checkConfigParts(stored: UnknownRecord): CheckedParts {
  const problems: string[] = [];
  const groupIds = new Set<string>();
  const groups =
    stored.groups === undefined
      ? undefined
      : checkList<ResourceGroup>(stored.groups, "group", problems, (g) => {
          const problem = groupProblem(g);
          if (problem) return problem;
          if (groupIds.has(g.id as string)) return "id is repeated";
          groupIds.add(g.id as string);
          return g as unknown as ResourceGroup;
        });
  const leftOutGroups = new Set<string>();
  if (Array.isArray(stored.groups)) {
    for (const g of stored.groups) {
      if (isRecord(g) && isString(g.id) && !groups?.some((kept) => kept.id === g.id)) {
        leftOutGroups.add(g.id);
      }
    }
  }
  const resourceIds = new Set<string>();
  const resources = checkList<WorkspaceResource>(stored.resources, "resource", problems, (r) => {
    const problem = resourceProblem(r);
    if (problem) return problem;
    if (resourceIds.has(r.id as string)) return "id is repeated";
    resourceIds.add(r.id as string);
    let next = r as unknown as WorkspaceResource;
    if (r.externalOrigin !== undefined) {
      const origin = normaliseExternalOrigin(r.externalOrigin);
      if (!origin) problems.push(`resource ${String(r.id)}: externalOrigin dropped`);
      if (origin !== r.externalOrigin) {
        const { externalOrigin: _dropped, ...rest } = next;
        next = origin ? { ...rest, externalOrigin: origin } : rest;
      }
    }
    if (r.blockDoc !== undefined) {
      const doc = normaliseBlockDoc(r.blockDoc);
      if (doc !== r.blockDoc) {
        problems.push(
          `resource ${String(r.id)}: blockDoc ${doc ? "cut to its valid blocks" : "dropped"}`,
        );
        const { blockDoc: _dropped, ...rest } = next;
        next = doc ? { ...rest, blockDoc: doc } : rest;
      }
    }
    if (typeof next.groupId === "string" && leftOutGroups.has(next.groupId)) {
      next = { ...next, groupId: null };
    }
    return next;
  });
  const panes = checkList<WorkspacePane>(stored.panes, "pane", problems, (p) => {
    const problem = paneProblem(p);
    if (problem) return problem;
    if (p.pinnedPage !== undefined && p.pinnedPage !== null && !isPinnedPage(p.pinnedPage)) {
      return { ...(p as unknown as WorkspacePane), pinnedPage: null };
    }
    return p as unknown as WorkspacePane;
  });
  return { resources, groups, panes, problems };
}

// The ".velto" backup package: one workspace (or, in the older 1.0 form, one
// document) as a ZIP of a JSON manifest and the source files under their
// SHA-256. A package is outside input: the archive guard checks it before any
// entry is inflated, only the expected entry names are read, and every record
// passes its validator before anything is returned.
import JSZip from "jszip";
import { normalizePageFrame, type BoardContent, type PageFrame } from "../core/boardContent";
import { isValidLayerList, normalizeLayers } from "../core/layers";
import { isValidPaper } from "../core/paper";
import { targetBelongsToDocument } from "../core/targetId";
import { sha256Hex } from "../db/hash";
import { checkZipArchive, ZipGuardError } from "../db/zipGuard";
import { isValidDockTree } from "../workspace/model/dockTree";
import { ANCHOR_KINDS } from "../workspace/model/spatialLinks";
import { validateBoardContent } from "./clipboard";
import { isValidDocumentRecord, type DocumentRecord } from "./libraryRecords";

export const PACKAGE_MESSAGES = {
  incomplete: "工作区资料或布局不完整",
  badItems: "备份包含无效的画布数据",
  badLinks: "备份包含无效的空间链接",
  missingSource: "备份缺少原始文档文件",
  sourceMismatch: "备份中的原始文档校验失败",
  noManifest: "备份缺少 manifest.json",
  invalid20: "无效的 Velto 2.0 备份",
  invalid10: "无效的 Velto 1.0 备份",
  unreadable: "备份包已损坏或不安全，无法打开",
} as const;

export const missingSourceFileOf = (title: string) => `《${title}》缺少原始文档文件`;

export const LINK_ANCHOR_KINDS = ANCHOR_KINDS;

type Value = Record<string, unknown>;

export interface BundleContent {
  strokes: readonly Value[];
  notes: readonly Value[];
  images: readonly Value[];
  clips: readonly Value[];
  pageFrames: readonly Value[];
  docRefs?: readonly Value[];
}

export interface WorkspaceBundle {
  document: DocumentRecord & Value;
  childDocs: readonly (DocumentRecord & Value)[];
  content: BundleContent;
  spatialLinks: readonly Value[];
}

export interface ReadPackage20 {
  schemaVersion: "2.0";
  bundle: WorkspaceBundle;
  sources: Map<string, Uint8Array>;
  layers: ReturnType<typeof normalizeLayers>;
  paper: unknown;
  frames: unknown[];
  clusters: unknown[];
}

export interface ReadPackage10 {
  schemaVersion: "1.0";
  document: DocumentRecord & Value;
  content: BoardContent;
  layers: ReturnType<typeof normalizeLayers>;
  sourceBytes: Uint8Array | null;
  paper: unknown;
  frames: unknown[];
  clusters: unknown[];
}

export class PackageError extends Error {
  override readonly name = "PackageError";
}

const fail = (message: string): never => {
  throw new PackageError(message);
};

const isRecord = (v: unknown): v is Value =>
  v !== null && typeof v === "object" && !Array.isArray(v);
const isString = (v: unknown): v is string => typeof v === "string";
const isNonEmptyString = (v: unknown): v is string => typeof v === "string" && v !== "";
const SHA256 = /^[0-9a-f]{64}$/;
const HTTP_URL = /^https?:\/\//i;

// ---- consistency ------------------------------------------------------------

function docOf(bundle: WorkspaceBundle, id: unknown): Value | undefined {
  return [bundle.document, ...bundle.childDocs].find((d) => d.id === id);
}

function isValidExternalSource(resource: Value): boolean {
  const source = resource.externalSource;
  if (resource.kind !== "video" || !isRecord(source)) return false;
  const optionalString = (v: unknown) => v === undefined || isString(v);
  return (
    (source.provider === "baidu" || source.provider === "webdav") &&
    isNonEmptyString(source.path) &&
    optionalString(source.fsId) &&
    optionalString(source.connectionId) &&
    optionalString(source.label) &&
    (source.size === undefined ||
      (typeof source.size === "number" && Number.isFinite(source.size) && source.size >= 0))
  );
}

function isValidResource(bundle: WorkspaceBundle, resource: unknown): boolean {
  if (!isRecord(resource) || !isString(resource.id) || !isString(resource.label)) return false;
  if (resource.externalSource !== undefined) return isValidExternalSource(resource);
  switch (resource.kind) {
    case "pdf":
    case "docx":
      return docOf(bundle, resource.docId ?? resource.id)?.kind === resource.kind;
    case "blockdoc": {
      const doc = resource.blockDoc;
      return isRecord(doc) && Array.isArray(doc.blocks) && Array.isArray(doc.quoteCards);
    }
    case "companion":
      return true;
    case "web":
      return isString(resource.url) && HTTP_URL.test(resource.url);
    case "image":
    case "video":
      return isString(resource.blobId) && SHA256.test(resource.blobId.toLowerCase());
    case "canvas": {
      const targets = [resource.targetId, resource.legacyTargetId].filter((t) => t !== undefined);
      if (targets.length === 0) return false;
      return targets.every((t) => isString(t) && targetsBundle(bundle, t));
    }
    default:
      return false;
  }
}

function targetsBundle(bundle: WorkspaceBundle, targetId: string): boolean {
  return [bundle.document, ...bundle.childDocs].some((doc) =>
    targetBelongsToDocument(targetId, { id: doc.id, kind: doc.kind }),
  );
}

/** The consistency rules of a bundle; throws with the first rule it breaks. */
export function validateWorkspaceBundle(bundle: WorkspaceBundle): void {
  const root = bundle.document;
  const incomplete = () => fail(PACKAGE_MESSAGES.incomplete);
  if (root.parentWorkspaceId) incomplete();
  const ids = [root.id, ...bundle.childDocs.map((d) => d.id)];
  if (new Set(ids).size !== ids.length) incomplete();
  for (const child of bundle.childDocs)
    if (child.parentWorkspaceId !== root.id || child.trashedAt || child.workspace !== undefined)
      incomplete();
  const config = root.workspace;
  if (!isRecord(config) || !Array.isArray(config.resources) || !Array.isArray(config.panes))
    incomplete();
  const workspace = config as Value;
  if (workspace.dockRoot !== undefined && !isValidDockTree(workspace.dockRoot)) incomplete();
  for (const resource of workspace.resources as unknown[])
    if (!isValidResource(bundle, resource)) incomplete();

  for (const items of Object.values(bundle.content)) {
    if (!items) continue;
    const seen = new Set<unknown>();
    for (const item of items) {
      if (seen.has(item.id)) fail(PACKAGE_MESSAGES.badItems);
      seen.add(item.id);
      if (!isString(item.targetId) || !targetsBundle(bundle, item.targetId))
        fail(PACKAGE_MESSAGES.badItems);
    }
  }
  const linkIds = new Set<unknown>();
  for (const link of bundle.spatialLinks) {
    if (linkIds.has(link.id) || link.workspaceId !== root.id) fail(PACKAGE_MESSAGES.badLinks);
    linkIds.add(link.id);
  }
}

/** Every source file a bundle needs: hash → path inside the package. */
export function sourcesOfBundle(bundle: WorkspaceBundle): Map<string, string> {
  const out = new Map<string, string>();
  for (const doc of [bundle.document, ...bundle.childDocs]) {
    if (doc.kind === "board") continue;
    const hash = doc.sourceSha256;
    if (!isString(hash) || !SHA256.test(hash)) fail(missingSourceFileOf(doc.title));
    if (!out.has(hash as string)) out.set(hash as string, `sources/${hash}.${doc.kind}`);
  }
  const resources = isRecord(bundle.document.workspace)
    ? (bundle.document.workspace.resources as unknown[])
    : [];
  for (const resource of resources) {
    if (!isRecord(resource) || (resource.kind !== "image" && resource.kind !== "video")) continue;
    if (resource.externalSource !== undefined || !isString(resource.blobId)) continue;
    const hash = resource.blobId.toLowerCase();
    if (!out.has(hash)) out.set(hash, `sources/${hash}.${resource.kind}`);
  }
  return out;
}

// ---- records ----------------------------------------------------------------

function isFiniteNumber(v: unknown): v is number {
  return typeof v === "number" && Number.isFinite(v);
}

function isValidAnchor(anchor: unknown): boolean {
  if (!isRecord(anchor)) return false;
  const bbox = anchor.bbox;
  return (
    isNonEmptyString(anchor.docId) &&
    isString(anchor.targetId) &&
    (LINK_ANCHOR_KINDS as readonly unknown[]).includes(anchor.kind) &&
    isRecord(bbox) &&
    ["minX", "minY", "maxX", "maxY"].every((k) => isFiniteNumber(bbox[k])) &&
    (anchor.elementIds === undefined ||
      (Array.isArray(anchor.elementIds) && anchor.elementIds.every(isString)))
  );
}

export function isValidPackageLink(link: unknown): boolean {
  return (
    isRecord(link) &&
    isNonEmptyString(link.id) &&
    isFiniteNumber(link.createdAt) &&
    (link.kind === "link" || link.kind === "clip") &&
    isValidAnchor(link.from) &&
    isValidAnchor(link.to)
  );
}

/** The items of a manifest, each through its validator; null when one is wrong. */
function manifestItems(manifest: Value): BoardContent | null {
  return validateBoardContent({
    strokes: manifest.strokes,
    notes: manifest.notes,
    images: manifest.images,
    clips: manifest.clips,
    pageFrames: manifest.pageFrames ?? [],
    ...(manifest.docRefs !== undefined ? { docRefs: manifest.docRefs } : {}),
  });
}

interface Manifest20Records {
  root: DocumentRecord & Value;
  childDocs: (DocumentRecord & Value)[];
  spatialLinks: Value[];
  content: BoardContent;
}

/** The record checks of a 2.0 manifest; null when any record is wrong. */
function read20Records(manifest: Value): Manifest20Records | null {
  const { rootDoc, childDocs, spatialLinks } = manifest;
  if (!isValidDocumentRecord(rootDoc)) return null;
  if (!Array.isArray(childDocs) || !childDocs.every(isValidDocumentRecord)) return null;
  if (!Array.isArray(spatialLinks) || !spatialLinks.every(isValidPackageLink)) return null;
  const content = manifestItems(manifest);
  if (!content) return null;
  return {
    root: rootDoc as DocumentRecord & Value,
    childDocs: childDocs as (DocumentRecord & Value)[],
    spatialLinks: spatialLinks as Value[],
    content,
  };
}

function manifestOf(bundle: WorkspaceBundle): Value {
  const { content } = bundle;
  return {
    schemaVersion: "2.0",
    rootDoc: bundle.document,
    childDocs: bundle.childDocs,
    spatialLinks: bundle.spatialLinks,
    strokes: content.strokes,
    notes: content.notes,
    images: content.images,
    clips: content.clips,
    ...(content.docRefs ? { docRefs: content.docRefs } : {}),
    pageFrames: content.pageFrames.map((f) => normalizePageFrame(f as unknown as PageFrame)),
  };
}

// ---- writing ------------------------------------------------------------------

/** The archive of a bundle; `sources` maps a SHA-256 to that file's bytes. */
export async function writeVeltoPackage(
  bundle: WorkspaceBundle,
  sources: ReadonlyMap<string, Uint8Array>,
): Promise<Uint8Array> {
  validateWorkspaceBundle(bundle);
  const text = JSON.stringify(manifestOf(bundle));
  // What the reader would refuse is refused here, so a backup that succeeds reads back.
  if (!read20Records(JSON.parse(text) as Value)) fail(PACKAGE_MESSAGES.invalid20);
  const zip = new JSZip();
  zip.file("manifest.json", text);
  for (const [hash, path] of sourcesOfBundle(bundle)) {
    const bytes = sources.get(hash);
    if (!bytes) fail(PACKAGE_MESSAGES.missingSource);
    zip.file(path, bytes!);
  }
  return zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
}

// ---- reading ------------------------------------------------------------------

const ENTRY_NAME = /^(?:sources|source)\/[0-9a-f]{64}\.(?:pdf|docx|image|video)$/;

async function openArchive(input: Blob | Uint8Array): Promise<JSZip> {
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(await input.arrayBuffer());
  try {
    await checkZipArchive(bytes);
  } catch (error) {
    if (error instanceof ZipGuardError) fail(PACKAGE_MESSAGES.unreadable);
    throw error;
  }
  try {
    return await JSZip.loadAsync(bytes, { checkCRC32: true });
  } catch {
    return fail(PACKAGE_MESSAGES.unreadable);
  }
}

/** The bytes of one expected entry, looked up by name only; null when absent. */
async function entryBytes(zip: JSZip, name: string): Promise<Uint8Array | null> {
  if (name !== "manifest.json" && !ENTRY_NAME.test(name)) return null;
  const file = zip.file(name);
  if (!file || file.dir) return null;
  return file.async("uint8array");
}

async function checkedSource(zip: JSZip, path: string, hash: string): Promise<Uint8Array> {
  const bytes = await entryBytes(zip, path);
  if (!bytes) fail(PACKAGE_MESSAGES.missingSource);
  if ((await sha256Hex(bytes!)) !== hash) fail(PACKAGE_MESSAGES.sourceMismatch);
  return bytes!;
}

export async function readVeltoPackage(
  input: Blob | Uint8Array,
): Promise<ReadPackage20 | ReadPackage10> {
  const zip = await openArchive(input);
  const manifestBytes = await entryBytes(zip, "manifest.json");
  if (!manifestBytes) fail(PACKAGE_MESSAGES.noManifest);
  let manifest: unknown;
  try {
    manifest = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(manifestBytes!));
  } catch {
    manifest = null;
  }
  if (isRecord(manifest) && manifest.schemaVersion === "2.0") return read20(zip, manifest);
  return read10(zip, manifest);
}

async function read20(zip: JSZip, manifest: Value): Promise<ReadPackage20> {
  const records = read20Records(manifest);
  if (!records) return fail(PACKAGE_MESSAGES.invalid20);
  const { root, childDocs, spatialLinks, content } = records;
  const bundle: WorkspaceBundle = {
    document: root,
    childDocs,
    spatialLinks,
    content: content as unknown as BundleContent,
  };
  validateWorkspaceBundle(bundle);
  const sources = new Map<string, Uint8Array>();
  for (const [hash, path] of sourcesOfBundle(bundle))
    sources.set(hash, await checkedSource(zip, path, hash));
  return {
    schemaVersion: "2.0",
    bundle,
    sources,
    layers: normalizeLayers(root.layers),
    paper: root.paper,
    frames: Array.isArray(root.frames) ? root.frames : [],
    clusters: Array.isArray(root.clusters) ? root.clusters : [],
  };
}

async function read10(zip: JSZip, manifest: unknown): Promise<ReadPackage10> {
  const m = isRecord(manifest) ? manifest : {};
  const document = m.document;
  if (
    m.schemaVersion !== "1.0" ||
    !isValidDocumentRecord(document) ||
    !isValidLayerList(m.layers) ||
    (m.paper !== undefined && !isValidPaper(m.paper)) ||
    !Array.isArray(m.frames) ||
    !Array.isArray(m.clusters) ||
    m.sourceSha256 !== document.sourceSha256
  )
    return fail(PACKAGE_MESSAGES.invalid10);
  const doc = document as DocumentRecord & Value;
  const content = manifestItems(m);
  if (!content) return fail(PACKAGE_MESSAGES.badItems);
  const items = [
    ...content.strokes,
    ...content.notes,
    ...content.images,
    ...content.clips,
    ...content.pageFrames,
    ...(content.docRefs ?? []),
  ] as unknown as Value[];
  const owner = { id: doc.id, kind: doc.kind };
  if (!items.every((i) => isString(i.targetId) && targetBelongsToDocument(i.targetId, owner)))
    fail(PACKAGE_MESSAGES.badItems);
  let sourceBytes: Uint8Array | null = null;
  if (doc.kind !== "board") {
    const hash = doc.sourceSha256 as string;
    sourceBytes = await checkedSource(zip, `source/${hash}.${doc.kind}`, hash);
  }
  return {
    schemaVersion: "1.0",
    document: doc,
    content,
    layers: normalizeLayers(doc.layers ?? m.layers),
    sourceBytes,
    paper: m.paper,
    frames: m.frames,
    clusters: m.clusters,
  };
}

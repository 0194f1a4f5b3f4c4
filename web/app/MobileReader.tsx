// The phone-width reader: pick a workspace, read its text notes or one of its
// resources, and add photos from the camera or the photo library. Nothing is
// edited.
import { useMemo, useRef, useState, type ChangeEvent } from "react";
import { BookOpen, Camera, ImagePlus, Monitor } from "lucide-react";
import { GlassSurface } from "../kit/glass/GlassSurface";
import { GlassSelect } from "../kit/glass/GlassSelect";
import { GlassButton } from "../kit/ui/GlassButton";
import { NoteContent } from "../canvas/ui/NoteContent";
import type { Bounds, CanvasEmbed, MediaRef } from "../office/model/blockDoc";
import { BlockDocumentReader } from "../office/ui/BlockViews";
import { insertBlockAfter, mediaRefBlock } from "../office/model/blockDoc";
import { blockDocOf, updateBlockDocument } from "../office/ui/blockDocOps";
import { CanvasRegionPreview } from "../office/ui/CanvasRegionPreview";
import { cameraStore } from "../store/slices/workspaceViewState";
import { useVelStore } from "../store/useVelStore";
import type { LibraryDocument, ResourceFile } from "../store/slices/workspaceTypes";
import { resolveWorkspace } from "../workspace/model/resolve";
import { canvasTargetOf, resourceDocumentId } from "../workspace/model/resources";
import { findDocument } from "../workspace/model/documents";
import { openResourceAnchor } from "../canvas/ui/docRefActions";
import { mediaReferenceToAnchor } from "../media/ui/mediaReferences";
import { asAnchor, type IncomingNavigation } from "../workspace/ui/workspaceLinks";
import { resourceForTab } from "../workspace/model/dockConfig";
import { listAllGroups } from "../workspace/model/dockTree";
import { WorkspacePaneView } from "../workspace/ui/WorkspacePaneView";
import type { WorkspaceDocument, WorkspaceResource } from "../workspace/model/types";
import {
  MOBILE_READER_PANE,
  RESOURCE_MISSING,
  cameraOnBounds,
  photoProblem,
  readerNotes,
  readerResources,
  referencedPage,
} from "./mobileReader";

const LIBRARY = "__library__";
const ALL_NOTES = "__notes__";

export interface MobileReaderProps {
  readonly workspace: LibraryDocument | null;
  readonly onOpenWorkspace: (id: string) => void;
  readonly onLibrary: () => void;
  readonly onDesktop: () => void;
  /** An expired sign-in while a document loads: the host signs in again. */
  readonly onAuthExpired?: () => void;
}

function BlockDocumentView(props: {
  readonly resource: WorkspaceResource;
  readonly onJumpToMedia: (ref: MediaRef) => void;
  readonly onJumpToCanvas: (embed: CanvasEmbed) => void;
}) {
  const data = blockDocOf(props.resource);
  // A new document holds one blank paragraph: that is no content either.
  const blank = !data || data.blocks.every((b) => b.type === "paragraph" && !b.text.trim());
  if (blank) return <p className="mobile-reader-empty">暂无内容</p>;
  return (
    <BlockDocumentReader
      title={props.resource.label}
      data={data}
      onJumpToMedia={props.onJumpToMedia}
      onJumpToCanvas={props.onJumpToCanvas}
      renderCanvasPreview={(embed) => <CanvasRegionPreview embed={embed} />}
    />
  );
}

export function MobileReader({
  workspace,
  onOpenWorkspace,
  onLibrary,
  onDesktop,
  onAuthExpired,
}: MobileReaderProps) {
  const documents = useVelStore((s) => s.documents);
  const notesByTarget = useVelStore((s) => s.notesByTarget);
  const [chosen, setChosen] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [attach, setAttach] = useState(false);
  const [navigation, setNavigation] = useState<IncomingNavigation | null>(null);
  const library = useRef<HTMLInputElement>(null);
  const camera = useRef<HTMLInputElement>(null);

  const workspaces = documents.filter(
    (d) => d.kind === "workspace" && d.trashedAt == null && !d.parentWorkspaceId,
  );
  const { config, resources, documentIds } = useMemo(() => {
    if (!workspace) return { config: null, resources: [], documentIds: new Set<string>() };
    const config = resolveWorkspace(
      workspace as unknown as WorkspaceDocument,
      documents as unknown as readonly WorkspaceDocument[],
    );
    const ids = new Set([workspace.id]);
    for (const r of config.resources) if (r.docId) ids.add(r.docId);
    for (const d of documents) if (d.parentWorkspaceId === workspace.id) ids.add(d.id);
    return { config, resources: readerResources(config.resources), documentIds: ids };
  }, [workspace, documents]);
  // Nothing chosen: the focused pane's resource, but a canvas reads as its notes.
  const focusedId = useMemo(() => {
    if (!config) return null;
    const group = listAllGroups(config.dockRoot).find((g) => g.id === config.activeGroupId);
    const tab = group?.tabs.find((t) => t.id === group.activeTabId);
    const resource = tab ? resourceForTab(tab, config) : undefined;
    return resource && resource.kind !== "canvas" ? resource.id : null;
  }, [config]);
  const shownId = chosen === ALL_NOTES ? null : (chosen ?? focusedId);
  const shown = resources.find((r) => r.resource.id === shownId) ?? null;

  const choose = (id: string) => {
    setError("");
    setAttach(false);
    setNavigation(null);
    setChosen(id);
  };

  const addPhoto = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = "";
    if (!file || !workspace || busy) return;
    const problem = photoProblem(file);
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    setError("");
    try {
      const photo: ResourceFile = { kind: "image", title: file.name || "照片", blob: file };
      const added = await useVelStore.getState().addWorkspaceResource(workspace.id, photo);
      if (!added) throw new Error("not added");
      const into = attach && shown?.resource.kind === "blockdoc" ? shown.resource.id : null;
      if (!into) {
        setChosen(added.id);
        return;
      }
      // The photo is stored; only its block is missing when this fails.
      const block = mediaRefBlock({ kind: "image", resourceId: added.id, title: added.label });
      await updateBlockDocument(workspace.id, into, (d) => insertBlockAfter(d, null, block)).catch(
        () => setError("照片已保存到工作区，未能插入块文档"),
      );
    } catch {
      setError("照片保存失败，请检查设备存储空间后重试");
    } finally {
      setBusy(false);
    }
  };

  // A block document's reference: open what it names, a canvas on its region.
  const jump = (resourceId: string, target?: string, bounds?: Bounds) => {
    const resource = resources.find((r) => r.resource.id === resourceId)?.resource;
    if (!resource || !workspace) {
      setError(RESOURCE_MISSING);
      return;
    }
    const surface = resource.kind === "canvas" ? canvasTargetOf(resource) : target;
    if (surface && bounds) {
      const view = { width: window.innerWidth, height: window.innerHeight };
      cameraStore().save(surface, cameraOnBounds(bounds, view), MOBILE_READER_PANE);
    }
    choose(resourceId);
    if (resource.kind === "companion" && target) {
      const to = asAnchor({ docId: workspace.id, targetId: target, kind: "canvas-selection" });
      setNavigation({ workspaceId: workspace.id, target: to });
    }
  };

  // A PDF page opens at that page; a video or picture seeks once its pane listens.
  const jumpToMedia = (ref: MediaRef) => {
    const resource = resources.find((r) => r.resource.id === ref.resourceId)?.resource;
    if (!resource || !workspace) {
      setError(RESOURCE_MISSING);
      return;
    }
    choose(resource.id);
    const anchor = mediaReferenceToAnchor(workspace.id, resource, ref);
    if (ref.kind === "pdf") {
      const docId = resourceDocumentId(resource);
      const doc = findDocument(documents as unknown as readonly WorkspaceDocument[], docId);
      const page = referencedPage(ref, doc);
      // Held by the store before the reader opens, so it wins over the saved reading place;
      // a reference to the whole page has no region to centre.
      useVelStore
        .getState()
        .requestPdfJump(page, ref.bounds ? anchor.bbox : undefined, docId, MOBILE_READER_PANE);
      setNavigation({
        workspaceId: workspace.id,
        target: { ...asAnchor(anchor), pageNumber: page },
      });
      return;
    }
    void openResourceAnchor(workspace.id, { ...anchor }, MOBILE_READER_PANE, true);
  };

  const createWorkspace = () => {
    setError("");
    useVelStore
      .getState()
      .createWorkspace()
      .catch(() => setError("无法创建工作区"));
  };

  const notes = workspace && !shown ? readerNotes(notesByTarget, documentIds) : [];
  const contentLabel = shown ? shown.resource.label : "笔记";
  return (
    <main className="mobile-reader" aria-label="移动阅读">
      <GlassSurface tier="control" className="mobile-reader-bar">
        <GlassSelect
          ariaLabel="切换工作区"
          value={workspace?.id ?? LIBRARY}
          disabled={busy}
          options={[
            { value: LIBRARY, label: "书架" },
            ...workspaces.map((w) => ({ value: w.id, label: w.title })),
          ]}
          onChange={(value) => (value === LIBRARY ? onLibrary() : onOpenWorkspace(value))}
        />
        <GlassButton
          size="lg"
          iconOnly
          aria-label="切换到桌面版"
          title="切换到桌面版"
          onClick={onDesktop}
        >
          <Monitor size={18} aria-hidden="true" />
        </GlassButton>
      </GlassSurface>
      <section
        key={shown?.resource.id ?? ALL_NOTES}
        className="mobile-reader-content"
        aria-label={contentLabel}
      >
        {!workspace ? (
          <div className="mobile-reader-empty">
            <h1>书架</h1>
            <GlassButton size="lg" variant="prominent" onClick={createWorkspace}>
              新建工作区
            </GlassButton>
            {workspaces.map((w) => (
              <button
                key={w.id}
                type="button"
                className="mobile-library-item"
                onClick={() => onOpenWorkspace(w.id)}
              >
                <BookOpen size={16} aria-hidden="true" />
                {w.title}
              </button>
            ))}
          </div>
        ) : shown?.resource.kind === "blockdoc" ? (
          <BlockDocumentView
            resource={shown.resource}
            onJumpToMedia={jumpToMedia}
            onJumpToCanvas={(embed) => jump(embed.resourceId, embed.targetId, embed.bounds)}
          />
        ) : shown && config ? (
          <WorkspacePaneView
            workspaceId={workspace.id}
            resource={shown.resource}
            config={config}
            documents={documents as unknown as readonly WorkspaceDocument[]}
            paneId={MOBILE_READER_PANE}
            incomingNavigation={navigation}
            {...(onAuthExpired ? { onAuthExpired } : {})}
            onMessage={setError}
          />
        ) : notes.length ? (
          notes.map((note) => (
            <article key={note.id} className="mobile-reader-note">
              <NoteContent
                className="vel-markdown"
                text={note.content}
                fontSize={note.fontSize ?? 16}
                spacing={0}
                mathNotes={false}
              />
            </article>
          ))
        ) : (
          <p className="mobile-reader-empty">暂无文字笔记</p>
        )}
      </section>
      {error ? (
        <p className="mobile-reader-error" role="alert">
          {error}
        </p>
      ) : null}
      {workspace ? (
        <GlassSurface tier="control" className="mobile-reader-bar">
          {shown?.resource.kind === "blockdoc" ? (
            <label className="mobile-attach">
              <input
                type="checkbox"
                checked={attach}
                disabled={busy}
                onChange={(e) => setAttach(e.target.checked)}
              />
              将照片插入当前块文档
            </label>
          ) : null}
          <GlassSelect
            ariaLabel="切换资料"
            value={shown?.resource.id ?? ALL_NOTES}
            disabled={busy}
            options={[
              { value: ALL_NOTES, label: "全部文字笔记" },
              ...resources.map((r) => ({ value: r.resource.id, label: r.label })),
            ]}
            onChange={(value) => choose(value)}
          />
          {(
            [
              [library, "选择照片文件", undefined],
              [camera, "拍摄照片", "environment"],
            ] as const
          ).map(([ref, label, capture]) => (
            <input
              key={label}
              ref={ref}
              type="file"
              accept="image/*"
              {...(capture ? { capture } : {})}
              hidden
              aria-label={label}
              disabled={busy}
              onChange={(e) => void addPhoto(e)}
            />
          ))}
          <GlassButton
            size="lg"
            iconOnly
            aria-label="从相册选择"
            title="从相册选择"
            disabled={busy}
            onClick={() => library.current?.click()}
          >
            <ImagePlus size={18} aria-hidden="true" />
          </GlassButton>
          <GlassButton
            size="lg"
            variant="prominent"
            disabled={busy}
            onClick={() => camera.current?.click()}
          >
            <Camera size={18} aria-hidden="true" />
            {busy ? "保存中" : "拍照"}
          </GlassButton>
        </GlassSurface>
      ) : null}
    </main>
  );
}

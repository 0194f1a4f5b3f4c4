// The layers panel: mode, new layers, the author filter and one row per layer
// with visibility, lock, opacity, rename, order and delete.
import { useMemo, useRef, useState, type DragEvent, type KeyboardEvent } from "react";
import { useShallow } from "zustand/react/shallow";
import {
  ArrowDown,
  ArrowUp,
  Eye,
  EyeOff,
  GripVertical,
  Lock,
  LockOpen,
  Pencil,
  Trash2,
} from "lucide-react";
import { GlassSegmented } from "../../kit/glass/GlassSegmented";
import { GlassSlider } from "../../kit/glass/GlassSlider";
import { GlassSurface } from "../../kit/glass/GlassSurface";
import { GlassButton } from "../../kit/ui/GlassButton";
import { layerStateOf } from "../../store/guards";
import { viewerId } from "../../store/slices/layers";
import { useVelStore } from "../../store/useVelStore";
import { normalizeLayers, type Layer, type LayerMode } from "../../core/layers";
import { authorColor, layerPanelModel, type PanelAuthor, type PanelLayer } from "./layerPanelModel";
import "./layerPanel.css";

export const LAYER_DRAG_TYPE = "application/x-velto-layer";

export interface LayerPanelProps {
  /** The document whose layers are shown; null for the board without a document. */
  readonly ownerDocId: string | null;
  readonly resourceKind: string;
  readonly targetId?: string;
}

const MODE_OPTIONS = [
  { value: "auto" as const, label: "自动" },
  { value: "manual" as const, label: "手动" },
];

export function LayerPanel(props: LayerPanelProps) {
  // A new owner or resource kind starts with fresh panel state.
  return <LayerPanelBody key={`${props.ownerDocId}|${props.resourceKind}`} {...props} />;
}

function LayerPanelBody({ ownerDocId, resourceKind, targetId }: LayerPanelProps) {
  const s = useVelStore(
    useShallow((st) => ({
      documents: st.documents,
      activeTabId: st.activeTabId,
      layers: st.layers,
      layerMode: st.layerMode,
      activeLayerId: st.activeLayerId,
      activeTool: st.activeTool,
      strokesByTarget: st.strokesByTarget,
      notesByTarget: st.notesByTarget,
      clipsByTarget: st.clipsByTarget,
      docRefsByTarget: st.docRefsByTarget,
      pageFramesByTarget: st.pageFramesByTarget,
      imagesByTarget: st.imagesByTarget,
      hiddenAuthorIds: st.hiddenAuthorIds,
      highlightedAuthorId: st.highlightedAuthorId,
      isSharedWorkspace: st.isSharedWorkspace,
      protectOwnerLayer: st.protectOwnerLayer,
      workspaceOwnerUserId: st.workspaceOwnerUserId,
      workspaceSettings: st.workspaceSettings,
    })),
  );
  const actions = useVelStore.getState();
  const [showEmpty, setShowEmpty] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  // undefined: the current layer's slider is open until the user closes it.
  const [sliderFor, setSliderFor] = useState<string | null | undefined>(undefined);
  const [dragSource, setDragSource] = useState<string | null>(null);
  const [dragTarget, setDragTarget] = useState<string | null>(null);

  const layerState = layerStateOf(s, ownerDocId);
  const mode: LayerMode = layerState.layerMode ?? "auto";
  const model = useMemo(
    () =>
      layerPanelModel(
        {
          layers: normalizeLayers(layerState.layers),
          layerMode: mode,
          activeLayerId: layerState.activeLayerId,
          activeTool: s.activeTool,
          ownerDocId,
          resourceKind,
          targetId: targetId ?? `board:${ownerDocId}`,
          content: s,
          viewerId: viewerId(useVelStore.getState()),
          isSharedWorkspace: s.isSharedWorkspace,
          protectOwnerLayer: s.protectOwnerLayer,
          workspaceOwnerUserId: s.workspaceOwnerUserId,
        },
        showEmpty,
      ),
    [
      s,
      layerState.layers,
      layerState.activeLayerId,
      mode,
      ownerDocId,
      resourceKind,
      targetId,
      showEmpty,
    ],
  );
  const openSlider = sliderFor === undefined ? model.currentLayerId : sliderFor;

  const stopTab = (e: KeyboardEvent) => {
    if (e.key === "Tab") e.stopPropagation();
  };

  return (
    <GlassSurface
      as="section"
      tier="modal"
      bucket="lg-refract-card"
      className="vel-layer-controls"
      data-wheel-zone="layer-panel"
      data-layer-mode={mode}
      aria-label="图层设置"
      onKeyDown={stopTab}
    >
      <header className="vel-layer-header">
        <h2>图层</h2>
        <GlassSegmented
          options={MODE_OPTIONS}
          value={mode}
          onChange={(m) => actions.setLayerMode(m, ownerDocId)}
          ariaLabel="图层模式"
          compact
        />
        <GlassButton
          size="sm"
          aria-label="新建图层"
          onClick={() => actions.createLayer(ownerDocId)}
        >
          新建
        </GlassButton>
        <GlassButton size="sm" onClick={() => actions.createPrivateDraftLayer(ownerDocId)}>
          新建私有草稿层
        </GlassButton>
      </header>

      {model.authors.length > 0 && (
        <AuthorFilter
          authors={model.authors}
          hidden={s.hiddenAuthorIds}
          highlighted={s.highlightedAuthorId}
        />
      )}

      <ol className="vel-layer-list">
        {model.rows.map((row, i) => (
          <LayerRow
            key={row.layer.id}
            row={row}
            first={i === 0}
            last={i === model.rows.length - 1}
            renaming={renaming === row.layer.id}
            sliderOpen={openSlider === row.layer.id}
            dropTarget={dragTarget === row.layer.id}
            onSelect={() => actions.selectLayer(row.layer.id, ownerDocId)}
            onStartRename={() => setRenaming(row.layer.id)}
            onEndRename={(name) => {
              setRenaming(null);
              if (name !== null) actions.renameLayer(row.layer.id, name, ownerDocId);
            }}
            onToggleSlider={() => setSliderFor(openSlider === row.layer.id ? null : row.layer.id)}
            onMove={(offset) => {
              const other = model.rows[i + offset];
              if (other) actions.reorderLayer(row.layer.id, other.layer.id, ownerDocId);
            }}
            docId={ownerDocId}
            drag={{
              start: (e) => {
                e.dataTransfer.setData(LAYER_DRAG_TYPE, row.layer.id);
                e.dataTransfer.effectAllowed = "move";
                setDragSource(row.layer.id);
              },
              over: (e) => {
                if (!dragSource || !e.dataTransfer.types.includes(LAYER_DRAG_TYPE)) return;
                e.preventDefault();
                e.dataTransfer.dropEffect = "move";
                if (dragTarget !== row.layer.id) setDragTarget(row.layer.id);
              },
              leave: () => setDragTarget((t) => (t === row.layer.id ? null : t)),
              drop: (e) => {
                const source = e.dataTransfer.getData(LAYER_DRAG_TYPE) || dragSource;
                e.preventDefault();
                setDragTarget(null);
                setDragSource(null);
                if (source) actions.reorderLayer(source, row.layer.id, ownerDocId);
              },
              end: () => {
                setDragSource(null);
                setDragTarget(null);
              },
            }}
          />
        ))}
      </ol>

      {mode === "auto" && model.emptyCount > 0 && (
        <footer className="vel-layer-footer">
          <GlassButton size="sm" variant="ghost" onClick={() => setShowEmpty((v) => !v)}>
            {showEmpty ? "收起空图层" : `显示空图层 (${model.emptyCount})`}
          </GlassButton>
        </footer>
      )}
    </GlassSurface>
  );
}

function AuthorFilter({
  authors,
  hidden,
  highlighted,
}: {
  authors: readonly PanelAuthor[];
  hidden: readonly string[];
  highlighted: string | null;
}) {
  const actions = useVelStore.getState();
  return (
    <div className="vel-layer-authors">
      <div className="vel-layer-caption">作者筛选</div>
      <ul>
        {authors.map((a) => {
          const shown = !hidden.includes(a.id);
          const lit = highlighted === a.id;
          return (
            <li key={a.id}>
              <button
                type="button"
                className="vel-layer-author"
                title={`高亮 ${a.name}`}
                aria-pressed={lit}
                onClick={() => actions.setHighlightedAuthorId(lit ? null : a.id)}
              >
                <span className="vel-author-dot" style={{ background: authorColor(a.id) }} />
                <span className="vel-author-name">{a.name}</span>
                <span className="vel-author-role">{a.isOwner ? "所有者" : "协作者"}</span>
                {a.count !== undefined && <span className="vel-author-count">{a.count}</span>}
              </button>
              <GlassButton
                size="sm"
                iconOnly
                variant="ghost"
                aria-label={`${shown ? "隐藏" : "显示"} ${a.name}`}
                aria-pressed={shown}
                onClick={() => actions.toggleAuthorVisibility(a.id)}
              >
                {shown ? <Eye size={14} /> : <EyeOff size={14} />}
              </GlassButton>
            </li>
          );
        })}
      </ul>
      {highlighted !== null && (
        <GlassButton size="sm" variant="ghost" onClick={() => actions.setHighlightedAuthorId(null)}>
          显示全部作者
        </GlassButton>
      )}
      {hidden.length > 0 && (
        <GlassButton size="sm" variant="ghost" onClick={() => actions.resetAuthorFilter()}>
          显示所有笔迹
        </GlassButton>
      )}
    </div>
  );
}

interface RowProps {
  row: PanelLayer;
  first: boolean;
  last: boolean;
  renaming: boolean;
  sliderOpen: boolean;
  dropTarget: boolean;
  docId: string | null;
  onSelect(): void;
  onStartRename(): void;
  onEndRename(name: string | null): void;
  onToggleSlider(): void;
  onMove(offset: -1 | 1): void;
  drag: {
    start(e: DragEvent): void;
    over(e: DragEvent): void;
    leave(): void;
    drop(e: DragEvent): void;
    end(): void;
  };
}

function LayerRow(props: RowProps) {
  const { row, docId } = props;
  const { layer } = row;
  const actions = useVelStore.getState();
  const percent = Math.round(layer.opacity * 100);
  const onRowClick = (e: React.MouseEvent) => {
    if ((e.target as HTMLElement).closest("button, input")) return;
    props.onSelect();
  };
  return (
    <li
      className="vel-layer-row"
      data-layer-id={layer.id}
      data-current={row.isCurrent || undefined}
      data-drop-target={props.dropTarget || undefined}
      draggable={!props.renaming}
      onDragStart={props.drag.start}
      onDragOver={props.drag.over}
      onDragLeave={props.drag.leave}
      onDrop={props.drag.drop}
      onDragEnd={props.drag.end}
      onClick={onRowClick}
    >
      <div className="vel-layer-line">
        <span className="vel-layer-grip" aria-hidden="true">
          <GripVertical size={14} />
        </span>
        {props.renaming ? (
          <RenameInput layer={layer} onEnd={props.onEndRename} />
        ) : (
          <button
            type="button"
            className="vel-layer-name"
            data-hidden={!layer.visible || undefined}
            onClick={props.onSelect}
            onDoubleClick={props.onStartRename}
          >
            <span>{layer.name}</span>
            {row.isCurrent && <span className="vel-layer-badge is-current">当前</span>}
            {row.badge && <span className="vel-layer-badge">{row.badge}</span>}
          </button>
        )}
        <div className="vel-layer-actions">
          <GlassButton
            size="sm"
            variant="ghost"
            aria-label={`${layer.name} 不透明度 ${percent}%`}
            title="调整不透明度"
            aria-expanded={props.sliderOpen}
            onClick={props.onToggleSlider}
          >
            {percent}%
          </GlassButton>
          <IconButton
            label={`${layer.visible ? "隐藏" : "显示"} ${layer.name}`}
            onClick={() => actions.toggleLayerVisibility(layer.id, docId)}
          >
            {layer.visible ? <Eye size={14} /> : <EyeOff size={14} />}
          </IconButton>
          <IconButton
            label={`${layer.locked ? "解锁" : "锁定"} ${layer.name}`}
            onClick={() => actions.setLayerLocked(layer.id, !layer.locked, docId)}
          >
            {layer.locked ? <Lock size={14} /> : <LockOpen size={14} />}
          </IconButton>
          <IconButton label={`重命名 ${layer.name}`} onClick={props.onStartRename}>
            <Pencil size={14} />
          </IconButton>
          <IconButton label="上移图层" disabled={props.first} onClick={() => props.onMove(-1)}>
            <ArrowUp size={14} />
          </IconButton>
          <IconButton label="下移图层" disabled={props.last} onClick={() => props.onMove(1)}>
            <ArrowDown size={14} />
          </IconButton>
          {layer.system ? (
            <span className="vel-layer-spacer" aria-hidden="true" />
          ) : (
            <IconButton
              label={`删除 ${layer.name}`}
              disabled={!row.deletable}
              onClick={() => actions.deleteLayer(layer.id, docId)}
            >
              <Trash2 size={14} />
            </IconButton>
          )}
        </div>
      </div>
      {props.sliderOpen && (
        <GlassSlider
          className="vel-layer-slider"
          value={percent}
          min={0}
          max={100}
          step={1}
          ariaLabel={`${layer.name} 不透明度`}
          onChange={(v) => actions.setLayerOpacity(layer.id, v / 100, docId)}
        />
      )}
    </li>
  );
}

function IconButton({
  label,
  disabled,
  onClick,
  children,
}: {
  label: string;
  disabled?: boolean;
  onClick(): void;
  children: React.ReactNode;
}) {
  return (
    <GlassButton
      size="sm"
      iconOnly
      variant="ghost"
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </GlassButton>
  );
}

function RenameInput({ layer, onEnd }: { layer: Layer; onEnd(name: string | null): void }) {
  const done = useRef(false);
  const finish = (name: string | null) => {
    if (done.current) return;
    done.current = true;
    onEnd(name);
  };
  return (
    <input
      className="vel-layer-rename"
      aria-label={`重命名 ${layer.name}`}
      defaultValue={layer.name}
      ref={(el) => {
        if (el && !done.current && document.activeElement !== el) {
          el.focus();
          el.select();
        }
      }}
      onBlur={(e) => finish(e.currentTarget.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter" && !e.nativeEvent.isComposing) finish(e.currentTarget.value);
        else if (e.key === "Escape") {
          e.stopPropagation();
          finish(null);
        }
      }}
    />
  );
}

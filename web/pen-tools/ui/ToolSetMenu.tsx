// The tool-set menu: every set with its colours, applying, renaming and
// deleting user sets, undoing the last change of set, saving the wheel.
import { useState, type KeyboardEvent } from "react";
import { Check, Pencil, Trash2, Undo2 } from "lucide-react";
import type { BrushPreset } from "../../core/brushPreset";
import { useVelStore } from "../../store/useVelStore";
import type { ToolSet } from "../model/toolSets";
import { ToolSetIcon } from "./icons";

const dots = (set: ToolSet) =>
  (set.brushSlots as readonly BrushPreset[])
    .filter((p) => p.kind !== "eraser")
    .slice(0, 4)
    .map((p) => p.color);

function RenameField({ set, onDone }: { set: ToolSet; onDone: () => void }) {
  const [text, setText] = useState(set.name);
  const commit = () => {
    useVelStore.getState().renameToolSet(set.id, text);
    onDone();
  };
  return (
    <input
      className="vel-pen-field"
      aria-label="笔袋名称"
      value={text}
      autoFocus
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit();
        else if (e.key === "Escape") {
          e.stopPropagation();
          onDone();
        }
      }}
    />
  );
}

export function ToolSetMenu({
  onChosen,
  activeTargetId,
}: {
  onChosen?: () => void;
  activeTargetId?: string;
}) {
  const sets = useVelStore((s) => s.toolSets);
  const activeId = useVelStore((s) => s.activeToolSetId);
  const canUndoSet = useVelStore((s) => s.lastToolWheelBeforePreset != null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [naming, setNaming] = useState<string | null>(null);
  const store = () => useVelStore.getState();

  const save = () => {
    if (!naming?.trim()) return;
    store().saveCurrentAsToolSet(naming.trim());
    setNaming(null);
  };
  const onNameKey = (e: KeyboardEvent) => {
    if (e.key === "Enter") save();
    else if (e.key === "Escape") {
      e.stopPropagation();
      setNaming(null);
    }
  };

  return (
    <div className="vel-toolsets" role="group" aria-label="笔袋预设">
      <div className="vel-pen-heading">笔袋预设</div>
      <ul className="vel-toolset-list">
        {sets.map((set) => (
          <li key={set.id} className="vel-toolset-row">
            {renaming === set.id ? (
              <RenameField set={set} onDone={() => setRenaming(null)} />
            ) : (
              <button
                type="button"
                className="vel-toolset-choice"
                aria-pressed={set.id === activeId}
                onClick={() => {
                  store().applyToolSet(set.id, {
                    applySuggestedPaper: !!set.suggestedPaper,
                    ...(activeTargetId ? { activeTargetId } : {}),
                  });
                  onChosen?.();
                }}
              >
                <ToolSetIcon icon={set.icon} />
                <span className="vel-toolset-name">{set.name}</span>
                <span className="vel-toolset-dots" aria-hidden="true">
                  {dots(set).map((c, i) => (
                    <span key={i} style={{ background: c }} />
                  ))}
                </span>
                {set.id === activeId && <Check size={14} aria-hidden="true" />}
              </button>
            )}
            {!set.builtIn && renaming !== set.id && (
              <>
                <button
                  type="button"
                  className="vel-pen-icon-button"
                  aria-label={`重命名 ${set.name}`}
                  title="重命名"
                  onClick={() => setRenaming(set.id)}
                >
                  <Pencil size={13} aria-hidden="true" />
                </button>
                <button
                  type="button"
                  className="vel-pen-icon-button"
                  aria-label={`删除 ${set.name}`}
                  title="删除"
                  onClick={() => store().deleteToolSet(set.id)}
                >
                  <Trash2 size={13} aria-hidden="true" />
                </button>
              </>
            )}
          </li>
        ))}
      </ul>
      {canUndoSet && (
        <button
          type="button"
          className="vel-pen-menu-item"
          onClick={() => store().undoLastToolSet()}
        >
          <Undo2 size={14} aria-hidden="true" /> 撤销换装
        </button>
      )}
      {naming === null ? (
        <button type="button" className="vel-pen-menu-item" onClick={() => setNaming("")}>
          将当前轮盘存为新笔袋
        </button>
      ) : (
        <div className="vel-toolset-new">
          <input
            className="vel-pen-field"
            aria-label="新笔袋名称"
            placeholder="笔袋名称…"
            value={naming}
            autoFocus
            onChange={(e) => setNaming(e.target.value)}
            onKeyDown={onNameKey}
          />
          <button
            type="button"
            className="vel-pen-icon-button"
            aria-label="确认保存笔袋"
            disabled={!naming.trim()}
            onClick={save}
          >
            <Check size={14} aria-hidden="true" />
          </button>
        </div>
      )}
    </div>
  );
}

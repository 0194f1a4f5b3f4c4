// "插入文档引用卡": puts a card for a library document on a chosen workspace
// canvas. Opened from the library's card menu and the command palette.
import { useMemo, useState } from "react";
import { GlassSelect } from "../../kit/glass/GlassSelect";
import { GlassButton } from "../../kit/ui/GlassButton";
import { ModalShell } from "../../kit/ui/ModalShell";
import { useVelStore } from "../../store/useVelStore";
import { usePublicCanvasInteractionLenient } from "./CanvasInteractionProvider";
import { insertChoices, insertDocRefCard, type CanvasChoice } from "./docRefActions";
import "./docRefDialogs.css";

export interface InsertDocRefDialogProps {
  readonly docId: string;
  readonly onClose: () => void;
}

const NO_CANVAS_CONTEXT = {
  getCanvasCenter: () => undefined,
  revealSearchResult: () => {},
};

const choiceKey = (c: { workspaceId: string; resourceId: string }) =>
  JSON.stringify([c.workspaceId, c.resourceId]);

export function InsertDocRefDialog({ docId, onClose }: InsertDocRefDialogProps) {
  const documents = useVelStore((s) => s.documents);
  const recentIds = useVelStore((s) => s.recentIds);
  const context = usePublicCanvasInteractionLenient() ?? NO_CANVAS_CONTEXT;
  const choices = useMemo(() => insertChoices(documents, recentIds), [documents, recentIds]);
  // The pick is kept even when its canvas goes meanwhile: 插入 then says so.
  const [chosen, setChosen] = useState<CanvasChoice | undefined>(undefined);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const selected = chosen ?? choices[0];
  const title = documents.find((d) => d.id === docId)?.title ?? "";

  const insert = async () => {
    if (!selected || working) return;
    setWorking(true);
    setError(undefined);
    try {
      await insertDocRefCard(selected.workspaceId, docId, context, selected.resourceId);
      onClose();
    } catch (e) {
      setError(e instanceof Error ? e.message : "无法插入文档引用卡");
      setWorking(false);
    }
  };

  return (
    <ModalShell
      title="插入文档引用卡"
      subtitle={title}
      className="vel-compact-dialog"
      onClose={onClose}
    >
      <label className="vel-dialog-field">
        <span>目标画布</span>
        <GlassSelect
          value={selected ? choiceKey(selected) : undefined}
          options={choices.map((c) => ({ value: choiceKey(c), label: c.title }))}
          onChange={(key) => setChosen(choices.find((c) => choiceKey(c) === key))}
          placeholder="暂无可用画布"
          ariaLabel="目标画布"
          fullWidth
        />
      </label>
      {error ? (
        <p role="alert" className="vel-dialog-error">
          {error}
        </p>
      ) : null}
      <div className="vel-dialog-actions">
        <GlassButton onClick={onClose}>取消</GlassButton>
        <GlassButton
          variant="prominent"
          disabled={!selected || working}
          onClick={() => void insert()}
        >
          插入
        </GlassButton>
      </div>
    </ModalShell>
  );
}

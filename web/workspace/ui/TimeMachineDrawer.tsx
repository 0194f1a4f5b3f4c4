// The "版本时光机" panel: save a named milestone, browse milestones and
// automatic copies, preview one on the canvas, restore or delete it.
import { useEffect, useState } from "react";
import { History, Trash2, X } from "lucide-react";
import { GlassSurface } from "../../kit/glass/GlassSurface";
import "./timeMachine.css";
import { snapshotDeltaChips } from "../../store/snapshotRestore";
import type { SnapshotMeta } from "../../store/snapshots";
import { useVelStore } from "../../store/useVelStore";
import {
  AUTO_KEPT,
  clockTime,
  FOLDED_AUTO_COUNT,
  restoreStatusText,
  snapshotAge,
  splitSnapshots,
} from "../model/timeMachineView";
import {
  cancelSnapshotRestore,
  runSnapshotRestore,
  useTimeMachineRestore,
} from "./timeMachineRestore";

const errorText = (e: unknown) => (e instanceof Error ? e.message : "");

export function TimeMachineDrawer(props: { workspaceId: string; title: string }) {
  const { workspaceId } = props;
  const snapshots = useVelStore((s) => s.workspaceSnapshots);
  const previewId = useVelStore((s) =>
    s.timeMachinePreview?.workspaceId === workspaceId ? s.timeMachinePreview.snapshot.id : null,
  );
  const run = useTimeMachineRestore((s) => s.run);
  const outcome = useTimeMachineRestore((s) => s.message);
  const [label, setLabel] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<boolean | null>(null);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    useVelStore
      .getState()
      .refreshWorkspaceSnapshots(workspaceId)
      .then(() => setNow(Date.now()))
      .catch(() => setError("无法加载快照"));
  }, [workspaceId]);

  const store = () => useVelStore.getState();
  const restoring = run !== null;
  const lists = splitSnapshots(snapshots);
  const othersOpen = expanded ?? lists.othersOpen;
  const [showAll, setShowAll] = useState(false);
  const others = showAll ? lists.others : lists.others.slice(0, FOLDED_AUTO_COUNT);

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await store().takeWorkspaceSnapshot(workspaceId, "manual", label.trim() || undefined);
      await store().refreshWorkspaceSnapshots(workspaceId);
      setNow(Date.now());
      setLabel("");
    } catch {
      setError("无法保存命名快照");
    } finally {
      setSaving(false);
    }
  };

  const preview = (meta: SnapshotMeta) =>
    void store()
      .enterTimeMachinePreview(meta)
      .catch((e: unknown) =>
        setError(errorText(e) ? `无法预览快照 · ${errorText(e)}` : "无法预览快照"),
      );

  const remove = (meta: SnapshotMeta) =>
    void store()
      .deleteWorkspaceSnapshot(meta.id)
      .then(() => store().refreshWorkspaceSnapshots(workspaceId))
      .catch(() => setError("无法删除快照"));

  const row = (meta: SnapshotMeta) => {
    const manual = meta.kind === "manual";
    const chips = snapshotDeltaChips(meta.summary);
    return (
      <li
        key={meta.id}
        className={`tm-row${manual ? " tm-card" : ""}${meta.id === previewId ? " is-active" : ""}`}
        data-snapshot-kind={meta.kind}
      >
        <button type="button" className="tm-row-main" onClick={() => preview(meta)}>
          <span className={`tm-marker tm-marker-${meta.kind}`} aria-hidden="true" />
          <span className="tm-label">{meta.label}</span>
          {manual ? null : (
            <span className="tm-pill">{meta.kind === "safety" ? "安全保底" : "自动"}</span>
          )}
          {manual && meta.id === previewId ? <span className="tm-pill">预览中</span> : null}
          <span className="tm-time">
            {snapshotAge(meta.createdAt, now)} · {clockTime(meta.createdAt)}
          </span>
          {chips.map((chip) => (
            <span
              key={chip}
              className={`tm-chip ${chip.startsWith("+") ? "is-added" : "is-removed"}`}
            >
              {chip}
            </span>
          ))}
        </button>
        {manual ? (
          <button
            type="button"
            className="tm-restore"
            disabled={restoring}
            onClick={() => void runSnapshotRestore(workspaceId, meta.id, "workspace")}
          >
            恢复
          </button>
        ) : null}
        <button
          type="button"
          className="tm-delete"
          aria-label={`删除快照 ${meta.label}`}
          title="删除快照"
          disabled={restoring}
          onClick={() => remove(meta)}
        >
          <Trash2 size={13} aria-hidden="true" />
        </button>
      </li>
    );
  };

  return (
    <GlassSurface
      tier="modal"
      bucket="card"
      className="tm-drawer"
      role="dialog"
      aria-label="版本时光机"
      data-wheel-zone="time-machine"
    >
      <header className="tm-head">
        <History size={16} aria-hidden="true" />
        <div>
          <h2 className="tm-title">版本时光机</h2>
          <p className="tm-subtitle">{props.title}</p>
        </div>
        <button
          type="button"
          className="tm-close"
          aria-label="关闭时光机"
          title="关闭时光机"
          disabled={restoring}
          onClick={() => store().setTimeMachineOpen(false)}
        >
          <X size={15} aria-hidden="true" />
        </button>
      </header>
      <form
        className="tm-save"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <input
          className="vel-glass-input"
          aria-label="里程碑名称"
          placeholder="输入里程碑名称，如「推完麦克斯韦速率分布」…"
          value={label}
          onChange={(e) => setLabel(e.target.value)}
        />
        <button type="submit" disabled={saving || restoring}>
          保存命名快照
        </button>
      </form>
      {error ? (
        <p className="tm-error" role="alert">
          {error}
        </p>
      ) : null}
      {run || outcome ? (
        <div className="tm-restore-status" role="status">
          {run ? restoreStatusText(run) : outcome}
          {run ? (
            <button type="button" disabled={run.cancelling} onClick={cancelSnapshotRestore}>
              取消恢复
            </button>
          ) : null}
        </div>
      ) : null}
      <section className="tm-section" aria-label="命名里程碑">
        <h3>
          命名里程碑 <span className="tm-pill">云端硬盘永久保留</span>{" "}
          <span className="tm-count">{lists.milestones.length}</span>
        </h3>
        {lists.milestones.length ? (
          <ul className="tm-list">{lists.milestones.map(row)}</ul>
        ) : (
          <p className="tm-empty">尚无命名里程碑，可在重要节点手动保存</p>
        )}
      </section>
      <section className="tm-section" aria-label="自动备份">
        <button
          type="button"
          className="tm-toggle"
          aria-expanded={othersOpen}
          onClick={() => setExpanded(!othersOpen)}
        >
          {`自动备份 · ${lists.others.length} / ${AUTO_KEPT}`}
        </button>
        {lists.others.length === 0 ? (
          <p className="tm-empty">还没有自动备份</p>
        ) : othersOpen ? (
          <ul className="tm-list">{lists.others.map(row)}</ul>
        ) : (
          <>
            <ul className="tm-list">{others.map(row)}</ul>
            {lists.others.length > FOLDED_AUTO_COUNT && !showAll ? (
              <button type="button" className="tm-more" onClick={() => setShowAll(true)}>
                {`展开全部 ${lists.others.length} 条自动备份`}
              </button>
            ) : null}
          </>
        )}
      </section>
      <footer className="tm-foot">自动快照仅存本机 · 滚动保留最近 40 版</footer>
    </GlassSurface>
  );
}

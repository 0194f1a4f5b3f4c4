// The strip over a workspace while the time machine previews one of its
// snapshots: the difference toggle with its legend, zoom, and the two restores.
import "./timeMachine.css";
import { useVelStore } from "../../store/useVelStore";
import { restoreStatusText } from "../model/timeMachineView";
import {
  cancelSnapshotRestore,
  runSnapshotRestore,
  useTimeMachineRestore,
} from "./timeMachineRestore";

export const PICK_PAGE_FIRST = "请先点选要恢复的页面或画布";

export interface TimeMachineBannerProps {
  readonly workspaceId: string;
  /** The focused surface when it lies in this workspace. */
  readonly pageTarget: string | undefined;
  readonly zoom: number;
  readonly onZoom: (zoom: number) => void;
  readonly onFit: () => void;
  readonly onNotice: (text: string) => void;
}

export function TimeMachineBanner(props: TimeMachineBannerProps) {
  const preview = useVelStore((s) =>
    s.timeMachinePreview?.workspaceId === props.workspaceId ? s.timeMachinePreview : null,
  );
  const run = useTimeMachineRestore((s) => s.run);
  if (!preview) return null;
  const store = useVelStore.getState;
  const restoring = run !== null;
  const restorePage = () => {
    if (!props.pageTarget) {
      props.onNotice(PICK_PAGE_FIRST);
      return;
    }
    void runSnapshotRestore(props.workspaceId, preview.snapshot.id, "page", props.pageTarget);
  };
  return (
    <div className="tm-banner vel-glass" role="region" aria-label="时光机预览">
      <strong className="tm-banner-title">{`时光机预览 · ${preview.snapshot.label}`}</strong>
      {preview.showDiff ? (
        <span className="tm-legend">
          <span className="is-added">绿：当前新增 · </span>
          <span className="is-removed">红：此版原有</span>
        </span>
      ) : null}
      <button type="button" aria-label="缩小" onClick={() => props.onZoom(props.zoom / 1.2)}>
        −
      </button>
      <span className="tm-zoom">{Math.round(props.zoom * 100)}%</span>
      <button type="button" aria-label="放大" onClick={() => props.onZoom(props.zoom * 1.2)}>
        +
      </button>
      <button type="button" onClick={props.onFit}>
        适合窗口
      </button>
      <button
        type="button"
        aria-pressed={preview.showDiff}
        onClick={() => store().toggleTimeMachineDiff()}
      >
        对比差异
      </button>
      <button
        type="button"
        disabled={restoring}
        onClick={() => void runSnapshotRestore(props.workspaceId, preview.snapshot.id, "workspace")}
      >
        恢复整个工作区到此版本
      </button>
      <button type="button" disabled={restoring} onClick={restorePage}>
        仅恢复当前这一页
      </button>
      <button type="button" disabled={restoring} onClick={() => store().exitTimeMachinePreview()}>
        退出预览
      </button>
      {run ? (
        <span className="tm-banner-status" role="status">
          {restoreStatusText(run)}
          <button type="button" disabled={run.cancelling} onClick={cancelSnapshotRestore}>
            取消恢复
          </button>
        </span>
      ) : null}
    </div>
  );
}

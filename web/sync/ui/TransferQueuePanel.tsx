// The transfer-and-sync queue: every upload and download with its progress,
// the sync run's stage, its diagnostic lines and the devices' state.
import { useState } from "react";
import { ArrowDown, ArrowUp } from "lucide-react";
import { GlassButton } from "../../kit/ui/GlassButton";
import type { SyncProgress } from "../model/syncStatus";
import {
  lastSyncText,
  progressDetails,
  sortTransferItems,
  syncFailureAssumed,
  syncRunning,
  transferPercent,
  transferSizeText,
} from "../model/transferPill";
import {
  formatRate,
  useTransferStore,
  type TransferChannel,
  type TransferItem,
} from "../model/transferStore";
import { DeviceSyncPanel } from "./DeviceSyncPanel";

const CHANNEL_LABELS: Record<TransferChannel, string> = {
  edge: "云端加速",
  range: "正在从云端下载 PDF…",
  direct: "云端直连",
};

export interface TransferQueuePanelProps {
  readonly pdfOpenError: { readonly sha256: string; readonly message: string } | null;
  readonly syncStatus: string;
  readonly syncDiagnostic: readonly string[];
  readonly syncProgress: SyncProgress | null;
  readonly documentSyncing?: boolean;
  readonly onSync?: () => void;
  readonly onCancelSync?: () => void;
  readonly onExportDiagnostics?: (text: string, fileName: string) => void;
}

function ItemState({ item, pdfFailed }: { item: TransferItem; pdfFailed: boolean }) {
  if (item.status === "queued") return <span>排队中</span>;
  if (item.status === "active") return <span>{formatRate(item.speedBps)}</span>;
  if (item.status === "done") return <span>{pdfFailed ? "PDF 无法打开" : "已完成"}</span>;
  const retry = item.retry;
  const canRetry = !!retry && (!item.terminal || item.errorCode === "QUOTA_EXCEEDED");
  return (
    <span className="vel-transfer-error" role="alert">
      {item.error || "传输失败"}
      {item.terminal && item.makeLocalOnly ? (
        <GlassButton size="sm" variant="ghost" onClick={() => void item.makeLocalOnly?.()}>
          改为仅本地
        </GlassButton>
      ) : null}
      {canRetry ? (
        <GlassButton size="sm" variant="ghost" onClick={() => void retry()}>
          重试
        </GlassButton>
      ) : null}
    </span>
  );
}

export function TransferQueuePanel(props: TransferQueuePanelProps) {
  const { pdfOpenError, syncStatus, syncDiagnostic, syncProgress, onSync, onCancelSync } = props;
  const itemMap = useTransferStore((s) => s.items);
  const lastSyncedAt = useTransferStore((s) => s.lastSyncedAt);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const items = sortTransferItems(Object.values(itemMap));
  const running = syncRunning({
    status: syncStatus,
    progress: syncProgress,
    documentSyncing: !!props.documentSyncing,
  });
  const failed = syncFailureAssumed(syncStatus, syncProgress);
  const details = progressDetails(syncProgress, running);

  return (
    <section className="vel-transfer-panel" aria-label="传输与同步队列">
      <h2>传输与同步队列</h2>
      <p role="status">{syncStatus}</p>
      {details ? <p className="vel-transfer-details">{details}</p> : null}
      <h3>传输记录</h3>
      {items.length === 0 ? <p className="vel-transfer-empty">暂无传输</p> : null}
      <ul className="vel-transfer-list">
        {items.map((item) => {
          const percent = transferPercent(item);
          const Icon = item.direction === "upload" ? ArrowUp : ArrowDown;
          const pdfFailed =
            item.direction === "download" &&
            !!pdfOpenError &&
            !!item.sha256 &&
            item.sha256 === pdfOpenError.sha256;
          return (
            <li key={item.id} data-status={item.status}>
              <Icon size={14} aria-label={item.direction === "upload" ? "上传" : "下载"} />
              <strong>{item.name || "未命名文件"}</strong>
              <span className="vel-transfer-channel">{CHANNEL_LABELS[item.channel]}</span>
              <progress
                max={100}
                value={percent}
                aria-label={`${item.name || "未命名文件"} 进度`}
              />
              <span>{`${percent}% · ${transferSizeText(item)}`}</span>
              <ItemState item={item} pdfFailed={pdfFailed} />
            </li>
          );
        })}
      </ul>
      <div className="vel-transfer-actions">
        <GlassButton
          size="sm"
          variant="ghost"
          onClick={() => useTransferStore.getState().clearFinishedTransfers()}
        >
          清除已完成
        </GlassButton>
        <GlassButton size="sm" variant="ghost" disabled={!onSync} onClick={onSync}>
          立即同步
        </GlassButton>
        {running && onCancelSync ? (
          <GlassButton size="sm" variant="ghost" onClick={onCancelSync}>
            取消同步
          </GlassButton>
        ) : null}
        <GlassButton
          size="sm"
          variant="ghost"
          aria-expanded={detailsOpen}
          onClick={() => setDetailsOpen((open) => !open)}
        >
          查看详情
        </GlassButton>
        {failed && onSync ? (
          <GlassButton size="sm" variant="ghost" onClick={onSync}>
            重试
          </GlassButton>
        ) : null}
      </div>
      {detailsOpen ? (
        <div className="vel-transfer-diagnostic" role="region" aria-label="同步诊断详情">
          <h3>同步诊断详情</h3>
          {syncDiagnostic.length === 0 ? <p>暂无诊断信息</p> : null}
          {syncDiagnostic.map((line, index) => (
            <p key={index}>{line}</p>
          ))}
        </div>
      ) : null}
      <p className="vel-transfer-last">
        {lastSyncedAt !== null ? lastSyncText(lastSyncedAt) : "尚未同步"}
      </p>
      <DeviceSyncPanel
        {...(onSync ? { onResync: onSync } : {})}
        {...(props.onExportDiagnostics ? { onExportDiagnostics: props.onExportDiagnostics } : {})}
      />
    </section>
  );
}

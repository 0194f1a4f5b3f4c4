// The transfer-and-sync pill of the top bars: a ring with the active
// transfer's percentage or the run's arc, a short state text, and the queue
// panel when pressed.
import { useEffect, useSyncExternalStore } from "react";
import { PopoverMenu } from "../../kit/glass/PopoverMenu";
import { useVelStore } from "../../store/useVelStore";
import { shownSyncStatus, useSyncStatusStore } from "../model/syncStatus";
import { pillVisible, transferPill, type PillView } from "../model/transferPill";
import { useTransferStore } from "../model/transferStore";
import { TransferQueuePanel } from "./TransferQueuePanel";
import "./sync.css";

const RING_RADIUS = 14.25;
const RING_LENGTH = 2 * Math.PI * RING_RADIUS;
const ARC_SHARE = 0.22;

function subscribeOnline(notify: () => void) {
  window.addEventListener("online", notify);
  window.addEventListener("offline", notify);
  return () => {
    window.removeEventListener("online", notify);
    window.removeEventListener("offline", notify);
  };
}

const useOnline = () =>
  useSyncExternalStore(
    subscribeOnline,
    () => navigator.onLine !== false,
    () => true,
  );

function PillRing({ view }: { view: PillView }) {
  const shown =
    view.state === "active"
      ? ((view.percent ?? 0) / 100) * RING_LENGTH
      : view.state === "syncing"
        ? ARC_SHARE * RING_LENGTH
        : 0;
  return (
    <svg className="vel-pill-ring" viewBox="0 0 32 32" width="20" height="20" aria-hidden="true">
      <circle cx="16" cy="16" r={RING_RADIUS} className="vel-pill-ring-track" />
      {shown > 0 ? (
        <circle
          cx="16"
          cy="16"
          r={RING_RADIUS}
          className="vel-pill-ring-value"
          strokeDasharray={`${shown} ${RING_LENGTH}`}
          // From the top, clockwise.
          transform="rotate(-90 16 16)"
        />
      ) : null}
      {view.state === "error" ? <circle cx="26" cy="6" r="4" className="vel-pill-dot" /> : null}
    </svg>
  );
}

export interface TransferPillProps {
  readonly onSync?: () => void;
  readonly onCancelSync?: () => void;
}

export function TransferPill({ onSync, onCancelSync }: TransferPillProps) {
  const itemMap = useTransferStore((s) => s.items);
  const pdfOpenError = useTransferStore((s) => s.pdfOpenError);
  const lastSyncedAt = useTransferStore((s) => s.lastSyncedAt);
  const justSyncedUntil = useTransferStore((s) => s.justSyncedUntil);
  const syncEnabled = useVelStore((s) => s.workspaceSettings.syncEnabled);
  const documentSyncing = useVelStore((s) => s.documents.some((d) => d.syncState === "syncing"));
  const shown = shownSyncStatus(useSyncStatusStore());
  const online = useOnline();

  useEffect(() => {
    if (justSyncedUntil === null) return;
    const timer = setTimeout(
      () => useTransferStore.getState().clearJustSynced(),
      Math.max(0, justSyncedUntil - Date.now()),
    );
    return () => clearTimeout(timer);
  }, [justSyncedUntil]);

  const items = Object.values(itemMap);
  if (!pillVisible({ items, pdfOpenError, syncEnabled })) return null;
  const view = transferPill({
    items,
    pdfOpenError,
    syncEnabled,
    online,
    status: shown.status,
    progress: shown.progress,
    documentSyncing,
    lastSyncedAt,
    justSynced: justSyncedUntil !== null,
  });
  const title = [view.label, view.sizeText, view.summary, view.title].filter(Boolean).join(" · ");

  return (
    <PopoverMenu
      label="传输与同步队列"
      align="end"
      triggerClassName={`lg-control lg-pill-button vel-transfer-pill vel-pill-${view.state}`}
      panelClassName="vel-transfer-popover"
      trigger={
        <span className="vel-pill-body" title={title} data-pill-state={view.state}>
          <PillRing view={view} />
          <span className="vel-pill-label">{view.label}</span>
          {view.sizeText ? <span className="vel-pill-size">{view.sizeText}</span> : null}
        </span>
      }
    >
      <TransferQueuePanel
        pdfOpenError={pdfOpenError}
        syncStatus={shown.status}
        syncDiagnostic={shown.diagnostic}
        syncProgress={shown.progress}
        documentSyncing={documentSyncing}
        {...(onSync ? { onSync } : {})}
        {...(onCancelSync ? { onCancelSync } : {})}
      />
    </PopoverMenu>
  );
}

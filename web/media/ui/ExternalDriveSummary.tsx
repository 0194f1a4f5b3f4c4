// The settings' "外部云盘" section: what is connected, and the way into the dialog.
import { useEffect, useState } from "react";
import { useVelStore } from "../../store/useVelStore";
import { driveErrorText, driveSummaryLines, type DriveStatusSummary } from "../model/driveWording";
import { getIntegrationsStatus } from "../model/integrations";
import { ExternalDriveDialog } from "./ExternalDriveDialog";

export function ExternalDriveSummary() {
  const [dialog, setDialog] = useState(false);
  const [round, setRound] = useState(0);
  const [shown, setShown] = useState<{
    round: number;
    status?: DriveStatusSummary;
    error?: string;
  }>({ round: -1 });
  useEffect(() => {
    if (dialog) return;
    const controller = new AbortController();
    getIntegrationsStatus(useVelStore.getState().workspaceSettings, controller.signal).then(
      (status) => !controller.signal.aborted && setShown({ round, status }),
      (e: unknown) =>
        !controller.signal.aborted &&
        setShown({ round, error: driveErrorText(e, "无法读取云盘连接。") }),
    );
    return () => controller.abort();
  }, [dialog, round]);

  const current = shown.round === round ? shown : { round };
  const lines = current.status ? driveSummaryLines(current.status) : null;
  return (
    <section className="drive-summary" aria-label="外部云盘">
      <h3>外部云盘</h3>
      {lines?.baidu ? <p>{lines.baidu}</p> : null}
      <p>{lines ? lines.webdav : (current.error ?? "正在读取云盘连接…")}</p>
      {current.status?.webdav?.length ? (
        <ul>
          {current.status.webdav.map((c, i) => (
            <li key={i}>{c.label}</li>
          ))}
        </ul>
      ) : null}
      <button type="button" onClick={() => setDialog(true)}>
        管理 / 添加云盘
      </button>
      {dialog ? (
        <ExternalDriveDialog
          onClose={() => {
            setDialog(false);
            setRound((n) => n + 1);
          }}
        />
      ) : null}
    </section>
  );
}

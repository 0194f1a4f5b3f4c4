// "版本历史与备份": the server's snapshots of one library document; saving the
// current version, and bringing back an earlier one with the current one saved
// first, so a restore never loses what it replaces.
import { useRef, useState } from "react";
import { GlassButton } from "../../kit/ui/GlassButton";
import { GlassSelect } from "../../kit/glass/GlassSelect";
import { readAuthToken } from "../../store/appSettings";
import { refreshContent } from "../../store/contentRefresh";
import { storeDatabase } from "../../store/services";
import { flushPersistence, useVelStore } from "../../store/useVelStore";
import { createCloudSnapshot } from "../../sync/model/autoSnapshots";
import { createSyncClient } from "../../sync/model/client";
import {
  listCloudSnapshots,
  restoreCloudSnapshot,
  type CloudSnapshot,
} from "../../sync/model/cloudSnapshots";
import { Group } from "./SettingsParts";

const store = () => useVelStore.getState();
const localTime = (time: number) => new Date(time).toLocaleString("zh-CN", { hour12: false });

/** Pending edits and document updates written, so a snapshot holds what is on screen. */
async function settleWrites(): Promise<void> {
  await store().waitForWorkspaceWrites();
  await flushPersistence();
}

export function VersionHistory() {
  const settings = useVelStore((s) => s.workspaceSettings);
  const documents = useVelStore((s) => s.documents);
  const activeTabId = useVelStore((s) => s.activeTabId);
  const token = readAuthToken(settings);
  const serverUrl = settings.serverUrl.trim();
  const trashed = new Set(documents.filter((d) => d.trashedAt).map((d) => d.id));
  const choices = documents.filter(
    (d) => !trashed.has(d.id) && !(d.parentWorkspaceId && trashed.has(d.parentWorkspaceId)),
  );
  const [chosen, setChosen] = useState<string | null>(activeTabId);
  const documentId = choices.some((d) => d.id === chosen) ? chosen : (choices[0]?.id ?? null);
  const [snapshots, setSnapshots] = useState<CloudSnapshot[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const running = useRef(false);

  // What was listed belongs to one document on one server for one token.
  const listedFor = `${documentId}\n${serverUrl}\n${token}`;
  const [shownFor, setShownFor] = useState(listedFor);
  if (shownFor !== listedFor) {
    setShownFor(listedFor);
    setSnapshots(null);
    setMessage("");
  }

  const account = {
    serverUrl,
    authToken: token,
    ...(settings.accountId ? { accountId: settings.accountId } : {}),
  };
  const run = async (work: (id: string) => Promise<string | null>) => {
    if (running.current || !documentId) return;
    running.current = true;
    setBusy(true);
    setMessage("");
    const id = documentId;
    const client = createSyncClient(account);
    const reload = async () => setSnapshots(await listCloudSnapshots(client, id));
    try {
      const done = await work(id);
      await reload();
      if (done) setMessage(done);
    } catch (err) {
      setMessage((err instanceof Error && err.message) || "快照操作失败");
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  const save = (id: string) =>
    createCloudSnapshot(account, createSyncClient(account), storeDatabase(), id);

  const newestFirst = [...(snapshots ?? [])].sort((a, b) => b.createdAt - a.createdAt);
  return (
    <Group
      title="版本历史与备份"
      description="在服务器上保存文档快照，可随时恢复（恢复前会自动保存当前版本）。"
    >
      <div className="apple-row vel-settings-row">
        <div className="apple-row-title">文档</div>
        <div className="vel-settings-control">
          <GlassSelect
            ariaLabel="文档"
            value={documentId ?? undefined}
            placeholder="无可用文档"
            disabled={busy || choices.length === 0}
            options={choices.map((d) => ({ value: d.id, label: d.title, textValue: d.title }))}
            onChange={(id) => setChosen(id)}
          />
        </div>
      </div>
      <div className="vel-settings-actions">
        <GlassButton
          size="sm"
          variant="ghost"
          disabled={busy || !documentId}
          onClick={() => void run(async () => null)}
        >
          加载版本历史
        </GlassButton>
        <GlassButton
          size="sm"
          variant="prominent"
          disabled={busy || !documentId}
          onClick={() =>
            void run(async (id) => {
              await settleWrites();
              await save(id);
              return "已保存当前版本";
            })
          }
        >
          保存当前版本
        </GlassButton>
      </div>
      {snapshots ? (
        <ul className="vel-storage-list" aria-label="版本历史">
          {newestFirst.map((snapshot) => (
            <li key={snapshot.id} className="apple-row">
              <span className="apple-row-title">{localTime(snapshot.createdAt)}</span>
              <GlassButton
                size="sm"
                variant="ghost"
                disabled={busy}
                onClick={() =>
                  void run(async (id) => {
                    await settleWrites();
                    await save(id);
                    await restoreCloudSnapshot(
                      account,
                      createSyncClient(account),
                      storeDatabase(),
                      id,
                      snapshot,
                    );
                    await refreshContent();
                    return "已恢复所选版本，恢复前的内容已保存在版本历史中";
                  })
                }
              >
                恢复
              </GlassButton>
            </li>
          ))}
          {newestFirst.length === 0 ? <li className="apple-row-desc">暂无快照</li> : null}
        </ul>
      ) : null}
      {busy ? (
        <p className="apple-row-desc" role="status">
          正在请求服务器…
        </p>
      ) : message ? (
        <p className="vel-settings-status" role="status">
          {message}
        </p>
      ) : null}
    </Group>
  );
}

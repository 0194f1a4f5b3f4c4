// The workspace's temporary share link: create it, change its permission,
// formula switch, password and expiry, see who is in, rotate or stop it.
// Opening a link for editing pushes the workspace and keeps a safety snapshot
// first.
import { ShareLoadState } from "./ShareLoadState";
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { GlassButton } from "../../kit/ui/GlassButton";
import { GlassSwitch } from "../../kit/ui/GlassSwitch";
import { ModalShell } from "../../kit/ui/ModalShell";
import { useVelStore } from "../../store/useVelStore";
import {
  listShareLink,
  revokeShareLink,
  rotateShareLink,
  type AccessSettings,
  type ShareLink,
} from "../model/shareClient";
import { saveShareLink } from "../model/shareLinkSave";
import {
  EXPIRY_PRESETS,
  MAX_EXPIRY_HOURS,
  canSubmitLink,
  customFromHours,
  expiryHours,
  formatLocalTime,
  initialLinkExpiry,
  initialLinkForm,
  isExpiryValid,
  participantRoleLabel,
  shareAddress,
  shareErrorText,
  type ExpiryUnit,
  type LinkExpiry,
  type LinkForm,
} from "../model/shareDialogs";
import { readShareToken, subscribeShareTokens, writeShareToken } from "../model/shareTokens";
import { useCollabStore, type StoreShareLink } from "../model/useCollabStore";
import { pageLinkOrigin } from "./shareContext";
import { useCopyLink } from "./useCopyLink";

export interface ShareLinkDialogProps {
  readonly workspaceId: string;
  readonly title: string;
  readonly settings: AccessSettings | null;
  readonly notice?: string | null;
  readonly onClose: () => void;
  readonly onSync?: (workspaceId: string) => Promise<{ timedOut?: boolean }>;
  readonly onCloudAuth?: () => void;
}

type Confirm = "rotate" | "revoke" | null;

const sameExpiry = (a: LinkExpiry, b: LinkExpiry) =>
  a.kind === b.kind &&
  (a.kind === "preset"
    ? a.hours === (b as typeof a).hours
    : a.amount === (b as typeof a).amount && a.unit === (b as typeof a).unit);

export function ShareLinkDialog(props: ShareLinkDialogProps) {
  const { workspaceId, settings } = props;
  const stored = useCollabStore((s) => s.activeShareByWorkspace[workspaceId]);
  const share = (stored ?? null) as ShareLink | null;
  const [loadError, setLoadError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const [form, setForm] = useState<LinkForm>(() => initialLinkForm(share));
  // Another link (or the first answer about it) starts the form afresh.
  const [formFor, setFormFor] = useState(share?.id ?? null);
  if ((share?.id ?? null) !== formFor) {
    setFormFor(share?.id ?? null);
    setForm(initialLinkForm(share));
  }
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notes, setNotes] = useState<string[]>([]);
  const [confirm, setConfirm] = useState<Confirm>(null);
  const linkField = useRef<HTMLInputElement>(null);
  const { copied, copy } = useCopyLink(linkField, "链接已选中，请使用系统复制快捷键。");
  // The expected expiry is counted from a clock that moves on every half minute.
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);
  const token = useSyncExternalStore(subscribeShareTokens, () =>
    share ? readShareToken(share.id) : null,
  );

  useEffect(() => {
    if (!settings || stored !== undefined) return;
    const abort = new AbortController();
    listShareLink(settings, workspaceId, abort.signal).then(
      (listed) => {
        // Another answer may have arrived meanwhile; it stays.
        if (useCollabStore.getState().activeShareByWorkspace[workspaceId] === undefined)
          useCollabStore
            .getState()
            .setActiveShare(workspaceId, listed as unknown as StoreShareLink | null);
      },
      (failure: unknown) => {
        if (!abort.signal.aborted) setLoadError(shareErrorText(failure));
      },
    );
    return () => abort.abort();
  }, [settings, workspaceId, stored, reload]);

  const close = () => {
    if (!busy) props.onClose();
  };

  if (!settings) {
    return (
      <ModalShell
        title="分享工作区"
        subtitle={props.title}
        onClose={close}
        className="vel-share-dialog"
      >
        <p className="vel-share-state">启用云同步并连接服务器后，即可分享工作区。</p>
        {props.onCloudAuth ? (
          <GlassButton size="sm" onClick={props.onCloudAuth}>
            设置云同步
          </GlassButton>
        ) : null}
      </ModalShell>
    );
  }
  if (stored === undefined) {
    return (
      <ModalShell
        title="分享工作区"
        subtitle={props.title}
        onClose={close}
        className="vel-share-dialog"
      >
        <ShareLoadState
          error={loadError}
          onRetry={() => {
            setLoadError(null);
            setReload((n) => n + 1);
          }}
        />
      </ModalShell>
    );
  }

  const shown = form.expiry ?? initialLinkExpiry(share);
  const valid = isExpiryValid(shown);
  const canSubmit = !busy && confirm === null && canSubmitLink(share, form);
  const origin = pageLinkOrigin(settings.serverUrl);
  const address = token && origin ? shareAddress(origin, token) : "";
  const set = (patch: Partial<LinkForm>) => setForm({ ...form, ...patch });

  const run = async (task: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await task();
    } catch (failure) {
      setError(shareErrorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const submit = () =>
    void run(async () => {
      const saved = await saveShareLink(settings, workspaceId, share, form, {
        ...(props.onSync ? { onSync: props.onSync } : {}),
        takeSnapshot: (id, label) =>
          useVelStore.getState().takeWorkspaceSnapshot(id, "safety", label),
      });
      if (saved.token) writeShareToken(saved.share.id, saved.token);
      useCollabStore
        .getState()
        .setActiveShare(workspaceId, saved.share as unknown as StoreShareLink);
      setForm(initialLinkForm(saved.share));
      setNotes([...saved.notes]);
    });

  const dangerous = (kind: "rotate" | "revoke") =>
    void run(async () => {
      if (!share) return;
      const collab = useCollabStore.getState();
      if (kind === "rotate") {
        const rotated = await rotateShareLink(settings, share.id);
        writeShareToken(rotated.share.id, rotated.token);
        collab.setActiveShare(workspaceId, rotated.share as unknown as StoreShareLink);
      } else {
        await revokeShareLink(settings, share.id);
        writeShareToken(share.id, null);
        collab.setActiveShare(workspaceId, null);
        setForm(initialLinkForm(null));
      }
      setConfirm(null);
    });

  const chooseCustom = (amount: number, unit: ExpiryUnit) =>
    set({ expiry: { kind: "custom", amount, unit } });
  const hours = expiryHours(shown);
  const participants = share?.participants ?? [];

  return (
    <ModalShell
      title="分享工作区"
      subtitle={props.title}
      onClose={close}
      className="vel-share-dialog"
    >
      <fieldset className="vel-share-form" disabled={busy}>
        {props.notice ? <p className="vel-share-note">{props.notice}</p> : null}
        <div role="radiogroup" aria-label="链接权限" className="vel-share-choices">
          <span className="vel-share-label">链接权限</span>
          {(
            [
              ["view", "仅查看"],
              ["edit", "多人实时协作编辑"],
            ] as const
          ).map(([value, label]) => (
            <label key={value} className="vel-share-choice">
              <input
                type="radio"
                name="link-permission"
                checked={form.permission === value}
                onChange={() => set({ permission: value })}
              />
              {label}
            </label>
          ))}
        </div>
        <GlassSwitch
          checked={form.allowMathOcr}
          label="允许协作者使用公式识别与求值（限频 20次/分）"
          onChange={(allowMathOcr) => set({ allowMathOcr })}
        />
        <div className="vel-share-field">
          <span className="vel-share-label">
            房间密码 <small>{share?.hasPassword ? "已锁定" : "选填"}</small>
          </span>
          <input
            type="password"
            aria-label="房间密码"
            autoComplete="new-password"
            value={form.password}
            disabled={form.clearPassword}
            placeholder={share?.hasPassword ? "输入新密码以更换" : "设置访问密码"}
            onChange={(event) => set({ password: event.target.value })}
          />
          {share?.hasPassword ? (
            <>
              <GlassButton
                size="sm"
                type="button"
                variant="ghost"
                onClick={() => set({ clearPassword: !form.clearPassword, password: "" })}
              >
                {form.clearPassword ? "保留当前密码" : "清除密码"}
              </GlassButton>
              {form.clearPassword ? (
                <p className="vel-share-hint">保存后，持有分享链接的人可以直接进入。</p>
              ) : null}
            </>
          ) : null}
        </div>
        <div className="vel-share-field">
          <span className="vel-share-label">有效期</span>
          {share ? (
            <span className="vel-share-hint">
              当前有效期 {share.expiresAt === null ? "永久" : formatLocalTime(share.expiresAt)}
              {form.expiry ? (
                <GlassButton
                  size="sm"
                  type="button"
                  variant="ghost"
                  onClick={() => set({ expiry: null })}
                >
                  保留当前期限
                </GlassButton>
              ) : null}
            </span>
          ) : null}
          <div role="radiogroup" aria-label="有效期" className="vel-share-choices">
            {EXPIRY_PRESETS.map((preset) => (
              <label key={preset.label} className="vel-share-choice">
                <input
                  type="radio"
                  name="link-expiry"
                  checked={sameExpiry(shown, { kind: "preset", hours: preset.hours })}
                  onChange={() => set({ expiry: { kind: "preset", hours: preset.hours } })}
                />
                {preset.label}
              </label>
            ))}
            <label className="vel-share-choice">
              <input
                type="radio"
                name="link-expiry"
                checked={shown.kind === "custom"}
                onChange={() =>
                  set({ expiry: shown.kind === "custom" ? shown : customFromHours(48) })
                }
              />
              自定义
            </label>
          </div>
          {shown.kind === "custom" ? (
            <div className="vel-share-custom">
              <input
                type="number"
                aria-label="自定义有效期"
                min={shown.unit === "days" ? 1 / 24 : 1}
                max={shown.unit === "days" ? MAX_EXPIRY_HOURS / 24 : MAX_EXPIRY_HOURS}
                step="any"
                value={Number.isNaN(shown.amount) ? "" : String(shown.amount)}
                onChange={(event) =>
                  chooseCustom(
                    event.target.value === "" ? Number.NaN : Number(event.target.value),
                    shown.unit,
                  )
                }
              />
              <select
                aria-label="有效期单位"
                value={shown.unit}
                onChange={(event) => chooseCustom(shown.amount, event.target.value as ExpiryUnit)}
              >
                <option value="hours">小时</option>
                <option value="days">天</option>
              </select>
            </div>
          ) : null}
          {valid ? (
            hours !== null && form.expiry ? (
              <p className="vel-share-hint">
                预计到期：{formatLocalTime(Math.floor(now / 1000) + hours * 3600)}
              </p>
            ) : null
          ) : (
            <p className="vel-dialog-error">请输入 1 小时至 365 天的有效期。</p>
          )}
        </div>
        {share ? (
          <section className="vel-share-section" aria-label="公开链接">
            <h3>公开链接</h3>
            <div className="vel-share-link">
              <input ref={linkField} readOnly aria-label="分享链接" value={address} />
              <GlassButton
                size="sm"
                type="button"
                disabled={!address}
                onClick={() => void copy(address)}
              >
                {copied ? "已复制" : "复制链接"}
              </GlassButton>
            </div>
            {!token ? (
              <p className="vel-share-hint">
                服务器仅保存链接的加密哈希。此浏览器会话中没有原链接，可以重置链接生成新的访问地址。
              </p>
            ) : null}
          </section>
        ) : null}
        {share ? (
          <section className="vel-share-section" aria-label="在线协作者">
            <h3>在线协作者 {share.activeCount}</h3>
            {participants.length === 0 ? (
              <p className="vel-share-hint">目前没有协作者在线。</p>
            ) : (
              <ul className="vel-share-members">
                {participants.map((p) => (
                  <li key={p.clientId} className="vel-share-member">
                    <span className="vel-share-avatar" aria-hidden="true">
                      {(p.nickname.trim()[0] ?? "·").toUpperCase()}
                    </span>
                    <span className="vel-share-member-text">
                      <strong>{p.nickname}</strong>
                      <small>{participantRoleLabel(p.role)}</small>
                    </span>
                  </li>
                ))}
              </ul>
            )}
          </section>
        ) : null}
        {notes.map((note) => (
          <p key={note} className="vel-share-note" role="status">
            {note}
          </p>
        ))}
        {error ? (
          <p role="alert" className="vel-dialog-error">
            {error}
          </p>
        ) : null}
        <footer className="vel-dialog-actions">
          <GlassButton variant="prominent" type="button" disabled={!canSubmit} onClick={submit}>
            {busy && confirm === null ? "正在保存…" : share ? "保存设置" : "创建分享"}
          </GlassButton>
        </footer>
        {share ? (
          <section className="vel-share-section vel-share-danger" aria-label="危险操作">
            <h3>危险操作</h3>
            <GlassButton
              size="sm"
              type="button"
              variant="danger"
              onClick={() => setConfirm("rotate")}
            >
              重置链接
            </GlassButton>
            <GlassButton
              size="sm"
              type="button"
              variant="danger"
              onClick={() => setConfirm("revoke")}
            >
              停止分享
            </GlassButton>
          </section>
        ) : null}
      </fieldset>
      {confirm ? (
        <ModalShell
          title={confirm === "rotate" ? "重置链接" : "停止分享"}
          onClose={() => {
            if (!busy) setConfirm(null);
          }}
          className="vel-share-confirm"
        >
          <p>
            {confirm === "rotate"
              ? "重置后，原链接将失效，在线协作者会退出房间。"
              : "停止后，链接将失效，在线协作者会退出房间。"}
          </p>
          <footer className="vel-dialog-actions">
            <GlassButton type="button" disabled={busy} onClick={() => setConfirm(null)}>
              取消
            </GlassButton>
            <GlassButton
              type="button"
              variant="danger"
              disabled={busy}
              onClick={() => dangerous(confirm)}
            >
              {busy ? "正在处理…" : confirm === "rotate" ? "确认重置" : "确认停止"}
            </GlassButton>
          </footer>
        </ModalShell>
      ) : null}
    </ModalShell>
  );
}

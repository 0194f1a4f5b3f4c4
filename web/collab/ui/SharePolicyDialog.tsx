// The workspace share policy: who the standing link lets in, its password and
// expiry, the collaborators' rights, and the member list with invitations.
import { ShareLoadState } from "./ShareLoadState";
import { useEffect, useRef, useState } from "react";
import { GlassButton } from "../../kit/ui/GlassButton";
import { GlassSwitch } from "../../kit/ui/GlassSwitch";
import { ModalShell } from "../../kit/ui/ModalShell";
import {
  getWorkspaceSharePolicy,
  inviteWorkspaceMember,
  putAclEntry,
  putWorkspaceSharePolicy,
  removeWorkspaceMember,
  type AccessSettings,
  type WorkspaceMember,
  type WorkspaceSharePolicy,
} from "../model/shareClient";
import {
  LINK_ACCESS_LABELS,
  LINK_ACCESS_ORDER,
  canCopyPolicyLink,
  forkForAccess,
  initialPolicyForm,
  localDateText,
  memberInitial,
  memberName,
  memberRoleLabel,
  memberSubtitle,
  policyWrite,
  shareAddress,
  shareErrorText,
  type PolicyExpiry,
  type PolicyForm,
} from "../model/shareDialogs";
import { pageLinkOrigin } from "./shareContext";
import { useCopyLink } from "./useCopyLink";

export interface SharePolicyDialogProps {
  readonly workspaceId: string;
  readonly title: string;
  readonly settings: AccessSettings;
  readonly notice?: string | null;
  readonly onClose: () => void;
}

const EXPIRY_CHOICES: readonly { value: PolicyExpiry; label: string }[] = [
  { value: "never", label: "永久有效" },
  { value: "7", label: "7 天" },
  { value: "30", label: "30 天" },
  { value: "custom", label: "自定义日期" },
];

export function SharePolicyDialog(props: SharePolicyDialogProps) {
  const { workspaceId, settings } = props;
  const [policy, setPolicy] = useState<WorkspaceSharePolicy | null>(null);
  const [form, setForm] = useState<PolicyForm | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const [busy, setBusy] = useState<"save" | "invite" | "remove" | "role" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [contact, setContact] = useState("");
  const [inviteRole, setInviteRole] = useState<"viewer" | "editor">("viewer");
  const [removing, setRemoving] = useState<WorkspaceMember | null>(null);
  const [strokePolicy, setStrokePolicy] = useState<"keep" | "remove">("keep");
  const linkField = useRef<HTMLInputElement>(null);
  const { copied, hint, copy } = useCopyLink(linkField, "链接已选中，请使用系统复制快捷键。");

  useEffect(() => {
    const abort = new AbortController();
    getWorkspaceSharePolicy(settings, workspaceId, abort.signal).then(
      (read) => {
        setPolicy(read);
        setForm((current) => current ?? initialPolicyForm(read));
      },
      (failure: unknown) => {
        if (!abort.signal.aborted) setLoadError(shareErrorText(failure));
      },
    );
    return () => abort.abort();
  }, [settings, workspaceId, reload]);

  const close = () => {
    if (!busy) props.onClose();
  };
  const run = async (kind: NonNullable<typeof busy>, task: () => Promise<void>) => {
    setBusy(kind);
    setError(null);
    try {
      await task();
    } catch (failure) {
      setError(shareErrorText(failure));
    } finally {
      setBusy(null);
    }
  };
  const reread = async () => {
    const read = await getWorkspaceSharePolicy(settings, workspaceId);
    setPolicy(read);
  };

  const subtitle =
    policy === null
      ? undefined
      : policy.link_access === "off"
        ? "分享已关闭"
        : LINK_ACCESS_LABELS[policy.link_access];
  if (!policy || !form) {
    return (
      <ModalShell title={props.title} onClose={close} className="vel-share-dialog">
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

  const write = policyWrite(policy, form);
  const address = policy.share_token
    ? (() => {
        const origin = pageLinkOrigin(settings.serverUrl);
        return origin ? shareAddress(origin, policy.share_token) : "";
      })()
    : "";
  const set = (patch: Partial<PolicyForm>) => setForm({ ...form, ...patch });
  const save = () =>
    void run("save", async () => {
      if (!write) return;
      const saved = await putWorkspaceSharePolicy(settings, workspaceId, write);
      setPolicy(saved);
      setForm({ ...form, password: "", passwordOn: saved.has_password || form.passwordOn });
    });
  const members = policy.members;

  return (
    <ModalShell
      title={props.title}
      subtitle={subtitle}
      onClose={close}
      className="vel-share-dialog"
    >
      <fieldset className="vel-share-form" disabled={busy !== null}>
        {props.notice ? <p className="vel-share-note">{props.notice}</p> : null}
        <div role="radiogroup" aria-label="链接访问" className="vel-share-choices">
          {LINK_ACCESS_ORDER.map((access) => (
            <label key={access} className="vel-share-choice">
              <input
                type="radio"
                name="link-access"
                checked={form.access === access}
                onChange={() => set({ access, allowForkExport: forkForAccess(access) })}
              />
              {LINK_ACCESS_LABELS[access]}
            </label>
          ))}
        </div>
        <div className="vel-share-row">
          <GlassSwitch
            checked={form.passwordOn}
            ariaLabel="密码保护"
            label="密码保护"
            onChange={(passwordOn) => set({ passwordOn })}
          />
          <span className="vel-share-hint">访问分享链接时需要输入密码</span>
        </div>
        {form.passwordOn ? (
          <label className="vel-share-field">
            分享密码
            <input
              type="password"
              value={form.password}
              autoComplete="new-password"
              placeholder={
                policy.has_password ? "留空以保留现有密码，输入内容可更改" : "设置分享密码"
              }
              onChange={(event) => set({ password: event.target.value })}
            />
          </label>
        ) : null}
        <div role="radiogroup" aria-label="有效期" className="vel-share-choices">
          <span className="vel-share-label">有效期</span>
          {EXPIRY_CHOICES.map((choice) => (
            <label key={choice.value} className="vel-share-choice">
              <input
                type="radio"
                name="policy-expiry"
                checked={form.expiry === choice.value}
                onChange={() => set({ expiry: choice.value })}
              />
              {choice.label}
            </label>
          ))}
          {form.expiry === "custom" ? (
            <input
              type="date"
              aria-label="到期日期"
              min={localDateText(new Date())}
              value={form.customDate}
              onChange={(event) => set({ customDate: event.target.value })}
            />
          ) : null}
        </div>
        <div className="vel-share-link">
          <input ref={linkField} readOnly aria-label="分享链接" value={address} />
          <GlassButton
            size="sm"
            type="button"
            disabled={!address || !canCopyPolicyLink(policy, form)}
            onClick={() => void copy(address)}
          >
            {copied ? "已复制" : "复制链接"}
          </GlassButton>
        </div>
        {hint ? <p className="vel-share-hint">{hint}</p> : null}
        <section className="vel-share-section" aria-label="协作权限控制">
          <h3>协作权限控制</h3>
          <div className="vel-share-row">
            <GlassSwitch
              checked={form.allowForkExport}
              label="允许另存副本、复制与导出"
              onChange={(allowForkExport) => set({ allowForkExport })}
            />
            <span className="vel-share-hint">协作者可以将工作区另存到自己的书架</span>
          </div>
          <div className="vel-share-row">
            <GlassSwitch
              checked={form.protectOwnerLayer}
              label="保护原稿层"
              onChange={(protectOwnerLayer) => set({ protectOwnerLayer })}
            />
            <span className="vel-share-hint">
              协作者将在专属公共图层上绘制，不会覆盖或擦除房主原稿
            </span>
          </div>
        </section>
        <section className="vel-share-section" aria-label="协作者">
          <h3>协作者 {members.length}</h3>
          <div className="vel-share-invite">
            <input
              aria-label="协作者联系方式"
              placeholder="输入协作者完整手机号或邮箱"
              value={contact}
              onChange={(event) => setContact(event.target.value)}
            />
            <select
              aria-label="邀请角色"
              value={inviteRole}
              onChange={(event) => setInviteRole(event.target.value as "viewer" | "editor")}
            >
              <option value="viewer">查看者</option>
              <option value="editor">编辑者</option>
            </select>
            <GlassButton
              size="sm"
              type="button"
              disabled={!contact.trim()}
              onClick={() =>
                void run("invite", async () => {
                  await inviteWorkspaceMember(settings, workspaceId, {
                    contact: contact.trim(),
                    role: inviteRole,
                  });
                  setContact("");
                  await reread();
                })
              }
            >
              邀请
            </GlassButton>
            <GlassButton
              size="sm"
              type="button"
              variant="ghost"
              disabled={!address}
              onClick={() => void copy(address)}
            >
              复制专属邀请链接
            </GlassButton>
          </div>
          {members.length === 0 ? <p className="vel-share-hint">暂无协作者</p> : null}
          <ul className="vel-share-members">
            {members.map((member) => (
              <li key={member.user_id} className="vel-share-member">
                {member.avatar_url ? (
                  <img className="vel-share-avatar" src={member.avatar_url} alt="" />
                ) : (
                  <span className="vel-share-avatar" aria-hidden="true">
                    {memberInitial(member)}
                  </span>
                )}
                <span className="vel-share-member-text">
                  <strong>{memberName(member)}</strong>
                  <small>{memberSubtitle(member)}</small>
                </span>
                {member.role === "owner" || member.role === "admin" ? (
                  <span className="vel-share-role">{memberRoleLabel(member.role)}</span>
                ) : (
                  <>
                    <select
                      aria-label={`${memberName(member)} 的角色`}
                      value={member.role === "editor" ? "editor" : "viewer"}
                      onChange={(event) =>
                        void run("role", async () => {
                          await putAclEntry(settings, "workspace", workspaceId, {
                            principalId: member.user_id,
                            role: event.target.value,
                          });
                          await reread();
                        })
                      }
                    >
                      <option value="viewer">查看者</option>
                      <option value="editor">编辑者</option>
                    </select>
                    <GlassButton
                      size="sm"
                      type="button"
                      variant="ghost"
                      onClick={() => {
                        setStrokePolicy("keep");
                        setRemoving(member);
                      }}
                    >
                      移除
                    </GlassButton>
                  </>
                )}
              </li>
            ))}
          </ul>
        </section>
        {error ? (
          <p role="alert" className="vel-dialog-error">
            {error}
          </p>
        ) : null}
        <footer className="vel-dialog-actions">
          <GlassButton variant="prominent" type="button" disabled={!write} onClick={save}>
            {busy === "save" ? "正在保存…" : "保存分享设置"}
          </GlassButton>
        </footer>
      </fieldset>
      {removing ? (
        <ModalShell
          title="移除协作者"
          subtitle={memberName(removing)}
          onClose={() => {
            if (!busy) setRemoving(null);
          }}
          className="vel-share-confirm"
        >
          <fieldset className="vel-share-form" disabled={busy !== null}>
            {(
              [
                ["keep", "保留其公共笔迹（默认）", "保留署名作为共同协作记录，只撤销其访问权限"],
                ["remove", "同时清除其公共笔迹", "从工作区移除该成员创建的全部公共协作笔迹"],
              ] as const
            ).map(([value, label, hintText]) => (
              <label key={value} className="vel-share-choice vel-share-choice-block">
                <input
                  type="radio"
                  name="stroke-policy"
                  checked={strokePolicy === value}
                  onChange={() => setStrokePolicy(value)}
                />
                <span>
                  {label}
                  <small>{hintText}</small>
                </span>
              </label>
            ))}
            <p className="vel-share-hint">
              该成员创建的仅自己可见私有草稿层不会向房主公开。移除后会自动解绑并保留 7
              天，供其导出。
            </p>
            <footer className="vel-dialog-actions">
              <GlassButton type="button" onClick={() => setRemoving(null)}>
                取消
              </GlassButton>
              <GlassButton
                type="button"
                variant="danger"
                onClick={() =>
                  void run("remove", async () => {
                    await removeWorkspaceMember(
                      settings,
                      workspaceId,
                      removing.user_id,
                      strokePolicy,
                    );
                    setRemoving(null);
                    await reread();
                  })
                }
              >
                {busy === "remove" ? "正在移除…" : "确认移除"}
              </GlassButton>
            </footer>
          </fieldset>
        </ModalShell>
      ) : null}
    </ModalShell>
  );
}

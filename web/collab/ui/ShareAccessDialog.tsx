// The access list of one workspace, canvas or document: the permanent link's
// permission, inheritance from the parent, and the entries of named members.
// A server without access lists gets the share-link dialog for a workspace.
import { ShareLoadState } from "./ShareLoadState";
import { useEffect, useRef, useState } from "react";
import { GlassButton } from "../../kit/ui/GlassButton";
import { GlassSwitch } from "../../kit/ui/GlassSwitch";
import { ModalShell } from "../../kit/ui/ModalShell";
import {
  deleteAclEntry,
  getAclNode,
  putAclEntry,
  setAclInherit,
  setAclLink,
  type AccessSettings,
  type AclKind,
  type AclNode,
  type LinkPermission,
} from "../model/shareClient";
import {
  MEMBER_ROLES,
  aclSummary,
  canInherit,
  isAclMissing,
  isOverridden,
  memberRoleLabel,
  permanentAddress,
  principalName,
  shareErrorText,
} from "../model/shareDialogs";
import { pageLinkOrigin } from "./shareContext";
import { useCopyLink } from "./useCopyLink";

export interface ShareAccessDialogProps {
  readonly kind: AclKind;
  readonly id: string;
  readonly settings: AccessSettings;
  readonly node?: AclNode | null;
  readonly notice?: string | null;
  readonly onClose: () => void;
  /** Opens the temporary share-link dialog of the workspace. */
  readonly onShareLink: () => void;
}

const LINK_CHOICES: readonly [LinkPermission, string][] = [
  ["off", "关闭"],
  ["view", "仅查看"],
  ["edit", "可编辑"],
];

export function ShareAccessDialog(props: ShareAccessDialogProps) {
  const { kind, id, settings, onShareLink } = props;
  const [node, setNode] = useState<AclNode | null>(props.node ?? null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const [expanded, setExpanded] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [principal, setPrincipal] = useState("");
  const [role, setRole] = useState<string>("viewer");
  // The chosen link permission shows while it is being written.
  const [pendingLink, setPendingLink] = useState<LinkPermission | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const { copied, hint, copy } = useCopyLink(field, "已选中链接，请使用系统复制快捷键。");
  const given = props.node;

  useEffect(() => {
    if (given) return;
    const abort = new AbortController();
    getAclNode(settings, kind, id, abort.signal).then(setNode, (failure: unknown) => {
      if (abort.signal.aborted) return;
      if (kind === "workspace" && isAclMissing(failure)) onShareLink();
      else setLoadError(shareErrorText(failure));
    });
    return () => abort.abort();
  }, [settings, kind, id, given, reload, onShareLink]);

  const title = kind === "workspace" ? "分享工作区" : "分享资源";
  const close = () => {
    if (!busy) props.onClose();
  };
  if (!node) {
    return (
      <ModalShell title={title} onClose={close} className="vel-share-dialog">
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

  const change = (task: () => Promise<AclNode>) => {
    setBusy(true);
    setError(null);
    task().then(
      (reply) => {
        setNode((current) => ({ ...current, ...reply }) as AclNode);
        setPendingLink(null);
        setBusy(false);
      },
      (failure: unknown) => {
        setError(shareErrorText(failure));
        setPendingLink(null);
        setBusy(false);
      },
    );
  };
  const origin = pageLinkOrigin(settings.serverUrl);
  const address = origin ? permanentAddress(origin, kind, id, node.nodeId) : "";
  const permission = pendingLink ?? node.linkPermission ?? node.link?.permission ?? "off";
  const inheritable = canInherit(kind, node);

  return (
    <ModalShell title={title} onClose={close} className="vel-share-dialog">
      <fieldset className="vel-share-form" disabled={busy}>
        {props.notice ? <p className="vel-share-note">{props.notice}</p> : null}
        <div className="vel-share-link">
          <GlassButton
            size="sm"
            type="button"
            aria-expanded={expanded}
            onClick={() => setExpanded(!expanded)}
          >
            {aclSummary(node)}
          </GlassButton>
          <input ref={field} readOnly aria-label="永久链接" value={address} />
          <GlassButton
            size="sm"
            type="button"
            disabled={!address}
            onClick={() => void copy(address)}
          >
            {copied ? "已复制" : "复制链接"}
          </GlassButton>
        </div>
        {hint ? <p className="vel-share-hint">{hint}</p> : null}
        {inheritable && isOverridden(node) ? (
          <p className="vel-share-hint">
            已单独设置 ·{" "}
            <GlassButton
              size="sm"
              type="button"
              variant="ghost"
              onClick={() => change(() => setAclInherit(settings, kind, id, { inherit: true }))}
            >
              恢复继承上级
            </GlassButton>
          </p>
        ) : null}
        {expanded ? (
          <>
            <div role="radiogroup" aria-label="链接权限" className="vel-share-choices">
              {LINK_CHOICES.map(([value, label]) => (
                <label key={value} className="vel-share-choice">
                  <input
                    type="radio"
                    name="acl-link"
                    checked={permission === value}
                    onChange={() => {
                      setPendingLink(value);
                      change(() => setAclLink(settings, kind, id, value));
                    }}
                  />
                  {label}
                </label>
              ))}
            </div>
            <GlassButton
              size="sm"
              type="button"
              variant="ghost"
              aria-expanded={advanced}
              onClick={() => setAdvanced(!advanced)}
            >
              高级
            </GlassButton>
            {advanced ? (
              <section className="vel-share-section" aria-label="协作者">
                <h3>协作者</h3>
                {inheritable ? (
                  <GlassSwitch
                    checked={node.inherit}
                    label="继承上级权限"
                    onChange={(inherit) =>
                      change(() => setAclInherit(settings, kind, id, { inherit }))
                    }
                  />
                ) : null}
                <ul className="vel-share-members">
                  {node.entries.map((entry) => (
                    <li key={entry.principalId} className="vel-share-member">
                      <span className="vel-share-member-text">
                        <strong>{principalName(entry)}</strong>
                        <small>{memberRoleLabel(entry.role)}</small>
                      </span>
                      {entry.role === "owner" ? null : (
                        <GlassButton
                          size="sm"
                          type="button"
                          variant="ghost"
                          onClick={() =>
                            change(() => deleteAclEntry(settings, kind, id, entry.principalId))
                          }
                        >
                          移除
                        </GlassButton>
                      )}
                    </li>
                  ))}
                </ul>
                <div className="vel-share-invite">
                  <input
                    aria-label="成员 ID"
                    placeholder="成员 ID"
                    value={principal}
                    onChange={(event) => setPrincipal(event.target.value)}
                  />
                  <select
                    aria-label="成员角色"
                    value={role}
                    onChange={(event) => setRole(event.target.value)}
                  >
                    {MEMBER_ROLES.map((r) => (
                      <option key={r} value={r}>
                        {memberRoleLabel(r)}
                      </option>
                    ))}
                  </select>
                  <GlassButton
                    size="sm"
                    type="button"
                    disabled={!principal.trim()}
                    onClick={() => {
                      const principalId = principal.trim();
                      setPrincipal("");
                      change(() => putAclEntry(settings, kind, id, { principalId, role }));
                    }}
                  >
                    添加
                  </GlassButton>
                </div>
                {kind === "workspace" ? (
                  <GlassButton size="sm" type="button" variant="ghost" onClick={onShareLink}>
                    管理临时分享链接
                  </GlassButton>
                ) : null}
              </section>
            ) : null}
          </>
        ) : null}
        {error ? (
          <p role="alert" className="vel-dialog-error">
            {error}
          </p>
        ) : null}
      </fieldset>
    </ModalShell>
  );
}

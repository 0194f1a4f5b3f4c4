// "加入协作 / 打开链接": a pasted share or workspace link, checked as it is typed.
import { useState, type FormEvent } from "react";
import { Link2 } from "lucide-react";
import { GlassSurface } from "../kit/glass/GlassSurface";
import { ModalShell } from "../kit/ui/ModalShell";
import { GlassButton } from "../kit/ui/GlassButton";
import { parseAppLink, type AppLink } from "../platform/appLinks";
import { errorText } from "./errorText";

export const UNRECOGNISED_LINK = "无法识别链接，请粘贴完整的协作或工作区链接。";

export interface JoinLinkDialogProps {
  readonly initialText?: string;
  readonly onClose: () => void;
  readonly onJoin: (link: AppLink) => Promise<void>;
}

export function JoinLinkDialog({ initialText = "", onClose, onJoin }: JoinLinkDialogProps) {
  const [text, setText] = useState(initialText);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const link = parseAppLink(text);
  const invalid = text.trim() !== "" && link === null;

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (!link || busy) return;
    setBusy(true);
    onJoin(link).then(onClose, (err: unknown) => {
      setBusy(false);
      setError(errorText(err));
    });
  };

  return (
    <ModalShell title="加入协作 / 打开链接" onClose={onClose} className="vel-compact-dialog">
      <form className="vel-join-form" onSubmit={onSubmit}>
        <label className="vel-join-field">
          <span>协作或工作区链接</span>
          <input
            className="vel-glass-input"
            data-autofocus=""
            value={text}
            aria-invalid={invalid}
            placeholder="粘贴 /s/…、/w/… 或 velto://… 链接"
            onChange={(event) => {
              setText(event.target.value);
              setError("");
            }}
          />
        </label>
        {link ? (
          <GlassSurface tier="control" className="vel-join-preview">
            <Link2 size={14} aria-hidden="true" />
            {link.kind === "share" ? `协作房间 · ${link.token}` : `工作区 · ${link.workspaceId}`}
            {link.serverUrl ? <span className="vel-join-server">{link.serverUrl}</span> : null}
          </GlassSurface>
        ) : null}
        {invalid ? <p role="alert">{UNRECOGNISED_LINK}</p> : null}
        {error ? <p role="alert">{error}</p> : null}
        <div className="vel-dialog-actions">
          <GlassButton variant="subtle" onClick={onClose}>
            取消
          </GlassButton>
          <GlassButton type="submit" variant="prominent" disabled={!link || busy}>
            {busy ? "正在打开…" : "打开"}
          </GlassButton>
        </div>
      </form>
    </ModalShell>
  );
}

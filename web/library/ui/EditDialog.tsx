// The library's edit dialog: rename, tags, move, folder, delete for ever and
// delete folder. It stays open with the failure's message when a write fails.
import { useState, type FormEvent } from "react";
import { ModalShell } from "../../kit/ui/ModalShell";
import { GlassButton } from "../../kit/ui/GlassButton";
import { folderTreeOrder, type LibraryFolder } from "../model/libraryModel";
import { submitEdit, type EditDialog as Dialog, type EditPort } from "../model/libraryCommands";

const TITLES = {
  rename: "重命名文档",
  tags: "编辑标签",
  move: "移动到文件夹",
  delete: "永久删除",
  "delete-folder": "删除文件夹",
} as const;

function titleOf(dialog: Dialog): string {
  if (dialog.kind === "folder") return dialog.folder ? "重命名文件夹" : "新建文件夹";
  return TITLES[dialog.kind];
}

function initialValue(dialog: Dialog): string {
  switch (dialog.kind) {
    case "rename":
      return dialog.doc.title;
    case "tags":
      return (dialog.doc.tags ?? []).join(", ");
    case "move":
      return dialog.doc.folderId ?? "";
    case "folder":
      return dialog.folder?.name ?? "";
    default:
      return "";
  }
}

export interface EditDialogProps {
  readonly dialog: Dialog;
  readonly folders: readonly LibraryFolder[];
  readonly port: EditPort;
  readonly onClose: () => void;
}

export function EditDialog({ dialog, folders, port, onClose }: EditDialogProps) {
  const [value, setValue] = useState(() => initialValue(dialog));
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const danger = dialog.kind === "delete" || dialog.kind === "delete-folder";

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    setError("");
    submitEdit(dialog, value, port).then(
      () => onClose(),
      (err: unknown) => {
        setBusy(false);
        setError(err instanceof Error ? err.message : String(err));
      },
    );
  };

  return (
    <ModalShell title={titleOf(dialog)} onClose={onClose} className="vel-compact-dialog">
      <form className="lib-edit-form" onSubmit={onSubmit}>
        {dialog.kind === "rename" || dialog.kind === "tags" || dialog.kind === "folder" ? (
          <label className="lib-edit-field">
            <span>{dialog.kind === "tags" ? "标签（以逗号分隔）" : "名称"}</span>
            <input
              className="vel-glass-input"
              value={value}
              data-autofocus=""
              required={dialog.kind !== "tags"}
              onChange={(event) => setValue(event.target.value)}
            />
          </label>
        ) : null}
        {dialog.kind === "move" ? (
          <label className="lib-edit-field">
            <span>文件夹</span>
            <select
              className="vel-glass-input"
              value={value}
              data-autofocus=""
              onChange={(event) => setValue(event.target.value)}
            >
              <option value="">书架根目录</option>
              {folderTreeOrder(folders).map(({ folder, depth }) => (
                <option key={folder.id} value={folder.id}>
                  {"\u3000".repeat(depth) + folder.name}
                </option>
              ))}
            </select>
          </label>
        ) : null}
        {dialog.kind === "delete" ? (
          <p>{`永久删除 ${dialog.ids.length} 份文档及其批注？此操作无法撤销。`}</p>
        ) : null}
        {dialog.kind === "delete-folder" ? (
          <p>{`删除「${dialog.folder.name}」？文档和子文件夹会移到上一级。`}</p>
        ) : null}
        {error ? (
          <p role="alert" className="lib-edit-error">
            {error}
          </p>
        ) : null}
        <div className="lib-edit-actions">
          <GlassButton onClick={onClose}>取消</GlassButton>
          <GlassButton type="submit" variant={danger ? "danger" : "prominent"} disabled={busy}>
            {danger ? "删除" : "保存"}
          </GlassButton>
        </div>
      </form>
    </ModalShell>
  );
}

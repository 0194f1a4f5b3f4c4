// The explorer's small pieces: its sidebar shortcut, the inline name field and
// the inline delete confirmation.
import { useLayoutEffect, useRef } from "react";
import { isSidebarShortcut } from "../model/explorer";

const EDITABLE =
  'input, textarea, select, [contenteditable]:not([contenteditable="false"]), [role="textbox"]';

/** Ctrl+\ (Cmd+\) toggles the sidebar, except while typing. */
export function installSidebarShortcut(target: Window, toggle: () => void): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (!isSidebarShortcut(event)) return;
    if (event.target instanceof Element && event.target.closest(EDITABLE)) return;
    event.preventDefault();
    toggle();
  };
  target.addEventListener("keydown", onKey);
  return () => target.removeEventListener("keydown", onKey);
}

export function NameField(props: {
  label: string;
  initial: string;
  onSave: (text: string) => void;
  onCancel: () => void;
}) {
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useLayoutEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const finish = (save: boolean) => {
    if (done.current) return;
    done.current = true;
    const text = ref.current?.value.trim() ?? "";
    if (save && text) props.onSave(text);
    else props.onCancel();
  };
  return (
    <input
      ref={ref}
      className="ws-explorer-name"
      aria-label={props.label}
      defaultValue={props.initial}
      onBlur={() => finish(true)}
      onKeyDown={(event) => {
        if (event.nativeEvent.isComposing) return;
        if (event.key === "Enter") finish(true);
        else if (event.key === "Escape") finish(false);
      }}
    />
  );
}

export function Confirm(props: { question: string; onConfirm: () => void; onCancel: () => void }) {
  return (
    <span className="ws-explorer-confirm" role="group" aria-label={props.question}>
      {props.question}
      <button type="button" onClick={props.onConfirm}>
        确认删除
      </button>
      <button type="button" onClick={props.onCancel}>
        取消
      </button>
    </span>
  );
}

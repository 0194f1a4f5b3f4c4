// The dialog frame on the native modal `dialog`: Escape and a click on the
// dimmed area outside ask the caller to close; the caller decides. A field
// that must have the focus as the dialog opens carries `data-autofocus`.
import {
  useEffect,
  useEffectEvent,
  useId,
  useRef,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from "react";
import { X } from "lucide-react";
import { openCoveringOverlay } from "../../core/coveringOverlays";
import { RefractBackdrop } from "../glass/GlassSurface";

export interface ModalShellProps {
  title: string;
  onClose: () => void;
  className?: string;
  children?: ReactNode;
  headless?: boolean;
  subtitle?: string;
  twoMaterial?: boolean;
}

export function ModalShell({
  title,
  onClose,
  className,
  children,
  headless = false,
  subtitle,
  twoMaterial = false,
}: ModalShellProps) {
  const dialogRef = useRef<HTMLDialogElement>(null);
  const titleId = useId();
  const onCancelEvent = useEffectEvent(() => onClose());

  useEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return;
    if (!dialog.open) dialog.showModal();
    // Opening hands the focus to the first control (the close button); a field
    // marked `data-autofocus` takes it instead, so typing goes there at once.
    dialog.querySelector<HTMLElement>("[data-autofocus]")?.focus();
    const onCancel = (event: Event) => {
      event.preventDefault();
      onCancelEvent();
    };
    // The engine may close a modal dialog on its own (a repeated Escape
    // cannot always be cancelled); while this view is shown it stays modal.
    const onNativeClose = () => {
      if (dialog.isConnected && !dialog.open) dialog.showModal();
    };
    dialog.addEventListener("cancel", onCancel);
    dialog.addEventListener("close", onNativeClose);
    // Native web panes are drawn above the page: they step aside for the dialog.
    const uncover = openCoveringOverlay();
    return () => {
      uncover();
      dialog.removeEventListener("cancel", onCancel);
      dialog.removeEventListener("close", onNativeClose);
      if (dialog.open) dialog.close();
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDialogElement>) => {
    // handled here so the engine never sees the Escape as a cancel request
    if (event.key !== "Escape" || event.defaultPrevented) return;
    event.preventDefault();
    onClose();
  };

  const onClick = (event: MouseEvent<HTMLDialogElement>) => {
    if (event.target !== event.currentTarget) return;
    const rect = event.currentTarget.getBoundingClientRect();
    const inside =
      event.clientX >= rect.left &&
      event.clientX <= rect.right &&
      event.clientY >= rect.top &&
      event.clientY <= rect.bottom;
    if (!inside) onClose();
  };

  const classes = [
    "vel-dialog",
    "vel-material-l3",
    twoMaterial ? "vel-dialog-two-material" : "lg-modal",
    className,
  ]
    .filter(Boolean)
    .join(" ");
  return (
    <dialog
      ref={dialogRef}
      className={classes}
      aria-labelledby={titleId}
      onKeyDown={onKeyDown}
      onClick={onClick}
    >
      {twoMaterial ? null : <RefractBackdrop bucket="card" />}
      {headless ? (
        <h2 id={titleId} className="sr-only">
          {title}
        </h2>
      ) : (
        <header className="vel-dialog-head">
          <div className="vel-dialog-titles">
            <h2 id={titleId} className="vel-dialog-title">
              {title}
            </h2>
            {subtitle ? <p className="vel-dialog-subtitle">{subtitle}</p> : null}
          </div>
          <button
            type="button"
            className="vel-dialog-close-btn"
            aria-label="关闭"
            title="关闭"
            onClick={onClose}
          >
            <X size={15} aria-hidden="true" />
          </button>
        </header>
      )}
      <div className="vel-dialog-body">{children}</div>
    </dialog>
  );
}

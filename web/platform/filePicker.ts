// The document file chooser: a hidden file input, the same in the desktop
// host (WebKitGTK shows its own chooser for it) and in a browser.

export const DOCUMENT_ACCEPT = [
  "application/pdf",
  ".pdf",
  "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  ".docx",
  ".velto",
  ".pptx",
  ".ppt",
  "application/vnd.openxmlformats-officedocument.presentationml.presentation",
  "application/vnd.ms-powerpoint",
];
export const MEDIA_ACCEPT = ["image/*", "video/*"];

/**
 * Engines that fire neither `change` nor `cancel` when the chooser is closed
 * still give the window its focus back; if no file has arrived this long after
 * that, the chooser was dismissed.
 */
export const DISMISS_AFTER_FOCUS_MS = 1000;

export function documentAccept(withMedia: boolean): string {
  return (withMedia ? [...DOCUMENT_ACCEPT, ...MEDIA_ACCEPT] : DOCUMENT_ACCEPT).join(",");
}

export function pickDocumentFile(withMedia = false): Promise<File | null> {
  const doc = globalThis.document;
  if (!doc?.body) return Promise.resolve(null);
  const view = doc.defaultView;

  return new Promise<File | null>((resolve) => {
    const input = doc.createElement("input");
    input.type = "file";
    input.accept = documentAccept(withMedia);
    input.style.display = "none";

    let settled = false;
    let dismissTimer: ReturnType<typeof setTimeout> | undefined;
    const settle = (file: File | null) => {
      if (settled) return;
      settled = true;
      clearTimeout(dismissTimer);
      view?.removeEventListener("focus", onFocus);
      view?.removeEventListener("blur", onBlur);
      input.remove();
      resolve(file);
    };
    const chosen = () => input.files?.[0] ?? null;
    const onFocus = () => {
      clearTimeout(dismissTimer);
      dismissTimer = setTimeout(() => settle(chosen()), DISMISS_AFTER_FOCUS_MS);
    };
    // Only a focus that follows the chooser taking it counts as a dismissal.
    const onBlur = () => view?.addEventListener("focus", onFocus, { once: true });

    input.addEventListener("change", () => settle(chosen()), { once: true });
    input.addEventListener("cancel", () => settle(null), { once: true });
    if (view) {
      if (doc.hasFocus()) view.addEventListener("blur", onBlur, { once: true });
      else view.addEventListener("focus", onFocus, { once: true });
    }
    doc.body.appendChild(input);
    input.click();
  });
}

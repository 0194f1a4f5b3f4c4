// Saves a file the page made through a temporary link, as a browser download;
// the desktop host puts it in the download folder under a fresh name.
const REVOKE_AFTER_MS = 1000;

export function downloadFile(name: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.rel = "noopener";
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has taken the bytes by the next turn; a second is generous.
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS);
}

// Saves a file the page made through a temporary link, as a browser download.
export function downloadFile(name: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.click();
  // The download has taken the bytes by the next turn; a second is generous.
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

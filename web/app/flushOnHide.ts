// On the desktop, a hidden or closing window writes what is still pending,
// so a quit from the tray or the system loses nothing. Failures are ignored:
// the page may be going away and has nowhere to report them.

export interface FlushOnHideServices {
  readonly document: Pick<Document, "visibilityState" | "addEventListener" | "removeEventListener">;
  readonly window: Pick<Window, "addEventListener" | "removeEventListener">;
  flushPersistence(): Promise<void>;
  awaitDocumentWrites(): Promise<void>;
}

export function installFlushOnHide(services: FlushOnHideServices): () => void {
  const flush = () => {
    void Promise.allSettled([services.flushPersistence(), services.awaitDocumentWrites()]);
  };
  const onVisibility = () => {
    if (services.document.visibilityState === "hidden") flush();
  };
  services.document.addEventListener("visibilitychange", onVisibility);
  services.window.addEventListener("pagehide", flush);
  return () => {
    services.document.removeEventListener("visibilitychange", onVisibility);
    services.window.removeEventListener("pagehide", flush);
  };
}

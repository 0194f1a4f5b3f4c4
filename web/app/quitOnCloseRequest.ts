// On the desktop the host does not quit by itself: closing window `main`
// (with minimise-to-tray off) and the tray's quit item ask the page, which
// writes what is pending and then ends the application. A failed write keeps
// the window open and says so.
import { errorText } from "./errorText";

export const QUIT_SAVE_FAILED = "本地保存失败，请重试。";
export const QUIT_FAILED = "退出失败，请重试。";

export interface QuitServices {
  flushPersistence(): Promise<void>;
  exitApp(): Promise<void>;
  reportError(message: string): void;
}

/**
 * The answer to a close request; a request while one is being answered is
 * ignored. A window that does not end the application (`exits` false) only writes.
 */
export function quitOnCloseRequest(services: QuitServices, exits = true): () => Promise<void> {
  let running = false;
  return async () => {
    if (running) return;
    running = true;
    try {
      try {
        await services.flushPersistence();
      } catch (err) {
        services.reportError(`${QUIT_SAVE_FAILED}（${errorText(err)}）`);
        return;
      }
      if (!exits) return;
      try {
        await services.exitApp();
      } catch (err) {
        services.reportError(`${QUIT_FAILED}（${errorText(err)}）`);
      }
    } finally {
      running = false;
    }
  };
}

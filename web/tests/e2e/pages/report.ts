// Test pages hand their outcome to the runner through window.__testResult;
// pageResult() in harness.mjs waits for it and rethrows a reported error.
declare global {
  interface Window {
    __testResult?: unknown;
    __testApi?: Record<string, unknown>;
  }
}

export async function report(run: () => unknown): Promise<void> {
  try {
    window.__testResult = await run();
  } catch (err) {
    window.__testResult = {
      error: err instanceof Error ? `${err.name}: ${err.message}` : String(err),
    };
  }
}

/** Exposes functions for a spec to call with page.evaluate(). */
export function expose(api: Record<string, unknown>): void {
  window.__testApi = { ...window.__testApi, ...api };
}

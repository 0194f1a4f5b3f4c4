// The platform adapter in a plain browser, for platform.spec.mjs.
import { platformAdapter } from "../../../platform/adapter";
import { frontendConfig, isHostedWebBuild } from "../../../platform/config";
import { expose, report } from "./report";

let lastPick: Promise<unknown> | null = null;

// The chooser opens from a click, as it does in the app.
document.getElementById("pick")!.addEventListener("click", (event) => {
  const withMedia = (event as MouseEvent).shiftKey;
  lastPick = platformAdapter()
    .pickPdfFile(withMedia)
    .then((file) => (file ? { name: file.name, size: file.size } : null));
});

expose({
  lastPick: () => lastPick,
  async describe() {
    const adapter = platformAdapter();
    return {
      platform: adapter.platform,
      pdfEngine: adapter.pdfEngine,
      storageEngine: adapter.storageEngine,
      hasWebPane: "webPane" in adapter,
      runtime: await adapter.getRuntimeInfo(),
      tray: await adapter.setMinimizeToTray(true),
      isHostedWebBuild,
      defaultServerUrl: frontendConfig.cloud.defaultServerUrl,
    };
  },
});

void report(() => "ready");

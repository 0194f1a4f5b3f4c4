// The share-link dialog over the real store, for share-link.spec.mjs: a
// workspace made through the store's actions, the dialog against the
// stand-in, and a push step that records when it ran.
import { createRoot } from "react-dom/client";
import { bootStore } from "../../../app/boot";
import { useVelStore } from "../../../store/useVelStore";
import { ShareLinkDialog } from "../../../collab/ui/ShareLinkDialog";
import "../../../collab/ui/share.css";
import { expose, report } from "./report";

const store = () => useVelStore.getState();
const root = createRoot(document.getElementById("root")!);
const steps: string[] = [];

void report(async () => {
  bootStore();
  await store().initLibrary();
  return { loaded: true };
});

expose({
  async open(serverUrl: string) {
    const doc = await store().createWorkspace("分享课题");
    const onSync = async (workspaceId: string) => {
      const snapshots = await store().refreshWorkspaceSnapshots(workspaceId);
      steps.push(`push with ${snapshots.length} snapshots`);
      return { timedOut: false };
    };
    root.render(
      <ShareLinkDialog
        workspaceId={doc.id}
        title={doc.title}
        settings={{ serverUrl, authToken: "tok" }}
        onClose={() => steps.push("close")}
        onSync={onSync}
      />,
    );
    return doc.id;
  },
  steps: () => steps,
  async snapshots(workspaceId: string) {
    return (await store().refreshWorkspaceSnapshots(workspaceId)).map((s) => ({
      kind: s.kind,
      label: s.label,
    }));
  },
});

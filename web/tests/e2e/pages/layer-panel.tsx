// The layers panel over the real store and database, for layer-panel.spec.mjs.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../../../styles/main.css";
import { GlassFilterHost } from "../../../kit/glass/GlassFilterHost";
import { applyThemeSettings } from "../../../kit/theme/applyTheme";
import { LayerPanel } from "../../../canvas/ui/LayerPanel";
import { VeltoDB } from "../../../db/schema";
import { bootStore } from "../../../app/boot";
import { INITIAL_VEL_DATA, flushPersistence, useVelStore } from "../../../store/useVelStore";
import { expose, report } from "./report";

applyThemeSettings(document.documentElement, {
  mode: "light",
  accentColor: "#5A4FD8",
  uiScale: 100,
});

const db = new VeltoDB(`layer-panel-${Date.now()}`);
bootStore({ db: () => db });

const TARGET = "board:doc1";
const stroke = (id: string, layerId: string, authorUserId: string, authorName: string) => ({
  id,
  targetId: TARGET,
  layerId,
  authorUserId,
  authorName,
  points: [{ x: 1, y: 1, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 }],
  brush: { id: "gel", kind: "gel", color: "#202124", size: 2, opacity: 1 },
  bbox: { minX: 0, minY: 0, maxX: 1, maxY: 1 },
});

const docRow = {
  id: "doc1",
  title: "画布",
  kind: "board",
  syncState: "synced",
  updatedAt: 1,
  layers: undefined,
};

const store = () => useVelStore.getState();
const layers = () => store().documents[0]!.layers ?? [];

expose({
  state: () => ({
    layers: layers().map((l) => ({ ...l })),
    layerMode: store().documents[0]!.layerMode,
    activeLayerId: store().documents[0]!.activeLayerId,
    strokes: (store().strokesByTarget[TARGET] ?? []).map((s) => s.id),
    hiddenAuthorIds: store().hiddenAuthorIds,
    highlightedAuthorId: store().highlightedAuthorId,
    undoEntries: store().workspaceUndoById.doc1?.length ?? 0,
  }),
  async storedLayers() {
    await flushPersistence();
    return ((await db.documents.get("doc1"))?.layers as { name: string }[]).map((l) => l.name);
  },
  undo: () => store().undo(undefined, "doc1"),
});

void report(async () => {
  await db.open();
  await db.documents.put(docRow);
  const { layers: _none, ...doc } = docRow;
  useVelStore.setState({
    ...INITIAL_VEL_DATA,
    hydrated: true,
    activeTabId: "doc1",
    documents: [{ ...doc, layers: INITIAL_VEL_DATA.layers }],
    workspaceOwnerUserId: "ann",
    strokesByTarget: {
      [TARGET]: [
        stroke("s1", "tool:gel", "ann", "安"),
        stroke("s2", "tool:gel", "bob", "博"),
        stroke("s3", "tool:pencil", "bob", "博"),
      ],
    },
  });
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <GlassFilterHost />
      <div style={{ padding: 16 }}>
        <LayerPanel ownerDocId="doc1" resourceKind="board" />
      </div>
    </StrictMode>,
  );
  return "ready";
});

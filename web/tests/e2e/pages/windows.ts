// One window of the application as the composition root starts it (the real
// boot, bus and refresh loop, on the page's own database), for the two-window
// case of bus.spec.mjs.
import { boot } from "../../../app/boot";
import { startDefaultRefreshLoop } from "../../../app/shellServices";
import type { ContentItem } from "../../../store/types";
import { useVelStore } from "../../../store/useVelStore";
import { expose, report } from "./report";

const TARGET = "board:shared-doc";

void report(async () => {
  await boot();
  startDefaultRefreshLoop();
  // Both windows show the same board; loading it is not what is tested here.
  useVelStore.setState({
    documents: [{ id: "shared-doc", title: "画布", kind: "board", syncState: "synced" }],
    notesByTarget: { [TARGET]: [] },
  });
  return "ready";
});

expose({
  addNote: (id: string, content: string) =>
    useVelStore.getState().addNote({ id, targetId: TARGET, content, x: 10, y: 10, createdAt: 1 }),
  notes: () =>
    (useVelStore.getState().notesByTarget[TARGET] ?? []).map((n: ContentItem) => [n.id, n.content]),
});

// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { BUS_CHANNEL_NAME } from "../../platform/multiWindowBus";
import { livePageStore } from "../../store/slices/workspaceViewState";
import { resolveWorkspace } from "../model/resolve";
import { board, child } from "../model/testSupport/fixtures";
import type { ResolvedWorkspace } from "../model/types";
import { useReaderReports } from "./useReaderReports";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Another window: what it hears on the bus, and what it says.
let other: BroadcastChannel;
let heard: Record<string, unknown>[] = [];
let said = 0;
const say = (message: Record<string, unknown>) =>
  other.postMessage({ senderId: "other-window", id: `other-window:${++said}`, message });
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 30)));

beforeAll(() => {
  const scope = window as unknown as { BroadcastChannel?: typeof BroadcastChannel };
  scope.BroadcastChannel ??= globalThis.BroadcastChannel;
});

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  other?.close();
  heard = [];
});

const docs = [board("w"), child("d", "w", { title: "讲义.pdf", pageCount: 5 })];
const config = resolveWorkspace(docs[0]!, docs) as ResolvedWorkspace;

function View({ winId }: { winId: string | null }) {
  useReaderReports("w", config, true, winId);
  return null;
}

async function mount(winId: string | null) {
  other = new BroadcastChannel(BUS_CHANNEL_NAME);
  other.addEventListener("message", (event) => {
    heard.push((event as MessageEvent).data.message as Record<string, unknown>);
  });
  const host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(<View winId={winId} />));
  await settle();
}

describe("the pages a new window is told", () => {
  it.each<[string, string | null, number]>([
    ["the main window answers a window asking for its groups with its readers' pages", null, 1],
    ["a pop-out leaves the answer to the main window", "popout-self", 0],
  ])("%s", async (_, winId, answers) => {
    livePageStore().set("d", 3);
    await mount(winId);
    say({ type: "request-main-groups", workspaceId: "w", winId: "popout-new" });
    say({ type: "request-main-groups", workspaceId: "elsewhere", winId: "popout-new" });
    await settle();
    const told = heard.filter((m) => m.type === "pdf-page-sync");
    expect(told).toHaveLength(answers);
    if (answers)
      expect(told[0]).toMatchObject({
        workspaceId: "w",
        docId: "d",
        pageNumber: 3,
        targetWinId: "popout-new",
      });
  });

  it("applies a page sync meant for every window, not one addressed to a window", async () => {
    livePageStore().set("d", 2);
    await mount("popout-self");
    const sync = { type: "pdf-page-sync", workspaceId: "w", docId: "d", sourceTabId: "t" };
    say({ ...sync, pageNumber: 4, targetWinId: "popout-another" });
    await settle();
    expect(livePageStore().read().get("d")).toBe(2);
    say({ ...sync, pageNumber: 5 });
    await settle();
    expect(livePageStore().read().get("d")).toBe(5);
  });
});

// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it } from "vitest";
import { livePageStore } from "../../store/slices/workspaceViewState";
import { useLivePages } from "./useLivePages";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

it("re-renders a view when a reader reports another page, and not for the same page", () => {
  const seen: (number | undefined)[] = [];
  function View() {
    seen.push(useLivePages().get("doc-1"));
    return null;
  }
  const root = createRoot(document.createElement("div"));
  act(() => root.render(<View />));
  act(() => livePageStore().set("doc-1", 4));
  act(() => livePageStore().set("doc-1", 4));
  act(() => livePageStore().set("doc-1", 0));
  expect(seen).toEqual([undefined, 4]);
  act(() => root.unmount());
});

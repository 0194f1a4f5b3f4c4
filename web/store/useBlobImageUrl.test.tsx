// @vitest-environment happy-dom
import "fake-indexeddb/auto";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { sha256Hex } from "../db/hash";
import { SNAPSHOT_MEDIA_PREFIX } from "../db/imageLoader";
import { freshStore, type Counted } from "./testSupport";
import type { ImageItem } from "./imageSource";
import { useBlobImageUrl } from "./useBlobImageUrl";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const DATA_URL = "data:image/png;base64,iVBORw0KGgo=";
const seen: string[] = [];

function Picture({ item }: { item: ImageItem }) {
  const view = useBlobImageUrl(item);
  seen.push(`${view.status} ${view.url?.slice(0, 5) ?? "-"}`);
  return null;
}

let store: Counted;
let unmount: (() => void) | null = null;
beforeEach(async () => {
  store = await freshStore();
  seen.length = 0;
});
afterEach(() => {
  unmount?.();
  unmount = null;
});

async function show(item: ImageItem) {
  const root = createRoot(document.createElement("div"));
  await act(async () => root.render(<Picture item={item} />));
  unmount = () => act(() => root.unmount());
  return (next: ImageItem) => act(async () => root.render(<Picture item={next} />));
}

const until = async (test: () => boolean) => {
  for (let i = 0; i < 100 && !test(); i++) {
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
  }
};

describe("useBlobImageUrl", () => {
  it("shows inline data at once, and a snapshot's picture once it is read", async () => {
    const hash = await sha256Hex(new TextEncoder().encode(DATA_URL).buffer as ArrayBuffer);
    await store.db.kv.put({ key: SNAPSHOT_MEDIA_PREFIX + hash, value: DATA_URL });

    const change = await show({ imageDataUrl: "data:image/gif;base64,R0lGOD" });
    expect(seen.at(-1)).toBe("ready data:");

    seen.length = 0;
    await change({ imageBlobHash: hash });
    expect(seen[0]).toBe("loading -");
    await until(() => seen.at(-1) === "ready data:");
    expect(seen.at(-1)).toBe("ready data:");
  });

  it("says an item without a picture cannot be shown", async () => {
    await show({ imageDataUrl: "https://elsewhere.example/a.png" });
    expect(seen.at(-1)).toBe("error -");
  });
});

import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import type { BoardContent } from "../core/boardContent";
import { pageClipboard } from "./clipboard";
import { accountLeft } from "./storeWatchers";
import { freshStore } from "./testSupport";
import { useVelStore } from "./useVelStore";

const signedIn = (accountId: string, authToken = "t") => ({ accountId, authToken });

describe("the account leaving", () => {
  it.each([
    [signedIn("a"), signedIn("a"), false],
    [signedIn("a"), signedIn("a", "t2"), false],
    [signedIn("a"), signedIn("b"), true],
    [signedIn("a"), signedIn("a", ""), true],
    [signedIn("a"), { authToken: "" }, true],
    [signedIn("", "t"), signedIn("b"), false],
    [{ authToken: "" }, signedIn("a"), false],
  ])("from %j to %j: %s", (before, after, left) => {
    expect(accountLeft(before, after)).toBe(left);
  });
});

describe("the page clipboard and the account", () => {
  beforeEach(async () => {
    await freshStore();
    pageClipboard().forget();
  });

  const selection = {
    strokes: [],
    notes: [
      {
        id: "n",
        targetId: "board:x",
        createdAt: 1,
        updatedAt: 1,
        x: 0,
        y: 0,
        width: 9,
        height: 40,
        content: "私人",
        collapsed: false,
      },
    ],
    images: [],
    clips: [],
    pageFrames: [],
  } as unknown as BoardContent;

  const settings = (patch: object) =>
    useVelStore.getState().applySettingsPatch({
      workspaceSettings: { ...useVelStore.getState().workspaceSettings, ...patch },
    });

  it("forgets the copy when another account signs in, and keeps it for a new token", async () => {
    settings(signedIn("a"));
    // Without a system clipboard here, the page's own copy is what remains.
    expect(await pageClipboard().copySelectionToClipboard(selection)).toBe(false);
    settings({ authToken: "t2" });
    expect(await pageClipboard().readClipboardSelection(null)).toMatchObject({ kind: "velto" });
    settings(signedIn("b"));
    expect(await pageClipboard().readClipboardSelection(null)).toBeNull();
  });
});

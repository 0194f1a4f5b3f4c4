import { describe, expect, it } from "vitest";
import {
  localStorageSummary,
  quotaMeter,
  readStorageSummary,
  storageStateLabel,
  type StorageSummary,
} from "./storageSummary";

const GiB = 1024 ** 3;
const summary = (patch: Partial<StorageSummary>): StorageSummary => ({
  ...readStorageSummary({}),
  ...patch,
});

describe("the storage manager", () => {
  it("sums a workspace family's blobs present here, once each, and the trash", () => {
    const documents = [
      {
        id: "ws",
        title: "讲义",
        trashedAt: null,
        sourceSha256: "s1",
        workspace: {
          detachedSourceSha256: "d1",
          resources: [
            { id: "r1", blobId: "b1", originalSourceSha256: "o1" },
            { id: "r2", blobId: "far", externalSource: { drive: "x" } },
            { id: "r3", blobId: "s1" },
          ],
        },
        thumbnailPacks: { pdfSha256: "p1", batches: ["t1", "missing"] },
      },
      { id: "child", parentWorkspaceId: "ws", sourceSha256: "c1" },
      { id: "old", title: "旧", trashedAt: 1_000, sourceSha256: "x1" },
    ];
    const sizes = new Map([
      ["s1", 100],
      ["d1", 10],
      ["b1", 20],
      ["o1", 5],
      ["far", 999],
      ["p1", 1],
      ["t1", 2],
      ["c1", 50],
      ["x1", 7],
    ]);
    const local = localStorageSummary(documents, sizes);
    expect(local.workspaces).toEqual([
      {
        workspace_id: "ws",
        title: "讲义",
        bytes: 188,
        blob_count: 7,
        trashed_at: null,
        expires_at: null,
      },
      {
        workspace_id: "old",
        title: "旧",
        bytes: 7,
        blob_count: 1,
        trashed_at: 1_000,
        expires_at: 1_000 + 2_592_000_000,
      },
    ]);
    expect(local).toMatchObject({
      quota_bytes: 53_687_091_200,
      unlimited: false,
      used_bytes: 1194,
      velto_used_bytes: 1194,
      sonnel_used_bytes: 0,
      trash_bytes: 7,
      max_file_bytes: 524_288_000,
    });
  });

  it.each([
    [
      "server, 85 %",
      "server",
      {
        used_bytes: 0.85 * 10 * GiB,
        velto_used_bytes: 0.6 * 10 * GiB,
        sonnel_used_bytes: 0.25 * 10 * GiB,
      },
      "warning",
      60,
      25,
    ],
    [
      "server, 95 %",
      "server",
      { used_bytes: 9.5 * GiB, velto_used_bytes: 9.5 * GiB },
      "critical",
      95,
      0,
    ],
    ["server, 50 %", "server", { used_bytes: 5 * GiB, velto_used_bytes: 5 * GiB }, "normal", 50, 0],
    [
      "local, 95 %",
      "local",
      { used_bytes: 9.5 * GiB, velto_used_bytes: 9.5 * GiB },
      "normal",
      100,
      0,
    ],
    ["local, empty", "local", {}, "normal", 0, 0],
    [
      "unlimited",
      "server",
      { unlimited: true, used_bytes: 20 * GiB, sonnel_used_bytes: GiB },
      "normal",
      65,
      0,
    ],
    [
      "over the quota",
      "server",
      { used_bytes: 12 * GiB, velto_used_bytes: 8 * GiB, sonnel_used_bytes: 4 * GiB },
      "critical",
      80,
      20,
    ],
  ] as const)("%s", (_, view, patch, level, velto, sonnel) => {
    const meter = quotaMeter(summary({ quota_bytes: 10 * GiB, ...patch }), view);
    expect(meter.level).toBe(level);
    expect(meter.velto).toBeCloseTo(velto, 6);
    expect(meter.sonnel).toBeCloseTo(sonnel, 6);
  });

  it("reads a server answer with missing or wrong-typed figures as the defaults", () => {
    const read = readStorageSummary({
      used_bytes: 10,
      quota_bytes: "lots",
      workspaces: [{ workspace_id: "w", bytes: -1 }, { title: "no id" }, null],
    });
    expect(read).toMatchObject({
      quota_bytes: 53_687_091_200,
      used_bytes: 10,
      velto_used_bytes: 10,
    });
    expect(read.workspaces).toEqual([
      { workspace_id: "w", title: "", bytes: 0, blob_count: 0, trashed_at: null, expires_at: null },
    ]);
  });

  it.each([
    [{ pinnedOffline: true, syncState: "synced" }, "固定离线"],
    [{ syncState: "pinned-offline" }, "固定离线"],
    [{ syncState: "local-only" }, "仅存本地"],
    [{ syncState: "cloud-only" }, "仅留云端"],
    [{ syncState: "synced" }, "已同步"],
    [undefined, "已同步"],
  ])("%j is labelled %s", (doc, label) => {
    expect(storageStateLabel(doc)).toBe(label);
  });
});

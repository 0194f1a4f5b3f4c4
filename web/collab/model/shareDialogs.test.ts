import { describe, expect, it } from "vitest";
import { SyncHttpError } from "../../sync/model/errors";
import { CollabHttpError, type ShareLink, type WorkspaceSharePolicy } from "./shareClient";
import {
  aclSummary,
  canSubmitLink,
  chooseShareDialog,
  customDateExpiry,
  forkForAccess,
  initialLinkExpiry,
  initialLinkForm,
  initialPolicyForm,
  isAclMissing,
  isExpiryValid,
  linkCreate,
  linkOrigin,
  linkPatch,
  localDateText,
  memberName,
  opensForEditing,
  policyWrite,
  principalName,
  shareAddress,
  shareErrorText,
  type LinkExpiry,
} from "./shareDialogs";

const T0 = 1_800_000_000;
const link = (fields: Partial<ShareLink> = {}): ShareLink => ({
  id: "sh-1",
  workspaceId: "ws-1",
  permission: "view",
  allowMathOcr: false,
  expiresAt: T0 + 168 * 3600,
  createdAt: T0,
  updatedAt: T0,
  hasPassword: false,
  participants: [],
  activeCount: 0,
  ...fields,
});
const policy = (fields: Partial<WorkspaceSharePolicy> = {}): WorkspaceSharePolicy => ({
  link_access: "public_view",
  allow_fork_export: false,
  protect_owner_layer: false,
  has_password: false,
  expires_at: null,
  members: [],
  ...fields,
});

describe("the share-link expiry", () => {
  it.each<[string, Partial<ShareLink>, LinkExpiry]>([
    ["48 h shows 2 days", { expiresInHours: 48, expiresAt: T0 + 48 * 3600 }, customDays(2)],
    ["168 h shows the 7-day preset", { expiresInHours: 168 }, { kind: "preset", hours: 168 }],
    ["no expiry is never", { expiresAt: null }, { kind: "preset", hours: null }],
    ["a preset found from the creation time", { expiresAt: T0 + 720 * 3600 }, preset(720)],
    [
      "a preset found from the last change",
      { expiresAt: T0 + 100 * 3600, updatedAt: T0 + 76 * 3600 },
      preset(24),
    ],
    [
      "30 h without a given duration",
      { expiresAt: T0 + 30 * 3600 },
      { kind: "custom", amount: 30, unit: "hours" },
    ],
  ])("%s", (_name, fields, expected) => {
    expect(initialLinkExpiry(link(fields))).toEqual(expected);
  });

  it("starts a new link at 7 days", () => {
    expect(initialLinkExpiry(null)).toEqual(preset(168));
  });

  it.each<[LinkExpiry, boolean]>([
    [{ kind: "custom", amount: 0.5, unit: "hours" }, false],
    [{ kind: "custom", amount: 366, unit: "days" }, false],
    [{ kind: "custom", amount: Number.NaN, unit: "hours" }, false],
    [{ kind: "custom", amount: 1, unit: "hours" }, true],
    [{ kind: "custom", amount: 365, unit: "days" }, true],
    [{ kind: "custom", amount: 1 / 24, unit: "days" }, true],
  ])("%j valid: %s", (expiry, valid) => {
    expect(isExpiryValid(expiry)).toBe(valid);
    const form = { ...initialLinkForm(link()), expiry };
    expect(canSubmitLink(link(), form)).toBe(valid);
  });
});

function customDays(amount: number): LinkExpiry {
  return { kind: "custom", amount, unit: "days" };
}
function preset(hours: number | null): LinkExpiry {
  return { kind: "preset", hours };
}

describe("what a share-link save sends", () => {
  it("clearing only the expiry sends clearExpiry alone", () => {
    const form = { ...initialLinkForm(link()), expiry: preset(null) };
    expect(JSON.stringify(linkPatch(link(), form))).toBe('{"clearExpiry":true}');
  });

  it("sends nothing and cannot submit while nothing changed", () => {
    expect(linkPatch(link(), initialLinkForm(link()))).toEqual({});
    expect(canSubmitLink(link(), initialLinkForm(link()))).toBe(false);
  });

  it("sends the changed keys: permission, formula switch, a new password or a cleared one, hours", () => {
    const form = {
      ...initialLinkForm(link({ hasPassword: true })),
      permission: "edit" as const,
      allowMathOcr: true,
      clearPassword: true,
      expiry: customDays(2),
    };
    expect(linkPatch(link({ hasPassword: true }), form)).toEqual({
      permission: "edit",
      allowMathOcr: true,
      clearPassword: true,
      expiresInHours: 48,
    });
    expect(linkPatch(link(), { ...form, password: "新" }).password).toBe("新");
  });

  it("creates with hours or null for never, and the password only when typed", () => {
    expect(linkCreate("ws-1", initialLinkForm(null))).toEqual({
      workspaceId: "ws-1",
      permission: "view",
      allowMathOcr: false,
      expiresInHours: 168,
    });
    expect(
      linkCreate("ws-1", { ...initialLinkForm(null), expiry: preset(null), password: "pw" }),
    ).toMatchObject({ expiresInHours: null, password: "pw" });
  });

  it("pushes and snapshots first only when the link starts allowing edits", () => {
    const edit = { ...initialLinkForm(link()), permission: "edit" as const };
    expect(opensForEditing(link(), edit)).toBe(true);
    expect(opensForEditing(null, edit)).toBe(true);
    expect(opensForEditing(link({ permission: "edit" }), edit)).toBe(false);
    expect(opensForEditing(null, initialLinkForm(null))).toBe(false);
  });
});

describe("the policy form", () => {
  const now = T0 * 1000;
  const today = localDateText(new Date(now));
  const form = (fields: Partial<ReturnType<typeof initialPolicyForm>> = {}) => ({
    ...initialPolicyForm(policy(), now),
    ...fields,
  });

  it.each([
    ["on with a typed password", policy(), { passwordOn: true, password: "门" }, "门"],
    ["off for a policy that had one", policy({ has_password: true }), { passwordOn: false }, null],
    ["on with an empty field", policy({ has_password: true }), { passwordOn: true }, undefined],
    ["off without one", policy(), { passwordOn: false }, undefined],
  ])("the password %s", (_name, given, fields, expected) => {
    const body = policyWrite(given, form(fields), now)!;
    expect(body.password).toBe(expected);
    expect("password" in body).toBe(expected !== undefined);
  });

  it.each([
    ["never", { expiry: "never" as const }, null],
    ["7 days", { expiry: "7" as const }, T0 + 7 * 86_400],
    ["30 days", { expiry: "30" as const }, T0 + 30 * 86_400],
  ])("expiry %s", (_name, fields, expected) => {
    expect(policyWrite(policy(), form(fields), now)!.expires_at).toBe(expected);
  });

  it("saves a custom date as its local 23:59:59 and refuses a bad or past one", () => {
    const end = new Date(2027, 2, 14, 23, 59, 59).getTime() / 1000;
    expect(
      policyWrite(policy(), form({ expiry: "custom", customDate: "2027-03-14" }), now),
    ).toEqual(expect.objectContaining({ expires_at: end }));
    expect(customDateExpiry(today, now)).not.toBeNull();
    for (const bad of ["", "2027-02-30", "14.03.2027", "2020-01-01"])
      expect(policyWrite(policy(), form({ expiry: "custom", customDate: bad }), now)).toBeNull();
  });

  it("reads the initial expiry: within 0.75 days of 7 or 30, else the custom date", () => {
    const at = (days: number) => initialPolicyForm(policy({ expires_at: T0 + days * 86_400 }), now);
    expect(at(7.7).expiry).toBe("7");
    expect(at(29.3).expiry).toBe("30");
    expect(at(12)).toMatchObject({
      expiry: "custom",
      customDate: localDateText(new Date((T0 + 12 * 86_400) * 1000)),
    });
    expect(initialPolicyForm(policy(), now).expiry).toBe("never");
  });

  it("turns fork and export on for login-to-edit only", () => {
    expect(forkForAccess("auth_edit")).toBe(true);
    expect(forkForAccess("auth_view")).toBe(false);
    expect(forkForAccess("public_view")).toBe(false);
  });
});

describe("error texts", () => {
  it.each([
    [new CollabHttpError(401), "请重新登录云同步账号，再管理分享。"],
    [new SyncHttpError(403), "请重新登录云同步账号，再管理分享。"],
    [new CollabHttpError(404), "分享或工作区已失效，请关闭此窗口后重试。"],
    [new CollabHttpError(429, { retryAfter: 30 }), "操作过于频繁，请在 30 秒后重试。"],
    [new CollabHttpError(429), "操作过于频繁，请稍后重试。"],
    [new CollabHttpError(500, { detail: "boom" }), "分享服务暂不可用，请稍后重试。"],
    [new Error("请先启用云同步，再开启分享。"), "请先启用云同步，再开启分享。"],
    ["odd", "分享操作未完成，请重试。"],
  ])("%s", (error, text) => {
    expect(shareErrorText(error)).toBe(text);
  });
});

describe("choices, addresses and names", () => {
  it.each([
    [{ serverUsable: false, resourceKind: "workspace" as const, unified: true }, "link"],
    [{ serverUsable: true }, "link"],
    [{ serverUsable: true, resourceKind: "workspace" as const, unified: true }, "policy"],
    [{ serverUsable: true, resourceKind: "workspace" as const }, "acl"],
    [{ serverUsable: true, resourceKind: "canvas" as const, resourceId: "c-1" }, "acl"],
  ])("%j opens the %s dialog", (input, dialog) => {
    expect(chooseShareDialog({ workspaceId: "ws-1", ...input }).dialog).toBe(dialog);
  });

  it.each([
    [
      { desktop: false, pageOrigin: "https://app.example", serverUrl: "https://s.example" },
      "https://app.example",
    ],
    [
      { desktop: true, pageOrigin: "velto-app://localhost", serverUrl: "https://s.example/api" },
      "https://s.example",
    ],
    [
      { desktop: true, pageOrigin: "velto-app://localhost", serverUrl: "https://u:p@s.example" },
      null,
    ],
    [{ desktop: true, pageOrigin: "velto-app://localhost", serverUrl: "ftp://s.example" }, null],
    [
      { desktop: false, pageOrigin: "velto-app://localhost", serverUrl: "http://127.0.0.1:9" },
      "http://127.0.0.1:9",
    ],
  ])("link origin of %j", (input, origin) => {
    expect(linkOrigin(input)).toBe(origin);
  });

  it("percent-encodes the token of a share address, as Node's URL reads it back", () => {
    const address = shareAddress("https://app.example", "a/b?c");
    const url = new URL(address);
    expect(url.search).toBe("");
    expect(decodeURIComponent(url.pathname.slice("/s/".length))).toBe("a/b?c");
  });

  it.each([
    [{ user_id: "0b3c9f2e-1d4a-4c5b-8e7f-112233445566", role: "editor" }, "编辑者"],
    [{ user_id: "sonnel:abc", role: "viewer" }, "查看者"],
    [{ user_id: "LOCAL", role: "vip" }, "协作者"],
    [{ user_id: "acct-9", role: "owner" }, "所有者"],
    [{ user_id: "wang", role: "viewer" }, "wang"],
    [{ user_id: "wang", role: "viewer", display_name: "小王" }, "小王"],
  ])("member %j is named %s", (member, name) => {
    expect(memberName(member)).toBe(name);
  });

  it("names principals and sums up a node", () => {
    expect(principalName({ principalId: "sonnel:1234567890", role: "viewer" })).toBe(
      "用户 12345678",
    );
    const owner = { principalId: "me", role: "owner" };
    const node = { inherit: true, isOverridden: false, entries: [owner] };
    expect(aclSummary({ ...node, linkPermission: "edit" })).toBe("链接可编辑");
    expect(aclSummary({ ...node, linkPermission: "view" })).toBe("链接可查看");
    expect(aclSummary({ ...node, entries: [owner, { principalId: "x", role: "viewer" }] })).toBe(
      "指定成员可见",
    );
    expect(aclSummary(node)).toBe("仅自己可见");
  });
});

describe("a server without access lists", () => {
  it.each([
    [new CollabHttpError(404), true],
    [new CollabHttpError(405), true],
    [new CollabHttpError(501), true],
    [new SyntaxError("Unexpected token <"), true],
    [new CollabHttpError(403), false],
    [new TypeError("Failed to fetch"), false],
  ])("%s falls back: %s", (error, missing) => {
    expect(isAclMissing(error)).toBe(missing);
  });
});

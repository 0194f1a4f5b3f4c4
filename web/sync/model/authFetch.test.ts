import { describe, expect, it } from "vitest";
import type { SyncHttpError } from "./errors";
import { installAuthFetchWrapper } from "./authFetch";

const SERVER = "https://sync.example";

function scopeAnswering(status: number, body: unknown, url = `${SERVER}/api/x`) {
  const response = new Response(JSON.stringify(body), { status });
  Object.defineProperty(response, "url", { value: url });
  return {
    fetch: (async () => response) as typeof fetch,
    location: { origin: "https://app.example" },
  };
}

async function reported(status: number, body: unknown, address: string, token = "tok-1") {
  const seen: SyncHttpError[] = [];
  const scope = scopeAnswering(status, body, address);
  installAuthFetchWrapper(
    {
      credentials: () => ({ authToken: "tok-1", accountId: "a", serverUrl: SERVER }),
      report: (error) => void seen.push(error),
    },
    scope,
  );
  const response = await scope.fetch(address, { headers: { Authorization: `Bearer ${token}` } });
  expect(response.status).toBe(status);
  return seen.map((e) => [e.status, e.code]);
}

describe("the page's own requests with the token", () => {
  it.each<[string, number, unknown, string, string, unknown[]]>([
    ["a 401 of the server", 401, {}, `${SERVER}/avatar.png`, "tok-1", [[401, undefined]]],
    [
      "a ban",
      403,
      { code: "USER_BANNED" },
      `${SERVER}/api/sso/session`,
      "tok-1",
      [[403, "USER_BANNED"]],
    ],
    ["another token", 401, {}, `${SERVER}/avatar.png`, "old", []],
    ["another origin", 401, {}, "https://cdn.example/a.png", "tok-1", []],
    ["a success", 200, {}, `${SERVER}/avatar.png`, "tok-1", []],
  ])("%s", async (_name, status, body, address, token, expected) => {
    expect(await reported(status, body, address, token)).toEqual(expected);
  });
});

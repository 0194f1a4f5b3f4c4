import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { buildOpenLink, EXTERNAL_URL_INVALID, openExternalUrl, parseAppLink } from "./appLinks";

interface DeepLinkRow {
  readonly input: string;
  readonly valid: boolean;
  readonly page?: unknown;
}
interface PageLinkRow {
  readonly input: string;
  readonly link: unknown;
}
const table = JSON.parse(
  readFileSync(new URL("../../testdata/url-cases.json", import.meta.url), "utf8"),
) as { deepLinks: DeepLinkRow[]; pageLinks: PageLinkRow[] };

describe("parseAppLink over the shared case table", () => {
  const hostRows = table.deepLinks.filter((row) => row.page === undefined);
  it.each(hostRows)("$input: the host's verdict $valid", ({ input, valid }) => {
    expect(parseAppLink(input) !== null).toBe(valid);
  });

  // C1 controls: the host refuses them, the page's rule refuses only C0 and DEL.
  it.each(table.deepLinks.filter((row) => row.page !== undefined))(
    "$input: the page's own answer",
    ({ input, page }) => {
      expect(parseAppLink(input)).toEqual(page);
    },
  );

  it.each(table.pageLinks)("$input", ({ input, link }) => {
    expect(parseAppLink(input)).toEqual(link);
  });
});

describe("links made and opened", () => {
  it("a wrapped web share link gives that link's server; four wrappings are read, five are not", () => {
    let link = "https://sync.example.com/s/abc";
    for (let i = 0; i < 4; i++) link = buildOpenLink(link);
    expect(parseAppLink(link)).toEqual({
      kind: "share",
      token: "abc",
      serverUrl: "https://sync.example.com",
    });
    expect(parseAppLink(buildOpenLink(link))).toBeNull();
  });

  it.each([
    "http://example.com/",
    "https:///x",
    "https://",
    "ftp://example.com",
    " https://example.com",
  ])("openExternalUrl refuses %j before it reaches anything", async (address) => {
    await expect(openExternalUrl(address)).rejects.toThrow(EXTERNAL_URL_INVALID);
  });
});

import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { isPublicHost, parseTimeOffset, parseWebAddress, videoEmbedAddress } from "./webAddress";

describe("isPublicHost", () => {
  it.each([
    ["example.com", true],
    ["sub.example.cn.", true],
    ["8.8.8.8", true],
    ["[2606:4700::1111]", true],
    ["localhost", false],
    ["intranet", false],
    ["printer.local", false],
    ["app.localhost", false],
    ["nas.home.arpa", false],
    ["db.internal", false],
    ["10.1.2.3", false],
    ["127.0.0.1", false],
    ["172.31.255.255", false],
    ["172.32.0.1", true],
    ["192.168.1.5", false],
    ["100.64.0.1", false],
    ["100.128.0.1", true],
    ["169.254.169.254", false],
    ["198.19.0.1", false],
    ["224.0.0.1", false],
    ["255.255.255.255", false],
    ["203.0.113.9", false],
    ["[::1]", false],
    ["[fe80::1]", false],
    ["[2001:db8::1]", false],
  ])("%s is public: %s", (host, expected) => {
    expect(isPublicHost(host)).toBe(expected);
  });
});

describe("parseWebAddress", () => {
  it.each([
    ["  example.com/a?b=1 ", "https://example.com/a?b=1"],
    ["http://example.com", "http://example.com/"],
    ["example.com:8080/x", "https://example.com:8080/x"],
  ])("reads %j as %s", (text, expected) => {
    expect(parseWebAddress(text)).toBe(expected);
  });

  it.each([
    ["an empty text", "  "],
    ["a private address", "http://192.168.1.5/"],
    ["a single-label host", "https://intranet/"],
    ["a user name", "https://user@example.com/"],
    ["a password", "https://u:p@example.com/"],
    ["a script address", "javascript:alert(1)"],
    ["a file address", "file:///etc/passwd"],
    ["a data address", "data:text/html,hi"],
    ["a backslash", "https://example.com\\@evil.com"],
    ["a control character", "https://exa\nmple.com"],
    ["loopback written in hexadecimal", "http://0x7f.1/"],
    ["a local port only", "localhost:3000"],
  ])("refuses %s", (_, text) => {
    expect(parseWebAddress(text)).toBeUndefined();
  });
});

describe("parseTimeOffset", () => {
  it.each([
    ["1h2m3s", 3723],
    ["90", 90],
    ["90s", 90],
    ["2m", 120],
    ["1h", 3600],
    [" 5m07 ", 307],
    ["0", undefined],
    ["0h0m0s", undefined],
    ["abc", undefined],
    ["", undefined],
    ["1.5", undefined],
    ["-3", undefined],
    ["3s2m", undefined],
  ])("%j gives %s", (text, expected) => {
    expect(parseTimeOffset(text)).toBe(expected);
  });
});

describe("videoEmbedAddress", () => {
  const yt = "https://www.youtube.com/embed/dQw4w9WgXcQ";
  const bili = "https://player.bilibili.com/player.html";
  it.each([
    ["https://www.youtube.com/watch?v=dQw4w9WgXcQ", undefined, yt],
    ["https://youtube.com/watch?v=dQw4w9WgXcQ&t=1m30s", undefined, `${yt}?start=90`],
    ["https://m.youtube.com/shorts/dQw4w9WgXcQ", 12.9, `${yt}?start=12`],
    ["https://www.youtube.com/live/dQw4w9WgXcQ?start=40", undefined, `${yt}?start=40`],
    ["https://youtu.be/dQw4w9WgXcQ?t=0", undefined, yt],
    ["https://youtu.be/dQw4w9WgXc", undefined, undefined],
    ["https://www.youtube.com/watch?v=dQw4w9WgX!Q", undefined, undefined],
    ["https://notyoutube.com/watch?v=dQw4w9WgXcQ", undefined, undefined],
    [
      "https://www.bilibili.com/video/BV1xx411c7mD?p=2&t=65",
      undefined,
      `${bili}?bvid=BV1xx411c7mD&page=2&t=65&autoplay=0`,
    ],
    ["https://b23.tv/av170001", 3, `${bili}?aid=170001&t=3&autoplay=0`],
    [
      "https://m.bilibili.com/video/bv1xx411c7md?p=0",
      undefined,
      `${bili}?bvid=bv1xx411c7md&autoplay=0`,
    ],
    ["https://www.bilibili.com/video/BV123", undefined, undefined],
    ["https://example.com/video/BV1xx411c7mD", undefined, undefined],
    ["not a url", undefined, undefined],
  ])("%s at %s gives %s", (text, start, expected) => {
    expect(videoEmbedAddress(text, start)).toBe(expected);
  });
});

interface WebPaneRow {
  readonly input: string;
  readonly page: string | null;
  readonly host: string | null;
}
const shared = JSON.parse(
  readFileSync(new URL("../../../testdata/url-cases.json", import.meta.url), "utf8"),
) as { webPaneAddress: WebPaneRow[] };

describe("parseWebAddress over the shared case table", () => {
  it.each(shared.webPaneAddress)("$input: the page's verdict $page", ({ input, page }) => {
    expect(parseWebAddress(input) ?? null).toBe(page);
  });
});

import { describe, expect, it } from "vitest";
import { isPublicHost, parseWebAddress } from "./webAddress";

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

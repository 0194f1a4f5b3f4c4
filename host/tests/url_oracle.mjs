// Checks the shared URL case table against Node's own WHATWG URL parser, so
// the host's parser and the table's expectations cannot drift from what a
// browser does. Run: node host/tests/url_oracle.mjs
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { pageLink, parse, parseDeepLink, trimWhiteSpace, upstreamUrlVerdict } from "./url_rules.mjs";

const tablePath = fileURLToPath(new URL("../../testdata/url-cases.json", import.meta.url));
const table = JSON.parse(readFileSync(tablePath, "utf8"));
const failures = [];

const anyCodePoint = (text, refused) => [...text].some((ch) => refused(ch.codePointAt(0)));
const isC0OrDelete = (cp) => cp <= 0x1f || cp === 0x7f;
const expand = (c) => (c.generate ? c.generate.prefix + c.generate.fill.repeat(c.generate.bytes - c.generate.prefix.length) : c.input);

for (const c of table.url) {
  const parsed = parse(c.input, c.base);
  const href = parsed ? parsed.href : null;
  if (href !== c.href) failures.push(`url ${JSON.stringify(c.input)}: Node gives ${href}, table says ${c.href}`);
}

// Only the parser's part of each case: what Node makes of the trimmed text.
for (const c of table.openExternalUrl) {
  const input = expand(c);
  const trimmed = trimWhiteSpace(input);
  const parsed = parse(trimmed);
  const check = (ok, what) => ok || failures.push(`openExternalUrl "${c.name}": ${what}`);
  if (c.opens !== undefined) {
    const expected = c.opens === "generated" ? trimmed : c.opens;
    check(parsed?.href === expected, `Node opens ${parsed?.href}, table says ${expected}`);
    check(parsed?.protocol === "https:" && parsed.username === "" && parsed.password === "", "not a plain https URL");
  } else if (c.error === "URL 格式无效") {
    check(parsed === null, `Node parses it as ${parsed?.href}`);
  } else if (c.error === "外部 URL 必须使用 HTTPS") {
    check(parsed !== null && parsed.protocol !== "https:", "Node does not see another scheme");
  } else if (c.error === "URL 不得包含用户凭据") {
    check(parsed !== null && (parsed.username !== "" || parsed.password !== ""), "Node sees no credentials");
  } else if (c.error === "URL 长度超过限制") {
    check(Buffer.byteLength(trimmed, "utf8") > 4096, "not over 4,096 bytes");
  } else if (c.error === "URL 不能为空") {
    check(trimmed === "", "not empty after trimming");
  } else if (c.error === "URL 不得包含控制字符或空白字符") {
    check(
      anyCodePoint(trimmed, (cp) => isC0OrDelete(cp) || cp === 0x20) || /\p{White_Space}/u.test(trimmed),
      "no control or white space after trimming",
    );
  } else if (c.error === "URL must not contain control characters") {
    check(anyCodePoint(input, isC0OrDelete), "no control character");
  } else {
    failures.push(`openExternalUrl "${c.name}": unknown expectation`);
  }
}

for (const c of table.upstreamUrl) {
  const error = upstreamUrlVerdict(c.input);
  if (error !== c.error) failures.push(`upstream URL ${JSON.stringify(c.input)}: Node-based check says ${error}`);
}

for (const c of table.deepLinks) {
  const valid = parseDeepLink(c.input);
  if (valid !== c.valid) failures.push(`deep link ${JSON.stringify(c.input)}: Node-based check says ${valid}`);
}

// The page's answers: rows of its own, and deep-link rows it reads unlike the host.
const sameLink = (a, b) => JSON.stringify(a) === JSON.stringify(b);
for (const c of [...table.pageLinks, ...table.deepLinks.filter((row) => row.page)]) {
  const expected = c.link !== undefined ? c.link : c.page;
  const got = pageLink(c.input);
  if (!sameLink(got, expected)) {
    failures.push(`page link ${JSON.stringify(c.input)}: Node-based reading gives ${JSON.stringify(got)}`);
  }
}

if (failures.length > 0) {
  console.error(failures.join("\n"));
  process.exit(1);
}
console.log(`url-cases.json: ${table.url.length + table.openExternalUrl.length + table.deepLinks.length + table.pageLinks.length + table.upstreamUrl.length} cases agree with Node's URL`);

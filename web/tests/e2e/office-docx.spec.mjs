// DOCX pages in Chromium: the sanitiser's rules, python-docx fixtures
// converted and paginated (each page measured as the reader shows it),
// hostile files, and region pictures of a page.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { assert, pageResult, test } from "./harness.mjs";
import { startStandIn } from "./support/standIn.mjs";
import { scratchDir } from "./support/scratchDir.mjs";

const standIn = await startStandIn();
const OUTSIDE = `${standIn.url}/outside/picture.png`;
const dir = scratchDir("velto-docx-");
// python-docx is Debian's, beside Debian's interpreter.
execFileSync("/usr/bin/python3", [
  "web/office/model/testdata/make_docx.py",
  dir,
  "--outside",
  OUTSIDE,
]);
execFileSync("python3", ["web/db/testdata/hostile_zips.py", join(dir, "zips")]);
const expected = JSON.parse(readFileSync(join(dir, "expected.json"), "utf8"));
const fixture = (name) => readFileSync(join(dir, name)).toString("base64");

async function officePage({ newPage, testPageUrl }) {
  const page = await newPage();
  await page.goto(testPageUrl("office.html"));
  await pageResult(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  return { page, api };
}

const words = (text) => text.replace(/\s+/g, " ").trim();

test("the sanitiser keeps only the page's tags, attributes and values", async (ctx) => {
  const { api } = await officePage(ctx);
  const rows = [
    // tag classes
    [
      "<p>a<b>b</b><em>c</em><u>d</u><s>e</s><sub>f</sub><sup>g</sup></p>",
      "<p>a<b>b</b><em>c</em><u>d</u><s>e</s><sub>f</sub><sup>g</sup></p>",
    ],
    ["<section><p>kept</p><font>loose</font></section>", "<p>kept</p>loose"],
    ["<p>x<script>alert(1)</script><style>p{}</style><iframe></iframe>y</p>", "<p>xy</p>"],
    ["<p>a<svg><text>no</text></svg><math><mi>no</mi></math>b</p>", "<p>ab</p>"],
    ["<p>a<object>no</object><embed>b</p>", "<p>ab</p>"],
    // a non-XHTML element stays out with its content
    ["<p>a<svg><foreignObject><p>inside</p></foreignObject></svg>b</p>", "<p>ab</p>"],
    // value rules
    ['<p id="a-b_1">x</p>', '<p id="a-b_1">x</p>'],
    ['<p id="a b">x</p>', "<p>x</p>"],
    ['<a href="#a-b">x</a>', '<a href="#a-b">x</a>'],
    ['<a href="#a b">x</a>', '<a target="_blank" rel="noopener noreferrer">x</a>'],
    ['<a href="JavaScript:alert(1)">x</a>', '<a target="_blank" rel="noopener noreferrer">x</a>'],
    [
      '<a href="HTTPS://example.org/">x</a>',
      '<a href="HTTPS://example.org/" target="_blank" rel="noopener noreferrer">x</a>',
    ],
    [
      '<a href="mailto:a@b.c">x</a>',
      '<a href="mailto:a@b.c" target="_blank" rel="noopener noreferrer">x</a>',
    ],
    ['<p>a<img src="data:image/svg+xml;base64,PHN2Zz4=" alt="s">b</p>', "<p>ab</p>"],
    ['<p><img src="https://example.org/a.png"></p>', "<p></p>"],
    [
      '<p><img src="data:image/png;base64,iVBORw0KGgo=" alt="k" onerror="x()"></p>',
      '<p><img src="data:image/png;base64,iVBORw0KGgo=" alt="k"></p>',
    ],
    [
      '<table><tbody><tr><td colspan="0">a</td><td colspan="999" rowspan="1000">b</td><td colspan="07">c</td></tr></tbody></table>',
      '<table><tbody><tr><td>a</td><td colspan="999">b</td><td>c</td></tr></tbody></table>',
    ],
    [
      '<ol start="123456789"><li>a</li></ol><ol start="-12345678"><li>b</li></ol>',
      '<ol><li>a</li></ol><ol start="-12345678"><li>b</li></ol>',
    ],
    [
      '<p>a<br class="vel-docx-break">b<br class="other">c</p>',
      '<p>a<br class="vel-docx-break">b<br>c</p>',
    ],
    ['<p style="color:red" class="x" onclick="y()" title="t">a</p>', "<p>a</p>"],
  ];
  for (const [input, output] of rows) assert.equal(await api("sanitize", input), output, input);
});

test("python-docx fixtures paginate as the page rules say", async (ctx) => {
  const { api } = await officePage(ctx);
  const convert = (name) => api("convert", fixture(name));

  const leading = await convert("leading-break.docx");
  assert.equal(words(leading.measured[0].text), "", "page 1 is empty");
  assert.equal(words(leading.measured[1].text), "After the break.");

  const table = await convert("table60.docx");
  const rows = table.measured.flatMap((m) => m.rows);
  assert.ok(table.pages.length >= 2, "the table goes on to a second page");
  assert.equal(rows.length, 60, "each row once");
  assert.deepEqual(
    rows.map((r) => /R(\d+)C1/.exec(r)[1]),
    Array.from({ length: 60 }, (_, i) => String(i + 1)),
  );
  assert.ok(
    table.measured.every((m) => m.rows.every((r) => /C3 cell text$/.test(r))),
    "rows whole",
  );

  const list = await convert("list.docx");
  const split = list.measured.filter((m) => m.items > 0);
  assert.ok(split.length >= 2, "the list is cut");
  let seen = 0;
  for (const m of split) {
    assert.equal(
      Number(m.starts[0] ?? 1),
      seen + 1,
      "the next part goes on where the last stopped",
    );
    seen += m.items;
  }
  assert.equal(seen, 80);

  const image = await convert("image.docx");
  assert.deepEqual(
    image.measured.flatMap((m) => m.imgs),
    [[644, 966]],
  );

  for (const name of [
    "leading-break.docx",
    "table60.docx",
    "list.docx",
    "longword.docx",
    "mixed.docx",
    "image.docx",
  ]) {
    const { measured } =
      name === "mixed.docx" ? await convert(name) : { measured: (await convert(name)).measured };
    const lone = (m) => m.blocks === 1;
    for (const m of measured)
      assert.ok(m.scrollHeight <= 1123 || lone(m), `${name}: ${m.scrollHeight}`);
    const shown = words(measured.map((m) => m.text).join(" ")).replace(/ /g, "");
    assert.equal(shown, expected[name].join("").replace(/\s+/g, ""), name);
  }
});

test("pages laid out from the whole flow equal pages measured piece by piece", async (ctx) => {
  const { api } = await officePage(ctx);
  for (const name of ["mixed.docx", "table60.docx", "list.docx", "longword.docx"]) {
    const { fast, exact } = await api("bothWays", fixture(name));
    assert.deepEqual(fast, exact, name);
  }
});

test("a list cut after 7 items goes on at 8 and the second part loses its id", async (ctx) => {
  const { api } = await officePage(ctx);
  const items = Array.from(
    { length: 60 },
    (_, i) => `<li style="height:20px">item ${i + 1}</li>`,
  ).join("");
  const r = await api(
    "paginate",
    `<div style="height:851px">filler</div><ol id="l1">${items}</ol>`,
  );
  assert.equal(r.pages.length, 3);
  assert.equal(r.measured[0].items, 7);
  assert.deepEqual(r.measured[1].starts, ["8"]);
  assert.ok(r.pages[0].includes('id="l1"') && !r.pages[1].includes('id="l1"'));
});

test("a 200-character word at a page's foot is cut at 64, 128 or 192 characters", async (ctx) => {
  const { api } = await officePage(ctx);
  const word = expected["longword.word"];
  const after = Array.from({ length: 1500 }, (_, i) => `w${i}`).join(" ");
  for (const room of [40, 62]) {
    const r = await api(
      "paginate",
      `<div style="height:${1011 - 12 - room}px">f</div><p>${word} ${after}</p>`,
    );
    const first = r.measured[0].text.replace(/\s+$/, "");
    const cut = [64, 128, 192].find((n) => first.endsWith(word.slice(0, n)));
    assert.ok(cut !== undefined, `room ${room}: ${first.slice(-70)}`);
    assert.ok(r.measured[1].text.startsWith(word.slice(cut)), `room ${room}: the rest follows`);
  }
});

test("hostile DOCX files keep their text and lose everything active", async (ctx) => {
  const { api } = await officePage(ctx);
  await standIn.reset();
  const r = await api("convert", fixture("hostile.docx"));
  const all = r.measured;
  const text = words(all.map((m) => m.text).join(" "));
  assert.ok(text.includes('<img src=x onerror="window.__docxXss = 1">'), text);
  assert.ok(text.includes("Still readable after the pictures."));
  assert.deepEqual(
    all.flatMap((m) => m.imgs),
    [],
    "no picture survives",
  );
  const hrefs = all.flatMap((m) => m.hrefs);
  assert.deepEqual(
    hrefs.map(([t, h, target]) => [t, h, target]),
    [
      ["click me", null, "_blank"],
      ["field text", null, "_blank"],
      ["example", "https://example.org/", "_blank"],
    ],
  );
  assert.equal(await api("xss"), null);
  assert.deepEqual(await standIn.log(), [], "nothing fetched the outside picture");
  for (const name of ["declares-4gib.zip", "lying-entry.zip"]) {
    const error = await api(
      "convertError",
      readFileSync(join(dir, "zips", name)).toString("base64"),
    );
    assert.match(error ?? "", /ZipGuardError/, name);
  }
});

test("a region picture of a page shows the page's text at twice its size", async (ctx) => {
  const { api } = await officePage(ctx);
  const { pages } = await api("convert", fixture("mixed.docx"));
  const picture = await api("capture", pages[0], { x: 56, y: 56, width: 300, height: 40 });
  assert.equal(picture.width, 600);
  assert.equal(picture.height, 80);
  assert.ok(picture.dark > 200, `the heading is drawn: ${picture.dark} dark pixels`);
  const blank = await api("capture", pages[0], { x: 0, y: 1100, width: 50, height: 20 });
  assert.equal(blank.dark, 0, "the margin is white");
  assert.equal(await api("capture", pages[0], { x: 900, y: 0, width: 10, height: 10 }), null);
});

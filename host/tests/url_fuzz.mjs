// Addresses made by mutating the shared case table (testdata/url-cases.json),
// judged by the host (the verdict program given as the first argument) and by
// Node's URL with the same rules (url_rules.mjs): any disagreement fails.
//   node host/tests/url_fuzz.mjs build/host/tests/velto_url_verdicts [seed] [cases]
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { externalUrlVerdict, parse, parseDeepLink, upstreamUrlVerdict } from "./url_rules.mjs";
import { mulberry32 } from "./seeded_random.mjs";

// Seed 1 found the host's faults (ports dropped from deep links, NUL and bad
// UTF-8 in wrapped links, host names mapped without UTS #46, file: paths);
// seed 3 adds coverage. Seeds 2 and 4 at 20,000 cases find only places where
// Node departs from the standard ("xn--n--", a ".x://./" path segment).
const PINNED_SEEDS = [1, 3];
const CASES_PER_SEED = 2500;

const [binary, seedArg, casesArg] = process.argv.slice(2);
if (!binary) {
  console.error("usage: node url_fuzz.mjs <url_verdicts program> [seed] [cases]");
  process.exit(2);
}
const seeds = seedArg ? [Number(seedArg)] : PINNED_SEEDS;
const casesPerSeed = casesArg ? Number(casesArg) : CASES_PER_SEED;

// Hebrew and Arabic letters and digits (see PIECES).
const RIGHT_TO_LEFT = /[\u0590-\u08ff]/u;
const table = JSON.parse(readFileSync(fileURLToPath(new URL("../../testdata/url-cases.json", import.meta.url)), "utf8"));
const starts = [
  ...table.url.map((c) => c.input),
  ...table.openExternalUrl.filter((c) => c.input !== undefined).map((c) => c.input),
  ...table.deepLinks.map((c) => c.input),
  ...table.deepLinkArgs.flatMap((c) => c.args),
  ...table.upstreamUrl.map((c) => c.input),
].filter((text) => !RIGHT_TO_LEFT.test(text));

// Pieces that matter to URL parsing, deep links and host names. Right-to-left
// letters and Arabic digits are left out: Node's URL departs from the bidi
// rule of UTS #46 that the host (through ICU, as WebKit) applies, accepting
// "https://a.com\u05d0" and "https://\u0661" (the table's bidi rows are ones
// where both agree), so neither they nor table rows with them are used here.
const PIECES = [
  ":", "/", "//", "\\", "?", "#", "@", "%", "[", "]", ".", "-", "_", " ", "\t", "\n", "\0", "\u007f", "+", "&", "=",
  "|", "^", "*", "a", "Z", "0", "5", "65536", "\u00a0", "\u0085", "\u0080", "\u0301", "\u200d", "1", "\u00df", "\u3002", "\uff0e", "\u00fc", "\u4f8b", "\u2665", "\ufffd", "xn--", "%00", "%2e", "%2E",
  "%2F", "%3A", "%25", "%41", "%C3%BC", "%FF", "%09", "s/", "w/", "velto://", "velto:", "https:", "http://", "file:",
  "ftp://", "open?url=", "url=", "localhost", "127.0.0.1", "[::1]", ":5", ":0", ":443", "0x7f", "2130706433",
  ".localhost", "[::ffff:", "user:pw@",
];

function generate(seed, count) {
  const random = mulberry32(seed);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const at = (text) => Math.floor(random() * (text.length + 1));
  const mutations = [
    (t) => { const i = at(t); return t.slice(0, i) + pick(PIECES) + t.slice(i); },
    (t) => { const i = at(t); return t.slice(0, i) + t.slice(i + 1 + Math.floor(random() * 3)); },
    (t) => { const i = at(t); return t.slice(0, i) + pick(PIECES) + t.slice(i + 1); },
    (t) => t.slice(0, at(t)) + pick(starts).slice(Math.floor(random() * 8)),
    (t) => "velto://open?url=" + (random() < 0.5 ? encodeURIComponent(t) : t),
    (t) => pick(["https:", "https://", "velto://", "velto://s/", "/s/", "velto://open?url="]) + t,
  ];
  const cases = [];
  for (let n = 0; n < count; n++) {
    let text = pick(starts);
    for (let steps = 1 + Math.floor(random() * 3); steps > 0; steps--) text = pick(mutations)(text);
    cases.push(text);
  }
  return cases;
}

function nodeVerdict(text) {
  return {
    href: parse(text)?.href ?? null,
    deepLink: parseDeepLink(text),
    external: externalUrlVerdict(text),
    upstream: upstreamUrlVerdict(text),
  };
}

let total = 0;
const disagreements = [];
for (const seed of seeds) {
  const cases = generate(seed, casesPerSeed);
  const run = spawnSync(binary, [], { input: JSON.stringify(cases), maxBuffer: 1 << 28, encoding: "utf8" });
  if (run.status !== 0) {
    console.error(`url_verdicts failed (status ${run.status}): ${run.stderr}`);
    process.exit(1);
  }
  const host = JSON.parse(run.stdout);
  cases.forEach((text, i) => {
    const node = nodeVerdict(text);
    for (const what of ["href", "deepLink", "external", "upstream"]) {
      if (JSON.stringify(host[i][what]) !== JSON.stringify(node[what])) {
        disagreements.push(`seed ${seed} case ${i} ${what} of ${JSON.stringify(text)}: host ${JSON.stringify(host[i][what])}, Node ${JSON.stringify(node[what])}`);
      }
    }
  });
  total += cases.length;
}
if (disagreements.length > 0) {
  console.error(disagreements.slice(0, 40).join("\n"));
  console.error(`${disagreements.length} disagreements in ${total} generated addresses`);
  process.exit(1);
}
console.log(`url generator: ${total} addresses from seeds ${seeds.join(", ")}, host and Node agree`);

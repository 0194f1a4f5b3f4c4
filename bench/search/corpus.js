// Seeded corpora and queries of the search benchmark, self-contained so the
// same text runs in the Chromium page and in the host's page: Chinese from
// the 3,755 level-1 GB2312 characters (decoded with TextDecoder("gbk")),
// English from a word list, full-width forms and LaTeX mixed in, with the
// lengths of handwriting, notes and PDF pages.

function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** The level-1 GB2312 characters, rows 16 to 55 (0xB0A1 … 0xD7F9). */
export function gb2312Level1() {
  const bytes = [];
  for (let row = 0xb0; row <= 0xd7; row++) {
    for (let cell = 0xa1; cell <= 0xfe; cell++) {
      if (row === 0xd7 && cell > 0xf9) break;
      bytes.push(row, cell);
    }
  }
  return [...new TextDecoder("gbk").decode(new Uint8Array(bytes))];
}

// Index by a power law: a few characters and words are frequent, most rare.
const zipf = (rand, n) => Math.min(n - 1, Math.floor(n * Math.pow(rand(), 2.2)));

const FULL_WIDTH_OFFSET = 0xfee0;
const toFullWidth = (word) =>
  [...word].map((c) => String.fromCharCode(c.charCodeAt(0) + FULL_WIDTH_OFFSET)).join("");
const LATEX = [
  "\\frac{a}{b}",
  "x^2+y^2",
  "\\int_0^1 f(x)\\,dx",
  "\\alpha\\beta",
  "\\sum_{k=1}^n k",
  "e^{i\\pi}",
];

export const KINDS = [
  // share, source, length range in characters, entries per surface
  { share: 0.6, source: "handwriting", min: 2, max: 24, perTarget: 12 },
  { share: 0.32, source: "markdown", min: 40, max: 360, perTarget: 6 },
  { share: 0.08, source: "pdf-text", min: 400, max: 1400, perTarget: 1 },
];

function text(rand, hanzi, words, length) {
  let out = "";
  while (out.length < length) {
    const r = rand();
    if (r < 0.5) {
      const run = 1 + Math.floor(rand() * 6);
      for (let i = 0; i < run; i++) out += hanzi[zipf(rand, hanzi.length)];
    } else if (r < 0.9) {
      const word = words[zipf(rand, words.length)];
      out += (rand() < 0.04 ? toFullWidth(word) : word) + " ";
    } else if (r < 0.95) {
      out += `$${LATEX[Math.floor(rand() * LATEX.length)]}$ `;
    } else {
      out += `${Math.floor(rand() * 1000)}，`;
    }
  }
  return out.slice(0, length);
}

/** `size` entries in surfaces of one source each. */
export function makeCorpus(size, seed, words) {
  const rand = random(seed);
  const hanzi = gb2312Level1();
  const entries = [];
  let surface = 0;
  for (const kind of KINDS) {
    const count = Math.round(size * kind.share);
    for (let made = 0; made < count; surface++) {
      const doc = `doc${Math.floor(surface / 20)}`;
      const targetId =
        kind.source === "pdf-text" ? `pdf-page:${doc}:${surface}` : `board:${doc}-${surface}`;
      for (let k = 0; k < kind.perTarget && made < count; k++, made++) {
        const length = kind.min + Math.floor(rand() * (kind.max - kind.min));
        const body = text(rand, hanzi, words, length);
        entries.push({
          id: `${kind.source}:${targetId}:${k}`,
          docId: doc,
          targetId,
          source: kind.source,
          text: body,
          ...(kind.source === "markdown" ? { latex: LATEX[k % LATEX.length] } : {}),
          bbox: { minX: 0, minY: 0, maxX: 100, maxY: 40 },
          updatedAt: Math.floor(rand() * 1e9),
        });
      }
    }
  }
  return entries;
}

/** Query classes: exact words, two-character Chinese words, mixed pairs, and prefixes. */
export function makeQueries(entries, seed, perClass) {
  const rand = random(seed);
  const pick = () => entries[Math.floor(rand() * entries.length)].text;
  const classes = { word: [], han2: [], mixed: [], prefix: [], frequentHan: [], "a b": [] };
  const latinWords = (t) => t.match(/[a-z]{3,}/g) ?? [];
  const hanPairs = (t) => t.match(/[\u4e00-\u9fff]{2}/g) ?? [];
  while (classes.word.length < perClass) {
    const w = latinWords(pick());
    if (w.length) classes.word.push(w[Math.floor(rand() * w.length)]);
  }
  while (classes.han2.length < perClass) {
    const p = hanPairs(pick());
    if (p.length) classes.han2.push(p[Math.floor(rand() * p.length)]);
  }
  while (classes.mixed.length < perClass) {
    const t = pick();
    const w = latinWords(t);
    const p = hanPairs(t);
    if (w.length && p.length) classes.mixed.push(`${w[0]} ${p[0]}`);
  }
  while (classes.prefix.length < perClass) {
    const w = latinWords(pick());
    if (w.length) classes.prefix.push(w[0].slice(0, 2 + Math.floor(rand() * 3)));
  }
  const counts = new Map();
  for (const e of entries.slice(0, 2000)) {
    for (const c of e.text.match(/[\u4e00-\u9fff]/g) ?? []) counts.set(c, (counts.get(c) ?? 0) + 1);
  }
  const frequent = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0];
  for (let i = 0; i < Math.max(5, perClass / 4); i++) {
    classes.frequentHan.push(frequent);
    classes["a b"].push("a b");
  }
  return classes;
}

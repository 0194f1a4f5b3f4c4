// How searchable text is cut into index terms: decomposed, lower-cased and
// stripped of combining marks, then one term per Han, Hiragana or Katakana
// character and one per run of other letters and digits. No dictionary
// segmenter: a query's characters are matched as prefixes of these terms.

const MARKS = /\p{M}/gu;
const KANA_HAN = "\\p{Script=Han}\\p{Script=Hiragana}\\p{Script=Katakana}";
const TOKENS = new RegExp(`[${KANA_HAN}]|(?:(?![${KANA_HAN}])[\\p{L}\\p{N}])+`, "gu");

/** NFKD, lower case, combining marks removed: Café → cafe, ＡＢ → ab, ガ → カ. */
export function normalizeSearchText(text: string): string {
  return text.normalize("NFKD").toLowerCase().replace(MARKS, "");
}

/** The distinct terms of a text, in order of first occurrence. */
export function extractSearchTerms(text: string): string[] {
  const found = new Set<string>();
  for (const match of normalizeSearchText(text).matchAll(TOKENS)) found.add(match[0]);
  return [...found];
}

// Types of corpus.js, which stays plain JavaScript so the host's page can run its text.
export function gb2312Level1(): string[];
export function makeCorpus(size: number, seed: number, words: readonly string[]): unknown[];
export function makeQueries(
  entries: readonly unknown[],
  seed: number,
  perClass: number,
): Record<string, string[]>;

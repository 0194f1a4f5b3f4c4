// Times digest functions over the same bytes (best of a few rounds) and prints
// each as a ratio to the first, after checking they all agree.
export async function bestOf(rounds, label, fn) {
  let fastest = Infinity;
  let digest = "";
  for (let i = 0; i < rounds; i++) {
    const started = performance.now();
    digest = await fn();
    fastest = Math.min(fastest, performance.now() - started);
  }
  return { label, ms: fastest, digest };
}

export function printRatios(rows, width) {
  const [reference] = rows;
  for (const row of rows) {
    if (row.digest !== reference.digest) throw new Error(`${row.label} gave a different digest`);
    console.log(`${row.label.padEnd(width)} ${(row.ms / reference.ms).toFixed(2)}× reference`);
  }
}

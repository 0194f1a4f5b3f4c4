// Sorting the handful of strokes a pen-up looks at: for short lists an
// insertion sort the compiler inlines beats the built-in sort's calls back
// into the comparison; long lists still take the built-in one. Both keep ties
// in their order.

const INSERTION_LIMIT = 16;

export function sortSmall<T>(list: T[], compare: (a: T, b: T) => number): T[] {
  if (list.length > INSERTION_LIMIT) return list.sort(compare);
  for (let i = 1; i < list.length; i += 1) {
    const item = list[i]!;
    let j = i - 1;
    for (; j >= 0 && compare(list[j]!, item) > 0; j -= 1) list[j + 1] = list[j]!;
    list[j + 1] = item;
  }
  return list;
}

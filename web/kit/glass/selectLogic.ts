// Pure rules of the glass select: where its menu goes and which option a
// typed prefix reaches.

export const MENU_MARGIN = 8;
export const MENU_GAP = 5;
const MIN_MENU_WIDTH = 128;
export const TYPE_AHEAD_MS = 500;

export interface MenuPlacementInput {
  trigger: { left: number; right: number; top: number; bottom: number; width: number };
  menuWidth: number;
  /** The menu's height plus what its option list hides by overflow. */
  neededHeight: number;
  viewportWidth: number;
  viewportHeight: number;
  align: "start" | "end";
  rtl: boolean;
}

export interface MenuPlacement {
  placement: "top" | "bottom";
  left: number;
  width: number;
  /** Top edge when below the trigger, bottom edge when above it. */
  edge: number;
  availableHeight: number;
}

export function placeMenu(input: MenuPlacementInput): MenuPlacement {
  const right = Math.max(MENU_MARGIN, input.viewportWidth - MENU_MARGIN);
  const bottom = Math.max(MENU_MARGIN, input.viewportHeight - MENU_MARGIN);
  const maxWidth = Math.max(0, right - MENU_MARGIN);
  const minWidth = Math.min(Math.max(input.trigger.width, MIN_MENU_WIDTH), maxWidth);
  const width = Math.min(maxWidth, Math.max(minWidth, input.menuWidth));

  const belowTop = Math.min(bottom, Math.max(MENU_MARGIN, input.trigger.bottom + MENU_GAP));
  const aboveEdge = Math.min(bottom, Math.max(MENU_MARGIN, input.trigger.top - MENU_GAP));
  const spaceBelow = bottom - belowTop;
  const spaceAbove = aboveEdge - MENU_MARGIN;
  const above = spaceBelow < input.neededHeight && spaceAbove > spaceBelow;

  const anchor =
    (input.align === "end") === input.rtl ? input.trigger.left : input.trigger.right - width;
  const left = Math.max(MENU_MARGIN, Math.min(anchor, right - width));
  return above
    ? { placement: "top", left, width, edge: aboveEdge, availableHeight: spaceAbove }
    : { placement: "bottom", left, width, edge: belowTop, availableHeight: spaceBelow };
}

export interface TypeAheadState {
  text: string;
  at: number;
}

/** The type-ahead text after a key press at `now`. */
export function extendTypeAhead(
  state: TypeAheadState | undefined,
  key: string,
  now: number,
): string {
  const recent = state !== undefined && now - state.at <= TYPE_AHEAD_MS;
  if (!recent) return key;
  // the same single character again cycles through options that start with it
  if (state.text.length === 1 && state.text.toLowerCase() === key.toLowerCase()) return key;
  return state.text + key;
}

export interface TypeAheadOption {
  text: string;
  disabled?: boolean;
}

/** Index of the first enabled option from the highlight on (the next one for a single character) whose text starts with `text`. */
export function findTypeAheadMatch(
  options: readonly TypeAheadOption[],
  highlight: number,
  text: string,
): number {
  if (options.length === 0 || !text) return -1;
  const needle = text.toLowerCase();
  const start = (Math.max(0, highlight) + (text.length === 1 ? 1 : 0)) % options.length;
  for (let step = 0; step < options.length; step++) {
    const index = (start + step) % options.length;
    const option = options[index]!;
    if (!option.disabled && option.text.toLowerCase().startsWith(needle)) return index;
  }
  return -1;
}

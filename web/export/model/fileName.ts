// File names from titles: a title never reaches a path unchanged.

const RESERVED = new Set(["<", ">", ":", '"', "/", "\\", "|", "?", "*"]);
const MAX_STEM = 100;

/** A file name stem safe on every desktop file system; "Velto" when nothing is left. */
export function safeFileName(text: string): string {
  const replaced = [...text]
    .map((c) => (RESERVED.has(c) || c.charCodeAt(0) < 0x20 ? "_" : c))
    .join("");
  const cleaned = replaced.trim().replace(/[. ]+$/, "");
  const stem = [...cleaned].slice(0, MAX_STEM).join("").trim();
  return stem || "Velto";
}

/**
 * The name itself when unused, else the first free "name (n).ext" from 2 on, so a later
 * "报告" never lands on an earlier "报告 (2)". Names compare case-insensitively; the chosen
 * one is added to `used`.
 */
export function uniqueFileName(name: string, used: Set<string>): string {
  const slash = name.lastIndexOf("/");
  const dot = name.lastIndexOf(".");
  const cut = dot > slash + 1 ? dot : name.length;
  const stem = name.slice(0, cut);
  const ext = name.slice(cut);
  let candidate = name;
  for (let n = 2; used.has(candidate.toLowerCase()); n++) candidate = `${stem} (${n})${ext}`;
  used.add(candidate.toLowerCase());
  return candidate;
}

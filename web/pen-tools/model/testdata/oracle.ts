// Runs the Python oracle (math and colorsys) over a list of cases.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const PYTHON = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
const ORACLE = fileURLToPath(new URL("./pen_oracle.py", import.meta.url));

export function oracle<T>(cases: readonly object[]): T[] {
  const file = join(mkdtempSync(join(tmpdir(), "velto-pen-")), "cases.json");
  writeFileSync(file, JSON.stringify(cases));
  return JSON.parse(execFileSync(PYTHON, [ORACLE, file], { encoding: "utf8" })) as T[];
}

/** The seed of every property in this folder, so a failure replays. */
export const PROPERTY_SEED = 20260714;

import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { LAST_PAGE_CHECK, patchWorkerSource } from "./pdfEngineAssets";

const shipped = readFileSync(
  path.join(import.meta.dirname, "../../node_modules/pdfjs-dist/build/pdf.worker.min.mjs"),
  "utf8",
);

describe("the engine worker's last-page check", () => {
  it("changes exactly that check in the shipped worker and nothing else", () => {
    const patched = patchWorkerSource(shipped);
    expect(patched.length - shipped.length).toBe(
      LAST_PAGE_CHECK.replace.length - LAST_PAGE_CHECK.find.length,
    );
    const at = shipped.indexOf(LAST_PAGE_CHECK.find);
    expect(patched.slice(0, at)).toBe(shipped.slice(0, at));
    expect(patched.slice(at + LAST_PAGE_CHECK.replace.length)).toBe(
      shipped.slice(at + LAST_PAGE_CHECK.find.length),
    );
  });

  it.each([
    ["is missing", "export{WorkerMessageHandler};"],
    ["appears twice", `${LAST_PAGE_CHECK.find}${LAST_PAGE_CHECK.find}`],
  ])("refuses a worker where the check %s", (_, source) => {
    expect(() => patchWorkerSource(source)).toThrow("the last-page check is not where");
  });
});

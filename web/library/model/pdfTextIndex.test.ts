import { describe, expect, it, vi } from "vitest";

const loadPdf = vi.hoisted(() =>
  vi.fn(() => ({ promise: Promise.reject(new Error("not opened")), destroy: () => undefined })),
);
vi.mock("../../pdf/model/loadPdf", () => ({ loadPdf }));

const { openWithEngine } = await import("./pdfTextIndex");

describe("opening PDFs for the index", () => {
  it("asks the engine for no evaluated code, since no one watches these files open", async () => {
    const bytes = new Uint8Array([37, 80, 68, 70]);
    await expect(openWithEngine(bytes).promise).rejects.toThrow("not opened");
    expect(loadPdf).toHaveBeenCalledWith(bytes, { isEvalSupported: false });
  });
});

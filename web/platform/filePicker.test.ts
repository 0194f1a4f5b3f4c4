// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { DISMISS_AFTER_FOCUS_MS, documentAccept, pickDocumentFile } from "./filePicker";

function openedInput(): HTMLInputElement {
  const input = document.body.querySelector<HTMLInputElement>('input[type="file"]');
  if (!input) throw new Error("no file input was opened");
  return input;
}

function choose(input: HTMLInputElement, file: File) {
  Object.defineProperty(input, "files", { value: [file], configurable: true });
  input.dispatchEvent(new Event("change"));
}

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("pickDocumentFile", () => {
  it("accepts documents, and images and videos only with the media flag", () => {
    const plain = documentAccept(false);
    expect(plain).toBe(
      "application/pdf,.pdf,application/vnd.openxmlformats-officedocument.wordprocessingml.document,.docx,.velto,.pptx,.ppt,application/vnd.openxmlformats-officedocument.presentationml.presentation,application/vnd.ms-powerpoint",
    );
    expect(documentAccept(true)).toBe(`${plain},image/*,video/*`);
  });

  it.each([false, true])(
    "opens a hidden input (media %s) and answers the chosen file",
    async (withMedia) => {
      const picked = pickDocumentFile(withMedia);
      const input = openedInput();
      expect(input.accept).toBe(documentAccept(withMedia));
      expect(input.style.display).toBe("none");
      const file = new File(["%PDF-1.7"], "a.pdf", { type: "application/pdf" });
      choose(input, file);
      expect(await picked).toBe(file);
      expect(document.body.querySelector("input")).toBeNull();
    },
  );

  it("answers nothing when the chooser is cancelled", async () => {
    const picked = pickDocumentFile();
    openedInput().dispatchEvent(new Event("cancel"));
    expect(await picked).toBeNull();
    expect(document.body.querySelector("input")).toBeNull();
  });

  it("settles with nothing when focus returns and no choice or cancel ever comes", async () => {
    vi.useFakeTimers();
    const picked = pickDocumentFile();
    let settled = false;
    void picked.then(() => (settled = true));
    window.dispatchEvent(new Event("blur"));
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(DISMISS_AFTER_FOCUS_MS - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await picked).toBeNull();
    expect(document.body.querySelector("input")).toBeNull();
  });

  it("keeps a choice whose change event arrives after focus returned", async () => {
    vi.useFakeTimers();
    const picked = pickDocumentFile();
    const input = openedInput();
    window.dispatchEvent(new Event("blur"));
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(200);
    const file = new File(["x"], "b.docx");
    choose(input, file);
    expect(await picked).toBe(file);
  });
});

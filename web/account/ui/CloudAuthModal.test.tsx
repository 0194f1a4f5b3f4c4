// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { buildFrontendConfig } from "../../platform/config";
import { CloudAuthModal } from "./CloudAuthModal";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

describe("the sign-in dialog", () => {
  it("without a default server says so and sends nothing, not even to the page's own origin", async () => {
    const sent = vi.spyOn(globalThis, "fetch");
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    await act(async () =>
      root.render(
        <CloudAuthModal
          config={buildFrontendConfig({ defaultServerUrl: "" }, null)}
          onClose={() => {}}
          onSuccess={() => {}}
        />,
      ),
    );
    await act(() => new Promise((resolve) => setTimeout(resolve, 300)));
    expect(host.querySelector('[role="alert"]')?.textContent).toBe(
      "未配置云端服务器，暂时无法登录。",
    );
    expect(host.querySelector("form")).toBeNull();
    expect(sent).not.toHaveBeenCalled();
    act(() => root.unmount());
  });
});

// The slider captcha popup of the captcha provider's web SDK. Its script comes
// only from the address the build sets, on the script host the security
// policy admits; a server reply never names a script.
import { frontendConfig } from "../../platform/config";
import {
  CAPTCHA_LOAD_FAILED,
  type CaptchaPopup,
  type CaptchaScene,
  type CaptchaVerdict,
} from "../model/captchaGate";

const LOAD_LIMIT_MS = 15_000;
const CLOSE_DELAY_MS = 100;
const SLIDER_MAX_WIDTH = 320;
const SLIDER_MARGIN = 48;

interface ProviderOptions {
  SceneId: string;
  mode: "popup";
  element: string;
  button: string;
  immediate: boolean;
  language: "cn";
  slideStyle: { width: number; height: number };
  captchaVerifyCallback: (
    param: string,
  ) => Promise<{ captchaResult: boolean; bizResult?: boolean }>;
  onBizResultCallback: (passed: boolean) => void;
  onClose?: () => void;
  getInstance?: (instance: unknown) => void;
}

type ProviderWindow = Window & {
  AliyunCaptchaConfig?: { region: string; prefix: string };
  initAliyunCaptcha?: (options: ProviderOptions) => void;
};

let loading: Promise<void> | null = null;

function loadProviderScript(url: string): Promise<void> {
  if ((window as ProviderWindow).initAliyunCaptcha) return Promise.resolve();
  loading ??= new Promise<void>((resolve, reject) => {
    const script = document.createElement("script");
    const fail = () => {
      clearTimeout(timer);
      script.remove();
      loading = null;
      reject(new Error(CAPTCHA_LOAD_FAILED));
    };
    const timer = setTimeout(fail, LOAD_LIMIT_MS);
    script.src = url;
    script.async = true;
    script.referrerPolicy = "no-referrer";
    script.onload = () => {
      clearTimeout(timer);
      if ((window as ProviderWindow).initAliyunCaptcha) resolve();
      else fail();
    };
    script.onerror = fail;
    document.head.append(script);
  });
  return loading;
}

/** The open modal dialog steps down to a plain one so the popup beside it takes input. */
function lendModalDialog(): () => void {
  const dialog = [...document.querySelectorAll("dialog[open]")].find((d) => d.matches(":modal")) as
    HTMLDialogElement | undefined;
  if (!dialog) return () => {};
  const focused = document.activeElement as HTMLElement | null;
  dialog.close();
  dialog.show();
  return () => {
    if (!dialog.isConnected) return;
    dialog.close();
    dialog.showModal();
    focused?.focus({ preventScroll: true });
  };
}

export const openSliderCaptcha: CaptchaPopup = async (scene: CaptchaScene, verify) => {
  await loadProviderScript(frontendConfig.captchaScriptUrl);
  const provider = window as ProviderWindow;
  provider.AliyunCaptchaConfig = { region: scene.region, prefix: scene.prefix };
  const host = document.createElement("div");
  host.id = `vel-captcha-${crypto.randomUUID()}`;
  host.className = "vel-captcha-host";
  const trigger = document.createElement("button");
  trigger.type = "button";
  trigger.id = `${host.id}-trigger`;
  trigger.hidden = true;
  document.body.append(host, trigger);
  const giveBack = lendModalDialog();

  return new Promise<boolean>((resolve, reject) => {
    let settled = false;
    const end = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(shownTimer);
      observer.disconnect();
      window.removeEventListener("keydown", onKey, true);
      host.remove();
      trigger.remove();
      giveBack();
      outcome();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      end(() => resolve(false));
    };
    window.addEventListener("keydown", onKey, true);
    // The provider draws into its element; nothing drawn in time is a load failure.
    const observer = new MutationObserver(() => {
      if (host.childElementCount > 0) clearTimeout(shownTimer);
    });
    observer.observe(host, { childList: true });
    const shownTimer = setTimeout(() => {
      if (host.childElementCount === 0) end(() => reject(new Error(CAPTCHA_LOAD_FAILED)));
    }, LOAD_LIMIT_MS);

    try {
      provider.initAliyunCaptcha?.({
        SceneId: scene.sceneId,
        mode: "popup",
        element: `#${host.id}`,
        button: `#${trigger.id}`,
        immediate: true,
        language: "cn",
        slideStyle: {
          width: Math.min(SLIDER_MAX_WIDTH, window.innerWidth - SLIDER_MARGIN),
          height: 40,
        },
        captchaVerifyCallback: async (param) => {
          let verdict: CaptchaVerdict;
          try {
            verdict = await verify(typeof param === "string" ? param : "");
          } catch (error) {
            end(() => reject(error));
            return { captchaResult: true, bizResult: false };
          }
          return { captchaResult: verdict === "passed", bizResult: verdict === "passed" };
        },
        onBizResultCallback: (passed) => {
          if (passed) setTimeout(() => end(() => resolve(true)), CLOSE_DELAY_MS);
        },
        onClose: () => end(() => resolve(false)),
      });
    } catch {
      end(() => reject(new Error(CAPTCHA_LOAD_FAILED)));
    }
  });
};

// Runs an action the server may refuse until a slider captcha is passed: first
// without one when the configuration says none is needed, then through the
// popup, repeating the action with the provider's verification parameter.
import type { CaptchaConfig } from "./idService";
import { isCaptchaRequired } from "./signIn";

export const CAPTCHA_CONFIG_MISSING = "暂时无法获取人机验证配置，请稍后重试";
export const CAPTCHA_CONFIG_INCOMPLETE = "服务器人机验证配置不完整，请稍后重试";
export const CAPTCHA_LOAD_FAILED = "人机验证暂时无法加载，请重试";
export const CAPTCHA_NOT_PASSED = "人机验证未通过，请重试";

export interface CaptchaScene {
  readonly sceneId: string;
  readonly prefix: string;
  readonly region: string;
}

/** What the popup's verification callback makes of a parameter. */
export type CaptchaVerdict = "passed" | "try-again";

/** Shows the slider; resolves true once a verification passed, false when closed without one. */
export type CaptchaPopup = (
  scene: CaptchaScene,
  verify: (param: string) => Promise<CaptchaVerdict>,
) => Promise<boolean>;

export type GateResult<T> = { readonly done: true; readonly value: T } | { readonly done: false };

export function captchaScene(config: CaptchaConfig): CaptchaScene {
  const sceneId = config.captcha_scene_id?.trim();
  const prefix = config.captcha_prefix?.trim();
  if (!config.captcha_enabled || !sceneId || !prefix) throw new Error(CAPTCHA_CONFIG_INCOMPLETE);
  return { sceneId, prefix, region: config.captcha_region?.trim() || "cn" };
}

export async function withCaptchaGate<T>(options: {
  readonly config: CaptchaConfig;
  readonly reload: () => Promise<CaptchaConfig>;
  readonly action: (param?: string) => Promise<T>;
  readonly popup: CaptchaPopup;
}): Promise<GateResult<T>> {
  let config = options.config;
  if (!config.captcha_enabled) {
    try {
      return { done: true, value: await options.action() };
    } catch (error) {
      if (!isCaptchaRequired(error)) throw error;
    }
    config = await options.reload();
    if (!config.captcha_enabled) throw new Error(CAPTCHA_CONFIG_MISSING);
  }
  const scene = captchaScene(config);
  let result: { value: T } | null = null;
  const passed = await options.popup(scene, async (param) => {
    if (!param.trim()) return "try-again";
    try {
      result = { value: await options.action(param) };
      return "passed";
    } catch (error) {
      if (isCaptchaRequired(error)) return "try-again";
      throw error;
    }
  });
  const taken = result as { value: T } | null;
  return passed && taken ? { done: true, value: taken.value } : { done: false };
}

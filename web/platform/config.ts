// The front end's built-in configuration: the app switcher's suite, single
// sign-on and cloud settings. Deployment values come from the build's
// environment (VITE_VELTO_*); a hosted web build uses its own origin as the
// default cloud server, because the cloud server serves it.
import { findHostBridge } from "./hostBridge";
import { isAppHostUrl } from "./serverUrl";
// The product version has one home; the host's build reads the same field.
import { version as packageVersion } from "../../package.json";

export const FRONTEND_VERSION: string = packageVersion;

export const CLOUD_AUTH_MODES = ["password", "phone-sms", "hybrid"] as const;
export type CloudAuthMode = (typeof CLOUD_AUTH_MODES)[number];

export interface SuiteApp {
  readonly id: string;
  readonly label: string;
  readonly url: string;
  readonly icon?: string;
}

export interface FrontendConfig {
  readonly enabled: boolean;
  readonly suiteName: string;
  readonly apps: readonly SuiteApp[];
  readonly sso: {
    readonly endpoint: string;
    readonly profilePath: string;
    readonly themeSyncEnabled: boolean;
  };
  /** The captcha provider's script, on the host the security policy admits. */
  readonly captchaScriptUrl: string;
  readonly cloud: {
    readonly enabled: boolean;
    readonly defaultServerUrl: string;
    readonly authMode: CloudAuthMode;
    readonly phoneAuthBasePath: string;
    readonly requireLogin: boolean;
    readonly allowRegistration: boolean;
    readonly fallbackPasswordEnabled: boolean;
    readonly tokenLoginEnabled: boolean;
  };
}

/** Build-time settings of a deployment. */
export interface DeploymentSettings {
  readonly suiteName?: string;
  readonly apps?: string;
  readonly defaultServerUrl?: string;
  readonly authMode?: string;
  readonly captchaScriptUrl?: string;
  readonly captchaScriptHost?: string;
}

export const DEFAULT_SUITE_NAME = "Brosk 应用套件";

function parseApps(text: string | undefined): SuiteApp[] {
  if (!text) return [];
  const parsed: unknown = JSON.parse(text);
  if (!Array.isArray(parsed)) throw new Error("Suite apps must be a JSON array");
  return parsed.map((entry, index) => {
    const app = entry as Partial<SuiteApp> | null;
    if (
      typeof app?.id !== "string" ||
      typeof app.label !== "string" ||
      typeof app.url !== "string"
    ) {
      throw new Error(`Suite app ${index} needs id, label and url strings`);
    }
    return typeof app.icon === "string"
      ? { id: app.id, label: app.label, url: app.url, icon: app.icon }
      : { id: app.id, label: app.label, url: app.url };
  });
}

// The same defaults as the host's build settings of its security policy.
export const DEFAULT_CAPTCHA_SCRIPT_HOST = "https://o.alicdn.com";
export const DEFAULT_CAPTCHA_SCRIPT_URL = `${DEFAULT_CAPTCHA_SCRIPT_HOST}/captcha-frontend/aliyunCaptcha/AliyunCaptcha.js`;

/** Only an https script on the admitted host: anything else would run code from elsewhere. */
export function checkCaptchaScriptUrl(url: string, host: string): string {
  let parsed: URL;
  let admitted: URL;
  try {
    parsed = new URL(url);
    admitted = new URL(host);
  } catch {
    throw new Error(`Invalid captcha script URL: ${url}`);
  }
  if (
    parsed.protocol !== "https:" ||
    admitted.protocol !== "https:" ||
    parsed.origin !== admitted.origin ||
    parsed.username ||
    parsed.password
  ) {
    throw new Error(`Captcha script URL must be https on ${host}: ${url}`);
  }
  return parsed.href;
}

export function checkAuthMode(mode: string): CloudAuthMode {
  if (!(CLOUD_AUTH_MODES as readonly string[]).includes(mode)) {
    throw new Error(`Invalid cloud auth mode: ${mode}`);
  }
  return mode as CloudAuthMode;
}

export interface PageLocation {
  readonly protocol: string;
  readonly hostname: string;
  readonly origin: string;
}

/** A page served by a web server: http(s), not the desktop host's asset host, no host bridge. */
export function detectHostedWebBuild(
  location: PageLocation | undefined,
  hasHostBridge: boolean,
): boolean {
  if (!location || hasHostBridge) return false;
  if (location.protocol !== "http:" && location.protocol !== "https:") return false;
  // The asset host of the desktop host is "localhost"; *.localhost is local too.
  return !isAppHostUrl(location.origin);
}

export function buildFrontendConfig(
  settings: DeploymentSettings,
  hostedOrigin: string | null,
): FrontendConfig {
  return {
    enabled: true,
    suiteName: settings.suiteName || DEFAULT_SUITE_NAME,
    apps: parseApps(settings.apps),
    captchaScriptUrl: checkCaptchaScriptUrl(
      settings.captchaScriptUrl || DEFAULT_CAPTCHA_SCRIPT_URL,
      settings.captchaScriptHost || DEFAULT_CAPTCHA_SCRIPT_HOST,
    ),
    sso: { endpoint: "", profilePath: "/api/sso/session", themeSyncEnabled: true },
    cloud: {
      enabled: true,
      defaultServerUrl: hostedOrigin ?? settings.defaultServerUrl ?? "",
      authMode: checkAuthMode(settings.authMode ?? "hybrid"),
      phoneAuthBasePath: "/api/auth/sonnel",
      requireLogin: true,
      allowRegistration: false,
      fallbackPasswordEnabled: true,
      tokenLoginEnabled: true,
    },
  };
}

const pageWindow = globalThis.window as (Window & typeof globalThis) | undefined;

export const isHostedWebBuild = detectHostedWebBuild(
  pageWindow?.location,
  findHostBridge() !== null,
);

const env = import.meta.env ?? {};

/** The effective configuration; an invalid auth mode stops the front end here, at load. */
export const frontendConfig: FrontendConfig = Object.freeze(
  buildFrontendConfig(
    {
      suiteName: env.VITE_VELTO_SUITE_NAME,
      apps: env.VITE_VELTO_SUITE_APPS,
      defaultServerUrl: env.VITE_VELTO_DEFAULT_SERVER_URL,
      authMode: env.VITE_VELTO_CLOUD_AUTH_MODE,
      captchaScriptUrl: env.VELTO_CAPTCHA_SCRIPT_URL,
      captchaScriptHost: env.VELTO_CAPTCHA_SCRIPT_HOST,
    },
    isHostedWebBuild && pageWindow ? pageWindow.location.origin : null,
  ),
);

/** The page the desktop build is downloaded from (a build setting). */
export const DESKTOP_RELEASE_URL: string =
  env.VITE_VELTO_DESKTOP_RELEASE_URL || "https://velto.app/download";

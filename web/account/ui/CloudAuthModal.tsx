// The sign-in dialog: SMS code, phone or e-mail with password, a personal
// access token, registration, and OpenID Connect through the server. Every
// call goes to the configured default server; one action runs at a time.
import { useEffect, useRef, useState } from "react";
import { KeyRound } from "lucide-react";
import { ModalShell } from "../../kit/ui/ModalShell";
import { GlassButton } from "../../kit/ui/GlassButton";
import { GlassSegmented } from "../../kit/glass/GlassSegmented";
import { frontendConfig, type FrontendConfig } from "../../platform/config";
import { invokeHostCommand, isDesktopHost, listenHostEvent } from "../../platform/hostBridge";
import { createSyncClient } from "../../sync/model/client";
import {
  DEFAULT_ID_CONFIG,
  DESKTOP_REDIRECT_URI,
  WEB_CALLBACK_PATH,
  finishOidc,
  getCaptchaConfig,
  getIdServiceConfig,
  getOidcConfig,
  idServiceLink,
  loginIdAccount,
  oidcRedirectUri,
  parseOidcCallback,
  registerIdAccount,
  sendIdSmsCode,
  startOidc,
  validateInvite,
  type CaptchaConfig,
  type IdServiceConfig,
} from "../model/idService";
import {
  isNotFound,
  normalizePhone,
  signInErrorText,
  signupRules,
  verifySignIn,
  type VerifiedAccount,
} from "../model/signIn";
import {
  CAPTCHA_LOAD_FAILED,
  CAPTCHA_NOT_PASSED,
  withCaptchaGate,
  type CaptchaPopup,
  type GateResult,
} from "../model/captchaGate";
import { storeSignIn } from "./storeSignIn";
import { openSliderCaptcha } from "./sliderCaptcha";
import { AccountPageLink } from "./AccountPageLink";
import "./account.css";

export interface CloudAuthModalProps {
  readonly onClose: () => void;
  readonly onSuccess: (account: VerifiedAccount) => void;
  /** The deployment's cloud settings (the build's, unless a test gives its own). */
  readonly config?: FrontendConfig;
  /** Shown by itself because the deployment wants a signed-in user. */
  readonly required?: boolean;
}

type Mode = "phone-sms" | "phone-password" | "email-password";
type Busy = "send" | "submit" | "oidc" | null;
const DEVICE = { device_name: "Velto Web", platform: "web" } as const;
const RESEND_SECONDS = 60;

const MODES: { value: Mode; label: string }[] = [
  { value: "phone-sms", label: "手机短信" },
  { value: "phone-password", label: "手机密码" },
  { value: "email-password", label: "邮箱密码" },
];

/** The older phone-auth service's captcha record; null when it says nothing. */
function phoneAuthCaptcha(record: unknown): CaptchaConfig | null {
  if (typeof record !== "object" || record === null) return null;
  const r = record as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === "string" && v.trim() ? v.trim() : undefined);
  const scene = text(r.sceneId) ?? text(r.SceneId) ?? text(r.scene_id);
  const prefix = text(r.prefix);
  const region = text(r.region);
  return {
    captcha_enabled: r.enabled === true,
    ...(scene ? { captcha_scene_id: scene } : {}),
    ...(prefix ? { captcha_prefix: prefix } : {}),
    ...(region ? { captcha_region: region } : {}),
  };
}

/** The slider popup, telling the send line when a try did not pass. */
function captchaPopupFor(report: (message: string) => void): CaptchaPopup {
  return (scene, verify) =>
    openSliderCaptcha(scene, async (param) => {
      const verdict = await verify(param);
      report(verdict === "passed" ? "" : CAPTCHA_NOT_PASSED);
      return verdict;
    });
}

export function CloudAuthModal({
  onClose,
  onSuccess,
  config = frontendConfig,
  required = false,
}: CloudAuthModalProps) {
  const cloud = config.cloud;
  const server = cloud.defaultServerUrl.trim();
  const phoneAuthBase = cloud.authMode !== "password" ? cloud.phoneAuthBasePath.trim() : "";
  const [idConfig, setIdConfig] = useState<IdServiceConfig>(DEFAULT_ID_CONFIG);
  const [phoneConfig, setPhoneConfig] = useState<Record<string, unknown> | null>(null);
  const [oidcEnabled, setOidcEnabled] = useState(false);
  const [tab, setTab] = useState<"login" | "register">("login");
  const [mode, setMode] = useState<Mode>(phoneAuthBase ? "phone-sms" : "email-password");
  const [tokenMode, setTokenMode] = useState(false);
  const [fields, setFields] = useState({
    phone: "",
    email: "",
    displayName: "",
    password: "",
    confirm: "",
    code: "",
    invite: "",
    token: "",
  });
  const [terms, setTerms] = useState(false);
  const [busy, setBusy] = useState<Busy>(null);
  const [error, setError] = useState("");
  const [sendError, setSendError] = useState("");
  const [resendAt, setResendAt] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  const action = useRef<AbortController | null>(null);
  const closed = useRef(false);

  const noServer = !server;
  const rules = signupRules(idConfig.signup_mode);
  const brand = typeof idConfig.brand_name === "string" && idConfig.brand_name.trim();
  const tokenAllowed =
    !!phoneAuthBase && (cloud.tokenLoginEnabled || phoneConfig?.patEnabled === true);

  useEffect(() => {
    closed.current = false;
    if (noServer) return;
    const controller = new AbortController();
    getIdServiceConfig(server, controller.signal)
      .then(setIdConfig)
      .catch(() => {});
    if (phoneAuthBase)
      createSyncClient({ serverUrl: server, authToken: "" }, { notifyQuota: false })
        .getPhoneAuthConfig(phoneAuthBase)
        .then((reply) => setPhoneConfig(reply))
        .catch(() => {});
    const timer = setTimeout(() => {
      getOidcConfig(server, controller.signal)
        .then((reply) => setOidcEnabled(reply.enabled))
        .catch(() => {});
    }, 200);
    return () => {
      clearTimeout(timer);
      controller.abort();
    };
  }, [server, phoneAuthBase, noServer]);

  useEffect(() => {
    if (resendAt <= Date.now()) return;
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, [resendAt]);

  // The sign-in callback: the desktop host hands the velto:// link over, the web returns here.
  useEffect(() => {
    const desktop = isDesktopHost();
    if (desktop) {
      let stop: (() => void) | null = null;
      let live = true;
      void listenHostEvent<unknown>("deep-link://new-url", (event) => {
        const links = Array.isArray(event.payload) ? event.payload : [];
        const link = links.find(
          (l): l is string => typeof l === "string" && l.startsWith(`${DESKTOP_REDIRECT_URI}?`),
        );
        if (link) void finishCallback(link, DESKTOP_REDIRECT_URI);
      }).then((unlisten) => {
        if (live) stop = unlisten;
        else unlisten();
      });
      return () => {
        live = false;
        stop?.();
      };
    }
    if (window.location.pathname === WEB_CALLBACK_PATH) {
      const href = window.location.href;
      // The code and state leave the address bar before anything else runs.
      window.history.replaceState(window.history.state, "", "/");
      void finishCallback(href, oidcRedirectUri(false));
    }
    return undefined;
    // Runs once per dialog.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const set = (key: keyof typeof fields) => (value: string) =>
    setFields((f) => ({ ...f, [key]: value }));

  async function run(kind: Exclude<Busy, null>, work: (signal: AbortSignal) => Promise<void>) {
    if (busy) return;
    const controller = new AbortController();
    action.current = controller;
    setBusy(kind);
    setError("");
    if (kind === "send") setSendError("");
    try {
      await work(controller.signal);
    } catch (err) {
      if (controller.signal.aborted || closed.current) return;
      const message = signInErrorText(err);
      // A captcha that cannot load is the dialog's trouble, not the send's.
      if (kind === "send" && message !== CAPTCHA_LOAD_FAILED) setSendError(message);
      else setError(message);
    } finally {
      if (action.current === controller) action.current = null;
      if (!closed.current) setBusy(null);
    }
  }

  async function finish(reply: unknown, viaIdService: boolean, signal: AbortSignal) {
    const account = await verifySignIn(server, reply, viaIdService, signal);
    if (closed.current || signal.aborted) return;
    storeSignIn(account);
    onSuccess(account);
  }

  async function finishCallback(url: string, redirectUri: string) {
    await run("oidc", async (signal) => {
      const { serverUrl, payload } = parseOidcCallback(url, redirectUri);
      const reply = await finishOidc(serverUrl, payload, signal);
      const account = await verifySignIn(serverUrl, reply, false, signal);
      if (closed.current || signal.aborted) return;
      storeSignIn(account);
      onSuccess(account);
    });
  }

  const legacy = () =>
    createSyncClient({ serverUrl: server, authToken: "" }, { notifyQuota: false });

  const sendCode = () =>
    run("send", async (signal) => {
      const phone = normalizePhone(fields.phone);
      const purpose = tab === "register" ? "register" : "login";
      const current = await getIdServiceConfig(server, signal);
      setIdConfig(current);
      if (purpose === "register" && signupRules(current.signup_mode).inviteRequired) {
        if (!fields.invite.trim()) throw new Error("请输入邀请码");
        const check = await validateInvite(server, fields.invite, signal);
        if (check.valid !== true) throw new Error(check.message || "邀请码无效或已过期");
      }
      const popup = captchaPopupFor(setSendError);
      let sent: GateResult<unknown> | null = null;
      try {
        sent = await withCaptchaGate({
          config: current,
          reload: () => getIdServiceConfig(server, signal, true),
          popup,
          action: async (param) => {
            const reply = await sendIdSmsCode(
              server,
              {
                phone,
                purpose,
                ...(purpose === "register" ? { invite_code: fields.invite.trim() } : {}),
                ...(param ? { captcha_verify_param: param } : {}),
              },
              signal,
            );
            if (reply?.ok === false) throw new Error(reply.message || "验证码发送失败，请重试");
          },
        });
      } catch (err) {
        if (!(isNotFound(err) && purpose === "login" && phoneAuthBase)) throw err;
      }
      // Without the ID service, the older phone-auth service sends the code.
      if (!sent) {
        const fallback = phoneConfig ?? (await legacy().getPhoneAuthConfig(phoneAuthBase));
        if (fallback?.smsEnabled !== true) throw new Error("短信登录暂不可用");
        const fromService = phoneAuthCaptcha(fallback.captcha);
        sent = await withCaptchaGate({
          config: fromService ?? (await getCaptchaConfig(server, signal)),
          reload: async () =>
            phoneAuthCaptcha((await legacy().getPhoneAuthConfig(phoneAuthBase))?.captcha) ??
            (await getCaptchaConfig(server, signal)),
          popup,
          action: async (param) => {
            const reply = await legacy().sendPhoneCode(phoneAuthBase, {
              phone,
              ...(param ? { captcha_verify_param: param } : {}),
            });
            if (reply?.ok === false) throw new Error("验证码发送失败，请重试");
          },
        });
      }
      if (!sent.done) return;
      setResendAt(Date.now() + RESEND_SECONDS * 1000);
      setNow(Date.now());
    });

  const submit = () =>
    run("submit", async (signal) => {
      if (tab === "register") {
        if (!rules.open) throw new Error("当前暂不开放注册");
        if (rules.inviteRequired && !fields.invite.trim()) throw new Error("请输入邀请码");
        if (!terms) throw new Error("请先同意服务条款和隐私政策");
        if (fields.password !== fields.confirm) throw new Error("两次输入的密码不一致");
        const reply = await registerIdAccount(
          server,
          {
            phone: normalizePhone(fields.phone),
            sms_code: fields.code.trim(),
            ...(fields.invite.trim() ? { invite_code: fields.invite.trim() } : {}),
            password: fields.password,
            ...(fields.displayName.trim() ? { display_name: fields.displayName.trim() } : {}),
            ...(fields.email.trim() ? { email: fields.email.trim() } : {}),
            terms_accepted: true,
            terms_version: idConfig.terms_version,
            privacy_version: idConfig.privacy_version,
          },
          signal,
        );
        return finish(reply, true, signal);
      }
      if (tokenMode) {
        if (!tokenAllowed) throw new Error("访问令牌登录暂不可用");
        const reply = await legacy().tokenLogin(phoneAuthBase, { token: fields.token.trim() });
        return finish(reply, false, signal);
      }
      if (mode === "email-password") {
        const body = { email: fields.email.trim(), password: fields.password };
        const reply = await loginIdAccount(server, body, signal).catch((err: unknown) => {
          if (!isNotFound(err)) throw err;
          return legacy().loginPassword(body.email, body.password);
        });
        return finish(reply, true, signal);
      }
      const phone = normalizePhone(fields.phone);
      if (mode === "phone-sms") {
        const reply = await loginIdAccount(
          server,
          { phone, sms_code: fields.code.trim() },
          signal,
        ).catch(async (err: unknown) => {
          if (!isNotFound(err) || !phoneAuthBase) throw err;
          const fallback = phoneConfig ?? (await legacy().getPhoneAuthConfig(phoneAuthBase));
          if (fallback?.smsEnabled !== true) throw err;
          return legacy().verifyPhoneCode(phoneAuthBase, {
            phone,
            code: fields.code.trim(),
            ...DEVICE,
          });
        });
        return finish(reply, true, signal);
      }
      const reply = await loginIdAccount(
        server,
        { phone, password: fields.password },
        signal,
      ).catch((err: unknown) => {
        if (!isNotFound(err)) throw err;
        const fallbackAllowed =
          typeof phoneConfig?.fallbackPasswordEnabled === "boolean"
            ? phoneConfig.fallbackPasswordEnabled
            : cloud.fallbackPasswordEnabled;
        return phoneAuthBase && fallbackAllowed
          ? legacy().fallbackPasswordLogin(phoneAuthBase, {
              phone,
              password: fields.password,
              ...DEVICE,
            })
          : legacy().loginPassword(phone, fields.password);
      });
      return finish(reply, true, signal);
    });

  const signInWithOidc = () =>
    run("oidc", async (signal) => {
      const desktop = isDesktopHost();
      const { authorizeUrl } = await startOidc(server, oidcRedirectUri(desktop), signal);
      if (!desktop) {
        window.location.assign(authorizeUrl);
        return;
      }
      let commandMissing = false;
      try {
        await invokeHostCommand("open_external_url", { url: authorizeUrl });
      } catch (err) {
        const message = err instanceof Error ? err.message : String(err);
        if (!/not found|unknown/i.test(message)) throw err;
        commandMissing = true;
      }
      if (commandMissing) {
        const url = new URL(authorizeUrl);
        if (url.protocol !== "https:" || url.username || url.password)
          throw new Error("统一身份认证地址须为 HTTPS URL");
        window.open(authorizeUrl, "_blank", "noopener,noreferrer");
      }
    });

  const close = () => {
    closed.current = true;
    action.current?.abort();
    onClose();
  };

  const secondsLeft = Math.max(0, Math.ceil((resendAt - now) / 1000));
  const filled = (() => {
    const has = (v: string) => v.trim().length > 0;
    if (tab === "register")
      return (
        has(fields.phone) &&
        has(fields.code) &&
        has(fields.password) &&
        has(fields.confirm) &&
        terms &&
        (!rules.inviteRequired || has(fields.invite))
      );
    if (tokenMode) return has(fields.token);
    if (mode === "phone-sms") return has(fields.phone) && has(fields.code);
    if (mode === "phone-password") return has(fields.phone) && fields.password.length > 0;
    return has(fields.email) && fields.password.length > 0;
  })();
  const accountLink = noServer ? undefined : idServiceLink(server, idConfig, "account");
  const resetLink = noServer ? undefined : idServiceLink(server, idConfig, "reset");
  const usesPhone = tab === "register" || (!tokenMode && mode !== "email-password");
  const usesCode = tab === "register" || (!tokenMode && mode === "phone-sms");
  const usesPassword = tab === "register" || (!tokenMode && mode !== "phone-sms");

  const input = (label: string, key: keyof typeof fields, type = "text", autoComplete = "off") => (
    <label className="vel-auth-field">
      <span>{label}</span>
      <input
        className="vel-glass-input"
        type={type}
        autoComplete={autoComplete}
        value={fields[key]}
        onChange={(event) => set(key)(event.target.value)}
      />
    </label>
  );

  return (
    <ModalShell
      title={`登录 ${brand || "Tarvik ID"}`}
      onClose={close}
      className={required ? "vel-auth-dialog is-required" : "vel-auth-dialog"}
    >
      {noServer ? (
        <p role="alert" className="vel-auth-error">
          未配置云端服务器，暂时无法登录。
        </p>
      ) : (
        <form
          className="vel-auth-form"
          onSubmit={(event) => {
            event.preventDefault();
            if (filled) void submit();
          }}
        >
          {oidcEnabled ? (
            <GlassButton disabled={busy !== null} onClick={() => void signInWithOidc()}>
              <KeyRound size={14} aria-hidden="true" />
              使用统一身份登录 (OIDC)
            </GlassButton>
          ) : null}
          <div className="vel-auth-tabs" role="tablist" aria-label="登录或注册">
            <button
              type="button"
              role="tab"
              aria-selected={tab === "login"}
              onClick={() => setTab("login")}
            >
              登录
            </button>
            <button
              type="button"
              role="tab"
              aria-selected={tab === "register"}
              disabled={busy !== null || !rules.open}
              onClick={() => setTab("register")}
            >
              注册
            </button>
          </div>
          {tab === "login" && !tokenMode ? (
            <GlassSegmented
              ariaLabel="登录方式"
              stretch
              value={mode}
              options={MODES}
              onChange={setMode}
            />
          ) : null}
          {tab === "register" && !rules.open ? <p>当前暂不开放注册</p> : null}
          {tab === "register" && rules.inviteRequired ? input("邀请码", "invite") : null}
          {tab === "login" && tokenMode ? input("个人访问令牌", "token", "password") : null}
          {usesPhone ? input("手机号", "phone", "tel", "tel") : null}
          {usesCode ? (
            <div className="vel-auth-code">
              {input("短信验证码", "code", "text", "one-time-code")}
              <GlassButton
                size="sm"
                disabled={!fields.phone.trim() || secondsLeft > 0 || busy !== null}
                onClick={() => void sendCode()}
              >
                {busy === "send"
                  ? "正在请求…"
                  : secondsLeft > 0
                    ? `${secondsLeft} 秒后重发`
                    : "获取验证码"}
              </GlassButton>
            </div>
          ) : null}
          {sendError ? (
            <p role="alert" className="vel-auth-error">
              {sendError}
            </p>
          ) : null}
          {tab === "login" && !tokenMode && mode === "email-password"
            ? input("邮箱", "email", "email", "email")
            : null}
          {tab === "register" ? input("邮箱（可选）", "email", "email", "email") : null}
          {tab === "register" ? input("显示名称（可选）", "displayName") : null}
          {usesPassword ? input("密码", "password", "password", "current-password") : null}
          {tab === "login" && usesPassword && resetLink ? (
            <AccountPageLink href={resetLink} arrow={false}>
              忘记密码？
            </AccountPageLink>
          ) : null}
          {tab === "register" ? input("确认密码", "confirm", "password", "new-password") : null}
          {tab === "register" ? (
            <label className="vel-auth-terms">
              <input
                type="checkbox"
                checked={terms}
                onChange={(event) => setTerms(event.target.checked)}
              />
              {`我已同意服务条款（${idConfig.terms_version}）和隐私政策（${idConfig.privacy_version}）`}
            </label>
          ) : null}
          {tab === "login" && tokenAllowed ? (
            <button
              type="button"
              className="vel-auth-text-button"
              onClick={() => setTokenMode((on) => !on)}
            >
              {tokenMode ? "返回账号登录" : "使用个人访问令牌"}
            </button>
          ) : null}
          {error ? (
            <p role="alert" className="vel-auth-error">
              {error}
            </p>
          ) : null}
          <div className="vel-auth-actions">
            <GlassButton variant="ghost" onClick={close}>
              取消
            </GlassButton>
            <GlassButton type="submit" variant="prominent" disabled={!filled || busy !== null}>
              {tab === "register" ? "注册账号" : "登录"}
            </GlassButton>
          </div>
          {accountLink ? (
            <AccountPageLink href={accountLink}>管理 Tarvik ID 账号</AccountPageLink>
          ) : null}
        </form>
      )}
    </ModalShell>
  );
}

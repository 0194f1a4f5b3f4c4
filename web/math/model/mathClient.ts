// Maths lines answered locally by the expression engine, and sent as LaTeX
// to a maths service only when there is no local answer or the local one is
// an approximation of a function or constant the service can do exactly.
import { makeMathAnswer, prefersDecimalByDefault, type MathAnswer } from "./mathAnswer";
import { formatDecimal } from "./mathFormat";
import { evaluateMathLine } from "./mathLine";
import {
  guestMathAllowed,
  postServiceJson,
  resolveMathEndpoints,
  type ServiceSettings,
} from "./serviceAddresses";
import { useCollabStore } from "../../collab/model/useCollabStore";
import type { ShareHeaders } from "../../sync/model/http";

const LAYOUT = /\\displaystyle|\\left|\\right|\\\[|\\\]|\\\(|\\\)|\s|\$/g;
const PLAIN_NUMBER = /^[-+−]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[-+]?\d+)?$/i;
const MATH_SIGN = /[-+*/^%²³×÷−√∫∑∂]/;
const MATH_WORD =
  /(?:^|[^A-Za-z])(?:int|sum)(?:$|_|[^A-Za-z])|(?<![A-Za-z])(?:frac|dfrac|tfrac|sqrt|sin|cos|tan|asin|acos|atan|sinh|cosh|tanh|log|log10|ln|abs|exp|diff|integrate|solve|det|times|cdot|div)(?![A-Za-z])/;

/** Text that holds maths: an operator or a maths word, and more than a plain number. */
export function isMathLike(text: string): boolean {
  const core = text
    .replace(LAYOUT, "")
    .replace(/^[=＝(]+/, "")
    .replace(/[=＝)]+$/, "");
  if (PLAIN_NUMBER.test(core)) return false;
  return MATH_SIGN.test(text) || MATH_WORD.test(text);
}

const DEFINITION = /^(?:\\\[|\\\(|\$\$|\$|=|＝)?\s*(?:y|f\s*\(\s*x\s*\))\s*[=＝]/;

function isDefinition(text: string): boolean {
  return DEFINITION.test(text.trim());
}

/** The engine's answer of a maths line, with "=" added when the line has none; plots are not local answers. */
export function evaluateMathLocally(text: string, format = "exact"): MathAnswer | undefined {
  if (!text.trim() || isDefinition(text) || !isMathLike(text)) return undefined;
  const answer = evaluateMathLine(text, format) ?? evaluateMathLine(`${text}=`, format);
  if (!answer || answer.plotPoints || !isMathLike(answer.expression)) return undefined;
  return answer;
}

const EXACT_SERVICE_WORD =
  /(?<![A-Za-z])(?:sqrt|pi|sin|cos|tan|asin|acos|atan|ln|log|log10|exp)(?![A-Za-z])|[√π]/;
const DECIMAL = /^[-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[-+]?\d+)?$/i;

/** Whether the maths service should be asked: no local answer, or a decimal of a function or constant. */
export function shouldAskMathServer(text: string, local: MathAnswer | undefined): boolean {
  if (!isMathLike(text) || isDefinition(text)) return false;
  if (!local) return true;
  if (local.plotPoints || local.hasAlternateFormat) return false;
  if (!DECIMAL.test(local.exactText)) return false;
  const value = Number(local.exactText);
  if (!Number.isFinite(value) || Number.isInteger(value)) return false;
  return EXACT_SERVICE_WORD.test(text);
}

/** The line as the LaTeX the maths service reads. */
export function toServerLatex(text: string): string {
  let out = text
    .replace(/−/g, "-")
    .replace(/×/g, "*")
    .replace(/÷/g, "/")
    .replace(/＝/g, "=")
    .trim()
    .replace(/^=\s*/, "");
  out = out.replace(/sqrt\(([^()]*)\)/g, "\\sqrt{$1}");
  out = out.replace(
    /√\s*(?:\(([^()]*)\)|(\d+(?:\.\d+)?))/g,
    (_m, group: string | undefined, n: string | undefined) => `\\sqrt{${group ?? n}}`,
  );
  out = out.replace(/(?<![A-Za-z\\])pi(?![A-Za-z])/g, "\\pi");
  out = out.replace(
    /(?<![A-Za-z\\])(asin|acos|atan|log10|sin|cos|tan|ln|log|exp)(?=\s*\()/g,
    (_m, name: string) => {
      if (name === "log" || name === "log10") return "\\log_{10}";
      if (name === "asin" || name === "acos" || name === "atan") return `\\arc${name.slice(1)}`;
      return `\\${name}`;
    },
  );
  return out;
}

const FRACTION_PART = String.raw`(?:[A-Za-z0-9_\\.]+|\\sqrt\{[^{}]*\})`;
const FRACTION_TEXT = new RegExp(String.raw`^(-?)(${FRACTION_PART})/(${FRACTION_PART})$`);

/** A service's plain exact text as LaTeX. */
export function exactTextToLatex(text: string): string {
  const out = text
    .replace(/sqrt\(([^()]*)\)/g, "\\sqrt{$1}")
    .replace(/(?<![A-Za-z\\])pi(?![A-Za-z])/g, "\\pi")
    .replace(/\*\*/g, "^");
  const m = FRACTION_TEXT.exec(out);
  return m ? `${m[1]}\\frac{${m[2]}}{${m[3]}}` : out;
}

const FAILED_STATUSES = new Set([
  "unsolvable",
  "timeout",
  "syntax_error",
  "uncomputable",
  "parse_error",
]);

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function textOf(value: unknown, decimal = false): string | undefined {
  if (typeof value === "string") return value.trim() || undefined;
  if (typeof value === "number" && Number.isFinite(value))
    return decimal ? formatDecimal(value) : String(value);
  return undefined;
}

function firstText(reply: Record<string, unknown>, keys: readonly string[], decimal = false) {
  for (const key of keys) {
    const text = textOf(reply[key], decimal);
    if (text !== undefined) return text;
  }
  return undefined;
}

/** The service's reply as an answer, or nothing for a failure status or a reply without an exact text. */
export function parseServerAnswer(
  reply: unknown,
  expression: string,
  format = "exact",
): MathAnswer | undefined {
  if (!isRecord(reply)) return undefined;
  const status = firstText(reply, ["evalStatus", "eval_status"]);
  if (status && FAILED_STATUSES.has(status)) return undefined;
  const approximate = !!(reply.approximate ?? reply.isApproximate ?? reply.is_approximate);
  const decimal = firstText(reply, ["decimal_text", "numeric", "decimal", "approx"], true);
  let exact = firstText(reply, ["exact_text", "exact"]);
  if (!exact && decimal && approximate) exact = decimal;
  if (!exact) return undefined;
  let latex = firstText(reply, ["exact_latex", "latex"]) ?? "";
  if (!(latex.includes("\\approx") && approximate) && !latex) latex = exactTextToLatex(exact);
  const shown = expression
    .trim()
    .replace(/^[=＝]\s*/, "")
    .replace(/\s*[=＝]$/, "");
  return makeMathAnswer({
    expression: shown,
    exactText: exact,
    exactLatex: latex,
    ...(decimal !== undefined ? { decimalText: decimal } : {}),
    preferDecimalByDefault: prefersDecimalByDefault(shown),
    preferredFormat: format,
  });
}

const MATH_DEADLINE_MS = 10_000;

export interface RemoteMathOptions {
  readonly backendUrl?: string;
  readonly authToken?: string;
  readonly serverUrl?: string;
  readonly preferredFormat?: string;
  readonly signal?: AbortSignal;
  readonly endpoints?: readonly string[];
  readonly shareHeaders?: ShareHeaders;
  /** The request layer; the browser's fetch unless given. */
  readonly fetch?: typeof fetch;
}

/** The first maths service that answers with JSON decides; nothing on any failure. */
export async function evaluateMathRemote(
  expression: string,
  options: RemoteMathOptions = {},
): Promise<MathAnswer | undefined> {
  const latex = toServerLatex(expression);
  if (!latex) return undefined;
  const settings: ServiceSettings = {
    ocrBackendUrl: options.backendUrl,
    serverUrl: options.serverUrl,
    authToken: options.authToken,
  };
  let endpoints: readonly string[];
  let authToken: string | undefined;
  let shareHeaders = options.shareHeaders;
  if (useCollabStore.getState().mode === "guest") {
    const resolved = resolveMathEndpoints(settings);
    endpoints = resolved.endpoints;
    shareHeaders = resolved.shareHeaders;
  } else if (options.endpoints) {
    endpoints = options.endpoints;
    authToken = options.authToken;
  } else {
    const resolved = resolveMathEndpoints(settings);
    endpoints = resolved.endpoints;
    authToken = resolved.authToken;
  }
  if (shareHeaders && !guestMathAllowed(shareHeaders)) return undefined;
  const signal = options.signal;
  for (const [index, endpoint] of endpoints.entries()) {
    if (signal?.aborted) return undefined;
    let body: unknown;
    try {
      body = await postServiceJson({
        endpoint,
        body: { latex },
        // The token goes to the first endpoint only, which is the one it was scoped to.
        authToken: index === 0 ? authToken : undefined,
        shareHeaders,
        signal,
        deadlineMs: MATH_DEADLINE_MS,
        what: "Maths request",
        fetch: options.fetch,
      });
    } catch {
      continue;
    }
    if (signal?.aborted) return undefined;
    return parseServerAnswer(body, expression, options.preferredFormat);
  }
  return undefined;
}

export interface MathOptions extends Omit<RemoteMathOptions, "endpoints" | "shareHeaders"> {
  readonly allowBackend?: boolean;
}

/** A maths line's answer: local first, the service when it can do better, local again when it cannot. */
export async function evaluateMath(
  expression: string,
  options: MathOptions = {},
): Promise<MathAnswer | undefined> {
  if (!expression.trim()) return undefined;
  const local = evaluateMathLocally(expression, options.preferredFormat);
  if (options.allowBackend === false || !shouldAskMathServer(expression, local)) return local;
  const { endpoints, authToken } = resolveMathEndpoints({
    ocrBackendUrl: options.backendUrl,
    serverUrl: options.serverUrl,
    authToken: options.authToken,
  });
  const remote = await evaluateMathRemote(expression, { ...options, endpoints, authToken });
  return remote ?? local;
}

// Watches the page's own requests that carry the account's token (avatars,
// profile, account pages): the server refusing that token ends the session as
// if the sync client had been refused. The sync client reports its own.
import { SyncHttpError } from "./errors";
import { isSyncClientHeaders } from "./http";
import type { SessionCredentials } from "./sessionGuard";

export interface AuthFetchSession {
  readonly credentials: () => (SessionCredentials & { readonly serverUrl: string }) | null;
  readonly report: (error: SyncHttpError, used: SessionCredentials) => void;
}

function originOf(address: string, base: string): string | null {
  try {
    return new URL(address, base).origin;
  } catch {
    return null;
  }
}

async function failureOf(response: Response): Promise<SyncHttpError> {
  let code = response.headers.get("X-Velto-Error-Code") ?? undefined;
  let detail: string | undefined;
  try {
    const body = (await response.clone().json()) as Record<string, unknown>;
    if (response.status === 403 && typeof body.code === "string") code = body.code;
    const text = typeof body.detail === "string" ? body.detail : body.message;
    if (typeof text === "string") detail = text;
  } catch {
    // Not JSON: the status says enough.
  }
  const joined = [code, detail].filter(Boolean).join(" · ");
  return new SyncHttpError(response.status, {
    ...(joined ? { detail: joined } : {}),
    ...(code ? { code } : {}),
  });
}

/** Wraps `scope.fetch`; returns the function that puts the original back. */
export function installAuthFetchWrapper(
  session: AuthFetchSession,
  scope: { fetch: typeof fetch; location?: { origin: string } } = globalThis,
): () => void {
  const original = scope.fetch;
  const wrapped: typeof fetch = async (input, init) => {
    const response = await original.call(scope, input, init);
    if (response.status !== 401 && response.status !== 403) return response;
    if (response.redirected) return response;
    const request = input instanceof Request ? input : null;
    const headers = init?.headers ?? request?.headers;
    if (isSyncClientHeaders(headers)) return response;
    const authorization = new Headers(headers ?? undefined).get("Authorization");
    const current = session.credentials();
    if (!authorization || !current?.authToken || authorization !== `Bearer ${current.authToken}`)
      return response;
    const page = scope.location?.origin ?? "http://localhost";
    const allowed = new Set(
      [originOf(current.serverUrl, page), page].filter((o): o is string => o !== null),
    );
    const asked = originOf(request ? request.url : String(input), page);
    const answered = response.url ? originOf(response.url, page) : asked;
    if (!asked || !answered || !allowed.has(asked) || !allowed.has(answered)) return response;
    session.report(await failureOf(response), {
      authToken: current.authToken,
      ...(current.accountId ? { accountId: current.accountId } : {}),
    });
    return response;
  };
  scope.fetch = wrapped;
  return () => {
    if (scope.fetch === wrapped) scope.fetch = original;
  };
}

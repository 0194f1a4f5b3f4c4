// Single sign-on for the stand-in: an OpenID provider (oidc-provider, PKCE
// S256) on TLS with a throwaway CA made by openssl, and the server's side of
// the sign-in as a client of it (oauth4webapi) behind /api/auth/oidc/*. The
// provider signs in the configured account without a form, so a plain HTTP
// client can follow the authorize address to the callback link.
import { execFileSync } from "node:child_process";
import { generateKeyPairSync, randomBytes } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { request as httpsRequest, createServer, type Server } from "node:https";
import type { IncomingMessage, ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import Provider from "oidc-provider";
import * as oauth from "oauth4webapi";
import type { AccountBook } from "./accounts";
import { sendJson } from "./http";

type Json = Record<string, unknown>;

const CLIENT_ID = "velto-stand-in";
const DESKTOP_REDIRECT = "velto://auth/callback";
const WEB_CALLBACK_PATH = "/auth/oidc/callback";
const STATE_TTL_MS = 10 * 60_000;

/** A CA and a certificate for 127.0.0.1 signed by it, in `dir`; returns the file names. */
export function makeThrowawayCa(dir: string): { ca: string; key: string; cert: string } {
  mkdirSync(dir, { recursive: true });
  const at = (name: string) => path.join(dir, name);
  const openssl = (...args: string[]) => execFileSync("openssl", args, { stdio: "pipe" });
  openssl(
    "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
    "-keyout", at("ca.key"), "-out", at("ca.pem"), "-subj", "/CN=Velto stand-in CA",
    "-addext", "basicConstraints=critical,CA:TRUE",
    "-addext", "keyUsage=critical,keyCertSign,cRLSign",
  ); // prettier-ignore
  openssl(
    "req", "-newkey", "rsa:2048", "-nodes", "-keyout", at("server.key"),
    "-out", at("server.csr"), "-subj", "/CN=127.0.0.1",
  ); // prettier-ignore
  writeFileSync(
    at("server.ext"),
    "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n",
  );
  openssl(
    "x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
    "-CAcreateserial", "-days", "1", "-out", at("server.pem"), "-extfile", at("server.ext"),
  ); // prettier-ignore
  return { ca: at("ca.pem"), key: at("server.key"), cert: at("server.pem") };
}

/** `fetch` over node:https that trusts only the given CA (the stand-in's own). */
function fetchTrusting(ca: string): typeof fetch {
  return (async (input: string | URL | Request, init?: RequestInit) => {
    const url = new URL(input instanceof Request ? input.url : String(input));
    const headers = Object.fromEntries(new Headers(init?.headers).entries());
    const body = init?.body == null ? null : String(init.body);
    return await new Promise<Response>((resolve, reject) => {
      const req = httpsRequest(url, { method: init?.method ?? "GET", headers, ca }, (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (chunk: Buffer) => chunks.push(chunk));
        res.on("error", reject);
        res.on("end", () => {
          const status = res.statusCode ?? 502;
          const out = new Headers();
          for (const [name, value] of Object.entries(res.headers))
            for (const v of Array.isArray(value) ? value : value ? [value] : [])
              out.append(name, v);
          const bytes = Buffer.concat(chunks);
          resolve(
            new Response(status === 204 || status === 304 ? null : bytes, { status, headers: out }),
          );
        });
      });
      req.on("error", reject);
      if (body !== null) req.write(body);
      req.end();
    });
  }) as typeof fetch;
}

export interface StandInOidc {
  readonly issuer: string;
  readonly caFile: string;
  /** Answers /api/auth/oidc/*; false when the path is not one of them. */
  route(req: IncomingMessage, res: ServerResponse, path: string, obj: Json): Promise<boolean>;
  close(): Promise<void>;
}

export async function startStandInOidc(options: {
  readonly dir: string;
  readonly accounts: AccountBook;
  /** The stand-in's own address: the web callback is on it. */
  readonly serverUrl: string;
}): Promise<StandInOidc> {
  const tls = makeThrowawayCa(options.dir);
  const clientSecret = randomBytes(24).toString("hex");
  const webRedirect = `${options.serverUrl}${WEB_CALLBACK_PATH}`;
  const signingKey = generateKeyPairSync("rsa", { modulusLength: 2048 }).privateKey.export({
    format: "jwk",
  });
  const accounts = options.accounts;

  const server: Server = createServer({
    key: readFileSync(tls.key),
    cert: readFileSync(tls.cert),
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const issuer = `https://127.0.0.1:${(server.address() as AddressInfo).port}`;

  const provider = new Provider(issuer, {
    clients: [
      {
        client_id: CLIENT_ID,
        client_secret: clientSecret,
        redirect_uris: [DESKTOP_REDIRECT, webRedirect],
        application_type: "native",
        grant_types: ["authorization_code"],
        response_types: ["code"],
      },
    ],
    jwks: { keys: [{ ...signingKey, use: "sig", alg: "RS256", kid: "stand-in" }] },
    cookies: { keys: [randomBytes(32).toString("hex")] },
    pkce: { required: () => true },
    // Seconds; a code is good for one minute.
    ttl: {
      AuthorizationCode: 60,
      Interaction: 600,
      Session: 3600,
      Grant: 3600,
      AccessToken: 600,
      IdToken: 600,
    },
    features: { devInteractions: { enabled: false } },
    interactions: { url: (_ctx, interaction) => `/interaction/${interaction.uid}` },
    claims: { openid: ["sub"], profile: ["name"] },
    // A plain page that names the error (the default one logs a notice on every use).
    renderError: (ctx, out) => {
      ctx.type = "text/plain; charset=utf-8";
      ctx.body = `${String(out.error)}: ${String(out.error_description ?? "")}`;
    },
    findAccount: (_ctx, sub) => {
      const account = accounts.accounts.get(sub);
      if (!account) return undefined;
      return { accountId: sub, claims: () => ({ sub, name: account.name }) };
    },
  });

  // No forms: the account the switch names signs in and consents at once.
  async function interact(req: IncomingMessage, res: ServerResponse) {
    try {
      const details = await provider.interactionDetails(req, res);
      if (details.prompt.name === "login") {
        const accountId = accounts.switches.oidcAccountId ?? "acct-1";
        await provider.interactionFinished(req, res, { login: { accountId } });
        return;
      }
      const accountId = String(details.session?.accountId ?? "");
      const grant = details.grantId
        ? await provider.Grant.find(details.grantId)
        : new provider.Grant({ accountId, clientId: String(details.params.client_id) });
      if (!grant) throw new Error("grant gone");
      grant.addOIDCScope(String(details.params.scope ?? "openid"));
      const grantId = await grant.save();
      await provider.interactionFinished(
        req,
        res,
        { consent: { grantId } },
        {
          mergeWithLastSubmission: true,
        },
      );
    } catch (error) {
      res.writeHead(400, { "Content-Type": "text/plain; charset=utf-8" });
      res.end(String(error));
    }
  }
  const callback = provider.callback();
  server.on("request", (req: IncomingMessage, res: ServerResponse) => {
    if (req.url?.startsWith("/interaction/")) void interact(req, res);
    else callback(req, res);
  });

  const trusting = fetchTrusting(readFileSync(tls.ca, "utf8"));
  const issuerUrl = new URL(issuer);
  const as = await oauth.processDiscoveryResponse(
    issuerUrl,
    await oauth.discoveryRequest(issuerUrl, { [oauth.customFetch]: trusting }),
  );
  const client: oauth.Client = { client_id: CLIENT_ID };
  const clientAuth = oauth.ClientSecretBasic(clientSecret);
  /** state -> the redirect address it was started with */
  const started = new Map<string, { redirectUri: string; at: number }>();

  async function route(
    req: IncomingMessage,
    res: ServerResponse,
    path: string,
    obj: Json,
  ): Promise<boolean> {
    switch (`${req.method ?? "GET"} ${path}`) {
      case "GET /api/auth/oidc/config":
        sendJson(res, 200, { enabled: true, issuer });
        return true;
      case "POST /api/auth/oidc/authorize": {
        const redirectUri = obj.redirectUri;
        if (redirectUri !== DESKTOP_REDIRECT && redirectUri !== webRedirect) {
          sendJson(res, 400, { code: "BAD_REDIRECT", detail: "redirect address not registered" });
          return true;
        }
        const codeVerifier = oauth.generateRandomCodeVerifier();
        const state = oauth.generateRandomState();
        const authorize = new URL(as.authorization_endpoint!);
        authorize.search = new URLSearchParams({
          client_id: CLIENT_ID,
          response_type: "code",
          scope: "openid profile",
          redirect_uri: redirectUri,
          state,
          code_challenge: await oauth.calculatePKCECodeChallenge(codeVerifier),
          code_challenge_method: "S256",
        }).toString();
        started.set(state, { redirectUri, at: Date.now() });
        sendJson(res, 200, { authorizeUrl: authorize.href, state, codeVerifier });
        return true;
      }
      case "POST /api/auth/oidc/callback": {
        const state = typeof obj.state === "string" ? obj.state : "";
        const begun = started.get(state);
        if (
          !begun ||
          Date.now() - begun.at > STATE_TTL_MS ||
          obj.redirectUri !== begun.redirectUri
        ) {
          sendJson(res, 400, { code: "OIDC_STATE", detail: "unknown or expired sign-in" });
          return true;
        }
        try {
          // The front end hands over code and state; the issuer is the one this client trusts.
          const params = oauth.validateAuthResponse(
            as,
            client,
            new URLSearchParams({ code: String(obj.code ?? ""), state, iss: issuer }),
            state,
          );
          const response = await oauth.authorizationCodeGrantRequest(
            as,
            client,
            clientAuth,
            params,
            begun.redirectUri,
            String(obj.codeVerifier ?? ""),
            { [oauth.customFetch]: trusting },
          );
          const result = await oauth.processAuthorizationCodeResponse(as, client, response);
          const claims = oauth.getValidatedIdTokenClaims(result);
          const account = claims ? accounts.accounts.get(String(claims.sub)) : undefined;
          if (!account) throw new Error("no such account");
          sendJson(res, 200, accounts.signInReply(account));
        } catch (error) {
          const code = error instanceof oauth.ResponseBodyError ? error.error : "OIDC_FAILED";
          sendJson(res, 401, { code, detail: error instanceof Error ? error.message : "failed" });
        }
        return true;
      }
    }
    return false;
  }

  return {
    issuer,
    caFile: tls.ca,
    route,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

// Starts the stand-in: `npx tsx tools/sync-server/main.ts [--token T]... [--share-token S]...
// [--bandwidth BYTES_PER_SECOND] [--web-root DIR] [--port PORT] [--oidc DIR] [--tls DIR]`
// and prints one JSON line with its addresses and control token (with --oidc:
// the sign-on provider's issuer and the CA file made for it in DIR; with --tls:
// the API's TLS address and port, the CA file made for it in DIR and its certificate).
import { startSyncServer } from "./server";

function values(flag: string): string[] {
  const out: string[] = [];
  const args = process.argv.slice(2);
  for (let i = 0; i < args.length; i++) if (args[i] === flag && args[i + 1]) out.push(args[++i]!);
  return out;
}

const tokens = values("--token");
const server = await startSyncServer({
  tokens: tokens.length ? tokens : ["test-token"],
  shareTokens: values("--share-token"),
  bandwidthBytesPerSecond: Number(values("--bandwidth").at(-1) ?? 0),
  ...(values("--web-root").length ? { webRoot: values("--web-root").at(-1)! } : {}),
  ...(values("--port").length ? { port: Number(values("--port").at(-1)) } : {}),
  ...(values("--oidc").length ? { oidcDir: values("--oidc").at(-1)! } : {}),
  ...(values("--tls").length ? { tlsDir: values("--tls").at(-1)! } : {}),
});
const port = Number(new URL(server.url).port);
const storagePort = Number(new URL(server.storageUrl).port);
process.stdout.write(
  `${JSON.stringify({
    port,
    storagePort,
    url: server.url,
    controlToken: server.controlToken,
    ...(server.oidc ? { oidcIssuer: server.oidc.issuer, oidcCa: server.oidc.caFile } : {}),
    ...(server.tlsUrl
      ? {
          tlsUrl: server.tlsUrl,
          tlsPort: Number(new URL(server.tlsUrl).port),
          tlsCa: server.tlsCa,
          tlsCert: server.tlsCert,
        }
      : {}),
  })}\n`,
);
// Stdout carries that one line (its reader may close it then): notices of libraries go to stderr.
console.log = console.info = console.error;
const stop = () => void server.close().then(() => process.exit(0));
process.on("SIGTERM", stop);
process.on("SIGINT", stop);

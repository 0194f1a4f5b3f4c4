// Starts the media stand-in:
//   npx tsx tools/media-upstream/main.ts --root DIR [--tls-cert FILE --tls-key FILE]
// and prints one JSON line with its ports ({"port", "secondPort", "decoyPort", "tlsPort"}).
// Control routes on any port: POST/DELETE /__control/faults, GET/DELETE /__control/log,
// POST /__control/flags/<name> (a sign a page reads with GET).
import { readFileSync } from "node:fs";
import { startMediaUpstream } from "./server";

function value(flag: string): string | undefined {
  const args = process.argv.slice(2);
  const at = args.indexOf(flag);
  return at >= 0 ? args[at + 1] : undefined;
}

const root = value("--root");
if (!root) {
  console.error("usage: main.ts --root DIR [--tls-cert FILE --tls-key FILE]");
  process.exit(2);
}
const cert = value("--tls-cert");
const key = value("--tls-key");
const upstream = await startMediaUpstream({
  root,
  tls:
    cert && key ? { cert: readFileSync(cert, "utf8"), key: readFileSync(key, "utf8") } : undefined,
});
process.stdout.write(
  `${JSON.stringify({
    port: upstream.ports.main,
    secondPort: upstream.ports.second,
    decoyPort: upstream.ports.decoy,
    tlsPort: upstream.ports.tls ?? null,
  })}\n`,
);
const stop = () => void upstream.close().then(() => process.exit(0));
process.on("SIGTERM", stop);
process.on("SIGINT", stop);

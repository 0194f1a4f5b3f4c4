// Stand-in for the public web that web panes show, on loopback only:
//   npx tsx tools/web-fixture/main.ts
// prints one JSON line {"port"}. Panes reach it as their proxy: a request for
// http://<name>.test.example/... is answered here, any other host gets 502
// and is only logged. GET /__control/log (asked directly, not through the
// proxy) answers every request seen so far as [{host, path}]. A folder given
// as the first argument serves its .webm files under /media/.
import { startWebFixture } from "./server";

const fixture = await startWebFixture(process.argv[2]);
process.stdout.write(`${JSON.stringify({ port: fixture.port })}\n`);
const stop = () => void fixture.close().then(() => process.exit(0));
process.on("SIGTERM", stop);
process.on("SIGINT", stop);

// End-to-end runner: builds the test pages into build/web-test-e2e, serves them and build/web
// on a loopback port, starts Debian's Chromium once and runs every
// web/tests/e2e/*.spec.mjs (or .spec.ts) against it.
//
//   node web/tests/e2e/run.mjs [name-filter]
//
// E2E_CASE=<text> runs only the cases whose names hold that text.
//
// The last line of output is always "N passed, N failed", after the names of
// the failed cases again (a log read from its end shows them).
import { readdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchChromium } from "./support/browser.mjs";
import { buildTestPages } from "./support/build-pages.mjs";
import { startStaticServer } from "./support/static-server.mjs";
import { checkTier, closeSignInWhenShown, newTierContext } from "./support/tiers.mjs";
import { takeRegisteredTests } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, "../../..");
// Generous: a test waits for conditions, and on a busy machine they take their time.
const DEFAULT_TIMEOUT_MS = 120_000;
const DEFAULT_STEP_TIMEOUT_MS = 60_000;

async function findSpecs(filter) {
  const names = (await readdir(here)).filter((n) => /\.spec\.(mjs|ts)$/.test(n)).sort();
  return names.filter((n) => !filter || n.includes(filter)).map((n) => path.join(here, n));
}

function withTimeout(promise, ms, label) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${label} timed out after ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

async function runTest(browser, baseUrl, spec, test) {
  const context = await newTierContext(browser, test.tier);
  context.setDefaultTimeout(DEFAULT_STEP_TIMEOUT_MS);
  if (!test.signIn) await context.addInitScript(closeSignInWhenShown);
  const pageErrors = [];
  const consoleLines = [];
  context.on("page", (page) => {
    page.on("pageerror", (err) => pageErrors.push(err));
    page.on("console", (m) => {
      if (m.type() === "error" || m.type() === "warning")
        consoleLines.push(`${m.type()}: ${m.text()}`);
    });
  });
  try {
    await withTimeout(
      test
        .fn({
          browser,
          context,
          baseUrl,
          appUrl: (p = "") => new URL(p, `${baseUrl}/`).href,
          testPageUrl: (name) => new URL(`test/${name}`, `${baseUrl}/`).href,
          newPage: () => context.newPage(),
          pageErrors,
          tier: test.tier ?? "full",
        })
        .then(() => (test.tier ? checkTier(context, test.tier) : undefined)),
      Math.max(test.timeoutMs ?? 0, DEFAULT_TIMEOUT_MS),
      `${spec} › ${test.name}`,
    );
  } catch (err) {
    // What the pages showed and said when the case failed, for a log read afterwards.
    const pages = await Promise.all(
      context.pages().map(async (p) => {
        const text = await p
          .evaluate(() => document.body?.innerText.slice(0, 600) ?? "")
          .catch(() => "(unreadable)");
        return `page ${p.url()}: ${JSON.stringify(text)}`;
      }),
    );
    const said = [...pageErrors.map((e) => `pageerror: ${e.message}`), ...consoleLines].slice(-20);
    throw Object.assign(err instanceof Error ? err : new Error(String(err)), {
      diagnostics: [...pages, ...said].join("\n"),
    });
  } finally {
    await context.close().catch(() => {});
  }
}

async function main() {
  const filter = process.argv[2];
  const specs = await findSpecs(filter);
  if (specs.some((s) => s.endsWith(".ts"))) {
    const { register } = await import("tsx/esm/api");
    register();
  }

  // Pages of their own: the host's tests build build/web-test again while they run.
  const pages = path.join(repoRoot, "build/web-test-e2e");
  await buildTestPages(repoRoot, pages);
  const server = await startStaticServer({
    "/test/": pages,
    "/": path.join(repoRoot, "build/web"),
  });
  const browser = await launchChromium();
  let passed = 0;
  let failed = 0;
  const failedNames = [];
  try {
    for (const spec of specs) {
      const rel = path.relative(here, spec);
      await import(pathToFileURL(spec).href);
      const only = process.env.E2E_CASE;
      for (const test of takeRegisteredTests().filter((t) => !only || t.name.includes(only))) {
        const started = Date.now();
        try {
          await runTest(browser, server.baseUrl, rel, test);
          passed += 1;
          console.log(`  ✓ ${rel} › ${test.name} (${Date.now() - started} ms)`);
        } catch (err) {
          failed += 1;
          failedNames.push(`${rel} › ${test.name}: ${String(err?.message ?? err).split("\n")[0]}`);
          console.log(`  ✗ ${rel} › ${test.name}`);
          console.log(String(err?.stack ?? err).replace(/^/gm, "      "));
          if (err?.diagnostics) console.log(err.diagnostics.replace(/^/gm, "      | "));
        }
      }
    }
  } finally {
    await browser.close().catch(() => {});
    await server.close();
  }
  if (specs.length === 0) console.log("no spec files found");
  if (failedNames.length > 0)
    console.log(`failed:\n${failedNames.map((n) => `  ✗ ${n}`).join("\n")}`);
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed > 0 || specs.length === 0 ? 1 : 0;
}

main().catch((err) => {
  console.error(err?.stack ?? err);
  console.log("0 passed, 1 failed");
  process.exitCode = 1;
});

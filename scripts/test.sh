#!/usr/bin/env bash
# Every test suite, after the build: front-end checks, Vitest, Playwright in
# Chromium, and the host's CTest suites (which start their own Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== TypeScript"
npm run --silent typecheck
echo "== Layers (dependency-cruiser)"
npx depcruise web --config .dependency-cruiser.cjs --output-type err
echo "== ESLint"
npx eslint . --max-warnings 0
echo "== Prettier"
npx prettier --check . --log-level warn
echo "== clang-format"
git ls-files -z -- 'host/*.cpp' 'host/*.h' | xargs -0 clang-format --dry-run -Werror
echo "== URL cases against Node's URL"
node host/tests/url_oracle.mjs
echo "== Vitest"
npx vitest run
if [ -f web/tests/e2e/run.mjs ]; then
  echo "== Playwright (Chromium)"
  node web/tests/e2e/run.mjs
fi
echo "== Host (CTest)"
ctest --test-dir build/host --output-on-failure -j "$(nproc)"

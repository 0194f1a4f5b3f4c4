#!/usr/bin/env bash
# Runs every benchmark under bench/: each prints its measurements as ratios
# against a reference measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
found=0
for runner in bench/*/run.mjs; do
  [ -e "$runner" ] || continue
  found=1
  echo "== $runner"
  node "$runner"
done
[ "$found" -eq 1 ] || echo "bench: no benchmarks under bench/"

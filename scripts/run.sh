#!/usr/bin/env bash
# Starts the desktop app from the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "make run: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Start Velto from a desktop session, or under Xvfb: xvfb-run -a make run" >&2
  exit 1
fi
# The stand-in OCR worker, where the host looks for one beside its executable.
mkdir -p build/host/sidecar
ln -sfn ../../../tools/ocr-worker/ocr_worker.py build/host/sidecar/ocr_worker.py
exec build/host/velto "$@"

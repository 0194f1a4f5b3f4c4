#!/usr/bin/env bash
# Installs what the build and the tests need and is not there yet: Debian
# packages (through sudo when not root) and the npm packages of the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libasio-dev libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev libssl-dev libsodium-dev libicu-dev libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev libxdamage-dev libxext-dev
  xvfb xauth openssl minisign desktop-file-utils
  chromium fonts-noto-cjk
  poppler-utils poppler-data qpdf webp libopenjp2-tools img2pdf fonts-noto-core valgrind
  fonts-dejavu-core wamerican pngcheck zstd librsvg2-bin libxml2-utils unzip
  python3 python3-sympy python3-shapely python3-numpy python3-pil python3-html5lib python3-docx python3-websockets xclip
  tesseract-ocr tesseract-ocr-eng tesseract-ocr-chi-sim
  openjdk-17-jdk-headless
  ffmpeg gstreamer1.0-libav nginx-light wrk
)

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$pkg")
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo_cmd=(sudo)
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

node_version=$(node -p 'process.versions.node')
if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number);process.exit(a>20||(a===20&&b>=19)?0:1)'; then
  echo "setup: Node.js $node_version is too old; the front end's build needs 20.19 or later" >&2
  exit 1
fi

# npm ci only when the lock file changed since the last install.
lock_hash=$(sha256sum package-lock.json | cut -d' ' -f1)
stamp=node_modules/.velto-lock-hash
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_hash" ]; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund
  echo "$lock_hash" > "$stamp"
fi

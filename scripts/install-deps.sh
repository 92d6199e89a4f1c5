#!/usr/bin/env bash
# Installs the Debian and npm packages that building, running and testing need.
# Idempotent: packages already present are not installed again.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBS=(
  build-essential cmake ninja-build ccache pkg-config git
  libboost1.81-dev nlohmann-json3-dev libsqlite3-dev sqlite3 libssl-dev libcrypt-dev
  libre2-dev libfmt-dev libutf8proc-dev zlib1g-dev libisal-dev libzip-dev libpugixml-dev
  libgumbo-dev libxlsxwriter-dev libcurl4-openssl-dev libgtest-dev libgmock-dev
  nodejs chromium zip unzip systemd iproute2 curl
  # The OCR of supplier-invoice images (its tests run the real program).
  tesseract-ocr tesseract-ocr-spa
  # The real SMTP server the notification tests send to.
  python3-aiosmtpd
  # The fuzz targets (tests/fuzz): clang with libFuzzer.
  clang-16 libclang-rt-16-dev
  # Test spreadsheets written by a real XLSX writer (catalogue import tests).
  python3-openpyxl
  # The add-on tests make and use an Ed25519 signing key.
  openssl
  # Report PDFs are checked with real readers (pdftotext, qpdf --check).
  poppler-utils qpdf
  # The add-on generator builds the add-ons it writes with Go (and its tests too).
  golang-go
  # The recorded-day test pins the server's calendar to a fixed day (LD_PRELOAD).
  libfaketime
  # The durability tests watch the server's syncs before its answers.
  strace
)
missing=()
for p in "${DEBS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# npm ships with some Node builds and conflicts with Debian's npm package there.
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends npm
fi
# Test-only Node packages (browser driver for the page tests).
if [ ! -d tests/e2e/node_modules/playwright-core ]; then
  (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
fi

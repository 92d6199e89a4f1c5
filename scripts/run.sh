#!/usr/bin/env bash
# Installs what is missing, builds the server and runs it here: port 8080,
# data in ./data. Extra arguments go to the server (e.g. --puerto 8081).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release
exec build/release/kovra2 "$@"

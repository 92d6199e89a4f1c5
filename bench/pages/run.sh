#!/usr/bin/env bash
# Page-render benchmark (not part of CI): a logged-in GET of the dashboard
# (layout, menu, permission map, appearance row, fingerprints) against
# /health on the same server in the same run, both with wrk, and the ratio.
#
#   bench/pages/run.sh [SERVER_BINARY]
#
# SERVER_BINARY defaults to build/release/kovra2 (scripts/build.sh release).
# Environment: DURATION (default 10s), THREADS (4), CONNECTIONS (32).
set -euo pipefail
BENCH_CONNECTIONS=32
source "$(dirname "$0")/../lib.sh"
bench_init "$@"
start_kovra
login_admin
status="$(curl -s -o "$work/page.html" -w '%{http_code}' -H "Cookie: $cookie" "http://127.0.0.1:$port/")"
[ "$status" = 200 ] && grep -q 'id="pagejs-host"' "$work/page.html" || { echo "el tablero no se dibujó ($status)" >&2; exit 1; }
echo "tablero: $(wc -c <"$work/page.html") bytes"

wrk -t"$threads" -c"$conns" -d2s "http://127.0.0.1:$port/health" >/dev/null  # warm-up
health="$(rps "http://127.0.0.1:$port/health")"
pagina="$(rps -H "Cookie: $cookie" "http://127.0.0.1:$port/")"
echo "/health: $health req/s"
echo "/ (con sesión): $pagina req/s"
python3 -c "print(f'ratio: {float(\"$pagina\") / float(\"$health\"):.3f}')"

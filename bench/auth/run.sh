#!/usr/bin/env bash
# Cost of identity on a request (not part of CI): requests per second of a
# logged-in GET of a small JSON route (/permission/role/list: session lookup,
# anti-forgery cookie, level read, permission checks, one query) against
# /health (no session) on the same server in the same run. Prints both and
# their ratio; the target is a ratio of at least 0.5.
#
#   bench/auth/run.sh [SERVER_BINARY]
#
# SERVER_BINARY defaults to build/release/kovra2 (scripts/build.sh release).
# Environment: DURATION (default 10s), THREADS (4), CONNECTIONS (64).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_init "$@"
start_kovra
login_admin
status="$(curl -sS -o /dev/null -w '%{http_code}' -H "Cookie: $cookie" "http://127.0.0.1:$port/permission/role/list")"
[ "$status" = 200 ] || { echo "la ruta JSON respondió $status" >&2; exit 1; }

health="$(rps "http://127.0.0.1:$port/health")"
json="$(rps -H "Cookie: $cookie" "http://127.0.0.1:$port/permission/role/list")"
echo "health:            $health req/s"
echo "JSON con sesión:   $json req/s"
awk -v a="$json" -v b="$health" 'BEGIN { printf "proporción:        %.2f (meta >= 0.5)\n", a / b }'

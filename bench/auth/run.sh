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
cd "$(dirname "$0")/../.."
bin="$(realpath "${1:-build/release/kovra2}")"
duration="${DURATION:-10s}"
threads="${THREADS:-4}"
conns="${CONNECTIONS:-64}"
command -v wrk >/dev/null || { echo "falta wrk" >&2; exit 2; }
[ -x "$bin" ] || { echo "no existe el binario $bin" >&2; exit 2; }

work="$(mktemp -d)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')"
(cd "$work" && TZ=America/Caracas exec "$bin" --puerto "$port" >"$work/server.log" 2>&1) &
pid=$!
for _ in $(seq 1 200); do
  curl -fsS "http://127.0.0.1:$port/health" >/dev/null 2>&1 && break
  sleep 0.05
done

pass="${KOVRA2_ADMIN_INITIAL_PASSWORD:-tovik482}"
cookie="$(curl -sS -o /dev/null -D - -X POST --data-urlencode "username=admin" --data-urlencode "password=$pass" \
  "http://127.0.0.1:$port/login" | sed -n 's/^Set-Cookie: \(vedero_session=[0-9a-f]*\).*/\1/ip' | tr -d '\r')"
[ -n "$cookie" ] || { echo "no se pudo iniciar sesión" >&2; exit 1; }
status="$(curl -sS -o /dev/null -w '%{http_code}' -H "Cookie: $cookie" "http://127.0.0.1:$port/permission/role/list")"
[ "$status" = 200 ] || { echo "la ruta JSON respondió $status" >&2; exit 1; }

rps() { wrk -t"$threads" -c"$conns" -d"$duration" "$@" | awk '/Requests\/sec/ {print $2}'; }
health="$(rps "http://127.0.0.1:$port/health")"
json="$(rps -H "Cookie: $cookie" "http://127.0.0.1:$port/permission/role/list")"
echo "health:            $health req/s"
echo "JSON con sesión:   $json req/s"
awk -v a="$json" -v b="$health" 'BEGIN { printf "proporción:        %.2f (meta >= 0.5)\n", a / b }'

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
cd "$(dirname "$0")/../.."
bin="$(realpath "${1:-build/release/kovra2}")"
duration="${DURATION:-10s}"
threads="${THREADS:-4}"
conns="${CONNECTIONS:-32}"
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
(cd "$work" && exec "$bin" --puerto "$port" >"$work/server.log" 2>&1) &
pid=$!
for _ in $(seq 1 200); do
  curl -fs "http://127.0.0.1:$port/health" >/dev/null 2>&1 && break
  sleep 0.05
done

# Log in as the first administrator with the initial password.
jar="$work/cookies"
code="$(curl -s -o /dev/null -w '%{http_code}' -c "$jar" -d 'username=admin&password=tovik482' "http://127.0.0.1:$port/login")"
[ "$code" = 302 ] || { echo "login falló ($code)" >&2; exit 1; }
cookie="$(awk '$6 == "vedero_session" {print "vedero_session=" $7}' "$jar")"
status="$(curl -s -o "$work/page.html" -w '%{http_code}' -H "Cookie: $cookie" "http://127.0.0.1:$port/")"
[ "$status" = 200 ] && grep -q 'id="pagejs-host"' "$work/page.html" || { echo "el tablero no se dibujó ($status)" >&2; exit 1; }
echo "tablero: $(wc -c <"$work/page.html") bytes"

rps() { awk '/Requests\/sec/ {print $2}'; }
wrk -t"$threads" -c"$conns" -d2s "http://127.0.0.1:$port/health" >/dev/null  # warm-up
health="$(wrk -t"$threads" -c"$conns" -d"$duration" "http://127.0.0.1:$port/health" | rps)"
pagina="$(wrk -t"$threads" -c"$conns" -d"$duration" -H "Cookie: $cookie" "http://127.0.0.1:$port/" | rps)"
echo "/health: $health req/s"
echo "/ (con sesión): $pagina req/s"
python3 -c "print(f'ratio: {float(\"$pagina\") / float(\"$health\"):.3f}')"

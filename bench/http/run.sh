#!/usr/bin/env bash
# Transport benchmark (not part of CI). Builds nothing: it runs wrk against
# the real server, started in a fresh temporary data folder, and against
# nginx serving the same 4 KiB file, and prints our requests per second as a
# ratio of nginx's: the file without a session cookie, the file with the
# session cookie a logged-in browser sends on every /static/ request (target
# for both: at least 0.5), and /health for reference. Each is measured RUNS
# times (default 3); the median ratio is printed with its min and max.
#
#   bench/http/run.sh [SERVER_BINARY]
#
# SERVER_BINARY defaults to build/release/kovra2 (scripts/build.sh release).
# The file is placed in the data folder's ./static/ overlay, so the server
# serves it under /static/ through its whole middleware chain. Before
# measuring, both servers must answer 200 with the very same bytes, and any
# non-2xx answer during a run fails the benchmark.
# Environment: DURATION (default 10s), THREADS (4), CONNECTIONS (64), RUNS (3).
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="$(realpath "${1:-build/release/kovra2}")"
duration="${DURATION:-10s}"
threads="${THREADS:-4}"
conns="${CONNECTIONS:-64}"
runs="${RUNS:-3}"
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "falta $tool" >&2; exit 2; }
done
[ -x "$bin" ] || { echo "no existe el binario $bin" >&2; exit 2; }
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

work="$(mktemp -d)"
ours_pid=""; nginx_started=""
cleanup() {
  [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null && wait "$ours_pid" 2>/dev/null || true
  [ -n "$nginx_started" ] && "$nginx_bin" -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server's data folder (its working folder) with the file in its static
# overlay; nginx serves the very same folder.
data="$work/datos"
mkdir -p "$data/static" "$work/logs"
head -c 3072 /dev/urandom | base64 -w 0 | head -c 4096 > "$data/static/file4k.js"
# nginx's workers run as another user: they must be able to reach the file
# (otherwise nginx answers its own 403 page and the comparison is void).
chmod 755 "$work" "$data" "$data/static"
chmod 644 "$data/static/file4k.js"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
ours_port="$(free_port)"
nginx_port="$(free_port)"

cat > "$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/tmp_body;
  proxy_temp_path $work/tmp_proxy;
  fastcgi_temp_path $work/tmp_fcgi;
  uwsgi_temp_path $work/tmp_uwsgi;
  scgi_temp_path $work/tmp_scgi;
  types { application/javascript js; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $data;
    location = /health { return 200 "OK"; }
  }
}
CONF

(cd "$data" && TZ=America/Caracas exec "$bin" --puerto "$ours_port" >"$work/ours.log" 2>&1) &
ours_pid=$!
"$nginx_bin" -p "$work" -c "$work/nginx.conf"
nginx_started=1

wait_up() { for _ in $(seq 200); do curl -sf -o /dev/null "$1" && return 0; sleep 0.05; done; echo "no responde $1" >&2; exit 1; }
wait_up "http://127.0.0.1:$ours_port/health"
wait_up "http://127.0.0.1:$nginx_port/health"
# Both sides must answer 200 with the file's very bytes.
same_bytes() {  # url
  local code
  code=$(curl -sS -o "$work/got" -w '%{http_code}' "$1")
  [ "$code" = 200 ] || { echo "$1 respondió $code, no 200" >&2; exit 1; }
  cmp -s "$work/got" "$data/static/file4k.js" || { echo "$1 no sirve los bytes del archivo" >&2; exit 1; }
}
same_bytes "http://127.0.0.1:$ours_port/static/file4k.js?v=1"
same_bytes "http://127.0.0.1:$nginx_port/static/file4k.js"

# The session cookie of a logged-in administrator (with the other cookies a
# browser carries after login).
pass="${KOVRA2_ADMIN_INITIAL_PASSWORD:-tovik482}"
cookie="$(curl -sS -o /dev/null -D - -X POST --data-urlencode "username=admin" --data-urlencode "password=$pass" \
  "http://127.0.0.1:$ours_port/login" | sed -n 's/^Set-Cookie: \(vedero_session=[0-9a-f]*\).*/\1/ip' | tr -d '\r')"
[ -n "$cookie" ] || { echo "no se pudo iniciar sesión" >&2; exit 1; }
cookie="$cookie; kovra_appearance=light.comfortable"
code=$(curl -sS -o "$work/got" -w '%{http_code}' -H "Cookie: $cookie" "http://127.0.0.1:$ours_port/static/file4k.js?v=1")
[ "$code" = 200 ] && cmp -s "$work/got" "$data/static/file4k.js" || { echo "con sesión: $code o bytes distintos" >&2; exit 1; }

# wrk's "Requests/sec" for a URL; any non-2xx answer fails the benchmark.
rps() {
  local out
  out=$(wrk -t"$threads" -c"$conns" -d"$duration" "$@")
  if grep -q "Non-2xx or 3xx responses" <<<"$out"; then
    echo "respuestas que no son 2xx en: $*" >&2
    grep -E "Non-2xx|Socket errors" <<<"$out" >&2
    exit 1
  fi
  awk '/Requests\/sec/ {print $2}' <<<"$out"
}

# median min max of the arguments
stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "%.2f %.2f %.2f", a[int((NR+1)/2)], a[1], a[NR]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "wrk -t$threads -c$conns -d$duration, $runs corridas"
wrk -t"$threads" -c"$conns" -d2s "http://127.0.0.1:$ours_port/health" >/dev/null  # warm-up
r_health=(); r_static=(); r_cookie=()
for i in $(seq "$runs"); do
  oh=$(rps "http://127.0.0.1:$ours_port/health"); nh=$(rps "http://127.0.0.1:$nginx_port/health")
  os=$(rps "http://127.0.0.1:$ours_port/static/file4k.js?v=1"); ns=$(rps "http://127.0.0.1:$nginx_port/static/file4k.js")
  oc=$(rps -H "Cookie: $cookie" "http://127.0.0.1:$ours_port/static/file4k.js?v=1")
  printf 'corrida %d: health %s / %s; archivo %s / %s; archivo con sesión %s / %s req/s\n' "$i" "$oh" "$nh" "$os" "$ns" "$oc" "$ns"
  r_health+=("$(ratio "$oh" "$nh")"); r_static+=("$(ratio "$os" "$ns")"); r_cookie+=("$(ratio "$oc" "$ns")")
done

printf '%-28s %8s %8s %8s\n' "razón kovra / nginx" "mediana" "mín" "máx"
for row in "health:${r_health[*]}" "archivo-4KiB:${r_static[*]}" "archivo-4KiB-con-sesión:${r_cookie[*]}"; do
  name="${row%%:*}"; vals="${row#*:}"
  # shellcheck disable=SC2086
  printf '%-28s %8s %8s %8s\n' "$name" $(stats $vals)
done
read -r m_static _ _ <<<"$(stats "${r_static[@]}")"
read -r m_cookie _ _ <<<"$(stats "${r_cookie[@]}")"
awk -v a="$m_static" -v b="$m_cookie" 'BEGIN { exit !(a >= 0.5 && b >= 0.5) }' && echo "meta (archivo >= 0.5, con y sin sesión): cumplida" ||
  { echo "meta (archivo >= 0.5, con y sin sesión): NO cumplida"; exit 1; }

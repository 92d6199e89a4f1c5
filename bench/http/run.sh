#!/usr/bin/env bash
# Transport benchmark (not part of CI). Builds nothing: it runs wrk against
# the real server, started in a fresh temporary data folder, and against
# nginx serving the same 4 KiB file, and prints our requests per second as a
# ratio of nginx's (targets: at least 0.5 for the static file; /health is
# printed for reference).
#
#   bench/http/run.sh [SERVER_BINARY]
#
# SERVER_BINARY defaults to build/release/kovra2 (scripts/build.sh release).
# The file is placed in the data folder's ./static/ overlay, so the server
# serves it under /static/ through its whole middleware chain.
# Environment: DURATION (default 10s), THREADS (4), CONNECTIONS (64).
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="$(realpath "${1:-build/release/kovra2}")"
duration="${DURATION:-10s}"
threads="${THREADS:-4}"
conns="${CONNECTIONS:-64}"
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
cmp -s <(curl -sf "http://127.0.0.1:$ours_port/static/file4k.js") "$data/static/file4k.js" ||
  { echo "el servidor no sirve el archivo de la carpeta static" >&2; exit 1; }

rps() {  # wrk's "Requests/sec" figure for a URL
  wrk -t"$threads" -c"$conns" -d"$duration" "$1" | awk '/Requests\/sec/ {print $2}'
}

echo "wrk -t$threads -c$conns -d$duration"
wrk -t"$threads" -c"$conns" -d2s "http://127.0.0.1:$ours_port/health" >/dev/null  # warm-up
ours_health=$(rps "http://127.0.0.1:$ours_port/health")
nginx_health=$(rps "http://127.0.0.1:$nginx_port/health")
ours_static=$(rps "http://127.0.0.1:$ours_port/static/file4k.js?v=1")
nginx_static=$(rps "http://127.0.0.1:$nginx_port/static/file4k.js")

printf '%-16s %12s %12s %8s\n' "ruta" "kovra req/s" "nginx req/s" "razón"
for row in "health $ours_health $nginx_health" "static-4KiB $ours_static $nginx_static"; do
  set -- $row
  printf '%-16s %12s %12s %8s\n' "$1" "$2" "$3" "$(awk -v a="$2" -v b="$3" 'BEGIN { printf "%.2f", a / b }')"
done
awk -v a="$ours_static" -v b="$nginx_static" 'BEGIN { exit !(a / b >= 0.5) }' && echo "meta (archivo >= 0.5): cumplida" ||
  { echo "meta (archivo >= 0.5): NO cumplida"; exit 1; }

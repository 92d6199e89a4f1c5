# Shared by the HTTP benchmarks (sourced, not run): the server binary, wrk
# settings, a fresh data folder, a free loopback port, starting kovra2 and
# logging in as the first administrator.
#
# Callers set nothing before sourcing; they may pass the binary as $1.
# Environment: DURATION (default 10s), THREADS (4), CONNECTIONS (default
# BENCH_CONNECTIONS of the caller, else 64).

bench_init() {
  cd "$(dirname "${BASH_SOURCE[1]}")/../.."
  bin="$(realpath "${1:-build/release/kovra2}")"
  duration="${DURATION:-10s}"
  threads="${THREADS:-4}"
  conns="${CONNECTIONS:-${BENCH_CONNECTIONS:-64}}"
  command -v wrk >/dev/null || { echo "falta wrk (apt-get install wrk)" >&2; exit 2; }
  [ -x "$bin" ] || { echo "no existe el binario $bin" >&2; exit 2; }
  work="$(mktemp -d)"
  pid=""
  trap bench_cleanup EXIT
}

bench_cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

wait_up() {
  for _ in $(seq 1 200); do
    curl -fsS "$1" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "no responde: $1" >&2
  exit 1
}

# Starts kovra2 in $work on a free port; sets $port and $pid.
start_kovra() {
  port="$(free_port)"
  (cd "$work" && TZ=America/Caracas exec "$bin" --puerto "$port" >"$work/server.log" 2>&1) &
  pid=$!
  wait_up "http://127.0.0.1:$port/health"
}

# Logs in as admin with the initial password; sets $cookie.
login_admin() {
  local pass="${KOVRA2_ADMIN_INITIAL_PASSWORD:-tovik482}"
  cookie="$(curl -sS -o /dev/null -D - -X POST --data-urlencode "username=admin" --data-urlencode "password=$pass" \
    "http://127.0.0.1:$port/login" | sed -n 's/^Set-Cookie: \(vedero_session=[0-9a-f]*\).*/\1/ip' | tr -d '\r')"
  [ -n "$cookie" ] || { echo "no se pudo iniciar sesión" >&2; exit 1; }
}

# Requests per second of one wrk run; extra arguments go to wrk. Any
# answer that is not 2xx fails the benchmark (an error page is not a
# measure of the route).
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

# CPU time (user + system, in clock ticks) the server has used so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }

# median min max of the arguments
stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "%.3f %.3f %.3f", a[int((NR+1)/2)], a[1], a[NR]}'; }

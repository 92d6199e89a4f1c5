#!/usr/bin/env bash
# Page-render benchmark (not part of CI): a logged-in GET of the dashboard
# (layout, menu, permission map, appearance row, fingerprints) against
# /health on the same server in the same run, both with wrk, RUNS times
# (default 3): the median ratio with its min and max (target >= 0.25), and
# what each request costs the server in CPU time (from /proc), so the figure
# can be read per core as well as per machine.
#
#   bench/pages/run.sh [SERVER_BINARY]
#
# SERVER_BINARY defaults to build/release/kovra2 (scripts/build.sh release).
# Environment: DURATION (default 10s), THREADS (4), CONNECTIONS (32), RUNS (3),
# PRODUCTS (0: products added before the runs), GZIP (1: also the dashboard
# and a list page asked as a browser asks, with Accept-Encoding: gzip, each
# run's CPU per page against the plain page's; target <= 1.5).
set -euo pipefail
BENCH_CONNECTIONS=32
source "$(dirname "$0")/../lib.sh"
bench_init "$@"
runs="${RUNS:-3}"
start_kovra
# PRODUCTS=N first adds N active products (no stock) to the company, to see
# whether a page's cost grows with the data: the out-of-stock count of the
# header counts them, once a minute.
if [ "${PRODUCTS:-0}" -gt 0 ]; then
  command -v sqlite3 >/dev/null || { echo "falta sqlite3 (apt-get install sqlite3)" >&2; exit 2; }
  sqlite3 "$work/data/empresa.sqlite3" "PRAGMA busy_timeout = 5000; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${PRODUCTS}) INSERT INTO product_information (product_id, product_name, status) SELECT 'B' || i, 'Producto ' || i, 1 FROM n;" >/dev/null
  echo "productos añadidos: $PRODUCTS"
fi
login_admin
status="$(curl -s -o "$work/page.html" -w '%{http_code}' -H "Cookie: $cookie" "http://127.0.0.1:$port/")"
[ "$status" = 200 ] && grep -q 'id="pagejs-host"' "$work/page.html" || { echo "el tablero no se dibujó ($status)" >&2; exit 1; }
echo "tablero: $(wc -c <"$work/page.html") bytes; wrk -t$threads -c$conns -d$duration, $runs corridas"
hz="$(getconf CLK_TCK)"
secs="${duration%s}"

# One wrk run with the server's CPU time around it: "req/s cpu-µs-per-request".
measure() {
  local t0 t1 r
  t0=$(cpu_ticks)
  r=$(rps "$@")
  t1=$(cpu_ticks)
  awk -v r="$r" -v t="$((t1 - t0))" -v hz="$hz" -v s="$secs" 'BEGIN { printf "%s %.1f", r, (t / hz) * 1e6 / (r * s) }'
}

wrk -t"$threads" -c"$conns" -d2s "http://127.0.0.1:$port/health" >/dev/null  # warm-up
ratios=(); cpu_page=(); cpu_health=()
for i in $(seq "$runs"); do
  read -r h hc <<<"$(measure "http://127.0.0.1:$port/health")"
  read -r p pc <<<"$(measure -H "Cookie: $cookie" "http://127.0.0.1:$port/")"
  echo "corrida $i: /health $h req/s ($hc µs de CPU c/u); / con sesión $p req/s ($pc µs de CPU c/u)"
  ratios+=("$(awk -v a="$p" -v b="$h" 'BEGIN { printf "%.3f", a / b }')")
  cpu_page+=("$pc"); cpu_health+=("$hc")
done
# The same pages asked as a browser asks them: the compressed answer's CPU
# against the plain one's, alternated in each run.
if [ "${GZIP:-1}" = 1 ]; then
  gz=(); gzl=()
  for i in $(seq "$runs"); do
    read -r _ pc <<<"$(measure -H "Cookie: $cookie" "http://127.0.0.1:$port/")"
    read -r _ gc <<<"$(measure -H "Cookie: $cookie" -H "Accept-Encoding: gzip" "http://127.0.0.1:$port/")"
    read -r _ lc <<<"$(measure -H "Cookie: $cookie" "http://127.0.0.1:$port/customer/list")"
    read -r _ lgc <<<"$(measure -H "Cookie: $cookie" -H "Accept-Encoding: gzip" "http://127.0.0.1:$port/customer/list")"
    echo "corrida $i con gzip: tablero $gc µs contra $pc µs sin comprimir; lista de clientes $lgc µs contra $lc µs"
    gz+=("$(awk -v a="$gc" -v b="$pc" 'BEGIN { printf "%.3f", a / b }')")
    gzl+=("$(awk -v a="$lgc" -v b="$lc" 'BEGIN { printf "%.3f", a / b }')")
  done
  read -r gmed gmn gmx <<<"$(stats "${gz[@]}")"
  read -r lmed lmn lmx <<<"$(stats "${gzl[@]}")"
  echo "CPU con gzip / sin comprimir: tablero mediana $gmed (mín $gmn, máx $gmx); lista $lmed (mín $lmn, máx $lmx); meta <= 1.5"
fi
read -r med mn mx <<<"$(stats "${ratios[@]}")"
read -r cp _ _ <<<"$(stats "${cpu_page[@]}")"
read -r ch _ _ <<<"$(stats "${cpu_health[@]}")"
echo "razón tablero / health: mediana $med (mín $mn, máx $mx)"
awk -v cp="$cp" -v ch="$ch" 'BEGIN { printf "CPU por petición (mediana): tablero %.1f µs, health %.1f µs; por núcleo: %.0f tableros/s, %.0f health/s\n", cp, ch, 1e6 / cp, 1e6 / ch }'
awk -v a="$med" 'BEGIN { exit !(a >= 0.25) }' && echo "meta (>= 0.25): cumplida" || { echo "meta (>= 0.25): NO cumplida"; exit 1; }

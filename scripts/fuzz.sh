#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz, clang's libFuzzer) and runs each for
# a while on its seed corpus: `scripts/fuzz.sh 5` is the smoke run of the
# test suite; longer runs (`scripts/fuzz.sh 900`) are for hunting. New
# inputs go to build/fuzz/corpus/, the seeds in the tree stay as they are.
# Any crash, leak, sanitizer report or hang fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-5}"
CXX_FUZZ="${CXX_FUZZ:-$(command -v clang++-16 || true)}"
if [ -z "$CXX_FUZZ" ]; then
  echo "fuzz: clang++-16 no está instalado (scripts/install-deps.sh lo instala)" >&2
  exit 1
fi
cmake -S tests/fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER="$CXX_FUZZ" -DCMAKE_BUILD_TYPE=Debug > /dev/null
cmake --build build/fuzz -j "${FUZZ_JOBS:-6}" --target fuzz_all > build/fuzz/build.log 2>&1 || {
  tail -40 build/fuzz/build.log >&2
  exit 1
}
targets=(fuzz_json fuzz_form fuzz_multipart fuzz_wire fuzz_template fuzz_gzip)
pids=()
for t in "${targets[@]}"; do
  mkdir -p "build/fuzz/corpus/$t"
  # All targets at once, one core each: the smoke run takes `secs` seconds.
  ASAN_OPTIONS=detect_leaks=1 "build/fuzz/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -max_len=262144 -print_final_stats=1 -artifact_prefix="build/fuzz/$t-" \
    "build/fuzz/corpus/$t" "tests/fuzz/corpus/$t" > "build/fuzz/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build/fuzz/$t.log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz: $t ok ($runs ejecuciones en ${secs}s)"
  else
    failed=$((failed + 1))
    echo "fuzz: $t FALLÓ — build/fuzz/$t.log:" >&2
    grep -E "ERROR|SUMMARY|runtime error|Test unit written" "build/fuzz/$t.log" | head -20 >&2
  fi
done
echo "fuzz: $(( ${#targets[@]} - failed )) passed, $failed failed"
[ "$failed" -eq 0 ]

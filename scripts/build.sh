#!/usr/bin/env bash
# build.sh release|asan|nosan [target...] : configures (once) and builds one
# of the builds, whole or only the targets named. nosan is the unit tests
# without the sanitizers, for the few that the sanitizers' runtime disturbs.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
case "$kind" in
  release) dir=build/release; flags=(-DCMAKE_BUILD_TYPE=Release -DKOVRA_TESTS=OFF) ;;
  # Line tables are all the sanitizers' reports need; full debug information
  # makes every test program's link take twice the memory and disk.
  asan)    dir=build/asan;    flags=(-DCMAKE_BUILD_TYPE=Debug -DKOVRA_SANITIZE=ON -DKOVRA_TESTS=ON
                                     -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1) ;;
  nosan)   dir=build/nosan;   flags=(-DCMAKE_BUILD_TYPE=Release -DKOVRA_TESTS=ON) ;;
  *) echo "uso: build.sh release|asan|nosan [objetivo...]" >&2; exit 2 ;;
esac
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "${flags[@]}"
fi
shift || true
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$dir" -j "${KOVRA_JOBS:-$(nproc)}" "${targets[@]}"

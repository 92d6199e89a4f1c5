#!/usr/bin/env bash
# Installs what is missing, builds both builds and runs every test:
# the unit tests (sanitizer build) under CTest, then the end-to-end tests
# against the release binary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh asan &
asan_pid=$!
scripts/build.sh release
wait "$asan_pid"
# A short smoke run of every fuzz target (they run side by side, a few
# seconds each); longer runs are `scripts/fuzz.sh SECONDS`.
FUZZ_JOBS="$(nproc)" scripts/fuzz.sh 5
export TZ=America/Caracas
(cd build/asan && ctest --output-on-failure -j "$(nproc)" --timeout 300)
# GoogleTest reports the tests of a suite whose set-up failed as skipped, and
# CTest counts them so: such a failure must still stop the run.
if grep -q "SetUpTestSuite or TearDownTestSuite" build/asan/Testing/Temporary/LastTest.log; then
  grep -B2 -A8 "SetUpTestSuite or TearDownTestSuite" build/asan/Testing/Temporary/LastTest.log | head -40
  echo "una preparación de suite de pruebas falló (arriba)" >&2
  exit 1
fi
# The descriptor-exhaustion test of the HTTP server skips under the
# sanitizers (their runtime needs descriptors of its own), so it runs here,
# alone, from a build without them; it must run and pass, not be skipped.
scripts/build.sh nosan http_server_test
sinsan="$(build/nosan/src/lib/http/http_server_test --gtest_filter='Transport.RunningOutOfDescriptorsDoesNotSpin' 2>&1)" || {
  echo "$sinsan"; exit 1; }
if ! grep -q '^\[  PASSED  \] 1 test' <<<"$sinsan" || grep -q '^\[  SKIPPED \]' <<<"$sinsan"; then
  echo "$sinsan"
  echo "la prueba de descriptores agotados no corrió sin sanitizadores" >&2
  exit 1
fi
# A hung test must not hold the run for long: the whole suite takes well
# under a minute, so twenty is a generous bound.
# The files are named (not the folder), so the runner never walks into
# node_modules; Node.js 18 and later read this the same way.
# The LAN test adds a network interface for a while; a browser running
# beside it sees the network change and drops its requests
# (ERR_NETWORK_CHANGED), so that test runs alone, before the others.
KOVRA_BIN="$PWD/build/release/kovra2" timeout 300 node --test tests/e2e/lan.test.mjs
otros=()
for f in tests/e2e/*.test.mjs; do
  [[ "$f" == tests/e2e/lan.test.mjs ]] || otros+=("$f")
done
KOVRA_BIN="$PWD/build/release/kovra2" timeout 1200 node --test --test-concurrency="$(nproc)" "${otros[@]}"

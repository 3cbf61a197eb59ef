#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, runs every test,
# then again under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# fuzz targets for a bounded time.
#   bash scripts/test.sh            everything
#   QUICK=1 bash scripts/test.sh    the plain build's tests only
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

echo "== build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

[ -n "${QUICK:-}" ] && exit 0

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORY_SANITIZE=ON -DHALVORY_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== fuzz"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"

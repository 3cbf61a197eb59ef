#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time from
# its committed seed corpus. Any crash or sanitizer report fails the run.
#   bash scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzzing >/dev/null
targets=effect_fuzz
available=$(cmake --build build-fuzz --target help)
case "$available" in *controls_fuzz*) targets="$targets controls_fuzz" ;; esac
case "$available" in *media_fuzz*) targets="$targets media_fuzz" ;; esac
cmake --build build-fuzz -j"$(nproc)" --target $targets

for target in effect controls media; do
  binary=build-fuzz/tests/fuzz/${target}_fuzz
  [ -x "$binary" ] || continue
  corpus=$(mktemp -d)
  cp tests/fuzz/corpus/$target/* "$corpus"/ 2>/dev/null || true
  echo "fuzzing $target for ${seconds}s"
  # Fresh inputs go to a scratch corpus; the committed seeds stay as they are.
  set +e
  "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/ "$corpus" >build-fuzz/$target.log 2>&1
  status=$?
  set -e
  tail -n 12 build-fuzz/$target.log
  rm -rf "$corpus"
  if [ "$status" -ne 0 ]; then
    echo "fuzz target $target failed (exit $status)" >&2
    exit 1
  fi
done

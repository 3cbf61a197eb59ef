#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them from their committed
# seed corpora for a bounded time in all. Any crash or sanitizer report fails
# the run.
#   bash scripts/fuzz.sh [SECONDS]   (default 60; the run takes three times that
#   in all, shared evenly by the targets, as when there were three)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

# Each target and the largest input it is given: the control text and track
# and detection files large enough to nest deep.
fuzzers="effect:4096 controls:300000 media:4096 track:300000 detections:300000 parts:4096"

cmake --preset fuzzing >/dev/null
available=$(cmake --build build-fuzz --target help)
targets=""
for entry in $fuzzers; do
  target=${entry%%:*}
  case "$available" in *" ${target}_fuzz"*) targets="$targets ${target}_fuzz" ;; esac
done
cmake --build build-fuzz -j"$(nproc)" --target $targets

# Three times SECONDS in all, shared evenly.
count=$(echo $targets | wc -w)
each=$(( seconds * 3 / count ))
for entry in $fuzzers; do
  target=${entry%%:*}
  max_len=${entry##*:}
  binary=build-fuzz/tests/fuzz/${target}_fuzz
  [ -x "$binary" ] || continue
  corpus=$(mktemp -d)
  cp tests/fuzz/corpus/$target/* "$corpus"/ 2>/dev/null || true
  echo "fuzzing $target for ${each}s"
  # Fresh inputs go to a scratch corpus; the committed seeds stay as they are.
  set +e
  "$binary" -max_total_time="$each" -max_len="$max_len" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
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

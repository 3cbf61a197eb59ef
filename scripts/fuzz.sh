#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them from their committed
# seed corpora for a bounded time in all. Any crash or sanitizer report fails
# the run.
#   bash scripts/fuzz.sh [SECONDS]   (default 60; the targets share three times
#   that, as when there were three, and run side by side, one a core)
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

# Three times SECONDS in all, shared evenly; the targets run side by side,
# one a core, so the step takes SECONDS * 3 / cores.
count=$(echo $targets | wc -w)
each=$(( seconds * 3 / count ))
fuzz_one() {
  local target=$1 max_len=$2 corpus status
  corpus=$(mktemp -d)
  cp tests/fuzz/corpus/$target/* "$corpus"/ 2>/dev/null || true
  # Fresh inputs go to a scratch corpus; the committed seeds stay as they are.
  set +e
  build-fuzz/tests/fuzz/${target}_fuzz -max_total_time="$each" -max_len="$max_len" -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/ "$corpus" >build-fuzz/$target.log 2>&1
  status=$?
  set -e
  rm -rf "$corpus"
  echo "$status" >build-fuzz/$target.status
}
names=()
running=0
for entry in $fuzzers; do
  target=${entry%%:*}
  [ -x "build-fuzz/tests/fuzz/${target}_fuzz" ] || continue
  if [ "$running" -ge "$(nproc)" ]; then wait -n; running=$((running - 1)); fi
  echo "fuzzing $target for ${each}s"
  rm -f build-fuzz/$target.status
  fuzz_one "$target" "${entry##*:}" &
  names+=("$target")
  running=$((running + 1))
done
wait
failed=""
for target in "${names[@]}"; do
  tail -n 12 "build-fuzz/$target.log"
  status=$(cat "build-fuzz/$target.status" 2>/dev/null || echo missing)
  if [ "$status" != 0 ]; then failed="$failed $target (exit $status)"; fi
done
if [ -n "$failed" ]; then
  echo "fuzz targets failed:$failed" >&2
  exit 1
fi

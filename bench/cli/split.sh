#!/usr/bin/env bash
# What a split render costs, against baselines measured in the same run:
#  - the tracking pass (`halvory track`) against decoding alone (`ffmpeg -f
#    null`), CPU time (user + system), best of RUNS;
#  - a split render (the tracking pass, CHUNKS chunk renders side by side, the
#    join) against one `halvory render` process, wall time, best of RUNS.
#    The chunks run as plain processes on this machine, as the jobs of a
#    one-node cluster would; on a farm each runs on its own machine.
#
#   bash bench/cli/split.sh [BUILD_DIR]       (default: build)
#
# Settings through the environment: DURATION (seconds of 1080p, default 6),
# RUNS (default 3), CHUNKS (default 2), CODEC (of the outputs, default h264;
# the parts are then written in it and copied by the join).
set -euo pipefail

build_dir=${1:-build}
halvory="$build_dir/halvory"
duration=${DURATION:-6}
runs=${RUNS:-3}
chunks=${CHUNKS:-2}
codec=${CODEC:-h264}

[[ -x "$halvory" ]] || { echo "no $halvory: build first (cmake --build $build_dir)" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "the ffmpeg command is needed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "making a ${duration}s 1920x1080 clip..."
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=s=1920x1080:r=25:d=$duration" \
  -f lavfi -i "color=c=0xFF6464:s=60x60:r=25:d=$duration" \
  -filter_complex "[0][1]overlay=x='100+t*250':y=400" -c:v libx264 -preset veryfast -g 50 -bf 0 "$work/clip.mkv"

# CPU seconds (user + system) of a command, its output thrown away.
cpu() { /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>&1; awk '{printf "%.3f", $1 + $2}' "$work/time"; }
wall() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}'
}
best() { printf '%s\n' "$@" | sort -g | head -1; }

split_render() {
  rm -f "$work"/part-*.mkv "$work/clip.track" "$work/split.mkv"
  "$halvory" track "$work/clip.mkv" -o "$work/clip.track" --every 25 -q
  local pids=()
  for ((i = 1; i <= chunks; i++)); do
    "$halvory" render "$work/clip.mkv" --track "$work/clip.track" --chunk "$i/$chunks" --codec "$codec" \
      -o "$work/part-$i.mkv" -q &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  "$halvory" join "$work/clip.mkv" "$work"/part-*.mkv -o "$work/split.mkv"
}

decode=() track=() one=() split=()
for ((run = 0; run < runs; run++)); do
  decode+=("$(cpu ffmpeg -nostdin -v error -i "$work/clip.mkv" -f null -)")
  track+=("$(cpu "$halvory" track "$work/clip.mkv" -o "$work/t.track" -y -q --every 25)")
  one+=("$(wall "$halvory" render "$work/clip.mkv" -o "$work/one.mkv" --codec "$codec" -y -q)")
  split+=("$(wall split_render)")
done
d=$(best "${decode[@]}") t=$(best "${track[@]}") o=$(best "${one[@]}") s=$(best "${split[@]}")
printf 'tracking pass: %ss CPU against decoding alone %ss: %.2fx\n' "$t" "$d" "$(awk -v a="$t" -v b="$d" 'BEGIN {print a / b}')"
printf 'split render (%s chunks, %s): %.2fs wall against one process %.2fs: %.2fx\n' "$chunks" "$codec" "$s" "$o" \
  "$(awk -v a="$s" -v b="$o" 'BEGIN {print a / b}')"

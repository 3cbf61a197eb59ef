#!/usr/bin/env bash
# How much the effect costs on top of the transcode it rides on.
#
# Makes one 1080p clip with moving objects near the effect's default target
# colour, light sensor-like grain (as camera footage has) and an audio track;
# then, RUNS times each, renders it with `halvory render` and transcodes it
# with the ffmpeg command using the same encoder and settings (libx264, same
# preset and CRF, 4:2:0, audio copied). Prints the best time of each and
# their ratio, wall-clock and CPU.
#
#   bash bench/host/transcode.sh [BUILD_DIR]       (default: build)
#
# Settings through the environment: DURATION (seconds, default 8), RUNS
# (default 3), CRF (default 20), PRESET (default medium), GRAIN (the noise
# filter's strength, default 4; 0 for a flat synthetic picture).
set -euo pipefail

build_dir=${1:-build}
halvory="$build_dir/halvory"
duration=${DURATION:-8}
runs=${RUNS:-3}
crf=${CRF:-20}
preset=${PRESET:-medium}
grain=${GRAIN:-4}

[[ -x "$halvory" ]] || { echo "no $halvory: build first (cmake --build $build_dir)" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "the ffmpeg command is needed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "making a ${duration}s 1920x1080 clip (grain $grain)..."
# The demo clip with nothing drawn over it is the picture; ffmpeg adds grain and audio.
"$halvory" render -o "$work/objects.mkv" --size 1920x1080 --duration "$duration" \
  --set "Node Shape=None" --set "Show Lines=off" --crf 10 --encoder-preset veryfast -q
filter=null
((grain > 0)) && filter="noise=alls=$grain:allf=t"
ffmpeg -nostdin -v error -i "$work/objects.mkv" -f lavfi -i "sine=frequency=330:duration=$duration" \
  -vf "$filter" -c:v libx264 -preset veryfast -crf 14 -c:a aac -shortest "$work/clip.mp4"

# Prints "wall cpu" seconds of one command.
measure() {
  local TIMEFORMAT="%R %U %S"
  local times
  times=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$times"
}

best_ffmpeg_wall=; best_ffmpeg_cpu=; best_halvory_wall=; best_halvory_cpu=
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

for ((run = 1; run <= runs; run++)); do
  read -r wall cpu < <(measure ffmpeg -nostdin -y -i "$work/clip.mp4" -c:v libx264 -preset "$preset" \
    -crf "$crf" -pix_fmt yuv420p -c:a copy "$work/ffmpeg.mp4")
  echo "run $run: ffmpeg  ${wall}s wall, ${cpu}s cpu"
  best_ffmpeg_wall=$(smaller "$best_ffmpeg_wall" "$wall"); best_ffmpeg_cpu=$(smaller "$best_ffmpeg_cpu" "$cpu")
  read -r wall cpu < <(measure "$halvory" render "$work/clip.mp4" -o "$work/halvory.mp4" -y -q \
    --crf "$crf" --encoder-preset "$preset")
  echo "run $run: halvory ${wall}s wall, ${cpu}s cpu"
  best_halvory_wall=$(smaller "$best_halvory_wall" "$wall"); best_halvory_cpu=$(smaller "$best_halvory_cpu" "$cpu")
done

awk -v fw="$best_ffmpeg_wall" -v hw="$best_halvory_wall" -v fc="$best_ffmpeg_cpu" -v hc="$best_halvory_cpu" 'BEGIN {
  printf "best of runs: ffmpeg %.2fs wall %.2fs cpu, halvory %.2fs wall %.2fs cpu\n", fw, fc, hw, hc
  printf "ratio halvory/ffmpeg: %.3fx wall, %.3fx cpu\n", hw / fw, hc / fc
}'

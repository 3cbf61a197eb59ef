#!/usr/bin/env bash
# How much the effect costs on top of the transcode it rides on.
#
# Makes one 1080p clip with moving objects near the effect's default target
# colour, light sensor-like grain (as camera footage has) and an audio track;
# then, RUNS times each, renders it with `halvory render` and transcodes it
# with the ffmpeg command using the same encoder and settings (libx264, same
# preset and CRF, 4:2:0, audio copied). Prints the best and median times of
# each and their ratios, wall-clock and CPU (user + system). On a machine
# shared with other work, the CPU ratio is the steadier of the two.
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

ffmpeg_runs=(); halvory_runs=()
run_ffmpeg() {
  read -r wall cpu < <(measure ffmpeg -nostdin -y -i "$work/clip.mp4" -c:v libx264 -preset "$preset" \
    -crf "$crf" -pix_fmt yuv420p -c:a copy "$work/ffmpeg.mp4")
  echo "run $run: ffmpeg  ${wall}s wall, ${cpu}s cpu"
  ffmpeg_runs+=("$wall $cpu")
}
run_halvory() {
  read -r wall cpu < <(measure "$halvory" render "$work/clip.mp4" -o "$work/halvory.mp4" -y -q \
    --crf "$crf" --encoder-preset "$preset")
  echo "run $run: halvory ${wall}s wall, ${cpu}s cpu"
  halvory_runs+=("$wall $cpu")
}

# Alternate which goes first, so neither always meets the same load.
for ((run = 1; run <= runs; run++)); do
  if ((run % 2)); then run_ffmpeg; run_halvory; else run_halvory; run_ffmpeg; fi
done

# Best and median of a column (1 wall, 2 cpu) of one tool's runs.
stat() {
  printf '%s\n' "${@:2}" | awk -v column="$1" '{ print $column }' | sort -g |
    awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print v[1], m }'
}
read -r fw_best fw_median < <(stat 1 "${ffmpeg_runs[@]}")
read -r fc_best fc_median < <(stat 2 "${ffmpeg_runs[@]}")
read -r hw_best hw_median < <(stat 1 "${halvory_runs[@]}")
read -r hc_best hc_median < <(stat 2 "${halvory_runs[@]}")

awk -v fw="$fw_best" -v hw="$hw_best" -v fc="$fc_best" -v hc="$hc_best" \
    -v fwm="$fw_median" -v hwm="$hw_median" -v fcm="$fc_median" -v hcm="$hc_median" 'BEGIN {
  printf "ffmpeg:  best %.2fs wall %.2fs cpu, median %.2fs wall %.2fs cpu\n", fw, fc, fwm, fcm
  printf "halvory: best %.2fs wall %.2fs cpu, median %.2fs wall %.2fs cpu\n", hw, hc, hwm, hcm
  printf "ratio halvory/ffmpeg: %.3fx wall (median %.3fx), %.3fx cpu (median %.3fx)\n", hw / fw, hwm / fwm, hc / fc, hcm / fcm
}'

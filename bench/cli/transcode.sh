#!/usr/bin/env bash
# How much a render costs over the floor of any tool that writes the same
# output: decoding the input, plus encoding the very picture the command
# writes with the same encoder and settings.
#
# For each case: renders the input with `halvory render` (timed); renders it
# once more to a lossless file and decodes that to raw frames in the
# output's layout; then times the floor, `ffmpeg` decoding the input plus
# `ffmpeg -f rawvideo ... -c:v ENCODER` encoding those raw frames with the
# command's settings. Prints the CPU time (user + system, the steady measure
# on a shared machine) of each, best of RUNS, and their ratio.
#
# Cases: a grainy 1080p clip to H.264; a 1080p clip entirely in the target
# colour with "Max Objects" 100 to H.264; a 10-bit 4:2:2 clip to HEVC and to
# ProRes 422 HQ.
#
#   bash bench/cli/transcode.sh [BUILD_DIR]       (default: build)
#
# Settings through the environment: DURATION (seconds, default 4), RUNS
# (default 5: single runs on a shared machine vary by a fifth), GRAIN (the
# noise filter's strength, default 4).
set -euo pipefail

build_dir=${1:-build}
halvory="$build_dir/halvory"
duration=${DURATION:-4}
runs=${RUNS:-5}
grain=${GRAIN:-4}

[[ -x "$halvory" ]] || { echo "no $halvory: build first (cmake --build $build_dir)" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "the ffmpeg command is needed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "making ${duration}s 1920x1080 clips..."
# The demo clip with nothing drawn over it, with grain as camera footage has.
"$halvory" render -o "$work/objects.mkv" --size 1920x1080 --duration "$duration" \
  --set "Node Shape=None" --set "Show Lines=off" --crf 10 --encoder-preset veryfast -q
ffmpeg -nostdin -v error -i "$work/objects.mkv" -vf "noise=alls=$grain:allf=t" \
  -c:v libx264 -preset veryfast -crf 14 "$work/grainy.mp4"
ffmpeg -nostdin -v error -i "$work/objects.mkv" -vf "noise=alls=$grain:allf=t,format=yuv422p10le" \
  -c:v libx264 -preset veryfast -crf 14 "$work/grainy10.mkv"
# Every pixel the default target colour (255,100,100): the worst case for detection.
ffmpeg -nostdin -v error -f lavfi -i "color=c=0xFF6464:size=1920x1080:rate=25:duration=$duration" \
  -c:v libx264 -preset veryfast -crf 14 -pix_fmt yuv420p "$work/target.mp4"

# CPU seconds (user + system) of one command.
cpu() {
  local TIMEFORMAT="%U %S"
  local times
  times=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk '{ printf "%.3f\n", $1 + $2 }' <<<"$times"
}
best() { printf '%s\n' "$@" | sort -g | head -1; }

# case NAME INPUT OUTPUT_EXT "FFMPEG ENCODER ARGS" [halvory options...]
bench_case() {
  local name=$1 input=$2 ext=$3 encode=$4
  shift 4
  local options=("$@")
  # The picture the command outputs, losslessly, and its layout.
  "$halvory" render "$input" -o "$work/lossless.mkv" -y -q "${options[@]}" --codec ffv1
  "$halvory" render "$input" -o "$work/out.$ext" -y -q "${options[@]}"
  local format size rate
  format=$(ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 "$work/out.$ext")
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$input")
  rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 "$input")
  ffmpeg -nostdin -v error -y -i "$work/lossless.mkv" -f rawvideo -pix_fmt "$format" "$work/frames.raw"
  local command_runs=() floor_runs=()
  for ((run = 1; run <= runs; run++)); do
    command_runs+=("$(cpu "$halvory" render "$input" -o "$work/out.$ext" -y -q "${options[@]}")")
    local decode encodetime
    decode=$(cpu ffmpeg -nostdin -v error -i "$input" -map 0:v -f null -)
    # shellcheck disable=SC2086
    encodetime=$(cpu ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt "$format" -s "$size" -r "$rate" \
      -i "$work/frames.raw" $encode "$work/floor.$ext")
    floor_runs+=("$(awk -v a="$decode" -v b="$encodetime" 'BEGIN { printf "%.3f", a + b }')")
  done
  local command floor
  command=$(best "${command_runs[@]}")
  floor=$(best "${floor_runs[@]}")
  awk -v n="$name" -v c="$command" -v f="$floor" -v p="$format" \
    'BEGIN { printf "%-40s %-12s command %7.2fs cpu, floor %7.2fs cpu, ratio %.3f\n", n, p, c, f, c / f }'
}

echo "best of $runs runs, CPU time:"
bench_case "grainy 1080p -> h264" "$work/grainy.mp4" mp4 \
  "-c:v libx264 -preset medium -crf 20"
bench_case "target colour, Max Objects 100 -> h264" "$work/target.mp4" mp4 \
  "-c:v libx264 -preset medium -crf 20" --set "Max Objects=100"
bench_case "10-bit 4:2:2 -> hevc" "$work/grainy10.mkv" mkv \
  "-c:v libx265 -preset medium -crf 24 -x265-params log-level=error" --codec hevc
bench_case "10-bit 4:2:2 -> prores 422 HQ" "$work/grainy10.mkv" mov \
  "-c:v prores_ks -profile:v 3 -vendor apl0" --codec prores

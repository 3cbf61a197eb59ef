#!/usr/bin/env bash
# What a render split over a farm costs, one machine per chunk, from each
# job's own CPU time (user + system) measured in this run, so other work on
# the machine does not count:
#  - the serial work (the association of the chunks' detections, and the
#    join copying parts in the delivery codec) as a share of one decode of
#    the whole clip (`ffmpeg -f null`);
#  - the critical path, max(detection chunk) + association + max(render
#    chunk) + join, against one `halvory render` of the whole clip: the
#    speed-up with CHUNKS machines, and by the same formula for 100 chunks
#    of a clip 100/CHUNKS times as long (each chunk as long as here; the
#    association and the join grow with the clip);
#  - the join of 1,000 parts against a join of 10 parts of the same frames,
#    and the association of 1,000 detection files against 10 (time and
#    largest memory), on a small clip of 1,000 frames (320x180, where the
#    parts' opening is all there is);
#  - the same join of 1,000 parts against 10 with 1,000 frames of 1920x1080
#    (every frame a key frame, so a one-frame part decodes no lead-in), as a
#    farm's parts are; making its parts takes about 10 minutes of CPU.
#
#   bash bench/cli/farm.sh [BUILD_DIR]       (default: build)
#
# Settings through the environment: DURATION (seconds of 1080p, default 60),
# CHUNKS (default 16), MANY (parts of the scaling check, default 1000),
# SCALING_ONLY=1 (only the scaling checks), FULL_HD_SCALING=0 (not the
# 1920x1080 one).
set -euo pipefail
shopt -s inherit_errexit

build_dir=${1:-build}
halvory="$build_dir/halvory"
duration=${DURATION:-60}
chunks=${CHUNKS:-16}
many=${MANY:-1000}

[[ -x "$halvory" ]] || { echo "no $halvory: build first (cmake --build $build_dir)" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "the ffmpeg command is needed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# CPU seconds (user + system) of a command, its output thrown away; with
# `peak`, its largest resident memory in kB is left in $work/peak.
cpu() {
  /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  awk '{printf "%.3f", $1 + $2}' "$work/time"
  awk '{print $3}' "$work/time" >"$work/peak"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
max() { printf '%s\n' "$@" | sort -g | tail -1; }
sum() { printf '%s\n' "$@" | awk '{s += $1} END {printf "%.3f", s}'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
# The association starts without FFmpeg; the commands that read video load it.
printf 'starting halvory: %ss CPU without FFmpeg (--help), %ss with it (--version)\n' "$(cpu "$halvory" --help)" \
  "$(cpu "$halvory" --version)"
if [[ "${SCALING_ONLY:-0}" != 1 ]]; then
echo "making a ${duration}s 1920x1080 H.264 clip..."
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=s=1920x1080:r=25:d=$duration" \
  -f lavfi -i "color=c=0xFF6464:s=60x60:r=25:d=$duration" \
  -filter_complex "[0][1]overlay=x='100+mod(t*250,1700)':y=400" -c:v libx264 -preset veryfast -g 50 -bf 0 \
  "$work/clip.mkv"
clip=$work/clip.mkv

decode=$(cpu ffmpeg -nostdin -v error -threads 1 -i "$clip" -f null -)
one=$(cpu "$halvory" render "$clip" -o "$work/one.mkv" --codec h264 -q)

# The farm's jobs, one after another here: each one's own CPU time.
detect=() render=()
for ((i = 1; i <= chunks; i++)); do
  detect+=("$(cpu "$halvory" detect "$clip" --chunk "$i/$chunks" -o "$work/detect-$i.det" -q)")
done
find "$work" -name 'detect-*.det' -print0 >"$work/detections.list"
associate=$(cpu "$halvory" track --detections-from "$work/detections.list" -o "$work/clip.track" --chunks "$chunks" -q)
for ((i = 1; i <= chunks; i++)); do
  render+=("$(cpu "$halvory" render "$clip" --track "$work/clip.track" --chunk "$i/$chunks" --codec h264 \
    -o "$work/part-$i.mkv" -q)")
done
find "$work" -name 'part-*.mkv' -print0 >"$work/parts.list"
join=$(cpu "$halvory" join "$clip" --parts-from "$work/parts.list" -o "$work/joined.mkv")
bytes=$(cat "$work"/detect-*.det | wc -c)
frames=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$clip")

serial=$(awk -v a="$associate" -v j="$join" 'BEGIN {printf "%.3f", a + j}')
path=$(awk -v d="$(max "${detect[@]}")" -v a="$associate" -v r="$(max "${render[@]}")" -v j="$join" \
  'BEGIN {printf "%.3f", d + a + r + j}')
scale=$(awk -v n="$chunks" 'BEGIN {print 100 / n}')
path100=$(awk -v d="$(max "${detect[@]}")" -v a="$associate" -v r="$(max "${render[@]}")" -v j="$join" -v s="$scale" \
  'BEGIN {printf "%.3f", d + s * a + r + s * j}')
one100=$(awk -v o="$one" -v s="$scale" 'BEGIN {printf "%.3f", o * s}')

printf 'clip: %s frames of 1920x1080 H.264; detection files %s bytes, %.1f bytes a frame\n' "$frames" "$bytes" \
  "$(ratio "$bytes" "$frames")"
printf 'decode alone %ss CPU; one halvory render %ss CPU\n' "$decode" "$one"
printf 'detection: %s chunks, %ss CPU in all, the largest %ss\n' "$chunks" "$(sum "${detect[@]}")" "$(max "${detect[@]}")"
printf 'chunk renders: %ss CPU in all, the largest %ss\n' "$(sum "${render[@]}")" "$(max "${render[@]}")"
printf 'serial work: association %ss + join %ss = %ss CPU, %.2f%% of a decode\n' "$associate" "$join" "$serial" \
  "$(awk -v s="$serial" -v d="$decode" 'BEGIN {print 100 * s / d}')"
printf 'critical path at %s machines: %ss against one render %ss: %.1fx\n' "$chunks" "$path" "$one" "$(ratio "$one" "$path")"
printf 'by the formula at 100 machines, a clip 100/%s times as long: %ss against %ss: %.1fx\n' "$chunks" "$path100" \
  "$one100" "$(ratio "$one100" "$path100")"

fi

# join_parts CLIP TRACK N DIR: the CPU seconds of joining N parts of CLIP rendered from TRACK.
join_parts() {
  local clip=$1 track=$2 n=$3 dir=$4 i
  for ((i = 1; i <= n; i++)); do
    "$halvory" render "$clip" --track "$track" --chunk "$i/$n" --codec h264 -o "$dir/part-$i.mkv" -q
  done
  find "$dir" -name 'part-*.mkv' -print0 >"$dir/parts.list"
  cpu "$halvory" join "$clip" --parts-from "$dir/parts.list" -o "$dir/joined.mkv"
}

echo "making a 1,000-frame 320x180 clip for the scaling check..."
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=s=320x180:r=25" -frames:v 1000 -c:v libx264 -preset veryfast -g 10 \
  -bf 0 "$work/small.mkv"
small=$work/small.mkv
scaling() {  # scaling N: N detection files and N parts of the small clip; "ASSOCIATE_CPU PEAK_KB JOIN_CPU"
  local n=$1 dir=$work/scale-$1 i
  mkdir "$dir"
  for ((i = 1; i <= n; i++)); do "$halvory" detect "$small" --chunk "$i/$n" -o "$dir/detect-$i.det" -q; done
  find "$dir" -name 'detect-*.det' -print0 >"$dir/detections.list"
  local a peak
  a=$(cpu "$halvory" track --detections-from "$dir/detections.list" -o "$dir/clip.track" --chunks "$n" -q)
  peak=$(cat "$work/peak")
  echo "$a $peak $(join_parts "$small" "$dir/clip.track" "$n" "$dir")"
}
read -r a10 peak10 j10 <<<"$(scaling 10)"
read -r aMany peakMany jMany <<<"$(scaling "$many")"
printf 'join of %s parts %ss CPU against 10 parts %ss: %.2fx\n' "$many" "$jMany" "$j10" "$(ratio "$jMany" "$j10")"
printf 'association of %s files %ss CPU, %s kB at most, against 10 files %ss, %s kB: %.2fx\n' "$many" "$aMany" \
  "$peakMany" "$a10" "$peak10" "$(ratio "$aMany" "$a10")"

if [[ "${FULL_HD_SCALING:-1}" != 0 ]]; then
  echo "making a 1,000-frame 1920x1080 clip for the scaling check..."
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=s=1920x1080:r=25" -frames:v 1000 -c:v libx264 -preset veryfast \
    -g 1 -bf 0 "$work/big.mkv"
  "$halvory" track "$work/big.mkv" --every 1 -o "$work/big.track" -q
  mkdir "$work/big-10" "$work/big-$many"
  big10=$(join_parts "$work/big.mkv" "$work/big.track" 10 "$work/big-10")
  bigMany=$(join_parts "$work/big.mkv" "$work/big.track" "$many" "$work/big-$many")
  printf 'at 1920x1080: join of %s parts %ss CPU against 10 parts %ss: %.2fx\n' "$many" "$bigMany" "$big10" \
    "$(ratio "$bigMany" "$big10")"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

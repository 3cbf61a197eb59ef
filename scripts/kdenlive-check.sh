#!/usr/bin/env bash
# Renders a project that Kdenlive 22.12 saved with Halvory on a clip
# (tests/editors/data/saved-by-kdenlive-22.12.kdenlive) through Kdenlive's own
# render tool, kdenlive_render, on a virtual display, and checks that every
# frame equals the halvory command's render of the same clip with the values
# set in Kdenlive's panel. Not part of the test suite: it needs Debian's
# kdenlive and xvfb packages (large), which the suite does without (its melt
# render of the same project is the check that always runs).
#
#   bash scripts/kdenlive-check.sh [BUILD_DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
for tool in kdenlive_render xvfb-run ffmpeg melt; do
  command -v "$tool" >/dev/null || { echo "kdenlive-check: $tool is not installed" >&2; exit 1; }
done
[[ -x $build/halvory && -f $build/frei0r/halvory.so ]] || {
  echo "kdenlive-check: build the halvory command and the frei0r module in $build first" >&2; exit 1; }

work=$(mktemp -d /tmp/halvory-kdenlive-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/command"

# The clip: coral squares drifting over a dark ground and a blue one the
# tracking ignores, 320 x 240, 75 frames at 25 fps, as RGB PNGs.
ffmpeg -nostdin -v error -y -f lavfi -i "color=0x16161e:s=320x240:r=25:d=3" \
  -f lavfi -i "color=0xff6464:s=20x20:r=25" -f lavfi -i "color=0xfa6e5f:s=16x16:r=25" \
  -f lavfi -i "color=0xff5c6c:s=18x18:r=25" -f lavfi -i "color=0x3c78ff:s=18x18:r=25" \
  -filter_complex "[0][1]overlay=x='40+t*40':y=60:shortest=1[a];[a][2]overlay=x='260-t*40':y='150+t*10':shortest=1[b];[b][3]overlay=x=120:y='100+t*30':shortest=1[c];[c][4]overlay=x=200:y='40+t*20':shortest=1" \
  -frames:v 75 -pix_fmt rgb24 "$work/in/%03d.png"

# The saved project with this clip in place of its own, the clip's profile,
# and the consumer Kdenlive's render dialog adds: the clip's 75 frames after
# the 21-frame gap, one thread that drops no frame.
profile='<profile frame_rate_num="25" sample_aspect_num="1" display_aspect_den="3" colorspace="709" progressive="1" description="320x240 25.00fps" display_aspect_num="4" frame_rate_den="1" width="320" height="240" sample_aspect_den="1"/>'
consumer="<consumer mlt_service=\"avformat\" target=\"$work/kdenlive.rgba\" f=\"rawvideo\" vcodec=\"rawvideo\" pix_fmt=\"rgba\" real_time=\"-1\" in=\"21\" out=\"95\"/>"
sed -e "s|<profile [^>]*/>|$profile\n $consumer|" \
    -e "s|root=\"/tmp/i15k\"|root=\"$work\"|" \
    -e "s|<property name=\"resource\">clip.mp4</property>|<property name=\"resource\">$work/in/%03d.png</property>|" \
    "$root/tests/editors/data/saved-by-kdenlive-22.12.kdenlive" > "$work/render.mlt"

mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
FREI0R_PATH=$build/frei0r XDG_RUNTIME_DIR=$work/runtime timeout 300 \
  xvfb-run -a kdenlive_render "$(command -v melt)" "$work/render.mlt" "$work/kdenlive.rgba" > "$work/kdenlive.log" 2>&1 || {
  cat "$work/kdenlive.log" >&2; echo "kdenlive-check: kdenlive_render failed" >&2; exit 1; }

"$build/halvory" render "$work/in/%03d.png" -o "$work/command/%03d.png" --fps 25 -q -y \
  --set "Max Objects=30" --set "Label Content=Timecode" --set "Label Density %=70.6"
ffmpeg -nostdin -v error -y -i "$work/command/%03d.png" -f rawvideo -pix_fmt rgba "$work/command.rgba"

frame_bytes=$((320 * 240 * 4))
frames=$(( $(stat -c %s "$work/kdenlive.rgba") / frame_bytes ))
if cmp -s "$work/kdenlive.rgba" "$work/command.rgba"; then
  echo "kdenlive-check: kdenlive_render gave the command's $frames frames, byte for byte"
else
  echo "kdenlive-check: kdenlive_render's $frames frames differ from the command's" >&2
  cmp "$work/kdenlive.rgba" "$work/command.rgba" >&2 || true
  exit 1
fi

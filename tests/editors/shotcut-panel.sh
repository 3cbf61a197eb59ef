#!/bin/bash
# Shotcut itself, under Xvfb, opens a project with Halvory on a clip and
# shows the filter's panel: its meta.qml must load (Shotcut's log says it
# added the filter), its ui.qml must show the project's values (a QML error
# leaves the panel blank, a script error leaves the colour swatch white), and
# nothing in the log may name the filter's files. Run inside `unshare -rn`
# (Shotcut tries to reach a Leap Motion service on localhost).
#
# usage: shotcut-panel.sh FILTER_DIR FREI0R_DIR WORK_DIR
set -euo pipefail
filter_dir=$1 frei0r_dir=$2 work=$3
ip link set lo up 2>/dev/null || true

rm -rf "$work" && mkdir -p "$work/appdata"
# Shotcut reads its QML beside its binary (bin/../share/shotcut/qml): a copy
# of the binary in a prefix of links to Debian's files, with the filter added.
prefix=$work/prefix
mkdir -p "$prefix/bin" "$prefix/share/shotcut/qml/filters"
cp /usr/bin/shotcut "$prefix/bin/"
ln -s /usr/share/shotcut/translations "$prefix/share/shotcut/translations"
for d in /usr/share/shotcut/qml/*; do
  [ "$(basename "$d")" = filters ] || ln -s "$d" "$prefix/share/shotcut/qml/"
done
for d in /usr/share/shotcut/qml/filters/*; do ln -s "$d" "$prefix/share/shotcut/qml/filters/"; done
ln -s "$filter_dir" "$prefix/share/shotcut/qml/filters/halvory"

ffmpeg -v error -f lavfi -i "color=c=0x202020:s=320x240:r=25,drawbox=x=100:y=80:w=40:h=40:color=0x2080FF:t=fill" \
  -frames:v 25 -c:v rawvideo -pix_fmt yuv420p "$work/clip.mkv"
# The project as Shotcut saves it; Target Color #2080ff, Max Objects 12.
cat > "$work/project.mlt" <<XML
<?xml version="1.0" standalone="no"?>
<mlt LC_NUMERIC="C" version="7.12.0" title="Shotcut version 22.12.21" producer="main_bin">
  <profile description="320x240 25fps" width="320" height="240" progressive="1" sample_aspect_num="1" sample_aspect_den="1" display_aspect_num="4" display_aspect_den="3" frame_rate_num="25" frame_rate_den="1" colorspace="601"/>
  <playlist id="main_bin"><property name="xml_retain">1</property></playlist>
  <producer id="black" in="00:00:00.000" out="00:00:00.960"><property name="length">25</property><property name="eof">pause</property><property name="resource">0</property><property name="aspect_ratio">1</property><property name="mlt_service">color</property><property name="mlt_image_format">rgba</property><property name="set.test_audio">0</property></producer>
  <playlist id="background"><entry producer="black" in="00:00:00.000" out="00:00:00.960"/></playlist>
  <chain id="chain0" out="00:00:00.960"><property name="length">25</property><property name="eof">pause</property><property name="resource">$work/clip.mkv</property><property name="mlt_service">avformat-novalidate</property><property name="seekable">1</property><property name="shotcut:caption">clip</property>
    <filter id="filter0" out="00:00:00.960"><property name="mlt_service">frei0r.halvory</property><property name="shotcut:filter">halvory</property><property name="Target Color">#2080ff</property><property name="Max Objects">0.111111</property></filter>
  </chain>
  <playlist id="playlist0"><property name="shotcut:video">1</property><property name="shotcut:name">V1</property><entry producer="chain0" in="00:00:00.000" out="00:00:00.960"/></playlist>
  <tractor id="tractor0" title="Shotcut version 22.12.21" in="00:00:00.000" out="00:00:00.960"><property name="shotcut">1</property><track producer="background"/><track producer="playlist0"/></tractor>
</mlt>
XML

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
shotcut=
# Shotcut asks before quitting and ignores a polite request: it gets two
# seconds, then is killed. Only the processes started here are stopped.
end() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return 0
}
stop() {
  end "$shotcut"
  shotcut=
  end "$xvfb"
  xvfb=
}
trap stop EXIT
export DISPLAY=$display FREI0R_PATH=$frei0r_dir
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
"$prefix/bin/shotcut" --noupgrade --appdata "$work/appdata" "$work/project.mlt" >"$work/shotcut.out" 2>&1 &
shotcut=$!
log=$work/appdata/shotcut-log.txt
for _ in $(seq 300); do grep -q "MainWindow::open> \"$work/project.mlt\"" "$log" 2>/dev/null && break; sleep 0.1; done
sleep 2
# The clip on V1, the Filters tab, the filter in its list (the default layout).
xdotool mousemove 150 570 click 1; sleep 1
xdotool mousemove 103 397 click 1; sleep 1
xdotool mousemove 100 165 click 1; sleep 3
ffmpeg -v error -f x11grab -video_size 1280x800 -i "$display" -frames:v 1 -y "$work/shotcut.png"
stop

fail() { echo "shotcut-panel: $*" >&2; exit 1; }
grep -q 'added filter "Halvory"' "$log" || fail "Shotcut did not add the filter (see $log)"
if grep -n "filters/halvory" "$log" "$work/shotcut.out"; then fail "Shotcut's log names the filter's files"; fi
# The Target Color swatch shows the project's colour.
swatch=$(ffmpeg -v error -i "$work/shotcut.png" -vf "crop=4:4:424:197,scale=1:1" -f rawvideo -pix_fmt rgb24 - | od -An -tu1)
read -r r g b <<<"$swatch"
if (( r > 48 || g < 112 || g > 144 || b < 235 )); then fail "the panel's Target Color swatch is ($r, $g, $b), not #2080ff"; fi
echo "shotcut-panel: the filter's panel loaded with the project's values"

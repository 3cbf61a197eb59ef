#!/usr/bin/env bash
# Halvory in the real OBS Studio under Xvfb, driven over obs-websocket: a
# media source and an image source carrying the filter show the command's
# render of their picture, a settings change shows what `--set` gives, the
# log shows the module loaded, and Ctrl+Q quits cleanly with no more leaks
# than OBS reports without the module.
#
# obs-websocket listens on every interface and OBS reaches for the network at
# start-up, so this runs in a private network namespace with only loopback:
#   unshare -n bash real-obs.sh MODULE_DIR HALVORY DRIVER WORK_DIR [SHOT.png]
# MODULE_DIR holds bin/64bit/halvory.so and data/; HALVORY is the command;
# DRIVER is drive-obs.mjs. With SHOT.png it also opens Halvory's panel and
# saves a picture of the screen there. A module built with the sanitizers
# loads only into a process whose first library is their runtime: name it in
# HALVORY_OBS_PRELOAD (OBS's and Mesa's own allocations are then not leak
# checked; OBS's count of its leaks still is). Each OBS run gets a fresh profile and
# scene collection, and every process started here is stopped by its id.
set -euo pipefail

module_dir=$1 halvory=$2 driver=$3 work=$4 shot=${5:-}
port=4455
limit=60  # seconds any one step may take

fail() { echo "real-obs: $*" >&2; exit 1; }

ip link set lo up
rm -rf "$work" && mkdir -p "$work"

# The picture: three coral squares (near the default target colour) on a dark
# backdrop; the clip is that picture held, losslessly in BGR, which OBS takes
# as it is. With "Node Shape" None the drawing is only lines between the
# objects, which does not change with time, so any frame's screenshot must
# equal the command's render.
ffmpeg -nostdin -v error -y -f lavfi -i "color=c=0x1c1c28:s=320x180:d=1,format=rgb24,\
drawbox=x=40:y=30:w=30:h=24:c=0xFF6464:t=fill,drawbox=x=200:y=60:w=26:h=26:c=0xF06A60:t=fill,\
drawbox=x=120:y=120:w=34:h=22:c=0xFF6A66:t=fill" -frames:v 1 "$work/still.png"
ffmpeg -nostdin -v error -y -loop 1 -framerate 10 -i "$work/still.png" -frames:v 10 -c:v ffv1 -pix_fmt bgr0 \
  "$work/clip.mkv"
"$halvory" render "$work/still.png" -o "$work/expected-first.png" -q --set "Node Shape=None" --set "Target Size=20"
"$halvory" render "$work/still.png" -o "$work/expected-changed.png" -q --set "Node Shape=None" \
  --set "Target Size=20" --set "Line Color=#FF0000" --set "Type=Dotted"

# A fresh OBS configuration: first-run wizard off, a tiny canvas, an empty
# scene, obs-websocket on without a password (nothing outside this network
# namespace can reach it).
make_home() {
  local home=$1 with_module=$2
  local config=$home/.config/obs-studio
  mkdir -p "$config/basic/profiles/Halvory" "$config/basic/scenes"
  cat >"$config/global.ini" <<INI
[General]
FirstRun=true
EnableAutoUpdates=false

[Basic]
Profile=Halvory
ProfileDir=Halvory
SceneCollection=Halvory
SceneCollectionFile=Halvory

[BasicWindow]
SysTrayEnabled=false

[OBSWebSocket]
FirstLoad=false
ServerEnabled=true
ServerPort=$port
AlertsEnabled=false
AuthRequired=false
INI
  cat >"$config/basic/profiles/Halvory/basic.ini" <<INI
[General]
Name=Halvory

[Video]
BaseCX=320
BaseCY=180
OutputCX=320
OutputCY=180
FPSType=1
FPSInt=30
ColorFormat=NV12
ColorSpace=709
ColorRange=Partial
INI
  echo '{"current_scene":"Scene","current_program_scene":"Scene","name":"Halvory","scene_order":[{"name":"Scene"}],
"sources":[{"id":"scene","versioned_id":"scene","name":"Scene","settings":{"id_counter":0,"items":[]}}]}' \
    >"$config/basic/scenes/Halvory.json"
  if [ "$with_module" = yes ]; then
    mkdir -p "$config/plugins/halvory/bin/64bit"
    cp "$module_dir/bin/64bit/halvory.so" "$config/plugins/halvory/bin/64bit/"
    cp -r "$module_dir/data" "$config/plugins/halvory/"
  fi
}

obs_env=()
if [ -n "${HALVORY_OBS_PRELOAD:-}" ]; then
  obs_env=(LD_PRELOAD="$HALVORY_OBS_PRELOAD" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1)
fi

xvfb_pid="" obs_pid=""
stop_started() {
  [ -n "$obs_pid" ] && kill "$obs_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap stop_started EXIT

wait_for() {  # wait_for SECONDS COMMAND...: until COMMAND succeeds
  local until=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.2
  done
}
listening() { ss -ltn | grep -q ":$port "; }
has_display() { [ -s "$1" ]; }
gone() { ! kill -0 "$1" 2>/dev/null; }

# run_obs NAME WITH_MODULE [DRIVE...]: one OBS session; its log is $work/NAME.log.
run_obs() {
  local name=$1 with_module=$2; shift 2
  local home=$work/$name-home
  make_home "$home" "$with_module"
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/$name.display" 2>"$work/$name.xvfb.log" &
  xvfb_pid=$!
  wait_for 20 has_display "$work/$name.display" || fail "Xvfb did not start"
  local display=:$(cat "$work/$name.display")
  env HOME="$home" DISPLAY="$display" "${obs_env[@]}" obs --multi >"$work/$name.out" 2>&1 &
  obs_pid=$!
  wait_for $limit listening || fail "obs-websocket did not start listening (see $work/$name.out)"
  if [ $# -gt 0 ]; then
    timeout $limit "$@" || fail "driving OBS failed"
    if [ -n "$shot" ]; then
      sleep 3
      ffmpeg -nostdin -v error -y -f x11grab -video_size 1280x800 -i "$display" -frames:v 1 "$shot"
    fi
  fi
  DISPLAY=$display xdotool key --clearmodifiers ctrl+q
  wait_for 30 gone "$obs_pid" || fail "OBS did not quit on Ctrl+Q"
  local status=0
  wait "$obs_pid" || status=$?
  if [ "$status" -ne 0 ]; then
    # Which session fell over, and what OBS said of it, outlive the test.
    cp -r "$home/.config/obs-studio/crashes" "$work/$name-crashes" 2>/dev/null || true
    tail -n 20 "$work/$name.out" >&2 || true
    fail "OBS ($name session) quit with status $status; its output is $work/$name.out, its crash reports $work/$name-crashes"
  fi
  obs_pid=""
  kill "$xvfb_pid"; wait "$xvfb_pid" 2>/dev/null || true; xvfb_pid=""
  cp "$(ls -t "$home"/.config/obs-studio/logs/*.txt | head -1)" "$work/$name.log"
}

leaks() { sed -n 's/.*Number of memory leaks: \([0-9]*\).*/\1/p' "$1" | tail -1; }

run_obs plain no
run_obs halvory yes node "$driver" "$port" "$work" "$work/clip.mkv" \
  "$work/still.png" ${shot:+--open-panel}

grep -q "^[0-9:. ]*    halvory.so$" "$work/halvory.log" || fail "the OBS log does not list halvory.so among its loaded modules"
baseline=$(leaks "$work/plain.log") with=$(leaks "$work/halvory.log")
[ -n "$baseline" ] && [ -n "$with" ] || fail "OBS did not report its memory leaks at exit"
[ "$with" -le "$baseline" ] || fail "OBS reports $with memory leaks with the module, $baseline without"

same_picture() {  # same_picture A.png B.png: the same RGB pixels
  cmp -s <(ffmpeg -nostdin -v error -i "$1" -f rawvideo -pix_fmt rgb24 - 2>/dev/null) \
         <(ffmpeg -nostdin -v error -i "$2" -f rawvideo -pix_fmt rgb24 - 2>/dev/null)
}
same_picture "$work/clip-first.png" "$work/expected-first.png" || fail "the media source's screenshot differs from the command's render"
same_picture "$work/still-first.png" "$work/expected-first.png" || fail "the image source's screenshot differs from the command's render"
same_picture "$work/clip-changed.png" "$work/expected-changed.png" || fail "after SetSourceFilterSettings the screenshot differs from --set's render"
same_picture "$work/clip-first.png" "$work/still.png" && fail "the screenshot shows no drawing"
echo "real-obs: the module loaded, screenshots equal the command's renders, leaks $with (without the module $baseline)"

#!/usr/bin/env bash
# The frei0r module where the host calls it from several threads: ffmpeg with
# filter and frame threads and two instances in one graph, or one gst-launch
# running two pipelines (each instance on its own streaming thread, behind a
# queue). Built with ThreadSanitizer, the module needs its runtime loaded
# before the host: give it as RUNTIME (empty for a plain build).
#   tests/frei0r/threads.sh ffmpeg|gstreamer MODULE_DIR RUNTIME WORK_DIR
set -euo pipefail
host=$1 module_dir=$2 runtime=$3 work=$4
rm -rf "$work" && mkdir -p "$work"

export FREI0R_PATH="$module_dir"
# GStreamer scans the module into a registry of this run's own, and only the
# plugins the pipelines use (others, loaded under the sanitizer, would report
# on their own code).
export GST_REGISTRY="$work/registry.bin"
plugins=$(pkg-config --variable=pluginsdir gstreamer-1.0 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/gstreamer-1.0)
mkdir "$work/plugins"
for plugin in coreelements videotestsrc videoconvertscale frei0r; do
  ln -s "$plugins/libgst$plugin.so" "$work/plugins/"
done
export GST_PLUGIN_SYSTEM_PATH_1_0="$work/plugins" GST_PLUGIN_PATH_1_0=""
# The hosts are not built with the sanitizer: what their own code does (its
# atomics unseen, its allocations seen) is left out, every access the module
# makes is checked.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:ignore_noninstrumented_modules=1:${TSAN_OPTIONS:-}"
preload=()
[ -z "$runtime" ] || preload=(env LD_PRELOAD="$runtime")

case "$host" in
  ffmpeg)
    # Coral boxes crossing a dark picture: objects found, tracked and drawn.
    ffmpeg -nostdin -v error -f lavfi -i "color=c=0x141824:s=320x240:r=25:d=2,drawbox=x=t*60:y=40:w=24:h=24:c=0xFF6464:t=fill" \
      -c:v libx264 -g 5 "$work/clip.mp4"
    "${preload[@]}" ffmpeg -nostdin -v error -threads 4 -filter_threads 4 -filter_complex_threads 4 \
      -i "$work/clip.mp4" -filter_complex \
      "split=2[a][b];[a]frei0r=filter_name=halvory[x];[b]frei0r=filter_name=halvory,vflip[y];[x][y]hstack" \
      -c:v libx264 -threads 4 "$work/out.mp4"
    ;;
  gstreamer)
    pipeline() {
      echo videotestsrc num-buffers=60 pattern=ball motion=sweep foreground-color=0xFFFF6464 \
        background-color=0xFF141824 ! video/x-raw,width=320,height=240,framerate=25/1 ! queue ! \
        videoconvert ! frei0r-filter-halvory ! queue ! fakesink sync=false
    }
    # shellcheck disable=SC2046  # the pipelines' words are fixed text
    "${preload[@]}" gst-launch-1.0 -q $(pipeline) $(pipeline)
    ;;
  *) echo "threads.sh: unknown host $host" >&2; exit 2 ;;
esac
echo "threads.sh: $host ran the module on several threads"

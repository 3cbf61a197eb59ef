#!/usr/bin/env bash
# Installs the Debian packages Halvory needs to build, run and test, if any
# are missing. Run as root on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libavutil-dev
  nlohmann-json3-dev ffmpeg libmpfr-dev
  frei0r-plugins-dev melt
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev ges1.0-tools shotcut
  clang libclang-rt-14-dev valgrind
  emscripten chromium
  obs-studio libobs-dev xvfb xauth xdotool
  slurm-wlm munge iproute2
)

# Node and npm for the studio page's build and its browser tests. A Node from
# outside Debian (which carries its own npm) conflicts with Debian's npm
# package, so Debian's are added only where no node or npm is found.
if ! command -v node >/dev/null; then
  packages+=(nodejs npm)
elif ! command -v npm >/dev/null; then
  if dpkg-query -W -f='${Version}' nodejs 2>/dev/null | grep -q nodesource; then
    echo "install-deps: this machine's Node ($(node --version)) has no npm and Debian's npm conflicts with it;" \
      "install npm for it, or Debian's nodejs and npm instead" >&2
    exit 1
  fi
  packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The npm packages of the page and of the OBS Studio driver, exactly as
# their lockfiles pin them.
repo="$(cd "$(dirname "$0")/.." && pwd)"
for folder in "$repo/adapters/web" "$repo/tests/obs"; do
  if [ ! -d "$folder/node_modules" ] || [ "$folder/package-lock.json" -nt "$folder/node_modules" ]; then
    (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done

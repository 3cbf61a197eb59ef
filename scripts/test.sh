#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, runs every test,
# then again under AddressSanitizer and UndefinedBehaviorSanitizer, the tests
# that drive threads under ThreadSanitizer, then the fuzz targets for a
# bounded time.
#   bash scripts/test.sh            everything
#   QUICK=1 bash scripts/test.sh    the plain build's tests only
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

# Each step's heading says how long the run has taken so far, so the steps'
# costs can be read off any run's log.
step() { echo "== $* (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }

# ctest starts the longest tests first where it knows their times; a fresh
# build knows none and would start the sweep of every width last, so it
# learns the slowest tests' times of an earlier run (tests/ctest-costs.txt).
seed_costs() {
  local known="$1/Testing/Temporary/CTestCostData.txt"
  [ -e "$known" ] && return
  mkdir -p "$(dirname "$known")"
  cp tests/ctest-costs.txt "$known"
}

step "build and test"
# The build flavours are CMake presets (CMakePresets.json); the ci preset is
# the default build with every warning an error.
cmake --preset ci >/dev/null
cmake --build --preset ci -j"$jobs"
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
seed_costs build
ctest --preset ci -j"$jobs" | tee -a "$summary"

# One closing line for the runs so far: "N passed, N failed".
report() {
  local total failed
  total=$(grep -Eo 'tests failed out of [0-9]+' "$summary" | awk '{s += $5} END {print s + 0}')
  failed=$(grep -Eo '[0-9]+ tests failed out of' "$summary" | awk '{s += $1} END {print s + 0}')
  echo "tests: $((total - failed)) passed, $failed failed"
}

# The studio page: the effect built with Emscripten, then driven in headless
# chromium against the command built above. NO_WEB=1 leaves it out.
if [ -z "${NO_WEB:-}" ]; then
  step "browser build and tests"
  export NODE_PATH=/usr/share/nodejs  # Debian's emscripten finds its JavaScript packages there
  cmake --preset web >/dev/null
  cmake --build --preset web -j"$jobs"
  web_log=$(mktemp)
  # One file at a time, as before on a loaded machine (Node 18, Debian 12's,
  # has no --test-concurrency to say so).
  for file in tests/web/*.test.mjs; do node --test "$file" | tee -a "$web_log"; done
  # The converter on WebAssembly SIMD against its reference (every 10-bit
  # triple is left to the native runs: it takes a minute here).
  node build-web/adapters/web/halvory_converter_wasm_tests.js --gtest_filter='-*10Bit*' --gtest_brief=1 |
    awk '/^\[  PASSED  \]/ {print "# pass " $4} /^\[  FAILED  \] [0-9]+ test/ {print "# fail " $4} {print}' | tee -a "$web_log"
  # In ctest's words, so the closing line counts them too.
  awk '/^# pass/ {p += $3} /^# fail/ {f += $3} END {print "browser tests: " f + 0 " tests failed out of " p + f}' "$web_log" |
    tee -a "$summary"
  rm -f "$web_log"
fi

if [ -n "${QUICK:-}" ]; then report; exit 0; fi

# The sanitizer run leaves out the sweeps that run other programs over many
# sizes, codecs or services (every width through ffmpeg, the codec-by-container
# matrix, the Slurm cluster, OBS Studio and Shotcut themselves), and the
# converter's sweep of every 10-bit sample triple (two minutes here; its
# every layout at every width runs): the code they reach in the command and
# the module is run under the sanitizers by the smaller tests of the same
# paths, and the sweeps would double the run's time.
step "build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset sanitizers >/dev/null
cmake --build --preset sanitizers -j"$jobs"
seed_costs build-asan
ctest --preset sanitizers -j"$jobs" | tee -a "$summary"

# Only the tests that drive threads, with only the targets they need: the
# OBS filter's settings changed while frames render, the frei0r module in
# ffmpeg and in two GStreamer pipelines at once.
step "build and test with ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs"
ctest --preset tsan -j"$jobs" | tee -a "$summary"

step "fuzz"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
echo "== done (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"
report

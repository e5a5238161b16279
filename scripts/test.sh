#!/usr/bin/env bash
# Set-up, build, and run the whole suite: every test under a virtual display, then the
# display-free tests once more built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

# Our own ImageMagick policy: Debian's refuses the tall images a page capture produces.
export MAGICK_CONFIGURE_PATH="$PWD/tests/magick"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-2}"

status=0
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build --output-on-failure || status=1

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVISTREL_GUI=OFF \
  -DVISTREL_BENCH=OFF -DVISTREL_SANITIZE=ON >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -LE display || status=1

exit $status

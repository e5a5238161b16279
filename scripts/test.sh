#!/usr/bin/env bash
# Set-up, build, and run the whole suite twice: every test under a virtual display, then every
# test again built with AddressSanitizer and UndefinedBehaviorSanitizer (the display tests
# included). The run fails when any test fails, times out, is skipped or does not run, and
# when the tests leave anything behind in the temp folder. The last line of the output is the
# count for both runs together.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
scripts/setup.sh
scripts/build.sh

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVISTREL_SANITIZE=ON \
  -DVISTREL_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-sanitize

# Our own ImageMagick policy: Debian's refuses the tall images a page capture produces.
export MAGICK_CONFIGURE_PATH="$root/tests/magick"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-2}"
# GTK 4 opens a Wayland session first when the desktop offers one; the display tests belong on
# the virtual X display (the pointer test needs X11 and XTest).
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY
# What the engine keeps between runs (caches, site data) goes to a folder of this run, not into
# the user's home.
run="$(mktemp -d "${TMPDIR:-/tmp}/vistrel-test-run.XXXXXX")"
trap 'rm -rf "$run"' EXIT
export XDG_CACHE_HOME="$run/cache" XDG_DATA_HOME="$run/data"

# The sanitizers: every leak, out-of-bounds access and undefined behaviour in our code fails
# the test. Leaks the system libraries keep for the life of the process (type systems, font
# caches, the GL driver) are named in tests/sanitizer/lsan.supp, type checks that fail inside
# them on their own objects in tests/sanitizer/ubsan.supp.
asan_options="detect_leaks=1:abort_on_error=0:allocator_may_return_null=1"
lsan_options="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0"
ubsan_options="print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/sanitizer/ubsan.supp"

passed=0
failed=0
skipped=0
status=0

# Runs one build's tests with a temp folder of their own, counts the results from ctest's
# JUnit report (ctest itself counts a skipped test as passed and exits 0), and checks that the
# tests took away everything they put into the temp folder.
run_suite() {
  local name="$1" dir="$2"
  shift 2
  local tmp="$run/tmp-$name" report="$run/$name.xml"
  mkdir -p "$tmp"
  echo "=== $name: $dir"
  local ctest_ok=1
  TMPDIR="$tmp" "$@" ctest --test-dir "$dir" --output-on-failure --output-junit "$report" ||
    ctest_ok=0
  if [ ! -s "$report" ]; then
    echo "$name: ctest wrote no report"
    status=1
    return
  fi
  local total run_ok run_fail notrun not_run_skipped
  total=$(xmllint --xpath 'count(//testcase)' "$report")
  run_ok=$(xmllint --xpath "count(//testcase[@status='run'])" "$report")
  run_fail=$(xmllint --xpath "count(//testcase[@status='fail'])" "$report")
  notrun=$(xmllint --xpath "count(//testcase[@status!='run' and @status!='fail'])" "$report")
  not_run_skipped=$(xmllint --xpath \
    "count(//testcase[skipped/@message='SKIP_REGULAR_EXPRESSION_MATCHED'])" "$report")
  # The leak checker's own stop-the-world tracer now and then crashes at a process's exit after
  # every assertion passed; that is no finding about our code, so such a test runs once more
  # and counts by its second run. A leak report or a failed assertion is never run again.
  local flaked name_re again=0
  flaked=$(xmllint --xpath "//testcase[@status='fail'][contains(system-out,'Tracer caught signal')][not(contains(system-out,'[  FAILED  ]'))][not(contains(system-out,'detected memory leaks'))]/@name" \
    "$report" 2>/dev/null | sed -n 's/^ *name="\(.*\)"$/\1/p' || true)
  for t in $flaked; do
    name_re="^$(printf '%s' "$t" | sed 's/[][\.*^$()+?{}|]/\\&/g')\$"
    echo "$name: the leak checker crashed after $t passed; running it once more"
    if TMPDIR="$tmp" "$@" ctest --test-dir "$dir" --output-on-failure -R "$name_re" >/dev/null; then
      run_fail=$((run_fail - 1))
      run_ok=$((run_ok + 1))
      again=$((again + 1))
    else
      echo "$name: $t failed again"
    fi
  done
  if [ "$ctest_ok" -eq 0 ] && [ "$again" -eq 0 ]; then status=1; fi
  if [ "$run_fail" -ne 0 ]; then status=1; fi
  echo "$name: $run_ok passed, $run_fail failed, $not_run_skipped skipped," \
    "$((notrun - not_run_skipped)) did not run, of $total"
  if [ "$total" -eq 0 ]; then
    echo "$name: no tests found"
    status=1
  fi
  if [ "$notrun" -ne 0 ]; then
    echo "$name: tests that did not run or skipped count as failures:"
    xmllint --xpath "//testcase[@status!='run' and @status!='fail']/@name" "$report" |
      sed 's/^ *name=/  /'
    status=1
  fi
  passed=$((passed + run_ok))
  failed=$((failed + run_fail + notrun - not_run_skipped))
  skipped=$((skipped + not_run_skipped))
  if [ -n "$(ls -A "$tmp")" ]; then
    echo "$name: the tests left these behind in the temp folder:"
    (cd "$tmp" && find . -maxdepth 2 | sed 's/^/  /')
    status=1
  fi
}

xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24")
run_suite tests build "${xvfb[@]}"
run_suite sanitized build-sanitize env ASAN_OPTIONS="$asan_options" \
  LSAN_OPTIONS="$lsan_options" UBSAN_OPTIONS="$ubsan_options" "${xvfb[@]}"

echo "$passed passed, $failed failed, $skipped skipped (both runs)"
exit $status

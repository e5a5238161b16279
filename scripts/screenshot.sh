#!/usr/bin/env bash
# Takes the picture of the main window that the README shows: starts Vistrel under a virtual
# display on a page from tests/fixtures, waits until the page has been captured into the
# preview, and writes a PNG of the window.
#   scripts/screenshot.sh [OUT.png] [PAGE]
# OUT.png defaults to docs/vistrel-window.png; PAGE to the coloured-bands fixture. Needs the
# program built (scripts/build.sh) and xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/vistrel-window.png}"
page="${2:-file://$PWD/tests/fixtures/pages/bands.html?rows=14&cols=9}"
program=build/src/app/vistrel
if [ ! -x "$program" ]; then
  echo "screenshot: $program is not built; run scripts/build.sh first" >&2
  exit 1
fi
command -v xvfb-run >/dev/null || { echo "screenshot: xvfb-run is missing (apt-get install xvfb xauth)" >&2; exit 1; }
mkdir -p "$(dirname "$out")"
# The user's own settings, web data and caches stay untouched: the program runs with folders of
# its own, removed afterwards.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  GDK_BACKEND=x11 timeout 120 \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$program" --screenshot "$out" "$page" 2>/dev/null
echo "screenshot: wrote $out"

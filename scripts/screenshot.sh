#!/usr/bin/env bash
# Takes the pictures of the main window that the README and docs/ show: starts Vistrel under a
# virtual display on a documentation page (python3.11-doc, which scripts/setup.sh installs),
# captured 1280 pixels wide, and writes a PNG of the window while the page is being captured and
# another once it is in the preview.
#   scripts/screenshot.sh [OUT.png] [PAGE]
# OUT.png defaults to docs/vistrel-window.png (the picture during the capture goes beside it, as
# OUT-capturing.png); PAGE to the Python documentation's page of built-in functions. Needs the
# program built (scripts/build.sh) and xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/vistrel-window.png}"
during="${out%.png}-capturing.png"
docs=/usr/share/doc/python3.11-doc/html/library/functions.html
page="${2:-file://$docs}"
program=build/src/app/vistrel
if [ ! -x "$program" ]; then
  echo "screenshot: $program is not built; run scripts/build.sh first" >&2
  exit 1
fi
command -v xvfb-run >/dev/null || { echo "screenshot: xvfb-run is missing (apt-get install xvfb xauth)" >&2; exit 1; }
if [ $# -lt 2 ] && [ ! -f "$docs" ]; then
  echo "screenshot: $docs is missing (apt-get install python3.11-doc)" >&2
  exit 1
fi
mkdir -p "$(dirname "$out")"
# The user's own settings, web data and caches stay untouched: the program runs with folders of
# its own, removed afterwards. Its settings choose the capture width a documentation page is
# laid out for on a desktop; everything else is as on a first run.
home=$(mktemp -d)
# The engine's helper processes may still be writing their caches as the program ends.
trap 'rm -rf "$home" 2>/dev/null || { sleep 2; rm -rf "$home"; }' EXIT
mkdir -p "$home/config/Orv" "$home/pictures"
cat > "$home/config/Orv/Vistrels.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Orv\\Vistrels]
"ManSelection"=dword:00000001
"AutoSelect"=dword:00000000
"SelX1"=dword:00000000
"SelY1"=dword:00000000
"SelX2"=dword:00000000
"SelY2"=dword:00000000
"Path"="$home/pictures/"
"PDF"=dword:00000000
"JPG"=dword:00000000
"BMP"=dword:00000000
"GIF"=dword:00000000
"Automatically"=dword:00000001
"Manually"=dword:00000000
"Quality"=dword:0000004b
"PDFPaperSize"=dword:00000000
"DownloadTimeout"=dword:00000000
"FixedElementsOnce"=dword:00000001
"LazyContentFirst"=dword:00000001
"PNG"=dword:00000001
"CaptureWidth"=dword:00000500
REG
XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  GDK_BACKEND=x11 timeout 120 \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$program" --screenshot-during "$during" \
  --screenshot "$out" "$page" 2>/dev/null
echo "screenshot: wrote $during and $out"

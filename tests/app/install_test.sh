#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks that everything a desktop needs landed
# where it looks, and starts the installed program, which must find its info page in that
# prefix and capture it.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(mktemp -d /tmp/vistrel-install-XXXXXX)
trap 'rm -rf "$root"' EXIT
prefix=$root/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

status=0
for file in bin/vistrel \
    share/vistrel/pages/index.html share/vistrel/pages/pages.css \
    share/vistrel/pages/donate.html share/vistrel/pages/support.html \
    share/vistrel/pictures/banner.svg share/vistrel/pictures/donate.svg \
    share/applications/org.vistrel.Vistrel.desktop \
    share/icons/hicolor/scalable/apps/org.vistrel.Vistrel.svg; do
  if [ ! -f "$prefix/$file" ]; then
    echo "not installed: $file"
    status=1
  fi
done
[ -x "$prefix/bin/vistrel" ] || { echo "bin/vistrel is not executable"; status=1; }
desktop-file-validate "$prefix/share/applications/org.vistrel.Vistrel.desktop" || status=1
[ "$status" -eq 0 ] || exit 1

# The installed program on its own: no build tree in reach, settings and web data in folders
# of the test's own. It captures its first page (the info page), writes a picture of the
# window and quits.
mkdir -p "$root/run"
cp -r "$prefix" "$root/moved"  # and the tree still works after being moved elsewhere
for tree in "$prefix" "$root/moved"; do
  (cd "$root/run" &&
    G_MESSAGES_DEBUG=Vistrel XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
      XDG_CACHE_HOME="$root/cache" timeout 120 "$tree/bin/vistrel" --screenshot "$root/window.png" \
      >"$root/out.txt" 2>&1) || { echo "$tree/bin/vistrel failed:"; cat "$root/out.txt"; exit 1; }
  expected="Info page: file://$tree/share/vistrel/pages/index.html"
  if ! grep -qF "$expected" "$root/out.txt"; then
    echo "expected \"$expected\" from the program; it printed:"
    cat "$root/out.txt"
    exit 1
  fi
  if [ ! -s "$root/window.png" ]; then
    echo "$tree/bin/vistrel did not capture its first page"
    exit 1
  fi
  rm -f "$root/window.png"
done
echo "installed and started from $prefix and from a moved copy"

#!/usr/bin/env bash
# Set-up, build and start Vistrel.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "vistrel: built in build/, but there is no display to start it on (set DISPLAY or use xvfb-run)."
  exit 0
fi
exec build/src/app/vistrel "$@"

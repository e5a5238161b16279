#!/bin/sh
# Installs what the command-line benchmark compares against and measures with: the peers
# (wkhtmltoimage, cutycapt, headless chromium), the PNG optimisers set beside the PNG writer,
# the real pages (the Python documentation) and GNU time for peak memory. The test set-up
# does not need any of these.
set -e
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
  wkhtmltopdf cutycapt chromium pngcrush optipng python3.11-doc time xvfb xauth netpbm \
  poppler-utils qpdf >/dev/null
echo "benchmark peers installed"

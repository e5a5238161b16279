#!/usr/bin/env bash
# Installs the Debian packages Vistrel needs to build, run and test. Idempotent: when every
# package is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # build
  g++ cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev libpng-dev libgtkmm-4.0-dev libwebkitgtk-6.0-dev libepoxy-dev
  # the command line's JSON report
  nlohmann-json3-dev
  # display for the GUI tests
  xvfb xauth libxtst6
  # reading the test report of each run
  libxml2-utils
  # independent decoders the tests check output with
  libjpeg-turbo-progs giflib-tools netpbm qpdf poppler-utils imagemagick img2pdf
  # checks the installed desktop entry
  desktop-file-utils
  # a certificate for the test server that no one vouches for
  openssl
  # real pages written by others, for the capture tests and benchmarks
  python3.11-doc
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null

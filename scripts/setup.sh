#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test Tonivex
# ("setup.sh windows": also what the Windows cross-build needs).
# This is the only place in the project that installs packages: each package
# is checked with dpkg -s, and only when something is missing does it run
# apt-get update once and then apt-get install for the missing ones.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build g++ clang pkg-config git python3
  # compiler cache (used by the build when present)
  ccache
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # dependencies of the library
  libopencore-amrnb-dev libavcodec-dev libavutil-dev
  libgsm1-dev libgsm-tools
  # independent oracles used by the tests and benchmarks
  ffmpeg sox libsox-fmt-all libsndfile1-dev sndfile-programs libfftw3-dev
  libswresample-dev libvolk2-dev qemu-user
  python3-mutagen python3-scipy python3-numpy libliquid-dev
  libmpg123-dev mpg123
  lame mp3val faad libavcodec-extra
  libsoxr-dev libsamplerate0-dev
  libvo-aacenc-dev
  libflac-dev flac espeak-ng
  libfaad-dev
  libavfilter-dev libebur128-dev
  rubberband-cli librubberband-dev soundstretch libsoundtouch-dev
  # the simulated audio device's optional ALSA output
  libasound2-dev
  # command timing for the benchmark notes
  hyperfine
)

# The Windows cross-build (the windows preset) adds its toolchain, Wine to run
# the tests and GoogleTest's sources; only asked for with "setup.sh windows".
if [ "${1:-}" = "windows" ]; then
  PACKAGES+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 googletest)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg -s "$p" >/dev/null 2>&1; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"

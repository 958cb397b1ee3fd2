#!/usr/bin/env bash
# Sets up the machine, builds one preset (release by default) and runs the
# whole test suite. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
preset="${1:-release}"
shift || true
scripts/build.sh "$preset"
cd "build/$preset"
ctest --output-on-failure --no-tests=error -j "$(nproc)" "$@"

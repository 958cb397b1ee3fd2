#!/usr/bin/env bash
# Sets up the machine, builds the library and runs the example programs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
bin=build/release
"$bin/examples/tvx_exports_demo" "$bin/lib/libTonivex.so" include/Tonivex/Tonivex.def
"$bin/examples/tvx_convert_pcm"
"$bin/examples/tvx_au_info" "${TMPDIR:-/tmp}/tvx_au_info.au"

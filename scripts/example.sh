#!/usr/bin/env bash
# Sets up the machine, builds the library and runs the example programs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
bin=build/release
# The main example: a generated tone converted between file types and data
# formats with tvconvert.
work="${TMPDIR:-/tmp}/tvx_example"
mkdir -p "$work"
"$bin/examples/tvconvert" --help
"$bin/examples/tvconvert" --tone "$work/tone.au"
"$bin/examples/tvconvert" -d s24 "$work/tone.au" "$work/tone.oxf"
"$bin/examples/tvconvert" -f au -d f32 -c 1 "$work/tone.oxf" "$work/tone-mono.au"
"$bin/examples/tvconvert" "$work/tone.au" "$work/tone.wav"
# AAC: an M4A file at the encoder's bit rate and ADTS at 96 kbit/s.
"$bin/examples/tvconvert" -d aac "$work/tone.wav" "$work/tone.m4a"
"$bin/examples/tvconvert" -d aac -b 96000 "$work/tone.wav" "$work/tone.aac"
# An MP3 made by lame decoded to WAVE and OXF through the built-in decoder.
if command -v lame >/dev/null 2>&1; then
  lame --quiet -V 4 "$work/tone.wav" "$work/tone.mp3"
  "$bin/examples/tvconvert" "$work/tone.mp3" "$work/tone-decoded.wav"
  "$bin/examples/tvconvert" -d f32 "$work/tone.mp3" "$work/tone-decoded.oxf"
fi
"$bin/examples/tvx_exports_demo" "$bin/lib/libTonivex.so" include/Tonivex/Tonivex.def
"$bin/examples/tvx_convert_pcm"
"$bin/examples/tvx_au_info" "${TMPDIR:-/tmp}/tvx_au_info.au"
# A WAVE file (and the MP3 when lame made one) rendered offline through an
# audio queue with aqplay.
"$bin/examples/aqplay" --offline "$work/tone-queue.wav" "$work/tone.wav"
if [ -f "$work/tone.mp3" ]; then
  "$bin/examples/aqplay" --offline "$work/tone-queue-mp3.wav" "$work/tone.mp3"
fi

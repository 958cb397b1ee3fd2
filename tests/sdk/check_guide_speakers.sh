#!/usr/bin/env bash
# The multichannel program of the ExtAudioFile guide over ffmpeg's WAVE
# files of 3 to 7 channels: ffmpeg finds every tone of the AAC file it
# writes on its speaker.
# Usage: check_guide_speakers.sh <program> <scratch dir>
set -uo pipefail
program="$1" dir="$2"
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
speakers="$py $(dirname "$0")/speaker_check.py"
mkdir -p "$dir"
failures=0
for layout in 3.0 quad 5.0 5.1 "6.1(back)"; do
  $speakers make "$layout" "$dir/in.wav" &&
    "$program" "$dir/in.wav" "$dir/out.m4a" >/dev/null &&
    $speakers check "$dir/out.m4a" "$layout" || { echo "FAIL: $layout"; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ] && echo "every layout kept its speakers"
exit $((failures != 0))

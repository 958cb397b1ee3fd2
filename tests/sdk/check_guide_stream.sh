#!/usr/bin/env bash
# The AudioFileStream guide's program on ffmpeg's AAC .m4a files: with the
# movie box first (-movflags +faststart) it parses every packet ffprobe
# counts; an ordinary one, the movie box after the audio, fails with 'optm'
# and says to open it as a file.
# Usage: check_guide_stream.sh <program> <scratch dir> [emulator]
set -uo pipefail
program=("$1")
dir="$2"
[ -n "${3:-}" ] && program=("$3" "$1")
mkdir -p "$dir"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
sox -n -r 44100 -c 2 -b 16 "$dir/tone.wav" synth 3 sine 440 sine 660 vol 0.5 || exit 1
ffmpeg -v error -y -i "$dir/tone.wav" -c:a aac -b:a 128k "$dir/ordinary.m4a" || exit 1
ffmpeg -v error -y -i "$dir/ordinary.m4a" -c copy -movflags +faststart "$dir/faststart.m4a" || exit 1
packets=$(ffprobe -v error -select_streams a:0 -show_entries stream=nb_frames -of csv=p=0 "$dir/faststart.m4a")
"${program[@]}" "$dir/faststart.m4a" > "$dir/faststart.out" 2>&1 || fail "faststart: $(cat "$dir/faststart.out")"
grep -q "^2 channels at 44100 Hz: $packets packets" "$dir/faststart.out" ||
  fail "faststart: not the $packets packets ffprobe counts: $(cat "$dir/faststart.out")"
"${program[@]}" "$dir/ordinary.m4a" > "$dir/ordinary.out" 2> "$dir/ordinary.err"
status=$?
[ $status -eq 1 ] || fail "ordinary: status $status"
grep -q "(status 'optm'): open it as a file" "$dir/ordinary.err" ||
  fail "ordinary: 'optm' not named: $(cat "$dir/ordinary.err")"
exit $((failures != 0))

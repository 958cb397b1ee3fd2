#!/usr/bin/env bash
# tvconvert.exe under Wine against the Linux tvconvert of the same sources:
# the test tone, its conversions into several file types and data formats
# (PCM, companded, lossless, a rate and channel change) and an MP3 made by
# lame decoded to WAVE must come out byte for byte the same. Paths are given
# absolute (Wine maps them onto its drive of the root directory): Pellan's
# URLs take POSIX paths only, so a Windows relative or drive-letter path is
# not resolved yet.
# Usage: compare_tvconvert.sh <wine> <tvconvert.exe> <Linux tvconvert> <scratch dir>
set -uo pipefail
wine="$1" win=$(realpath "$2") linux=$(realpath "$3") dir=$(realpath -m "$4")
rm -rf "$dir"
mkdir -p "$dir/win" "$dir/linux"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run <label> <output> <args...>: both programs, each with its own output
# directory (@ in an argument stands for it), outputs compared.
run() {
  local label="$1" out="$2"; shift 2
  "$linux" -q "${@//@/$dir/linux}" >"$dir/linux.log" 2>&1 || fail "$label: Linux tvconvert: status $? ($(cat "$dir/linux.log"))"
  WINEDEBUG=-all "$wine" "$win" -q "${@//@/$dir/win}" >"$dir/win.log" 2>&1 || fail "$label: tvconvert.exe: status $? ($(cat "$dir/win.log"))"
  if [ "${compare:-1}" = 0 ] && [ -s "$dir/linux/$out" ] && [ -s "$dir/win/$out" ]; then
    echo "$label -> written ($(stat -c %s "$dir/linux/$out") and $(stat -c %s "$dir/win/$out") bytes)"
  elif [ -s "$dir/linux/$out" ] && cmp -s "$dir/linux/$out" "$dir/win/$out"; then
    echo "$label -> same $(stat -c %s "$dir/linux/$out") bytes"
  else
    fail "$label: $out differs ($(cmp "$dir/linux/$out" "$dir/win/$out" 2>&1 | head -1))"
  fi
}

run "--tone" tone.au --tone @/tone.au
run "tone to 16-bit WAVE" tone.wav -d s16 @/tone.au @/tone.wav
run "tone to 24-bit AIFF" tone-s24.aiff -d s24 @/tone.au @/tone-s24.aiff
run "tone to u-law WAVE" tone-ulaw.wav -d ulaw @/tone.au @/tone-ulaw.wav
run "tone to float WAVE" tone-f32.wav -d f32 @/tone.au @/tone-f32.wav
# An M4A file carries its creation time, so the lossless file is compared
# through what it decodes to.
compare=0 run "tone to lossless" tone-lossless.m4a -d lossless @/tone.wav @/tone-lossless.m4a
run "lossless back to WAVE" tone-back.wav -d s16 @/tone-lossless.m4a @/tone-back.wav
run "tone at 22050 Hz mono" tone-22k.wav -d s16 -r 22050 -c 1 @/tone.au @/tone-22k.wav

# An MP3 from an independent encoder, copied to both directories.
sox -n -r 44100 -c 2 -b 16 "$dir/mp3.wav" synth 3 sine 440 sine 660 vol 0.5 &&
  lame --quiet -b 128 "$dir/mp3.wav" "$dir/linux/in.mp3" && cp "$dir/linux/in.mp3" "$dir/win/in.mp3" ||
  fail "cannot make the MP3 with sox and lame"
run "MP3 to WAVE" mp3.wav @/in.mp3 @/mp3.wav

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "tvconvert.exe and the Linux tvconvert agree"

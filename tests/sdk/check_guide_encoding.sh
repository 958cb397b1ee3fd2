#!/usr/bin/env bash
# The ExtAudioFile guide's programs as an encoding user runs them:
# - the first program on an AAC file whose packets are damaged half-way:
#   status 1, the 'nope' of the read named, and no half-written output;
# - the AAC program on a 96 kHz WAVE: encoded at 48 kHz, the nearest rate
#   AAC takes (ffprobe), holding the input's 2 s; with a bit rate of
#   192000: ffprobe's bit rate within 10 %; with one the encoder does not
#   offer: status 1 and no output;
# - the lossless program on 16- and 24-bit WAVE files: smaller than the
#   WAVE, and decoded (tvconvert) to the same samples as sox reads.
# Usage: check_guide_encoding.sh <first> <aac> <lossless> <tvconvert>
#        <scratch dir> [emulator]
set -uo pipefail
first=("$1") aac=("$2") lossless=("$3") tvconvert=("$4")
dir="$5"
if [ -n "${6:-}" ]; then
  first=("$6" "$1") aac=("$6" "$2") lossless=("$6" "$3") tvconvert=("$6" "$4")
fi
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
mkdir -p "$dir"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
probe() { ffprobe -v error -select_streams a:0 -show_entries "stream=$1" -of csv=p=0 "$2"; }

# Damaged packets in the middle of an ffmpeg AAC file.
sox -R -n -r 44100 -c 2 -b 16 "$dir/noise.wav" synth 3 pinknoise vol 0.3 || exit 1
ffmpeg -v error -y -i "$dir/noise.wav" -c:a aac -b:a 128k "$dir/damaged.m4a" || exit 1
$py - "$dir/damaged.m4a" <<'PYEOF' || exit 1
import random, sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.find(b'mdat') + 20000
r = random.Random(1)
data[at:at + 10000] = bytes(r.randrange(256) for _ in range(10000))
open(sys.argv[1], 'wb').write(data)
PYEOF
rm -f "$dir/damaged.wav"
"${first[@]}" "$dir/damaged.m4a" "$dir/damaged.wav" > /dev/null 2> "$dir/damaged.err"
status=$?
[ $status -eq 1 ] || fail "damaged input: status $status"
[ -e "$dir/damaged.wav" ] && fail "damaged input: a half-written output is left ($(stat -c %s "$dir/damaged.wav") bytes)"
grep -q "conversion failed (status 'nope')" "$dir/damaged.err" ||
  fail "damaged input: the status is not named: $(cat "$dir/damaged.err")"

# AAC at the nearest rate it takes, and at a bit rate.
sox -R -n -r 96000 -c 2 -b 24 "$dir/96k.wav" synth 2 pinknoise vol 0.3 || exit 1
rm -f "$dir/96k.m4a"
"${aac[@]}" "$dir/96k.wav" "$dir/96k.m4a" > "$dir/96k.out" 2>&1 || fail "96 kHz: $(cat "$dir/96k.out")"
[ "$(probe sample_rate "$dir/96k.m4a")" = 48000 ] || fail "96 kHz: not encoded at 48000 Hz"
"${tvconvert[@]}" -q -d f32 "$dir/96k.m4a" "$dir/96k-read.wav" &&
  [ "$(soxi -s "$dir/96k-read.wav")" = 96000 ] || fail "96 kHz: does not read back as 2 s at 48 kHz"
"${aac[@]}" "$dir/noise.wav" "$dir/192k.m4a" 192000 > "$dir/192k.out" 2>&1 || fail "192000 bit/s: $(cat "$dir/192k.out")"
rate=$(probe bit_rate "$dir/192k.m4a")
echo "set 192000 bit/s, ffprobe says ${rate:-nothing}"
awk -v r="${rate:-0}" 'BEGIN { exit !(r >= 192000 * 0.9 && r <= 192000 * 1.1) }' ||
  fail "192000 bit/s: ffprobe's bit rate is ${rate:-none}"
rm -f "$dir/1k.m4a"
"${aac[@]}" "$dir/noise.wav" "$dir/1k.m4a" 1000 > /dev/null 2> "$dir/1k.err"
status=$?
[ $status -eq 1 ] && [ ! -e "$dir/1k.m4a" ] || fail "1000 bit/s: status $status, output left: $(ls "$dir/1k.m4a" 2>&1)"

# Lossless at the input's depth.
for bits in 16 24; do
  sox -R -n -r 48000 -c 2 -b "$bits" "$dir/in$bits.wav" synth 3 pinknoise vol 0.3 || exit 1
  "${lossless[@]}" "$dir/in$bits.wav" "$dir/l$bits.m4a" > "$dir/l$bits.out" 2>&1 ||
    { fail "lossless $bits-bit: $(cat "$dir/l$bits.out")"; continue; }
  wave=$(stat -c %s "$dir/in$bits.wav") packed=$(stat -c %s "$dir/l$bits.m4a")
  echo "lossless $bits-bit: $packed bytes from a $wave-byte WAVE"
  [ "$packed" -lt "$wave" ] || fail "lossless $bits-bit: $packed bytes, the WAVE $wave"
  "${tvconvert[@]}" -q -d "s$bits" "$dir/l$bits.m4a" "$dir/l$bits-read.wav" &&
    sox "$dir/in$bits.wav" -t s32 "$dir/l$bits-ref.raw" && sox "$dir/l$bits-read.wav" -t s32 "$dir/l$bits-got.raw" &&
    cmp -s "$dir/l$bits-ref.raw" "$dir/l$bits-got.raw" || fail "lossless $bits-bit: does not decode to the input"
done
exit $((failures != 0))

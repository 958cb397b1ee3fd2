#!/bin/bash
# aqplay as a user runs it.
#   check_aqplay.sh AQPLAY WORKDIR play OUTPUT   plays a 5 s WAVE with
#       TVX_AUDIO_OUTPUT=OUTPUT: it returns after 5-6 s (besides the time the
#       program takes to start) with status 0, writes nothing to standard
#       output and no log notes to standard error.
#   check_aqplay.sh AQPLAY WORKDIR offline        renders PCM files of 1-8
#       channels, 16-bit, 24-bit and float, at 8-192 kHz: bit-exact with sox
#       over the whole file and of the same length; a lame MP3 and an ffmpeg
#       AAC file: the source's length, aligned with ffmpeg's decode (lag 0)
#       at 115 dB (MP3) and 75 dB (AAC) or more. Standard output holds the
#       result line only; standard error holds no log notes, unless aqplay
#       is given -v, which shows the queue's notes there. A missing file
#       and one that is not audio: status 1 and one line naming the status
#       with its four-character code.
set -u
aqplay=$1
work=$2
mode=$3
mkdir -p "$work"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The SNR in dB of raw float file $2 against $1 over the length of $2, with
# no shift between them.
snr() {
  python3 - "$1" "$2" <<'EOF'
import array, math, sys
ref = array.array('f'); got = array.array('f')
with open(sys.argv[1], 'rb') as f: ref.frombytes(f.read())
with open(sys.argv[2], 'rb') as f: got.frombytes(f.read())
n = min(len(ref), len(got))
signal = sum(x * x for x in ref[:n])
noise = sum((a - b) * (a - b) for a, b in zip(ref[:n], got[:n]))
print(200.0 if noise == 0 else 10 * math.log10(signal / noise))
EOF
}

if [ "$mode" = play ]; then
  output=$4
  sox -n -r 44100 -c 2 -b 16 "$work/five.wav" synth 5 sine 440 vol 0.3 || exit 1
  # What starting the program and loading the library take (long under a
  # sanitizer) is not playing time.
  start=$(date +%s.%N)
  "$aqplay" --help > /dev/null 2>&1
  end=$(date +%s.%N)
  launch=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  start=$(date +%s.%N)
  TVX_AUDIO_OUTPUT=$output timeout 30 "$aqplay" "$work/five.wav" > "$work/play.out" 2> "$work/play.err"
  status=$?
  end=$(date +%s.%N)
  elapsed=$(awk -v a="$start" -v b="$end" -v l="$launch" 'BEGIN { printf "%.3f", b - a - l }')
  [ $status -eq 0 ] || fail "aqplay on \"$output\" exited $status"
  if awk -v t="$elapsed" 'BEGIN { exit !(t < 5.0 || t > 6.0) }'; then
    fail "aqplay on \"$output\" took ${elapsed}s for 5 s"
  fi
  [ -s "$work/play.out" ] && fail "aqplay wrote to standard output: $(head -c 200 "$work/play.out")"
  grep -q ' NOTE: ' "$work/play.err" && fail "aqplay logged notes without -v: $(grep -m 2 ' NOTE: ' "$work/play.err")"
  echo "played 5 s on \"$output\" in ${elapsed}s (after ${launch}s of start-up)"
elif [ "$mode" = offline ]; then
  # rate channels bits encoding
  while read -r rate channels bits encoding; do
    name="pcm-$rate-$channels-$bits-$encoding"
    sox -n -r "$rate" -c "$channels" -b "$bits" -e "$encoding" "$work/$name.wav" synth 1.37 whitenoise vol 0.5 \
      2> /dev/null || { fail "$name: sox"; continue; }
    "$aqplay" --offline "$work/$name-out.wav" "$work/$name.wav" > "$work/$name.out" 2> "$work/$name.err" ||
      { fail "$name: aqplay exited $?"; continue; }
    [ "$(wc -l < "$work/$name.out")" = 1 ] && grep -q "^aqplay: [0-9]* frames rendered to" "$work/$name.out" ||
      fail "$name: standard output is not the result line alone: $(head -c 200 "$work/$name.out")"
    grep -q ' NOTE: ' "$work/$name.err" && fail "$name: notes without -v: $(grep -m 2 ' NOTE: ' "$work/$name.err")"
    sox "$work/$name.wav" -t f32 "$work/$name-ref.raw"
    sox "$work/$name-out.wav" -t f32 "$work/$name-got.raw"
    cmp -s "$work/$name-ref.raw" "$work/$name-got.raw" ||
      fail "$name: differs from sox ($(stat -c %s "$work/$name-ref.raw") vs $(stat -c %s "$work/$name-got.raw") bytes)"
  done <<'EOF'
8000 1 16 signed-integer
11025 2 24 signed-integer
44100 2 16 signed-integer
48000 6 24 signed-integer
48000 6 32 floating-point
96000 3 32 floating-point
192000 8 24 signed-integer
22050 5 16 signed-integer
EOF
  # Files it cannot open: status 1, nothing on standard output, and one line
  # on standard error that names the file, the reason and the status with
  # its four-character code, the code being the number's four bytes.
  echo "not audio" > "$work/text.wav"
  for input in "$work/missing.wav" "$work/text.wav"; do
    "$aqplay" --offline "$work/never.wav" "$input" > "$work/open.out" 2> "$work/open.err"
    status=$?
    [ $status -eq 1 ] || fail "$input: aqplay exited $status"
    [ -s "$work/open.out" ] && fail "$input: aqplay wrote to standard output"
    line=$(cat "$work/open.err")
    python3 - "$input" "$line" <<'PYEOF' || fail "$input: not one line with the status's code: $line"
import re, struct, sys
m = re.fullmatch(r"aqplay: cannot open (.*): (.+) \(status (-?[0-9]+) '(.{4})'\)", sys.argv[2])
sys.exit(0 if m and m.group(1) == sys.argv[1] and
         struct.pack('>i', int(m.group(3))).decode('latin-1') == m.group(4) else 1)
PYEOF
    echo "$line"
  done
  # -v: the queue's notes (its stop and disposal among them) on standard
  # error, the result line alone on standard output, the same output file.
  name="pcm-44100-2-16-signed-integer"
  "$aqplay" -v --offline "$work/$name-v.wav" "$work/$name.wav" > "$work/$name-v.out" 2> "$work/$name-v.err" ||
    fail "-v: aqplay exited $?"
  grep -q ' NOTE: .*AudioQueueStop ' "$work/$name-v.err" ||
    fail "-v: no queue notes: $(head -c 200 "$work/$name-v.err")"
  [ "$(wc -l < "$work/$name-v.out")" = 1 ] || fail "-v: standard output is not the result line alone"
  cmp -s "$work/$name-out.wav" "$work/$name-v.wav" || fail "-v: the output differs from the run without -v"
  sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 2.1 sine 440 sine 1250 vol 0.5 || exit 1
  lame --quiet -b 192 "$work/tone.wav" "$work/tone.mp3" || fail "lame"
  ffmpeg -v error -y -i "$work/tone.wav" -c:a aac -b:a 192k -aac_pns 0 "$work/tone.m4a" || fail "ffmpeg aac"
  frames=$(soxi -s "$work/tone.wav")
  for case in "mp3 115" "m4a 75"; do
    set -- $case
    "$aqplay" --offline "$work/$1-out.wav" "$work/tone.$1" > "$work/$1.out" 2> "$work/$1.err" ||
      { fail "$1: aqplay exited $?"; continue; }
    grep -q ' NOTE: ' "$work/$1.err" && fail "$1: notes without -v: $(grep -m 2 ' NOTE: ' "$work/$1.err")"
    got=$(soxi -s "$work/$1-out.wav")
    [ "$got" = "$frames" ] || fail "$1: $got frames, the source has $frames"
    ffmpeg -v error -y -i "$work/tone.$1" -f f32le -ac 2 "$work/$1-ref.raw" || { fail "$1: ffmpeg decode"; continue; }
    sox "$work/$1-out.wav" -t f32 "$work/$1-got.raw"
    ffmpegFrames=$(($(stat -c %s "$work/$1-ref.raw") / 8))
    [ "$ffmpegFrames" -ge "$got" ] || fail "$1: longer than ffmpeg's decode ($got vs $ffmpegFrames)"
    db=$(snr "$work/$1-ref.raw" "$work/$1-got.raw")
    echo "$1: $got frames, $db dB against ffmpeg at lag 0"
    awk -v d="$db" -v m="$2" 'BEGIN { exit !(d >= m) }' || fail "$1: $db dB against ffmpeg, below $2"
  done
else
  echo "unknown mode $mode"
  exit 2
fi
[ $failures -eq 0 ] || exit 1
exit 0

#!/usr/bin/env bash
# tvconvert tried as a new user would: --help, every data format it lists,
# an MP3 to WAVE with progress on a pseudo-terminal and none when piped, and
# the failures that must give one clear line, status 1 and no output file.
# Usage: check_tvconvert.sh <tvconvert> <scratch dir> <cache dir> [sanitized]
set -uo pipefail
tv="$1" dir="$2" cache="$3" sanitized="${4:-}"
rm -rf "$dir"
mkdir -p "$dir" "$cache"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect_failure <label> <output that must not exist afterwards> <args...>
# The command ends with status 1 and one line on standard error that starts
# with "tvconvert: ".
expect_failure() {
  local label="$1" output="$2"; shift 2
  "$tv" "$@" >"$dir/stdout" 2>"$dir/stderr"
  local rc=$?
  [ "$rc" -eq 1 ] || fail "$label: status $rc, not 1"
  one_message "$label"
  [ ! -e "$output" ] || fail "$label: left $output behind"
  echo "$label -> $(grep '^tvconvert: ' "$dir/stderr")"
}

# Standard error holds one line of the tool's own; the rest, if any, are the
# library's log lines ("hh:mm:ss.mmm LEVEL: ...").
one_message() {
  local own others
  own=$(grep -c '^tvconvert: ' "$dir/stderr")
  others=$(grep -v '^tvconvert: ' "$dir/stderr" | grep -cvE '^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} [A-Z]+:')
  [ "$own" -eq 1 ] && [ "$others" -eq 0 ] || fail "$1: not one line: $(cat "$dir/stderr")"
}

# ---- --help lists what the library reports it can write
"$tv" --help >"$dir/help" 2>&1 || fail "--help: status $?"
for want in "'WAVE'" "'NeXT'" "'AIFF'" "'oxff'" "'lpcm'" "'ulaw'" "'alaw'" "File types" "Data formats"; do
  grep -qF "$want" "$dir/help" || fail "--help does not list $want"
done
# The data format names: the first column of the formats section, with the
# PCM row's six names.
formats=$(sed -n '/^Data formats/,$p' "$dir/help" | tail -n +2 |
  awk '/'"'"'lpcm'"'"'/ { print "s8 s16 s24 s32 f32 f64"; next } { print $1 }')
[ -n "$formats" ] || fail "--help lists no data formats"

# ---- every listed data format: converted, or refused cleanly
"$tv" -q --tone "$dir/tone.au" || fail "--tone: status $?"
for f in $formats; do
  out="$dir/tone-$f.oxf"
  if "$tv" -q -d "$f" "$dir/tone.au" "$out" >"$dir/stdout" 2>"$dir/stderr"; then
    [ -s "$out" ] || fail "-d $f: no output"
    # Read back through the library into WAVE, checked by an independent reader.
    "$tv" -q -d s16 "$out" "$dir/back-$f.wav" 2>"$dir/stderr" || fail "-d $f: cannot read the output back"
    # The speech codecs take mono only, and get the tone mixed down.
    want=2
    case "$f" in ilbc | ilbc30 | qclp) want=1 ;; esac
    [ "$(soxi -c "$dir/back-$f.wav" 2>/dev/null)" = "$want" ] || fail "-d $f: the output read back has not $want channels"
    echo "-d $f -> converted"
  else
    rc=$?
    [ "$rc" -eq 1 ] || fail "-d $f: status $rc"
    one_message "-d $f"
    [ ! -e "$out" ] || fail "-d $f: a failed conversion left its output"
    echo "-d $f -> $(grep '^tvconvert: ' "$dir/stderr")"
  fi
done
# The PCM and companded formats into WAVE, as sox reads them.
for pair in "s16:16-bit Signed Integer PCM" "s24:24-bit Signed Integer PCM" "s32:32-bit Signed Integer PCM" \
            "f32:32-bit Floating Point PCM" "f64:64-bit Floating Point PCM" "ulaw:u-law" "alaw:A-law"; do
  f="${pair%%:*}" encoding="${pair#*:}"
  "$tv" -q -d "$f" "$dir/tone.au" "$dir/pcm-$f.wav" || { fail "-d $f into WAVE: status $?"; continue; }
  soxi "$dir/pcm-$f.wav" | grep -q "Sample Encoding: .*$encoding" || fail "-d $f: sox does not read $encoding"
  [ "$(soxi -s "$dir/pcm-$f.wav")" = 44100 ] || fail "-d $f: not 44100 frames"
done
# Four-character codes and -f names work as well as short names and extensions.
"$tv" -q -f WAVE -d "ulaw" "$dir/tone.au" "$dir/by-code.out" || fail "-f WAVE: status $?"
soxi "$dir/by-code.out" 2>/dev/null | grep -q "u-law" || fail "-f WAVE -d ulaw: not a u-law WAVE file"

# "lossless" names the lossless codec; 16-bit PCM through an M4A file comes
# back bit-identical and smaller.
"$tv" -q -d s16 "$dir/tone.au" "$dir/lossless-in.wav" &&
  "$tv" -q -d lossless "$dir/lossless-in.wav" "$dir/lossless.m4a" &&
  "$tv" -q -d s16 "$dir/lossless.m4a" "$dir/lossless-back.wav" || fail "-d lossless: status $?"
[ "$(sox "$dir/lossless-in.wav" -t s16 - | md5sum)" = "$(sox "$dir/lossless-back.wav" -t s16 - | md5sum)" ] ||
  fail "-d lossless: the samples read back differ"
[ "$(stat -c %s "$dir/lossless.m4a")" -lt "$(stat -c %s "$dir/lossless-in.wav")" ] ||
  fail "-d lossless: the file is not smaller than the PCM"

# ---- an MP3 to WAVE: progress on a terminal only
# A long stream, so that decoding takes longer than a moment; made once.
seconds=600
[ -n "$sanitized" ] && seconds=120
mp3="$cache/long-$seconds.mp3"
if [ ! -s "$mp3" ]; then
  sox -n -r 44100 -c 2 -b 16 "$cache/long.wav" synth "$seconds" sine 440 sine 660 vol 0.5 &&
    lame --quiet -q 9 -b 128 "$cache/long.wav" "$mp3.tmp" && mv "$mp3.tmp" "$mp3"
  rm -f "$cache/long.wav"
fi
expected=$((seconds * 44100))
script -qec "'$tv' '$mp3' '$dir/tty.wav'" "$dir/typescript" >/dev/null 2>&1 || fail "MP3 on a terminal: status $?"
grep -q "tvconvert: *[0-9]*%" "$dir/typescript" || fail "no progress shown on a terminal"
grep -q "100%" "$dir/typescript" || fail "the progress does not end at 100%"
[ "$(soxi -s "$dir/tty.wav")" = "$expected" ] || fail "MP3 to WAVE: $(soxi -s "$dir/tty.wav") frames, not $expected"
"$tv" "$mp3" "$dir/piped.wav" 2>"$dir/stderr" | cat >/dev/null
[ ! -s "$dir/stderr" ] || fail "progress or messages on a pipe: $(cat -v "$dir/stderr")"
script -qec "'$tv' -q '$mp3' '$dir/quiet.wav'" "$dir/typescript-quiet" >/dev/null 2>&1 || fail "-q: status $?"
! grep -q "%" "$dir/typescript-quiet" || fail "-q still shows progress"
cmp -s "$dir/tty.wav" "$dir/piped.wav" || fail "the terminal and the piped conversions differ"
echo "MP3 to WAVE -> $expected frames, progress only on the terminal"
# Interrupted midway (once the output exists): status 1 and the partial
# output removed.
"$tv" -q "$mp3" "$dir/interrupted.wav" 2>"$dir/stderr" &
pid=$!
for _ in $(seq 200); do
  [ -e "$dir/interrupted.wav" ] && break
  sleep 0.05
done
kill -INT "$pid"
wait "$pid"
rc=$?
[ "$rc" -eq 1 ] || fail "interrupted: status $rc, not 1"
[ ! -e "$dir/interrupted.wav" ] || fail "an interrupted conversion left its output"
echo "interrupted -> $(cat "$dir/stderr")"

# ---- failures: one line, status 1, no output file
echo "not audio" >"$dir/notes.wav"
expect_failure "missing input" "$dir/o1.wav" "$dir/missing.mp3" "$dir/o1.wav"
expect_failure "unwritable output" "$dir/no-such-dir/o2.wav" "$dir/tone.au" "$dir/no-such-dir/o2.wav"
mkdir -p "$dir/taken.wav"
"$tv" -q "$dir/tone.au" "$dir/taken.wav" 2>"$dir/stderr"
[ $? -eq 1 ] && [ -d "$dir/taken.wav" ] || fail "an output that is a directory"
expect_failure "unknown type (-f)" "$dir/o3.wav" -f xyz "$dir/tone.au" "$dir/o3.wav"
expect_failure "unknown type (extension)" "$dir/o4.xyz" "$dir/tone.au" "$dir/o4.xyz"
expect_failure "unknown data format" "$dir/o5.wav" -d nosuch "$dir/tone.au" "$dir/o5.wav"
expect_failure "input not audio" "$dir/o6.au" "$dir/notes.wav" "$dir/o6.au"
expect_failure "format the type cannot hold" "$dir/o7.aiff" -d f32 "$dir/tone.au" "$dir/o7.aiff"
# A failure before the output is made leaves an existing output alone, and
# the output may not be the input.
echo "keep" >"$dir/existing.wav"
"$tv" -q "$dir/missing.mp3" "$dir/existing.wav" 2>/dev/null
[ "$(cat "$dir/existing.wav")" = keep ] || fail "a failed open touched the existing output"
cp "$dir/tone.au" "$dir/self.au"
"$tv" -q "$dir/self.au" "$dir/self.au" 2>/dev/null && fail "converting a file onto itself succeeded"
cmp -s "$dir/tone.au" "$dir/self.au" || fail "converting a file onto itself damaged it"

"$tv" >/dev/null 2>&1; [ $? -eq 2 ] || fail "no arguments: not status 2"
"$tv" -x a b >/dev/null 2>&1; [ $? -eq 2 ] || fail "an unknown option: not status 2"

py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3

# convert <label> <args...>: a conversion that must succeed
convert() {
  local label="$1"; shift
  "$tv" -q "$@" 2>"$dir/stderr" || fail "$label: status $?: $(grep '^tvconvert' "$dir/stderr")"
}

# ---- the library takes paths of at most 259 characters, counted once they
# are absolute: a file that exists at 260 is named as such a path, as an
# input, an output and a short name in a deep directory; 259 converts.
adir=$(cd "$dir" && pwd -P)
deep="$adir/long"
while [ ${#deep} -lt 200 ]; do deep="$deep/$(printf 'd%.0s' $(seq 40))"; done
mkdir -p "$deep"
# A name whose path "$deep/<name>.wav" is $1 characters long.
name_of() { printf 'f%.0s' $(seq $(($1 - ${#deep} - 5))); }
if [ $((259 - ${#deep} - 5)) -ge 1 ]; then
  long=$(name_of 260) fits=$(name_of 259)
  "$tv" -q "$dir/tone.au" "$dir/tone-in.wav" || fail "tone to WAVE: status $?"
  cp "$dir/tone-in.wav" "$deep/$long.wav"
  cp "$dir/tone-in.wav" "$deep/$fits.wav"
  expect_failure "input path of 260 characters" "$dir/o20.wav" "$deep/$long.wav" "$dir/o20.wav"
  grep -q ": cannot open the input: the path is longer than 259 characters (260 as an absolute path)" "$dir/stderr" ||
    fail "input path of 260 characters: the line does not say so"
  rm -f "$deep/$long.wav" "$deep/$fits.wav"
  expect_failure "output path of 260 characters" "$deep/$long.wav" "$dir/tone.au" "$deep/$long.wav"
  grep -q ": cannot create the output: the path is longer than 259 characters (260 as an absolute path)" "$dir/stderr" ||
    fail "output path of 260 characters: the line does not say so"
  "$tv" -q "$dir/tone.au" "$deep/$fits.wav" 2>"$dir/stderr" || fail "an output path of 259 characters: $(cat "$dir/stderr")"
  "$tv" -q "$deep/$fits.wav" "$dir/o22.wav" 2>"$dir/stderr" || fail "an input path of 259 characters: $(cat "$dir/stderr")"
  cp "$dir/tone-in.wav" "$deep/$long.wav"
  (cd "$deep" && "$tv" -q "$long.wav" "$adir/o21.wav") 2>"$dir/stderr"
  grep -q "^tvconvert: $long.wav: .*longer than 259 characters (260 as an absolute path)" "$dir/stderr" ||
    fail "a short name of 260 characters as an absolute path: $(cat "$dir/stderr")"
else
  echo "paths of 260 characters: not checked (the scratch directory's path is too long)"
fi

# ---- a WAVE file cut short converts what it holds (as sox reads it), with
# one warning naming the frames its header promises and it lacks; whole
# files, and ffmpeg's to a pipe (a data length it could not go back to
# write), give none.
sox -n -r 44100 -c 2 -b 16 "$dir/whole.wav" synth 1 sine 440 sine 660 vol 0.5
for bytes in 100044 100045 48; do
  head -c "$bytes" "$dir/whole.wav" >"$dir/cut.wav"
  held=$(($(sox "$dir/cut.wav" -t s16 - 2>/dev/null | wc -c) / 4))
  "$tv" -q "$dir/cut.wav" "$dir/cut-out.wav" >"$dir/stdout" 2>"$dir/stderr" || { fail "WAVE cut at $bytes bytes: status $?"; continue; }
  [ "$(grep -c '^tvconvert: ' "$dir/stderr")" = 1 ] &&
    grep -q "^tvconvert: $dir/cut.wav: warning: the file is cut short: it lacks $((44100 - held)) of the 44100 frames its header promises; the $held it holds are converted$" "$dir/stderr" ||
    fail "WAVE cut at $bytes bytes: not one warning for $((44100 - held)) frames: $(cat "$dir/stderr")"
  [ "$(soxi -s "$dir/cut-out.wav")" = "$held" ] || fail "WAVE cut at $bytes bytes: not the $held frames sox reads"
  echo "WAVE cut at $bytes bytes -> $(cat "$dir/stderr")"
done
ffmpeg -v error -f lavfi -i 'sine=frequency=440:duration=1' -f wav - | cat >"$dir/piped.wav"
for file in whole.wav piped.wav; do
  "$tv" -q "$dir/$file" "$dir/o23.wav" 2>"$dir/stderr" || fail "$file: status $?"
  [ ! -s "$dir/stderr" ] || fail "$file: $(cat "$dir/stderr")"
done

# ---- an empty input is named as one
: >"$dir/empty.wav"
expect_failure "empty input" "$dir/o24.wav" "$dir/empty.wav" "$dir/o24.wav"
grep -q ": cannot open the input: the file is empty (" "$dir/stderr" || fail "empty input: the line does not say so"

# ---- -b and -r outside what the encoder and the sample-rate converter
# take: the line names the range, and the ends of the range convert.
expect_failure "-b 5 into AAC" "$dir/o25.m4a" -b 5 "$dir/tone.au" "$dir/o25.m4a"
range=$(sed -n 's/.*AAC at 44100 Hz and 2 channels takes \([0-9]*\) to \([0-9]*\) bits per second, not 5 (.*/\1 \2/p' "$dir/stderr")
[ -n "$range" ] || fail "-b 5 into AAC: the line names no range"
for bits in $range; do
  convert "-b $bits into AAC" -b "$bits" "$dir/tone.au" "$dir/o26.m4a"
done
for pair in s16:wav lossless:m4a; do
  expect_failure "-b 96000 -d ${pair%:*}" "$dir/o27.${pair#*:}" -b 96000 -d "${pair%:*}" "$dir/tone.au" "$dir/o27.${pair#*:}"
  grep -q "has no bit rate to choose" "$dir/stderr" || fail "-b 96000 -d ${pair%:*}: the line does not say why"
done
expect_failure "-r 7" "$dir/o28.wav" -r 7 "$dir/tone.au" "$dir/o28.wav"
grep -q "from 44100 Hz, -r takes 22.62 to 10000000 Hz, not 7 Hz (" "$dir/stderr" || fail "-r 7: the line names no range"
expect_failure "-r 22" "$dir/o29.wav" -r 22 "$dir/tone.au" "$dir/o29.wav"
convert "-r 22.62" -Q line -r 22.62 "$dir/tone.au" "$dir/o30.aiff"
# The default filter is refused as too large for a change of rate this
# large: the line says which -Q converts it, and that one does.
expect_failure "-r 50" "$dir/o31.wav" -r 50 "$dir/tone.au" "$dir/o31.wav"
grep -q "(-Q norm or -Q line converts it)" "$dir/stderr" || fail "-r 50: the line does not say which -Q converts it"
convert "-r 50 -Q norm" -r 50 -Q norm "$dir/tone.au" "$dir/o31.wav"

# ---- raw AAC and AC-3 streams that start mid-frame (a capture, a cut)
# convert from their first whole frame, as many frames as ffmpeg decodes or
# more; with no frame header in the first 64 KiB one line says so.
ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=3' -ac 2 -c:a aac -f adts "$dir/raw.aac" &&
  ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=3' -ac 2 -c:a ac3 "$dir/raw.ac3" ||
  fail "ffmpeg cannot make the raw streams"
for cut in 1 57 1000 5000; do
  tail -c +$((cut + 1)) "$dir/raw.aac" >"$dir/cut.aac"
  convert "ADTS cut by $cut bytes" "$dir/cut.aac" "$dir/cut.wav" &&
    { [ "$(soxi -s "$dir/cut.wav")" -ge $(($(ffmpeg -v quiet -i "$dir/cut.aac" -f s16le - 2>/dev/null | wc -c) / 4 - 2112)) ] ||
      fail "ADTS cut by $cut bytes: fewer frames than ffmpeg decodes"; }
done
{ head -c 100 /dev/urandom; cat "$dir/raw.aac"; } >"$dir/junk.aac"
convert "ADTS after 100 junk bytes" "$dir/junk.aac" "$dir/junk.wav"
{ head -c 70000 /dev/zero; cat "$dir/raw.aac"; } >"$dir/far.aac"
{ head -c 70000 /dev/zero; cat "$dir/raw.ac3"; } >"$dir/far.ac3"
expect_failure "ADTS frames past 64 KiB" "$dir/o12.wav" "$dir/far.aac" "$dir/o12.wav"
grep -q "no ADTS frame header.*64 KiB" "$dir/stderr" || fail "ADTS past 64 KiB: the message says not why"
expect_failure "AC-3 frames past 64 KiB" "$dir/o13.wav" "$dir/far.ac3" "$dir/o13.wav"
grep -q "no AC-3 sync frame.*64 KiB" "$dir/stderr" || fail "AC-3 past 64 KiB: the message says not why"

# A short file named .aac without a frame header: the line says "in the file"
# (it is shorter than the 64 KiB searched).
head -c 1000 /dev/zero >"$dir/short.aac"
expect_failure "ADTS name, 1000 bytes without frames" "$dir/o14.wav" "$dir/short.aac" "$dir/o14.wav"
grep -q "no ADTS frame header.* in the file" "$dir/stderr" || fail "a short ADTS file: the line does not say 'in the file'"

# ---- data formats this build may have no decoder for: converted, or one
# line that says so and names the format; the file types hold them all.
ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=1' -ac 2 -c:a ac3 "$dir/nodec.ac3" &&
  ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=1' -ac 2 -c:a ac3 "$dir/nodec-ac3.m4a" &&
  ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=1' -ar 7350 -c:a aac -f adts "$dir/nodec-7350.aac" &&
  ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=1' -ar 7350 -c:a aac "$dir/nodec-7350.m4a" &&
  ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=1' -c:a flac -strict -2 "$dir/nodec-flac.mp4" ||
  fail "ffmpeg cannot make the files of other formats"
nodec="nodec.ac3:ac-3 nodec-ac3.m4a:ac-3 nodec-7350.aac:AAC nodec-7350.m4a:AAC nodec-flac.mp4:"
if ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=1' -ar 16000 -ac 1 -c:a libvo_amrwbenc -f amr \
  "$dir/nodec.awb" 2>/dev/null; then
  nodec="$nodec nodec.awb:sawb"
fi
for entry in $nodec; do
  file="${entry%%:*}" name="${entry#*:}"
  if "$tv" -q "$dir/$file" "$dir/nodec.wav" >"$dir/stdout" 2>"$dir/stderr"; then
    echo "$file -> converted"
    continue
  fi
  one_message "$file"
  grep -q "this build has no decoder for .*$name" "$dir/stderr" ||
    fail "$file: the line does not say that this build has no decoder for it: $(cat "$dir/stderr")"
  ! grep -q "cannot hold this data format\|: failed (" "$dir/stderr" || fail "$file: the old line: $(cat "$dir/stderr")"
  echo "$file -> $(grep '^tvconvert: ' "$dir/stderr")"
done

# ---- an AMR file whose third frame's header is damaged: that stretch is
# named once.
ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=2' -ar 8000 -ac 1 -c:a libopencore_amrnb -b:a 12.2k -f amr \
  "$dir/frames.amr" 2>/dev/null && {
  $py - "$dir/frames.amr" "$dir/frame2.amr" <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
d[6 + 2 * 32] ^= 0x80  # the table-of-contents byte of frame 2 (12.2 kbit/s frames are 32 bytes)
open(sys.argv[2], "wb").write(d)
PY
  "$tv" -q "$dir/frame2.amr" "$dir/frame2.wav" >"$dir/stdout" 2>"$dir/stderr" || fail "AMR, frame 2 damaged: status $?"
  [ "$(cat "$dir/stdout" "$dir/stderr" | grep -c 'damaged bytes skipped')" = 1 ] ||
    fail "AMR, frame 2 damaged: not one line for the damage: $(cat "$dir/stdout" "$dir/stderr")"
}

# ---- an .m4a with a stretch of its audio data zeroed: the conversion goes
# on past the packets the decoder refuses, with one warning line naming the
# frames left out, and writes the rest: the intact file's frames less those
# named, at least the frames ffmpeg decodes less one packet (ffmpeg decodes
# the encoder's end padding past the length too).
ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=7.7' -ac 2 -c:a aac -b:a 128k -movflags +faststart \
  "$dir/whole.m4a" || fail "ffmpeg cannot make the .m4a"
$py - "$dir/whole.m4a" "$dir/zeroed.m4a" <<'PY'
import struct, sys
d = bytearray(open(sys.argv[1], "rb").read())
p = 0
while p + 8 <= len(d):
    size, kind = struct.unpack(">I4s", d[p:p + 8])
    if kind == b"mdat":
        at = p + 8 + (size - 8) // 2
        d[at:at + 1000] = bytes(1000)
        break
    p += size
open(sys.argv[2], "wb").write(d)
PY
"$tv" -q "$dir/zeroed.m4a" "$dir/zeroed.wav" >"$dir/stdout" 2>"$dir/stderr" || fail "zeroed .m4a: status $?: $(cat "$dir/stderr")"
[ "$(grep -c '^tvconvert: .*warning: frames .* cannot be decoded' "$dir/stderr")" = 1 ] ||
  fail "zeroed .m4a: not one warning line: $(cat "$dir/stderr")"
named=$(sed -n 's/.*warning: frames .* (\([0-9]*\) frames) cannot be decoded.*/\1/p' "$dir/stderr")
echo "zeroed .m4a -> $(grep '^tvconvert: ' "$dir/stderr")"
convert "intact .m4a" "$dir/whole.m4a" "$dir/whole.wav"
intact=$(soxi -s "$dir/whole.wav")
padding=$(($(ffmpeg -v quiet -i "$dir/whole.m4a" -f s16le - 2>/dev/null | wc -c) / 4 - intact))
[ "$(soxi -s "$dir/zeroed.wav")" = "$((intact - ${named:-0}))" ] ||
  fail "zeroed .m4a: $(soxi -s "$dir/zeroed.wav") frames, not the intact $intact less the ${named:-0} named"
[ "$(soxi -s "$dir/zeroed.wav")" -ge $(($(ffmpeg -v quiet -i "$dir/zeroed.m4a" -f s16le - 2>/dev/null | wc -c) / 4 - padding - 1024)) ] ||
  fail "zeroed .m4a: fewer frames than ffmpeg decodes"

# ---- HE-AAC keeps the input's length, short and around whole packets: the
# files count their length in the core layer's frames (half the output
# rate), so an odd length reads back with one frame of the encoder's
# padding after it at most, never a frame short; an even length reads back
# exactly. ffprobe reads the .mp4's edit list at the library's length.
for n in 1 2 3 4 2047 2048 2049 4095 4096 4097 8191 8193; do
  sox -r 44100 -c 2 -n -b 16 "$dir/he-in.wav" synth "${n}s" sine 440 sine 1330 2>/dev/null ||
    { fail "HE-AAC of $n frames: sox cannot make the input"; continue; }
  for ext in m4a mp4; do
    convert "HE-AAC $ext of $n frames" -d aach "$dir/he-in.wav" "$dir/he.$ext" &&
      convert "HE-AAC $ext of $n frames back" "$dir/he.$ext" "$dir/he-back.wav" || continue
    got=$(soxi -s "$dir/he-back.wav")
    [ "$got" -ge "$n" ] && [ "$got" -le $((n + n % 2)) ] ||
      fail "HE-AAC $ext of $n frames reads back $got frames"
  done
  probed=$(ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of csv=p=0 "$dir/he.mp4")
  [ "$probed" = "$got" ] || fail "HE-AAC .mp4 of $n frames: ffprobe finds $probed frames, the library $got"
done
echo "HE-AAC lengths -> checked"

# ---- integer samples come through unchanged, whatever their depth: PCM to
# PCM, and the lossless format in M4A and OXF both ways; a lossless file
# decodes to PCM of its own depth, the next of 16, 20, 24 and 32 bits up
# from the input's (8-bit WAVE is unsigned; 12, 18 and 20-bit samples come
# from AIFF files, which neither sox nor ffmpeg writes at those depths).
for depth in 8:16 12:16 16:16 18:24 20:24 24:24 32:32; do
  bits="${depth%:*}" container="${depth#*:}" int="$dir/int.wav"
  case "$bits" in
    12|18|20)
      int="$dir/int.aiff"
      $py "$(dirname "$0")/make_aiff20.py" "$int" 22050 "$bits" || { fail "$bits bits: cannot make the input"; continue; } ;;
    8)
      sox -n -r 22050 -c 2 -b 8 -e unsigned "$int" synth 0.5 whitenoise 2>/dev/null ||
        { fail "8 bits: sox cannot make the input"; continue; } ;;
    *)
      sox -n -r 44100 -c 2 -b "$bits" -e signed "$int" synth 0.5 whitenoise 2>/dev/null ||
        { fail "$bits bits: sox cannot make the input"; continue; } ;;
  esac
  ref=$(ffmpeg -v error -i "$int" -f s32le - | md5sum)
  convert "$bits bits to s32" -d s32 "$int" "$dir/int32.wav" &&
    { [ "$(ffmpeg -v error -i "$dir/int32.wav" -f s32le - | md5sum)" = "$ref" ] || fail "$bits bits to s32: samples differ"; }
  for ext in m4a oxf; do
    convert "$bits bits lossless $ext" -d lossless "$int" "$dir/int.$ext" &&
      convert "$bits bits lossless $ext back" "$dir/int.$ext" "$dir/int-back.wav" || continue
    [ "$(ffmpeg -v error -i "$dir/int-back.wav" -f s32le - | md5sum)" = "$ref" ] ||
      fail "$bits bits through lossless $ext: samples differ"
    [ "$(soxi -b "$dir/int-back.wav")" = "$container" ] ||
      fail "$bits-bit lossless $ext decodes to $(soxi -b "$dir/int-back.wav") bits"
  done
done
echo "integer depths -> bit-identical"

# ---- codecs of a fixed rate or channel count: the only rate and count are
# taken, or one line names what the codec takes.
sox -n -r 44100 -c 6 "$dir/six.wav" synth 0.5 sine 440 2>/dev/null
sox -n -r 96000 -c 2 "$dir/fast.wav" synth 0.5 sine 440 2>/dev/null
for f in ilbc ilbc30 qclp; do
  convert "-d $f of 44.1 kHz 6 channels" -d "$f" "$dir/six.wav" "$dir/fixed-$f.oxf" &&
    convert "-d $f back" -d s16 "$dir/fixed-$f.oxf" "$dir/fixed-$f.wav" &&
    { [ "$(soxi -r "$dir/fixed-$f.wav"):$(soxi -c "$dir/fixed-$f.wav")" = 8000:1 ] ||
      fail "-d $f: not 8 kHz mono"; }
done
# PureVoice into 3GP and 3G2: ffmpeg reads it as QCELP, at the length given,
# and tvconvert reads it back.
for ext in 3gp 3g2; do
  convert "-d qclp into .$ext" -d qclp "$dir/six.wav" "$dir/qclp.$ext" &&
    convert "-d qclp .$ext back" -d s16 "$dir/qclp.$ext" "$dir/qclp-$ext.wav" || continue
  [ "$(ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$dir/qclp.$ext")" = \
    "qcelp,8000,1" ] || fail "-d qclp into .$ext: ffprobe does not find 8 kHz mono QCELP"
  [ "$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$dir/qclp.$ext")" = 0.500000 ] ||
    fail "-d qclp into .$ext: ffprobe's duration is not 0.5 s"
  ffmpeg -v error -i "$dir/qclp.$ext" -f null - || fail "-d qclp into .$ext: ffmpeg cannot decode it"
  [ "$(soxi -s "$dir/qclp-$ext.wav")" = 4000 ] || fail "-d qclp .$ext back: not 4000 frames"
done
expect_failure "-d ima4 of 6 channels" "$dir/o8.aiff" -d ima4 "$dir/six.wav" "$dir/o8.aiff"
grep -q "1, 2 channels.*-c" "$dir/stderr" || fail "-d ima4: the message names no channel counts"
expect_failure "-d aac at 96 kHz" "$dir/o9.m4a" -d aac "$dir/fast.wav" "$dir/o9.m4a"
grep -q "48000 Hz.*-r" "$dir/stderr" || fail "-d aac: the message names no rates"
expect_failure "-d ilbc -r 16000" "$dir/o10.oxf" -d ilbc -r 16000 "$dir/six.wav" "$dir/o10.oxf"
grep -q "8000 Hz" "$dir/stderr" || fail "-d ilbc -r 16000: the message names no rate"
# A rate with a fraction of a hertz is named as it was given, not rounded:
# in the encoder's refusal, the file type's refusal and the summary.
expect_failure "-d ilbc -r 8000.5" "$dir/o12.oxf" -d ilbc -r 8000.5 "$dir/six.wav" "$dir/o12.oxf"
grep -q "at 8000 Hz, not 8000.5 Hz" "$dir/stderr" || fail "-d ilbc -r 8000.5: the message does not name 8000.5 Hz"
expect_failure "-r 44100.1 into WAVE" "$dir/o13.wav" -r 44100.1 "$dir/six.wav" "$dir/o13.wav"
grep -q "not 44100.1 Hz" "$dir/stderr" || fail "-r 44100.1 into WAVE: the message does not name 44100.1 Hz"
"$tv" -r 8000.25 "$dir/six.wav" "$dir/o14.oxf" >"$dir/stdout" 2>"$dir/stderr" ||
  fail "-r 8000.25 into OXF: status $?"
grep -q "channels at 8000.25 Hz" "$dir/stdout" || fail "-r 8000.25 into OXF: the summary does not name 8000.25 Hz"
convert "-d aac -r 48000 of 96 kHz" -d aac -r 48000 "$dir/fast.wav" "$dir/o11.m4a"
# --help names every format that -d takes.
for f in ilbc ilbc30 lossless; do
  sed -n '/^Data formats/,$p' "$dir/help" | grep -qw -- "$f" || fail "--help does not list -d $f"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "tvconvert: every check passed"

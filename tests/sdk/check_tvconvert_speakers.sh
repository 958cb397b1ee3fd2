#!/usr/bin/env bash
# tvconvert keeps every channel on its speaker: ffmpeg's and sox's
# multichannel files into AAC and back, each channel with the tone of its
# speaker and found by ffmpeg on the speaker it names.
# Usage: check_tvconvert_speakers.sh <tvconvert> <scratch dir>
set -uo pipefail
tv="$1" dir="$2"
rm -rf "$dir"
mkdir -p "$dir"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3

# expect_failure <label> <output that must not exist afterwards> <args...>:
# status 1, one line of the tool's own, no output file.
expect_failure() {
  local label="$1" output="$2"; shift 2
  "$tv" "$@" >"$dir/stdout" 2>"$dir/stderr"
  local rc=$?
  [ "$rc" -eq 1 ] || fail "$label: status $rc, not 1"
  [ "$(grep -c '^tvconvert: ' "$dir/stderr")" -eq 1 ] || fail "$label: not one line: $(cat "$dir/stderr")"
  [ ! -e "$output" ] || fail "$label: left $output behind"
  echo "$label -> $(grep '^tvconvert: ' "$dir/stderr")"
}

speakers="$py $(dirname "$0")/speaker_check.py"
# check_speakers <label> <file> <speakers> [assumed]
check_speakers() {
  local label="$1"; shift
  $speakers check "$@" >"$dir/speakers" 2>&1 || fail "$label: $(head -3 "$dir/speakers" | tr '\n' ' ')"
}
# same_speakers <label> <file> <reference>: each tone on a speaker of the
# same name in both, every other channel silent
same_speakers() {
  local label="$1"; shift
  $speakers same "$@" >"$dir/speakers" 2>&1 || fail "$label: $(head -3 "$dir/speakers" | tr '\n' ' ')"
}
# convert <label> <args...>: a conversion that must succeed
convert() {
  local label="$1"; shift
  "$tv" -q "$@" 2>"$dir/stderr" || fail "$label: status $?: $(grep '^tvconvert' "$dir/stderr")"
}
# Layouts with a mask in ffmpeg's WAVE files, in AIFF files with ffmpeg's
# layout chunk, and in OXF files made from the WAVE file; the encoders keep
# the speakers of each. (Eight channels in AAC are channel configuration 7,
# whose two front pairs ffmpeg names the other way round; they are checked
# through PCM only, below.)
for layout in 3.0 4.0 quad 5.0 "5.0(side)" 5.1 "5.1(side)" 6.0 hexagonal "6.1(back)" 6.1 7.0; do
  $speakers make "$layout" "$dir/sp.wav" && $speakers make "$layout" "$dir/sp.aiff" ||
    { fail "$layout: ffmpeg cannot make the inputs"; continue; }
  convert "$layout to OXF" -d s16 "$dir/sp.wav" "$dir/sp.oxf"
  for input in sp.wav sp.aiff sp.oxf; do
    convert "$layout $input to AAC" -d aac "$dir/$input" "$dir/sp.m4a" &&
      check_speakers "$layout $input to AAC" "$dir/sp.m4a" "$layout"
  done
  convert "$layout to ADTS" -d aac "$dir/sp.wav" "$dir/sp.aac" && check_speakers "$layout to ADTS" "$dir/sp.aac" "$layout"
  for back in wav aiff; do
    convert "$layout AAC to $back" -d s16 "$dir/sp.m4a" "$dir/back.$back" &&
      check_speakers "$layout AAC to $back" "$dir/back.$back" "$layout"
  done
  convert "$layout ADTS to WAVE" "$dir/sp.aac" "$dir/back.wav" && check_speakers "$layout ADTS to WAVE" "$dir/back.wav" "$layout"
  case "$layout" in
  quad | 5.1)
    convert "$layout to HE" -d aach "$dir/sp.wav" "$dir/he.m4a" && check_speakers "$layout to HE" "$dir/he.m4a" "$layout" &&
      convert "$layout HE to WAVE" "$dir/he.m4a" "$dir/back.wav" && check_speakers "$layout HE to WAVE" "$dir/back.wav" "$layout"
    ;;
  esac
done
# Eight channels (7.1 with the front centre pairs) through LC and HE and back.
$speakers make "7.1(wide)" "$dir/sp.wav"
for d in aac aach; do
  convert "7.1(wide) to $d" -d "$d" "$dir/sp.wav" "$dir/sp8.m4a" || continue
  for back in wav aiff; do
    convert "7.1(wide) $d to $back" -d s16 "$dir/sp8.m4a" "$dir/back.$back" &&
      check_speakers "7.1(wide) $d to $back" "$dir/back.$back" "7.1(wide)"
  done
done
# Speakers an encoder has no layout for are refused, not left silent: AAC's
# eight-channel layouts have no side and rear pair together.
$speakers make 7.1 "$dir/sp.wav"
expect_failure "7.1 to AAC" "$dir/o12.m4a" -d aac "$dir/sp.wav" "$dir/o12.m4a"
grep -q "no 8-channel layout" "$dir/stderr" || fail "7.1 to AAC: the message names no layout"
# ffmpeg's AAC files decode onto their speakers in WAVE and AIFF; a layout
# ffmpeg writes as a program config element (hexagonal) opens too, its
# channels unlabelled: the WAVE file then names no speakers.
for layout in 3.0 4.0 quad 5.0 5.1; do
  $speakers make "$layout" "$dir/ff.m4a" -c:a aac -b:a 384k &&
    ffmpeg -v error -y -i "$dir/ff.m4a" -c copy "$dir/ff.aac" || { fail "$layout: ffmpeg cannot encode"; continue; }
  for input in ff.m4a ff.aac; do
    for back in wav aiff; do
      convert "$layout $input to $back" "$dir/$input" "$dir/back.$back" &&
        check_speakers "$layout $input to $back" "$dir/back.$back" "$layout"
    done
  done
done
$speakers make hexagonal "$dir/ff.m4a" -c:a aac && convert "hexagonal .m4a to WAVE" "$dir/ff.m4a" "$dir/back.wav" &&
  { [ "$(ffprobe -v error -show_entries stream=channels,channel_layout -of csv=p=0 "$dir/back.wav")" = "6,unknown" ] ||
    fail "hexagonal .m4a to WAVE: not six channels without speakers"; }
# WAVE files without a mask (sox's plain PCM form, the same in AIFF without a
# layout chunk) are taken in the mask order of their channel count.
for pair in 3:3.0 4:quad 5:5.0 6:5.1 7:"6.1(back)" 8:7.1; do
  n="${pair%%:*}" layout="${pair#*:}"
  $speakers make "$layout" "$dir/sp.wav" && sox "$dir/sp.wav" -t wavpcm "$dir/plain.wav" &&
    sox "$dir/sp.wav" "$dir/plain.aiff" || { fail "$n channels: cannot make the inputs"; continue; }
  check_speakers "$n channels without a mask" "$dir/plain.wav" "$layout" assumed
  for input in plain.wav plain.aiff; do
    convert "$n channels $input to WAVE" -d s24 "$dir/$input" "$dir/back.wav" &&
      check_speakers "$n channels $input to WAVE" "$dir/back.wav" "$layout"
    if [ "$n" -lt 8 ]; then
      convert "$n channels $input to AAC" -d aac "$dir/$input" "$dir/sp.m4a" &&
        check_speakers "$n channels $input to AAC" "$dir/sp.m4a" "$layout"
    fi
  done
done
# The speakers assumed for a file without a layout follow the rule of the
# speakers a mask names: eight channels (sox's plain WAVE, a NeXT/Sun file)
# are 7.1, which no AAC layout holds, and four are quadraphonic, which the
# lossless encoder has no layout for; each is refused with one line.
$speakers make 7.1 "$dir/sp.wav" && sox "$dir/sp.wav" -t wavpcm "$dir/plain.wav" && sox "$dir/sp.wav" "$dir/plain.au"
for d in aac aach; do
  expect_failure "8 channels without a mask to $d" "$dir/o8.m4a" -d "$d" "$dir/plain.wav" "$dir/o8.m4a"
  grep -q "no 8-channel layout" "$dir/stderr" || fail "8 channels without a mask to $d: the message names no count"
done
expect_failure "8-channel .au to AAC" "$dir/o8.m4a" -d aac "$dir/plain.au" "$dir/o8.m4a"
$speakers make quad "$dir/sp.wav" && sox "$dir/sp.wav" -t wavpcm "$dir/plain.wav"
expect_failure "4 channels without a mask to lossless" "$dir/o4.m4a" -d lossless "$dir/plain.wav" "$dir/o4.m4a"
# A mask that names more or fewer speakers than the file has channels names
# none of them: such files convert like files without a mask.
for pair in quad:0x3F quad:0x7 5.1:0x7; do
  layout="${pair%%:*}" mask="${pair#*:}"
  $speakers make "$layout" "$dir/sp.wav" &&
    $py -c 'import struct, sys
b = bytearray(open(sys.argv[1], "rb").read()); i = b.find(b"fmt ")
assert struct.unpack("<H", b[i + 8:i + 10])[0] == 0xFFFE
b[i + 28:i + 32] = struct.pack("<I", int(sys.argv[2], 16)); open(sys.argv[1], "wb").write(b)' "$dir/sp.wav" "$mask" ||
    { fail "$layout with mask $mask: cannot make the input"; continue; }
  for out in back.wav back.aiff sp.m4a; do
    convert "$layout with mask $mask to $out" "$dir/sp.wav" "$dir/$out" 2>/dev/null &&
      check_speakers "$layout with mask $mask to $out" "$dir/$out" "$layout"
  done
done
# Fewer channels keep the input's first speakers in mask order, whatever
# order its container holds them in, and name them: WAVE and AIFF outputs
# with their mask or layout chunk, an encoder with its layout of exactly
# those speakers; where the encoder has none, one line says which speakers
# and nothing is written. One channel is mono (the first speaker), two are
# the front pair.
$speakers make 5.1 "$dir/sp.wav" && sox "$dir/sp.wav" -t wavpcm "$dir/plain.wav" &&
  convert "5.1 to AAC" -d aac "$dir/sp.wav" "$dir/sp51.m4a"
for input in sp.wav plain.wav sp51.m4a; do
  for pair in 5:FL+FR+FC+LFE+BL 4:FL+FR+FC+LFE 3:FL+FR+FC; do
    n="${pair%%:*}" kept="${pair#*:}"
    for out in wav aiff; do
      convert "5.1 $input -c $n to $out" -c "$n" "$dir/$input" "$dir/fewer.$out" &&
        check_speakers "5.1 $input -c $n to $out" "$dir/fewer.$out" "$kept"
    done
  done
  convert "5.1 $input -c 3 to AAC" -c 3 -d aac "$dir/$input" "$dir/fewer.m4a" &&
    check_speakers "5.1 $input -c 3 to AAC" "$dir/fewer.m4a" FL+FR+FC
  for n in 4 5; do
    expect_failure "5.1 $input -c $n to AAC" "$dir/o$n.m4a" -c "$n" -d aac "$dir/$input" "$dir/o$n.m4a"
    grep -q "first $n speakers (FL FR FC LFE.*no $n-channel layout" "$dir/stderr" ||
      fail "5.1 $input -c $n to AAC: the line names no speakers"
  done
  for out in wav m4a; do
    convert "5.1 $input -c 2 to $out" -c 2 "$dir/$input" "$dir/fewer.$out" &&
      check_speakers "5.1 $input -c 2 to $out" "$dir/fewer.$out" FL+FR assumed
    convert "5.1 $input -c 1 to $out" -c 1 "$dir/$input" "$dir/fewer.$out" &&
      check_speakers "5.1 $input -c 1 to $out" "$dir/fewer.$out" FL assumed
  done
done
# 7.1 (the side pair last in mask order) to six channels is 5.1, in every
# output; the line names what is left out.
$speakers make 7.1 "$dir/sp.wav"
for out in wav aiff m4a; do
  convert "7.1 -c 6 to $out" -c 6 "$dir/sp.wav" "$dir/fewer.$out" &&
    check_speakers "7.1 -c 6 to $out" "$dir/fewer.$out" FL+FR+FC+LFE+BL+BR
done
"$tv" -c 6 "$dir/sp.wav" "$dir/fewer.wav" >/dev/null 2>"$dir/stderr"
grep -q "keeps FL FR FC LFE BL BR, leaves out SL SR" "$dir/stderr" || fail "7.1 -c 6: $(cat "$dir/stderr")"
# One channel is mono whatever speaker its mask names (ffmpeg writes FL as
# mask 0x1): it goes into AAC's mono layout, and the summary says "1 channel".
$speakers make FL "$dir/mono.wav" &&
  "$tv" -d aac "$dir/mono.wav" "$dir/mono.m4a" >"$dir/stdout" 2>"$dir/stderr" &&
  check_speakers "FL alone to AAC" "$dir/mono.m4a" FL assumed &&
  { grep -q " 1 channel at " "$dir/stdout" || fail "FL alone to AAC: $(cat "$dir/stdout")"; } ||
  fail "FL alone to AAC: $(cat "$dir/stderr")"
# More channels: a PCM output takes the layout of its channel count (the
# one files of that count without a layout are taken to have), each of the
# input's speakers on its own and the added ones silent, as in the .m4a
# output of that count; the WAVE file reads back onto the same speakers.
# (AAC's eight channels are not a reference: ffmpeg names their two front
# pairs the other way round.)
# Beyond 8 channels, and where the count's layout lacks one of the input's
# speakers, one line refuses it.
for pair in quad:5 quad:6 quad:7 5.1:7 stereo:5 stereo:6 stereo:7; do
  layout="${pair%:*}" n="${pair#*:}"
  $speakers make "$layout" "$dir/sp.wav" || { fail "$layout: ffmpeg cannot make the input"; continue; }
  convert "$layout -c $n to AAC" -c "$n" -d aac "$dir/sp.wav" "$dir/more.m4a" || continue
  for out in wav aiff; do
    convert "$layout -c $n to $out" -c "$n" "$dir/sp.wav" "$dir/more.$out" &&
      same_speakers "$layout -c $n to $out" "$dir/more.$out" "$dir/more.m4a"
  done
  convert "$layout -c $n WAVE read back" "$dir/more.wav" "$dir/back.aiff" &&
    same_speakers "$layout -c $n WAVE read back" "$dir/back.aiff" "$dir/more.m4a"
done
$speakers make quad "$dir/sp.wav"
expect_failure "quad -c 10 to WAVE" "$dir/o10.wav" -c 10 "$dir/sp.wav" "$dir/o10.wav"
grep -q "no 10-channel speaker layout" "$dir/stderr" || fail "quad -c 10 to WAVE: the line does not say why"
$speakers make 3.0 "$dir/sp.wav"
expect_failure "3.0 -c 4 to WAVE" "$dir/o4.wav" -c 4 "$dir/sp.wav" "$dir/o4.wav"
grep -q "4-channel layout (FL FR BL BR) has no place for every one of the input's speakers (FL FR FC)" "$dir/stderr" ||
  fail "3.0 -c 4 to WAVE: the line does not say why"
echo "speakers -> checked"


if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "tvconvert: every speaker in place"

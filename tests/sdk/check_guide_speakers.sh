#!/usr/bin/env bash
# The multichannel program of the ExtAudioFile guide over ffmpeg's WAVE
# files of 3 to 8 channels: ffmpeg finds every tone of the AAC file it
# writes on its speaker. Side pairs (ffmpeg's 5.1 is mask 0x60F), a back
# centre (hexagonal, 4.0) and side and back pairs together (7.0, octagonal)
# included; 7.1, which no AAC layout holds, is refused with no output.
# Files that name no speakers (sox's, without a mask or layout chunk) of 3
# to 8 channels as well.
# Usage: check_guide_speakers.sh <program> <scratch dir> [emulator]
# (the emulator runs a cross-built program, as ctest does: Wine for the
# Windows build).
set -uo pipefail
dir="$2"
program=("$1")
[ -n "${3:-}" ] && program=("$3" "$1")
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
speakers="$py $(dirname "$0")/speaker_check.py"
mkdir -p "$dir"
failures=0
for layout in 3.0 4.0 quad "quad(side)" 5.0 "5.0(side)" 5.1 "5.1(side)" hexagonal 6.1 "6.1(back)" 7.0 octagonal; do
  rm -f "$dir/out.m4a"
  $speakers make "$layout" "$dir/in.wav" &&
    "${program[@]}" "$dir/in.wav" "$dir/out.m4a" >/dev/null &&
    $speakers check "$dir/out.m4a" "$layout" || { echo "FAIL: $layout"; failures=$((failures + 1)); }
done
rm -f "$dir/out.m4a"
$speakers make 7.1 "$dir/in.wav"
"${program[@]}" "$dir/in.wav" "$dir/out.m4a" >/dev/null 2>"$dir/stderr"
rc=$?
if [ "$rc" -ne 1 ] || [ -e "$dir/out.m4a" ] || ! grep -q "no 8-channel layout" "$dir/stderr"; then
  echo "FAIL: 7.1 not refused (status $rc): $(cat "$dir/stderr")"
  failures=$((failures + 1))
fi
# Files that name no speakers (sox's plain WAVE without a mask, AIFF without
# a layout chunk, .au) are taken in the mask order of their channel count;
# eight such channels are 7.1, refused like it.
for pair in 3:3.0 4:quad 5:5.0 6:5.1 7:"6.1(back)"; do
  n="${pair%%:*}" layout="${pair#*:}"
  $speakers make "$layout" "$dir/sp.wav" || { echo "FAIL: $n channels: cannot make the input"; failures=$((failures + 1)); continue; }
  for form in wavpcm aiff au; do
    [ "$form" = wavpcm ] || [ "$n" -eq 6 ] || continue
    rm -f "$dir/out.m4a"
    sox "$dir/sp.wav" -t "$form" "$dir/plain.$form" &&
      "${program[@]}" "$dir/plain.$form" "$dir/out.m4a" >/dev/null &&
      $speakers check "$dir/out.m4a" "$layout" || { echo "FAIL: $n channels as $form"; failures=$((failures + 1)); }
  done
done
$speakers make 7.1 "$dir/sp.wav" && sox "$dir/sp.wav" -t wavpcm "$dir/plain.wav" && sox "$dir/sp.wav" "$dir/plain.au"
for input in plain.wav plain.au; do
  rm -f "$dir/out.m4a"
  "${program[@]}" "$dir/$input" "$dir/out.m4a" >/dev/null 2>"$dir/stderr"
  rc=$?
  if [ "$rc" -ne 1 ] || [ -e "$dir/out.m4a" ] || ! grep -q "no 8-channel layout" "$dir/stderr"; then
    echo "FAIL: 8 channels without a mask not refused (status $rc): $(cat "$dir/stderr")"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "every layout kept its speakers"
exit $((failures != 0))

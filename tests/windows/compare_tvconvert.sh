#!/usr/bin/env bash
# tvconvert.exe under Wine against the Linux tvconvert of the same sources:
# the test tone, its conversions into several file types and data formats
# (PCM, companded, lossless, a rate and channel change) and an MP3 made by
# lame decoded to WAVE must come out byte for byte the same. tvconvert.exe is
# given paths in three forms: absolute POSIX paths (Wine maps them onto its
# drive of the root directory, Z:), drive-letter paths with backslashes, and
# paths relative to its current directory.
# Usage: compare_tvconvert.sh <wine> <tvconvert.exe> <Linux tvconvert> <scratch dir>
set -uo pipefail
wine="$1" win=$(realpath "$2") linux=$(realpath "$3") dir=$(realpath -m "$4")
rm -rf "$dir"
mkdir -p "$dir/win" "$dir/linux"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# windows_args <form> <args...>: the arguments of tvconvert.exe, @ standing
# for its output directory: "posix" as it is, "drive" as Z:\...\win,
# "relative" as the directory itself (the program runs there); drive and
# relative paths with backslashes.
windows_args() {
  local form="$1" arg; shift
  win_args=()
  for arg in "$@"; do
    case "$form:$arg" in
      posix:*) win_args+=("${arg//@/$dir/win}") ;;
      drive:*@*) arg="${arg//@/Z:$dir/win}"; win_args+=("${arg//\//\\}") ;;
      relative:@/*) arg="${arg#@/}"; win_args+=("${arg//\//\\}") ;;
      *) win_args+=("$arg") ;;
    esac
  done
}

# run <label> <output> <args...>: both programs, each with its own output
# directory (@ in an argument stands for it), outputs compared. form= picks
# the form of tvconvert.exe's paths (posix unless given).
run() {
  local label="$1" out="$2"; shift 2
  "$linux" -q "${@//@/$dir/linux}" >"$dir/linux.log" 2>&1 || fail "$label: Linux tvconvert: status $? ($(cat "$dir/linux.log"))"
  windows_args "${form:-posix}" "$@"
  (cd "$dir/win" && WINEDEBUG=-all "$wine" "$win" -q "${win_args[@]}") >"$dir/win.log" 2>&1 ||
    fail "$label: tvconvert.exe: status $? ($(cat "$dir/win.log"))"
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
# The same conversion with Windows paths: drive letter and backslashes, and
# relative to the current directory.
form=drive run "tone to 16-bit WAVE, drive-letter paths" tone-drive.wav -d s16 @/tone.au @/tone-drive.wav
form=relative run "tone to 16-bit WAVE, relative paths" tone-relative.wav -d s16 @/tone.au @/tone-relative.wav

# An MP3 from an independent encoder, copied to both directories.
sox -n -r 44100 -c 2 -b 16 "$dir/mp3.wav" synth 3 sine 440 sine 660 vol 0.5 &&
  lame --quiet -b 128 "$dir/mp3.wav" "$dir/linux/in.mp3" && cp "$dir/linux/in.mp3" "$dir/win/in.mp3" ||
  fail "cannot make the MP3 with sox and lame"
run "MP3 to WAVE" mp3.wav @/in.mp3 @/mp3.wav

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "tvconvert.exe and the Linux tvconvert agree"

#!/usr/bin/env bash
# tvfx and aqplay as a user runs them, around their output file: an output
# that is the input (the same name, ./name, an absolute path, a link to it)
# is refused with status 1 and the input left as it was; an output name
# that is not a WAVE one is refused; a write onto a full file system fails
# with one line saying so and leaves no file (tvconvert's too); tvfx --help
# prints on standard output; failure lines carry the reason and the
# status's four-character code.
# Usage: check_outputs.sh <tvfx> <aqplay> <tvconvert> <scratch dir>
set -uo pipefail
tvfx=$(realpath "$1") aqplay=$(realpath "$2") tv=$(realpath "$3") dir=$(realpath -m "$4")
rm -rf "$dir"
mkdir -p "$dir"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run <program> <input> <output>: the program's offline rendering of input
# into output (tvfx through its limiter).
run() {
  case "$1" in
    tvfx) "$tvfx" --limit "$2" "$3" ;;
    aqplay) "$aqplay" --offline "$3" "$2" ;;
    tvconvert) "$tv" -q -d f32 "$2" "$3" ;;
  esac
}

make_input() { sox -n -r 44100 -c 2 -b 16 "$dir/in.wav" synth 1 sine 440 sine 660 vol 0.5; }
make_input || exit 1
sum=$(md5sum <"$dir/in.wav")
ln -s in.wav "$dir/link.wav"

for program in tvfx aqplay; do
  # ---- the output is the input, spelt four ways
  for output in in.wav ./in.wav "$dir/in.wav" link.wav; do
    (cd "$dir" && run $program in.wav "$output") >"$dir/stdout" 2>"$dir/stderr"
    rc=$?
    [ "$rc" -eq 1 ] || fail "$program onto its input as $output: status $rc, not 1"
    [ "$(md5sum <"$dir/in.wav")" = "$sum" ] || { fail "$program onto its input as $output: the input changed"; make_input; }
    grep -q "^$program: .*: the output is the input file$" "$dir/stderr" ||
      fail "$program onto its input as $output: $(cat "$dir/stderr")"
  done
  echo "$program onto its input -> $(cat "$dir/stderr")"

  # ---- names of other types, or none: refused, nothing written
  for output in x.m4a x.xyz x; do
    run $program "$dir/in.wav" "$dir/$output" >"$dir/stdout" 2>"$dir/stderr"
    rc=$?
    [ "$rc" -eq 1 ] || fail "$program to $output: status $rc, not 1"
    [ ! -e "$dir/$output" ] || fail "$program to $output: wrote it"
    grep -q "WAVE files only: name the output .wav" "$dir/stderr" || fail "$program to $output: $(cat "$dir/stderr")"
    echo "$program to $output -> $(cat "$dir/stderr")"
  done
  # A WAVE name in capitals is a WAVE name: 32-bit float at the input's
  # length, as sox reads it.
  run $program "$dir/in.wav" "$dir/OUT-$program.WAV" >/dev/null 2>"$dir/stderr" ||
    fail "$program to OUT.WAV: status $?: $(cat "$dir/stderr")"
  [ "$(soxi -s "$dir/OUT-$program.WAV" 2>/dev/null):$(soxi -e "$dir/OUT-$program.WAV" 2>/dev/null)" = \
    "44100:Floating Point PCM" ] || fail "$program to OUT.WAV: not 44100 frames of float"

  # ---- inputs it cannot open: one line with the reason and the status's
  # code (the code being the number's four bytes)
  : >"$dir/empty.wav"
  echo "not audio" >"$dir/text.wav"
  for pair in "missing.wav:No such file or directory" "empty.wav:the file is empty" \
              "text.wav:not an audio file of a type this build reads"; do
    input="$dir/${pair%%:*}" reason="${pair#*:}"
    run $program "$input" "$dir/never.wav" >"$dir/stdout" 2>"$dir/stderr"
    rc=$?
    [ "$rc" -eq 1 ] || fail "$program on ${pair%%:*}: status $rc, not 1"
    [ ! -e "$dir/never.wav" ] || fail "$program on ${pair%%:*}: left an output"
    python3 - "$program" "$input" "$reason" "$(cat "$dir/stderr")" <<'PYEOF' ||
import re, struct, sys
m = re.fullmatch(r"(\w+): cannot open (.*): (.*) \(status (-?[0-9]+) '(.{4})'\)", sys.argv[4])
sys.exit(0 if m and m.group(1) == sys.argv[1] and m.group(2) == sys.argv[2] and m.group(3) == sys.argv[3] and
         struct.pack('>i', int(m.group(4))).decode('latin-1') == m.group(5) else 1)
PYEOF
      fail "$program on ${pair%%:*}: not one line with the reason and the code: $(cat "$dir/stderr")"
    echo "$program on ${pair%%:*} -> $(cat "$dir/stderr")"
  done
done

# ---- tvfx --help and -h: the usage and what it does on standard output
for option in --help -h; do
  "$tvfx" $option >"$dir/stdout" 2>"$dir/stderr"
  rc=$?
  [ "$rc" -eq 0 ] || fail "tvfx $option: status $rc, not 0"
  grep -q "^usage: tvfx --limit IN OUT" "$dir/stdout" && grep -q "^Renders the audio file IN" "$dir/stdout" ||
    fail "tvfx $option: no usage and description on standard output"
  [ ! -s "$dir/stderr" ] || fail "tvfx $option: wrote to standard error"
done
"$tvfx" >"$dir/stdout" 2>"$dir/stderr"
rc=$?
[ "$rc" -eq 2 ] && [ ! -s "$dir/stdout" ] && grep -q "^usage: tvfx" "$dir/stderr" ||
  fail "tvfx without arguments: status $rc, or the usage not on standard error alone"

# ---- a full file system: a 64 KiB tmpfs mounted in a namespace of our own
# (no privileges needed where user namespaces are allowed); each program
# fails with one line naming the lack of space and leaves no file. Where no
# such mount can be made, /dev/full (a device whose writes fail for want of
# space) stands in, through a .wav link: the line names the lack of space,
# and the device is left in place.
cat >"$dir/full.sh" <<'EOF'
set -u
mnt="$1" in="$2"; shift 2
mount -t tmpfs -o size=64k tmpfs "$mnt" || exit 3
for program in "$@"; do
  case "$program" in
    tvfx) "$TVFX" --limit "$in" "$mnt/out.wav" ;;
    aqplay) "$AQPLAY" --offline "$mnt/out.wav" "$in" ;;
    tvconvert) "$TV" -q -d f32 "$in" "$mnt/out.wav" ;;
  esac
  echo "$program status $?"
  echo "$program left: $(ls -A "$mnt")"
  rm -f "$mnt"/*
done
EOF
mkdir -p "$dir/mnt"
if TVFX=$tvfx AQPLAY=$aqplay TV=$tv unshare -rm bash "$dir/full.sh" "$dir/mnt" "$dir/in.wav" tvfx aqplay tvconvert \
    >"$dir/full.out" 2>"$dir/full.err"; then
  echo "full file system: a 64 KiB tmpfs"
  for program in tvfx aqplay tvconvert; do
    grep -q "^$program status 1$" "$dir/full.out" || fail "$program on a full file system: $(grep "^$program status" "$dir/full.out")"
    grep -q "^$program left: $" "$dir/full.out" || fail "$program on a full file system left a file: $(grep "^$program left" "$dir/full.out")"
    line=$(grep "^$program: " "$dir/full.err")
    [ "$(grep -c "^$program: " "$dir/full.err")" = 1 ] && grep -q ": no space left on the device (status -40)$" <<<"$line" ||
      fail "$program on a full file system: $(cat "$dir/full.err")"
    echo "$program on a full file system -> $line"
  done
elif [ ! -c /dev/full ]; then
  echo "full file system: not checked (no tmpfs of our own: $(head -1 "$dir/full.err"); no /dev/full)"
else
  echo "full file system: no tmpfs of our own ($(head -1 "$dir/full.err")); /dev/full stands in"
  ln -s /dev/full "$dir/full.wav"
  for program in tvfx aqplay tvconvert; do
    run $program "$dir/in.wav" "$dir/full.wav" >"$dir/stdout" 2>"$dir/stderr"
    rc=$?
    [ "$rc" -eq 1 ] || fail "$program onto /dev/full: status $rc, not 1"
    grep -q "^$program: .*: no space left on the device (status -40)$" "$dir/stderr" ||
      fail "$program onto /dev/full: $(cat "$dir/stderr")"
    [ -c /dev/full ] && [ -L "$dir/full.wav" ] || fail "$program onto /dev/full removed the device or its link"
    echo "$program onto /dev/full -> $(cat "$dir/stderr")"
  done
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "tvfx and aqplay keep their input"

#!/usr/bin/env bash
# An input of 0 frames converted to every data format tvconvert lists, into
# every file type that takes it: either the conversion succeeds and the
# output reads back as 0 frames (through tvconvert, and through ffmpeg for
# the MPEG-4 family), or it fails with status 1 and leaves no output.
# Usage: check_empty_outputs.sh <tvconvert> <scratch dir>
set -uo pipefail
tv="$1" dir="$2"
rm -rf "$dir"
mkdir -p "$dir"
failures=0 written=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

sox -n -r 8000 -b 16 -c 1 "$dir/mono8k.wav" trim 0 0 || { echo "sox is needed"; exit 1; }
sox -n -r 44100 -b 16 -c 2 "$dir/stereo44k.wav" trim 0 0

# The file types section of --help: extension, then after the last ".ext"
# column the data formats the type takes.
"$tv" --help | awk '/^File types/ {on = 1; next} /^Data formats/ {on = 0} on && NF > 3 {
    last = 0
    for (i = 1; i <= NF; ++i) if (substr($i, 1, 1) == ".") last = i
    for (i = last + 1; i <= NF; ++i) print $1, $i
  }' >"$dir/pairs"
[ -s "$dir/pairs" ] || fail "no file types in --help"

while read -r ext format; do
  for input in mono8k stereo44k; do
    out="$dir/empty_${format}_${input}.$ext"
    label="$format in .$ext from $input"
    if "$tv" -q -d "$format" "$dir/$input.wav" "$out" </dev/null >"$dir/stdout" 2>"$dir/stderr"; then
      written=$((written + 1))
      if ! "$tv" "$out" "$dir/back.wav" </dev/null >"$dir/stdout" 2>"$dir/stderr"; then
        fail "$label: written, then cannot be read: $(grep '^tvconvert: ' "$dir/stderr")"
        continue
      fi
      grep -q ": 0 frames," "$dir/stdout" || fail "$label: reads back as $(cat "$dir/stdout")"
      case "$ext" in
        m4a|m4b|mp4|3gp|3g2)
          if [ "$format" = aac ] && command -v ffmpeg >/dev/null; then
            bytes=$(ffmpeg -nostdin -v error -i "$out" -f s16le - 2>/dev/null | wc -c)
            [ "${PIPESTATUS[0]:-0}" -eq 0 ] && [ "$bytes" -eq 0 ] || fail "$label: ffmpeg gives $bytes bytes"
          fi
          ;;
      esac
    else
      rc=$?
      [ "$rc" -eq 1 ] || fail "$label: status $rc"
      [ ! -e "$out" ] || fail "$label: failed and left $out behind"
      echo "$label: refused: $(grep '^tvconvert: ' "$dir/stderr")"
    fi
  done
done <"$dir/pairs"

[ "$written" -gt 0 ] || fail "no empty output was written"
echo "$written empty outputs written and read back, $failures failures"
[ "$failures" -eq 0 ]

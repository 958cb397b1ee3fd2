#!/usr/bin/env bash
# The AudioQueue guide's program renders an AAC file of ffmpeg's and a lame
# MP3 of 132,300 frames offline: exactly the frames an ExtAudioFile read
# gives (tvconvert into float), at lag 0 against that read, with its result
# line alone on standard output (the library's notes kept off). The
# encoders' priming and remainder are trimmed as the files list them.
# Usage: check_guide_queue.sh <program> <tvconvert> <scratch dir> [emulator]
# (the emulator runs cross-built programs, as ctest does: Wine for the
# Windows build).
set -uo pipefail
program=("$1")
tvconvert=("$2")
dir="$3"
if [ -n "${4:-}" ]; then
  program=("$4" "$1")
  tvconvert=("$4" "$2")
fi
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
mkdir -p "$dir"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
sox -n -r 44100 -c 2 -b 16 "$dir/source.wav" synth 3 sine 440 sine 1250 vol 0.5 || exit 1
frames=$(soxi -s "$dir/source.wav")
ffmpeg -v error -y -i "$dir/source.wav" -c:a aac -b:a 128k "$dir/tone.m4a" || exit 1
lame --quiet -b 192 "$dir/source.wav" "$dir/tone.mp3" || exit 1
for kind in m4a mp3; do
  rm -f "$dir/$kind-rendered.wav"
  "${program[@]}" "$dir/tone.$kind" "$dir/$kind-rendered.wav" --render-only > "$dir/$kind.out" 2> "$dir/$kind.err" ||
    { fail "$kind: the program exited $?: $(head -c 300 "$dir/$kind.err")"; continue; }
  # Under Wine the queue's search for the default output device finds no
  # device that opens, and the library logs that as an error line (errors
  # are not notes: the preferences keep them on); the result line must still
  # stand alone beside them.
  if [ -n "${4:-}" ]; then
    grep -vE '^[0-9:.]+ ERROR: ' "$dir/$kind.out" > "$dir/$kind.result" || true
  else
    cp "$dir/$kind.out" "$dir/$kind.result"
  fi
  lines=$(wc -l < "$dir/$kind.result")
  [ "$lines" -eq 1 ] && grep -q "^rendered [0-9]* frames offline to " "$dir/$kind.result" ||
    fail "$kind: standard output is not the result line alone: $(head -c 300 "$dir/$kind.out")"
  "${tvconvert[@]}" -q -d f32 "$dir/tone.$kind" "$dir/$kind-read.wav" || { fail "$kind: tvconvert"; continue; }
  sox "$dir/$kind-read.wav" -t f32 "$dir/$kind-read.raw" 2> /dev/null &&
    sox "$dir/$kind-rendered.wav" -t f32 "$dir/$kind-rendered.raw" 2> /dev/null || { fail "$kind: sox"; continue; }
  $py - "$dir/$kind-read.raw" "$dir/$kind-rendered.raw" "$frames" "$kind" <<'PYEOF' || failures=$((failures + 1))
import sys
import numpy as np
read = np.fromfile(sys.argv[1], '<f4').reshape(-1, 2)[:, 0].astype(np.float64)
got = np.fromfile(sys.argv[2], '<f4').reshape(-1, 2)[:, 0].astype(np.float64)
frames, kind = int(sys.argv[3]), sys.argv[4]
ok = True
if len(read) != frames or len(got) != frames:
    print(f"FAIL: {kind}: rendered {len(got)} frames, the ExtAudioFile read {len(read)}, the source {frames}")
    ok = False
n = min(len(read), len(got))
def match(lag):
    a, b = (read[lag:n], got[:n - lag]) if lag >= 0 else (read[:n + lag], got[-lag:n])
    return np.dot(a, b) / np.sqrt(np.dot(a, a) * np.dot(b, b) + 1e-30)
best = max(range(-2048, 2049), key=match)
noise = np.sum((read[:n] - got[:n]) ** 2)
snr = 200.0 if noise == 0 else 10 * np.log10(np.sum(read[:n] ** 2) / noise)
print(f"{kind}: {len(got)} frames, lag {best}, {snr:.1f} dB against the ExtAudioFile read")
if best != 0 or snr < 90:
    print(f"FAIL: {kind}: lag {best}, {snr:.1f} dB against the ExtAudioFile read")
    ok = False
sys.exit(0 if ok else 1)
PYEOF
done
exit $((failures != 0))

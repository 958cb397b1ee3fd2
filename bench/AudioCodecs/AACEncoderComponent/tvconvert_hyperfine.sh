#!/usr/bin/env bash
# Times tvconvert's AAC output beside ffmpeg's aac encoder on the same
# 60-second WAVE file (plucked tones with pink noise, made by sox), both at
# 128 kbit/s into M4A. Usage: tvconvert_hyperfine.sh [build dir]
set -euo pipefail
bin="${1:-build/release}/examples/tvconvert"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sox -n -r 44100 -c 2 -b 16 "$work/music.wav" synth 60 pluck 220 pluck 330 tremolo 3 40
sox -n -r 44100 -c 2 -b 16 "$work/noise.wav" synth 60 pinknoise vol 0.3
sox -m "$work/music.wav" "$work/noise.wav" "$work/mix.wav"
hyperfine --warmup 1 --runs 5 -N \
  "$bin -q -d aac -b 128000 $work/mix.wav $work/tv.m4a" \
  "ffmpeg -nostdin -v error -y -i $work/mix.wav -c:a aac -b:a 128k $work/ff.m4a"
for f in "$work/tv.m4a" "$work/ff.m4a"; do
  echo "$(basename "$f"): $(ffprobe -v error -show_entries stream=bit_rate -of csv=p=0 "$f") bit/s"
done

#!/bin/sh
# Whole processes: tvconvert's lossless encode and decode beside the flac
# tool's (level 5) on a 5-minute stereo file made by sox, at 16 and 24 bits.
# Each command runs five times, interleaved, pinned to one CPU; prints every
# run's user plus system time and the medians. With a second tvconvert (an
# earlier build) its encodes run in the same rounds, and the two builds'
# files are compared byte for byte (the container's creation and
# modification times aside).
# Usage: whole-process.sh [tvconvert [earlier tvconvert]]
# CPU (default 4) picks the CPU, WORK (default a temporary directory) where
# the files go.
set -eu
tv=$(realpath "${1:-build/release/examples/tvconvert}")
before=${2:+$(realpath "$2")}
cpu=${CPU:-4}
work=${WORK:-$(mktemp -d)}
cd "$work"
if [ ! -f sig24.wav ]; then
    sox -n -r 44100 -c 2 -b 16 a.wav synth 300 sine 220:880 sine 330:660 tremolo 2 50 gain -6
    sox -n -r 44100 -c 2 -b 16 n.wav synth 300 brownnoise gain -30
    sox -m a.wav n.wav sig16.wav
    sox sig16.wav -b 24 sig24.wav
    rm -f a.wav n.wav
fi

# user + system seconds of one command
cost() {
    /usr/bin/time -o time.txt -f "%U %S" "$@" >/dev/null 2>&1
    awk '{ printf "%.2f\n", $1 + $2 }' time.txt
}
median() {
    sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
# the same file but for the movie, track and media headers' times
same() {
    [ "$(stat -c %s "$1")" = "$(stat -c %s "$2")" ] &&
        [ "$(cmp -l "$1" "$2" | awk '!(($1>=49&&$1<=56)||($1>=165&&$1<=172)||($1>=265&&$1<=272))' | wc -l)" = 0 ]
}

rm -f t_*.txt
for w in 16 24; do
    "$tv" -q -d lossless sig$w.wav out$w.m4a
    flac -s -5 -f -o out$w.flac sig$w.wav 2>/dev/null
done
for round in 1 2 3 4 5; do
    for w in 16 24; do
        if [ -n "$before" ]; then
            cost taskset -c "$cpu" "$before" -q -d lossless sig$w.wav before$w.m4a >>t_encode_before_$w.txt
        fi
        cost taskset -c "$cpu" "$tv" -q -d lossless sig$w.wav enc$w.m4a >>t_encode_tvconvert_$w.txt
        cost taskset -c "$cpu" flac -s -5 -f -o enc$w.flac sig$w.wav >>t_encode_flac_$w.txt
        cost taskset -c "$cpu" "$tv" -q out$w.m4a back$w.wav >>t_decode_tvconvert_$w.txt
        cost taskset -c "$cpu" flac -s -d -f -o fback$w.wav out$w.flac >>t_decode_flac_$w.txt
    done
done
for f in t_*.txt; do
    echo "$(basename "$f" .txt | sed 's/^t_//'): runs $(tr '\n' ' ' <"$f")median $(median "$f")"
done
for w in 16 24; do
    echo "sizes $w-bit: tvconvert $(stat -c %s enc$w.m4a), flac $(stat -c %s enc$w.flac)"
    if [ -n "$before" ]; then
        if same before$w.m4a enc$w.m4a; then echo "$w-bit files: identical"; else echo "$w-bit files: DIFFER"; fi
    fi
done

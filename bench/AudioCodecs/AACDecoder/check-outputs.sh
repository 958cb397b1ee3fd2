#!/bin/sh
# The before/after check of the AAC decoders' speed work: the decoded output
# of the three whole streams (LC, HE, HE v2; the bench's --dump) at every CPU
# level the processor has, against the SHA-256 digests recorded by the build
# before the work (expected-output-digests.txt: level, stream, digest). The
# LC stream is made by ffmpeg's encoder when the bench starts, so its digests
# hold for the ffmpeg of the machine they were recorded on. A stream whose
# digest differs is compared with the float check (at least 130 dB) when a
# directory of earlier dumps (before-L<level>-<stream>.f32) is given.
# Usage: check-outputs.sh [path to tvx_aac_decoder_bench] [earlier dumps]
set -eu
here=$(dirname "$0")
bench=${1:-build/release/bench/AudioCodecs/AACDecoder/tvx_aac_decoder_bench}
before=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for level in 0 1 2 3 4 5 6; do
    case $level in
        4) grep -q sse4_1 /proc/cpuinfo || continue ;;
        5) grep -q avx /proc/cpuinfo || continue ;;
        6) grep -q avx2 /proc/cpuinfo || continue ;;
    esac
    "$bench" --level=$level --dump="$work/after-L$level" >/dev/null
    for stream in lc he v2; do
        file="$work/after-L$level-$stream.f32"
        got=$(sha256sum "$file" | cut -c1-64)
        if grep -q "^$level $stream $got\$" "$here/expected-output-digests.txt"; then
            echo "level $level $stream: identical"
        elif [ -n "$before" ] && [ -f "$before/before-L$level-$stream.f32" ]; then
            if result=$(python3 "$here/../check-float-output.py" "$before/before-L$level-$stream.f32" "$file"); then
                echo "level $level $stream: $result"
            else
                echo "level $level $stream: $result (below the bound)"
                status=1
            fi
        else
            echo "level $level $stream: DIFFERS"
            status=1
        fi
        rm -f "$file"
    done
done
exit $status

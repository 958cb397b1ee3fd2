#!/bin/sh
# The before/after check of the lossless codec's speed work: the packets and
# the decoded PCM of the bench signal must be bit-identical to the recorded
# digests (made by the build before the speed work) at every CPU level the
# processor has.
# Usage: check-digests.sh [path to tvx_lossless_bench]
set -eu
here=$(dirname "$0")
bench=${1:-build/release/bench/AudioCodecs/Lossless/tvx_lossless_bench}
status=0
for level in 0 1 2 3 4 5 6; do
    case $level in
        4) grep -q sse4_1 /proc/cpuinfo || continue ;;
        5) grep -q avx /proc/cpuinfo || continue ;;
        6) grep -q avx2 /proc/cpuinfo || continue ;;
    esac
    if "$bench" --level=$level --digest | grep -v '^CPU level' | cmp -s - "$here/expected-digests.txt"; then
        echo "level $level: identical"
    else
        echo "level $level: DIFFERS"
        status=1
    fi
done
exit $status

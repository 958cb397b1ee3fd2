#!/usr/bin/env bash
# The fuzzing campaign: builds the fuzz preset (clang, ASan + UBSan, the whole
# library instrumented for coverage) and runs every libFuzzer target for a
# given time, several at once, each over its seed corpus in tests/fuzz/corpus.
# New inputs go to a scratch folder, never into the tree; findings (crash,
# leak, timeout and out-of-memory inputs) land beside them. Prints per target
# the executions, the coverage, the corpus size and the findings.
#
#   scripts/fuzz.sh [-t seconds] [-r runs] [-j jobs] [-f workers] [-o scratch] [--no-build] [target ...]
#
# -t: seconds per target (default 180); -r: executions after which a target
# stops before its time (default none; not with -f); -j: targets at once
# (default half the processors); -f: worker processes per target (libFuzzer's
# fork mode, one campaign sharing its corpus; default 1, no fork); -o: scratch
# folder (default build/fuzz-campaign); the targets by name (default all).
# Exits 1 when a target reports a finding, when a listed target was not
# built, and when the build holds a fuzz target this list does not name (a
# target that is never run is a target that finds nothing).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=180
runs=-1
jobs=$(( $(nproc) / 2 ))
workers=1
[ "$jobs" -ge 1 ] || jobs=1
scratch="$root/build/fuzz-campaign"
build=1
wanted=()
while [ $# -gt 0 ]; do
  case "$1" in
    -t) seconds="$2"; shift 2 ;;
    -r) runs="$2"; shift 2 ;;
    -j) jobs="$2"; shift 2 ;;
    -f) workers="$2"; shift 2 ;;
    -o) scratch="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) wanted+=("$1"); shift ;;
  esac
done

# target name and its seed corpus (a folder of tests/fuzz/corpus; "-" for
# none: the target starts from nothing).
targets="
fuzz_audiofile_open audiofile_open
fuzz_audiofile_stream audiofile_stream
fuzz_scanned_formats scanned_formats
fuzz_mp4_boxes mp4_boxes
fuzz_mp4_files mp4_files
fuzz_ext_audio_file ext_audio_file
fuzz_ext_audio_file_mpeg ext_mpeg
fuzz_damaged_streams damaged_streams
fuzz_cut_mp4_files mp4_files
fuzz_audio_converter audio_converter
fuzz_audio_format_properties audio_format_properties
fuzz_id3_parser id3_parser
fuzz_oxf_chunks oxf_chunks
fuzz_mpeg_decoder mpeg_decoder
fuzz_aac_decoder aac_lc
fuzz_aac_components aac_components
fuzz_ps_payload -
fuzz_probe_implicit_sbr implicit_sbr
fuzz_au_state -
fuzz_adpcm_decoders -
fuzz_kit_codecs -
fuzz_lossless_decoder -
fuzz_ilbc_decoder -
fuzz_time_pitch time_pitch
fuzz_purevoice -
fuzz_filter_state -
fuzz_queue_property_blob -
fuzz_queue_callback_batch -
fuzz_unit_calls unit_calls
fuzz_queue_calls queue_calls
fuzz_aac_encoder aac_encoder
fuzz_encoders -
fuzz_rate_converter rate_converter
fuzz_offline_mixer offline_mixer
"

if [ "$build" = 1 ]; then
  cmake --preset fuzz >/dev/null && cmake --build build/fuzz -j "$(nproc)" >/dev/null || {
    echo "fuzz.sh: the fuzz preset does not build" >&2; exit 2; }
fi

bin="$root/build/fuzz/tests/fuzz"
# Every fuzz_* program of the build must be in the list above; run over the
# whole list only (a campaign over named targets leaves the others alone).
status=0
if [ ${#wanted[@]} -eq 0 ]; then
  while read -r exe; do
    name=$(basename "$exe")
    if ! echo "$targets" | awk '{print $1}' | grep -qx "$name"; then
      echo "fuzz.sh: $name is built but not in this script's list of targets" >&2
      status=1
    fi
  done < <(find "$root/build/fuzz" -type f -name 'fuzz_*' -perm -u+x 2>/dev/null | sort)
fi
for name in "${wanted[@]}"; do
  echo "$targets" | awk '{print $1}' | grep -qx "$name" || { echo "fuzz.sh: no target named $name" >&2; status=1; }
done
mkdir -p "$scratch"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_one() {
  local name="$1" seeds="$2"
  local exe
  exe=$(find "$root/build/fuzz" -type f -name "$name" -perm -u+x | head -1)
  local dir="$scratch/$name"
  mkdir -p "$dir/corpus" "$dir/findings"
  if [ -z "$exe" ]; then
    echo "not built" > "$dir/status"
    return
  fi
  local seedDir=()
  [ "$seeds" != "-" ] && [ -d "$root/tests/fuzz/corpus/$seeds" ] && seedDir=("$root/tests/fuzz/corpus/$seeds")
  local fork=()
  [ "$workers" -gt 1 ] && fork=(-fork="$workers")
  "$exe" "${fork[@]}" -max_total_time="$seconds" -runs="$runs" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$dir/findings/" "$dir/corpus" "${seedDir[@]}" > "$dir/log" 2>&1
  echo "exit $?" > "$dir/status"
}
export -f run_one
export root scratch seconds runs workers

selected=$(echo "$targets" | while read -r name seeds; do
  [ -n "$name" ] || continue
  if [ ${#wanted[@]} -eq 0 ] || printf '%s\n' "${wanted[@]}" | grep -qx "$name"; then echo "$name $seeds"; fi
done)
echo "$selected" | xargs -P "$jobs" -L 1 bash -c 'run_one "$0" "$1"'

printf '%-30s %12s %8s %8s %8s %8s  %s\n' target executions exec/s cov ft corpus findings
while read -r name seeds; do
  [ -n "$name" ] || continue
  dir="$scratch/$name"
  if grep -q "not built" "$dir/status" 2>/dev/null; then
    printf '%-30s %s\n' "$name" "NOT BUILT"; status=1; continue
  fi
  if [ "$workers" -gt 1 ]; then
    # fork mode: the parent's last status line counts every worker's runs
    count=$(grep -oE '^#[0-9]+' "$dir/log" | tail -1 | tr -d '#')
    rate=$(grep -E '^#[0-9]+' "$dir/log" | tail -1 | sed -n 's/.*exec\/s: \([0-9]*\).*/\1/p')
  else
    count=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/log" | tail -1 | awk '{print $2}')
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$dir/log" | tail -1 | awk '{print $2}')
  fi
  line=$(grep -E '^#[0-9]+' "$dir/log" | grep -E 'cov: ' | tail -1)
  cov=$(echo "$line" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$line" | sed -n 's/.*ft: \([0-9]*\).*/\1/p')
  corpus=$(find "$dir/corpus" -type f | wc -l)
  # slow-unit-* files only say that an input took long (on a loaded machine
  # mostly the scheduler); crashes, leaks, timeouts and out-of-memory are
  # findings.
  findings=$(find "$dir/findings" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  [ "$findings" -eq 0 ] || status=1
  grep -q "exit 0" "$dir/status" || [ "$findings" -ne 0 ] || { status=1; findings="exit: $(cat "$dir/status")"; }
  printf '%-30s %12s %8s %8s %8s %8s  %s\n' "$name" "${count:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$corpus" "$findings"
done <<< "$selected"
echo "logs, new corpus entries and findings: $scratch"
exit $status

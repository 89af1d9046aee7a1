#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz/, then fuzzes each target for SECONDS (default 1800), at most FUZZ_PARALLEL
# (default 3) at once. The grown corpora stay in build-fuzz/corpus/<target>/, findings (crash,
# leak, time-out, out-of-memory) in build-fuzz/findings/<target>/; any finding fails the script.
#   scripts/fuzz.sh [SECONDS [TARGET...]]      e.g. scripts/fuzz.sh 1800 job call
#   scripts/fuzz.sh --seeds SECONDS            each target on its committed seeds only (the test
#                                              command's short run), the grown corpora untouched
#   scripts/fuzz.sh --build                    builds every target and runs none
set -euo pipefail
cd "$(dirname "$0")/.."

seeds_only=0 build_only=0
if [ "${1:-}" = "--seeds" ]; then seeds_only=1; shift; fi
if [ "${1:-}" = "--build" ]; then build_only=1; shift; fi
seconds=${1:-1800}
shift || true
all=(job lexer payload image framing printport call settings)
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=("${all[@]}")
parallel=${FUZZ_PARALLEL:-3}
dir=build-fuzz

CLANG_VERSION=19
cmake -S . -B "$dir" -G Ninja -DOSTRELLE_FUZZ=ON -DOSTRELLE_TESTS=OFF -DOSTRELLE_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -gline-tables-only" \
  -DCMAKE_C_FLAGS_RELEASE="-O1 -gline-tables-only" \
  -DCMAKE_C_COMPILER="clang-$CLANG_VERSION" -DCMAKE_CXX_COMPILER="clang++-$CLANG_VERSION" >/dev/null
cmake --build "$dir" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --target $(printf 'fuzz_%s ' "${targets[@]}")
[ "$build_only" = 0 ] || exit 0

# Per-input limits. Work is linear in the input's bytes, and what one command may cost is bounded
# by the budgets: a label of 64 megapixels and 128 Mi pixels of drawing, a payload of 64 MiB, an
# image of 64 megapixels (a PCX header of a few bytes may declare one), the 256 MiB store. The
# worst of these takes about a second and a few hundred MiB in this build, so 10 s and 2 GiB for
# inputs of up to 16 KiB are far past any bound kept; reaching either is a finding. The tokeniser,
# the parameter readers, the framing and the settings hold nothing of that size: 2 s and 1 GiB.
# libFuzzer's time-out is wall time: on a machine shared with other work at a low priority, a unit
# of milliseconds can wait seconds for a processor. FUZZ_TIMEOUT_SCALE (default 1) stretches the
# time-outs for such runs; every unit slower than the unstretched limit is still kept as a
# slow-unit-* file in the findings, to be run again alone against that limit.
flags_for() {
  local limit
  case $1 in
    job | call | image | payload) limit=10 ;;
    *) limit=2 ;;
  esac
  local flags="-timeout=$((limit * ${FUZZ_TIMEOUT_SCALE:-1})) -report_slow_units=$limit"
  case $1 in
    job) echo "$flags -max_len=16384 -rss_limit_mb=2048 -dict=fuzz/job/zpl.dict" ;;
    call | image | payload) echo "$flags -max_len=16384 -rss_limit_mb=2048" ;;
    framing) echo "$flags -max_len=65536 -rss_limit_mb=1024" ;;
    printport) echo "$flags -max_len=4096 -rss_limit_mb=1024" ;;
    *) echo "$flags -max_len=16384 -rss_limit_mb=1024" ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
fi

# A short run on the seeds keeps its own logs: it may run while a long run is still going.
logname=""
[ "$seeds_only" = 0 ] || logname="seeds-"

run_one() {
  local t=$1 work="$dir/corpus/$1" found="$dir/findings/$1" log="$dir/logs/$logname$1.log"
  mkdir -p "$work" "$found" "$dir/logs"
  rm -f "$dir/logs/$logname$t.failed"
  local corpora=("$work" "fuzz/$t/corpus")
  if [ "$seeds_only" = 1 ]; then
    work=$(mktemp -d)
    corpora=("$work" "fuzz/$t/corpus")
  fi
  # shellcheck disable=SC2046
  if "$dir/fuzz/fuzz_$t" $(flags_for "$t") -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$found/" "${corpora[@]}" >"$log" 2>&1; then
    echo "fuzz_$t: $(grep -E 'cov:' "$log" | tail -1)"
    echo "fuzz_$t: $(grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec' "$log" | tr -s ' \n' ' ')"
    [ "$seeds_only" = 1 ] && rm -rf "$work"
    return 0
  fi
  touch "$dir/logs/$logname$t.failed"
  echo "fuzz_$t: FINDING, see $log and $found/"
  tail -40 "$log"
  [ "$seeds_only" = 1 ] && rm -rf "$work"
  return 1
}

for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_one "$t" &
done
wait
failed=0
for t in "${targets[@]}"; do
  [ ! -e "$dir/logs/$logname$t.failed" ] || failed=$((failed + 1))
done
echo "fuzzing: $((${#targets[@]} - failed)) passed, $failed failed"
[ "$failed" = 0 ]

#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a normal build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build; then every fuzz target runs briefly on its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh

jobs=$(nproc)
logs=$(mktemp -d)
stop_behind() {
  for f in "$logs"/*.pid; do [ -e "$f" ] && kill -- "-$(cat "$f")" 2>/dev/null; done
  rm -rf "$logs"
}
trap stop_behind EXIT

# Each later build runs beside the tests of the one before, at the idle priority: those tests
# spend much of their time waiting on peers, timers and time-outs, and the build takes only the
# processor time they leave. Its messages are printed once it has ended.
behind() {
  local name=$1; shift
  setsid chrt --idle 0 "$@" >"$logs/$name.log" 2>&1 &
  echo $! >"$logs/$name.pid"
}
ended() {
  local name=$1 rc=0
  wait "$(cat "$logs/$name.pid")" || rc=$?
  rm -f "$logs/$name.pid"
  cat "$logs/$name.log"
  echo "== $name ended at ${SECONDS} s"
  return "$rc"
}
tests() {
  echo "== $1 tests at ${SECONDS} s"
  ctest --test-dir "$1" -j "$jobs" --output-on-failure --timeout 900
}

# Line tables are all that a failure's stack trace needs; full debug information would cost a
# third more compile time.
echo "== normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build -j "$jobs"

# The front end is the same JavaScript in both builds: the sanitizer build embeds the normal one's.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DOSTRELLE_SANITIZE=ON -DOSTRELLE_BENCH=OFF -DOSTRELLE_FRONTEND_DIST="$PWD/build/app/frontend/dist" >/dev/null
behind build-asan cmake --build build-asan -j "$jobs"
tests build
ended build-asan

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
behind build-fuzz bash scripts/fuzz.sh --build
# The threaded parts of the application (print port, job pipeline, deliveries, saver) once more
# under ThreadSanitizer; only their test programs are built.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DOSTRELLE_TSAN=ON -DOSTRELLE_BENCH=OFF \
  -DOSTRELLE_FRONTEND_DIST="$PWD/build/app/frontend/dist" >/dev/null
behind build-tsan cmake --build build-tsan -j "$jobs" --target app_root_test app_jobs_test app_printport_test
tests build-asan
ended build-fuzz
ended build-tsan

echo "== fuzz targets, a few seconds each on their seeds, at ${SECONDS} s"
bash scripts/fuzz.sh --seeds 8
echo "== threaded tests under ThreadSanitizer at ${SECONDS} s"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -j "$jobs" --output-on-failure --timeout 900 \
  -R '^(PrintPort|Reception|BoundedQueue|ServiceTest|History|Pipeline|Ledger|Targets|TargetsTest|DeliveryQueues|Saver|SendRaw|SendIPP|SendIPPDocument)\.'
echo "== done at ${SECONDS} s"

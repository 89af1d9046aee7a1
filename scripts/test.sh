#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a normal build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build; then every fuzz target runs briefly on its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $dir built at ${SECONDS} s"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900
}

# Line tables are all that a failure's stack trace needs; full debug information would cost a
# third more compile time.
echo "== normal build"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
echo "== sanitizer build at ${SECONDS} s"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The front end is the same JavaScript in both builds: this one embeds the normal build's.
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DOSTRELLE_SANITIZE=ON -DOSTRELLE_BENCH=OFF -DOSTRELLE_FRONTEND_DIST="$PWD/build/app/frontend/dist"
echo "== fuzz targets, a few seconds each on their seeds, at ${SECONDS} s"
bash scripts/fuzz.sh --seeds 8
echo "== done at ${SECONDS} s"

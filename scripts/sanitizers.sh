#!/usr/bin/env bash
# The sanitizer lanes CI runs after the plain build:
#   asan: the whole tree built by clang with AddressSanitizer and
#         UndefinedBehaviorSanitizer (and fuzzer coverage), every unit and
#         end-to-end test, then each fuzz target for FUZZ_SECONDS from its
#         committed corpus;
#   tsan: the libraries and the tests that run threads, under ThreadSanitizer.
#   fuzz: only the fuzz targets (reuses the asan build), for longer runs.
# Usage: scripts/sanitizers.sh asan|tsan|fuzz   (JOBS, FUZZ_SECONDS from the environment)
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-8}
root=$PWD
# -O1 with line tables only: what the sanitizers need for fast code and
# symbolised stack traces, at about a third less compile time than -O2 -g.
asan_flags="-O1 -gline-tables-only -DNDEBUG"
tsan_flags="-O1 -g1 -DNDEBUG"

build_asan() {
  cmake -S . -B build-asan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKESTRELON_SANITIZE=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$asan_flags" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$asan_flags" \
    -DKESTRELON_BUILD_BENCH=OFF ${CMAKE_FLAGS:-} >/dev/null
  cmake --build build-asan -j"$JOBS"
}

run_fuzzers() {
  local failed=0
  for bin in build-asan/tests/fuzz/*_fuzz; do
    local name
    name=$(basename "$bin" _fuzz)
    local work=build-asan/fuzz-work/$name
    mkdir -p "$work"
    echo "fuzz: $name for ${FUZZ_SECONDS}s"
    # Findings land in the work folder; the committed corpus stays as it is.
    if ! "$bin" -max_total_time="$FUZZ_SECONDS" -max_len=8192 -artifact_prefix="$work/" -print_final_stats=1 \
      "$work" "tests/fuzz/corpus/$name" >"$work/log" 2>&1; then
      echo "fuzz: $name FAILED; the input is in $work (add it to tests/fuzz/corpus/$name once fixed)"
      tail -40 "$work/log"
      failed=1
    else
      grep -E "^stat::number_of_executed_units" "$work/log" || true
    fi
  done
  return $failed
}

case "${1:-}" in
  asan)
    build_asan
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    export KESTRELON_SANITIZED=1
    ctest --test-dir build-asan --output-on-failure -j"${CTEST_JOBS:-4}"
    run_fuzzers
    ;;
  fuzz)
    build_asan
    run_fuzzers
    ;;
  tsan)
    cmake -S . -B build-tsan -DKESTRELON_TSAN=ON -DKESTRELON_BUILD_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$tsan_flags" \
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$tsan_flags" \
      "-DKESTRELON_ONLY=src/tf;src/apiclient/v20231101;src/provider;tools/mock-api;tests/unit/base;tests/unit/apiclient;tests/unit/cert_client;tests/unit/tf" \
      ${CMAKE_FLAGS:-} >/dev/null
    cmake --build build-tsan -j"$JOBS"
    TSAN_OPTIONS="suppressions=$root/tests/sanitizers/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
      ctest --test-dir build-tsan --output-on-failure -j"${CTEST_JOBS:-4}"
    ;;
  *)
    echo "usage: $0 asan|tsan|fuzz" >&2
    exit 2
    ;;
esac

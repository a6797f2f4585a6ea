#!/usr/bin/env bash
# Set-up, build and tests, in one of three builds:
#   ./test.sh                  Release build in build/, every test (valgrind
#                              memcheck of the C host included)
#   ./test.sh --sanitize       AddressSanitizer and UndefinedBehaviorSanitizer
#                              build in build-sanitize/, every test that can run
#                              in it; the first finding fails the run
#   ./test.sh --fuzz [SECONDS] libFuzzer build (clang 14) in build-fuzz/: fuzzes
#                              the C++ interface's arguments and the C API's
#                              argument decoding for SECONDS each (default
#                              120) from tests/fuzz/corpus and corpus_c_api,
#                              and fails on any crash, hang, leak or breached
#                              promise
set -euo pipefail
cd "$(dirname "$0")"
mode=${1:-}
source scripts/setup.sh test
jobs=$(nproc)

case "$mode" in
  "")
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DSARVELO_BUILD_TESTS=ON -DSARVELO_BUILD_BENCH=ON
    cmake --build build
    ctest --test-dir build --output-on-failure -j "$jobs"
    ;;

  --sanitize)
    # The Python extension would be loaded by the system's uninstrumented
    # interpreter, so it is not built here.
    cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DSARVELO_SANITIZE=ON -DSARVELO_BUILD_PYTHON=OFF
    cmake --build build-sanitize
    export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    echo "Left out of the sanitized run (they run in ./test.sh): the Python extension's tests,"
    echo "and these, labelled sanitize-skip:"
    ctest --test-dir build-sanitize -N -L sanitize-skip | sed -n 's/^ *Test *#[0-9]*: /  /p'
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -LE sanitize-skip
    ;;

  --fuzz)
    seconds=${2:-120}
    CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DSARVELO_FUZZ=ON -DSARVELO_BUILD_PYTHON=OFF -DSARVELO_BUILD_BENCH=OFF -DSARVELO_BUILD_TOOLS=OFF
    cmake --build build-fuzz --target sarvelo_fuzz_simulate sarvelo_fuzz_c_api
    # Each target for SECONDS from its seed corpus. New inputs go to a scratch
    # corpus; the seed corpus is only read. An input may take a minute or
    # more: with a non-finite spectrum every cell average runs its cubature to
    # the limit, and libFuzzer's comparison tracing slows the worker threads
    # down many times over; a hang is anything beyond five minutes.
    for target in simulate:corpus c_api:corpus_c_api; do
      name=${target%%:*} seeds=tests/fuzz/${target#*:}
      run=build-fuzz/fuzz-run/$name
      rm -rf "$run"
      mkdir -p "$run/corpus" "$run/artifacts"
      if ! build-fuzz/tests/fuzz/sarvelo_fuzz_$name -max_total_time="$seconds" -timeout=300 \
          -max_len=96 -rss_limit_mb=2048 -print_final_stats=1 \
          -artifact_prefix="$run/artifacts/" "$run/corpus" "$seeds"; then
        echo "fuzz: finding in $run/artifacts/:" >&2
        ls -l "$run/artifacts" >&2
        echo "replay one with: build-fuzz/tests/fuzz/sarvelo_fuzz_$name FILE" \
             "(or the replay program in build/tests/fuzz/ FILE)" >&2
        exit 1
      fi
    done
    ;;

  *)
    echo "usage: $0 [--sanitize | --fuzz [SECONDS]]" >&2
    exit 2
    ;;
esac

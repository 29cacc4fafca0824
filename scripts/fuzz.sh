#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (-m32, AddressSanitizer and
# UndefinedBehaviorSanitizer, coverage in the module library too) in
# build/fuzz, and runs each for FUZZ_SECONDS seconds (default 45) over its
# committed inputs in tests/trust/corpus/<target>/:
#   request_fuzz  whole requests through the real module (request_case.h)
#   csv_fuzz      the tool's CSV reader and read_table (csv_case.h)
# New inputs the fuzzer keeps go to build/fuzz/corpus/<target>/, crashes to
# build/fuzz/artifacts/. A crash fails the run.
#
# Longer runs by hand, e.g. an hour of four workers on one target:
#   FUZZ_SECONDS=0 bash scripts/fuzz.sh      # build only
#   build/fuzz/bin/request_fuzz -max_total_time=3600 -jobs=4 -workers=4 \
#     -max_len=600 build/fuzz/corpus/request tests/trust/corpus/request
# Replay one input: build/fuzz/bin/request_fuzz crash-<sha1>
# An input that broke a rule goes into tests/trust/corpus/<target>/ under a
# name that says what it is; trust_corpus_test replays it in every build.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-45}
build=build/fuzz

# The options of scripts/sanitize.sh, for the same reasons.
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=tests/trust/clang-i686.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMOXDREL_SANITIZE=address,undefined -DMOXDREL_FUZZ=ON \
  -DMOXDREL_BENCH=OFF >/dev/null
cmake --build "$build" --target request_fuzz csv_fuzz
[ "$seconds" -gt 0 ] || exit 0

status=0
for target in request csv; do
  mkdir -p "$build/corpus/$target" "$build/artifacts"
  max_len=4096
  [ "$target" = request ] && max_len=600   # a request reads at most ~520 bytes
  echo "=== fuzz $target for ${seconds}s"
  if ! "$build/bin/${target}_fuzz" -max_total_time="$seconds" -timeout=30 \
       -max_len="$max_len" -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$target-" \
       "$build/corpus/$target" "tests/trust/corpus/$target" \
       > "$build/$target.log" 2>&1; then
    status=1
    echo "fuzz: $target broke a rule; input in $build/artifacts/, log in $build/$target.log" >&2
    grep -v '^#' "$build/$target.log" | tail -40 >&2
  else
    grep -E '^(Done|stat::number_of_executed_units)' "$build/$target.log" || true
  fi
done
exit $status

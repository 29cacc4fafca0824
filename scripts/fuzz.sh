#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (x86-64, AddressSanitizer and
# UndefinedBehaviorSanitizer, coverage in the module library too) in
# build/fuzz and runs them over their committed inputs in
# tests/trust/corpus/<target>/:
#   request_fuzz  whole requests through the real module (request_case.h)
#   csv_fuzz      the tool's CSV reader and read_table (csv_case.h)
#
#   bash scripts/fuzz.sh           open-ended search: each target runs for
#                                  FUZZ_SECONDS seconds (default 45) from a
#                                  random seed; FUZZ_SECONDS=0 only builds
#   bash scripts/fuzz.sh --fixed   what scripts/test.sh runs: every committed
#                                  input once, then FUZZ_RUNS (default 5000)
#                                  mutations from seed 1, starting from the
#                                  committed inputs alone, so that the outcome
#                                  is the same on every run
#
# The open-ended search keeps new inputs in build/fuzz/corpus/<target>/ and
# starts from them next time; crashes go to build/fuzz/artifacts/. A crash
# fails the run.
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
mode=search
case "${1:-}" in
  --fixed) mode=fixed ;;
  "") ;;
  *) echo "usage: bash scripts/fuzz.sh [--fixed]" >&2; exit 2 ;;
esac
seconds=${FUZZ_SECONDS:-45}
runs=${FUZZ_RUNS:-5000}
build=build/fuzz

# The options of scripts/sanitize.sh, for the same reasons.
asan="allocator_may_return_null=1:detect_leaks=1"
extra=()
export ASAN_OPTIONS="$asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-clang-fuzz-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMOXDREL_SANITIZE=address,undefined -DMOXDREL_FUZZ=ON \
  -DMOXDREL_BENCH=OFF >/dev/null
cmake --build "$build" --target request_fuzz csv_fuzz
[ "$mode" = fixed ] || [ "$seconds" -gt 0 ] || exit 0

status=0
for target in request csv; do
  max_len=4096
  [ "$target" = request ] && max_len=600   # a request reads at most ~520 bytes
  mkdir -p "$build/artifacts"
  if [ "$mode" = fixed ]; then
    # A fresh scratch corpus each time: inputs kept by earlier runs would
    # change where the mutations start.
    scratch="$build/fixed/$target"
    rm -rf "$scratch" && mkdir -p "$scratch"
    echo "=== fuzz $target: committed inputs, then $runs runs from seed 1"
    limits=(-seed=1 -runs="$runs" -reload=0)
    corpus=("$scratch")
  else
    echo "=== fuzz $target for ${seconds}s"
    limits=(-max_total_time="$seconds")
    mkdir -p "$build/corpus/$target"
    corpus=("$build/corpus/$target")
  fi
  # The inputs to start from are named one by one: a 32-bit libFuzzer under
  # emulation cannot list a folder whose entries have 64-bit offsets (ext4),
  # and would silently start from nothing.
  seeds=$(find "${corpus[@]}" "tests/trust/corpus/$target" -type f | sort | paste -sd, -)
  if ! "$build/bin/${target}_fuzz" "${limits[@]}" "${extra[@]}" -timeout=30 \
       -max_len="$max_len" -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$target-" \
       -seed_inputs="$seeds" "${corpus[@]}" \
       > "$build/$target.log" 2>&1; then
    status=1
    echo "fuzz: $target broke a rule; input in $build/artifacts/, log in $build/$target.log" >&2
    grep -v '^#' "$build/$target.log" | tail -40 >&2
  else
    grep -E '^(Done|stat::number_of_executed_units)' "$build/$target.log" || true
  fi
done
exit $status

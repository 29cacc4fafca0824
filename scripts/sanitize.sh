#!/usr/bin/env bash
# Builds the module, the host, the tool and every test with AddressSanitizer
# and UndefinedBehaviorSanitizer (preset linux-x86_64-asan: gcc, -O0,
# -fno-sanitize-recover=all) and runs the tests natively. Any report fails
# the run. The preset linux-i686-asan builds the same for i686.
set -euo pipefail
cd "$(dirname "$0")/.."

# allocator_may_return_null=1: the stand-in host grants a block only if
# malloc does, and a request the process cannot hold (the fault tests ask
# for almost 4 GiB) must come back as a refusal, not end the process.
# Everything else stays at its default: the step runner's own SIGFPE handler
# takes over from the sanitizer's for the length of a step and gives it back
# afterwards, and the runtime follows the runner's siglongjmp out of a step.
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

preset=${1:-linux-x86_64-asan}
bash scripts/build.sh "$preset"
# module_library_tables checks that the library imports nothing; an
# instrumented library imports the sanitizer runtimes by design.
ctest --preset "$preset" -j "$(nproc)" -E '^module_library_tables$'

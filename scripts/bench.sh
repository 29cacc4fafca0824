#!/usr/bin/env bash
# Builds the x86-64 Linux -O2 configuration and runs the benchmarks natively.
# Extra arguments go to every benchmark program (for example
# --benchmark_filter=fast/16).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh linux-x86_64 bench_kernels bench_request >/dev/null
build/linux-x86_64/bin/bench_kernels "$@"
build/linux-x86_64/bin/bench_request "$@"

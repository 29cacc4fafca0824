#!/usr/bin/env bash
# Builds the Linux -O2 configuration and runs the benchmarks. Extra arguments
# go to every benchmark program (for example --benchmark_filter=fast/16).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh linux-i686 bench_kernels bench_request >/dev/null
build/linux-i686/bin/bench_kernels "$@"
build/linux-i686/bin/bench_request "$@"

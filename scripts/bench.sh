#!/usr/bin/env bash
# Builds the x86-64 Linux -O2 configuration (the x87 instructions and
# result bits of the i686 product) and runs the benchmarks, each pinned to
# one core, with interleaved repetitions and their medians: other work on
# the machine moves single runs by several per cent. Extra arguments go to
# every benchmark program (for example --benchmark_filter=fast/16).
#
#   BENCH_CPU=3 REPEAT=9 bash scripts/bench.sh
#
# bench_kernels ends with the x87 limit of this core and every fast kernel
# as a fraction of it; bench_request puts whole requests beside their bare
# kernels. The end-to-end comparison is bench/e2e.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh linux-x86_64 bench_kernels bench_request >/dev/null
bin=build/linux-x86_64/bin
cpu=${BENCH_CPU:-$(( $(nproc) - 1 ))}
repeat=${REPEAT:-5}
flags=(--benchmark_repetitions="$repeat"
       --benchmark_enable_random_interleaving=true
       --benchmark_report_aggregates_only=true)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; pinned to core $cpu"
taskset -c "$cpu" "$bin/bench_kernels" "${flags[@]}" "$@"
taskset -c "$cpu" "$bin/bench_request" "${flags[@]}" "$@"

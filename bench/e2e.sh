#!/usr/bin/env bash
# The end-to-end benchmark of zolcorr: generates its CSV files, then reports
# for each one, in one table, the wall time and peak memory of a streamed
# run with 1, 2, 4 and 8 converting threads, the reading speed of the
# streaming reader alone (bench_reader) with as many threads, and the
# request alone (the request's time in an --in-memory run). Every figure is
# the median of REPEAT runs.
#
#   bench/e2e.sh [BUILD_DIR [DATA_DIR]]     (defaults: build/linux-i686, /tmp/zolcorr-e2e)
#   REPEAT=3 SIZES="1000000x16 1000000x64" bench/e2e.sh
#
# Files: ROWSxVARS with 17 and 6 significant digits and integer values,
# each with a frequency column f and a weight column w. STDIN_SIZES (e.g.
# "1000000x16 4000000x16 20000000x8") are also piped through standard
# input, 17 digits, without ever being written, one run each on all cores:
# their peak memory must not depend on the rows. STDIN_ROWS=N is short for
# STDIN_SIZES=Nx8.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux-i686}
data=${2:-/tmp/zolcorr-e2e}
bin=$build/bin
repeat=${REPEAT:-3}
sizes=${SIZES:-"1000000x16 1000000x64 4000000x16"}
kinds=${KINDS:-"17:random 6:random 6:integer"}
mkdir -p "$data"
cmake --build "$build" --target zolcorr csv_gen bench_reader >/dev/null

median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# wall seconds and peak KiB of one zolcorr run: "SECONDS KIB"
measure() {
  /usr/bin/time -f "%e %M" "$bin/zolcorr" --format json --progress never "$@" \
    2>&1 >/dev/null | tail -1
}

printf '%-24s %7s %9s %9s %9s %10s\n' file threads wall_s rss_MiB read_MB/s request_s
for size in $sizes; do
  rows=${size%x*}
  vars=${size#*x}
  for kind in $kinds; do
    digits=${kind%:*}
    values=${kind#*:}
    file=$data/${rows}x${vars}_${digits}_${values}.csv
    [ -s "$file" ] || "$bin/csv_gen" "$rows" "$vars" "$digits" "$values" "$file"
    label=$(basename "$file" .csv)
    # The request alone: the whole file read first, the request timed.
    request=$(for i in $(seq "$repeat"); do
      "$bin/zolcorr" --in-memory --timings --format json --progress never "$file" \
        2>&1 >/dev/null | sed -n 's/.*the request took \([0-9.]*\) s/\1/p'
    done | median)
    reader=$(ZOLCORR_BENCH_CSV=$file "$bin/bench_reader" \
      --benchmark_repetitions="$repeat" --benchmark_format=csv 2>/dev/null |
      grep -E '^"BM_ReadFile/[0-9]+/real_time(_median)?"' || true)
    for threads in 1 2 4 8; do
      runs=$(for i in $(seq "$repeat"); do measure --threads "$threads" "$file"; done)
      wall=$(echo "$runs" | awk '{ print $1 }' | median)
      rss=$(echo "$runs" | awk '{ print $2 / 1024 }' | median)
      speed=$(echo "$reader" | grep "BM_ReadFile/$threads/" | tail -1 |
        awk -F, '{ printf "%.0f", $(NF - 4) / 1e6 }' || true)
      printf '%-24s %7s %9.2f %9.1f %9s %10.2f\n' "$label" "$threads" "$wall" \
        "$rss" "${speed:-?}" "$request"
    done
  done
done
stdin_sizes=${STDIN_SIZES:-${STDIN_ROWS:+${STDIN_ROWS}x8}}
for size in $stdin_sizes; do
  rows=${size%x*}
  vars=${size#*x}
  err=$data/stdin_${size}.err
  "$bin/csv_gen" "$rows" "$vars" 17 random |
    /usr/bin/time -f "%e %M" "$bin/zolcorr" --format json --progress never - \
    2>"$err" >/dev/null || true
  printf '%-24s %7s %9s %9.1f  (standard input; status in %s)\n' \
    "${size}_17_random" all "$(tail -1 "$err" | awk '{ print $1 }')" \
    "$(tail -1 "$err" | awk '{ print $2 / 1024 }')" "$err"
done

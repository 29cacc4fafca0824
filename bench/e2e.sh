#!/usr/bin/env bash
# The end-to-end benchmark of zolcorr beside its peers, in one run.
#
#   bench/e2e.sh [BUILD_DIR [DATA_DIR]]   (defaults: build/linux-x86_64, /tmp/zolcorr-e2e)
#   ROUNDS=5 SIZES="1000000x16 1000000x64 4000000x16" bench/e2e.sh
#
# For each size ROWSxVARS it generates (once) a CSV file of 17-digit random
# values with a frequency column f and a weight column w (bench/csv_gen), and
# times, in interleaved rounds (every tool once per round, so that a busy
# spell of the machine hits all of them alike):
#
#   zolcorr/1       zolcorr --threads 1
#   zolcorr/all     zolcorr, one converting thread per core
#   data.table      R: fread (all threads), colMeans, sd, cor
#   pandas          Python: read_csv (C parser), mean, std, corr
#   polars          Node.js polars: readCSV, mean, std, pearsonCorr of
#                   every pair (all threads; polars/1 with one)
#
# Every tool computes the means, standard deviations and correlation matrix
# of all the columns, unweighted (what zolcorr does without --freq and
# --weight); each peer prints r(x1, x2), which the table checks against
# zolcorr's. A peer that is not installed is left out and named as such
# (scripts/bench-peers.sh installs them). Per tool: wall time min and median
# over the rounds, peak resident memory (max over the rounds), and the
# median wall time over the fastest peer's. For zolcorr the request's own
# time comes from --timings: the request less its waiting for rows (the
# median over extra --timings runs), and wall over it.
#
# DETAIL=1 adds zolcorr alone with 1, 2, 4 and 8 threads on 17- and 6-digit
# and integer files, the streaming reader alone (bench_reader) and the
# request alone (--in-memory); STDIN_SIZES pipes sizes through standard
# input and reports each one's peak memory (STDIN_ROWS=N is Nx8).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux-x86_64}
data=${2:-/tmp/zolcorr-e2e}
bin=$build/bin
rounds=${ROUNDS:-5}
sizes=${SIZES:-"1000000x16 1000000x64 4000000x16"}
peers_dir=${PEERS_DIR:-build/peers/node_modules}
mkdir -p "$data"
if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" --target zolcorr csv_gen bench_reader >/dev/null
fi

median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
minimum() { sort -g | head -1; }
maximum() { sort -g | tail -1; }

# Which peers can run here.
tools="zolcorr/1 zolcorr/all"
missing=""
if command -v Rscript >/dev/null &&
   Rscript -e 'library(data.table)' >/dev/null 2>&1; then
  tools="$tools data.table"
else
  missing="$missing data.table"
fi
python=/usr/bin/python3
if "$python" -c 'import pandas' >/dev/null 2>&1; then
  tools="$tools pandas"
else
  missing="$missing pandas"
fi
if command -v node >/dev/null &&
   NODE_PATH=$peers_dir node -e 'require("nodejs-polars")' >/dev/null 2>&1; then
  tools="$tools polars polars/1"
else
  missing="$missing polars"
fi

# One run of `tool` on `file`: prints "SECONDS KIB CHECK" (CHECK: r(x1, x2)).
run_tool() {
  local tool=$1 file=$2 out err
  out=$(mktemp) err=$(mktemp)
  case $tool in
    zolcorr/1) /usr/bin/time -f "%e %M" -o "$err" "$bin/zolcorr" --threads 1 \
                 --format json --progress never "$file" >"$out" ;;
    zolcorr/all) /usr/bin/time -f "%e %M" -o "$err" "$bin/zolcorr" \
                   --format json --progress never "$file" >"$out" ;;
    data.table) /usr/bin/time -f "%e %M" -o "$err" Rscript \
                  bench/peers/datatable.R "$file" >"$out" ;;
    pandas) /usr/bin/time -f "%e %M" -o "$err" "$python" \
              bench/peers/pandas_corr.py "$file" >"$out" ;;
    polars) NODE_PATH=$peers_dir /usr/bin/time -f "%e %M" -o "$err" node \
              bench/peers/polars_corr.js "$file" >"$out" ;;
    polars/1) POLARS_MAX_THREADS=1 NODE_PATH=$peers_dir /usr/bin/time \
                -f "%e %M" -o "$err" node bench/peers/polars_corr.js "$file" >"$out" ;;
  esac
  local check
  case $tool in
    zolcorr/*) check=$("$python" -c '
import json, sys
d = json.load(open(sys.argv[1]))
v = d["variables"]
print("%.10f" % d["corr"][v.index("x1")][v.index("x2")])' "$out" 2>/dev/null || echo "?") ;;
    *) check=$(awk '{ print $1 }' "$out") ;;
  esac
  echo "$(tail -1 "$err") $check"
  rm -f "$out" "$err"
}

echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $rounds interleaved rounds"
echo "peers: ${tools#zolcorr/1 zolcorr/all}${missing:+ (not installed:$missing)}"
for size in $sizes; do
  rows=${size%x*}
  vars=${size#*x}
  file=$data/${rows}x${vars}_17_random.csv
  [ -s "$file" ] || "$bin/csv_gen" "$rows" "$vars" 17 random "$file"
  results=$(mktemp)
  for round in $(seq "$rounds"); do
    for tool in $tools; do
      echo "$tool $(run_tool "$tool" "$file")" >>"$results"
    done
  done
  # The request's own time: --timings runs, request less waiting.
  timings=$(for round in $(seq "$rounds"); do
    "$bin/zolcorr" --timings --format json --progress never "$file" 2>&1 >/dev/null |
      awk '/waiting for rows took/ { w = $(NF - 1) } /the request took/ { r = $(NF - 1) }
           END { print r, w, r - w }'
  done)
  request=$(echo "$timings" | awk '{ print $1 }' | median)
  waiting=$(echo "$timings" | awk '{ print $2 }' | median)
  compute=$(echo "$timings" | awk '{ print $3 }' | median)

  fastest_peer=""
  for tool in $tools; do
    case $tool in zolcorr/* | */1) continue ;; esac
    m=$(awk -v t="$tool" '$1 == t { print $2 }' "$results" | median)
    if [ -z "$fastest_peer" ] || awk -v a="$m" -v b="$fastest_peer" 'BEGIN { exit !(a < b) }'; then
      fastest_peer=$m
    fi
  done
  echo
  echo "$size ($(du -m "$file" | cut -f1) MB, $(basename "$file"))"
  printf '  %-12s %9s %9s %9s %12s   %s\n' tool wall_min wall_med peak_MiB vs_fastest_peer "r(x1,x2)"
  for tool in $tools; do
    lines=$(awk -v t="$tool" '$1 == t' "$results")
    wmin=$(echo "$lines" | awk '{ print $2 }' | minimum)
    wmed=$(echo "$lines" | awk '{ print $2 }' | median)
    rss=$(echo "$lines" | awk '{ print $3 / 1024 }' | maximum)
    check=$(echo "$lines" | awk '{ print $4 }' | sort | uniq | tr '\n' ' ')
    ratio=$(awk -v a="$wmed" -v b="${fastest_peer:-0}" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }')
    printf '  %-12s %9.2f %9.2f %9.1f %12s   %s\n' "$tool" "$wmin" "$wmed" "$rss" "$ratio" "$check"
  done
  wall_all=$(awk '$1 == "zolcorr/all" { print $2 }' "$results" | median)
  printf '  zolcorr/all: request %.3f s, of it waiting for rows %.3f s, its own %.3f s; wall %.2f x its own\n' \
    "$request" "$waiting" "$compute" "$(awk -v a="$wall_all" -v b="$compute" 'BEGIN { print (b > 0 ? a / b : 0) }')"
  rm -f "$results"
done

[ "${DETAIL:-0}" = 1 ] || exit 0

# zolcorr alone on more kinds of file and thread counts (the medians of
# `rounds` runs), the streaming reader alone and the request alone.
kinds=${KINDS:-"17:random 6:random 6:integer"}
echo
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
    request=$(for i in $(seq "$rounds"); do
      "$bin/zolcorr" --in-memory --timings --format json --progress never "$file" \
        2>&1 >/dev/null | sed -n 's/.*the request took \([0-9.]*\) s/\1/p'
    done | median)
    reader=$(ZOLCORR_BENCH_CSV=$file "$bin/bench_reader" \
      --benchmark_repetitions="$rounds" --benchmark_format=csv 2>/dev/null |
      grep -E '^"BM_ReadFile/[0-9]+/real_time(_median)?"' || true)
    for threads in 1 2 4 8; do
      runs=$(for i in $(seq "$rounds"); do
        /usr/bin/time -f "%e %M" "$bin/zolcorr" --threads "$threads" --format json \
          --progress never "$file" 2>&1 >/dev/null | tail -1
      done)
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

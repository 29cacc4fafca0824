#!/bin/sh
# Runs the same requests through two builds of zolcorr and compares their
# JSON documents byte for byte, and their exit statuses:
#
#   cross_build_json.sh REFERENCE OTHER DATA_DIR
#
# REFERENCE and OTHER are zolcorr programs; each loads the module beside it.
# OTHER_RUNNER names a program that runs OTHER (wine for a Windows build).
# Exits 0 when every request agrees.
#
# THREADS=N gives both builds --threads N (under a CPU emulator Wine runs only programs without a second
# thread). ONLY=PATTERN runs only the requests whose arguments match the grep
# pattern.
set -u
reference=$1
other=$2
data=$3
here=$(cd "$(dirname "$0")" && pwd)
runner=${OTHER_RUNNER:-}
export WINEDEBUG=-all
threads=${THREADS:+--threads $THREADS}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A data set whose values need every digit: far from zero, tiny, with a
# missing value and fractional frequencies.
cat > "$scratch/shifted.csv" <<'CSV'
a,b,c,f,w
100000000.1234567,0.3333333333333333,1e-300,1.9,0.1
100000000.1234568,0.6666666666666666,3e-300,2,0.7
100000000.1234566,0.1,2.5e-300,1,1e-3
100000000.1234569,,7e-301,3.5,2
100000000.1234561,0.2,1.1e-300,1,0.3
100000000.1234570,0.9,4e-300,0.5,5
CSV

status=0
n=0
check() {
  if [ -n "${ONLY:-}" ] && ! echo "$*" | grep -q -e "$ONLY"; then return; fi
  n=$((n + 1))
  # shellcheck disable=SC2086  # $threads is empty or two words
  "$reference" --format json $threads "$@" > "$scratch/a.json" 2> /dev/null
  a_status=$?
  # shellcheck disable=SC2086  # $runner is empty or one word
  $runner "$other" --format json $threads "$@" > "$scratch/b.json" 2> /dev/null
  b_status=$?
  if [ "$a_status" != "$b_status" ]; then
    echo "FAIL exit status $a_status vs $b_status: $*"
    status=1
  elif cmp -s "$scratch/a.json" "$scratch/b.json"; then
    echo "ok ($a_status): $*"
  else
    echo "FAIL JSON differs: $*"
    python3 "$here/same_json.py" "$scratch/a.json" "$scratch/b.json"
    diff "$scratch/a.json" "$scratch/b.json" | head -20
    status=1
  fi
}

cd "$data" || exit 2
check example.csv
check --freq plots --weight area_ha example.csv
check --freq plots --weight area_ha --divisor w-1 example.csv
check --freq plots --weight area_ha --divisor w --uncorrected example.csv
check --freq plots --block-rows 0 example.csv
check --freq plots --block-rows=-3 --read-mode next --no-mover example.csv
check --weight area_ha --memory-limit 100 --read-mode notify example.csv
check --vardef-raw XQ example.csv
check --var rain_mm example.csv
# Every variance definition, weighted or not, corrected or not.
for vardef in DF N WDF WEIGHT WGT; do
  check --freq plots --weight area_ha --vardef $vardef example.csv
  check --vardef $vardef --uncorrected example.csv
done
# Block lengths: one observation at a time, odd and tiny blocks, the
# default; every read mode with and without the mover.
for rows in 1 2 3 5 17 4104; do
  check --freq plots --weight area_ha --block-rows $rows example.csv
done
for mode in direct notify next; do
  check --freq plots --read-mode $mode example.csv
  check --weight area_ha --read-mode $mode --no-mover --block-rows 3 example.csv
done
# p-values, intervals and covariances (Boost.Math in long double), ranks,
# groups.
check --freq plots --weight area_ha --pvalues --cov example.csv
check --freq plots --method spearman --pvalues --alpha 0.01 example.csv
check --freq plots --method kendall --pvalues example.csv
check --freq plots --partial temp_c,nitrogen_kg --p-adjust bh example.csv
check --by region --by-unsorted --freq plots --weight area_ha --pvalues --cov example.csv
cd "$scratch" || exit 2
check --freq f --weight w shifted.csv
check --freq f --weight w --block-rows 1 shifted.csv
check --freq f --weight w --pvalues --cov shifted.csv
printf 'a,b\n1,2\n' > one.csv
check one.csv
# Streamed in many chunks: quoted fields, CR LF, missing values, values that
# need all their digits.
awk 'BEGIN { printf "i,\"q\"\"x\",v,t\r\n"; for (i = 0; i < 120000; i++)
  printf "%d,\"%d\n\",%.17g,%s\r\n", i, i % 7, i / 7 + 1e4 * sin(i), (i % 11 ? i % 13 : "NA") }' \
  > chunks.csv
check --freq t chunks.csv
check --var v,i --block-rows 7 chunks.csv
check --freq t --threads 4 --pvalues chunks.csv
check --var v,i,t --threads 3 --block-rows 1 chunks.csv
check --freq t --in-memory --method spearman chunks.csv
# Groups streamed from a grouped file, one of them a single row.
awk 'BEGIN { print "g,x,y"; for (i = 0; i < 300; i++)
  printf "%s,%.17g,%.17g\n", (i < 120 ? "p" : i < 121 ? "q" : "r"), i / 7,
    (i * i % 97) / 3 }' > grouped.csv
check --by g --pvalues --cov grouped.csv
check --by g --method spearman grouped.csv
# Kendall's tau-b, partial correlations, adjusted p-values, the smallest
# alpha; a constant column and values too small for their squares.
check --by g --method kendall --p-adjust by grouped.csv
check --freq t --partial i --p-adjust holm --var v chunks.csv
check --freq t --pvalues --alpha 5e-324 chunks.csv
printf 'x,y,c,s\n1,2,5,2e-160\n2,1,5,1e-160\n3,5,5,5e-160\n4,3,5,3e-160\n5,4,5,4e-160\n' > spread.csv
check --pvalues spread.csv
check --method spearman --pvalues spread.csv
# A file name outside any ANSI code page, and a column name in UTF-8: the
# data-set name and the variables come from the same bytes in both builds.
wide=$(printf 'gr\303\266\303\237e_\346\225\260.csv')
printf 'h\303\266he,\316\273\n1,2\n2,1\n3,5\n' > "$wide"
check "$wide"
echo "$n requests compared"
exit $status

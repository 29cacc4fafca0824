#!/bin/sh
# Streaming gives what reading the whole file first gives: every request is
# run with --in-memory and streamed on 1 and 4 threads (file and standard
# input), and their JSON documents, messages and exit statuses must agree
# byte for byte. With --by the grouped files also stream as --by-unsorted
# reads them.
#
#   stream_same_json.sh ZOLCORR DATA_DIR CSV_CORPUS_DIR [PART]
#
# The inputs: every CSV file of DATA_DIR, a few made here (quoting, CR LF,
# blanks, non-finite values, bad data early and late, a file of many chunks),
# and the CSV fuzz corpus (its first three bytes are the case's settings).
# PART runs one share of the comparisons, so that the shares run side by
# side: files (the small CSV files), large (the two of many chunks),
# grouped, grouped_bad and regrouped (--by on each grouped file), unsorted
# (--by-unsorted), corpus (the fuzz corpus); without it, all of them.
set -u
zolcorr=$1
data=$2
corpus=$3
part=${4:-all}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

printf 'a,b,"c\nd"\r\n1, "2" ,3\r\n\r\n4,5,6\r\n  \n7,inf,NaN\n8,,9\n  \n' > "$scratch/quoting.csv"
printf 'x,y\n1,2\n3,4\n5,"6"x\n' > "$scratch/bad_quote.csv"
printf 'x,y,z\n1,2,3\n4,5,6\n7,8,text\n' > "$scratch/late_text.csv"
printf '\357\273\277"x",y\n1,1e-320\n2,3\n' > "$scratch/bom.csv"
awk 'BEGIN { print "i,sq,half,t"; for (i = 0; i < 150000; i++)
  printf "%d,%d,%.17g,%s\n", i, i * i % 1000003, i / 7, (i % 9 ? "" : "NA") }' \
  > "$scratch/many.csv"
awk 'BEGIN { print "i,s"; for (i = 0; i < 200000; i++) printf "%d,%d\n", i, i % 13;
  print "200000,oops" }' > "$scratch/late_bad.csv"
# Grouped files, their groups on either side of the reader's chunks:
# groups of one row, a long group, a quoted key with blanks, a group that
# forms no result; one with bad data and one with a group that comes back,
# both in late groups.
awk 'BEGIN { print "k,\"r\",x,y,f"; n = 0
  split("1 3 1 90000 1 1 2 40000 7 1 60000", size, " ")
  for (g = 1; g <= 11; g++) for (i = 0; i < size[g]; i++) {
    key = (g == 5) ? "\" a b \"" : "k" g
    printf "%s,%d,%.17g,%s,%d\n", key, g % 3, (n * 7919) % 10007 / 13,
      (n % 11 ? (n * n) % 101 : "NA"), 1 + n % 4; n++ } }' > "$scratch/grouped.by"
{ cat "$scratch/grouped.by"; echo "k11,1,2,oops,1"; } > "$scratch/grouped_bad.by"
{ cat "$scratch/grouped.by"; echo "k4,1,2,3,1"; } > "$scratch/regrouped.by"

status=0
n=0
run() {
  out=$1; shift
  "$zolcorr" --format json "$@" > "$out.json" 2> "$out.err"
  echo $? > "$out.status"
}
compare_with() {
  # compare_with REFERENCE ARGS...: the run with the REFERENCE option
  # against the streamed ones
  n=$((n + 1))
  reference=$1; shift
  run "$scratch/mem" "$reference" "$@"
  for threads in 1 4; do
    run "$scratch/stream" --threads "$threads" "$@"
    for part in json err status; do
      if ! cmp -s "$scratch/mem.$part" "$scratch/stream.$part"; then
        echo "FAIL $part differs from $reference on $threads thread(s): $*"
        diff "$scratch/mem.$part" "$scratch/stream.$part" | head -10
        status=1
      fi
    done
  done
}
compare() { compare_with --in-memory "$@"; }
compare_stdin() {
  n=$((n + 1))
  file=$1; shift
  "$zolcorr" --format json --in-memory "$@" - < "$file" > "$scratch/mem.json" 2> "$scratch/mem.err"
  "$zolcorr" --format json "$@" - < "$file" > "$scratch/stream.json" 2> "$scratch/stream.err"
  for part in json err; do
    if ! cmp -s "$scratch/mem.$part" "$scratch/stream.$part"; then
      echo "FAIL $part differs through standard input: $file $*"
      status=1
    fi
  done
}

# Whether this run does share $1.
share() { [ "$part" = all ] || [ "$part" = "$1" ]; }

compare_files() {
  for f in "$@"; do
    compare "$f"
    compare --read-mode next --infer-rows 2 "$f"
    compare --block-rows 1 --bad-as-missing "$f"
    compare_stdin "$f"
  done
}
if share files; then
  compare_files "$data"/*.csv "$scratch/bad_quote.csv" "$scratch/bom.csv" \
    "$scratch/late_text.csv" "$scratch/quoting.csv"
  compare --freq plots --weight area_ha "$data/example.csv"
fi
share large && compare_files "$scratch/many.csv" "$scratch/late_bad.csv"
for name in grouped grouped_bad regrouped; do
  share $name || continue
  f=$scratch/$name.by
  for by in "k" "k,r" "r"; do
    compare --by "$by" -f f "$f"
    compare_stdin "$f" --by "$by" -w y
  done
  compare --by k --method spearman "$f"
  compare --by k --infer-rows 3 --block-rows 5 "$f"
done
if share unsorted; then
  compare_with --by-unsorted --by k -f f "$scratch/grouped.by"
  compare_with --by-unsorted --by k,r --method spearman "$scratch/grouped.by"
  compare_with --by-unsorted --by k "$scratch/grouped_bad.by"
  compare_with --by-unsorted --by field -f plots "$data/example.csv"
fi
if share corpus; then
  for f in "$corpus"/*; do
    tail -c +4 "$f" > "$scratch/case.csv"
    compare --bad-as-missing "$scratch/case.csv"
  done
fi
if [ $n -eq 0 ]; then
  echo "no part called $part"
  exit 1
fi
echo "$n comparisons"
exit $status

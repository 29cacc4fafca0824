#!/usr/bin/env bash
# The module's results must be bit-identical whatever the optimiser and the
# platform: runs the same requests through the Linux -O2 and -O0 builds and
# the Windows build (under Wine) and compares every output bit for bit.
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEDEBUG=-all
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

build/linux-i686/bin/engine_golden > "$out/linux-O2.txt"
build/linux-i686-O0/bin/engine_golden > "$out/linux-O0.txt"
(cd build/windows-i686/bin && wine engine_golden.exe moxdrel.dll) | tr -d '\r' > "$out/windows.txt"

status=0
for other in linux-O0 windows; do
  if ! diff -q "$out/linux-O2.txt" "$out/$other.txt" >/dev/null; then
    echo "crosscheck: linux-O2 and $other differ:" >&2
    diff "$out/linux-O2.txt" "$out/$other.txt" | head -20 >&2
    status=1
  fi
done
lines=$(wc -l < "$out/linux-O2.txt")
[ "$lines" -gt 1000 ] || { echo "crosscheck: only $lines lines of output" >&2; status=1; }

# The tool's JSON, byte for byte, on the bundled example.
if [ -x build/linux-i686/bin/zolcorr ] && [ -f build/windows-i686/bin/zolcorr.exe ]; then
  for args in "--freq plots --weight area_ha" "--divisor n --var rain_mm,yield_t" \
              "--uncorrected --block-rows 1 --weight area_ha"; do
    # shellcheck disable=SC2086
    build/linux-i686/bin/zolcorr --format json $args - < tests/data/example.csv > "$out/l.json" 2>/dev/null || true
    # shellcheck disable=SC2086
    (cd build/windows-i686/bin && wine zolcorr.exe --format json $args -) < tests/data/example.csv \
      2>/dev/null | tr -d '\r' > "$out/w.json" || true
    if ! grep -q '"result": *0' "$out/l.json"; then
      echo "crosscheck: zolcorr gave no result for: $args" >&2
      status=1
    elif ! cmp -s "$out/l.json" "$out/w.json"; then
      echo "crosscheck: zolcorr JSON differs between Linux and Windows for: $args" >&2
      diff "$out/l.json" "$out/w.json" | head -10 >&2
      status=1
    fi
  done
fi
[ $status -eq 0 ] && echo "crosscheck: $lines values identical in the -O2, -O0 and Windows builds"
exit $status

#!/usr/bin/env bash
# The module's results must be bit-identical whatever the optimiser and the
# platform: runs the same requests through the Linux -O2 and -O0 builds and
# the Windows build (under Wine) and compares every output bit for bit.
# CROSSCHECK_WINDOWS=0 leaves the Windows build out (a machine whose Wine
# cannot run it).
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEDEBUG=-all
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

build/linux-i686/bin/engine_golden > "$out/linux-O2.txt"
build/linux-i686-O0/bin/engine_golden > "$out/linux-O0.txt"
others=(linux-O0)
if [ "${CROSSCHECK_WINDOWS:-1}" != 0 ]; then
  (cd build/windows-i686/bin && wine engine_golden.exe moxdrel.dll) | tr -d '\r' > "$out/windows.txt"
  others+=(windows)
fi

status=0
for other in "${others[@]}"; do
  if ! diff -q "$out/linux-O2.txt" "$out/$other.txt" >/dev/null; then
    echo "crosscheck: linux-O2 and $other differ:" >&2
    diff "$out/linux-O2.txt" "$out/$other.txt" | head -20 >&2
    status=1
  fi
done
lines=$(wc -l < "$out/linux-O2.txt")
[ "$lines" -gt 1000 ] || { echo "crosscheck: only $lines lines of output" >&2; status=1; }

if [ "${CROSSCHECK_WINDOWS:-1}" = 0 ]; then
  [ $status -eq 0 ] && echo "crosscheck: $lines values identical in the -O2 and -O0 builds (Windows left out)"
  exit $status
fi

# The tool's JSON, byte for byte, on a set of requests.
if ! sh tests/tools/cross_build_json.sh "$PWD/build/linux-i686/bin/zolcorr" \
     "$PWD/build/windows-i686/bin/zolcorr.exe" "$PWD/tests/data"; then
  echo "crosscheck: zolcorr's JSON differs between the Linux and Windows builds" >&2
  status=1
fi
[ $status -eq 0 ] && echo "crosscheck: $lines values identical in the -O2, -O0 and Windows builds"
exit $status

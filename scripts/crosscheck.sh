#!/usr/bin/env bash
# The module's results must be bit-identical whatever the optimiser, the word
# size and the platform. The x86-64 build is the reference: the golden
# requests run through it and through the i686 -O2 and -O0 builds (and the
# Windows i686 and x86-64 builds under Wine), and zolcorr's JSON on a fixed
# set of requests covering every option family must be byte-identical
# between the x86-64 and the i686 builds (and Windows). The Windows module's
# bits are also checked without Wine (scripts/dll-check.sh): the i686 Linux
# host loads moxdrel.dll itself and must give exactly what moxdrel.so gives.
#
# CROSSCHECK_WINDOWS=0 leaves the Windows i686 build out (a machine whose
# Wine cannot run it), CROSSCHECK_WINDOWS_X86_64=0 the Windows x86-64 one.
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEDEBUG=-all
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

build/linux-x86_64/bin/engine_golden > "$out/x86_64.txt"
build/linux-i686/bin/engine_golden > "$out/i686-O2.txt"
build/linux-i686-O0/bin/engine_golden > "$out/i686-O0.txt"
others=(i686-O2 i686-O0)
if [ "${CROSSCHECK_WINDOWS:-1}" != 0 ]; then
  (cd build/windows-i686/bin && wine engine_golden.exe moxdrel.dll) | tr -d '\r' > "$out/windows.txt"
  others+=(windows)
fi
if [ "${CROSSCHECK_WINDOWS_X86_64:-1}" != 0 ]; then
  (cd build/windows-x86_64/bin && ../../../cmake/wine-test.sh engine_golden.exe moxdrel.dll) |
    tr -d '\r' > "$out/windows-x86_64.txt"
  others+=(windows-x86_64)
fi

status=0
for other in "${others[@]}"; do
  if ! cmp -s "$out/x86_64.txt" "$out/$other.txt"; then
    echo "crosscheck: golden values of x86_64 and $other differ:" >&2
    diff "$out/x86_64.txt" "$out/$other.txt" | head -20 >&2 || true
    status=1
  fi
done
lines=$(wc -l < "$out/x86_64.txt")
[ "$lines" -gt 1000 ] || { echo "crosscheck: only $lines golden values" >&2; status=1; }
[ $status -eq 0 ] && echo "crosscheck: $lines golden values identical in x86_64 and ${others[*]}"

# The tool's JSON, byte for byte, on a set of requests.
json() {
  local name=$1; shift
  local log="$out/json-$name.log"
  if "$@" > "$log" 2>&1; then
    echo "crosscheck: zolcorr JSON of x86_64 and $name: $(tail -1 "$log")"
  else
    grep -v '^ok' "$log" | head -40 >&2
    echo "crosscheck: zolcorr's JSON differs between x86_64 and $name" >&2
    status=1
  fi
}
json i686 sh tests/tools/cross_build_json.sh "$PWD/build/linux-x86_64/bin/zolcorr" \
  "$PWD/build/linux-i686/bin/zolcorr" "$PWD/tests/data"
if [ "${CROSSCHECK_WINDOWS:-1}" != 0 ]; then
  json windows env OTHER_RUNNER=wine sh tests/tools/cross_build_json.sh \
    "$PWD/build/linux-x86_64/bin/zolcorr" "$PWD/build/windows-i686/bin/zolcorr.exe" \
    "$PWD/tests/data"
fi
if [ "${CROSSCHECK_WINDOWS_X86_64:-1}" != 0 ]; then
  json windows-x86_64 env OTHER_RUNNER="$PWD/cmake/wine-test.sh" sh tests/tools/cross_build_json.sh \
    "$PWD/build/linux-x86_64/bin/zolcorr" "$PWD/build/windows-x86_64/bin/zolcorr.exe" \
    "$PWD/tests/data"
fi

# The Windows module's bits without Wine: the golden and JSON requests
# through moxdrel.dll in the i686 Linux host (its own loader), exactly as
# through moxdrel.so in that host.
bash scripts/dll-check.sh || status=1
exit $status

#!/usr/bin/env bash
# Reads the module library's export and import tables and fails on anything
# but one export, mcn_main (ordinal 1 in the DLL), and no imports at all. The
# DLL must also carry a version-information resource.
set -euo pipefail
lib=$1
fail() { echo "check_library: $lib: $*" >&2; exit 1; }

case "$lib" in
  *.dll)
    # binutils' own objdump reads PE32 and PE32+ alike.
    dump=$(objdump -p "$lib")
    # Import directory: no DLL may be named.
    if grep -q 'DLL Name:' <<<"$dump"; then
      fail "imports: $(grep 'DLL Name:' <<<"$dump" | tr -s ' ' | paste -sd, -)"
    fi
    exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | grep '\[' | grep -v 'Ordinal/Name' || true)
    [ "$(wc -l <<<"$exports")" = 1 ] || fail "expected one export, found: $exports"
    grep -q 'mcn_main' <<<"$exports" || fail "the export is not mcn_main: $exports"
    grep -q 'Ordinal Base[[:space:]]*1' <<<"$dump" || fail "ordinal base is not 1"
    grep -qE '^[[:space:]]*\[[[:space:]]*0\] \+base\[[[:space:]]*1\]' <<<"$dump" \
      || fail "mcn_main is not at ordinal 1"
    strings -el "$lib" | grep -qx 'VS_VERSION_INFO' || fail "no version resource"
    strings -el "$lib" | grep -qx 'moxdrel.dll' || fail "version resource lacks the file name"
    ;;
  *.so)
    defined=$(nm -D --defined-only "$lib" | awk '{print $3}')
    [ "$defined" = "mcn_main" ] || fail "exports: $(echo $defined)"
    undefined=$(nm -D --undefined-only "$lib" | awk '{print $2}')
    [ -z "$undefined" ] || fail "undefined symbols: $(echo $undefined)"
    if readelf -d "$lib" | grep -q NEEDED; then
      fail "needs libraries: $(readelf -d "$lib" | grep NEEDED | tr -s ' ')"
    fi
    ;;
  *) fail "unknown library kind" ;;
esac
echo "check_library: $lib: one export mcn_main, no imports"

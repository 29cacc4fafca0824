#!/usr/bin/env bash
# The Windows module's bits on every machine, without Wine: the i686 Linux
# host loads moxdrel.dll itself (host/pe_image.h: sections, HIGHLOW base
# relocations, the entry point, the export by name), so the golden requests
# (engine_golden) and the tool's cross-check requests
# (tests/tools/cross_build_json.sh) run through the DLL in the same i686
# Linux host as through moxdrel.so, and must give exactly the same bytes:
# every golden value, every JSON document and every exit status. Same host,
# same machine: no difference is allowed, not even in the last place of a
# p-value.
#
#   scripts/dll-check.sh [DLL]
#
# DLL defaults to build/windows-i686/bin/moxdrel.dll (the windows-i686
# preset); the Linux side is build/linux-i686 (engine_golden, zolcorr and
# moxdrel.so beside them).
set -euo pipefail
cd "$(dirname "$0")/.."
dll=$(realpath "${1:-build/windows-i686/bin/moxdrel.dll}")
bin=build/linux-i686/bin
for f in "$dll" "$bin/engine_golden" "$bin/zolcorr" "$bin/moxdrel.so"; do
  [ -f "$f" ] || { echo "dll-check: $f is missing (build the presets first)" >&2; exit 2; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

status=0
"$bin/engine_golden" > "$out/so.txt"
if ! "$bin/engine_golden" "$dll" > "$out/dll.txt"; then
  echo "dll-check: engine_golden failed with the DLL" >&2
  status=1
fi
lines=$(wc -l < "$out/so.txt")
if ! cmp -s "$out/so.txt" "$out/dll.txt"; then
  differ=$(diff "$out/so.txt" "$out/dll.txt" | grep -c '^<' || true)
  echo "dll-check: $differ of $lines golden values differ between moxdrel.so and moxdrel.dll:" >&2
  diff "$out/so.txt" "$out/dll.txt" | head -10 >&2 || true
  status=1
elif [ "$lines" -lt 1000 ]; then
  echo "dll-check: only $lines golden values" >&2
  status=1
else
  echo "dll-check: $lines golden values identical through moxdrel.so and moxdrel.dll in the i686 Linux host"
fi

# The same zolcorr, once with the module beside it and once with the DLL.
cat > "$out/with-dll" <<EOF
#!/bin/sh
program=\$1
shift
exec "\$program" --module "$dll" "\$@"
EOF
chmod +x "$out/with-dll"
if OTHER_RUNNER="$out/with-dll" sh tests/tools/cross_build_json.sh \
     "$PWD/$bin/zolcorr" "$PWD/$bin/zolcorr" "$PWD/tests/data" > "$out/json.log" 2>&1; then
  echo "dll-check: zolcorr's JSON identical through moxdrel.so and moxdrel.dll: $(tail -1 "$out/json.log")"
else
  grep -v '^ok' "$out/json.log" | head -40 >&2 || true
  failed=$(grep -c '^FAIL' "$out/json.log" || true)
  echo "dll-check: zolcorr's JSON differs between moxdrel.so and moxdrel.dll in $failed of $(grep -c '^ok\|^FAIL' "$out/json.log" || true) requests" >&2
  status=1
fi
exit $status

#!/usr/bin/env bash
# Builds every configuration and runs every test: the Linux -O2 and -O0
# builds, the Windows build under Wine, and the cross-checks between them.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
export WINEDEBUG=-all

jobs=$(nproc)
presets=(linux-i686 linux-i686-O0 windows-i686)
passed=0
failed=0
failures=()

step() {
  local name=$1; shift
  echo "=== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name")
  fi
}

for preset in "${presets[@]}"; do
  step "build $preset" bash scripts/build.sh "$preset"
done
for preset in "${presets[@]}"; do
  step "ctest $preset" ctest --preset "$preset" -j "$jobs"
done
step "cross-check builds" bash scripts/crosscheck.sh
step "sanitizers (ASan+UBSan)" bash scripts/sanitize.sh
step "fuzz (committed inputs, fixed seed)" bash scripts/fuzz.sh --fixed

echo
if [ $failed -gt 0 ]; then
  echo "failed: ${failures[*]}"
fi
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]

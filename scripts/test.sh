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
# A kernel without 32-bit support runs the tests under the qemu user-mode
# emulator (scripts/setup.sh registers it). Wine cannot start a Windows
# program there, and the sanitizer and fuzzer runtimes crawl, so those steps
# say they are skipped; the Windows build is still made above.
skipped=()
emulated=0
if grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null; then
  emulated=1
fi
skip_emulated() {
  echo "=== $1: skipped, 32-bit programs run under emulation on this machine"
  skipped+=("$1")
}
windows_runs=1
if [ $emulated -eq 1 ] || ! timeout 300 wine build/windows-i686/bin/module_attach_test.exe \
     --gtest_list_tests >/dev/null 2>&1; then
  windows_runs=0
  skipped+=("ctest windows-i686 and the Windows cross-checks (Wine cannot run 32-bit Windows programs on this machine)")
fi
for preset in "${presets[@]}"; do
  if [ "$preset" = windows-i686 ] && [ $windows_runs -eq 0 ]; then continue; fi
  step "ctest $preset" ctest --preset "$preset" -j "$jobs"
done
step "cross-check builds" env CROSSCHECK_WINDOWS=$windows_runs bash scripts/crosscheck.sh
if [ $emulated -eq 1 ]; then
  skip_emulated "sanitizers (ASan+UBSan)"
  skip_emulated "fuzz (committed inputs, fixed seed)"
else
  step "sanitizers (ASan+UBSan)" bash scripts/sanitize.sh
  step "fuzz (committed inputs, fixed seed)" bash scripts/fuzz.sh --fixed
fi

echo
if [ ${#skipped[@]} -gt 0 ]; then
  echo "skipped: ${skipped[*]}"
fi
if [ $failed -gt 0 ]; then
  echo "failed: ${failures[*]}"
fi
echo "$passed passed, $failed failed, ${#skipped[@]} skipped"
[ $failed -eq 0 ]

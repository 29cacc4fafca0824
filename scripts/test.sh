#!/usr/bin/env bash
# Builds every configuration and runs every test:
#  - x86-64 Linux, natively: every test, the x87 trap cases among them;
#    the AddressSanitizer and UndefinedBehaviorSanitizer build; the
#    fixed-seed fuzz step;
#  - the i686 product, Linux -O2 and -O0 (natively, or under the qemu
#    user-mode emulator on a kernel without 32-bit support) and Windows
#    (under Wine where it runs): the module, engine, host and trust tests and
#    the tool's unit tests; the tool's end-to-end suites run on x86-64 only,
#    since the cross-checks hold the other builds to its bits;
#  - the cross-checks: every build's results bit for bit against x86-64.
# The summary names every step that could not run here and why.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
export WINEDEBUG=-all
start=$SECONDS

jobs=$(nproc)
passed=0
failed=0
failures=()
skipped=()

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
skip() {
  echo "=== $1: skipped, $2"
  skipped+=("$1 ($2)")
}

emulated=0
if grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null; then
  emulated=1
fi

# The end-to-end suites of the tool, run on x86-64 only (the cases of a
# GoogleTest program are registered as PROGRAM.Suite.Case).
tool_e2e='^zolcorr_(e2e_test|stream_same_json)[.]'

step "build linux-x86_64" bash scripts/build.sh linux-x86_64
step "ctest linux-x86_64" ctest --preset linux-x86_64 -j "$jobs"

for preset in linux-i686 linux-i686-O0 windows-i686; do
  step "build $preset" bash scripts/build.sh "$preset"
done
step "ctest linux-i686" ctest --preset linux-i686 -j "$jobs" -E "$tool_e2e"
step "ctest linux-i686-O0" ctest --preset linux-i686-O0 -j "$jobs" -E "$tool_e2e"

# Wine cannot start a 32-bit Windows program where the i386 programs run
# under the emulator.
windows_runs=1
if [ $emulated -eq 1 ] || ! timeout 300 wine build/windows-i686/bin/module_attach_test.exe \
     --gtest_list_tests >/dev/null 2>&1; then
  windows_runs=0
  skip "ctest windows-i686 and the Windows cross-checks" \
       "Wine cannot run 32-bit Windows programs on this machine"
else
  step "ctest windows-i686" ctest --preset windows-i686 -j "$jobs" -E "$tool_e2e"
fi

step "cross-check builds" env CROSSCHECK_WINDOWS=$windows_runs bash scripts/crosscheck.sh
step "sanitizers (ASan+UBSan, x86-64)" bash scripts/sanitize.sh
step "fuzz (committed inputs, fixed seed)" bash scripts/fuzz.sh --fixed

echo
if [ $emulated -eq 1 ]; then
  echo "note: i686 programs ran under the qemu user-mode emulator (no x87 traps there; the x86-64 run has them)"
fi
if [ ${#skipped[@]} -gt 0 ]; then
  printf 'skipped: %s\n' "${skipped[@]}"
fi
if [ $failed -gt 0 ]; then
  echo "failed: ${failures[*]}"
fi
echo "$passed passed, $failed failed, ${#skipped[@]} skipped in $((SECONDS - start)) s"
[ $failed -eq 0 ]

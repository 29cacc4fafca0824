#!/usr/bin/env bash
# Installs what the builds need on a Debian machine, as root; quick when
# everything is already there.
#   bash scripts/setup.sh        everything the test command builds and runs
#   bash scripts/setup.sh tool   only what the x86-64 zolcorr build needs
set -euo pipefail
mode=${1:-all}

# The x86-64 build of the module, the host and zolcorr.
packages=(
  cmake ninja-build g++
  libcli11-dev nlohmann-json3-dev libfast-float-dev libboost-dev
)
if [ "$mode" != tool ]; then
  packages+=(
    # the tests and the benchmarks, natively; the reference scripts (mpmath
    # for the tail quantiles and normal tails of tests/tools/ref/stats_ref.py)
    googletest libbenchmark-dev python3 python3-mpmath
    # the i686 product for Linux and Windows, the Windows tests under Wine
    g++-multilib libbenchmark-dev:i386
    g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686
    wine wine32:i386
    # the sanitizer and fuzz builds
    clang-14 libclang-rt-14-dev
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  if [ "$mode" != tool ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  if [ "$mode" = tool ]; then
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  else
    apt-get install -y -q "${missing[@]}"
  fi
fi
[ "$mode" != tool ] || exit 0

# The tests run 32-bit x86 programs. A kernel without 32-bit support runs
# them through the qemu user-mode emulator, registered for i386 programs.
# Such a machine does not deliver x87 exceptions when they are raised; the
# host then finds them after the step (see host/step.cpp) and the tests
# that need a trap say that they are skipped.
probe=$(mktemp -d)
echo 'int main(void) { return 0; }' > "$probe/probe.c"
if gcc -m32 -o "$probe/probe" "$probe/probe.c" 2>/dev/null && ! "$probe/probe" 2>/dev/null; then
  if [ ! -x /usr/bin/qemu-i386-static ]; then
    echo "setup: this kernel does not run 32-bit programs; installing qemu-user-static" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q qemu-user-static
  fi
  binfmt=/proc/sys/fs/binfmt_misc
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
  fi
  if [ -e "$binfmt/qemu-i386" ]; then
    echo 1 > "$binfmt/qemu-i386"
  elif [ -e "$binfmt/register" ]; then
    echo ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' > "$binfmt/register"
  fi
  if ! "$probe/probe"; then
    echo "setup: cannot run 32-bit x86 programs on this machine" >&2
    rm -rf "$probe"
    exit 1
  fi
  echo "setup: 32-bit programs run under emulation here; tests that need x87 exception traps are skipped" >&2
  emulated=1
fi
rm -rf "$probe"

# Wine makes its prefix on first use; do it once here, quietly.
# Under emulation Wine cannot start (the test command then skips the Windows
# tests), so no prefix is made.
if [ -z "${emulated:-}" ] && [ ! -d "${WINEPREFIX:-$HOME/.wine}" ]; then
  WINEDEBUG=-all timeout 600 wineboot -i >/dev/null 2>&1 || true
fi

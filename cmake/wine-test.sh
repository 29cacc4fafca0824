#!/bin/sh
# Runs a Windows program under Wine: wine-test.sh PROGRAM [ARGUMENT...]
#
# A 64-bit program (PE32+) goes to Wine's 64-bit loader, which runs natively
# on every x86-64 machine: the `wine` command would first start the 32-bit
# loader where that is installed. A 32-bit program goes to `wine`. Where
# 32-bit x86 programs run under the qemu user-mode emulator (a kernel without
# 32-bit support), Wine starts a 32-bit program only with the emulator's
# address space reserved up front, and then takes minutes per program: the
# test reports itself skipped (status 77) unless WINE_UNDER_EMULATION=1 asks
# for the slow run.

# The PE header's machine field: 8664 for x86-64, 14c for i386.
machine() {
  offset=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$offset" ] || return 0
  od -An -tx2 -j$((offset + 4)) -N2 "$1" 2>/dev/null | tr -d ' '
}

if [ "$(machine "$1")" = 8664 ]; then
  for loader in "${WINE64:-}" /usr/lib/wine/wine64 \
                "$(command -v wine64 2>/dev/null)"; do
    if [ -n "$loader" ] && [ -x "$loader" ]; then
      WINELOADER=$loader
      export WINELOADER
      exec "$loader" "$@"
    fi
  done
  echo "skipped: Wine's 64-bit loader (wine64) is not installed"
  exit 77
fi

if grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null; then
  if [ "${WINE_UNDER_EMULATION:-0}" != 1 ]; then
    echo "skipped: 32-bit code runs under emulation on this machine; WINE_UNDER_EMULATION=1 runs the Windows tests anyway, slowly"
    exit 77
  fi
  QEMU_RESERVED_VA=0xffff0000
  export QEMU_RESERVED_VA
fi
exec wine "$@"

#!/bin/sh
# Runs a Windows test program under Wine. Where 32-bit x86 programs run
# under the qemu user-mode emulator (a kernel without 32-bit support), Wine
# starts only with the emulator's address space reserved up front, and then
# takes minutes per program: the test reports itself skipped (status 77)
# unless WINE_UNDER_EMULATION=1 asks for the slow run.
if grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null; then
  if [ "${WINE_UNDER_EMULATION:-0}" != 1 ]; then
    echo "skipped: 32-bit code runs under emulation on this machine; WINE_UNDER_EMULATION=1 runs the Windows tests anyway, slowly"
    exit 77
  fi
  QEMU_RESERVED_VA=0xffff0000
  export QEMU_RESERVED_VA
fi
exec wine "$@"

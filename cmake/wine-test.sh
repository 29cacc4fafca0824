#!/bin/sh
# Runs a Windows test program under Wine. Where 32-bit x86 programs run
# under the qemu user-mode emulator (a kernel without 32-bit support), Wine
# cannot start one: the test then reports itself skipped (status 77).
if grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null; then
  echo "skipped: Wine cannot run Windows programs on this machine (32-bit code runs under emulation)"
  exit 77
fi
exec wine "$@"

#!/usr/bin/env bash
# The tool's statistics must not reach the x87's transcendental and
# remainder instructions: their results are not specified to the last bit
# and differ between CPU makers and under emulators, where + - * / and the
# square root are correctly rounded everywhere (tools/corr/stats/include/stats/x87_math.h).
# Disassembles each file given (objects, archives, executables) and fails
# when one holds f2xm1, fyl2x, fyl2xp1, fpatan, fptan, fsin, fcos, fsincos,
# fprem or fprem1.
#
#   check_x87_instructions.sh OBJDUMP FILE...
set -euo pipefail
objdump=$1
shift
names='f2xm1|fyl2x|fyl2xp1|fpatan|fptan|fsin|fcos|fsincos|fprem|fprem1'
status=0
for file in "$@"; do
  listing=$("$objdump" -d --no-show-raw-insn "$file")
  # an instruction line: address, colon, tab, mnemonic
  found=$(printf '%s\n' "$listing" |
          grep -E "^[[:space:]]*[0-9a-f]+:[[:space:]]+($names)([[:space:]]|$)" || true)
  if [ -n "$found" ]; then
    echo "check_x87_instructions: $file holds x87 transcendental instructions:" >&2
    printf '%s\n' "$found" | head -20 >&2
    status=1
  fi
done
exit $status

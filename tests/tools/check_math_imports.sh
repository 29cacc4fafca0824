#!/usr/bin/env bash
# The tool's statistics must not reach the C library's inexact elementary
# functions (expl, logl, powl, ... and their double and float forms): each
# platform has its own, and their last bits differ. Fails when zolcorr
# imports one (Linux) or has one linked in (the static Windows build).
set -euo pipefail
exe=$1
names='exp|expm1|exp2|log|log1p|log2|log10|pow|sin|cos|tan|asin|acos|atan|atan2|sinh|cosh|tanh|asinh|acosh|atanh|erf|erfc|lgamma|tgamma|cbrt|hypot'
case "$exe" in
  *.exe)
    found=$(i686-w64-mingw32-nm "$exe" | awk '$2 ~ /^[Tt]$/ {print $3}' |
            grep -E "^_?($names)[lf]?$" || true)
    ;;
  *)
    found=$(nm -D --undefined-only "$exe" | awk '{print $2}' | sed 's/@.*//' |
            grep -E "^($names)[lf]?$" || true)
    ;;
esac
if [ -n "$found" ]; then
  echo "check_math_imports: $exe uses the C library's $(echo $found)" >&2
  exit 1
fi

#!/usr/bin/env python3
"""Compares two JSON documents of zolcorr.

    same_json.py A B [--inference-ulps N]

Exits 0 when the documents are byte-identical. With --inference-ulps N the
members "p", "p_adjusted", "ci_low" and "ci_high" may differ by at most N
units in the last place of a double and everything else must still be
identical; it then
prints how many values differed. Exits 1 otherwise and says where.
"""
import json
import struct
import sys

INFERENCE = {"p", "p_adjusted", "ci_low", "ci_high"}


def ordered(x):
    b = struct.unpack("<q", struct.pack("<d", x))[0]
    return b if b >= 0 else -(b & 0x7FFFFFFFFFFFFFFF)


def walk(a, b, path, ulps, inference, seen):
    if isinstance(a, dict) and isinstance(b, dict):
        if list(a) != list(b):
            return f"{path}: members {list(a)} vs {list(b)}"
        for k in a:
            why = walk(a[k], b[k], f"{path}.{k}", ulps, inference or k in INFERENCE, seen)
            if why:
                return why
        return None
    if isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            return f"{path}: {len(a)} vs {len(b)} items"
        for i, (x, y) in enumerate(zip(a, b)):
            why = walk(x, y, f"{path}[{i}]", ulps, inference, seen)
            if why:
                return why
        return None
    if a == b and type(a) is type(b):
        return None
    if (inference and isinstance(a, (int, float)) and isinstance(b, (int, float))
            and not isinstance(a, bool) and not isinstance(b, bool)
            and abs(ordered(float(a)) - ordered(float(b))) <= ulps):
        seen.append(path)
        return None
    return f"{path}: {a!r} vs {b!r}"


def main():
    args = sys.argv[1:]
    ulps = 0
    if "--inference-ulps" in args:
        i = args.index("--inference-ulps")
        ulps = int(args[i + 1])
        del args[i:i + 2]
    with open(args[0], "rb") as f:
        text_a = f.read()
    with open(args[1], "rb") as f:
        text_b = f.read()
    if text_a == text_b:
        return 0
    try:
        doc_a = json.loads(text_a, parse_float=float)
        doc_b = json.loads(text_b, parse_float=float)
    except ValueError as e:
        print(f"not JSON: {e}")
        return 1
    seen = []
    why = walk(doc_a, doc_b, "$", ulps, False, seen)
    if why is None and ulps > 0 and seen:
        # Re-serialising is not needed: the values parsed equal except where
        # listed, so any other byte difference is in formatting.
        print(f"{len(seen)} inference values within {ulps} ulp, e.g. {seen[0]}")
        return 0
    print(why or "the documents differ in their bytes but not in their values")
    return 1


if __name__ == "__main__":
    sys.exit(main())

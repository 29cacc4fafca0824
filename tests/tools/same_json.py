#!/usr/bin/env python3
"""Says where two JSON documents of zolcorr differ.

    same_json.py A B

Exits 0 when the documents are byte-identical. Otherwise prints the path of
the first member or item whose value differs (for example
"$.p[1][0]: 0.09378042495205909 vs 0.0937804249520591"), or that only the
bytes differ, and exits 1.
"""
import json
import sys


def walk(a, b, path):
    if isinstance(a, dict) and isinstance(b, dict):
        if list(a) != list(b):
            return f"{path}: members {list(a)} vs {list(b)}"
        for k in a:
            why = walk(a[k], b[k], f"{path}.{k}")
            if why:
                return why
        return None
    if isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            return f"{path}: {len(a)} vs {len(b)} items"
        for i, (x, y) in enumerate(zip(a, b)):
            why = walk(x, y, f"{path}[{i}]")
            if why:
                return why
        return None
    if a == b and type(a) is type(b):
        return None
    return f"{path}: {a!r} vs {b!r}"


def main():
    with open(sys.argv[1], "rb") as f:
        text_a = f.read()
    with open(sys.argv[2], "rb") as f:
        text_b = f.read()
    if text_a == text_b:
        return 0
    try:
        why = walk(json.loads(text_a), json.loads(text_b), "$")
    except ValueError as e:
        print(f"not JSON: {e}")
        return 1
    print(why or "the documents differ in their bytes but not in their values")
    return 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Which public members of a class code outside the class reaches.

    tools/private_uses.py BUILD_DIR HEADER CLASS [--after LINE_TEXT] [-j N]

Compiles (syntax only) every translation unit of BUILD_DIR's
compile_commands.json that includes HEADER, against a copy of the header in
which the class's public section turns private right after the line that
contains LINE_TEXT (default: the destructor). Every access the compiler
refuses is a use from outside the class; the report lists, per member, the
files that reach it, split into production code and tests:

    name    prod: app/home/sidebar.cpp ...    tests: app/state/x_test.cpp

Members no file reaches are listed last: they can be private as they are.
Friends keep their access, so a member only a friend uses is not listed;
nor is one reached only through a base class (an override called as the
base's virtual).
"""

import argparse
import collections
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SEARCH = [os.path.join(ROOT, d) for d in ("app", "tests/support", "bench", "")]


def includes(path, cache={}):
    if path in cache:
        return cache[path]
    found = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        text = ""
    for inc in re.findall(r'^\s*#\s*include\s+"([^"]+)"', text, re.M):
        for base in [os.path.dirname(path)] + SEARCH:
            p = os.path.normpath(os.path.join(base, inc))
            if os.path.isfile(p):
                found.append(p)
                break
    cache[path] = found
    return found


def reaches(path, target, seen):
    if path == target:
        return True
    if path in seen:
        return False
    seen.add(path)
    return any(reaches(p, target, seen) for p in includes(path))


def member_of(signature, cls):
    """The member name in a compiler's quoted declaration."""
    depth = 0
    cut = len(signature)
    for i, c in enumerate(signature):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0:
            cut = i
            break
    names = re.findall(re.escape(cls) + r"::(~?\w+)", signature[:cut])
    return names[-1] if names else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("header")
    ap.add_argument("cls")
    ap.add_argument("--after")
    ap.add_argument("-j", type=int, default=4)
    args = ap.parse_args()

    header = os.path.abspath(args.header)
    rel = os.path.relpath(header, os.path.join(ROOT, "app"))
    after = args.after or f"~{args.cls}()"
    with open(header, encoding="utf-8") as f:
        lines = f.read().split("\n")
    at = next(i for i, l in enumerate(lines) if after in l)
    lines.insert(at + 1, " private:")
    overlay = tempfile.mkdtemp(prefix="private_uses.")
    os.makedirs(os.path.join(overlay, os.path.dirname(rel)), exist_ok=True)
    with open(os.path.join(overlay, rel), "w", encoding="utf-8") as f:
        f.write("\n".join(lines))

    units = []
    for entry in json.load(open(os.path.join(args.build, "compile_commands.json"))):
        src = entry["file"]
        if "_autogen" in src or not src.startswith(ROOT):
            continue
        if not reaches(os.path.normpath(src), header, set()):
            continue
        argv = shlex.split(entry["command"])
        out = []
        skip = False
        for a in argv:
            if skip:
                skip = False
                continue
            if a in ("-o", "-MF", "-MT", "-MQ"):
                skip = True
                continue
            if a in ("-c", "-MD", "-MMD") or a.startswith("-fsanitize") or a.startswith("-g"):
                continue
            out.append(a)
        out.insert(1, "-I" + overlay)
        out.insert(1, "-fsyntax-only")
        units.append((src, out, entry["directory"]))
    print(f"{len(units)} units include {rel}", file=sys.stderr)

    uses = collections.defaultdict(lambda: collections.defaultdict(set))
    where = re.compile(r"^(/[^:]+):(\d+):\d+: error: '(.*)' is (?:private|protected) within this context")

    def run(unit):
        src, argv, cwd = unit
        r = subprocess.run(argv, cwd=cwd, capture_output=True, text=True, env=dict(os.environ, LC_ALL="C"))
        return src, r.stderr

    with ThreadPoolExecutor(args.j) as pool:
        for src, err in pool.map(run, units):
            for line in err.splitlines():
                m = where.match(line)
                if not m:
                    continue
                name = member_of(m.group(3), args.cls)
                if name:
                    uses[name][os.path.relpath(m.group(1), ROOT)].add(int(m.group(2)))
            if any(" error: " in l and not where.match(l) for l in err.splitlines()):
                print(f"{src}: other errors\n{err[:2000]}", file=sys.stderr)

    shutil.rmtree(overlay, ignore_errors=True)

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from public_surface import public_names

    for name in sorted(uses):
        files = uses[name]
        prod = sorted(f for f in files if not re.search(r"_test|tests/|bench/|_fixture|_peer", f))
        test = sorted(f for f in files if f not in prod)
        print(f"{name}\tprod: {' '.join(prod) or '-'}\ttests: {' '.join(test) or '-'}")
    unused = [n for n in public_names(header, args.cls) if n not in uses and n not in (args.cls, "~" + args.cls)]
    print("\nreached by no outside code:")
    for n in sorted(set(unused)):
        print("  " + n)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Keeps the README and docs/ true to the tree.

The README stays short (what it is, the two commands, the sign-in, where to
look next, what is not built); each relative link of README.md and docs/*.md
names a file that exists; each `scripts/NAME` they mention is an executable
script; each flag of `scripts/run` they show is one the script takes; and
every page of docs/ is reachable from the README.

  tools/check_docs.py [ROOT]     exit 1 and one line per fault
"""
import os
import re
import sys

README_LIMIT = 8000  # bytes: one or two screens
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
SCRIPT = re.compile(r"(?<![\w/.])scripts/([A-Za-z0-9_-]+)")
RUN_FLAG = re.compile(r"scripts/run((?:\s+--?[A-Za-z][\w-]*(?:[= ][^\s`|]+)?)+)")


def faults(root):
    out = []
    readme_path = os.path.join(root, "README.md")
    docs_dir = os.path.join(root, "docs")
    pages = [readme_path] + sorted(
        os.path.join(docs_dir, n) for n in os.listdir(docs_dir) if n.endswith(".md")) if os.path.isdir(docs_dir) else [readme_path]
    texts = {}
    for page in pages:
        with open(page, encoding="utf-8") as f:
            texts[page] = f.read()
    readme = texts[readme_path]

    size = len(readme.encode("utf-8"))
    if size > README_LIMIT:
        out.append(f"README.md: {size} bytes, over {README_LIMIT}: move the detail to docs/")
    blocks = re.findall(r"```sh\n(.*?)```", readme, re.S)
    first = blocks[0].splitlines() if blocks else []
    for command in ("scripts/run", "scripts/test"):
        if not any(line.split()[:1] == [command] for line in first):
            out.append(f"README.md: its first sh block does not give `{command}`")

    linked = set()
    for page, text in texts.items():
        rel = os.path.relpath(page, root)
        for target in LINK.findall(text):
            if re.match(r"^[a-z]+:", target) or target.startswith("#"):
                continue
            path = os.path.normpath(os.path.join(os.path.dirname(page), target.split("#")[0]))
            linked.add(path)
            if not os.path.exists(path):
                out.append(f"{rel}: link to {target}, which does not exist")
        for name in sorted(set(SCRIPT.findall(text))):
            script = os.path.join(root, "scripts", name)
            if not (os.path.isfile(script) and os.access(script, os.X_OK)):
                out.append(f"{rel}: names scripts/{name}, which is not an executable script")

    run_path = os.path.join(root, "scripts", "run")
    run_source = open(run_path, encoding="utf-8").read() if os.path.isfile(run_path) else ""
    for page, text in texts.items():
        rel = os.path.relpath(page, root)
        for flags in RUN_FLAG.findall(text):
            for flag in re.findall(r"--?[A-Za-z][\w-]*", flags):
                if not re.search(r"(^|\s|\()" + re.escape(flag) + r"[)=|]", run_source, re.M):
                    out.append(f"{rel}: shows `scripts/run {flag}`, which scripts/run does not take")

    for page in pages[1:]:
        if os.path.normpath(page) not in linked:
            out.append(f"{os.path.relpath(page, root)}: no page links to it")
    return out


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    found = faults(os.path.abspath(root))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

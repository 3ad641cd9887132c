#!/usr/bin/env python3
"""tools/check_docs.py against a small tree, clean and with planted faults."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_docs.py")

README = """# App

```sh
scripts/run    # starts it
scripts/test   # tests it
```

`scripts/run --agent` also links an agent. See [the tour](docs/tour.md).
"""
RUN = """#!/usr/bin/env bash
case "$1" in
  --agent) agent=1 ;;
esac
"""


def tree(root, readme=README, tour="# Tour\n\nBack to [the README](../README.md).\n", extra=None):
    os.makedirs(os.path.join(root, "scripts"))
    os.makedirs(os.path.join(root, "docs"))
    for name, text in (("run", RUN), ("test", "#!/bin/sh\n")):
        path = os.path.join(root, "scripts", name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
    with open(os.path.join(root, "README.md"), "w") as f:
        f.write(readme)
    with open(os.path.join(root, "docs", "tour.md"), "w") as f:
        f.write(tour)
    for name, text in (extra or {}).items():
        with open(os.path.join(root, name), "w") as f:
            f.write(text)


def run(root):
    p = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return p.returncode, p.stdout


def main():
    failed = []
    cases = [
        ("clean", {}, None),
        ("broken link", {"tour": "# Tour\n\n[gone](gone.md) and [home](../README.md)\n"}, "link to gone.md"),
        ("missing script", {"readme": README + "\nThen `scripts/bench`.\n"}, "scripts/bench"),
        ("unknown run flag", {"readme": README + "\n`scripts/run --fast`\n"}, "scripts/run --fast"),
        ("commands missing", {"readme": README.replace("scripts/test   # tests it\n", "")}, "`scripts/test`"),
        ("too long", {"readme": README + "x" * 9000}, "over 8000"),
        ("unlinked page", {"extra": {"docs/lost.md": "# Lost\n"}}, "docs/lost.md: no page links to it"),
    ]
    for name, args, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            tree(root, **args)
            code, out = run(root)
            if expected is None:
                ok = code == 0 and out == ""
            else:
                ok = code == 1 and expected in out
            if not ok:
                failed.append(f"{name}: exit {code}, printed {out!r}")
    for line in failed:
        print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

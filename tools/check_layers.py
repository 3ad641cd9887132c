#!/usr/bin/env python3
"""Checks every quoted #include of the source trees against app/layers.txt.

A file's layer is the first folder below app/ (app/ui/kit/x.h is "ui"; a file
right in app/ is "app"), or the tree beside app/ it sits in (agent, runner,
tests, bench, fuzz). A layer may include itself and what its line of the table
names; an entry holding a "/" allows that one file of app/. Test files (a base
name holding "test", "probe" or "peer") may also include "tests".

An include is looked up in the including file's folder, then app/, then
tests/support/, then the including tree's own root (agent/, runner/, fuzz/,
bench/; for fuzz/ and bench/ also agent/); one that matches no file of the
trees is skipped.

Besides the table, the include graph of app/ folders (includes of test files
left out) must have no cycle.

Usage: check_layers.py [ROOT | --root ROOT] [--table FILE] [--graph]
Exit: 0 clean, 1 broken includes, folders without a line or cycles,
      2 malformed table.
"""

import argparse
import bisect
import collections
import os
import posixpath
import re
import sys

TREES = ("app", "agent", "runner", "tests", "bench", "fuzz")
SOURCE_SUFFIXES = (".cpp", ".h", ".hpp", ".inc", ".cc")
TEST_MARKS = ("test", "probe", "peer")
TESTS_LAYER = "tests"
# Looked in after the including file's own folder, in this order.
SHARED_BASES = ("app", "tests/support")
# Then per tree: its own root; bench and fuzz also build with agent/ on the
# include path.
TREE_BASES = {
    "agent": ("agent",),
    "runner": ("runner",),
    "fuzz": ("fuzz", "agent"),
    "bench": ("bench", "agent"),
}

INCLUDE_RE = re.compile(rb'^[ \t]*#[ \t]*include[ \t]*"([^"\n]+)"', re.M)
# Comments and literals, so that "/*" inside a string opens no comment.
TOKEN_RE = re.compile(
    rb'//[^\n]*'
    rb'|/\*.*?(?:\*/|\Z)'
    rb'|R"([^()\\ \t\n]{0,16})\(.*?\)\1"'
    rb'|"(?:\\.|[^"\\\n])*"'
    rb"|'(?:\\.|[^'\\\n])*'",
    re.S)
LAYER_NAME_RE = re.compile(r"[A-Za-z0-9_-]+\Z")


class TableError(Exception):
    pass


class Rule:
    """One line of the table."""

    def __init__(self, line, written):
        self.line = line
        self.written = written  # entries as written, for messages
        self.layers = {w for w in written if "/" not in w}
        self.files = {w for w in written if "/" in w}  # relative to app/

    def allowed_text(self):
        return " ".join(self.written) if self.written else "nothing but itself"


def parse_table(text, name):
    """Returns {layer: Rule}; raises TableError on a malformed table."""
    rules = {}
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        where = f"{name}:{number}"
        layer, colon, rest = line.partition(":")
        layer = layer.strip()
        if not colon or not LAYER_NAME_RE.match(layer):
            raise TableError(f'{where}: expected "layer: dep dep ...", got "{raw.strip()}"')
        if layer in rules:
            raise TableError(f'{where}: layer "{layer}" already has a line '
                             f'(line {rules[layer].line})')
        entries = rest.split()
        for entry in entries:
            if "/" in entry:
                ok = ".." not in entry.split("/") and posixpath.normpath(entry) == entry \
                    and not entry.startswith("/")
            else:
                ok = LAYER_NAME_RE.match(entry)
            if not ok:
                raise TableError(f'{where}: "{entry}" is neither a layer nor a path below app/')
        rules[layer] = Rule(number, entries)
    if not rules:
        raise TableError(f"{name}: no layer lines")
    for layer, rule in rules.items():
        for entry in rule.written:
            named = entry.split("/", 1)[0]
            if named not in rules:
                raise TableError(f'{name}:{rule.line}: "{layer}" names layer "{named}", '
                                 f'which has no line of its own')
    return rules


def layer_of(rel):
    top, _, rest = rel.partition("/")
    if top != "app":
        return top
    folder, sep, _ = rest.partition("/")
    return folder if sep else "app"


def is_test_file(rel):
    base = rel.rsplit("/", 1)[-1].lower()
    return any(mark in base for mark in TEST_MARKS)


def _skipped_dir(name):
    return name.startswith(".") or name.startswith("build") or name == "node_modules"


def walk_sources(root):
    """Relative posix paths of the source files of the trees, sorted.

    Only the trees are walked, so tools/ (and the fixture under
    tools/testdata) never is part of the repository's own check."""
    found = []
    cut = len(root.rstrip(os.sep)) + 1
    for tree in TREES:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, tree)):
            dirnames[:] = [d for d in dirnames if not _skipped_dir(d)]
            rel_dir = dirpath[cut:].replace(os.sep, "/")
            found.extend(f"{rel_dir}/{f}" for f in filenames if f.endswith(SOURCE_SUFFIXES))
    found.sort()
    return found


def scan_includes(data):
    """[(line, included path)] of the quoted includes of a file's bytes,
    leaving out those inside /* */ comments and raw strings."""
    matches = list(INCLUDE_RE.finditer(data))
    if not matches:
        return []
    hidden = []  # flat [start, end, start, end, ...]
    if b"/*" in data or b'R"' in data:
        for token in TOKEN_RE.finditer(data):
            if token.group(1) is not None or token.group(0).startswith(b"/*"):
                hidden.extend(token.span())
    result = []
    line, at = 1, 0
    for match in matches:
        start = match.start()
        if hidden and bisect.bisect_right(hidden, start) % 2 == 1:
            continue
        line += data.count(b"\n", at, start)
        at = start
        result.append((line, match.group(1).decode("utf-8", "replace")))
    return result


def resolve(include, rel_dir, tree, known):
    for base in (rel_dir, *SHARED_BASES, *TREE_BASES.get(tree, ())):
        candidate = posixpath.normpath(f"{base}/{include}")
        if candidate in known:
            return candidate
    return None


def strong_components(graph):
    """Tarjan's components, iteratively; graph is {node: [successor, ...]}."""
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        work = [(start, iter(graph[start]))]
        while work:
            node, successors = work[-1]
            for nxt in successors:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(graph.get(nxt, ()))))
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            else:
                work.pop()
                if work:
                    parent = work[-1][0]
                    low[parent] = min(low[parent], low[node])
                if low[node] == index[node]:
                    component = []
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        component.append(member)
                        if member == node:
                            break
                    components.append(sorted(component))
    return components


def short_cycle(graph, component):
    """A shortest cycle through the component's members, as [a, b, ..., a]."""
    members = set(component)
    best = None
    for start in component:
        previous = {start: None}
        queue = collections.deque([start])
        last = None
        while queue and last is None:
            node = queue.popleft()
            for nxt in graph.get(node, ()):
                if nxt == start:
                    last = node
                    break
                if nxt in members and nxt not in previous:
                    previous[nxt] = node
                    queue.append(nxt)
        if last is None:
            continue
        path = []
        while last is not None:
            path.append(last)
            last = previous[last]
        path.reverse()
        path.append(start)
        if best is None or len(path) < len(best):
            best = path
    return best


def find_cycles(graph):
    """[(cycle, component)] for each component of more than one member."""
    components = sorted(c for c in strong_components(graph) if len(c) > 1)
    return [(short_cycle(graph, c), c) for c in components]


def plural(count, word):
    return f"{count} {word}" if count == 1 else f"{count} {word}s"


class Edge:
    def __init__(self, example):
        self.count = 0
        self.broken = 0
        self.example = example  # (path, line, included path)


def check(root, rules, table_name, show_graph, out):
    """Prints the findings to out; returns the exit code."""
    files = walk_sources(root)
    known = set(files)
    problems = []
    unknown = {}  # layer -> [folder, files]
    edges = {}
    checked = 0

    for rel in files:
        src_layer = layer_of(rel)
        rule = rules.get(src_layer)
        if rule is None:
            unknown.setdefault(src_layer, [_folder_of(rel), 0])[1] += 1
        try:
            with open(os.path.join(root, rel), "rb") as f:
                data = f.read()
        except OSError as error:  # a file moved away while we walk
            print(f"note: {rel}: not read ({error.strerror})", file=sys.stderr)
            continue
        includes = scan_includes(data)
        if not includes:
            continue
        rel_dir, tree = rel.rsplit("/", 1)[0], rel.split("/", 1)[0]
        test = is_test_file(rel)
        for line, include in includes:
            dst = resolve(include, rel_dir, tree, known)
            if dst is None:
                continue
            checked += 1
            dst_layer = layer_of(dst)
            message = None
            if rule is not None and dst_layer != src_layer:
                message = _broken(rules, src_layer, rule, test, dst, dst_layer, table_name)
                if message:
                    problems.append(f"{rel}:{line}: includes {dst}: {message}")
            if tree == "app" and dst.startswith("app/") and dst_layer != src_layer and not test:
                edge = edges.get((src_layer, dst_layer))
                if edge is None:
                    edge = edges[(src_layer, dst_layer)] = Edge((rel, line, dst))
                edge.count += 1
                edge.broken += message is not None

    graph = collections.defaultdict(list)
    for (a, b) in sorted(edges):
        graph[a].append(b)
        graph.setdefault(b, [])
    cycles = find_cycles(graph)

    if show_graph:
        print("graph of app/ folders (includes of test files left out):", file=out)
        for (a, b), edge in sorted(edges.items()):
            note = f" ({edge.broken} not allowed)" if edge.broken else ""
            print(f"  {a} -> {b}: {edge.count}{note}", file=out)
    for layer, (folder, count) in sorted(unknown.items()):
        print(f'{folder}: layer "{layer}" ({plural(count, "file")}) has no line in {table_name}: '
              f'the folder needs a line there naming the layers it may include', file=out)
    for problem in problems:
        print(problem, file=out)
    for cycle, component in cycles:
        print("cycle: " + " -> ".join(cycle), file=out)
        for a, b in zip(cycle, cycle[1:]):
            edge = edges[(a, b)]
            path, line, dst = edge.example
            print(f"  {a} -> {b}: {path}:{line} includes {dst} ({plural(edge.count, 'include')})",
                  file=out)
        print("  component: " + " ".join(component), file=out)
    _note_missing_entries(rules, known, table_name)

    head = f"layers: {plural(len(files), 'file')}, {checked} includes checked"
    if not problems and not unknown and not cycles:
        print(f"{head}, no upward include, no cycle", file=out)
        return 0
    parts = [head, plural(len(problems), "broken include")]
    if unknown:
        parts.append(f"{plural(len(unknown), 'layer')} without a line")
    parts.append(plural(len(cycles), "cycle"))
    print(", ".join(parts), file=out)
    return 1


def _folder_of(rel):
    """The folder that makes rel's layer: app/<layer>/, app/ or the tree."""
    parts = rel.split("/")
    return "/".join(parts[:2 if parts[0] == "app" and len(parts) > 2 else 1]) + "/"


def _broken(rules, src_layer, rule, test, dst, dst_layer, table_name):
    """Why src_layer may not include dst, or None when it may."""
    if dst_layer in rule.layers or (test and dst_layer == TESTS_LAYER):
        return None
    if dst.startswith("app/") and dst[4:] in rule.files:
        return None
    allowed = f"{src_layer} may include: {rule.allowed_text()}"
    if dst_layer not in rules:
        return (f'layer "{src_layer}" may not include layer "{dst_layer}" '
                f'({allowed}; "{dst_layer}" has no line in {table_name})')
    single = sorted(f for f in rule.files if f.split("/", 1)[0] == dst_layer)
    if single and dst.startswith("app/"):
        return (f'layer "{src_layer}" may include only {" ".join(single)} '
                f'of layer "{dst_layer}" ({allowed})')
    if dst_layer == TESTS_LAYER:
        return (f'layer "{src_layer}" may not include layer "tests" ({allowed}; only test files, '
                f'named with "test", "probe" or "peer", may)')
    return f'layer "{src_layer}" may not include layer "{dst_layer}" ({allowed})'


def _note_missing_entries(rules, known, table_name):
    for layer, rule in rules.items():
        for entry in sorted(rule.files):
            if f"app/{entry}" not in known:
                print(f'note: {table_name}:{rule.line}: "{layer}" allows app/{entry}, '
                      f'which is not a file of the tree', file=sys.stderr)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Checks #includes against app/layers.txt.")
    parser.add_argument("root", nargs="?",
                        help="repository root (default: this script's repository)")
    parser.add_argument("--root", dest="root_option", metavar="DIR", help="same as ROOT")
    parser.add_argument("--table", metavar="FILE", help="the table (default: ROOT/app/layers.txt)")
    parser.add_argument("--graph", action="store_true", help="print the app/ folder graph's edges")
    args = parser.parse_args(argv)
    if args.root and args.root_option and args.root != args.root_option:
        parser.error("ROOT and --root name different folders")
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.abspath(args.root or args.root_option or os.path.dirname(here))
    if not os.path.isdir(root):
        print(f"check_layers: {root} is not a folder", file=sys.stderr)
        return 2
    table_path = os.path.abspath(args.table or os.path.join(root, "app", "layers.txt"))
    table_name = os.path.relpath(table_path, root)
    if table_name.startswith(".."):
        table_name = table_path
    table_name = table_name.replace(os.sep, "/")
    try:
        with open(table_path, encoding="utf-8") as f:
            rules = parse_table(f.read(), table_name)
    except OSError as error:
        print(f"check_layers: {table_name}: {error.strerror}", file=sys.stderr)
        return 2
    except TableError as error:
        print(f"check_layers: {error}", file=sys.stderr)
        return 2
    return check(root, rules, table_name, args.graph, sys.stdout)


if __name__ == "__main__":
    sys.exit(main())

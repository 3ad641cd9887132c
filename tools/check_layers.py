#!/usr/bin/env python3
"""Checks every quoted #include of the source trees against app/layers.txt,
and each layer's CMake DEPS against its line.

A file's layer is the first folder below app/ (app/ui/kit/x.h is "ui"; a file
right in app/ is "app"), or the tree beside app/ it sits in (agent, runner,
tests, bench, fuzz). A layer may include itself and what its line of the table
names; an entry holding a "/" allows that one file of app/. Test files (a base
name holding "test", "probe" or "peer") may also include "tests"; those of an
app/ layer also what the layers of its line may include in turn (its test
binary links them all) and the layers its velmora_layer_tests(...) names in
LIBS (velmora_<layer>).

The line of an app/ layer names exactly what its files that are not test files
include: an entry none of them uses is an unused allowance. Its CMake library,
velmora_layer(<layer> ... DEPS ...) in app/<layer>/CMakeLists.txt, links
exactly the layers of its line ("app", main.cpp, has no such library). The
lines beside app/ (runner, agent, tests, bench, fuzz) only allow.

An include is looked up in the including file's folder, then app/, then
tests/support/, then the including tree's own root (agent/, runner/, fuzz/,
bench/; for fuzz/ and bench/ also agent/); one that matches no file of the
trees is skipped.

Besides the table, the include graph of app/ folders, and the one of the
folders inside each layer (app/ui/theme, app/ui/tokens, ...), includes of test
files left out, must have no cycle.

--write rewrites the lines of the app/ layers to what their files include
(keeping comments, the other lines and single-file entries that still cover
the uses) and the DEPS of each velmora_layer(...) to its line, then checks.
--stamp FILE writes FILE when the check passes and prints only the problems;
--depfile FILE names, for the build, what the check read (its folders too, so
that a new file runs it again).

Usage: check_layers.py [ROOT | --root ROOT] [--table FILE] [--graph] [--write]
                       [--stamp FILE [--depfile FILE]]
Exit: 0 clean, 1 broken includes, folders without a line, DEPS unlike their
      line, unused allowances or cycles, 2 malformed table.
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


def walk_sources(root, folders=None):
    """Relative posix paths of the source files of the trees, sorted; the
    folders walked are added to the list `folders` when one is given.

    Only the trees are walked, so tools/ (and the fixture under
    tools/testdata) never is part of the repository's own check."""
    found = []
    cut = len(root.rstrip(os.sep)) + 1
    for tree in TREES:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, tree)):
            dirnames[:] = [d for d in dirnames if not _skipped_dir(d)]
            rel_dir = dirpath[cut:].replace(os.sep, "/")
            if folders is not None:
                folders.append(rel_dir)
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


def plural(count, word, many=None):
    return f"{count} {word}" if count == 1 else f"{count} {many or word + 's'}"


class Edge:
    def __init__(self, example):
        self.count = 0
        self.broken = 0
        self.example = example  # (path, line, included path)


# ---- CMake: velmora_layer(<name> SOURCES ... DEPS ... LIBS ...) and
# velmora_layer_tests(<name> SOURCES ... LIBS ...)

CMAKE_CALL_RE = re.compile(r"\b(velmora_layer|velmora_layer_tests)[ \t]*\(")
CMAKE_TOKEN_RE = re.compile(r'\(|\)|"(?:\\.|[^"\\])*"|[^\s()"]+')
CMAKE_KEYWORDS = {"velmora_layer": ("SOURCES", "DEPS", "LIBS"),
                  "velmora_layer_tests": ("SOURCES", "LIBS")}
TARGET_PREFIX = "velmora_"


class LayerCall:
    """One velmora_layer(...) or velmora_layer_tests(...) call of a CMake file."""

    def __init__(self, path, line, name):
        self.path = path  # relative to the root
        self.line = line
        self.name = name
        self.lists = {}  # keyword -> [(token, line)]
        self.spans = {}  # keyword -> (start, end): the keyword through its last token
        self.close = None  # offset of the closing ")"

    def tokens(self, keyword):
        return [token for token, _ in self.lists.get(keyword, ())]


def _masked_cmake(text):
    """The text with its # comments blanked, offsets kept."""
    out = []
    for raw in text.splitlines(keepends=True):
        quoted, escaped, cut = False, False, None
        for at, c in enumerate(raw):
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                quoted = not quoted
            elif c == "#" and not quoted:
                cut = at
                break
        if cut is None:
            out.append(raw)
        else:
            body = raw.rstrip("\r\n")
            out.append(raw[:cut] + " " * (len(body) - cut) + raw[len(body):])
    return "".join(out)


def parse_cmake(text, path):
    """[LayerCall] of the velmora_layer and velmora_layer_tests calls of a file."""
    masked = _masked_cmake(text)
    calls = []
    for match in CMAKE_CALL_RE.finditer(masked):
        function = match.group(1)
        keywords = CMAKE_KEYWORDS[function]
        call, keyword, depth = None, None, 1
        for token in CMAKE_TOKEN_RE.finditer(masked, match.end()):
            word = token.group(0)
            if word == "(":
                depth += 1
                continue
            if word == ")":
                depth -= 1
                if depth == 0:
                    if call is not None:
                        call.close = token.start()
                    break
                continue
            line = masked.count("\n", 0, token.start()) + 1
            if call is None:
                call = LayerCall(path, line, word)
                call.function = function
                continue
            if word in keywords:
                keyword = word
                call.lists.setdefault(word, [])
                call.spans.setdefault(word, (token.start(), token.end()))
                continue
            if keyword is not None:
                call.lists[keyword].append((word, line))
                call.spans[keyword] = (call.spans[keyword][0], token.end())
        if call is not None and call.close is not None:
            calls.append(call)
    return calls


def read_cmake(root, rels):
    """({layer: [velmora_layer calls]}, {layer: [velmora_layer_tests calls]})."""
    layers, tests = {}, {}
    for rel in rels:
        try:
            with open(os.path.join(root, rel), encoding="utf-8") as f:
                text = f.read()
        except OSError as error:
            print(f"note: {rel}: not read ({error.strerror})", file=sys.stderr)
            continue
        for call in parse_cmake(text, rel):
            into = layers if call.function == "velmora_layer" else tests
            into.setdefault(call.name, []).append(call)
    return layers, tests


# ---- the tree

class Tree:
    """What the check reads: the source files with their resolved includes,
    the folders walked and the layer calls of app/'s CMake files."""

    def __init__(self, root):
        self.root = root
        self.folders = []
        self.files = walk_sources(root, self.folders)
        self.known = set(self.files)
        self.includes = {}  # path -> [(line, included path)]
        for rel in self.files:
            try:
                with open(os.path.join(root, rel), "rb") as f:
                    data = f.read()
            except OSError as error:  # a file moved away while we walk
                print(f"note: {rel}: not read ({error.strerror})", file=sys.stderr)
                continue
            found = scan_includes(data)
            if not found:
                continue
            rel_dir, tree = rel.rsplit("/", 1)[0], rel.split("/", 1)[0]
            resolved = []
            for line, include in found:
                dst = resolve(include, rel_dir, tree, self.known)
                if dst is not None:
                    resolved.append((line, dst))
            self.includes[rel] = resolved
        self.cmake_files = sorted(f"{folder}/CMakeLists.txt" for folder in self.folders
                                  if folder.split("/", 1)[0] == "app"
                                  and os.path.isfile(os.path.join(root, folder, "CMakeLists.txt")))
        self.layer_calls, self.test_calls = read_cmake(root, self.cmake_files)
        self.app_layers = sorted({layer_of(rel) for rel in self.files if rel.startswith("app/")})

    def uses(self):
        """{app/ layer: {used layer: [(path, line, included path)]}}, from the
        includes of its files that are not test files."""
        found = collections.defaultdict(dict)
        for rel, includes in self.includes.items():
            if not rel.startswith("app/") or is_test_file(rel):
                continue
            src = layer_of(rel)
            for line, dst in includes:
                dst_layer = layer_of(dst)
                if dst_layer != src:
                    found[src].setdefault(dst_layer, []).append((rel, line, dst))
        return found


def _reach(rules, layer):
    """The layers the layers of `layer`'s line may include in turn, and on."""
    seen = set()
    todo = [entry.split("/", 1)[0] for entry in rules[layer].written]
    while todo:
        nxt = todo.pop()
        if nxt in seen or nxt == layer:
            continue
        seen.add(nxt)
        if nxt in rules:
            todo.extend(entry.split("/", 1)[0] for entry in rules[nxt].written)
    return seen


def _test_reach(rules, tree):
    """{app/ layer: layers its test files may include besides its line}."""
    reach = {}
    for layer in tree.app_layers:
        if layer not in rules:
            continue
        extra = _reach(rules, layer)
        for call in tree.test_calls.get(layer, ()):
            for lib in call.tokens("LIBS"):
                if lib.startswith(TARGET_PREFIX) and lib[len(TARGET_PREFIX):] in rules:
                    extra.add(lib[len(TARGET_PREFIX):])
        reach[layer] = extra
    return reach


def _sub_folder(rel):
    """app/ui/kit/x.h -> ui/kit; app/chat/x.h -> chat."""
    return rel[4:].rsplit("/", 1)[0]


def check(root, rules, table_name, show_graph, out, quiet=False, tree=None):
    """Prints the findings to out; returns the exit code. Quiet prints
    nothing when the tree is clean."""
    tree = tree or Tree(root)
    report = []  # lines printed only when something is wrong, or not quiet
    problems = []
    unknown = {}  # layer -> [folder, files]
    edges = {}  # (layer, layer) -> Edge
    folder_edges = {}  # (sub-folder, sub-folder) of one layer -> Edge
    checked = 0
    test_reach = _test_reach(rules, tree)

    for rel in tree.files:
        src_layer = layer_of(rel)
        rule = rules.get(src_layer)
        if rule is None:
            unknown.setdefault(src_layer, [_folder_of(rel), 0])[1] += 1
        test = is_test_file(rel)
        in_app = rel.startswith("app/")
        for line, dst in tree.includes.get(rel, ()):
            checked += 1
            dst_layer = layer_of(dst)
            message = None
            if rule is not None and dst_layer != src_layer:
                message = _broken(rules, src_layer, rule, test, dst, dst_layer, table_name,
                                  test_reach.get(src_layer, ()))
                if message:
                    problems.append(f"{rel}:{line}: includes {dst}: {message}")
            if not in_app or test or not dst.startswith("app/"):
                continue
            if dst_layer != src_layer:
                key, into = (src_layer, dst_layer), edges
            elif _sub_folder(rel) != _sub_folder(dst):
                key, into = (_sub_folder(rel), _sub_folder(dst)), folder_edges
            else:
                continue
            edge = into.get(key)
            if edge is None:
                edge = into[key] = Edge((rel, line, dst))
            edge.count += 1
            edge.broken += message is not None

    mismatches = _deps_mismatches(rules, tree, table_name)
    unused = _unused_allowances(rules, tree, table_name)
    cycles = []
    for graph_edges in (edges, folder_edges):
        graph = collections.defaultdict(list)
        for (a, b) in sorted(graph_edges):
            graph[a].append(b)
            graph.setdefault(b, [])
        cycles.extend((cycle, component, graph_edges) for cycle, component in find_cycles(graph))

    if show_graph:
        report.append("graph of app/ folders (includes of test files left out):")
        for (a, b), edge in sorted(edges.items()):
            note = f" ({edge.broken} not allowed)" if edge.broken else ""
            report.append(f"  {a} -> {b}: {edge.count}{note}")
        report.append("graph of the folders inside a layer (includes of test files left out):")
        for (a, b), edge in sorted(folder_edges.items()):
            report.append(f"  {a} -> {b}: {edge.count}")
        allowed = sum(len(rules[layer].written) for layer in tree.app_layers if layer in rules)
        report.append(f"lines of app/ layers: {plural(allowed, 'entry', 'entries')}, "
                      f"{plural(len(edges), 'edge')} used")
    for layer, (folder, count) in sorted(unknown.items()):
        report.append(f'{folder}: layer "{layer}" ({plural(count, "file")}) has no line in '
                      f'{table_name}: the folder needs a line there naming the layers it may '
                      f'include')
    report.extend(problems)
    report.extend(mismatches)
    report.extend(unused)
    for cycle, component, graph_edges in cycles:
        report.append("cycle: " + " -> ".join(cycle))
        for a, b in zip(cycle, cycle[1:]):
            edge = graph_edges[(a, b)]
            path, line, dst = edge.example
            report.append(f"  {a} -> {b}: {path}:{line} includes {dst} "
                          f"({plural(edge.count, 'include')})")
        report.append("  component: " + " ".join(component))
    _note_missing_entries(rules, tree.known, table_name)

    head = f"layers: {plural(len(tree.files), 'file')}, {checked} includes checked"
    if not problems and not unknown and not cycles and not mismatches and not unused:
        if not quiet:
            for line in report:
                print(line, file=out)
            with_deps = sum(layer in tree.layer_calls for layer in tree.app_layers)
            print(f"{head}, no upward include, DEPS of {plural(with_deps, 'layer')} as their "
                  f"lines, no unused allowance, no cycle", file=out)
        return 0
    for line in report:
        print(line, file=out)
    parts = [head, plural(len(problems), "broken include")]
    if unknown:
        parts.append(f"{plural(len(unknown), 'layer')} without a line")
    if mismatches:
        parts.append(plural(len(mismatches), "DEPS mismatch", "DEPS mismatches"))
    if unused:
        parts.append(plural(len(unused), "unused allowance"))
    parts.append(plural(len(cycles), "cycle"))
    print(", ".join(parts), file=out)
    return 1


def _deps_mismatches(rules, tree, table_name):
    """Where a layer's velmora_layer(... DEPS ...) differs from its line."""
    found = []
    for layer in tree.app_layers:
        rule = rules.get(layer)
        if rule is None or layer == "app":
            continue
        calls = tree.layer_calls.get(layer, [])
        if not calls:
            found.append(f'app/{layer}/CMakeLists.txt: layer "{layer}" has no '
                         f'velmora_layer({layer} ...) to link its line ({table_name}:{rule.line})')
            continue
        for extra in calls[1:]:
            found.append(f'{extra.path}:{extra.line}: a second velmora_layer({layer} ...) '
                         f'(the first: {calls[0].path}:{calls[0].line})')
        call = calls[0]
        deps = {}
        for dep, line in call.lists.get("DEPS", ()):
            deps.setdefault(dep, line)
        wanted = [entry.split("/", 1)[0] for entry in rule.written]
        for dep in dict.fromkeys(wanted):
            if dep not in deps:
                found.append(f'{call.path}:{call.line}: DEPS of "{layer}" lack "{dep}", which its '
                             f'line names ({table_name}:{rule.line})')
        for dep, line in deps.items():
            if dep not in wanted:
                found.append(f'{call.path}:{line}: DEPS of "{layer}" name "{dep}", which its line '
                             f'does not ({table_name}:{rule.line}: {layer} may include: '
                             f'{rule.allowed_text()})')
    for layer, calls in sorted(tree.layer_calls.items()):
        if layer not in rules:
            for call in calls:
                found.append(f'{call.path}:{call.line}: velmora_layer({layer} ...) has no line in '
                             f'{table_name}')
    return found


def _unused_allowances(rules, tree, table_name):
    """Entries of app/ layers' lines that none of the layer's files (test
    files left out) includes."""
    uses = tree.uses()
    found = []
    for layer in tree.app_layers:
        rule = rules.get(layer)
        if rule is None:
            continue
        used = uses.get(layer, {})
        for entry in rule.written:
            if "/" in entry:
                hit = any(dst == f"app/{entry}" for dst_uses in used.values()
                          for _, _, dst in dst_uses)
            else:
                hit = entry in used
            if not hit:
                found.append(f'{table_name}:{rule.line}: "{layer}" may include "{entry}", which '
                             f'none of its files includes (an unused allowance)')
    return found


def _folder_of(rel):
    """The folder that makes rel's layer: app/<layer>/, app/ or the tree."""
    parts = rel.split("/")
    return "/".join(parts[:2 if parts[0] == "app" and len(parts) > 2 else 1]) + "/"


def _broken(rules, src_layer, rule, test, dst, dst_layer, table_name, test_reach=()):
    """Why src_layer may not include dst, or None when it may."""
    if dst_layer in rule.layers or (test and dst_layer == TESTS_LAYER):
        return None
    if test and dst_layer in test_reach:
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


# ---- --write

LINE_HEAD_RE = re.compile(r"[ \t]*[A-Za-z0-9_-]+[ \t]*:[ \t]*")


def written_lines(rules, tree):
    """{app/ layer: [entries]}: what its files include, in the table's order;
    a single-file entry stays while the layer uses no other file of it."""
    uses = tree.uses()
    order = {layer: rule.line for layer, rule in rules.items()}
    lines = {}
    for layer in tree.app_layers:
        rule = rules.get(layer)
        if rule is None:
            continue
        used = uses.get(layer, {})
        entries = []
        for dst_layer in sorted(used, key=lambda name: (order.get(name, 1 << 30), name)):
            if dst_layer not in rules or dst_layer == TESTS_LAYER:
                continue  # reported as a broken include; no line can allow it here
            files = {dst[4:] for _, _, dst in used[dst_layer] if dst.startswith("app/")}
            singles = [f for f in rule.written if "/" in f and f.split("/", 1)[0] == dst_layer]
            if singles and files <= set(singles):
                entries.extend(f for f in singles if f in files)
            else:
                entries.append(dst_layer)
        lines[layer] = entries
    return lines


def rewrite_table(text, rules, lines):
    """The table's text with the lines of `lines` ({layer: entries}) rewritten."""
    raw_lines = text.splitlines(keepends=True)
    # A line that gains its first entry lines them up with the others.
    heads = []
    for raw in raw_lines:
        body = raw.split("#", 1)[0].rstrip()
        head = LINE_HEAD_RE.match(body)
        if head and len(head.group(0)) < len(body):
            heads.append(len(head.group(0)))
    width = max(set(heads), key=heads.count) if heads else 0
    for layer, entries in lines.items():
        rule = rules[layer]
        if entries == rule.written or set(entries) == set(rule.written):
            continue
        raw = raw_lines[rule.line - 1]
        ending = raw[len(raw.rstrip("\r\n")):]
        body, hash_, comment = raw.rstrip("\r\n").partition("#")
        head = LINE_HEAD_RE.match(body).group(0)
        if entries:
            if not head.endswith((" ", "\t")):
                head = head.ljust(max(width, len(head) + 1))
            new = head + " ".join(entries)
        else:
            new = head.rstrip()
        if hash_:
            new += "  #" + comment
        raw_lines[rule.line - 1] = new + ending
    return "".join(raw_lines)


def rewrite_deps(text, calls, rules):
    """A CMake file's text with the DEPS of its velmora_layer calls set to
    their lines; calls are the file's velmora_layer calls."""
    edits = []
    for call in calls:
        rule = rules.get(call.name)
        if rule is None:
            continue
        wanted = list(dict.fromkeys(entry.split("/", 1)[0] for entry in rule.written))
        if set(wanted) == set(call.tokens("DEPS")):
            continue
        if "DEPS" in call.spans:
            start, end = call.spans["DEPS"]
            if wanted:
                edits.append((start, end, "DEPS " + " ".join(wanted)))
            else:
                edits.append((len(text[:start].rstrip()), end, ""))
        elif wanted:
            first = min(start for start, _ in call.spans.values()) if call.spans else call.close
            indent = text[text.rfind("\n", 0, first) + 1:first]
            indent = indent if not indent.strip() else "  "
            if "LIBS" in call.spans:
                at = call.spans["LIBS"][0]
                edits.append((at, at, "DEPS " + " ".join(wanted) + "\n" + indent))
            else:
                at = call.close
                edits.append((at, at, "\n" + indent + "DEPS " + " ".join(wanted)))
    for start, end, new in sorted(edits, reverse=True):
        text = text[:start] + new + text[end:]
    return text


def write(root, table_path, table_name, rules, out):
    """Rewrites the table's lines of app/ layers and the layers' DEPS;
    returns the rules read back."""
    tree = Tree(root)
    with open(table_path, encoding="utf-8") as f:
        text = f.read()
    new_text = rewrite_table(text, rules, written_lines(rules, tree))
    if new_text != text:
        new_rules = parse_table(new_text, table_name)
        with open(table_path, "w", encoding="utf-8") as f:
            f.write(new_text)
        changed = sum(a != b for a, b in zip(text.splitlines(), new_text.splitlines()))
        print(f"wrote {table_name} ({plural(changed, 'line')})", file=out)
        rules = new_rules
    by_file = collections.defaultdict(list)
    for calls in tree.layer_calls.values():
        for call in calls:
            by_file[call.path].append(call)
    for path, calls in sorted(by_file.items()):
        full = os.path.join(root, path)
        with open(full, encoding="utf-8") as f:
            cmake = f.read()
        new_cmake = rewrite_deps(cmake, calls, rules)
        if new_cmake != cmake:
            with open(full, "w", encoding="utf-8") as f:
                f.write(new_cmake)
            print(f"wrote {path}", file=out)
    return rules


def _depfile_path(path):
    return path.replace("\\", "\\\\").replace(" ", "\\ ").replace("#", "\\#").replace("$", "$$")


def write_depfile(depfile, stamp, root, table_path, tree):
    inputs = [os.path.abspath(__file__), table_path]
    inputs += [os.path.join(root, rel) for rel in tree.folders]
    inputs += [os.path.join(root, rel) for rel in tree.files]
    inputs += [os.path.join(root, rel) for rel in tree.cmake_files]
    with open(depfile, "w", encoding="utf-8") as f:
        f.write(_depfile_path(os.path.abspath(stamp)) + ":")
        for path in inputs:
            f.write(" \\\n  " + _depfile_path(path))
        f.write("\n")


def main(argv=None):
    parser = argparse.ArgumentParser(description="Checks #includes against app/layers.txt.")
    parser.add_argument("root", nargs="?",
                        help="repository root (default: this script's repository)")
    parser.add_argument("--root", dest="root_option", metavar="DIR", help="same as ROOT")
    parser.add_argument("--table", metavar="FILE", help="the table (default: ROOT/app/layers.txt)")
    parser.add_argument("--graph", action="store_true", help="print the app/ folder graph's edges")
    parser.add_argument("--write", action="store_true",
                        help="rewrite the app/ layers' lines and DEPS to what their files include")
    parser.add_argument("--stamp", metavar="FILE",
                        help="write FILE when clean; print only problems (for the build)")
    parser.add_argument("--depfile", metavar="FILE", help="with --stamp: the inputs, as a depfile")
    args = parser.parse_args(argv)
    if args.root and args.root_option and args.root != args.root_option:
        parser.error("ROOT and --root name different folders")
    if args.depfile and not args.stamp:
        parser.error("--depfile needs --stamp")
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
        if args.write:
            rules = write(root, table_path, table_name, rules, sys.stdout)
    except OSError as error:
        print(f"check_layers: {table_name}: {error.strerror}", file=sys.stderr)
        return 2
    except TableError as error:
        print(f"check_layers: {error}", file=sys.stderr)
        return 2
    tree = Tree(root)
    if args.stamp:
        if args.depfile:
            write_depfile(args.depfile, args.stamp, root, table_path, tree)
        code = check(root, rules, table_name, args.graph, sys.stdout, quiet=True, tree=tree)
        if code == 0:
            with open(args.stamp, "w", encoding="utf-8") as f:
                f.write("clean\n")
        elif os.path.exists(args.stamp):
            os.remove(args.stamp)
        return code
    return check(root, rules, table_name, args.graph, sys.stdout, tree=tree)


if __name__ == "__main__":
    sys.exit(main())

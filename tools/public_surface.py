#!/usr/bin/env python3
"""Counts the public declarations of a class in a header.

    tools/public_surface.py app/state/app_state.h AppState [app/chat/chat_state.h ChatState ...]
    tools/public_surface.py --list app/state/app_state.h AppState

A declaration is one statement of the class body (a member, a function, a
nested type, a using); `int a = 0, b = 0;` counts as one per name. Nested
types count once, their members not at all. With --list the public names
are printed, those beginning with an underscore marked.
"""

import re
import sys


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: " " * len(m.group(0)), text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    # String and character literals may hold braces or semicolons.
    text = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)
    return re.sub(r"'(?:\\.|[^'\\\n])'", "''", text)


def class_body(text, name):
    m = re.search(r"\b(?:class|struct)\s+" + re.escape(name) + r"\b[^;{]*\{", text)
    if not m:
        raise SystemExit(f"{name}: no class body found")
    start = m.end()
    depth = 1
    i = start
    while depth:
        c = text[i]
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
        i += 1
    default = "private" if text[m.start():m.start() + 5] == "class" else "public"
    body = re.sub(r"\b(?:Q_OBJECT|Q_GADGET)\b", "", text[start:i - 1])
    return body, default


def top_level_split(s, sep=","):
    parts, depth, cur = [], 0, []
    for c in s:
        if c in "(<[{":
            depth += 1
        elif c in ")>]}":
            depth -= 1
        if c == sep and depth == 0:
            parts.append("".join(cur))
            cur = []
        else:
            cur.append(c)
    parts.append("".join(cur))
    return parts


def declared_name(stmt):
    """The member name of one declaration statement, or None."""
    s = re.sub(r"\s+", " ", stmt).strip()
    if not s:
        return None
    m = re.match(r"(?:struct|class|enum(?: class)?|union) (\w+)", s)
    if m:
        return m.group(1)
    m = re.match(r"using (\w+)", s)
    if m:
        return m.group(1)
    # Function: the identifier before the first top-level "(".
    depth = 0
    for i, c in enumerate(s):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c in "={" and depth == 0:
            break
        elif c == "(" and depth == 0:
            m = re.search(r"(~?\w+|operator\S*)\s*$", s[:i])
            return m.group(1) if m else None
    head = re.split(r"[={]", s, 1)[0]
    m = re.search(r"(\w+)\s*(?:\[[^\]]*\])?\s*$", head)
    return m.group(1) if m else None


def declarations(body, default):
    """(access, statement) for every statement at the body's top level."""
    out, access, depth, cur, i = [], default, 0, [], 0
    while i < len(body):
        c = body[i]
        if depth == 0:
            m = re.match(r"\s*(public|private|protected)\s*(?:Q_SLOTS|slots)?\s*:(?!:)", body[i:])
            if m and not "".join(cur).strip():
                access = m.group(1)
                i += m.end()
                continue
            m = re.match(r"\s*(Q_SIGNALS|signals)\s*:", body[i:])
            if m and not "".join(cur).strip():
                access = "signals"
                i += m.end()
                continue
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                cur.append(c)
                stmt = "".join(cur).strip()
                # A function body ends the statement; a brace initialiser does not.
                rest = body[i + 1:].lstrip()
                if re.search(r"\)\s*(?:const|override|noexcept|final|\s)*\{", stmt, re.S) and not rest.startswith(";"):
                    out.append((access, stmt))
                    cur = []
                i += 1
                continue
        elif c == ";" and depth == 0:
            stmt = "".join(cur).strip()
            if stmt:
                out.append((access, stmt))
            cur = []
            i += 1
            continue
        cur.append(c)
        i += 1
    return out


def public_names(path, name):
    with open(path, encoding="utf-8") as f:
        text = strip_comments(f.read())
    body, default = class_body(text, name)
    names = []
    for access, stmt in declarations(body, default):
        if access != "public":
            continue
        stmt = re.sub(r"^(?:static |inline |constexpr |virtual |explicit |mutable |friend )+", "", stmt.strip())
        is_func = "(" in re.split(r"[={]", stmt, 1)[0]
        is_type = re.match(r"(?:struct|class|enum|union|using|template)\b", stmt)
        if is_func or is_type:
            names.append(declared_name(stmt))
        else:
            for part in top_level_split(stmt):
                names.append(declared_name(part))
    return [n for n in names if n]


def main(argv):
    show = "--list" in argv
    args = [a for a in argv if a != "--list"]
    if not args or len(args) % 2:
        raise SystemExit(__doc__)
    for path, name in zip(args[::2], args[1::2]):
        names = public_names(path, name)
        under = [n for n in names if n.startswith("_")]
        print(f"{name}: {len(names)} public declarations, {len(under)} with a leading underscore")
        if show:
            for n in names:
                print(("  * " if n.startswith("_") else "    ") + n)


if __name__ == "__main__":
    main(sys.argv[1:])

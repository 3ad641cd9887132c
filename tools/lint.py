#!/usr/bin/env python3
"""House rules the compiler does not hold.

  lint.py [ROOT]   checks ROOT/app and ROOT/agent (default: the tree of this file)

- a `catch (...)` with nothing in it (a failure dropped without a word);
- a `catch (...)` outside tests that falls back (returns, sets a flag, carries
  on) without logging, passing the failure on, or a comment in the block of
  four words or more saying why nothing is lost; a typed catch likewise, where
  using the caught object or saying a text of its own also counts, and an
  empty one without such a comment is an empty catch
  (the catches of a `try` that only rethrows a stored failure to sort it by
  its type are tests of that type, not fallbacks);
- a process-wide replaceable function: an `extern std::function`, or a
  non-const `static` of a callable type (`std::function`, an alias of one,
  an optional of one, or a struct holding one), which a function hands out by
  reference; it belongs to an object or to a face of the wiring;
- `trimmed()` on the send paths, where user text is trimmed as JavaScript
  trims (`jsTrim`): Qt's rule differs on U+0085 and U+FEFF;
- a class or struct at global scope in a .cpp file (it belongs in an
  anonymous or named namespace, or it clashes at link time);
- a function whose body, braces included, is over MAX_FUNCTION_LINES lines
  (the lambdas in it count as its own): split it into named steps;
- in app/ outside tests, a `startsWith`/`endsWith`/`contains`/`==`/`!=`
  that decides on the words of a failure: a literal with Cyrillic against a
  notice, error, message, failure, detail or reason, or any literal that
  begins as a failure's line does («Не загрузилось», «Нет связи»…). Code
  decides on the failure's kind (core/failure_kind.h); words a server sends
  are named once beside the code that reads them;
- in app/ outside tests, any comparison with a Cyrillic literal (`==`, `!=`,
  `startsWith`, `endsWith`, `contains`, `indexOf`, `compare`, an `anyOf`-like
  call with a list of words, or a Cyrillic key of a map or set of strings)
  outside SERVER_WORDS, the one table of the words the client decides on
  that come from outside; our own words are made from values, not read back;
- a `QLatin1String`, `QLatin1StringView` or `QLatin1Char` of a literal with
  a byte past ASCII: its UTF-8 bytes are read as Latin-1 letters, so it never
  equals the text it spells;
- a bare `quietly(` or a `Completion::start(` in a screen's file (one
  defining a class that derives, at any depth, from a Qt widget, the .cpp of
  such a header, or a part file defining members of such a class): its loads
  run through its `_tasks`, so closing it aborts them, and what must outlive
  it starts with `platform::outliving`; a `Completion` only holds a result.
Prints one line per finding and exits 1 when there is any.
"""

import os
import re
import sys

# Files that take user text on its way to the server.
SEND_PATHS = re.compile(
    r"(^|/)app/(chat/chat_send[^/]*\.cpp|state/app_state_(post|direct|edit|outbox)\.cpp)$")

EMPTY_CATCH = re.compile(r"catch\s*\(\s*\.\.\.\s*\)\s*\{(\s|//[^\n]*\n)*\}")
TRIMMED = re.compile(r"\.trimmed\(\)")
TOP_CLASS = re.compile(r"\b(class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\b(?!\s*::)[^;{]*\{")


CATCH_ALL = re.compile(r"\bcatch\s*\(\s*\.\.\.\s*\)\s*\{")
# Any handler, its declaration in group 1.
CATCH_ANY = re.compile(r"\bcatch\s*\(\s*((?:[^()]|\([^()]*\))*?)\s*\)\s*\{")
TRY = re.compile(r"\btry\s*\{")
# What says the failure: logging (logDropped, the Qt macros, a file's own
# logFoo/warnFoo helper, the agent's logx), passing it on (a rethrow, the
# exception or its text handed to a caller or to humanError), or the soft check.
SAYS_FAILURE = re.compile(
    r"\b(?:log|warn)[A-Z]\w*\s*\(|\bq(?:C)?(?:Warning|Info|Debug|Critical)\b|\blogx::\w+\s*\("
    r"|\bthrow\b|\brethrow_exception\b|\bcurrent_exception\s*\(|\bcurrentFailure\s*\("
    r"|\bhuman\w*Error\s*\(|\bSOFT_CHECK\s*\(")
# A reason is a sentence, not a word or two ("ignore", "best effort").
REASON_WORDS = 4
WORD = re.compile(r"[^\W\d_][\w'-]*")


def blank_comments_and_strings(text, comments=None):
    """The text with comments and string or character literals blanked, lines kept.

    When `comments` is a list, the (start, end) of each comment is added to it.
    """
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            if comments is not None:
                comments.append((i, j))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            if comments is not None:
                comments.append((i, j))
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = ")" + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "'" and re.search(r"(?<![\w.])\.?\d[\w.']*$", text[max(0, i - 40):i]):
            # a digit separator (1'000), not a character literal
            out.append(c)
            i += 1
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + (c if j - i >= 2 else ""))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


MAX_FUNCTION_LINES = 150

# Qt's widget classes, by the names they go by.
QT_WIDGET = re.compile(r"^Q\w*(?:Widget|Dialog|Frame|Area|Label|Button|Window|Edit|View|Bar|Box)$")
CLASS_BASES = re.compile(r"\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?:(?!:)\s*([^{;]*)\{")
BASE_NAME = re.compile(r"(\w+)\s*(?:<[^{;]*)?$")
QUIETLY = re.compile(r"\bquietly\s*\(")
COMPLETION_START = re.compile(r"\bCompletion::start\s*\(")
# A member defined at the top of a file: "Type Class::name(" from the line's start.
MEMBER_DEFINITION = re.compile(r"^(?![ \t#])[^\n;{}]*?\b(\w+)::~?\w+\s*\(", re.M)

PREPROCESSOR = re.compile(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", re.M)
CLASS_HEAD = re.compile(r"\b(class|struct|union|enum)\b")
NAMESPACE_HEAD = re.compile(r"\bnamespace\b|\bextern\s+\"")
CALLEE = re.compile(r"(operator\s*(?:\(\s*\)|[^\s(]+)|~?[A-Za-z_]\w*(?:\s*<[^<>()]*>)?(?:\s*::\s*~?[A-Za-z_]\w*)*)\s*$")


def _outside(head, opening, closing):
    """The head with everything between `opening` and `closing` dropped."""
    out, level = [], 0
    for c in head:
        if c == opening:
            level += 1
        elif c == closing:
            level = max(0, level - 1)
        elif not level:
            out.append(c)
    return "".join(out)


def _outside_parens(head):
    return _outside(head, "(", ")")


def _outside_angles(head):
    """The head with template argument lists dropped."""
    return _outside(head, "<", ">")


def _function_name(head):
    """The name before the parameter list: the first "(" outside template arguments."""
    opens = [j for j, c in enumerate(head) if c == "("]
    outside = [j for j in opens if head.count("<", 0, j) <= head.count(">", 0, j)]
    for j in outside + opens:
        m = CALLEE.search(head[:j])
        if m:
            return re.sub(r"\s+", "", m.group(1))
    return "lambda"


def long_functions(code, limit=MAX_FUNCTION_LINES):
    """(position, name, lines) of each function body longer than limit lines.

    A body is a brace block whose head (the text since the last `;`, `{` or
    `}` of its scope) holds a parameter list and which opens in a namespace or
    a class, not inside another function or an initializer.
    """
    code = PREPROCESSOR.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), code)
    found = []
    # Each scope: [kind, head start, paren depth, open position, name]
    stack = [["namespace", 0, 0, 0, ""]]
    for i, c in enumerate(code):
        top = stack[-1]
        if c == "(":
            top[2] += 1
        elif c == ")":
            top[2] = max(0, top[2] - 1)
        elif c == ";" and not top[2]:
            top[1] = i + 1
        elif c == "{":
            kind, name = "block", ""
            if top[0] in ("namespace", "class") and not top[2]:
                head = code[top[1]:i]
                bare = _outside_parens(head)
                if NAMESPACE_HEAD.search(bare) and "=" not in bare:
                    kind = "namespace"
                elif CLASS_HEAD.search(_outside_angles(bare)):
                    kind = "class"
                elif "(" in head:
                    kind, name = "function", _function_name(head)
            stack.append([kind, i + 1, 0, i, name])
        elif c == "}" and len(stack) > 1:
            kind, _, _, start, name = stack.pop()
            if kind == "function":
                lines = code.count("\n", start, i) + 1
                if lines > limit:
                    found.append((start, name, lines))
            stack[-1][1] = i + 1
    return found


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def block_end(code, open_brace):
    """The position after the brace that closes the one at `open_brace`."""
    level = 0
    for j in range(open_brace, len(code)):
        if code[j] == "{":
            level += 1
        elif code[j] == "}":
            level -= 1
            if not level:
                return j + 1
    return len(code)


def sorting_catches(code):
    """Start positions of the typed catches of a `try` that only sorts a stored failure.

    `try { std::rethrow_exception(e); } catch (const A&) { ... }` tests which
    type `e` is; its handlers decide on the type, they drop nothing.
    """
    found = set()
    for m in TRY.finditer(code):
        end = block_end(code, m.end() - 1)
        body = code[m.end():end - 1]
        if "rethrow_exception" not in body or len(body.split(";")) > 2:
            continue
        while True:
            c = CATCH_ANY.match(code, end + len(code[end:]) - len(code[end:].lstrip()))
            if not c:
                break
            found.add(c.start())
            end = block_end(code, c.end() - 1)
    return found


def caught_name(decl):
    """The name a handler gives the object it catches, if any."""
    m = re.search(r"[&*\s](\w+)\s*$", decl)
    if not m or m.group(1) in ("const", "volatile"):
        return None
    kept = decl[:m.start(1)].replace("const", "").strip()
    return m.group(1) if kept and not kept.endswith("::") else None


def silent_catches(text, code, comments):
    """(position, kind) of handlers that fall back without a word.

    kind is "catch (...)", "typed" or "empty typed"; an empty `catch (...)`
    is its own finding (EMPTY_CATCH).
    """
    found = []
    sorting = sorting_catches(code)
    for m in CATCH_ANY.finditer(code):
        decl = m.group(1).strip()
        typed = decl != "..."
        if typed and m.start() in sorting:
            continue
        start, end = m.end() - 1, block_end(code, m.end() - 1)
        body = code[start + 1:end - 1]
        reason = " ".join(text[a:b] for a, b in comments if start < a < end)
        if not body.strip():
            # A typed one expects its failure and may say why nothing is lost.
            if typed and len(WORD.findall(reason)) < REASON_WORDS:
                found.append((m.start(), "empty typed"))
            continue
        if SAYS_FAILURE.search(body):
            continue
        name = caught_name(decl) if typed else None
        if name and re.search(r"\b" + re.escape(name) + r"\b", body):
            continue  # the handler reads what it caught
        if typed and '"' in body:
            continue  # it says its own words of the failure it expects
        if len(WORD.findall(reason)) >= REASON_WORDS:
            continue
        found.append((m.start(), "typed" if typed else "catch (...)"))
    return found


# Callable types: std::function, and what the tree declares as one.
FUNCTION_ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*([^;]*);")
RECORD = re.compile(r"\b(?:struct|class)\s+(\w+)\s*(?:final\s*)?(?::[^{;]*)?\{")
EXTERN_FUNCTION = re.compile(r"\bextern\s+std::function\s*<")
STATIC_DECL = re.compile(r"\bstatic\s+(?:inline\s+)?(?:thread_local\s+)?(?!const\b|constexpr\b)"
                         r"([\w:]+(?:\s*<(?:[^;{}<>]|<[^;{}<>]*>)*>)?)\s+(\w+)\s*(?=[;={])")


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def callable_types(root, path, text):
    """Aliases of std::function (or of an optional of one) in this file and the headers it includes."""
    names = set()
    seen = [text]
    for inc in INCLUDE.findall(text):
        for base in (os.path.dirname(path), os.path.join(root, "app"), os.path.join(root, "agent")):
            header = os.path.join(base, inc)
            if os.path.isfile(header):
                with open(header, encoding="utf-8", errors="replace") as f:
                    seen.append(f.read())
                break
    for source in seen:
        for m in FUNCTION_ALIAS.finditer(blank_comments_and_strings(source)):
            if "std::function" in m.group(2):
                names.add(m.group(1))
    return names


def callable_records(code, names):
    """Records of this code that are a callable with its owner: at most two data members, one callable."""
    found = set()
    for m in RECORD.finditer(code):
        body = code[m.end():block_end(code, m.end() - 1) - 1]
        members = []
        for statement in re.split(r"[;{}]", body):
            head = _outside_angles(statement.split("=")[0]).strip()
            if not head or "(" in head or re.search(r"\b(?:static|using|typedef|public|private|protected|friend)\b", head):
                continue
            members.append(statement.split("=")[0])
        if 0 < len(members) <= 2 and any(is_callable_type(re.sub(r"\s*\w+\s*$", "", s.strip()), names)
                                         for s in members):
            found.add(m.group(1))
    return found


def is_callable_type(spelled, callables):
    t = re.sub(r"\s+", "", spelled)
    t = re.sub(r"^std::optional<(.*)>$", r"\1", t)
    if t.startswith("std::function<"):
        return True
    return t.split("::")[-1] in callables


def replaceable_functions(code, callables):
    """Positions of process-wide replaceable callables."""
    found = [m.start() for m in EXTERN_FUNCTION.finditer(code)]
    callables = set(callables) | callable_records(code, callables)
    for m in STATIC_DECL.finditer(code):
        if is_callable_type(m.group(1), callables):
            found.append(m.start())
    return sorted(found)


def global_classes(code):
    """Positions of class or struct definitions outside every namespace."""
    found = []
    depth = 0
    i = 0
    ns_open = re.compile(r"\bnamespace\b[^{;]*\{|extern\s+\"C\"\s*\{")
    while i < len(code):
        c = code[i]
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
        elif depth == 0 and code[i].isalpha() and (i == 0 or not (code[i - 1].isalnum() or code[i - 1] == "_")):
            m = ns_open.match(code, i)
            if m:
                # Skip the namespace's body as a whole.
                j = m.end()
                level = 1
                while j < len(code) and level:
                    if code[j] == "{":
                        level += 1
                    elif code[j] == "}":
                        level -= 1
                    j += 1
                i = j
                continue
            m = TOP_CLASS.match(code, i)
            enum = re.search(r"\benum\s*$", code[max(0, i - 8):i])
            if m and not enum and not code[i:m.end()].rstrip("{").rstrip().endswith(")"):
                found.append((i, m.group(2)))
        i += 1
    return found


FORWARD = re.compile(r"^\s*(?:friend\s+)?(?:class|struct)\s+(\w+)\s*;", re.M)


def declared_in_headers(root):
    """Class names a header declares: their definition in a .cpp is the class itself."""
    names = set()
    for top in ("app", "agent"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if name.endswith(".h"):
                    with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                        names.update(FORWARD.findall(f.read()))
    return names


# A literal with a Cyrillic letter, in any of its spellings.
CYRILLIC_LITERAL = (r'(?:(?:QStringLiteral|QLatin1String|QString::fromUtf8|QStringView|QLatin1StringView)\s*\(\s*)?'
                    r'u?8?"(?P<lit>[^"\n]*[\u0400-\u04ff][^"\n]*)"')
# The receiver: the last name of the expression compared.
COMPARED_AS_METHOD = re.compile(
    r'(?P<recv>\w+)\s*(?:\(\s*\))?\s*(?:\.|->)\s*(?:startsWith|endsWith|contains)\s*\(\s*' + CYRILLIC_LITERAL)
COMPARED_BY_EQUALITY = re.compile(
    r'(?P<recv>\w+)\s*(?:\(\s*\))?\s*[!=]=\s*' + CYRILLIC_LITERAL)
COMPARED_BY_EQUALITY_LEFT = re.compile(CYRILLIC_LITERAL + r'\s*\)?\s*[!=]=\s*\*?(?P<recv>\w+)')
FAILURE_RECEIVER = re.compile(r"notice|error|message|failure|detail|why|reason", re.I)
FAILURE_LEADS = ("Не загрузилось", "Не сохранилось", "Нет связи", "Не получилось", "Не удалось")


# The one file where outside words are spelled for code to compare with.
SERVER_WORDS = "app/core/server_words.h"
ANY_CYRILLIC = (r'(?:(?:QStringLiteral|QLatin1String|QString::fromUtf8|QStringView|QLatin1StringView|QString)\s*\(\s*)?'
                r'u?8?"(?P<lit>[^"\n]*[\u0400-\u04ff][^"\n]*)"')
CYRILLIC_COMPARED = [
    re.compile(r'(?:\.|->)\s*(?:startsWith|endsWith|contains|indexOf|lastIndexOf|compare|find|starts_with|ends_with)\s*\(\s*'
               + ANY_CYRILLIC),
    re.compile(r'\b(?:HasPrefix|HasSuffix)\s*\([^;{}()]*,\s*' + ANY_CYRILLIC),
    re.compile(r'[!=]=\s*' + ANY_CYRILLIC),
    re.compile(ANY_CYRILLIC + r'\s*\)?\s*[!=]='),
    re.compile(r'\b(?:anyOf|oneOf|hasAny|containsAny|startsWithAny)\s*\([^;{}]*\{[^{};]*?' + ANY_CYRILLIC),
]
STRING_KEYED = re.compile(
    r'\b(?P<kind>QHash|QMap|std::map|std::unordered_map|QSet|std::set|std::unordered_set)\s*<\s*'
    r'(?:QString|QStringView|QLatin1String|std::u16string_view|std::u16string|std::string_view|std::string'
    r'|const\s+char16_t\s*\*|const\s+char\s*\*)\s*[,>][^;{]*?\{')
CYRILLIC_KEY = re.compile(r'\{\s*' + ANY_CYRILLIC + r'\s*\)?\s*,')


def cyrillic_keys(text, code):
    """Positions of Cyrillic keys in the initializers of maps and sets of strings."""
    found = []
    for m in STRING_KEYED.finditer(code):
        start = m.end() - 1
        is_set = m.group("kind").lower().endswith("set")
        level = 0
        for j in range(start, block_end(code, start)):
            if code[j] == "{":
                level += 1
                # A map's entry opens at the second level; its key comes first.
                if level == 2 and not is_set:
                    key = CYRILLIC_KEY.match(text, j)
                    if key:
                        found.append(j)
            elif code[j] == "}":
                level -= 1
            elif level == 1 and is_set and code[j] == '"':
                lit = re.compile(ANY_CYRILLIC).match(text, j - 1 if text[j - 1] == "u" else j)
                if lit:
                    found.append(j)
    return found


def cyrillic_comparisons(text, code, comments):
    """Positions where code compares a text with Cyrillic words of its own."""
    found = set(cyrillic_keys(text, code))
    for rx in CYRILLIC_COMPARED:
        for m in rx.finditer(text):
            if not any(a <= m.start() < b for a, b in comments):
                found.add(m.start())
    return sorted(found)


LATIN1_NON_ASCII = re.compile(r'\bQLatin1(?:String|StringView|Char)\s*\(\s*(?:"[^"\n]*|\'[^\'\n]*)[^\x00-\x7f]')


def latin1_non_ascii(text, comments):
    return [m.start() for m in LATIN1_NON_ASCII.finditer(text)
            if not any(a <= m.start() < b for a, b in comments)]


def failure_words(text, comments):
    """Positions where code decides on the words of a failure."""
    def in_comment(pos):
        return any(a <= pos < b for a, b in comments)
    found = []
    for rx in (COMPARED_AS_METHOD, COMPARED_BY_EQUALITY, COMPARED_BY_EQUALITY_LEFT):
        for m in rx.finditer(text):
            if in_comment(m.start()):
                continue
            if FAILURE_RECEIVER.search(m.group("recv")) or m.group("lit").startswith(FAILURE_LEADS):
                found.append(m.start())
    return sorted(set(found))


def class_bases(code):
    """(class, [base names]) of each class defined with bases in this code."""
    found = []
    for m in CLASS_BASES.finditer(code):
        bases = []
        for part in re.split(r",(?![^<]*>)", m.group(2)):
            b = BASE_NAME.search(part.strip())
            if b:
                bases.append(b.group(1))
        found.append((m.group(1), bases))
    return found


def screen_files(root):
    """Files (relative to root) that define a widget class, the .cpp of each such
    header, and the part files that define members of such a class."""
    defined = {}
    members = {}
    for top in ("app", "agent"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if name.endswith((".cpp", ".h")):
                    path = os.path.join(folder, name)
                    rel = os.path.relpath(path, root).replace(os.sep, "/")
                    with open(path, encoding="utf-8", errors="replace") as f:
                        code = blank_comments_and_strings(f.read())
                    defined[rel] = class_bases(code)
                    if name.endswith(".cpp"):
                        members[rel] = {m.group(1) for m in MEMBER_DEFINITION.finditer(code)}
    widgets = set()
    grew = True
    while grew:
        grew = False
        for classes in defined.values():
            for name, bases in classes:
                if name not in widgets and any(QT_WIDGET.match(b) or b in widgets for b in bases):
                    widgets.add(name)
                    grew = True
    files = set()
    for rel, classes in defined.items():
        if any(name in widgets for name, _ in classes):
            files.add(rel)
            if rel.endswith(".h"):
                files.add(rel[:-2] + ".cpp")
    files.update(rel for rel, names in members.items() if names & widgets)
    return files


def detached_loads(code, rel, screens):
    """Positions of bare quietly( and Completion::start( starts in a screen's file."""
    parts = rel.split("/")
    if rel not in screens or len(parts) < 3:
        return []
    # One awaited, returned or kept (a set's task wrapping it) is not a start.
    bare = [m.start() for m in QUIETLY.finditer(code)
            if not re.search(r"(?:\breturn|\bco_await|[=(,])\s*(?:platform::)?$", code[max(0, m.start() - 40):m.start()])]
    return sorted(bare + [m.start() for m in COMPLETION_START.finditer(code)])


AWAITER = re.compile(r"\s*(?:std::move\s*\(|:*[\w:]+(?:<[^;{}]*>)?\s*\{)")


def awaited_temporaries(code):
    """co_await operands that build a temporary g++ 12 destroys twice: a ?:, a braced
    value, a lambda or f()->g(). An awaiter made in place (Wait{...}) is fine."""
    out = []
    for m in re.finditer(r"\bco_await\b", code):
        depth, j = 0, m.end()
        while j < len(code):
            c = code[j]
            if c in "([{":
                depth += 1
            elif c in ")]}":
                if depth == 0:
                    break
                depth -= 1
            elif c in ";," and depth == 0:
                break
            j += 1
        expr = code[m.end():j]
        if AWAITER.match(expr):
            continue
        if "?" in expr or "{" in expr or re.search(r"\[[^\]]*\]\s*(?:\(|\{|mutable)", expr) \
                or re.search(r"\)\s*->", expr):
            out.append(m.start())
    return out


def check_file(path, rel, declared=frozenset(), root=".", screens=frozenset()):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    comments = []
    code = blank_comments_and_strings(text, comments)
    findings = []
    # Comments count as nothing: the block must handle, log or pass on.
    for m in EMPTY_CATCH.finditer(code):
        findings.append((line_of(text, m.start()), "empty catch: handle the error it expects, log what was lost, or let it pass"))
    # A test's catch hands what it caught to an assertion.
    test = rel.endswith("_test.cpp") or "_test_" in rel.rsplit("/", 1)[-1]
    for pos, kind in ([] if test else silent_catches(text, code, comments)):
        if kind == "empty typed":
            findings.append((line_of(text, pos), "empty catch: handle the error it expects, log what was lost, or let it pass"))
        else:
            what = "catch (...)" if kind == "catch (...)" else "typed catch"
            findings.append((line_of(text, pos), f"silent {what}: logDropped what was lost, or say in the block why nothing is"))
    for pos in ([] if test else replaceable_functions(code, callable_types(root, path, text))):
        findings.append((line_of(text, pos), "process-wide replaceable function: make it a member, or a face of the wiring"))
    if SEND_PATHS.search(rel):
        for m in TRIMMED.finditer(code):
            findings.append((line_of(text, m.start()), "trimmed() on a send path: user text is trimmed with jsTrim"))
    if path.endswith(".cpp"):
        for pos, name in global_classes(code):
            if name in declared:
                continue
            findings.append((line_of(text, pos), f"{name} at global scope in a .cpp file: put it in a namespace"))
    for pos in latin1_non_ascii(text, comments):
        findings.append((line_of(text, pos), "QLatin1String of a text past ASCII never matches it: use QStringLiteral or u\"\""))
    if rel.startswith("app/") and not test:
        failures = failure_words(text, comments)
        for pos in failures:
            findings.append((line_of(text, pos), "decided on a failure's words: decide on its kind (core/failure_kind.h)"))
        said = {line_of(text, pos) for pos in failures}
        for line in ([] if rel == SERVER_WORDS else sorted({line_of(text, pos) for pos in cyrillic_comparisons(text, code, comments)})):
            if line not in said:
                findings.append((line, f"compared with Cyrillic words: decide on a value, or name the outside words in {SERVER_WORDS}"))
    if rel.startswith("agent/") and not test:
        # The agent's own words (its dialogs' buttons, its failures) are made from values, never read back.
        for line in sorted({line_of(text, pos) for pos in cyrillic_comparisons(text, code, comments)}):
            findings.append((line, "compared with Cyrillic words: decide on a value (a button's index, an error code)"))
    for pos in awaited_temporaries(code):
        findings.append((line_of(text, pos), "a co_await operand builds a temporary (?:, braces, a lambda, f()->g()) that g++ 12 destroys twice: name it, then co_await std::move(it)"))
    for pos in ([] if test else detached_loads(code, rel, screens)):
        findings.append((line_of(text, pos), "a screen starts a load detached: run it through its _tasks, or start what must outlive it with platform::outliving"))
    for pos, name, lines in long_functions(code):
        findings.append((line_of(text, pos), f"{name} is {lines} lines long: split it into named steps of at most {MAX_FUNCTION_LINES}"))
    return findings


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    total = 0
    declared = declared_in_headers(root)
    screens = screen_files(root)
    for top in ("app", "agent"):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                for line, what in check_file(path, rel, declared, root, screens):
                    print(f"{rel}:{line}: {what}")
                    total += 1
    if total:
        print(f"{total} finding(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

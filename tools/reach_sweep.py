#!/usr/bin/env python3
"""Sweep of what the program reaches: hook fields nothing installs and
functions only tests call.

    tools/reach_sweep.py [--root DIR] [--known FILE] [--all] [--check]

Two lists, grouped by area (the folder under src/):

1. Hook fields never installed: every field of every struct named ...Hooks in
   src/ whose value no code of src/ assigns. An assignment counts when it goes
   through a variable of the record's type: a global (gFooHooks.field = ...),
   a reference or pointer to one (auto& h = gFooHooks; h.field = ...), a local
   or parameter of the type (FooHooks hooks; hooks.field = ...; then handed to
   a setter), a member of a header's class (tree.hooks.field = ...), or a
   designated initializer (FooHooks{.field = ...}).
2. Functions no program code calls: every function declared in a public
   header of src/ (any .h but *_internal.h), free functions and the methods of
   the header's structs and classes, with where it is used outside its own
   declaration, definition and body. A use is a call or the name taken as a
   value (handed to a hook, stored in a table). Uses in tests/ and bench/ are
   counted apart: "tests only" means only they use it, "nothing" that nobody
   does. The resets of global stores ("reset..." that only tests call) are
   counted, not listed: every store has one for the tests.

The parsing is grep-level, on the text with comments and string literals
blanked. Known limits:
- A name declared twice (overloads, or the same name in two areas) counts as
  used when any of them is; methods are matched by name after "." or "->" or
  "Class::", so a common method name (size, reset) used on any object counts.
- Calls through macros that paste names, and templates instantiated by name
  elsewhere, are not followed.
- A hook installed only inside a function nothing calls still counts as
  installed; that function shows in the second list when a public header
  declares it.
- Fields of a record that the code assigns as a whole (gFooHooks = make()) are
  not followed into the function that built it; such assignments are listed.

--known FILE (default tools/reach_sweep_known.txt, when present) lists names
("Record.field" or a function name) with the reason they stay: the sweep shows
them apart. --check exits with 1 when an unlisted entry is left.
"""

import argparse
import os
import re
import sys
from collections import defaultdict

IDENT = r"[A-Za-z_]\w*"
KEYWORDS = {
    "if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype", "static_assert",
    "catch", "throw", "new", "delete", "operator", "noexcept", "requires", "co_return", "assert",
    "static_cast", "reinterpret_cast", "const_cast", "dynamic_cast", "defined", "alignas",
    "__attribute__", "typeid",
}


# ---------------------------------------------------------------------------
# Text
# ---------------------------------------------------------------------------

def digit_separator(text, i):
    """Whether the quote at i separates digits (1'000) rather than opening a
    character literal (u'x')."""
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] in "_'."):
        j -= 1
    return j < i and text[j].isdigit()


def strip_code(text):
    """Comments, string and character literals and preprocessor lines
    blanked; newlines kept so offsets map to the same lines."""
    out = []
    i = 0
    n = len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start:
            j = i
            while j < n and text[j] in " \t":
                j += 1
            define = re.match(r"#\s*define\s+\w+(\([^)]*\))?", text[j:j + 200]) if j < n else None
            if define:
                # A macro's body stays code: calls written in it are uses.
                out.append(" " * (j - i + define.end()))
                i = j + define.end()
                line_start = False
                continue
            if j < n and text[j] == "#":
                # A preprocessor line, with its continuations.
                while j < n and text[j] != "\n":
                    if text[j] == "\\" and j + 1 < n and text[j + 1] == "\n":
                        out.append(" " * (j - i) + "\n")
                        j += 2
                        i = j
                        continue
                    j += 1
                out.append(" " * (j - i))
                i = j
                continue
        line_start = False
        if c == "\\" and i + 1 < n and text[i + 1] == "\n":
            out.append(" ")
            i += 1
        elif c == "\n":
            out.append(c)
            i += 1
            line_start = True
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and i + 1 < n and text[i + 1] == '"' and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")) \
                or (c in "uUL8" and re.match(r'(u8|u|U|L)R"', text[i:i + 4])):
            m = re.match(r'(?:u8|u|U|L)?R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i + m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:end]))
            i = end
        elif c == '"' or (c == "'" and not digit_separator(text, i)):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                if text[j] == "\\":
                    j += 1
                j += 1
            if j >= n or text[j] == "\n":
                out.append(" " * (j - i))   # not closed on its line: left blank
                i = j
            else:
                out.append(c + " " * (j - i - 1) + c)
                i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


class Source:
    def __init__(self, root, path):
        self.path = path
        self.rel = os.path.relpath(path, root)
        with open(path, encoding="utf-8", errors="replace") as f:
            self.text = strip_code(f.read())
        self._lines = None

    def line_of(self, offset):
        if self._lines is None:
            self._lines = [m.start() for m in re.finditer("\n", self.text)]
        lo, hi = 0, len(self._lines)
        while lo < hi:
            mid = (lo + hi) // 2
            if self._lines[mid] < offset:
                lo = mid + 1
            else:
                hi = mid
        return lo + 1


def matching_brace(text, open_at):
    depth = 0
    for i in range(open_at, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    return len(text) - 1


def split_top(text, sep=";"):
    """Pieces of text split at sep outside (), [], {} and <>-free depth."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in "({[":
            depth += 1
        elif c in ")}]":
            depth -= 1
        elif c == sep and depth == 0:
            parts.append((start, text[start:i]))
            start = i + 1
    parts.append((start, text[start:]))
    return parts


# ---------------------------------------------------------------------------
# Scopes: which braces are namespaces, records, bodies
# ---------------------------------------------------------------------------

RECORD_HEAD = re.compile(r"\b(struct|class|union)\s+(?:alignas\s*\([^)]*\)\s*)?(" + IDENT + r")\s*(?:final\s*)?(?::[^{;]*)?$")
ENUM_HEAD = re.compile(r"\benum\b[^{;]*$")
NAMESPACE_HEAD = re.compile(r"(\bnamespace\b(\s+[\w:]+)?|\bextern\s*\"\")\s*$")


def scopes(src):
    """Walks the braces of a file. Returns (kind, name, open, close, head_start)
    for every brace pair: kind is 'namespace', 'record', 'enum', 'function'
    (a body after a parameter list) or 'other'."""
    if getattr(src, "_scopes", None) is not None:
        return src._scopes
    text = src.text
    result = []
    stack = []
    last_break = 0
    for m in re.finditer(r"[;{}]", text):
        i = m.start()
        c = text[i]
        if c in ";}":
            if c == "}" and stack:
                kind, name, open_at, head = stack.pop()
                result.append((kind, name, open_at, i, head))
            last_break = i + 1
            continue
        head = text[last_break:i]
        stripped = head.strip()
        kind, name = "other", ""
        if stack and stack[-1][0] in ("function", "other") and stack[-1][0] != "namespace":
            kind = "other"   # a lambda, block or initializer inside a body
        elif NAMESPACE_HEAD.search(stripped):
            kind = "namespace"
        else:
            rm = RECORD_HEAD.search(stripped)
            if rm and "(" not in stripped[:rm.start()].split("\n")[-1][-1:]:
                kind, name = "record", rm.group(2)
            elif ENUM_HEAD.search(stripped):
                kind = "enum"
            else:
                fm = FUNCTION_HEAD.search(stripped)
                if fm and fm.group(1).split("::")[-1].strip() not in KEYWORDS:
                    kind, name = "function", re.sub(r"\s+", "", fm.group(1))
        stack.append((kind, name, i, last_break))
        last_break = i + 1
    result.sort(key=lambda r: r[2])
    src._scopes = result
    return result


FUNCTION_HEAD = re.compile(r"(" + IDENT + r"(?:\s*::\s*~?" + IDENT + r")*)\s*\([^;]*\)\s*(?:const\s*)?(?:noexcept\s*)?"
                           r"(?:override\s*)?(?:->\s*[^{]*)?(?::[^{]*)?$", re.S)


def enclosing(scope_list, offset):
    """The innermost scopes holding offset, outermost first."""
    return sorted((s for s in scope_list if s[2] < offset < s[3]), key=lambda s: s[2])


# ---------------------------------------------------------------------------
# Hook records
# ---------------------------------------------------------------------------

FIELD_POINTER = re.compile(r"\(\s*\*\s*(" + IDENT + r")\s*\)")
FIELD_FUNCTION = re.compile(r"std::function\s*<.*>\s*(" + IDENT + r")\s*(?:=.*|\{.*\})?$", re.S)
FIELD_PLAIN = re.compile(r"^[\w:<>,\s\*&\[\]]*?[\w>\*&]\s+\**(" + IDENT + r")\s*(?:\[[^\]]*\])?\s*(?:=.*|\{.*\})?$", re.S)


def record_fields(body):
    fields = []
    for offset, statement in split_top(body):
        s = statement.strip()
        if not s or s.startswith(("using ", "typedef ", "static ", "friend ", "template")):
            continue
        m = FIELD_POINTER.search(s)
        if m and s.index("(") == m.start():
            fields.append((offset + statement.find(m.group(1)), m.group(1)))
            continue
        if "(" in s.split("=", 1)[0]:
            m = FIELD_FUNCTION.search(s)
            if m:
                fields.append((offset + statement.rfind(m.group(1), 0, len(statement)), m.group(1)))
            continue   # a method or constructor
        m = FIELD_PLAIN.match(s)
        if m:
            fields.append((offset + statement.find(m.group(1)), m.group(1)))
    return fields


def find_hook_records(sources):
    records = {}   # name -> (source, line, [(field, line)])
    for src in sources:
        if not src.rel.startswith("src" + os.sep):
            continue
        for m in re.finditer(r"\bstruct\s+(" + IDENT + r"Hooks)\s*\{", src.text):
            open_at = m.end() - 1
            close = matching_brace(src.text, open_at)
            body = src.text[open_at + 1:close]
            fields = [(name, src.line_of(open_at + 1 + off)) for off, name in record_fields(body)]
            records[m.group(1)] = (src, src.line_of(m.start()), fields)
    return records


def find_installs(sources, records):
    """Record -> field -> [(file, line)] for assignments outside tests and
    bench; and the whole-record assignments."""
    names = "|".join(map(re.escape, records))
    declaration = re.compile(r"\b(" + names + r")\s+(g\w*)\s*(?:;|=|\{)")
    # Globals a header declares extern are seen everywhere; others only in
    # the file that defines them (two files may each keep a gPrevious).
    globals_of = defaultdict(set)   # record -> global names
    shared = defaultdict(set)       # global -> records
    members = defaultdict(set)      # member of a header's class -> records
    for src in sources:
        if src.rel.endswith(".h"):
            for m in re.finditer(r"\bextern\s+(" + names + r")\s+(" + IDENT + r")\s*;", src.text):
                shared[m.group(2)].add(m.group(1))
                globals_of[m.group(1)].add(m.group(2))
            for m in re.finditer(r"^\s*(" + names + r")\s+(" + IDENT + r")\s*(?:;|\{|=)", src.text, re.M):
                if not m.group(2).startswith("g"):
                    members[m.group(2)].add(m.group(1))
    installed = defaultdict(lambda: defaultdict(list))
    whole = []
    for src in sources:
        text = src.text
        local_globals = {}
        for m in declaration.finditer(text):
            local_globals.setdefault(m.group(2), set()).add(m.group(1))
            if src.rel.startswith("src" + os.sep):
                globals_of[m.group(1)].add(m.group(2))
        if not src.rel.startswith("src" + os.sep):
            continue
        variables = defaultdict(set)   # variable -> record types (this file)
        for g, types in shared.items():
            variables[g] |= types
        for g, types in local_globals.items():
            variables[g] = set(types)
        for m in re.finditer(r"\b(" + names + r")\s*(?:const\s*)?[&\*]*\s*(" + IDENT + r")\s*(?:;|=|\{|\)|,|\[)", text):
            variables[m.group(2)].add(m.group(1))
        for m in re.finditer(r"\bauto\s*[&\*]?\s*(" + IDENT + r")\s*=\s*&?\s*(" + IDENT + r")\b", text):
            if m.group(2) in variables:
                variables[m.group(1)] |= variables[m.group(2)]
        for m in re.finditer(r"\b(" + IDENT + r")\s*(?:\.|->)\s*(" + IDENT + r")\s*=(?!=)", text):
            types = set(variables.get(m.group(1), ()))
            if re.search(r"(?:\.|->)\s*$", text[max(0, m.start() - 4):m.start()]):
                types |= members.get(m.group(1), set())   # object.member.field = ...
            for t in types:
                if any(f == m.group(2) for f, _ in records[t][2]):
                    installed[t][m.group(2)].append((src.rel, src.line_of(m.start())))
        # Braced initializers: Record{.a = x}, Record name{a, b}, Record name = {.a = x}.
        for m in re.finditer(r"\b(" + names + r")\s*(?:" + IDENT + r")?\s*(?:=\s*)?\{", text):
            if re.search(r"\b(struct|class)\s*$", text[max(0, m.start() - 20):m.start()]):
                continue   # the record's own definition
            open_at = m.end() - 1
            close = matching_brace(text, open_at)
            inner = text[open_at + 1:close]
            fields = [f for f, _ in records[m.group(1)][2]]
            designated = list(re.finditer(r"(?:^|[,{\s])\.(" + IDENT + r")\s*=", inner))
            if designated:
                for d in designated:
                    installed[m.group(1)][d.group(1)].append((src.rel, src.line_of(open_at + 1 + d.start())))
            else:
                values = [v for _, v in split_top(inner, ",") if v.strip()]
                for field, value in zip(fields, values):
                    if value.strip() not in ("nullptr", "0", "NULL", "{}"):
                        installed[m.group(1)][field].append((src.rel, src.line_of(open_at)))
        for g in variables:
            if not g.startswith("g"):
                continue
            for m in re.finditer(r"(?<![\w.>])" + re.escape(g) + r"\s*=(?!=)\s*([^;]*);", text):
                value = m.group(1).strip()
                if not re.fullmatch(r"(" + names + r")?\s*\{[^{}]*\}", value) and not re.fullmatch(r"(" + names + r")?\s*\{\s*\}", value):
                    whole.append((g, src.rel, src.line_of(m.start()), value[:60]))
    return globals_of, installed, whole


# ---------------------------------------------------------------------------
# Functions of public headers
# ---------------------------------------------------------------------------

DECL_NAME = re.compile(r"(~?" + IDENT + r")\s*\($")


def declared_name(statement):
    """The function a declaration statement declares, or None."""
    s = re.sub(r"\s+", " ", statement).strip()
    s = re.sub(r"^template\s*<.*?>\s*", "", s)
    s = re.sub(r"\[\[[^\]]*\]\]\s*", "", s)
    if not s or s.startswith(("using ", "typedef ", "friend ", "static_assert", "return ", "enum ")) or "(" not in s:
        return None
    head = s[:s.index("(")]
    if "=" in head or head.rstrip().endswith(("(*", "*", "&")) or "operator" in head:
        return None
    m = re.search(r"(~?" + IDENT + r")\s*$", head)
    if not m:
        return None
    name = m.group(1)
    if name in KEYWORDS or name.isupper() or name.startswith("~"):
        return None
    before = head[:m.start()].strip()
    if not before and not name[0].isupper():
        return None   # a call or macro, no return type
    if before.endswith(("(", ",")):
        return None
    if re.search(r"\(\s*\*", s):
        return None   # a function pointer variable
    return name


def header_functions(src):
    """(name, class or '', line) of the functions and methods a header declares."""
    text = src.text
    found = []
    by_open = {s[2]: s for s in scopes(src)}
    # Statements at namespace level and at record level.
    def walk(begin, end, record):
        i = begin
        last = begin
        while i < end:
            c = text[i]
            if c == ";":
                name = declared_name(text[last:i])
                if name:
                    found.append((name, record, src.line_of(i)))
                last = i + 1
            elif c == "{":
                match = by_open.get(i)
                close = match[3] if match else matching_brace(text, i)
                kind = match[0] if match else "other"
                if kind == "namespace":
                    walk(i + 1, close, record)
                elif kind == "record":
                    walk(i + 1, close, match[1])
                elif kind == "function":
                    name = declared_name(re.sub(r"\)\s*(const|noexcept|override|\s)*(->.*)?(:.*)?$", ")", text[last:i].strip(), flags=re.S) + ";")
                    if name is None:
                        # An inline definition: its name before the parameters.
                        m = re.search(r"(" + IDENT + r")\s*\(", text[last:i])
                        name = m.group(1) if m and m.group(1) not in KEYWORDS else None
                    if name:
                        found.append((name, record, src.line_of(i)))
                i = close
                last = close + 1
            elif c in ":" and re.search(r"\b(public|private|protected)\s*$", text[last:i]):
                last = i + 1
            i += 1
    walk(0, len(text), "")
    return found


def find_uses(sources, functions):
    """Name -> {'src': [(file, line)], 'tests': [...], 'tools': [...]} for
    names of free functions and 'Class::name' for methods."""
    free = {name for name, record, _ in functions if not record}
    methods = defaultdict(set)   # name -> classes
    for name, record, _ in functions:
        if record:
            methods[name].add(record)
    uses = defaultdict(lambda: {"src": [], "tests": [], "tools": []})
    all_names = free | set(methods)
    for src in sources:
        where = "tests" if src.rel.startswith(("tests" + os.sep, "bench" + os.sep)) else \
            ("tools" if src.rel.startswith("tools" + os.sep) else "src")
        text = src.text
        # Function and record scopes, outermost first; swept with a stack.
        pending = [s for s in scopes(src) if s[0] in ("function", "record")]
        next_scope = 0
        stack = []
        for m in re.finditer(r"(?<![\w~])[A-Za-z_]\w*", text):
            name = m.group(0)
            if name not in all_names:
                continue
            start = m.start()
            while stack and stack[-1][3] < start:
                stack.pop()
            while next_scope < len(pending) and pending[next_scope][2] < start:
                scope = pending[next_scope]
                next_scope += 1
                while stack and stack[-1][3] < scope[2]:
                    stack.pop()
                if scope[3] > start:
                    stack.append(scope)
            while stack and stack[-1][3] < start:
                stack.pop()
            owners = stack
            before = text[max(0, start - 80):start]
            after = text[m.end():m.end() + 200]
            functions_around = [s for s in owners if s[0] == "function"]
            records_around = [s[1] for s in owners if s[0] == "record"]
            in_body = bool(functions_around)
            own = functions_around[0][1] if functions_around else ""
            own_class = own.rsplit("::", 1)[0].split("::")[-1] if "::" in own else ""
            qualified = re.search(r"(" + IDENT + r")\s*::\s*$", before)
            member = re.search(r"(\.|->)\s*$", before)
            keys = []
            if member:
                keys = [c + "::" + name for c in methods.get(name, ())]
            elif qualified and qualified.group(1) in methods.get(name, ()):
                keys = [qualified.group(1) + "::" + name]
            else:
                if name in free:
                    keys.append(name)
                for c in methods.get(name, ()):
                    if c == own_class or c in records_around or (c + "::") in text:
                        keys.append(c + "::" + name)
            if not keys:
                continue
            # Declarations and definitions are not uses; neither is a call
            # inside the function's own body.
            if not in_body and re.match(r"\s*\([^;{}]*\)\s*(const\s*)?(noexcept\s*)?(override\s*)?(->[^;{]*)?"
                                        r"(;|\{|:[^;{]*\{|=\s*(default|delete|0)\s*;)", after, re.S) \
                    and not re.search(r"[=(,]\s*&?\s*$", before) and not re.search(r"\breturn\s*$", before):
                continue
            if own and (own == name or own.endswith("::" + name)):
                continue
            for key in keys:
                uses[key][where].append((src.rel, src.line_of(start)))
    return uses


# ---------------------------------------------------------------------------
# Report
# ---------------------------------------------------------------------------

def area_of(rel):
    parts = rel.split(os.sep)
    return parts[1] if len(parts) > 2 and parts[0] == "src" else parts[0]


def read_known(path):
    known = {}
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                name, _, reason = line.partition(" ")
                known[name] = reason.strip()
    return known


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.dirname(here), help="the source tree (default: this one)")
    parser.add_argument("--known", default=None, help="names that stay, with the reason")
    parser.add_argument("--all", action="store_true", help="also list where every hook field is installed")
    parser.add_argument("--check", action="store_true", help="exit 1 when an unlisted entry is left")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    known = read_known(args.known or os.path.join(root, "tools", "reach_sweep_known.txt"))

    sources = []
    for top in ("src", "tests", "bench", "tools"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if name.endswith((".h", ".hpp", ".cpp", ".cc")):
                    sources.append(Source(root, os.path.join(folder, name)))

    records = find_hook_records(sources)
    globals_of, installed, whole = find_installs(sources, records)
    left = 0
    print("Hook fields never installed (outside tests and bench)")
    print("=====================================================")
    by_area = defaultdict(list)
    known_hooks = []
    total_fields = 0
    for record, (src, line, fields) in sorted(records.items()):
        for field, field_line in fields:
            total_fields += 1
            key = record + "." + field
            if installed[record].get(field):
                continue
            holder = ", ".join(sorted(globals_of.get(record, ()))) or "set through a copy"
            entry = "  %-58s %s:%d  (%s)" % (key, src.rel, field_line, holder)
            if key in known:
                known_hooks.append(entry + "\n      " + known[key])
            else:
                by_area[area_of(src.rel)].append(entry)
    for area in sorted(by_area):
        print("[%s]" % area)
        print("\n".join(by_area[area]))
        left += len(by_area[area])
    if not by_area:
        print("  none")
    print("(%d records, %d fields)" % (len(records), total_fields))
    if whole:
        print("\nWhole records assigned (their fields are not followed):")
        for g, rel, line, value in whole:
            print("  %s = %s  %s:%d" % (g, value, rel, line))
    if args.all:
        print("\nWhere each field is installed:")
        for record in sorted(installed):
            for field, places in sorted(installed[record].items()):
                print("  %s.%s: %s" % (record, field, ", ".join("%s:%d" % p for p in places[:3])))

    functions = []
    for src in sources:
        if src.rel.startswith("src" + os.sep) and src.rel.endswith(".h") and not src.rel.endswith("_internal.h"):
            for name, record, line in header_functions(src):
                functions.append((name, record, line, src))
    uses = find_uses(sources, [(n, r, l) for n, r, l, _ in functions])
    print("\nFunctions of public headers no program code uses")
    print("==================================================")
    seen = set()
    by_area = defaultdict(list)
    known_functions = []
    resets = []
    for name, record, line, src in sorted(functions, key=lambda f: (f[3].rel, f[2])):
        if name == record:
            continue   # a constructor: made wherever its type is
        key = record + "::" + name if record else name
        if key in seen:
            continue
        seen.add(key)
        u = uses.get(key, {"src": [], "tests": [], "tools": []})
        if u["src"]:
            continue
        how = "tests only" if u["tests"] else ("tools only" if u["tools"] else "nothing")
        entry = "  %-58s %s:%d  (%s)" % (key, src.rel, line, how)
        if u["tests"] and name.startswith("reset"):
            resets.append(entry)   # a global store's reset, there for the tests
        elif key in known:
            known_functions.append(entry + "\n      " + known[key])
        else:
            by_area[area_of(src.rel)].append(entry)
    for area in sorted(by_area):
        print("[%s]" % area)
        print("\n".join(by_area[area]))
        left += len(by_area[area])
    if not by_area:
        print("  none")
    print("(%d functions and methods in public headers; %d resets of global stores that only tests call "
          "are not listed)" % (len(seen), len(resets)))
    if known_hooks or known_functions:
        print("\nKept on purpose (%s)" % os.path.relpath(args.known or os.path.join(root, "tools", "reach_sweep_known.txt"), root))
        print("\n".join(known_hooks + known_functions))
    print("\n%d entries left" % left)
    return 1 if args.check and left else 0


if __name__ == "__main__":
    sys.exit(main())

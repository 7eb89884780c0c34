"""Completions for the script editor, by jedi in this interpreter. jedi is
imported on first use: the program makes its environment after the window
shows."""

import re

# Separates the descriptions of one answer.
_DESCRIPTION_SEPARATOR = "\x01"


def _create_jedi_environment():
    # The interpreter Zelt embeds: jedi must not start another Python (the
    # process's own executable is Zelt).
    import jedi

    return jedi.api.environment.InterpreterEnvironment()


def _character_column(text, line, column):
    """The character column of a byte column of the 1-based line."""
    lines = text.split("\n")
    if not 1 <= line <= len(lines):
        return column
    encoded = lines[line - 1].encode("utf-8")
    return len(encoded[:column].decode("utf-8", "ignore"))


def _reference_key(completion):
    """The reference table's key of a scripting name: "vantrel.Type",
    "vantrel.Type.member", or "vantrel.Vantrel.name" for the module's own
    functions and values."""
    parts = (completion.full_name or "").split(".")
    if parts[0] == "vantrel_additions":
        parts = ["vantrel"] + parts[2:]
    if len(parts) == 2 and completion.type != "class":
        return "vantrel.Vantrel." + parts[1]
    return ".".join(parts)


def _description(completion):
    if _is_scripting_name(completion):
        return _reference_key(completion)
    try:
        text = completion.docstring(raw=True, fast=True)
    except Exception:
        text = ""
    return (text or completion.description).replace(_DESCRIPTION_SEPARATOR, " ")


# Argument templates: "name(…)" when the parameters are unknown, else the
# parameter names, each followed by "=" (required) or "≈" (with a default).
_ELLIPSIS = "\u2026"
_ALMOST_EQUAL = "\u2248"


def _is_scripting_name(completion):
    full_name = completion.full_name or ""
    return full_name.split(".")[0] in ("vantrel", "vantrel_additions")


def _template(completion):
    """The completion's text: a function or type of the scripting module
    comes with its argument template."""
    name = completion.name
    if completion.type not in ("function", "class") or not _is_scripting_name(completion):
        return name
    try:
        signatures = completion.get_signatures()
    except Exception:
        signatures = []
    if not signatures:
        return name + "(" + _ELLIPSIS + ")"
    fields = []
    for parameter in signatures[0].params:
        if parameter.name in ("self", "cls") or parameter.name.startswith("*") or \
                parameter.kind in (parameter.kind.VAR_POSITIONAL, parameter.kind.VAR_KEYWORD):
            continue
        has_default = "=" in parameter.description
        fields.append(parameter.name + (_ALMOST_EQUAL if has_default else "="))
    return name + "(" + ", ".join(fields) + ")" if fields else name + "()"


# What a script's module holds while it runs: the program gives it the
# application object as vantrel, zelt and ovindale, and the public names of
# the module vantrel (`_insert_magic_into_module`). jedi sees the script with
# these lines above it, and with its own "import vantrel" lines emptied.
_MODULE_ALIAS = "_zelt_scripting_module"
_RUNNING_SCRIPT_PREAMBLE = (
    "import vantrel as {0}\n"
    "from vantrel import *\n"
    "vantrel = zelt = ovindale = {0}.Vantrel()\n").format(_MODULE_ALIAS)
_PREAMBLE_LINES = _RUNNING_SCRIPT_PREAMBLE.count("\n")
_IMPORT_VANTREL = re.compile(r"^([ \t]*)import[ \t]+vantrel[ \t]*(#.*)?$")


def _as_running_script(text, line):
    """The text as jedi is to see it, and the line in it. The caret's line is
    left as it is."""
    lines = text.split("\n")
    for index, content in enumerate(lines):
        if index != line - 1:
            lines[index] = _IMPORT_VANTREL.sub(r"\1pass", content)
    return _RUNNING_SCRIPT_PREAMBLE + "\n".join(lines), line + _PREAMBLE_LINES


def _autocompletions(environment, text, line, column):
    """(characters already typed, completions separated by the character 1,
    descriptions separated by the character 1) at a byte column."""
    import jedi

    character_column = _character_column(text, line, column)
    seen, seen_line = _as_running_script(text, line)
    script = jedi.Script(seen, environment=environment)
    found = script.complete(seen_line, character_column)
    if not found:
        return (0, "", "")
    typed = len(found[0].name) - len(found[0].complete)
    names = _DESCRIPTION_SEPARATOR.join(_template(completion) for completion in found)
    descriptions = _DESCRIPTION_SEPARATOR.join(_description(completion) for completion in found)
    return (typed, names, descriptions)

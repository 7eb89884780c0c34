"""Completions for the script editor, by jedi in this interpreter. jedi is
imported on first use: the program makes its environment after the window
shows."""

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


def _autocompletions(environment, text, line, column):
    """(characters already typed, completions separated by the character 1,
    descriptions separated by the character 1) at a byte column."""
    import jedi

    script = jedi.Script(text, environment=environment)
    found = script.complete(line, _character_column(text, line, column))
    if not found:
        return (0, "", "")
    typed = len(found[0].name) - len(found[0].complete)
    names = _DESCRIPTION_SEPARATOR.join(_template(completion) for completion in found)
    descriptions = _DESCRIPTION_SEPARATOR.join(_description(completion) for completion in found)
    return (typed, names, descriptions)

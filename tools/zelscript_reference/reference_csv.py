"""Writes "ZelScript Reference.csv", the script editor's descriptions of the
scripting module's public names, from the module's doc strings.

The module is built into Zelt, so this runs inside Zelt's interpreter:
write_table(vantrel, path). Each object (the module itself as "vantrel",
then every public type) has a line of its own, one line per public member
and an empty line that ends it. Columns: Object, Kind, Member, Signature,
Type, Remarks; lines end with CR LF. The editor's test of the table writes
it where ZELT_WRITE_REFERENCE names; object_tree_pdf.py makes
"ZelScript Object Tree.pdf" from it."""

import inspect

HEADER = "Object,Kind,Member,Signature,Type,Remarks"


def _quoted(text):
    # Double quotes delimit the fields; those of a text become apostrophes.
    return '"%s"' % text.replace('"', "'")


def _remarks(value, kind, name):
    doc = inspect.getdoc(value) if value is not None else None
    text = " ".join((doc or "").split())
    return text or "%s %s" % (kind, name)


def _signature(value):
    try:
        return str(inspect.signature(value))
    except (TypeError, ValueError):
        return ""


def _kind(value):
    if inspect.isclass(value):
        return "type"
    if callable(value):
        return "function"
    if isinstance(value, property) or inspect.isgetsetdescriptor(value) or inspect.ismemberdescriptor(value):
        return "attribute"
    return "value"


def _public(names):
    return sorted(name for name in names if not name.startswith("_"))


def _members(owner):
    """The public members a type adds to object."""
    return [name for name in _public(dir(owner)) if not hasattr(object, name)]


def make_lines(module):
    lines = [HEADER]

    def object_lines(name, value, members):
        lines.append(",".join([name, _kind(value) if value is not module else "module", "", "", "",
                               _quoted(_remarks(value, "object", name))]))
        for member in members:
            attribute = inspect.getattr_static(value, member, None)
            shown = getattr(value, member, None) if not isinstance(attribute, (property, staticmethod)) else attribute
            lines.append(",".join(["", _kind(attribute if attribute is not None else shown), member,
                                   _quoted(_signature(shown) if callable(shown) else ""), "",
                                   _quoted(_remarks(shown if callable(shown) or isinstance(shown, property) else None,
                                                    _kind(attribute), member))]))
        lines.append(",,,,,")

    names = _public(dir(module))
    object_lines("vantrel", module, [name for name in names if not inspect.isclass(getattr(module, name))])
    for name in names:
        value = getattr(module, name)
        if inspect.isclass(value):
            object_lines(name, value, _members(value))
    return lines


def make_table(module):
    return "".join(line + "\r\n" for line in make_lines(module))


def write_table(module, path):
    with open(path, "w", encoding="utf-8", newline="") as file:
        file.write(make_table(module))


def public_keys(module):
    """The table keys every public name of the module must have."""
    names = _public(dir(module))
    keys = ["vantrel.Vantrel"]
    for name in names:
        value = getattr(module, name)
        if inspect.isclass(value):
            keys.append("vantrel." + name)
            keys.extend("vantrel.%s.%s" % (name, member) for member in _members(value))
        else:
            keys.append("vantrel.Vantrel." + name)
    return keys

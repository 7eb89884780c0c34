"""Helpers the program uses to load ZelScripts and to name the script
behind a function, a traceback or the code that runs.

A script lives in its own folder of the ZelScripts folder; its main module
is the module run of the package named after the folder.
"""

import sys

# Names every module keeps across a wipe: the import system's own.
_MODULE_MACHINERY = frozenset(
    ("__name__", "__doc__", "__package__", "__loader__", "__spec__", "__path__", "__file__",
     "__cached__", "__builtins__"))


def _scripts_folder():
    """The ZelScripts folder with its closing '/'."""
    import vantrel
    return vantrel._zelscripts_folder()


def _script_of_file(file_name, scripts_folder):
    """The script folder a file lies in, or None."""
    if not file_name or not file_name.casefold().startswith(scripts_folder.casefold()):
        return None
    rest = file_name[len(scripts_folder):]
    name, separator, _ = rest.partition("/")
    return name if separator and name else None


def _zelscript_folder():
    """The folder of the script whose code runs (the innermost frame of a
    script), or '' when no script code is on the stack."""
    scripts_folder = _scripts_folder()
    frame = sys._getframe(1)
    while frame is not None:
        name = _script_of_file(frame.f_code.co_filename, scripts_folder)
        if name is not None:
            return scripts_folder + name
        frame = frame.f_back
    return ""


def _function_scriptname(function):
    """The script a handler function belongs to, or None."""
    function = getattr(function, "__func__", function)
    code = getattr(function, "__code__", None)
    if code is not None:
        name = _script_of_file(code.co_filename, _scripts_folder())
        if name is not None:
            return name
    module = getattr(function, "__module__", None) or ""
    package, _, last = module.rpartition(".")
    return package if package and last == "run" else None


def _traceback_scriptname(traceback):
    """The script whose code a traceback passed through first (the callback
    it bound), or ''."""
    scripts_folder = _scripts_folder()
    while traceback is not None:
        name = _script_of_file(traceback.tb_frame.f_code.co_filename, scripts_folder)
        if name is not None:
            return name
        traceback = traceback.tb_next
    return ""


def _wipe_module(module):
    """Removes what a script module defined, before it is loaded again, so
    that names the new code no longer defines do not linger."""
    for name in list(vars(module)):
        if name not in _MODULE_MACHINERY:
            delattr(module, name)


def _insert_magic_into_module(module):
    """Gives a script module the public names of vantrel (the value classes
    and functions, the constants and the types) unless it defines them
    itself."""
    import vantrel
    for name in dir(vantrel):
        if not name.startswith("_") and not hasattr(module, name):
            setattr(module, name, getattr(vantrel, name))

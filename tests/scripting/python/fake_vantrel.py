"""A stand-in for Zelt's built-in module vantrel, for testing our package
outside the program: the module functions the package calls, recording
their calls."""

import sys
import types

SCRIPTS_FOLDER = "/home/user/Documents/Zelt/ZelScripts/"


def install():
    """Puts a fresh fake vantrel into sys.modules and returns it."""
    module = types.ModuleType("vantrel")
    module.calls = []

    def recorder(name, answer=None):
        def record(*arguments):
            module.calls.append((name, arguments))
            return answer
        return record

    module._zelscripts_folder = lambda: SCRIPTS_FOLDER
    for name in ("_add_window", "_close_handler", "_key_handler", "_release_key_handler"):
        setattr(module, name, recorder(name))
    sys.modules["vantrel"] = module
    return module


def calls_of(module, name):
    return [arguments for called, arguments in module.calls if called == name]

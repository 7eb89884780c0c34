"""The Python side of Zelt's scripting module vantrel.

Zelt imports this package once at start and calls initialise(), which adds
to the module vantrel the functions and classes the program and the
ZelScripts reach by name: completions for the script editor, the helpers
that load scripts and report their errors, the value classes of pitches,
volumes and pannings, and the Tk tool window of scripts.

Everything the package needs is imported here, at start, before the
ZelScripts folder goes on sys.path: no file there can stand in for it.
"""

import importlib
import sys

from . import completions, constants, program, script_modules, values, windows

# The names initialise() puts on the module vantrel.
_EXPORTED = {
    "_create_jedi_environment": completions._create_jedi_environment,
    "_autocompletions": completions._autocompletions,
    "_cancel_separation": program._cancel_separation,
    "_separate_start": program._separate_start,
    "_save_stems": program._save_stems,
    "_convert_mp3_to_wave": program._convert_mp3_to_wave,
    "_convert_sample_rate": program._convert_sample_rate,
    "_reset_vst_callback": program._reset_vst_callback,
    "_zelscript_folder": script_modules._zelscript_folder,
    "_function_scriptname": script_modules._function_scriptname,
    "_traceback_scriptname": script_modules._traceback_scriptname,
    "_wipe_module": script_modules._wipe_module,
    "_insert_magic_into_module": script_modules._insert_magic_into_module,
    "_pop_up": windows._pop_up,
    "_window_has_focus": windows._window_has_focus,
    "_ttk_style_init": windows._ttk_style_init,
    "midi_number": values.midi_number,
    "frequency": values.frequency,
    "amplitude": values.amplitude,
    "db": values.db,
    "panning": values.panning,
    "Window": windows.Window,
    "TimeSignature": values.TimeSignature,
    "Pitch": values.Pitch,
    "Volume": values.Volume,
    "Panning": values.Panning,
    "Phase": values.Phase,
    "Channel": values.Channel,
    "Key": values.Key,
    "SimpleSlice": values.SimpleSlice,
    "SimpleHarmonic": values.SimpleHarmonic,
    "CHANNEL_LEFT": values.CHANNEL_LEFT,
    "CHANNEL_RIGHT": values.CHANNEL_RIGHT,
}
_EXPORTED.update(constants.CONSTANTS)


def exported_names():
    """The names initialise() adds to vantrel, in a stable order."""
    return list(_EXPORTED)


def initialise():
    """Adds the package's functions, classes and constants to vantrel."""
    vantrel = sys.modules.get("vantrel") or importlib.import_module("vantrel")
    for name, value in _EXPORTED.items():
        setattr(vantrel, name, value)

"""Tests of our package vantrel_additions outside the program, with a fake
vantrel module: what initialise() adds, completions by jedi, the helpers
that name and load scripts, and the value classes."""

import math
import types
import unittest
import warnings

import fake_vantrel

fake_vantrel.install()
import vantrel_additions  # noqa: E402 (needs the fake vantrel first)
from vantrel_additions import completions, program, script_modules, values  # noqa: E402

SCRIPTS = fake_vantrel.SCRIPTS_FOLDER
# jedi 0.18 asks the import system in a way Python 3.11 warns about.
warnings.filterwarnings("ignore", message="PathFinder.find_module", category=DeprecationWarning)


def run_as_script(code, script="probe", names=None):
    """Runs code as if it were the run.py of a script; its namespace."""
    names = {} if names is None else names
    exec(compile(code, SCRIPTS + script + "/run.py", "exec"), names)
    return names


class Initialise(unittest.TestCase):
    def setUp(self):
        self.vantrel = fake_vantrel.install()

    def test_adds_the_names_the_program_and_scripts_call(self):
        vantrel_additions.initialise()
        expected = {
            "_create_jedi_environment", "_autocompletions", "_cancel_separation", "_reset_vst_callback",
            "_zelscript_folder", "_pop_up", "_window_has_focus", "_function_scriptname",
            "_traceback_scriptname", "_wipe_module", "_insert_magic_into_module", "_ttk_style_init",
            "midi_number", "frequency", "amplitude", "db", "panning", "Window", "TimeSignature", "Pitch",
            "Volume", "Panning", "Phase", "Channel", "Key", "SimpleSlice", "SimpleHarmonic",
            "MENU_SELECT_MODE", "MENU_RUN_COMMAND", "MODE_MOVE_RESIZE", "MODE_DRAW_PITCH", "MODE_SPLIT",
            "MODE_JOIN", "MODE_EDIT_UNPITCHED", "MODE_DRAW_SOUND", "CHANNEL_LEFT", "CHANNEL_RIGHT",
            "ZEL", "WAV16", "WAV24", "WAV32", "FLAC16", "FLAC32", "OGG32", "MP3", "MIDI", "MIDINOTES",
            "STEM", "EXPORT_OPTION_SEPARATE_LAYERS", "EXPORT_OPTION_SEPARATE_STEMS",
            "AMPLITUDE", "DB", "LOUDNESS", "ADJUSTED",
            "_separate_start", "_save_stems", "_convert_mp3_to_wave", "_convert_sample_rate",
        }
        expected.update(vantrel_additions.constants.POINTER_NAMES)
        self.assertEqual(set(vantrel_additions.exported_names()), expected)
        for name in expected:
            self.assertTrue(hasattr(self.vantrel, name), name)

    def test_constants(self):
        vantrel_additions.initialise()
        self.assertEqual((self.vantrel.MENU_SELECT_MODE, self.vantrel.MENU_RUN_COMMAND), (0, 1))
        self.assertEqual((self.vantrel.AMPLITUDE, self.vantrel.DB, self.vantrel.LOUDNESS, self.vantrel.ADJUSTED),
                         (0, 1, 2, 256))
        self.assertEqual([self.vantrel.MODE_MOVE_RESIZE, self.vantrel.MODE_DRAW_PITCH, self.vantrel.MODE_SPLIT,
                          self.vantrel.MODE_JOIN, self.vantrel.MODE_EDIT_UNPITCHED, self.vantrel.MODE_DRAW_SOUND],
                         list(range(6)))
        self.assertEqual((int(self.vantrel.CHANNEL_LEFT), int(self.vantrel.CHANNEL_RIGHT)), (0, 1))


class Completions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.environment = completions._create_jedi_environment()

    def test_completes_a_keyword(self):
        typed, names, descriptions = completions._autocompletions(self.environment, "impor", 1, 5)
        self.assertEqual(typed, 5)
        self.assertIn("import", names.split("\x01"))
        self.assertEqual(len(descriptions.split("\x01")), len(names.split("\x01")))

    def test_the_column_counts_bytes(self):
        text = "s = '\u00e9\u00e9'; pri"
        typed, names, _ = completions._autocompletions(self.environment, text, 1, len(text.encode("utf-8")))
        self.assertEqual(typed, 3)
        self.assertIn("print", names.split("\x01"))

    def test_on_a_later_line(self):
        text = "import os\nos.pat"
        typed, names, _ = completions._autocompletions(self.environment, text, 2, 6)
        self.assertEqual(typed, 3)
        self.assertIn("path", names.split("\x01"))

    def test_scripting_functions_come_with_argument_templates(self):
        # Required parameters end in "=", those with a default in "≈"; other
        # modules' functions stay plain names.
        text = "from vantrel_additions.values import panning, Pitch\nimport os\npann"
        _, names, _ = completions._autocompletions(self.environment, text, 3, 4)
        self.assertIn("panning(angle=, distance\u2248)", names.split("\x01"))
        # Their descriptions are keys of the reference table.
        _, names, descriptions = completions._autocompletions(self.environment, text, 3, 4)
        described = dict(zip(names.split("\x01"), descriptions.split("\x01")))
        self.assertEqual(described["panning(angle=, distance\u2248)"], "vantrel.Vantrel.panning")
        _, names, _ = completions._autocompletions(self.environment, text + "\nos.getcw", 4, 8)
        self.assertEqual(names.split("\x01"), ["getcwd", "getcwdb"])

    def test_nothing_to_complete(self):
        self.assertEqual(completions._autocompletions(self.environment, "zzzqqq", 1, 6), (0, "", ""))


class ScriptHelpers(unittest.TestCase):
    def setUp(self):
        self.vantrel = fake_vantrel.install()

    def test_the_folder_of_the_script_whose_code_runs(self):
        names = run_as_script("folder = find()", names={"find": script_modules._zelscript_folder})
        self.assertEqual(names["folder"], SCRIPTS + "probe")
        self.assertEqual(script_modules._zelscript_folder(), "")

    def test_the_script_of_a_function(self):
        names = run_as_script("def handler(event):\n    pass\n"
                              "class Tool:\n    def method(self):\n        pass\n")
        self.assertEqual(script_modules._function_scriptname(names["handler"]), "probe")
        self.assertEqual(script_modules._function_scriptname(names["Tool"]().method), "probe")
        self.assertIsNone(script_modules._function_scriptname(lambda event: None))
        helper = types.FunctionType((lambda: None).__code__, {"__name__": "chords.run"})
        self.assertEqual(script_modules._function_scriptname(helper), "chords")
        self.assertIsNone(script_modules._function_scriptname(print))

    def test_the_script_of_a_traceback(self):
        try:
            run_as_script("def callback():\n    raise KeyError('x')\ncallback()\n", script="tk_probe")
        except KeyError as error:
            self.assertEqual(script_modules._traceback_scriptname(error.__traceback__), "tk_probe")
        try:
            raise KeyError("outside")
        except KeyError as error:
            self.assertEqual(script_modules._traceback_scriptname(error.__traceback__), "")

    def test_a_look_alike_folder_is_not_the_scripts_folder(self):
        names = run_as_script("folder = find()", names={"find": script_modules._zelscript_folder})
        self.assertEqual(names["folder"], SCRIPTS + "probe")
        other = {"find": script_modules._zelscript_folder}
        exec(compile("folder = find()", SCRIPTS.rstrip("/") + "Old/probe/run.py", "exec"), other)
        self.assertEqual(other["folder"], "")

    def test_wiping_keeps_only_the_import_machinery(self):
        module = types.ModuleType("probe.run")
        module.__file__ = SCRIPTS + "probe/run.py"
        module.stale = 1
        module.zelscript = lambda: None
        script_modules._wipe_module(module)
        self.assertEqual(set(vars(module)), {"__name__", "__doc__", "__package__", "__loader__", "__spec__",
                                             "__file__"})

    def test_magic_adds_vantrels_public_names_unless_defined(self):
        self.vantrel.midi_number = values.midi_number
        self.vantrel.MENU_RUN_COMMAND = 1
        self.vantrel._hidden = object()
        module = types.ModuleType("probe.run")
        module.MENU_RUN_COMMAND = "mine"
        script_modules._insert_magic_into_module(module)
        self.assertIs(module.midi_number, values.midi_number)
        self.assertEqual(module.MENU_RUN_COMMAND, "mine")
        self.assertFalse(hasattr(module, "_hidden"))

    def test_cancel_and_reset(self):
        program.vst_callback = print
        program._reset_vst_callback()
        self.assertIsNone(program.vst_callback)
        program.separation_cancelled = False
        self.assertIsNone(program._cancel_separation())
        self.assertTrue(program.separation_cancelled)


class Owner:
    """A note as the value objects see it."""

    def __init__(self):
        self.phases = {0: 90.0, 1: 180.0}

    def _internal_pitch(self):
        return (60.0, False)

    def _internal_formant_pitch(self):
        return (220.0, True)

    def _internal_volume(self):
        return 0.5

    def _internal_panning(self):
        return (30.0, 1.0)

    def _get_phase(self, channel):
        return self.phases[int(channel)]

    def _set_phase(self, channel, degrees):
        self.phases[int(channel)] = degrees


class Values(unittest.TestCase):
    def test_pitches(self):
        self.assertEqual(values.midi_number(69).frequency, 440.0)
        self.assertAlmostEqual(values.frequency(880).midi_number, 81.0)
        self.assertAlmostEqual(values.frequency(261.6256).midi_number, 60.0, places=4)
        with self.assertRaises(ValueError):
            values.frequency(0.0).midi_number

    def test_tied_pitches_read_their_owner(self):
        pitch = values.midi_number(0.0)
        pitch._add_owner(Owner())
        self.assertEqual(pitch.midi_number, 60.0)
        formant = values.frequency(0.0)
        formant._add_formant_owner(Owner())
        self.assertEqual(formant.frequency, 220.0)

    def test_volumes(self):
        self.assertEqual(values.amplitude(1.0).db, 0.0)
        self.assertEqual(values.amplitude(0.0).db, -200.0)
        self.assertAlmostEqual(values.db(-6.0).amplitude, 10 ** (-6 / 20))
        self.assertEqual(values.db(-200.0).amplitude, 0.0)
        volume = values.amplitude(0.0)
        volume._owner = Owner()
        self.assertEqual(volume.amplitude, 0.5)
        self.assertAlmostEqual(volume.db, 20 * math.log10(0.5))

    def test_pannings_and_phases(self):
        panning = values.panning(-45.0)
        self.assertEqual((panning.angle, panning.distance), (-45.0, 1.0))
        tied = values.Panning(0.0, 1.0)
        tied._owner = Owner()
        self.assertEqual((tied.angle, tied.distance), (30.0, 1.0))
        owner = Owner()
        phase = values.Phase(owner)
        self.assertEqual((phase.left, phase.right), (90.0, 180.0))
        phase.left = -90.0
        self.assertEqual(owner.phases[0], -90.0)

    def test_keys_time_signatures_and_frames(self):
        self.assertEqual(values.Key(1, 1, 2).name, "D major")
        self.assertEqual(values.Key(0, 0, 3).name, "C minor")
        self.assertEqual(values.Key(1, 0, 0), values.Key(1, 1, 0))
        self.assertEqual(values.TimeSignature(6, 8), values.TimeSignature(6, 8))
        self.assertEqual(repr(values.TimeSignature(6, 8)), "TimeSignature(6, 8)")
        self.assertNotEqual(values.TimeSignature(3, 4), values.TimeSignature(6, 8))
        harmonic = values.SimpleHarmonic(values.frequency(440.0), values.amplitude(0.5))
        frame = values.SimpleSlice(None, None, values.amplitude(1.0), None, [harmonic])
        self.assertIsNone(frame.pitch)
        self.assertIs(frame.harmonics[0], harmonic)
        self.assertEqual(frame.harmonics[0].pitch.frequency, 440.0)


if __name__ == "__main__":
    unittest.main()

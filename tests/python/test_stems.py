"""The Python side of the stem pre-separation: the argument list, the stem
waves, the stems adding up to the mix, cancelling, ffmpeg's arguments and
the stem file. Run: python3 -m unittest discover -s tests/python"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "resources", "Python"))

from vantrel_additions import program, stem_separator  # noqa: E402


def write_mix(path, frames, rate=44100, channels=2, seed=1):
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / rate
    tone = 0.3 * np.sin(2 * np.pi * 110 * t) + 0.2 * np.sin(2 * np.pi * 660 * t)
    clicks = np.zeros(frames)
    clicks[:: rate // 4] = 0.8
    mono = tone + np.convolve(clicks, np.exp(-np.arange(400) / 60.0))[:frames] * rng.uniform(0.5, 1.0)
    data = np.stack([mono] * channels, axis=1) if channels > 1 else mono[:, None]
    pcm = np.clip(np.rint(data * 12000), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(pcm.tobytes())
    return pcm


def read_pcm(path):
    with wave.open(path, "rb") as f:
        params = (f.getnchannels(), f.getsampwidth(), f.getframerate())
        data = np.frombuffer(f.readframes(f.getnframes()), dtype="<i2").reshape(-1, f.getnchannels())
    return params, data


class ArgumentList(unittest.TestCase):
    def test_the_list_names_model_folder_and_input(self):
        cases = [
            (["/p/python3", "-m", "demucs.separate", "-d", "cpu", "--repo", "/r/Python/models", "-n", "htdemucs",
              "--shifts", "0", "-o", "/w", "/in/Song. .wav"], "htdemucs", 4, "/w/htdemucs/Song", "cpu"),
            (["/p/python3", "-m", "demucs.separate", "--repo", "/r", "-n", "htdemucs_6s", "--shifts", "0",
              "-o", "/w", "/in/-mix.wav"], "htdemucs_6s", 6, "/w/htdemucs_6s/-mix", "cpu"),
            (["/p/python3", "-m", "demucs.separate", "-d", "cuda", "--repo", "/r", "-n", "mdx_extra_1",
              "--shifts", "0", "-o", "/w", "/in/a.b.wav"], "mdx_extra_1", 4, "/w/mdx_extra_1/a.b", "cuda"),
        ]
        for arguments, model, stems, folder, device in cases:
            request = program.SeparationRequest(arguments)
            self.assertEqual(request.model, model)
            self.assertEqual(len(request.stems), stems)
            self.assertEqual(request.folder(), folder)
            self.assertEqual(request.device, device)
            self.assertEqual(request.shifts, 0)

    def test_a_list_without_model_output_or_input_is_refused(self):
        for arguments in (["python3"], ["python3", "-m", "demucs.separate", "-o", "/w", "/in.wav"],
                          ["python3", "-n", "htdemucs", "/in.wav"]):
            with self.assertRaises(ValueError):
                program.SeparationRequest(arguments)


class StemWaves(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def run_separation(self, mix_path, model="htdemucs", cancelled=lambda: False):
        request = program.SeparationRequest(["python3", "-n", model, "-o", self.folder, mix_path])
        reports = []
        program.run_separation(request, reports.append, cancelled, lambda text: None)
        return request, reports

    def test_stems_are_16_bit_stereo_44100_of_the_mix_length_and_add_up_to_it(self):
        for rate, channels, model in ((44100, 2, "htdemucs"), (48000, 1, "htdemucs_6s")):
            mix_path = os.path.join(self.folder, "mix%d.wav" % rate)
            write_mix(mix_path, rate * 3, rate, channels)
            request, reports = self.run_separation(mix_path, model)
            self.assertEqual(reports[-1], 100)
            self.assertTrue(all(0 <= p <= 99 for p in reports[:-1]))
            total = None
            length = None
            for stem in request.stems:
                params, data = read_pcm(os.path.join(request.folder(), stem + ".wav"))
                self.assertEqual(params, (2, 2, 44100))
                length = length or len(data)
                self.assertEqual(len(data), length)
                total = data.astype(np.int64) if total is None else total + data
            self.assertEqual(length, 3 * 44100)
            mix = program.to_pcm16(program.to_output_rate(program.read_wave(mix_path)[0], rate))
            if mix.shape[1] == 1:
                mix = np.repeat(mix, 2, axis=1)
            self.assertLessEqual(int(np.abs(total - mix).max()), 3)
            self.assertFalse(any(name.endswith(".tmp") for name in os.listdir(request.folder())))

    def test_a_cancelled_run_reports_failure_and_writes_no_stems(self):
        mix_path = os.path.join(self.folder, "mix.wav")
        write_mix(mix_path, 44100 * 20)
        request, reports = self.run_separation(mix_path, cancelled=lambda: True)
        self.assertEqual(reports[-1], -1)
        self.assertFalse(os.path.exists(request.folder()))

    def test_cancel_stops_a_running_separation_before_its_end(self):
        mix_path = os.path.join(self.folder, "long.wav")
        write_mix(mix_path, 44100 * 120)
        request = program.SeparationRequest(["python3", "-n", "htdemucs", "-o", self.folder, mix_path])
        reports = []
        started = threading.Event()
        flag = {"cancel": False}

        def report(percent):
            reports.append(percent)
            started.set()

        thread = threading.Thread(target=program.run_separation,
                                  args=(request, report, lambda: flag["cancel"], lambda text: None))
        thread.start()
        self.assertTrue(started.wait(60))
        flag["cancel"] = True
        thread.join()
        self.assertEqual(reports[-1], -1)
        self.assertLess(max(reports[:-1]), 99)   # it stopped between blocks, not at the end
        self.assertFalse(os.path.exists(request.folder()))

    def test_a_mix_that_cannot_be_read_reports_failure(self):
        path = os.path.join(self.folder, "broken.wav")
        with open(path, "wb") as out:
            out.write(b"RIFF\x00\x00")
        _, reports = self.run_separation(path)
        self.assertEqual(reports, [-1])


class Conversions(unittest.TestCase):
    def test_arguments_are_a_list_with_file_prefixes_and_one_extra_argument(self):
        ffmpeg = shutil.which("ffmpeg") or "/usr/bin/ffmpeg"
        arguments = program.sample_rate_arguments("/nowhere/ffmpeg", "-in.wav", "-out.wav", "pcm_s16le", 48000,
                                                  "-af volume=0.5; rm -rf /", True)
        self.assertEqual(arguments[0], ffmpeg)
        self.assertIn("file:-in.wav", arguments)
        self.assertEqual(arguments[-1], "file:-out.wav")
        self.assertIn("-af volume=0.5; rm -rf /", arguments)
        self.assertEqual(arguments[arguments.index("-ar") + 1], "48000")
        mp3 = program.mp3_to_wave_arguments("", "a.mp3", "b.wav")
        self.assertEqual(mp3[mp3.index("-i") + 1], "a.mp3")
        self.assertEqual(mp3[-1], "b.wav")

    def test_a_wave_is_converted_through_a_temporary_file(self):
        folder = tempfile.mkdtemp()
        try:
            source = os.path.join(folder, "-stem.wav")
            write_mix(source, 4410)
            target = os.path.join(folder, "out.wav")
            program._convert_sample_rate("", source, target, "pcm_s16le", 22050, "", False)
            params, data = read_pcm(target)
            self.assertEqual(params, (2, 2, 22050))
            self.assertFalse(os.path.exists(target + ".tmp"))
        finally:
            shutil.rmtree(folder)


class StemFile(unittest.TestCase):
    def test_five_aac_tracks_and_our_stem_box(self):
        folder = tempfile.mkdtemp()
        try:
            files = []
            for i in range(5):
                wav = os.path.join(folder, "s%d.wav" % i)
                write_mix(wav, 44100, seed=i)
                m4a = os.path.join(folder, "s%d.m4a" % i)
                subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", wav, "-c:a", "aac", m4a],
                               check=True)
                files.append(m4a)
            target = os.path.join(folder, "song.stem.mp4")
            names = ("Drums", "Bass", "Other", "Vocals")
            colours = ("#ff0000", "#00ff00", "#0000ff", "#ffff00")
            json_path = os.path.join(folder, "__stemfiles__", "stems.json")
            program._save_stems(os.path.join(folder, "mp4box"), files, names, colours, json_path, target)
            probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "json",
                                    target], check=True, capture_output=True, text=True)
            streams = json.loads(probe.stdout)["streams"]
            self.assertEqual([s["codec_name"] for s in streams], ["aac"] * 5)
            with open(target, "rb") as f:
                data = f.read()
            at = data.find(b"stem")
            self.assertGreater(at, 0)
            size = struct.unpack(">I", data[at - 4:at])[0]
            box = json.loads(data[at + 4:at - 4 + size])
            self.assertEqual([s["name"] for s in box["stems"]], list(names))
            self.assertEqual(box["stems"][3]["color"], "#ffff00")
        finally:
            shutil.rmtree(folder)


class Separator(unittest.TestCase):
    def test_masks_add_up_and_silence_stays_silent(self):
        mix = np.zeros((44100, 2), dtype=np.float32)
        stems = stem_separator.separate(mix, 44100, stem_separator.SIX_STEMS)
        self.assertEqual(set(stems), set(stem_separator.SIX_STEMS))
        for samples in stems.values():
            self.assertEqual(float(np.abs(samples).max()), 0.0)

    def test_a_centred_bass_keeps_a_wide_tone_on_its_harmonic_out(self):
        # A 55 Hz bass in the centre and a 220 Hz tone (its fourth harmonic)
        # spread across the stereo image, left against right.
        rate = 44100
        t = np.arange(2 * rate) / rate
        bass = 0.2 * sum(np.sin(2 * np.pi * 55 * k * t) / k for k in range(1, 7))
        wide = 0.1 * np.sin(2 * np.pi * 220 * t) * np.minimum(1.0, 4 * t)
        mix = np.stack([bass + wide, bass - wide], axis=1).astype(np.float32)
        stem = stem_separator.separate(mix, rate, stem_separator.FOUR_STEMS)["bass"]
        np.testing.assert_array_equal(stem[:, 0], stem[:, 1])
        inner = slice(rate // 2, -rate // 2)
        error = np.sum((stem[inner, 0] - bass[inner]) ** 2)
        self.assertGreater(10 * np.log10(np.sum(bass[inner] ** 2) / error), 13.0)


RENDER_MIX = os.path.join(HERE, "..", "separation", "render_stem_mix.py")


def sdr(reference, estimate):
    """10 log10 of the reference's energy over the error's, in dB."""
    return 10 * np.log10(np.sum(reference ** 2) / max(np.sum((reference - estimate) ** 2), 1e-12))


@unittest.skipUnless(shutil.which("fluidsynth") and os.path.exists("/usr/share/sounds/sf2/FluidR3_GM.sf2"),
                     "fluidsynth and its General MIDI soundfont are needed")
class RenderedMix(unittest.TestCase):
    """Drums, a bass line and electric piano chords rendered by fluidsynth,
    each alone and their sum: what the stems hold of each instrument."""

    @classmethod
    def setUpClass(cls):
        folder = tempfile.mkdtemp()
        try:
            subprocess.run([sys.executable, RENDER_MIX, folder], check=True, stdout=subprocess.DEVNULL)
            parts = {}
            for name in ("drums", "bass", "epiano"):
                parts[name] = read_pcm(os.path.join(folder, name + ".wav"))[1].astype(np.float64) / 32768.0
        finally:
            shutil.rmtree(folder)
        frames = max(len(p) for p in parts.values())
        cls.parts = {k: np.pad(p, ((0, frames - len(p)), (0, 0))) for k, p in parts.items()}
        cls.mix = sum(cls.parts.values())
        cls.stems = stem_separator.separate(cls.mix.astype(np.float32), 44100, stem_separator.FOUR_STEMS)

    def test_chords_with_no_lead_above_them_leave_the_vocals_stem_silent(self):
        self.assertEqual(float(np.abs(self.stems["vocals"]).max()), 0.0)

    def test_drums_and_bass_come_out_of_the_mix(self):
        # Drums and bass at least 6 dB SDR (bass and pitched floors just
        # under what the separator reaches).
        for name, floor in (("drums", 6.0), ("bass", 6.5)):
            with self.subTest(stem=name):
                self.assertGreater(sdr(self.parts[name], self.stems[name]), floor)
        self.assertGreater(sdr(self.parts["epiano"], self.stems["other"] + self.stems["vocals"]), 7.0)


if __name__ == "__main__":
    unittest.main()

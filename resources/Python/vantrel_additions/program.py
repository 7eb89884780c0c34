"""Calls the program makes for the stem pre-separation, the stem files, the
conversions with ffmpeg and the VST host."""

import json
import os
import shutil
import struct
import subprocess
import threading
import time
import wave

# numpy, scipy and the separator are imported when first needed: a program
# start that separates nothing does not wait for them.

# Set by _cancel_separation; a running pre-separation stops when it sees it.
separation_cancelled = False
# The callable the VST instrument host calls back, if a script set one.
vst_callback = None
# Handles of started runs (never 0: 0 tells the program nothing started).
_run_counter = 0
_run_lock = threading.Lock()
_run_thread = None

OUTPUT_RATE = 44100


def _cancel_separation():
    global separation_cancelled
    separation_cancelled = True


def _reset_vst_callback():
    """The VST host ended: the script that set the callback hears it once."""
    global vst_callback
    callback, vst_callback = vst_callback, None
    if callback is not None:
        callback()


# ---------------------------------------------------------------------------
# The stem pre-separation
# ---------------------------------------------------------------------------

class SeparationRequest:
    """What an argument list asks for."""

    def __init__(self, arguments):
        arguments = [str(a) for a in arguments]
        if len(arguments) < 2:
            raise ValueError("the argument list names no input")
        self.device = "cpu"
        self.repository = None
        self.model = None
        self.shifts = 0
        self.output = None
        self.input = None
        i = 1
        while i < len(arguments):
            word = arguments[i]
            value = arguments[i + 1] if i + 1 < len(arguments) else None
            if word == "-m":
                i += 2
            elif word == "-d":
                self.device = value
                i += 2
            elif word == "--repo":
                self.repository = value
                i += 2
            elif word == "-n":
                self.model = value
                i += 2
            elif word == "--shifts":
                self.shifts = int(value)
                i += 2
            elif word == "-o":
                self.output = value
                i += 2
            else:
                self.input = word
                i += 1
        if not self.model or not self.output or not self.input:
            raise ValueError("the argument list lacks -n, -o or the input")
        from . import stem_separator
        self.stems = stem_separator.SIX_STEMS if self.model.endswith("_6s") else stem_separator.FOUR_STEMS

    def folder(self):
        """<output>/<model>/<input name without extension, trailing blanks and dots removed>."""
        name = os.path.splitext(os.path.basename(self.input))[0].rstrip(" .")
        return os.path.join(self.output, self.model, name)


def read_wave(path):
    """(frames x channels float32 in -1..1, rate) of a PCM or float wave."""
    import numpy as np
    from scipy.io import wavfile
    rate, data = wavfile.read(path)
    if data.dtype == np.uint8:
        data = (data.astype(np.float32) - 128.0) / 128.0
    elif data.dtype == np.int16:
        data = data.astype(np.float32) / 32768.0
    elif data.dtype == np.int32:
        data = data.astype(np.float32) / 2147483648.0
    else:
        data = data.astype(np.float32)
    if data.ndim == 1:
        data = data[:, None]
    return data, rate


def read_mix16(path):
    """The mix as 16-bit stereo at 44,100 Hz (frames x 2), kept in 16 bits
    where the file already is."""
    import numpy as np
    from scipy.io import wavfile
    rate, data = wavfile.read(path)
    if data.dtype != np.int16 or rate != OUTPUT_RATE:
        floats, rate = read_wave(path)
        data = to_pcm16(to_output_rate(floats, rate))
    if data.ndim == 1:
        data = data[:, None]
    if data.shape[1] == 1:
        data = np.repeat(data, 2, axis=1)
    return np.ascontiguousarray(data[:, :2])


def to_output_rate(data, rate):
    if rate == OUTPUT_RATE:
        return data
    import numpy as np
    from math import gcd
    from scipy import signal
    g = gcd(int(rate), OUTPUT_RATE)
    return signal.resample_poly(data, OUTPUT_RATE // g, int(rate) // g, axis=0).astype(np.float32)


def to_pcm16(data):
    import numpy as np
    return np.clip(np.rint(data * 32768.0), -32768, 32767).astype(np.int16)


def write_wave(path, samples):
    """A 16-bit stereo 44,100 Hz wave through "<path>.tmp" and a rename."""
    import numpy as np
    temporary = path + ".tmp"
    with wave.open(temporary, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(OUTPUT_RATE)
        out.writeframes(np.ascontiguousarray(samples, dtype="<i2").tobytes())
    os.replace(temporary, path)


def write_stems(folder, stems):
    """Writes each 16-bit stem as <folder>/<stem>.wav."""
    os.makedirs(folder, exist_ok=True)
    for name, samples in stems.items():
        write_wave(os.path.join(folder, name + ".wav"), samples)


def run_separation(request, report, cancelled, log):
    """Reads the input, separates it and writes the stems; reports 0..99
    while it works, then 100, or -1 on failure or cancel."""
    import numpy as np
    from . import stem_separator
    try:
        log("separating %s with %s (%d stems) into %s" % (request.input, request.model,
                                                          len(request.stems), request.folder()))
        started = time.time()
        mix16 = read_mix16(request.input)
        stems = stem_separator.separate(mix16, OUTPUT_RATE, request.stems, report, cancelled)
        del mix16
        if cancelled():
            raise stem_separator.Cancelled()
        write_stems(request.folder(), stems)
        log("done in %.1f s" % (time.time() - started))
        report(100)
    except stem_separator.Cancelled:
        log("cancelled")
        report(-1)
    except Exception as error:  # every failure reaches the program as -1
        log("failed: %r" % (error,))
        report(-1)


def _separate_start(a, b, arguments, program_folder, numba_folder, log_file):
    """Starts a separation on a daemon thread; the run's handle (not 0)."""
    global separation_cancelled, _run_counter, _run_thread
    request = SeparationRequest(arguments)
    import vantrel
    separation_cancelled = False

    def report(percent):
        vantrel._update_separate_progress(int(percent))

    def log(text):
        try:
            with open(log_file, "a", encoding="utf-8") as out:
                out.write(time.strftime("%Y-%m-%d %H:%M:%S ") + text + "\n")
        except OSError:
            pass

    def is_cancelled():
        return separation_cancelled

    _run_thread = threading.Thread(target=run_separation, args=(request, report, is_cancelled, log),
                                   name="stem separation", daemon=True)
    with _run_lock:
        _run_counter = _run_counter % 0x7FFFFFFF + 1
        handle = _run_counter
    _run_thread.start()
    return handle


# ---------------------------------------------------------------------------
# ffmpeg
# ---------------------------------------------------------------------------

def ffmpeg_program(path):
    """The given ffmpeg when it exists, else the one on PATH."""
    if path and os.path.isfile(path) and os.access(path, os.X_OK):
        return path
    found = shutil.which("ffmpeg")
    if not found:
        raise FileNotFoundError("ffmpeg was not found at %s nor on the PATH" % (path,))
    return found


def file_argument(path):
    """A path ffmpeg cannot take for an option."""
    return "file:" + path if str(path).startswith("-") else str(path)


def run_tool(arguments):
    completed = subprocess.run(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, check=False)
    if completed.returncode != 0:
        message = completed.stderr.decode("utf-8", "replace").strip().splitlines()
        raise RuntimeError("%s failed: %s" % (os.path.basename(arguments[0]),
                                              message[-1] if message else completed.returncode))


def mp3_to_wave_arguments(ffmpeg, mp3_path, wave_path):
    return [ffmpeg_program(ffmpeg), "-nostdin", "-y", "-loglevel", "error", "-i", file_argument(mp3_path),
            "-c:a", "pcm_s16le", "-f", "wav", file_argument(wave_path)]


def sample_rate_arguments(ffmpeg, input_path, output_path, codec, rate, extra, flag):
    arguments = [ffmpeg_program(ffmpeg), "-nostdin", "-y", "-loglevel", "error", "-i", file_argument(input_path),
                 "-c:a", str(codec), "-ar", str(int(rate))]
    if extra:
        arguments.append(str(extra))
    if flag:
        arguments += ["-ac", "1"]
    arguments += ["-f", "wav", file_argument(output_path)]
    return arguments


def _convert_mp3_to_wave(ffmpeg, mp3_path, wave_path):
    temporary = wave_path + ".tmp"
    run_tool(mp3_to_wave_arguments(ffmpeg, mp3_path, temporary))
    os.replace(temporary, wave_path)


def _convert_sample_rate(ffmpeg, input_path, output_path, codec, rate, extra, flag):
    temporary = output_path + ".tmp"
    run_tool(sample_rate_arguments(ffmpeg, input_path, temporary, codec, rate, extra, flag))
    os.replace(temporary, output_path)


# ---------------------------------------------------------------------------
# Stem files
# ---------------------------------------------------------------------------

def _box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def _boxes(data, start, end):
    """(kind, offset, size, header) of the boxes in data[start:end]."""
    found = []
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
            header = 16
        elif size == 0:
            size = end - at
        if size < header or at + size > end:
            raise ValueError("damaged MP4 box")
        found.append((kind, at, size, header))
        at += size
    return found


def stem_metadata(names, colours):
    return {
        "mastering_dsp": {
            "compressor": {"enabled": False, "input_gain": 0.5, "output_gain": 0.5, "threshold": 0,
                           "dry_wet": 100, "attack": 0.003, "release": 0.3, "ratio": 2, "hp_cutoff": 300},
            "limiter": {"enabled": False, "threshold": 0, "ceiling": -0.35, "release": 1},
        },
        "version": 1,
        "stems": [{"name": str(n), "color": str(c)} for n, c in zip(names, colours)],
    }


def add_stem_box(path, metadata):
    """Puts the 'stem' box (the metadata as JSON) into moov/udta of the MP4
    at path; moov must be the file's last box (so no chunk offset moves)."""
    with open(path, "rb") as f:
        data = f.read()
    top = _boxes(data, 0, len(data))
    if not top or top[-1][0] != b"moov":
        raise ValueError("the MP4's moov box is not last")
    _, moov_at, moov_size, moov_header = top[-1]
    children = _boxes(data, moov_at + moov_header, moov_at + moov_size)
    stem = _box(b"stem", json.dumps(metadata, separators=(",", ":")).encode("utf-8"))
    body = b""
    placed = False
    for kind, at, size, header in children:
        if kind == b"udta" and not placed:
            inner = b"".join(data[a:a + s] for k, a, s, h in _boxes(data, at + header, at + size) if k != b"stem")
            body += _box(b"udta", inner + stem)
            placed = True
        else:
            body += data[at:at + size]
    if not placed:
        body += _box(b"udta", stem)
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data[:moov_at])
        out.write(_box(b"moov", body))
    os.replace(temporary, path)


def stem_file_arguments(ffmpeg, files, target):
    arguments = [ffmpeg_program(ffmpeg), "-nostdin", "-y", "-loglevel", "error"]
    for path in files:
        arguments += ["-i", file_argument(path)]
    for i in range(len(files)):
        arguments += ["-map", "%d:a:0" % i]
    arguments += ["-c", "copy", "-f", "mp4", file_argument(target)]
    return arguments


def _save_stems(mp4box, files, names, colours, json_path, target):
    """Packs the five AAC files (the mix first, then four stems) into a
    Traktor stem file at target. mp4box names the program folder's tool;
    ffmpeg beside it (or on PATH) does the packing."""
    metadata = stem_metadata(names, colours)
    try:
        os.makedirs(os.path.dirname(json_path), exist_ok=True)
        with open(json_path, "w", encoding="utf-8") as out:
            json.dump(metadata, out)
    except OSError:
        pass
    ffmpeg = os.path.join(os.path.dirname(mp4box), "ffmpeg") if mp4box else ""
    temporary = target + ".tmp"
    run_tool(stem_file_arguments(ffmpeg, list(files), temporary))
    add_stem_box(temporary, metadata)
    os.replace(temporary, target)

"""The value objects of scripts: pitches, volumes, pannings and phases, the
key and time signature of a passage, and the frames handed to a script's
effect function.

A value object tied to an owner (a note, slice, harmonic ...) reads the
live value through the owner's _internal_* methods each time; an untied one
keeps the value it was made with.
"""

import math

# The lowest level the program knows (a factor of exactly 0).
_FLOOR_DB = -200.0


class Channel:
    """One stereo channel; converts to its index (0 left, 1 right)."""

    def __init__(self, index):
        self._index = int(index)

    def __index__(self):
        return self._index

    def __int__(self):
        return self._index

    def __eq__(self, other):
        return isinstance(other, Channel) and other._index == self._index

    def __hash__(self):
        return hash(self._index)

    def __repr__(self):
        return "CHANNEL_LEFT" if self._index == 0 else "CHANNEL_RIGHT"


CHANNEL_LEFT = Channel(0)
CHANNEL_RIGHT = Channel(1)


class Pitch:
    """A pitch, read as a MIDI number (69 is 440 Hz) or as a frequency in Hz."""

    def __init__(self, value, is_frequency=False):
        self._value = float(value)
        self._is_frequency = bool(is_frequency)
        self._owner = None
        self._formant = False

    def _add_owner(self, owner):
        self._owner = owner
        self._formant = False

    def _add_formant_owner(self, owner):
        self._owner = owner
        self._formant = True

    def _current(self):
        if self._owner is None:
            return self._value, self._is_frequency
        reader = self._owner._internal_formant_pitch if self._formant else self._owner._internal_pitch
        value, is_frequency = reader()
        return float(value), bool(is_frequency)

    @property
    def midi_number(self):
        """:rtype: float"""
        value, is_frequency = self._current()
        if not is_frequency:
            return value
        if value <= 0:
            raise ValueError("A pitch of %g Hz has no MIDI number" % value)
        return 69.0 + 12.0 * math.log2(value / 440.0)

    @property
    def frequency(self):
        """:rtype: float"""
        value, is_frequency = self._current()
        return value if is_frequency else 440.0 * 2.0 ** ((value - 69.0) / 12.0)

    def __repr__(self):
        value, is_frequency = self._current()
        return "frequency(%g)" % value if is_frequency else "midi_number(%g)" % value


class Volume:
    """A level, read as a linear amplitude (1.0 is one partial at full
    scale) or in dB."""

    def __init__(self, amplitude):
        self._amplitude = float(amplitude)
        self._owner = None

    @property
    def amplitude(self):
        """:rtype: float"""
        if self._owner is None:
            return self._amplitude
        return float(self._owner._internal_volume())

    @property
    def db(self):
        """:rtype: float"""
        amplitude = self.amplitude
        return _FLOOR_DB if amplitude <= 0 else max(20.0 * math.log10(amplitude), _FLOOR_DB)

    def __repr__(self):
        return "amplitude(%g)" % self.amplitude


class Panning:
    """A stereo position: an angle from -45 (left) to 45 (right) degrees and
    a distance."""

    def __init__(self, angle, distance=1.0):
        self._angle = float(angle)
        self._distance = float(distance)
        self._owner = None

    def _current(self):
        if self._owner is None:
            return self._angle, self._distance
        angle, distance = self._owner._internal_panning()
        return float(angle), float(distance)

    @property
    def angle(self):
        """:rtype: float"""
        return self._current()[0]

    @property
    def distance(self):
        """:rtype: float"""
        return self._current()[1]

    def __repr__(self):
        return "panning(%g, %g)" % self._current()


class Phase:
    """The phases of a layer slice in degrees, one per channel."""

    def __init__(self, owner):
        self._owner = owner

    @property
    def left(self):
        """:rtype: float"""
        return self._owner._get_phase(CHANNEL_LEFT)

    @left.setter
    def left(self, degrees):
        self._owner._set_phase(CHANNEL_LEFT, degrees)

    @property
    def right(self):
        """:rtype: float"""
        return self._owner._get_phase(CHANNEL_RIGHT)

    @right.setter
    def right(self, degrees):
        self._owner._set_phase(CHANNEL_RIGHT, degrees)


# Key names by the number of sharps (positive) or flats (negative).
_MAJOR_KEYS = {0: "C", 1: "G", 2: "D", 3: "A", 4: "E", 5: "B", 6: "F#", 7: "C#",
               -1: "F", -2: "Bb", -3: "Eb", -4: "Ab", -5: "Db", -6: "Gb", -7: "Cb"}
_MINOR_KEYS = {0: "A", 1: "E", 2: "B", 3: "F#", 4: "C#", 5: "G#", 6: "D#", 7: "A#",
               -1: "D", -2: "G", -3: "C", -4: "F", -5: "Bb", -6: "Eb", -7: "Ab"}


class Key:
    """A musical key: major or minor, and its signature as sharps (positive)
    or flats (negative)."""

    def __init__(self, major, sharp, count):
        self.major = bool(major)
        self.sharps = int(count) if sharp else -int(count)

    @property
    def name(self):
        """:rtype: str"""
        names = _MAJOR_KEYS if self.major else _MINOR_KEYS
        tonic = names.get(self.sharps, "?")
        return "%s %s" % (tonic, "major" if self.major else "minor")

    def __eq__(self, other):
        return isinstance(other, Key) and (self.major, self.sharps) == (other.major, other.sharps)

    def __hash__(self):
        return hash((self.major, self.sharps))

    def __repr__(self):
        return "Key(%r)" % self.name


class TimeSignature:
    """Beats per bar and the beat's note value."""

    def __init__(self, beats=4, beat_unit=4):
        self.beats = int(beats)
        self.beat_unit = int(beat_unit)

    def __eq__(self, other):
        return isinstance(other, TimeSignature) and (self.beats, self.beat_unit) == (other.beats, other.beat_unit)

    def __hash__(self):
        return hash((self.beats, self.beat_unit))

    def __repr__(self):
        return "TimeSignature(%d, %d)" % (self.beats, self.beat_unit)


class SimpleHarmonic:
    """One harmonic of a frame handed to an effect function."""

    def __init__(self, pitch, volume):
        self.pitch = pitch
        self.volume = volume


class SimpleSlice:
    """One frame handed to an effect function; None where not built."""

    def __init__(self, pitch, formant_pitch, volume, panning, harmonics):
        self.pitch = pitch
        self.formant_pitch = formant_pitch
        self.volume = volume
        self.panning = panning
        self.harmonics = harmonics


def midi_number(number):
    """:param float number:
:rtype: vantrel.Pitch"""
    return Pitch(number, False)


def frequency(hz):
    """:param float hz:
:rtype: vantrel.Pitch"""
    return Pitch(hz, True)


def amplitude(value):
    """:param float value:
:rtype: vantrel.Volume"""
    return Volume(value)


def db(value):
    """:param float value:
:rtype: vantrel.Volume"""
    return Volume(0.0 if value <= _FLOOR_DB else 10.0 ** (value / 20.0))


def panning(angle, distance=1.0):
    """:param float angle:
:param float distance:
:rtype: vantrel.Panning"""
    return Panning(angle, distance)

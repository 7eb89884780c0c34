"""Zelt's own stem separator: short-time Fourier masks, no trained model.

One function, separate(), turns a stereo mix into stems. Every mask is soft
and the masks of one call add up to one in every bin, so the stems add up to
the mix. A trained model can take this module's place by offering the same
function.

  drums   what the harmonic/percussive median filtering calls percussive,
          and in the low band what rises well above the sustained level,
          and all of it in a frame where the whole low band jumps;
          in the low band only the centred share (kick and snare are
          mixed in the middle)
  bass    the harmonic part of the low band on the harmonics of its
          strongest low pitch (a bass line plays one note at a time), and
          everything pitched below about 110 Hz; only the centred share of
          a bin, and the stem is mono (a bass is mixed in the middle)
  vocals  the harmonic part that sits in the centre of the stereo image and
          follows one clear pitch (a lead line); roughly, never exactly.
          A line that holds only a sliver of the pitched sound is no lead:
          a mix of chords alone leaves the stem silent
  other   the rest
  guitar, piano (six stems): the rest split by attack. What has a struck
          onset that decays goes to piano, what sustains to guitar; this is
          a rule of thumb, not a separation of the two instruments.
"""

import numpy as np
from scipy import ndimage, signal

FOUR_STEMS = ("drums", "bass", "other", "vocals")
SIX_STEMS = ("drums", "bass", "other", "vocals", "guitar", "piano")
# Stems mixed in the centre: made from the mid channel, the same on both sides.
MONO_STEMS = ("bass",)

N_FFT = 4096
HOP = 1024
# Median filter lengths: time frames for the harmonic estimate, bins for the
# percussive one.
HARMONIC_FRAMES = 21
PERCUSSIVE_BINS = 41
KICK_HIGH_HZ = 250.0
KICK_RISE = 1.5
# Frames ahead (about 0.14 s) over which a held note goes on while a hit
# has died away.
KICK_AHEAD_FRAMES = 6
# Median rise of the low band's bins over one frame (dB) from which a frame
# starts a hit (soft between the two).
HIT_RISE_LOW_DB = 6.0
HIT_RISE_HIGH_DB = 12.0
# Share of the held level taken away in a frame that starts a hit, and of
# the median across bins in the low band.
HIT_HELD_CUT = 0.5
KICK_BAND_MEDIAN_CUT = 0.35
BASS_LOW_HZ = 300.0
BASS_HIGH_HZ = 450.0
BASS_LINE_LOW_HZ = 35.0
BASS_LINE_HIGH_HZ = 130.0
BASS_COMB_CENTS = 100.0
BASS_COMB_LOBE_BINS = 2.0
BASS_FLOOR_HZ = 110.0
VOCAL_LOW_HZ = 120.0
VOCAL_HIGH_HZ = 900.0
# Share of a frame's magnitude on the best pitch's harmonics from which the
# frame has a lead line (soft between the two).
LEAD_CLARITY_LOW = 0.02
LEAD_CLARITY_HIGH = 0.08
# Share of the pitched power above the bass, over about two seconds, that a
# lead line holds at least (soft between the two).
LEAD_SHARE_LOW = 0.10
LEAD_SHARE_HIGH = 0.20
LEAD_SHARE_FRAMES = 87
# Audio processed per block, and the context kept on each side of a block.
BLOCK_SECONDS = 8.0
CONTEXT_SECONDS = 1.0


class Cancelled(Exception):
    """The caller's cancel test answered true."""


def _smooth_step(x, low, high):
    t = np.clip((x - low) / (high - low), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def _median_time(mag, frames):
    return signal.medfilt2d(mag, kernel_size=(1, frames))


def _median_freq(mag, bins):
    return signal.medfilt2d(mag, kernel_size=(bins, 1))


def _lead_mask(mid, side, freqs):
    """Bins that belong to one centred pitch line, 0..1."""
    mag = np.abs(mid)
    centre = np.abs(mid) / (np.abs(mid) + np.abs(side) + 1e-9)
    # Salience of candidate pitches: the summed magnitude at their first
    # eight harmonics, per frame.
    candidates = np.geomspace(VOCAL_LOW_HZ, VOCAL_HIGH_HZ, 72)
    bin_hz = freqs[1]
    harmonics = np.arange(1, 9)
    index = np.rint(np.outer(candidates, harmonics) / bin_hz).astype(int)
    index = np.clip(index, 0, mag.shape[0] - 1)
    weights = 0.85 ** (harmonics - 1)
    salience = np.tensordot(mag[index, :], weights, axes=([1], [0]))   # candidates x frames
    best = np.argmax(salience, axis=0)
    best_f0 = candidates[best]
    total = mag[: index.max() + 1, :].sum(axis=0) + 1e-9
    clarity = salience[best, np.arange(mag.shape[1])] / total
    confidence = _smooth_step(clarity, LEAD_CLARITY_LOW, LEAD_CLARITY_HIGH)
    # A comb around the harmonics of the best pitch, a quarter tone wide.
    ratio = freqs[:, None] / best_f0[None, :]
    nearest = np.maximum(np.rint(ratio), 1.0)
    cents = 1200.0 * np.abs(np.log2(np.maximum(ratio, 1e-6) / nearest))
    comb = np.clip(1.0 - cents / 50.0, 0.0, 1.0) * (ratio >= 0.75) * (nearest <= 24)
    return comb * confidence[None, :] * centre


def _bass_line_mask(mag, freqs):
    """Bins near the harmonics of the strongest low pitch of each frame (a
    bass line plays one note at a time), 0..1."""
    candidates = np.geomspace(BASS_LINE_LOW_HZ, BASS_LINE_HIGH_HZ, 96)
    harmonics = np.arange(1, 7)
    index = np.clip(np.rint(np.outer(candidates, harmonics) / freqs[1]).astype(int), 0, mag.shape[0] - 1)
    salience = np.tensordot(mag[index, :], 0.8 ** (harmonics - 1), axes=([1], [0]))
    f0 = candidates[np.argmax(salience, axis=0)]
    ratio = freqs[:, None] / f0[None, :]
    nearest = np.maximum(np.rint(ratio), 1.0)
    cents = 1200.0 * np.abs(np.log2(np.maximum(ratio, 1e-6) / nearest))
    comb = np.clip(1.0 - cents / BASS_COMB_CENTS, 0.0, 1.0)
    # Low harmonics lie closer together than the window's main lobe is wide:
    # the comb is never narrower than the lobe.
    off = np.abs(freqs[:, None] - nearest * f0[None, :])
    comb = np.maximum(comb, np.clip(1.0 - off / (BASS_COMB_LOBE_BINS * freqs[1]), 0.0, 1.0))
    comb = comb * (ratio >= 0.7)
    # Below the lowest keyboard notes everything pitched is the bass's.
    floor = 1.0 - _smooth_step(freqs, BASS_FLOOR_HZ, BASS_FLOOR_HZ * 1.5)
    return np.maximum(comb, floor[:, None])


def _low_band_hits(mag, freqs):
    """Per frame, 0..1: how surely a hit begins there, from the median rise
    in dB of the low band's bins over the frame before."""
    band = (freqs >= 2 * freqs[1]) & (freqs < KICK_HIGH_HZ)
    level = 20.0 * np.log10(mag[band] + 1e-9)
    rise = np.zeros(mag.shape[1])
    if mag.shape[1] > 1:
        rise[1:] = np.median(level[:, 1:] - level[:, :-1], axis=0)
    return _smooth_step(rise, HIT_RISE_LOW_DB, HIT_RISE_HIGH_DB)


def _masks(left, right, rate, stems):
    """Soft masks (bins x frames) for the stems of one block, summing to one.
    The masks of MONO_STEMS are meant for the mid channel."""
    freqs = np.fft.rfftfreq(N_FFT, 1.0 / rate)
    mid = 0.5 * (left + right)
    side = 0.5 * (left - right)
    # Share of a bin's power in the centre of the stereo image.
    centre = np.abs(mid) ** 2 / (np.abs(mid) ** 2 + np.abs(side) ** 2 + 1e-12)
    mag = np.abs(mid).astype(np.float64)
    harmonic = _median_time(mag, HARMONIC_FRAMES)
    percussive = _median_freq(mag, PERCUSSIVE_BINS)
    # A kick is too narrow in frequency for the median across bins to see it
    # over a held bass note: in the low band, what rises well above the
    # sustained level is a hit as well. The sustained level is also what the
    # next frames hold, so that the start of a note, which goes on, is not
    # taken for a hit, which dies away. The hit's power is what the bin holds
    # beyond the sustained sound's.
    kick_band = 1.0 - _smooth_step(freqs, KICK_HIGH_HZ, KICK_HIGH_HZ * 1.5)
    ahead = ndimage.median_filter(mag, size=(1, KICK_AHEAD_FRAMES),
                                  origin=(0, -(KICK_AHEAD_FRAMES // 2)), mode="nearest")
    held = KICK_RISE * np.maximum(harmonic, ahead)
    # Where the whole low band jumps at once a hit has begun: a bass note
    # that starts with it has barely risen in that frame, so the frame's
    # low band is the hit's and the look-ahead must not count the note's
    # coming level as held.
    # The held level of such a frame counts for less as well.
    hits = _low_band_hits(mag, freqs)
    held = held * (1.0 - hits)[None, :]
    harmonic = harmonic * (1.0 - HIT_HELD_CUT * kick_band[:, None] * hits[None, :])
    rise = np.sqrt(np.maximum(mag * mag - held * held, 0.0))
    # In the low band the median across bins spans a held note's partials
    # and takes a share of it; hits there are found by their rise.
    percussive = percussive * (1.0 - KICK_BAND_MEDIAN_CUT * kick_band[:, None])
    percussive = np.maximum(percussive, kick_band[:, None] * rise)
    h2 = harmonic * harmonic
    p2 = percussive * percussive
    drums = p2 / (h2 + p2 + 1e-12)
    low = 1.0 - _smooth_step(freqs, BASS_LOW_HZ, BASS_HIGH_HZ)
    # Kick and snare sit in the centre: in the low band what is spread
    # across the stereo image is pitched.
    drums = drums * (1.0 - low[:, None] * (1.0 - centre))
    pitched = 1.0 - drums
    bass = pitched * low[:, None] * _bass_line_mask(pitched * mag, freqs) * centre
    upper = pitched - bass
    vocals = upper * _lead_mask(mid, side, freqs)
    # A lead line carries a fair share of the pitched sound around it: where
    # the one pitch takes only a sliver of it (chords, with no lead above
    # them), that sliver is the chords' and the stem stays silent.
    power = np.abs(mid) ** 2
    lead_power = ndimage.uniform_filter1d((vocals * vocals * power).sum(axis=0), LEAD_SHARE_FRAMES, mode="nearest")
    upper_power = ndimage.uniform_filter1d((upper * upper * power).sum(axis=0), LEAD_SHARE_FRAMES, mode="nearest")
    vocals = vocals * _smooth_step(lead_power / (upper_power + 1e-12), LEAD_SHARE_LOW, LEAD_SHARE_HIGH)[None, :]
    other = upper - vocals
    masks = {"drums": drums, "bass": bass, "vocals": vocals}
    if len(stems) > 4:
        # Struck notes: a short-kernel percussive estimate within "other".
        attack = _median_freq(mag, 5)
        sustain = _median_time(mag, 7)
        struck = attack * attack / (attack * attack + sustain * sustain + 1e-12)
        struck = np.clip(2.0 * struck, 0.0, 1.0)
        band = _smooth_step(freqs, 70.0, 110.0) * (1.0 - _smooth_step(freqs, 4000.0, 6000.0))
        piano = other * struck * band[:, None]
        guitar = (other - piano) * 0.8 * band[:, None]
        masks["piano"] = piano
        masks["guitar"] = guitar
        other = other - piano - guitar
    masks["other"] = other
    return masks


def separate(mix, rate, stems=FOUR_STEMS, progress=None, cancelled=None):
    """Separates mix (frames x channels) sampled at rate.

    A float mix (-1..1) gives a dict of stem name -> float32 array (frames x
    2); a 16-bit mix gives 16-bit stems, each rounded, with "other" the mix
    less the rest, so that they add up to the mix exactly (unless a sum
    clips). Mono mixes are taken as two equal channels. progress is called
    with 0..99 as blocks finish; when cancelled() answers true the work stops
    with Cancelled. Memory: the stems and one block's spectra.
    """
    pcm = np.asarray(mix).dtype == np.int16
    mix = np.asarray(mix) if pcm else np.asarray(mix, dtype=np.float32)
    if mix.ndim == 1:
        mix = mix[:, None]
    if mix.shape[1] == 1:
        mix = np.repeat(mix, 2, axis=1)
    mix = mix[:, :2]
    frames = mix.shape[0]
    kind = np.int16 if pcm else np.float32
    result = {name: np.zeros((frames, 2), dtype=kind) for name in stems}
    block = int(BLOCK_SECONDS * rate) // HOP * HOP
    context = int(CONTEXT_SECONDS * rate) // HOP * HOP
    window = signal.get_window("hann", N_FFT)
    starts = list(range(0, max(frames, 1), block))
    for count, start in enumerate(starts):
        if cancelled is not None and cancelled():
            raise Cancelled()
        end = min(frames, start + block)
        lo = max(0, start - context)
        hi = min(frames, end + context)
        piece = mix[lo:hi].astype(np.float32)
        if pcm:
            piece /= 32768.0
        if piece.shape[0] == 0:
            continue
        spectra = []
        for channel in range(2):
            _, _, z = signal.stft(piece[:, channel], fs=rate, window=window, nperseg=N_FFT,
                                  noverlap=N_FFT - HOP, boundary="even", padded=True)
            spectra.append(z)
        masks = _masks(spectra[0], spectra[1], rate, stems)
        keep = slice(start - lo, start - lo + (end - start))
        made = np.zeros((end - start, 2), dtype=np.int32 if pcm else np.float32)
        for name in stems:
            if name == "other":
                continue
            wave = np.zeros((end - start, 2), dtype=np.float32)
            for channel in range(2):
                source = 0.5 * (spectra[0] + spectra[1]) if name in MONO_STEMS else spectra[channel]
                _, y = signal.istft(source * masks[name], fs=rate, window=window,
                                    nperseg=N_FFT, noverlap=N_FFT - HOP, boundary=True)
                y = y[: piece.shape[0]]
                if y.shape[0] < piece.shape[0]:
                    y = np.pad(y, (0, piece.shape[0] - y.shape[0]))
                wave[:, channel] = y[keep]
            if pcm:
                wave = np.clip(np.rint(wave * 32768.0), -32768, 32767)
            result[name][start:end] = wave
            made += result[name][start:end]
        # What the other masks left: the stems then add up to the mix exactly.
        if pcm:
            result["other"][start:end] = np.clip(mix[start:end].astype(np.int32) - made, -32768, 32767)
        else:
            result["other"][start:end] = mix[start:end] - made
        del spectra, masks
        if progress is not None:
            progress(min(99, int(100 * (count + 1) / len(starts))))
    return result

// Pitch axis: frequencies and MIDI pitches to rows of the editor and back on
// the logarithmic, scale (staff-step) and unpitched (log/linear mean) axes,
// note names, and the rows a note part covers.
// Owns gNoteNameTable. The scale axis' row cache and the unpitched row table
// are per thread (the main and the display thread each keep their own), so a
// rebuild on one never meets a lookup on the other.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

#include "document/status_file.h"
#include "document/track_store.h"
#include "view/document_lanes.h"
#include "view/view.h"

// Each entry holds a letter, a flag that is 1 where the next semitone moves to a new letter, and
// the accidental (1 sharp, -1 flat). The flags must add up to 7, because staffStep counts seven
// steps for each full octave and sums the flags for the rest.
NoteNameEntry gNoteNameTable[12] = {
    {'C', 0, 0}, {'C', 1, 1}, {'D', 1, 0}, {'E', 0, -1}, {'E', 1, 0}, {'F', 0, 0},
    {'F', 1, 1}, {'G', 0, 0}, {'G', 1, 1}, {'A', 1, 0}, {'B', 0, -1}, {'B', 1, 0},
};

namespace {

constexpr int32_t kRowCacheSize = 40000;   // rows at 1/16 Hz below 2,500 Hz
// 440 Hz falls in slot 7040. Frequencies less than 1/16 Hz apart can share a slot, and so share
// the row stored there.
constexpr float kRowCacheScale = 16.0f;
constexpr double kLowestPitchHz = 13.75;   // MIDI pitch 9

// Scale-axis rows by trunc(f x 16), -1 empty, for one key of the axis.
struct RowCache {
    int32_t height = -1;
    int32_t lowStep = 0xFF;
    int32_t highStep = 0xFF;
    int32_t key = 0;
    std::unique_ptr<int16_t[]> rows;
};

// Unpitched row table: a frequency per row of the axis it was built for.
struct RowTable {
    std::unique_ptr<float[]> frequencies;
    int32_t size = 0;
    float lowHz = 0.0f;
    float highHz = 0.0f;
    uint32_t generation = 0;
};

thread_local RowCache tRowCache;
thread_local RowTable tRowTable;
// Starts at 1 so that a default RowTable, with generation 0, counts as stale. Each thread compares
// its own table with this counter on its next lookup.
std::atomic<uint32_t> gRowTableGeneration{1};


// Needs hz above 0. For 440 Hz the ratio to 13.75 is 32, which is 5 octaves, so the result is 60 +
// 9 = 69.
double midiPitchOf(double hz) { return 12.0 * std::log2(hz / kLowestPitchHz) + 9.0; }

double frequencyOfMidiPitch(double pitch) { return kLowestPitchHz * std::exp2((pitch - 9.0) / 12.0); }

// Staff step and accidental of a byte pitch with key k (the step wraps as a byte).
uint8_t staffStep(uint8_t note, int32_t key) {
    const int32_t classes = note % 12;
    int32_t step = (note / 12) * 7;
    // Adds one for each letter change between the octave's first semitone and the note. With key
    // 0, note 64 starts at 5 * 7 = 35 and the first four flags (0, 1, 1, 0) bring it to 37.
    for (int32_t i = 0; i < classes; ++i) {
        // The second modulo keeps the index within 0 to 11 for a negative key: -3 becomes 9.
        step += gNoteNameTable[((key + i) % 12 + 12) % 12].nextLetter;
    }
    return static_cast<uint8_t>(step);
}

int8_t accidentalOf(uint8_t note, int32_t key) {
    return gNoteNameTable[((key + note % 12) % 12 + 12) % 12].accidental;
}

// Staff position with the accidental's half step.
float staffPositionOf(uint8_t note, int32_t key) {
    // A sharp and a flat both land midway between two steps. With key 0, note 61 is 35 + 0.5 and
    // note 63 is 37 - 0.5.
    return static_cast<float>(staffStep(note, key)) + 0.5f * static_cast<float>(accidentalOf(note, key));
}

// Callers divide by this, so two equal limits count as one step apart.
int32_t stepSpan(uint8_t lowStep, uint8_t highStep) {
    const int32_t span = static_cast<int32_t>(highStep) - static_cast<int32_t>(lowStep);
    return span != 0 ? span : 1;
}

// The row of the scale axis without the cache.
int32_t scaleRow(float hz, int32_t key, int32_t height, uint8_t lowStep, uint8_t highStep) {
    const auto pitch = static_cast<float>(midiPitchOf(hz));
    const auto note = static_cast<uint8_t>(static_cast<int32_t>(pitch + 0.5f));
    // Distance from the nearest semitone, negative when the pitch lies below it. The sign chooses
    // which neighbour to interpolate towards.
    const float d = pitch - static_cast<float>(note);
    const float t = staffPositionOf(note, key);
    const auto neighbour = static_cast<uint8_t>(d < 0.0f ? note - 1 : note + 1);
    const float tn = staffPositionOf(neighbour, key);
    // Staff distance covered by the semitone the pitch lies in, which is 0.5 or 1 depending on the
    // pair. With key 0, pitch 60.25 gives 35 + 0.5 * 0.25 = 35.125, while pitch 59.75 gives 35 - 1
    // * 0.25 = 34.75.
    const float u = d < 0.0f ? t - tn : tn - t;
    const float position = u * d + t;
    return gAxisTop + height -
           static_cast<int32_t>((position - static_cast<float>(lowStep)) * static_cast<float>(height) /
                                static_cast<float>(stepSpan(lowStep, highStep)));
}

// Row that the scale bisection inverts: the scale axis, or with both flags the
// displayed mean of the scale and the log axis.
int32_t bisectionRow(float hz, const PitchAxis& axis, bool withLog) {
    // Lookup is skipped because a cached row stands for a whole 1/16 Hz slot, while the bisection
    // needs the row of the exact frequency it probes.
    const int32_t scale = scaleAxisY(hz, axis.key, axis.height, axis.lowStep, axis.highStep, true);
    return withLog ? (scale + logAxisY(hz, axis)) / 2 : scale;
}

// Finds a frequency for row y by halving the axis range. Rows count downwards, so lowRow is the
// larger number and lowRow > y > highRow holds once the two end checks have passed. A y beyond
// either end gives that end's limit.
float bisect(int32_t y, const PitchAxis& axis, bool withLog) {
    float low = axis.lowHz;
    float high = axis.highHz;
    int32_t lowRow = bisectionRow(low, axis, withLog);
    int32_t highRow = bisectionRow(high, axis, withLog);
    if (y >= lowRow) {
        return low;
    }
    if (y <= highRow) {
        return high;
    }
    for (int32_t i = 0; i < 64; ++i) {
        const float middle = 0.5f * (low + high);
        const int32_t middleRow = bisectionRow(middle, axis, withLog);
        // A y above the middle row means a higher frequency, so the lower bound moves up.
        if (y < middleRow) {
            low = middle;
            lowRow = middleRow;
        } else {
            high = middle;
            highRow = middleRow;
        }
        const float next = 0.5f * (low + high);
        const int32_t nextRow = bisectionRow(next, axis, withLog);
        // Rows are whole numbers, so the search ends once the midpoint shares a row with a bound,
        // or below when the bounds are less than two rows apart. The 64 rounds are only an upper
        // limit.
        if (nextRow == lowRow || nextRow == highRow) {
            return next;
        }
        if (std::abs(lowRow - highRow) < 2) {
            return next;
        }
    }
    return 0.5f * (low + high);
}

// Rebuilds this thread's unpitched row table for the axis when it is missing,
// stale, or built for other limits or another height.
bool ensureRowTable(const PitchAxis& axis) {
    RowTable& table = tRowTable;
    // Read once before building and stored with the finished table. If the counter is raised
    // during the build, the table keeps the older number and is built again on the next call.
    const uint32_t generation = gRowTableGeneration.load(std::memory_order_acquire);
    // The key and staff steps are not compared, since the table depends only on the log and linear
    // axes.
    if (table.frequencies && table.size == axis.height && table.lowHz == axis.lowHz &&
        table.highHz == axis.highHz && table.generation == generation) {
        return true;
    }
    const int32_t height = axis.height;
    // When memory runs out the old table is dropped too, and pitchAtY falls back to averaging the
    // two inverse formulas.
    std::unique_ptr<float[]> rows(new (std::nothrow) float[static_cast<size_t>(height)]);
    if (!rows) {
        table.frequencies.reset();
        table.size = 0;
        return false;
    }
    // -1 marks a row that has no frequency yet, and the last pass looks for it.
    std::fill(rows.get(), rows.get() + height, -1.0f);
    const int32_t track = resolveTrack(-1);
    float step = track >= 0 ? trackBinWidth(track) : 0.0f;
    if (!(step > 0.0f)) {
        // A quarter of a linear row. A range of 20 to 420 Hz over 400 rows gives 0.25 Hz.
        step = (axis.highHz - axis.lowHz) / static_cast<float>(height * 4);
    }
    // Keeps the scan below moving forward by a usable amount when the bin width is tiny.
    step = std::max(step, 1.0e-3f);
    // The row frequencyToY gives on this axis, from the axis top.
    auto rowOf = [&](float hz) {
        // Row 0 is the axis top, and lowHz itself gives height, one past the last table entry.
        return static_cast<int32_t>((logAxisY(hz, axis) + linearAxisY(hz, axis)) * 0.5) - gAxisTop;
    };
    // Rows between two listed frequencies get the lowest frequency drawn on
    // them (found by bisection: a straight line in hertz misses the log part
    // of the axis by several rows where one step spans many rows).
    auto fillBetween = [&](int32_t fromRow, int32_t toRow, float lowHz, float highHz) {
        for (int32_t r = std::max(fromRow, 0); r < toRow && r < height; ++r) {
            float a = lowHz;
            float b = highHz;
            for (int32_t i = 0; i < 40 && b - a > 1.0e-4f * b; ++i) {
                const float middle = 0.5f * (a + b);
                // Keeps b at a frequency drawn on row r or above it, so b closes in on the lowest
                // frequency that reaches the row. The search stops at a relative width of 0.0001,
                // about 0.1 Hz at 1000 Hz.
                if (rowOf(middle) <= r) {
                    b = middle;
                } else {
                    a = middle;
                }
            }
            rows[r] = b;
        }
    };
    int32_t previousRow = height;
    float previousHz = axis.lowHz;
    // Scans upwards in frequency while the rows fall towards 0. It ends when row 0 is filled, when
    // a step jumps past the top, or at the frequency limit at the end of the loop body.
    for (float hz = axis.lowHz; previousRow > 0; hz += step) {
        const int32_t row = rowOf(hz);
        if (row < 0) {
            // The step passed the top of the axis, so all rows still open up to row 0 are found by
            // bisection.
            fillBetween(0, previousRow, previousHz, hz);
            break;
        }
        if (row < previousRow) {
            if (row < height) {
                rows[row] = hz;
            }
            // Fills the rows a step skipped. Going from row 400 to 397 stores hz in row 397 and
            // bisects for 398 and 399.
            fillBetween(row + 1, previousRow, previousHz, hz);
            previousRow = row;
            previousHz = hz;
        }
        if (hz > axis.highHz * 4.0f + 100000.0f) {
            break;
        }
    }
    // Rows no frequency reached keep the neighbour below.
    float last = axis.lowHz;
    for (int32_t r = height - 1; r >= 0; --r) {
        if (rows[r] < 0.0f) {
            rows[r] = last;
        }
        last = rows[r];
    }
    table.frequencies = std::move(rows);
    table.size = height;
    table.lowHz = axis.lowHz;
    table.highHz = axis.highHz;
    table.generation = generation;
    return true;
}

bool unpitchedTool() { return gToolMode.load() == kToolUnpitched; }

}  // namespace

// Fills the axis from the view limits and returns its length as ln(high / low). The scale, log and
// linear conversions all read the limits set here, so the fields must stay consistent with one
// another.
float computePitchAxis(PitchAxis* axis) {
    const int32_t track = resolveTrack(-1);
    float low = gViewLowFreq;
    float high = gViewHighFreq;
    // A view limit of -1 means it is not set. The track's own limit then applies, or the analysis
    // limit when there is no track.
    if (low == -1.0f) {
        low = track >= 0 ? gTracks[track].lowFrequencyLimit : gAnalysisLowFrequency;
    }
    if (high == -1.0f) {
        high = track >= 0 ? gTracks[track].highFrequencyLimit : gAnalysisHighFrequency;
    }
    // A range that is empty or not positive would divide by zero below.
    if (!(low > 0.0f) || !std::isfinite(low)) {
        // The negated comparison also catches NaN. The low limit is settled first because the high
        // limit's fallback is an octave above it.
        low = 20.0f;
    }
    if (!(high > low) || !std::isfinite(high)) {
        high = low * 2.0f;
    }
    uint8_t lowStep = 0;
    uint8_t highStep = 0;
    int8_t accidental = 0;
    float fraction = 0.0f;
    staffStepOfFrequency(low, 0, &lowStep, &accidental, &fraction);
    staffStepOfFrequency(high, 0, &highStep, &accidental, &fraction);
    // The document lanes, when shown, stand under the axis.
    int32_t height = gViewRect.bottom - gAxisBottomMargin - gAxisTop - gViewRect.top - documentLaneBandHeight();
    if (!unpitchedTool()) {
        // Outside the unpitched tool the axis may grow taller than the window, so that each staff
        // step keeps half of gStaffStepHeight. With a setting of 8, 14 steps need at least 56
        // rows.
        const float staffHeight =
            static_cast<float>(static_cast<int32_t>(highStep) - static_cast<int32_t>(lowStep)) *
            gStaffStepHeight * 0.5f;
        if (staffHeight > static_cast<float>(height)) {
            height = static_cast<int32_t>(staffHeight);
        }
    }
    height = std::clamp(height, kMinAxisHeight, kMaxAxisHeight);
    const float logSpan = std::log(high) - std::log(low);
    axis->height = height;
    axis->lowHz = low;
    axis->highHz = high;
    // Puts lowHz at the bottom and highHz at the top. 600 rows over 20 to 20000 Hz give 600 /
    // 6.908, about 86.9 rows per log unit.
    axis->pixelsPerLogUnit = static_cast<float>(height) / logSpan;
    axis->logLowHz = std::log(low);
    axis->lowStep = lowStep;
    axis->highStep = highStep;
    // The step limits above were worked out with key 0, so the axis starts with the same key.
    axis->key = 0;
    return logSpan;
}

// Averages the rows of the axes switched on in gDisplayFlags, and gives 0 when neither is on.
int32_t frequencyToY(float hz, const PitchAxis& axis) {
    const int32_t flags = gDisplayFlags;
    int32_t sum = 0;
    int32_t count = 0;
    if ((flags & kDisplayScaleAxis) != 0) {
        sum += scaleAxisY(hz, axis.key, axis.height, axis.lowStep, axis.highStep, false);
        ++count;
    }
    if ((flags & kDisplayLogAxis) != 0) {
        if (unpitchedTool()) {
            // For the unpitched tool the log axis is itself the mean of log and linear rows and
            // still counts once. Scale row 100, log row 120 and linear row 140 give (130 + 100) /
            // 2 = 115.
            sum = static_cast<int32_t>((logAxisY(hz, axis) + linearAxisY(hz, axis)) * 0.5 + sum);
        } else {
            sum += logAxisY(hz, axis);
        }
        ++count;
    }
    return count != 0 ? sum / count : 0;
}

int32_t pitchToY(float pitch, const PitchAxis& axis) {
    const int32_t flags = gDisplayFlags;
    int32_t sum = 0;
    int32_t count = 0;
    if ((flags & kDisplayScaleAxis) != 0) {
        // The scale part uses the nearest whole semitone, while the log part below keeps the
        // fraction. Pitch 60.4 is placed on the staff as 60.
        sum += staffStepY(static_cast<int32_t>(std::lround(pitch)), axis.key, axis.height, axis.lowStep,
                          axis.highStep);
        ++count;
    }
    if ((flags & kDisplayLogAxis) != 0) {
        const auto hz = static_cast<float>(frequencyOfMidiPitch(pitch));
        if (unpitchedTool()) {
            sum = static_cast<int32_t>((logAxisY(hz, axis) + linearPitchY(pitch, axis)) * 0.5 + sum);
        } else {
            sum += logAxisY(hz, axis);
        }
        ++count;
    }
    return count != 0 ? sum / count : 0;
}

// Returns -1 for a frequency that is not above 0, NaN included. Frequencies outside the axis
// limits are not clamped and give rows beyond its ends.
int32_t logAxisY(float hz, const PitchAxis& axis) {
    if (!(hz > 0.0f)) {
        return -1;
    }
    return gAxisTop + axis.height -
           static_cast<int32_t>((std::log(hz) - axis.logLowHz) * axis.pixelsPerLogUnit);
}

int32_t midiNoteToY(uint8_t note, const PitchAxis& axis) {
    return logAxisY(static_cast<float>(frequencyOfMidiPitch(note)), axis);
}

int32_t linearAxisY(float hz, const PitchAxis& axis) {
    const float span = axis.highHz - axis.lowHz;
    if (!(span > 0.0f)) {
        return gAxisTop + axis.height;
    }
    return gAxisTop + axis.height -
           static_cast<int32_t>((hz - axis.lowHz) * static_cast<float>(axis.height) / span);
}

int32_t linearPitchY(float pitch, const PitchAxis& axis) {
    return linearAxisY(static_cast<float>(frequencyOfMidiPitch(pitch)), axis);
}

// Answers from this thread's cache where it can. The cache serves one combination of height, steps
// and key at a time, so a lookup with another one empties it. With skipCacheLookup the row is
// computed afresh and the cache is never reset, though the row may still be stored.
int32_t scaleAxisY(float hz, int32_t key, int32_t height, uint8_t lowStep, uint8_t highStep,
                   bool skipCacheLookup) {
    if (!(hz > 0.0f) || !std::isfinite(hz)) {
        return -1;
    }
    RowCache& cache = tRowCache;
    const bool sameKey = cache.height == height && cache.lowStep == lowStep &&
                         cache.highStep == highStep && cache.key == key;
    const float scaled = hz * kRowCacheScale;
    const bool cacheable = scaled > 0.0f && scaled < static_cast<float>(kRowCacheSize);
    if (!skipCacheLookup) {
        if (!sameKey || !cache.rows) {
            if (!cache.rows) {
                // A failed allocation leaves rows null, and each call then computes its row
                // directly.
                cache.rows.reset(new (std::nothrow) int16_t[kRowCacheSize]);
            }
            if (cache.rows) {
                std::fill(cache.rows.get(), cache.rows.get() + kRowCacheSize, int16_t{-1});
            }
            cache.height = height;
            cache.lowStep = lowStep;
            cache.highStep = highStep;
            cache.key = key;
        } else if (cacheable) {
            const int16_t row = cache.rows[static_cast<int32_t>(scaled)];
            if (row != -1) {
                return row;
            }
        }
    }
    const int32_t row = scaleRow(hz, key, height, lowStep, highStep);
    // A row is kept only under the key it was made for.
    const bool keyMatches = cache.height == height && cache.lowStep == lowStep &&
                            cache.highStep == highStep && cache.key == key;
    // -1 marks an empty slot, so a real row of -1 is not stored and is computed each time. Rows
    // that do not fit 16 bits are left out as well.
    if (cacheable && keyMatches && cache.rows && row >= INT16_MIN && row <= INT16_MAX && row != -1) {
        cache.rows[static_cast<int32_t>(scaled)] = static_cast<int16_t>(row);
    }
    return row;
}

// Places a note by its letter alone, so with key 0 notes 60 and 61 share a row. With steps 35 to
// 49 over 280 rows, note 64 (step 37) stands 2 * 280 / 14 = 40 rows above the bottom.
int32_t staffStepY(int32_t note, int32_t key, int32_t height, uint8_t lowStep, uint8_t highStep) {
    const int32_t step = staffStep(static_cast<uint8_t>(note), key);
    return gAxisTop + height - (step - lowStep) * height / stepSpan(lowStep, highStep);
}

int32_t staffPositionY(int32_t step, int32_t height, uint8_t lowStep, uint8_t highStep) {
    return height + gAxisTop - height * (step - lowStep) / stepSpan(lowStep, highStep);
}

// Returns hertz, not a MIDI pitch, and 0 when no axis is shown. The scale axis has no closed
// inverse here and is bisected, the plain log axis is solved directly, and the unpitched axis
// reads this thread's row table.
float pitchAtY(int32_t y, const PitchAxis& axis) {
    const int32_t flags = gDisplayFlags;
    if ((flags & kDisplayScaleAxis) != 0) {
        return bisect(y, axis, (flags & kDisplayLogAxis) != 0 && !unpitchedTool());
    }
    if ((flags & kDisplayLogAxis) == 0) {
        return 0.0f;
    }
    if (!unpitchedTool()) {
        return logAxisFrequency(y, axis);
    }
    if (!ensureRowTable(axis)) {
        return 0.5f * (logAxisFrequency(y, axis) + linearAxisFrequency(y, axis));
    }
    const RowTable& table = tRowTable;
    // Rows above or below the axis take the frequency of the nearest end row.
    return table.frequencies[std::clamp(y - gAxisTop, 0, table.size - 1)];
}

float scaleAxisFrequencyAtY(int32_t y, const PitchAxis& axis) { return bisect(y, axis, false); }

// Solves logAxisY for the frequency: the axis top gives highHz and gAxisTop + height gives lowHz.
float logAxisFrequency(int32_t y, const PitchAxis& axis) {
    return std::exp(static_cast<float>(gAxisTop + axis.height - y) / axis.pixelsPerLogUnit + axis.logLowHz);
}

float linearAxisFrequency(int32_t y, const PitchAxis& axis) {
    // The extra 1 puts lowHz on the last row inside the axis. With 20 to 420 Hz over 400 rows, row
    // 399 from the top gives 20 Hz and row 0 gives 419 Hz.
    return static_cast<float>(gAxisTop + axis.height - y - 1) * (axis.highHz - axis.lowHz) /
               static_cast<float>(axis.height) +
           axis.lowHz;
}

void staffStepOfPitch(int32_t note, int32_t key, uint8_t* step, int8_t* accidental) {
    const auto n = static_cast<uint8_t>(note);
    *step = staffStep(n, key);
    *accidental = accidentalOf(n, key);
}

// Returns the nearest semitone and sets fraction to the signed remainder. 450 Hz is pitch 69.39,
// so note 69 and fraction 0.39. A frequency not above 0 is treated as pitch 0.
uint8_t staffStepOfFrequency(float hz, int32_t key, uint8_t* step, int8_t* accidental,
                             float* fraction) {
    const float pitch = hz > 0.0f ? static_cast<float>(midiPitchOf(hz)) : 0.0f;
    const auto note = static_cast<uint8_t>(static_cast<int32_t>(pitch + 0.5f));
    staffStepOfPitch(note, key, step, accidental);
    *fraction = pitch - static_cast<float>(note);
    return note;
}

void noteName(int32_t note, int32_t transpose, char16_t* out, bool withOctave,
              const NoteNameEntry* table) {
    static const char16_t* const kTwoWayNames[12] = {u"C",  u"C#/Db", u"D",  u"D#/Eb",
                                                     u"E",  u"F",     u"F#/Gb", u"G",
                                                     u"G#/Ab", u"A",  u"A#/Bb", u"B"};
    // The caller's buffer must hold this many units. The longest two-way name with octave -1, such
    // as C#/Db-1, fills seven and leaves one for the terminator.
    constexpr int32_t kNameUnits = 8;
    out[0] = 0;
    const int32_t pitch = note + transpose;
    // A pitch below 0 leaves the empty string set above, and would otherwise give a negative table
    // index.
    if (pitch < 0) {
        return;
    }
    const int32_t pitchClass = pitch % 12;
    char16_t name[kNameUnits] = {};
    if (table != nullptr) {
        name[0] = static_cast<char16_t>(table[pitchClass].letter);
        if (table[pitchClass].accidental == -1) {
            name[1] = u'b';
        } else if (table[pitchClass].accidental == 1) {
            name[1] = u'#';
        }
    } else {
        formatWide(name, kNameUnits, u"%s", kTwoWayNames[pitchClass]);
    }
    if (withOctave) {
        // Octaves are numbered so that pitch 60 is C4 and pitch 0 is C-1.
        formatWide(out, kNameUnits, u"%s%d", name, pitch / 12 - 1);
    } else {
        formatWide(out, kNameUnits, u"%s", name);
    }
}

// Finds the lowest note whose distance to the next semitone is at least twice stepHz. For 10 Hz
// that is note 65 at 349.23 Hz, as the next semitone is 20.77 Hz higher. A step too coarse for all
// the notes gives 128 and 40000 Hz.
int32_t semitoneResolutionNote(float stepHz, float* frequency) {
    static const auto kPitchFrequencies = [] {
        std::array<float, 128> table{};
        for (int32_t i = 0; i < 128; ++i) {
            table[i] = static_cast<float>(frequencyOfMidiPitch(i));
        }
        return table;
    }();
    for (int32_t i = 1; i < 128; ++i) {
        if ((kPitchFrequencies[i] - kPitchFrequencies[i - 1]) * 0.5f >= stepHz) {
            *frequency = kPitchFrequencies[i - 1];
            return i - 1;
        }
    }
    *frequency = 40000.0f;
    return 128;
}

void scaleByVerticalZoom(float* value) {
    const float viewSpan = gViewHighPitch - gViewLowPitch;
    // A document span of 72 semitones with 36 in view gives 2, which is also the cap applied
    // below. An empty view span leaves the value unchanged.
    const float ratio = viewSpan > 0.0f ? (gDocHighPitch - gDocLowPitch) / viewSpan : 1.0f;
    *value *= std::min(ratio, 2.0f);
}

// Only raises the counter, so it can be called from either thread. Each thread rebuilds its own
// table the next time it needs one.
void markRowFrequenciesStale() { gRowTableGeneration.fetch_add(1, std::memory_order_acq_rel); }

// Frees the calling thread's caches only; the other thread's stay as they are.
void clearPitchAxisCaches() {
    tRowCache = RowCache{};
    tRowTable = RowTable{};
}

// The note-body record (writeNoteRecord, readNoteRecord) with the three codes
// used inside it: the pitch-curve byte code, the amplitude byte code and the
// panning run code. F below is recordFormatFlags, N = end - first frame, K =
// N (or 1 for a single-value body with frames, 0 without).
//
//   uint32 marker: 0 = no body (nothing follows), else 672
//   int32 first frame, int32 end frame
//   uint8 M (harmonics, <= 48), M x uint8 layer counts (<= 254 each)
//   uint16 body flags (bit 15 single value); float32 frame period
//   uint8 form (2 single value, 1 per frame); pitch track: one float32, or N
//          values (pitch-curve code with F 0x01)
//   formant track: K float32 (absent with F 0x02)
//   uint8 0; uint32 analysis class; [uint32 body id]; uint32 event id;
//   uint8 amplitude form 0
//   [F 0x20 clear: 96 x float32, uint32 n, n x 2 float32: an old analysis block]
//   per harmonic: uint32 S (= N; 0 ends the block)
//     [F 0x40 clear: uint8 0]; uint8 harmonic number
//     amplitudes: per layer N x uint16 (F 0x08: uint16 peak and the byte code)
//     [F 0x04 clear: S x 2 uint16]
//     uint8 phase form; 1: per layer N x uint32 phase pairs
//     uint8 panning form; 1: per layer N x int16 (F 0x200: the run code)
//     uint8 frequency form (0 none, 1 per frame, 2 single value); per layer
//          one float32 or N values (pitch-curve code with F 0x01)
//   float32 inharmonicity; int32 harmonic-set id
//
// Version history of the record (the reader takes every one):
//   below 53  no per-harmonic frequencies (computed from the pitch track)
//   54, 55    a byte block after each harmonic
//   below 57  16-bit (or 8-bit) phase angles; 57 phase pairs
//   below 58  no pitch form byte and no single-value forms
//   below 60  frequencies of the first layer only
//   below 61  one layer count for every harmonic and a byte per harmonic
//   below 62  body flags after the timbre candidates; formant track of N
//   below 66  8-bit body panning; below 74 a formant divisor
//   below 76  one body-wide panning track; 76 pannings per harmonic
//   below 77  uint16 amplitudes only; 77 amplitude form byte
//   below 86  no event id; below 87 no harmonic-set id
//   below 92  body flags masked with 0xE7CB
//   below 95  old flag bits stand for two effects
//   up to 100 timbre candidates and the effect list inside the record
//   below 108 no frame period
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/document_file.h"
#include "document/document_file_internal.h"
#include "document/document_internal.h"
#include "document/note_body.h"
#include "document/pitch_adjustments.h"
#include "document/record_families.h"

namespace {

// Body flags that versions below 92 may carry with other meanings.
constexpr uint16_t kOldBodyFlagMask = 0xE7CB;
// Units of the pitch-curve code: one step is a frequency ratio of 1 + 0.12 / 1024.
constexpr double kPitchStepRatio = 0.12 / 1024.0;
constexpr double kPitchStepsPerRatio = 1024.0 / 0.12;
// A step that the code cannot hold (a value or the reference not above 0).
constexpr double kUncodableStep = 128.0 * 1024.0;
// Longest run of the pitch-curve and amplitude codes, and of the panning code.
constexpr int32_t kMaxCodeRun = 64;
constexpr int32_t kMaxPanningRun = 254;
// Shortest panning run worth its three bytes.
constexpr int32_t kMinPanningRun = 3;
// The panning run marker; as a value it stands for "unset" and is written as 0.
constexpr int16_t kPanningRunMarker = -32768;
// Old phase angles: 65535 units per turn.
constexpr double kOldPhaseUnitsPerRadian = 10430.21875;
constexpr double kTwoPi = 6.283185307179586;
// Floats of the old analysis block: 48 and 48.
constexpr uint64_t kOldAnalysisFloats = 96;

// Bodies whose arrays would be absurd are refused before they are allocated:
// at most 2^27 layer frames (1.6 GB of arrays), at most 64 per byte the file
// still holds (the densest codes stand for 64 frames with one byte), and no
// more than the input's budget for all its bodies together.
constexpr int64_t kMaxBodyCells = int64_t{1} << 27;
constexpr uint64_t kCellsPerFileByte = 64;
constexpr uint64_t kCellAllowance = 4096;

bool plausibleCells(const RecordInput& input, int64_t cells) {
    const uint64_t n = static_cast<uint64_t>(cells);
    return cells <= kMaxBodyCells && n <= input.bytesLeft * kCellsPerFileByte + kCellAllowance &&
           n <= input.cellBudget;
}

// Clamps a decoded amplitude into 0..65535.
uint16_t clampAmplitude(int64_t value) {
    return static_cast<uint16_t>(std::clamp<int64_t>(value, 0, 0xFFFF));
}

// A float amplitude of amplitude form 1, truncated into the uint16 range.
uint16_t amplitudeOfFloat(float value) {
    if (!(value > 0.0f)) {
        return 0;   // also NaN
    }
    return value >= 65535.0f ? uint16_t{0xFFFF} : static_cast<uint16_t>(value);
}

// ---------------------------------------------------------------------------
// Pitch-curve code
// ---------------------------------------------------------------------------

// Step of x against the reference r in code units (signed); kUncodableStep
// when one of them is not above 0 and they are not both 0.
double pitchStep(float x, float r) {
    if (x > 0.0f && r > 0.0f) {
        const double high = std::max(x, r);
        const double low = std::min(x, r);
        const double s = (high / low - 1.0) * kPitchStepsPerRatio;
        return x < r ? -s : s;
    }
    return x == 0.0f && r == 0.0f ? 0.0 : kUncodableStep;
}

// s rounded half away from zero with the given bias; 32 (not codable) when large.
int32_t roundedStep(double s, double bias) {
    const double magnitude = std::fabs(s) + bias;
    if (!(magnitude < 32.0)) {
        return 32;
    }
    const int32_t u = static_cast<int32_t>(magnitude);
    return s < 0.0 ? -u : u;
}

void writeRawCurve(std::vector<uint8_t>& out, float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    for (int32_t b = 0; b < 4; ++b) {
        out.push_back(static_cast<uint8_t>(bits >> (8 * b)));
    }
}

float stepped(float r, int32_t units, bool down) {
    const double factor = 1.0 + units * kPitchStepRatio;
    return static_cast<float>(down ? r / factor : r * factor);
}

// ---------------------------------------------------------------------------
// Amplitude code
// ---------------------------------------------------------------------------

// Output of the codes, reused by every call on a thread.
thread_local std::vector<uint8_t> tCodeBuffer;

void writeCodedAmplitudes(FILE* file, const uint16_t* values, int32_t n) {
    uint16_t peak = 0;
    for (int32_t i = 0; i < n; ++i) {
        peak = std::max(peak, values[i]);
    }
    writeU16LE(file, peak);
    if (peak == 0 || n == 0) {
        return;
    }
    std::vector<uint8_t>& out = tCodeBuffer;
    out.clear();
    const auto absolute = [&](uint16_t v) { return static_cast<uint8_t>(int64_t{v} * 255 / peak); };
    int64_t reference = values[0];
    out.push_back(absolute(values[0]));
    for (int32_t i = 1; i < n;) {
        const int64_t v = values[i];
        const int64_t d = std::llabs(reference - v) * 255 / peak;
        if (d > 31) {
            out.push_back(0x80);
            out.push_back(absolute(values[i]));
            reference = v;
            ++i;
        } else if (d != 0) {
            out.push_back(static_cast<uint8_t>(d + (v < reference ? 0x20 : 0)));
            ++i;
        } else {
            int32_t run = 1;
            // Later frames join while they are within one unit of the reference.
            while (i + run < n && run < kMaxCodeRun &&
                   std::fabs(static_cast<double>(reference - values[i + run])) * 255.0 / peak <
                       1.0) {
                ++run;
            }
            out.push_back(static_cast<uint8_t>(0x40 + run - 1));
            i += run;
        }
    }
    writeBytes(file, out.data(), out.size());
}

// Decodes frames [0, stored) of one layer; the rest of the row stays 0.
bool readCodedAmplitudes(RecordInput& input, uint16_t* row, int32_t stored) {
    const int64_t peak = input.u16();
    if (peak == 0 || stored == 0) {
        return !input.failed;
    }
    const auto absolute = [&](uint8_t a) -> uint16_t {
        const int64_t product = int64_t{a} * peak;
        return product > 0xFEFF00 ? uint16_t{0xFFFF} : static_cast<uint16_t>(product / 255);
    };
    int64_t reference = absolute(input.u8());
    row[0] = static_cast<uint16_t>(reference);
    int32_t i = 1;
    while (i < stored && !input.failed) {
        const uint8_t b = input.u8();
        if (b < 0x40) {
            const int64_t delta = peak * (b & 0x1F) / 255;
            row[i++] = clampAmplitude((b & 0x20) != 0 ? reference - delta : reference + delta);
        } else if (b < 0x80) {
            const int32_t run = std::min((b & 0x3F) + 1, stored - i);
            std::fill(row + i, row + i + run, static_cast<uint16_t>(reference));
            i += run;
        } else if (b < 0xC0) {
            reference = absolute(input.u8());
            row[i++] = static_cast<uint16_t>(reference);
        } else {
            const int64_t first = peak * ((b & 3) + 1) / 255;
            const int64_t second = ((b >> 3) & 3) * peak / 255;
            row[i++] = clampAmplitude((b & 4) != 0 ? reference - first : reference + first);
            if (i < stored) {
                const bool down = (b & 0x20) != 0;
                row[i++] = clampAmplitude(down ? reference - second : reference + second);
            }
        }
    }
    return !input.failed;
}

// ---------------------------------------------------------------------------
// Panning run code
// ---------------------------------------------------------------------------

int16_t storedPanning(int16_t value) { return value == kPanningRunMarker ? int16_t{0} : value; }

void writePanningRow(FILE* file, const int16_t* row, int32_t n, bool runs) {
    std::vector<uint8_t>& out = tCodeBuffer;
    out.clear();
    const auto put16 = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    bool haveLast = false;
    int16_t last = 0;
    for (int32_t i = 0; i < n;) {
        const int16_t v = storedPanning(row[i]);
        if (!runs || !haveLast || v != last) {
            put16(static_cast<uint16_t>(v));
            last = v;
            haveLast = true;
            ++i;
            continue;
        }
        int32_t run = 1;
        while (i + run < n && run < kMaxPanningRun && storedPanning(row[i + run]) == last) {
            ++run;
        }
        if (run < kMinPanningRun) {
            put16(static_cast<uint16_t>(v));
            ++i;
        } else {
            put16(static_cast<uint16_t>(kPanningRunMarker));
            out.push_back(static_cast<uint8_t>(run));
            i += run;
        }
    }
    writeBytes(file, out.data(), out.size());
}

// n values of int16 (runs: the run code); a run never reaches past the row.
bool readPanningRow(RecordInput& input, int16_t* row, int32_t n, bool runs) {
    if (!runs) {
        return input.read(row, static_cast<uint64_t>(n) * 2);
    }
    int16_t last = kPanningRunMarker;
    for (int32_t i = 0; i < n && !input.failed;) {
        const int16_t v = input.i16();
        if (v == kPanningRunMarker) {
            const int32_t run = std::min<int32_t>(input.u8(), n - i);
            std::fill(row + i, row + i + run, last);
            i += run;
        } else {
            row[i++] = v;
            last = v;
        }
    }
    return !input.failed;
}

// The body-wide panning track of versions below 76 (N frames).
bool readOldPanningTrack(RecordInput& input, int16_t* track, int32_t n, int32_t version,
                         bool runs) {
    if (version >= 66) {
        return readPanningRow(input, track, n, runs);
    }
    int8_t last = -128;
    for (int32_t i = 0; i < n && !input.failed;) {
        const int8_t v = static_cast<int8_t>(input.u8());
        if (runs && v == -128) {
            const int32_t run = std::min<int32_t>(input.u8(), n - i);
            std::fill(track + i, track + i + run, static_cast<int16_t>(last * 256));
            i += run;
        } else {
            track[i++] = static_cast<int16_t>(v * 256);
            last = v;
        }
    }
    return !input.failed;
}

// One phase pair of versions below 57 from a 16-bit angle.
uint32_t phasePairOfAngle(uint32_t angle) {
    double theta = std::fmod(angle / kOldPhaseUnitsPerRadian, kTwoPi);
    if (theta < 0.0) {
        theta += kTwoPi;
    }
    const uint32_t q = static_cast<uint32_t>(theta * 10000.0 + 0.5001);
    return q + q * 65536u;
}

int64_t totalLayers(const NoteBody& body, int32_t harmonics) {
    int64_t total = 0;
    for (int32_t h = 0; h < harmonics; ++h) {
        total += body.layerCounts[h];
    }
    return total;
}

// Tracks and storage for N frames and the body's harmonic and layer counts.
bool allocateRecordArrays(NoteBody& body, int32_t frames, int32_t harmonics) {
    const int32_t values = frames <= 0 ? 0 : (body.isSingleValue() ? 1 : frames);
    body.pitchTrack = allocateZeroedArray<float>(static_cast<size_t>(values));
    body.formantTrack = allocateZeroedArray<float>(static_cast<size_t>(values));
    if (body.pitchTrack == nullptr || body.formantTrack == nullptr) {
        return false;
    }
    if (!body.allocateHarmonics(harmonics, frames, values)) {
        return false;
    }
    body.harmonicCount = static_cast<uint8_t>(harmonics);
    return true;
}

// The current layout of one harmonic (see the table at the top).
void writeHarmonic(FILE* file, const NoteBody& body, int32_t h, uint32_t flags) {
    const int32_t n = std::max(body.frameCount(), 0);
    const int32_t v = body.valueCount();
    const HarmonicArrays* arrays = body.harmonics[h];
    const int32_t layers = body.layerCounts[h];
    if (arrays == nullptr || n == 0) {
        writeU32LE(file, 0);
        return;
    }
    writeU32LE(file, static_cast<uint32_t>(n));
    if ((flags & kFormatNoHarmonicSpare) == 0) {
        writeFileByte(file, 0);
    }
    writeFileByte(file, arrays->harmonicNumber);
    for (int32_t k = 0; k < layers; ++k) {
        const uint16_t* row = arrays->amplitudes + static_cast<int64_t>(k) * n;
        if ((flags & kFormatCodedAmplitudes) != 0) {
            writeCodedAmplitudes(file, row, n);
        } else {
            writeBytes(file, row, static_cast<uint64_t>(n) * 2);
        }
    }
    if ((flags & kFormatNoFramePairs) == 0) {
        for (int32_t i = 0; i < 2 * n; ++i) {
            writeU16LE(file, 0);
        }
    }
    writeFileByte(file, arrays->phasePairs != nullptr ? 1 : 0);
    if (arrays->phasePairs != nullptr) {
        writeBytes(file, arrays->phasePairs, static_cast<uint64_t>(layers) * n * 4);
    }
    writeFileByte(file, arrays->pannings != nullptr ? 1 : 0);
    if (arrays->pannings != nullptr) {
        for (int32_t k = 0; k < layers; ++k) {
            writePanningRow(file, arrays->pannings + static_cast<int64_t>(k) * n, n,
                            (flags & kFormatPanningRuns) != 0);
        }
    }
    if (arrays->frequencies == nullptr) {
        writeFileByte(file, 0);
        return;
    }
    const bool single = body.isSingleValue();
    writeFileByte(file, single ? 2 : 1);
    for (int32_t k = 0; k < layers; ++k) {
        const float* row = arrays->frequencies + static_cast<int64_t>(k) * v;
        if (single) {
            writeFloatLE(file, row[0]);
        } else {
            writePitchCurve(file, row, n, flags);
        }
    }
}

// Harmonic h of a record being read; the storage is allocated and zeroed.
// layers is the harmonic's count in this record (older versions lower it).
bool readHarmonic(RecordInput& input, NoteBody& body, int32_t h, int32_t layers, int32_t version,
                  uint32_t flags, bool floatAmplitudes) {
    const int32_t n = body.frameCount();
    const int32_t v = body.valueCount();
    HarmonicArrays& arrays = *body.harmonics[h];
    const uint32_t storedWord = input.u32();
    if (input.failed || storedWord > static_cast<uint32_t>(n)) {
        return input.fail();
    }
    const int32_t stored = static_cast<int32_t>(storedWord);
    if (stored == 0) {
        arrays.harmonicNumber = static_cast<uint8_t>(h + 1);
        return true;
    }
    if ((flags & kFormatNoHarmonicSpare) == 0) {
        input.u8();
    }
    arrays.harmonicNumber = input.u8();

    // Amplitudes.
    for (int32_t k = 0; k < layers; ++k) {
        uint16_t* row = arrays.amplitudes + static_cast<int64_t>(k) * n;
        if ((flags & kFormatCodedAmplitudes) != 0) {
            if (!readCodedAmplitudes(input, row, stored)) {
                return false;
            }
        } else if (floatAmplitudes) {
            for (int32_t i = 0; i < stored; ++i) {
                row[i] = amplitudeOfFloat(input.f32());
            }
        } else if (!input.read(row, static_cast<uint64_t>(stored) * 2)) {
            return false;
        }
    }
    if ((flags & kFormatNoFramePairs) == 0 && !input.skip(static_cast<uint64_t>(stored) * 4)) {
        return false;
    }

    // Phase pairs.
    const uint8_t phaseForm = input.u8();
    if (phaseForm != 0) {
        const int32_t entries = version >= 58 && phaseForm == 2 ? 1 : n;
        const int32_t read = std::min(entries, stored);
        for (int32_t k = 0; k < layers; ++k) {
            uint32_t* row = arrays.phasePairs + static_cast<int64_t>(k) * n;
            if (version >= 57) {
                if (!input.read(row, static_cast<uint64_t>(read) * 4)) {
                    return false;
                }
                continue;
            }
            for (int32_t i = 0; i < read; ++i) {
                uint32_t angle = 0;
                if ((flags & kFormatBytePhases) != 0) {
                    const uint8_t b = input.u8();
                    angle = b == 255 ? 0xFFFFu : uint32_t{b} * 256;
                } else {
                    angle = input.u16();
                }
                row[i] = phasePairOfAngle(angle);
            }
        }
    }

    // Pannings.
    if (version >= 76 && input.u8() != 0) {
        for (int32_t k = 0; k < layers; ++k) {
            if (!readPanningRow(input, arrays.pannings + static_cast<int64_t>(k) * n, n,
                                (flags & kFormatPanningRuns) != 0)) {
                return false;
            }
        }
    }

    // Frequencies.
    if (version >= 53) {
        const uint8_t form = input.u8();
        const int32_t readLayers = version < 60 ? std::min(layers, 1) : layers;
        if (form == 2 && version >= 58) {
            for (int32_t k = 0; k < readLayers; ++k) {
                const float value = input.f32();
                std::fill_n(arrays.frequencies + static_cast<int64_t>(k) * v, std::min(stored, v),
                            value);
            }
        } else if (form != 0) {
            for (int32_t k = 0; k < readLayers; ++k) {
                if (!readPitchCurve(input, arrays.frequencies + static_cast<int64_t>(k) * v, stored,
                                    flags, body.isSingleValue())) {
                    return false;
                }
            }
        }
    } else {
        input.f32();
    }
    if ((version == 54 || version == 55) && input.u8() != 0) {
        input.skip(static_cast<uint64_t>(stored));
    }
    return !input.failed;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pitch curves
// ---------------------------------------------------------------------------

void writePitchCurve(FILE* file, const float* values, int32_t count, uint32_t formatFlags) {
    if (count <= 0) {
        return;
    }
    if ((formatFlags & kFormatCodedPitch) == 0) {
        writeBytes(file, values, static_cast<uint64_t>(count) * 4);
        return;
    }
    std::vector<uint8_t>& out = tCodeBuffer;
    out.clear();
    float reference = 0.0f;
    const auto setReference = [&](float x) { reference = x > 0.0f ? x : 0.0f; };
    writeRawCurve(out, values[0]);
    setReference(values[0]);
    for (int32_t i = 1; i < count;) {
        const float x = values[i];
        const int32_t u = roundedStep(pitchStep(x, reference), 0.5);
        const int32_t magnitude = std::abs(u);
        if (magnitude >= 32) {
            out.push_back(0x80);
            writeRawCurve(out, x);
            setReference(x);
            ++i;
        } else if (u == 0) {
            int32_t run = 1;
            while (i + run < count && run < kMaxCodeRun &&
                   roundedStep(pitchStep(values[i + run], reference), 0.5001) == 0) {
                ++run;
            }
            out.push_back(static_cast<uint8_t>(0x40 + run - 1));
            i += run;
        } else {
            int32_t u2 = 32;
            if (magnitude <= 4 && i + 1 < count && values[i + 1] > 0.0f) {
                u2 = roundedStep(pitchStep(values[i + 1], reference), 0.5001);
            }
            if (std::abs(u2) <= 3) {
                out.push_back(static_cast<uint8_t>(0xC0 + (magnitude - 1) + (u < 0 ? 4 : 0) +
                                                   8 * std::abs(u2) + (u2 < 0 ? 0x20 : 0)));
                i += 2;
            } else {
                out.push_back(static_cast<uint8_t>(magnitude + (u < 0 ? 0x20 : 0)));
                ++i;
            }
        }
    }
    writeBytes(file, out.data(), out.size());
}

bool readPitchCurve(RecordInput& input, float* values, int32_t count, uint32_t formatFlags,
                    bool singleValue) {
    if (count <= 0) {
        return !input.failed;
    }
    if ((formatFlags & kFormatCodedPitch) == 0) {
        if (singleValue) {
            for (int32_t i = 0; i < count; ++i) {
                values[0] = input.f32();
            }
            return !input.failed;
        }
        return input.read(values, static_cast<uint64_t>(count) * 4);
    }
    float reference = input.f32();
    values[0] = reference;
    if (singleValue) {
        // Only the leading raw value counts; the code bytes after it are dropped.
        return input.skip(static_cast<uint64_t>(count) - 1);
    }
    int32_t i = 1;
    while (i < count && !input.failed) {
        const uint8_t b = input.u8();
        if (b < 0x40) {
            values[i++] = stepped(reference, b & 0x1F, (b & 0x20) != 0);
        } else if (b < 0x80) {
            const int32_t run = std::min((b & 0x3F) + 1, count - i);
            std::fill(values + i, values + i + run, reference);
            i += run;
        } else if (b < 0xC0) {
            reference = input.f32();
            values[i++] = reference;
        } else {
            values[i++] = stepped(reference, (b & 3) + 1, (b & 4) != 0);
            if (i < count) {
                values[i++] = stepped(reference, (b >> 3) & 3, (b & 0x20) != 0);
            }
        }
    }
    return !input.failed;
}

// ---------------------------------------------------------------------------
// Note-body records
// ---------------------------------------------------------------------------

void writeNoteRecord(FILE* file, const NoteBody* body, uint32_t formatFlags, bool withBodyId) {
    if (body == nullptr) {
        writeU32LE(file, 0);
        return;
    }
    const NoteBody& b = *body;
    const int32_t n = std::max(b.frameCount(), 0);
    const int32_t v = b.valueCount();
    const bool single = b.isSingleValue();
    const int32_t harmonics = std::min<int32_t>(b.harmonicCount, kMaxHarmonics);
    writeU32LE(file, kNoteBodyRecordMarker);
    writeI32LE(file, b.firstFrame);
    writeI32LE(file, b.endFrame);
    writeFileByte(file, harmonics);
    writeBytes(file, b.layerCounts, static_cast<uint64_t>(harmonics));
    writeU16LE(file, b.flags);
    writeFloatLE(file, b.framePeriod);
    writeFileByte(file, single ? 2 : 1);
    if (single) {
        writeFloatLE(file, v > 0 && b.pitchTrack != nullptr ? b.pitchTrack[0] : 0.0f);
    } else if (b.pitchTrack != nullptr) {
        writePitchCurve(file, b.pitchTrack, n, formatFlags);
    } else {
        writePitchCurve(file, std::vector<float>(static_cast<size_t>(n), 0.0f).data(), n,
                        formatFlags);
    }
    if ((formatFlags & kFormatNoFormantTrack) == 0) {
        if (b.formantTrack != nullptr) {
            writeBytes(file, b.formantTrack, static_cast<uint64_t>(v) * 4);
        } else {
            for (int32_t i = 0; i < v; ++i) {
                writeFloatLE(file, 0.0f);
            }
        }
    }
    writeFileByte(file, 0);
    writeI32LE(file, b.analysisClass);
    if (withBodyId) {
        writeI32LE(file, b.bodyId);
    }
    writeI32LE(file, b.eventId);
    writeFileByte(file, 0);
    if ((formatFlags & kFormatNoAnalysisBlock) == 0) {
        for (uint64_t i = 0; i < kOldAnalysisFloats; ++i) {
            writeFloatLE(file, 0.0f);
        }
        writeU32LE(file, 0);
    }
    for (int32_t h = 0; h < harmonics; ++h) {
        writeHarmonic(file, b, h, formatFlags);
    }
    writeFloatLE(file, b.inharmonicity);
    writeI32LE(file, b.setId);
}

bool readNoteRecord(RecordInput& input, NoteBody* body, int32_t version, uint32_t formatFlags,
                    bool withBodyId) {
    NoteBody& b = *body;
    if (input.u32() == 0) {
        b.firstFrame = -1;
        return !input.failed;
    }
    b.firstFrame = input.i32();
    b.endFrame = input.i32();
    const int64_t frames = int64_t{b.endFrame} - b.firstFrame;

    // Harmonic layout.
    int32_t harmonics = 0;
    std::fill(std::begin(b.layerCounts), std::end(b.layerCounts), uint8_t{0});
    if (version >= 61) {
        harmonics = input.u8();
        if (harmonics > kMaxHarmonics) {
            return input.fail();
        }
        input.read(b.layerCounts, static_cast<uint64_t>(harmonics));
    } else {
        const uint8_t common = input.u8();
        std::fill(std::begin(b.layerCounts), std::end(b.layerCounts), common);
        harmonics = input.u8();
    }
    if (input.failed || harmonics > kMaxHarmonics || frames < 0) {
        return input.fail();
    }
    for (int32_t h = 0; h < harmonics; ++h) {
        if (b.layerCounts[h] > kMaxLayersPerHarmonic) {
            return input.fail();
        }
    }
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX));
    const int64_t cells = totalLayers(b, harmonics) * frames;
    if (!plausibleCells(input, frames) || !plausibleCells(input, cells)) {
        return input.fail();
    }
    input.cellBudget -= static_cast<uint64_t>(std::max(cells, frames));

    if (version >= 62) {
        b.flags = input.u16();
        if (version < 92) {
            b.flags &= kOldBodyFlagMask;
        }
    }
    if (version >= 108) {
        b.framePeriod = input.f32();
    }
    if (input.failed || !allocateRecordArrays(b, n, harmonics)) {
        return false;
    }
    int32_t v = b.valueCount();
    bool single = b.isSingleValue();

    // Pitch and formant tracks.
    const uint8_t pitchForm = version >= 58 ? input.u8() : 1;
    if (pitchForm == 2) {
        std::fill_n(b.pitchTrack, std::min(n, v), input.f32());
    } else if (pitchForm != 0 && !readPitchCurve(input, b.pitchTrack, n, formatFlags, single)) {
        return false;
    }
    if ((formatFlags & kFormatNoFormantTrack) != 0) {
        std::copy_n(b.pitchTrack, std::min(n, v), b.formantTrack);
    } else if (version < 62) {
        for (int32_t i = 0; i < n; ++i) {
            const float value = input.f32();
            if (i < v) {
                b.formantTrack[i] = value;
            }
        }
    } else if (!input.read(b.formantTrack, static_cast<uint64_t>(v) * 4)) {
        return false;
    }

    // The body-wide panning of old versions is spread over every layer later.
    std::vector<int16_t> oldPanning;
    if (version < 76) {
        oldPanning.assign(static_cast<size_t>(n), 0);
        if (!readOldPanningTrack(input, oldPanning.data(), n, version,
                                 (formatFlags & kFormatPanningRuns) != 0)) {
            return false;
        }
    }
    if (version <= 100 && !readTimbreCandidates(input, &b, version)) {
        return false;
    }
    input.u8();
    if (version < 62) {
        // The flags come after the tracks here: a single-value body was laid
        // out per frame and takes its single-value layout now.
        const uint16_t flags = input.u16() & kOldBodyFlagMask;
        b.flags = flags & static_cast<uint16_t>(~kBodyFlagSingleValue);
        if ((flags & kBodyFlagSingleValue) != 0 && !b.resize(-1, 255, nullptr, 0.0f, 1)) {
            return false;
        }
        b.flags = static_cast<uint16_t>(flags | (b.flags & kBodyFlagExpanded));
        v = b.valueCount();
        single = b.isSingleValue();
    }
    b.analysisClass = input.i32();
    if (withBodyId) {
        b.bodyId = input.i32();
    }
    b.eventId = version >= 86 ? input.i32() : 0;
    const bool floatAmplitudes = version >= 77 && input.u8() != 0;
    if ((formatFlags & kFormatNoAnalysisBlock) == 0) {
        input.skip(kOldAnalysisFloats * 4);
        const uint32_t pairs = input.u32();
        input.skip(uint64_t{pairs} * 8);
    }
    if (version < 74) {
        const float divisor = input.f32();
        if (divisor != 0.0f && !single) {
            divideFormantTrack(&b, divisor);
        }
    }
    if (input.failed) {
        return false;
    }

    // Harmonics. Versions below 61 may lower a harmonic's layer count: the
    // body is laid out again at the end.
    uint8_t counts[kMaxHarmonics];
    std::memcpy(counts, b.layerCounts, sizeof(counts));
    bool lowered = false;
    for (int32_t h = 0; h < harmonics; ++h) {
        if (version < 61) {
            const uint8_t c = input.u8();
            const uint8_t kept = std::min<uint8_t>(counts[h], static_cast<uint8_t>((c & 7) + 1));
            lowered = lowered || kept != counts[h];
            counts[h] = kept;
        }
        if (!readHarmonic(input, b, h, counts[h], version, formatFlags, floatAmplitudes)) {
            return false;
        }
    }
    b.inharmonicity = input.f32();
    if (version <= 52) {
        const float inharmonicity = b.inharmonicity;
        for (int32_t h = 0; h < harmonics; ++h) {
            HarmonicArrays& arrays = *b.harmonics[h];
            const float m = arrays.harmonicNumber;
            const float stretch =
                inharmonicity > 0.0f ? (m * m - 1.0f) * inharmonicity + 1.0f : 1.0f;
            for (int32_t k = 0; k < counts[h]; ++k) {
                float* row = arrays.frequencies + static_cast<int64_t>(k) * v;
                for (int32_t j = 0; j < std::min(n, v); ++j) {
                    row[j] = m * b.pitchTrack[j] * stretch;
                }
            }
        }
    }
    if (!oldPanning.empty()) {
        for (int32_t h = 0; h < harmonics; ++h) {
            for (int32_t k = 0; k < counts[h]; ++k) {
                std::copy(oldPanning.begin(), oldPanning.end(),
                          b.harmonics[h]->pannings + static_cast<int64_t>(k) * n);
            }
        }
    }
    if (version <= 100 &&
        !readEffectList(input, &b.effects, nullptr, &b.effectCount, &b.effectCapacity,
                        kEffectListBody, version)) {
        return false;
    }
    if (version < 95 && !appendOldBodyFlagEffects(b)) {
        return false;
    }
    b.setId = version >= 87 ? input.i32() : -1;
    if (input.failed) {
        return false;
    }
    if (lowered) {
        uint8_t numbers[kMaxHarmonics];
        for (int32_t h = 0; h < harmonics; ++h) {
            numbers[h] = b.harmonics[h]->harmonicNumber;
        }
        if (!b.resize(-1, 255, counts, 0.0f, -1)) {
            return false;
        }
        for (int32_t h = 0; h < harmonics; ++h) {
            b.harmonics[h]->harmonicNumber = numbers[h];
        }
    }
    return true;
}

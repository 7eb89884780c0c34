// The short value texts of effect parameters shown on the catalogue's
// sliders and on the effect handles.
#include <cmath>
#include <cstdint>

#include "document/effect_instances.h"
#include "document/track_store.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_engine.h"
#include "editing/effect_types.h"
#include "utils/utils.h"
#include "view/current_effect.h"
#include "view/view.h"

namespace {

// Turns a slider position x from 0 to 1 into a short text with its unit. formatEffectValue settles
// which parameter index applies, scales x by that parameter's limit and lets the effect type
// choose the wording; note lengths go through formatNoteValue, which scales x itself. Texts are
// cut to kEffectValueTextLength units, so callers must supply a buffer of at least that size.
constexpr float kPi = 3.14159265f;
constexpr size_t kTextUnits = kEffectValueTextLength;

// "+fmt" at or above the middle, "fmt" below (negative values bring their sign).
void signedText(char16_t* text, float x, float value, const char16_t* plus, const char16_t* minus) {
    formatWide(text, kTextUnits, x >= 0.5f ? plus : minus, static_cast<double>(value));
}

// Halves move away from zero on both sides, so 2.5 gives 3 and -2.5 gives -3.
int32_t roundHalfAway(float v) { return static_cast<int32_t>(std::lround(v)); }

int32_t currentBeatsPerBar() {
    // Loaded once, so the slot that is checked is the slot that is used. An invalid slot falls
    // back to the first track, and a numerator of zero or less to 4 beats.
    int32_t slot = gCurrentTrack.load();
    if (slot < 0 || slot >= gTrackCount) {
        slot = 0;
    }
    const int32_t beats = gTracks[slot].timeSigNumerator;
    return beats > 0 ? beats : 4;
}

// Types with two parameters (by their descriptors); the others take index 0's text at every index.
bool oneParameterType(uint16_t type) {
    ParamDescriptor descriptors[kMaxCatalogueParameters];
    return defaultParamDescriptors(type, descriptors) < 2;
}

}  // namespace

// Each step down from the top halves the note. With range 5 and 4 beats, x = 1 gives "1/4" and x =
// 0.6 rounds to step 3, two below the top, so "1/16". Step 0 leaves the text empty.
void formatNoteValue(char16_t* text, float x, float range) {
    text[0] = 0;
    const int32_t c = static_cast<int32_t>(x * range + 0.5f);
    if (c <= 0) {
        return;
    }
    const int32_t shift = static_cast<int32_t>(range) - c;
    // Shifts outside 0 to 29 count as a factor of 1, which avoids an undefined shift.
    const int64_t n = (shift >= 0 && shift < 30 ? (int64_t{1} << shift) : 1) * currentBeatsPerBar();
    formatWide(text, kTextUnits, u"1/%d", static_cast<int32_t>(n));
}

// True means the type is handled, though the text may still be empty; false means an unknown type,
// or a value at its neutral position when always is not set.
bool formatEffectValue(uint16_t type, int32_t index, float x, char16_t* text, int32_t* fontKind, bool always) {
    (void)fontKind;
    text[0] = 0;
    if (!always && x == defaultNeutralPosition(type, index)) {
        return false;
    }
    // Texts exist for the first two parameters only; later ones succeed with an empty text. Types
    // with a single parameter are exempt, as their index is folded to 0 next, before the limit is
    // looked up.
    if (index >= 2 && !oneParameterType(type)) {
        return true;
    }
    if (oneParameterType(type)) {
        index = 0;
    }
    const float range = effectParameterLimit(type, index);
    // v runs from 0 to range and b from -range to range around the middle: with range 12, x = 0.75
    // gives v = 9 and b = 6, and x = 0.25 gives b = -6.
    const float v = x * range;
    const float b = (x - 0.5f) * 2.0f * range;
    switch (type) {
    case 0:
        if (index == 0) {
            static const char16_t* const kIntervals[] = {u"-2 octv", u"-octv", u"", u"+3rd", u"+octv", u"+2 octv"};
            const int32_t n = static_cast<int32_t>(v + 0.5f);
            // Guards the table; a step beyond its six entries leaves the text empty.
            if (n >= 0 && n <= 5) {
                formatWide(text, kTextUnits, u"%s", kIntervals[n]);
            }
        } else {
            signedText(text, x, b, u"+%.0f dB", u"%.0f dB");
        }
        return true;
    case 1: case 20:
        formatWide(text, kTextUnits, index == 0 ? u"%.1f st" : u"%.0f Hz", static_cast<double>(v));
        return true;
    case 5: signedText(text, x, b, u"+%.0f st/s", u"%.0f st/s"); return true;
    case 6: case 52: signedText(text, x, b, u"+%.0f dB", u"%.0f dB"); return true;
    case 7: case 33: {
        // The scale is fixed per type and ignores range. At x = 0.25 type 7 reads "100% L" and
        // type 33 "50% L"; the exact middle counts as right.
        const double share = std::fabs(x - 0.5f) * 2.0 * (type == 7 ? 200.0 : 100.0);
        formatWide(text, kTextUnits, x >= 0.5f ? u"%.0f%% R" : u"%.0f%% L", share);
        return true;
    }
    case 8:
        if (index == 0) {
            formatWide(text, kTextUnits, u"%.2f s", static_cast<double>(v));
        } else {
            formatWide(text, kTextUnits, u"x%d", roundHalfAway(v));
        }
        return true;
    case 9: case 15:
        if (type == 15 && index == 1) {
            signedText(text, x, b, u"+%.0f ct", u"%.0f ct");
        } else {
            signedText(text, x, b, u"+%.0f st", u"%.0f st");
        }
        return true;
    case 10: case 11: {
        const float f = filterCutoffHz(type, v);
        // Precision follows size: 12000 reads "12 kHz", 2500 "2.5 kHz", 250 "250 Hz" and 99.5
        // keeps its decimal. Type 10 shows a cutoff of 0 as an infinity sign.
        if (f >= 10000.0f) {
            formatWide(text, kTextUnits, u"%.0f kHz", f / 1000.0);
        } else if (f >= 1000.0f) {
            formatWide(text, kTextUnits, u"%.1f kHz", f / 1000.0);
        } else if (f >= 100.0f) {
            formatWide(text, kTextUnits, u"%.0f Hz", static_cast<double>(f));
        } else if (f == 0.0f && type == 10) {
            formatWide(text, kTextUnits, u"%c Hz", 0x221E);
        } else {
            formatWide(text, kTextUnits, u"%.1f Hz", static_cast<double>(f));
        }
        return true;
    }
    case 12:
        if (index == 0) {
            // n counts sixteenths and is reduced to the largest unit that divides it: 12 becomes
            // "3/4" and 6 "3/8". The tests must go from 16 downwards, or 16 would read "2/2"
            // instead of "1/1".
            const int32_t n = static_cast<uint16_t>(static_cast<int32_t>(v + 0.5f));
            if (n == 0) {
                return true;
            }
            if (n % 16 == 0) {
                formatWide(text, kTextUnits, u"%d/1", n / 16);
            } else if (n % 8 == 0) {
                formatWide(text, kTextUnits, u"%d/2", n / 8);
            } else if (n % 4 == 0) {
                formatWide(text, kTextUnits, u"%d/4", n / 4);
            } else if (n % 2 == 0) {
                formatWide(text, kTextUnits, u"%d/8", n / 2);
            } else {
                formatWide(text, kTextUnits, u"%d/16", n);
            }
        } else {
            formatWide(text, kTextUnits, u"x%d", roundHalfAway(v));
        }
        return true;
    case 16: formatWide(text, kTextUnits, u"%.0f dB", v - 51.0); return true;
    case 17:
        if (index == 0) {
            // Takes x and not v, because formatNoteValue multiplies by range itself.
            formatNoteValue(text, x, range);
        } else {
            formatWide(text, kTextUnits, u"%.0f%%", static_cast<double>(v));
        }
        return true;
    case 18: {
        const float d = (x - 0.5f) * 2.0f;
        // Symmetric around x1.0: with range 4 the ends read "x5.0" and "x0.2". Below the middle d
        // is negative, so the divisor stays above 1.
        const double factor = x >= 0.5f ? range * d + 1.0 : 1.0 / (1.0 - range * d);
        formatWide(text, kTextUnits, u"x%.1f", factor);
        return true;
    }
    case 19:
        if (index == 0) {
            if (x >= 0.5f) {
                formatWide(text, kTextUnits, u"#%d", roundHalfAway(b));
            } else {
                // The minus sign is part of the format, so the negated b is passed.
                formatWide(text, kTextUnits, u"#-%d", roundHalfAway(-b));
            }
        } else {
            formatNoteValue(text, x, range);
        }
        return true;
    case 21: formatWide(text, kTextUnits, u"x%d", roundHalfAway(v)); return true;
    case 22: {
        char16_t name[8] = {};
        // The slider's zero position names pitch 26, and each whole step of v is one pitch higher.
        noteName(roundHalfAway(v) + 26, 0, name, true, gNoteNameTable);
        formatWide(text, kTextUnits, u"%s", name);
        return true;
    }
    case 23: case 50: formatWide(text, kTextUnits, u"%.2f s", static_cast<double>(v)); return true;
    case 24:
        if (index == 0) {
            formatNoteValue(text, x, range);
        } else {
            formatWide(text, kTextUnits, u"x%.0f", static_cast<double>(v));
        }
        return true;
    case 25: signedText(text, x, b, u"+%.2f bt", u"%.2f bt"); return true;
    case 27:
        if (index == 0) {
            formatWide(text, kTextUnits, u"-%d dB", roundHalfAway(v));
        } else {
            formatWide(text, kTextUnits, u"%.2f s", static_cast<double>(v));
        }
        return true;
    case 28: case 29: case 30: case 31:
        if (index == 0) {
            formatWide(text, kTextUnits, u"-%d dB", roundHalfAway(v));
        } else if (roundHalfAway(v) == roundHalfAway(range)) {
            formatWide(text, kTextUnits, u"%c:1", 0x221E);
        } else {
            formatWide(text, kTextUnits, u"%.1f:1", roundHalfAway(2.0f * v) * 0.5 + 1.0);
        }
        return true;
    case 32: {
        const int32_t n = roundHalfAway(v);
        if (n >= 1) {
            formatWide(text, kTextUnits, u"%d", n);
        }
        return true;
    }
    case 34: formatWide(text, kTextUnits, u"%.1f%c", v / kPi, 0x03C0); return true;
    case 48: formatWide(text, kTextUnits, u"%.0f dB", v - 80.0); return true;
    // Runs downwards: raising the slider lowers the level from -30 dB.
    case 49: formatWide(text, kTextUnits, u"%.0f dB", -30.0 - v); return true;
    case 51: formatWide(text, kTextUnits, u"%.0f Hz", static_cast<double>(v)); return true;
    case 53: formatWide(text, kTextUnits, u"%.0f%%", static_cast<double>(b)); return true;
    case 2: case 3: case 4: case 13: case 14: case 26: case 54: case kEffectTypeSound: case kEffectTypeCombo:
    case kEffectTypeScaleSnap:
        formatWide(text, kTextUnits, u"%.0f%%", static_cast<double>(v));
        return true;
    // Types without a wording report failure, leaving the text empty.
    default:
        return false;
    }
}

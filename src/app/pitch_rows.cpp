// The pitch row extent: the top and bottom pixel of one note number's row on
// the editor's pitch axis, following the scale axis (display flag 0x10), the
// frequency guides (0x20), both (halfway) or neither (0).
#include "app/app_internal.h"

#include <cmath>

namespace {

constexpr int32_t kScaleAxisFlag = 0x10;
constexpr int32_t kFrequencyGuidesFlag = 0x20;
constexpr int32_t kHighestRowNote = 126;
// The frequency guides' row edges sit this far inside the neighbours' lines.
constexpr int32_t kGuideBottomInset = 4;
constexpr int32_t kGuideTopInset = 3;
constexpr int32_t kStaffStepsPerOctave = 7;

// One record per pitch class from C: letter, staff step to the next class,
// accidental (sharps share the letter below, flats the one above).
struct PitchClassRecord {
    char16_t letter;
    uint8_t step;
    int8_t accidental;
};
constexpr PitchClassRecord kPitchClasses[12] = {
    {u'C', 0, 0}, {u'C', 1, 1}, {u'D', 1, 0}, {u'E', 0, -1}, {u'E', 1, 0},  {u'F', 0, 0},
    {u'F', 1, 1}, {u'G', 0, 0}, {u'G', 1, 1}, {u'A', 1, 0},  {u'B', 0, -1}, {u'B', 1, 0}};

// The first natural note from note + direction on, within 1..126, whose staff
// position differs from note's; 0 when there is none.
int32_t neighbourRow(int32_t note, int32_t direction) {
    const int32_t staff = staffPosition(note);
    for (int32_t other = note + direction; other >= 1 && other <= kHighestRowNote; other += direction) {
        if (staffPosition(other) != staff && isNaturalNote(other)) {
            return other;
        }
    }
    return 0;
}

}  // namespace

int32_t staffPosition(int32_t note) {
    int32_t position = note / 12 * kStaffStepsPerOctave;
    for (int32_t pitchClass = 0; pitchClass < note % 12; ++pitchClass) {
        position += kPitchClasses[pitchClass].step;
    }
    return position;
}

bool isNaturalNote(int32_t note) { return kPitchClasses[note % 12].accidental == 0; }

void pitchRowExtent(uint8_t note, int32_t* top, int32_t* bottom) {
    *top = 0;
    *bottom = 0;
    PitchAxisGeometry axis{};
    callHook(gAppViewHooks.computePitchAxis, &axis);
    const int32_t flags = gViewSettings.displayFlags;
    int32_t methods = 0;
    if ((flags & kScaleAxisFlag) != 0) {
        const int32_t key = askHook(gAppViewHooks.documentKey, 0);
        const auto scaleY = [&](int32_t row) {
            return askHook(gAppViewHooks.scaleAxisY, 0, row, key, axis.height, axis.lowStaff, axis.highStaff);
        };
        if (const int32_t below = neighbourRow(note, -1)) {
            *bottom += scaleY(below);
        }
        if (const int32_t above = neighbourRow(note, 1)) {
            *top += scaleY(above);
        }
        ++methods;
    }
    if ((flags & kFrequencyGuidesFlag) != 0) {
        const float logLow = axis.lowHz > 0.0f ? std::log(axis.lowHz) : 0.0f;
        const auto guideY = [&](int32_t row) {
            return askHook(gAppViewHooks.midiNoteToY, 0, row, axis.height, axis.pixelsPerLogUnit, logLow);
        };
        *bottom += guideY(note - 1) + kGuideBottomInset;
        *top += guideY(note + 1) - kGuideTopInset;
        ++methods;
    }
    if (methods > 0) {
        *top /= methods;
        *bottom /= methods;
    }
}

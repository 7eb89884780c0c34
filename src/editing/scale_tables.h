// The fixed tables of musical scales and keys: the 18 scales with their
// names and intervals, the three tables of key names and the signatures of
// the major keys. Kept apart from scales.h so that only their users see
// these names.
// Owns the constant tables. Any thread.
// Uses: scales.h.
#pragma once

#include <cstdint>
#include <type_traits>

#include "editing/scales.h"

// One row of the scale table: name and ascending intervals, 255 unused.
struct MusicalScale {
    char16_t name[32];
    uint8_t intervals[12];
};
static_assert(std::is_trivially_copyable_v<MusicalScale>);

// Constants of each including file (internal linkage): the names do not
// reach the linker.
constexpr MusicalScale kMusicalScales[kMusicalScaleCount] = {
    {u"Chromatic", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {u"Major", {0, 2, 4, 5, 7, 9, 11, 255, 255, 255, 255, 255}},
    {u"Harmonic Minor", {0, 2, 3, 5, 7, 8, 11, 255, 255, 255, 255, 255}},
    {u"Melodic Minor", {0, 2, 3, 5, 7, 8, 9, 10, 11, 255, 255, 255}},
    {u"Natural Minor", {0, 2, 3, 5, 7, 8, 10, 255, 255, 255, 255, 255}},
    {u"Hexatonic Blues", {0, 3, 5, 6, 7, 10, 255, 255, 255, 255, 255, 255}},
    {u"Heptatonic Blues", {0, 2, 3, 5, 6, 9, 10, 255, 255, 255, 255, 255}},
    {u"Nonatonic Blues", {0, 2, 3, 4, 5, 7, 9, 10, 11, 255, 255, 255}},
    {u"Ionian Mode", {0, 2, 4, 5, 7, 9, 11, 255, 255, 255, 255, 255}},
    {u"Dorian Mode", {0, 2, 3, 5, 7, 9, 10, 255, 255, 255, 255, 255}},
    {u"Phrygian Mode", {0, 1, 3, 5, 7, 8, 10, 255, 255, 255, 255, 255}},
    {u"Lydian Mode", {0, 2, 4, 6, 7, 9, 11, 255, 255, 255, 255, 255}},
    {u"Mixolydian Mode", {0, 2, 4, 5, 7, 9, 10, 255, 255, 255, 255, 255}},
    {u"Aeolian Mode", {0, 2, 3, 5, 7, 8, 10, 255, 255, 255, 255, 255}},
    {u"Locrian Mode", {0, 1, 3, 5, 6, 8, 10, 255, 255, 255, 255, 255}},
    {u"Major Pentatonic", {0, 2, 4, 7, 9, 255, 255, 255, 255, 255, 255, 255}},
    {u"Minor Pentatonic", {0, 3, 5, 7, 10, 255, 255, 255, 255, 255, 255, 255}},
    {u"Whole Tone", {0, 2, 4, 6, 8, 10, 255, 255, 255, 255, 255, 255}},
};

constexpr char16_t kKeyNames[12][8] = {u"C", u"C#/Db", u"D", u"D#/Eb", u"E",     u"F",
                                   u"F#/Gb", u"G", u"G#/Ab", u"A", u"A#/Bb", u"B"};
constexpr char16_t kMajorKeyNames[12][8] = {u"C", u"C#/Db", u"D", u"Eb", u"E",  u"F",
                                        u"F#/Gb", u"G", u"Ab", u"A", u"Bb", u"B"};
constexpr char16_t kMinorKeyNames[12][8] = {u"C", u"C#", u"D", u"D#/Eb", u"E",     u"F",
                                        u"F#", u"G", u"G#", u"A", u"A#/Bb", u"B"};
// signature + 7 of the major key on each tonic.
constexpr uint8_t kMajorKeySignatures[12] = {7, 2, 9, 4, 11, 6, 1, 8, 3, 10, 5, 12};


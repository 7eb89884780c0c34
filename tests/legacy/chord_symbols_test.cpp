// Cleaning chord symbols read from scanned pages and composing chord names.
#include <string>

#include <gtest/gtest.h>

#include "legacy/chord_symbols.h"

namespace {

// One row pairs a raw symbol with the return value and text expected from cleanChordSymbol. A
// refused row sets cleaned to nullptr, so the text may be read only after corrections is seen to
// be zero or more.
struct CleanCase {
    const char16_t* input;
    int32_t corrections;        // -1: refused
    const char16_t* cleaned;    // checked when accepted
};

// The count covers replaced characters, not every difference between input and output. "C1E"
// becomes "C/E" with 0 corrections because a bass separator is rewritten uncounted, while "8?"
// becomes "B7" with 2, one for each character. "E\\,7" counts 1, as the backslash and comma
// together stand for one flat sign.
const CleanCase kCleanCases[] = {
    {u"Cm7", 0, u"Cm7"},
    {u"Cmaj7#11/G", 0, u"Cmaj7#11/G"},
    {u"C1E", 0, u"C/E"},
    {u"P#m", 1, u"F#m"},
    {u"c", 0, u"c"},
    {u"d", -1, nullptr},
    {u"C(maj7)", 0, u"Cmaj7"},
    {u"ABCDEFGHIJKLMNOP", -1, nullptr},     // 16 characters
    {u"Cm7 / G  extra 1", -1, nullptr},     // 16 characters that would read as a chord
    {u"E\\,7", 1, u"Eb7"},
    {u"Btn7", 1, u"Bm7"},
    {u"8?", 2, u"B7"},
    {u"OS", 2, u"D5"},
    {u"O", -1, nullptr},                    // a lone O is kept, and is no root
    {u"AP", 1, u"Ab"},
    {u"\u00DE", -1, nullptr},               // becomes a lone lower-case b
    {u"Gx", -1, nullptr},                   // neither quality nor bass after the root
    {u"C|Bb", 0, u"C/Bb"},
    {u"Csus4", 0, u"Csus4"},
    {u"Cx9999999", -1, nullptr},
    {u"C13sus4/Bb", 0, u"C13sus4/Bb"},      // r + h = 7 >= 10 / 2
    {u"Cm7b5xxxxxx", 0, u"Cm7b5xxxxxx"},    // r + h = 5 >= 11 / 2
    {u"Cmxxxxxxxxx", -1, nullptr},          // r + h = 2 <= 4 but 11 characters
    {u" ", -1, nullptr},
};

}  // namespace

TEST(ChordSymbols, CleanTable) {
    for (const CleanCase& c : kCleanCases) {
        char16_t output[32];
        const int32_t result = cleanChordSymbol(c.input, output, 32);
        // The trace labels failures in the two checks below with the input. Each unit is narrowed
        // to a char, which is enough for a label.
        SCOPED_TRACE(std::string(c.input, c.input + std::u16string(c.input).size()));
        EXPECT_EQ(result, c.corrections);
        // A refused row has a null cleaned pointer, and comparing a string with it would read
        // through null.
        if (c.corrections >= 0) {
            EXPECT_EQ(std::u16string(output), c.cleaned);
        }
    }
}

TEST(ChordSymbols, CleanWritesNothingPastCapacity) {
    char16_t output[8];
    // The whole buffer is marked first so that a write past the stated capacity shows up as a
    // changed unit.
    for (char16_t& unit : output) {
        unit = u'#';
    }
    // "Cmaj7#11" needs 9 units with the terminator: only 4 are given.
    EXPECT_EQ(cleanChordSymbol(u"Cmaj7#11", output, 4), -1);
    // Only units 4 to 7 lie beyond the capacity of 4. What a refused call leaves in the first four
    // is not checked.
    for (int i = 4; i < 8; ++i) {
        EXPECT_EQ(output[i], u'#');
    }
    // "Cm7" and its terminator fill the 4 units exactly, so this is the largest text that fits.
    // With capacity 0 there is no room even for the terminator.
    EXPECT_EQ(cleanChordSymbol(u"Cm7", output, 4), 0);
    EXPECT_EQ(std::u16string(output), u"Cm7");
    EXPECT_EQ(cleanChordSymbol(u"Cm7", output, 0), -1);
}

TEST(ChordSymbols, RootsAndCase) {
    struct RootCase {
        const char16_t* text;
        int32_t code;
        int32_t used;
    };
    // Sharps and flats of the same pitch have separate codes: "c#" is 1 and "Db" is 2. Lower-case
    // c and f are accepted as roots but d and e are not, and a flat needs a lower-case b, so "DB"
    // is plain D with one character used.
    const RootCase cases[] = {
        {u"C", 0, 1}, {u"c", 0, 1}, {u"c#m", 1, 2}, {u"f#", 8, 2}, {u"f", 7, 1},
        {u"Db7", 2, 2}, {u"dB", -1, 0}, {u"DB", 3, 1}, {u"e", -1, 0}, {u"Bb", 15, 2},
        {u"B", 16, 1}, {u"G#", 11, 2}, {u"H", -1, 0}, {u"", -1, 0}};
    for (const RootCase& c : cases) {
        // Starting from -5 shows that the parser writes the used count even on refusal, where 0 is
        // expected.
        int32_t used = -5;
        EXPECT_EQ(parseChordRoot(c.text, &used), c.code);
        EXPECT_EQ(used, c.used);
    }
}

TEST(ChordSymbols, BassRewritesItsSeparator) {
    const char16_t separators[] = {u'/', u'1', u'I', u'l', u'|', u't'};
    for (char16_t separator : separators) {
        // The text is a writable array because the parser replaces the separator in place.
        // Separator, E and b make the 3 used units, and 5 is the code of Eb.
        char16_t text[] = {separator, u'E', u'b', 0};
        int32_t used = 0;
        EXPECT_EQ(parseChordBass(text, &used), 5);
        EXPECT_EQ(used, 3);
        EXPECT_EQ(text[0], u'/');
    }
    char16_t wrong[] = u"\\E";
    int32_t used = 7;
    EXPECT_EQ(parseChordBass(wrong, &used), -1);
    EXPECT_EQ(wrong[0], u'\\');
    char16_t noRoot[] = u"/x";
    EXPECT_EQ(parseChordBass(noRoot, &used), -1);
    EXPECT_EQ(noRoot[0], u'/');
}

TEST(ChordSymbols, QualityTakesTheLongestSpelling) {
    struct QualityCase {
        const char16_t* text;
        int32_t code;
        int32_t used;
    };
    // "maj7#11/G" uses 7 characters and leaves the slash for the bass parser. "M7" gives 18, the
    // code that chordName writes as m7, whereas "MAJ7" gives 20.
    const QualityCase cases[] = {
        {u"m", 1, 1}, {u"M7", 18, 2}, {u"maj7#11/G", 21, 7}, {u"MAJ7", 20, 4},
        {u"m9(maj7)", 28, 8}, {u"5(no3rd)", 4, 8}, {u"5(OMIT3)", 4, 8}, {u"5", 4, 1},
        {u"sus", 6, 3}, {u"sus4", 6, 4}, {u"sus2", 5, 4}, {u"13b9", 49, 4}, {u"13", 33, 2},
        {u"+7#9", 45, 4}, {u"dim7", 48, 4}, {u"", -1, 0}, {u"x", -1, 0}};
    for (const QualityCase& c : cases) {
        int32_t used = -5;
        EXPECT_EQ(parseChordQuality(c.text, &used), c.code);
        EXPECT_EQ(used, c.used);
    }
    // Every name of the table parses back to its own code.
    for (int32_t code = 1; code < kChordQualityCount; ++code) {
        int32_t used = 0;
        EXPECT_EQ(parseChordQuality(kChordQualityNames[code], &used), code);
    }
}

TEST(ChordSymbols, ChordNames) {
    // The bass is written only when it differs from the root: (5, 18, 12) gives "Ebm7/Ab", but (5,
    // 18, 5) gives "Ebm7". A bass of -1 also adds nothing, and root 17 gives an empty name.
    EXPECT_EQ(std::u16string(chordName(5, 18, 12)), u"Ebm7/Ab");
    EXPECT_EQ(std::u16string(chordName(5, 18, 5)), u"Ebm7");
    EXPECT_EQ(std::u16string(chordName(0, 0, 0)), u"C");
    EXPECT_EQ(std::u16string(chordName(13, 1, 13)), u"Am");
    EXPECT_EQ(std::u16string(chordName(16, 21, 0)), u"Bmaj7#11/C");
    EXPECT_EQ(std::u16string(chordName(17, 50, -1)), u"");
    EXPECT_EQ(std::u16string(chordName(10, 12, -1)), u"G7");
    // Every root and quality name composes.
    for (int32_t root = 0; root < kChordRootCount; ++root) {
        // Passing the root as its own bass suppresses the slash part, so the expected name is just
        // the two table entries joined.
        for (int32_t quality = 0; quality < kChordQualityCount; ++quality) {
            EXPECT_EQ(std::u16string(chordName(root, quality, root)),
                      std::u16string(kChordRootNames[root]) + kChordQualityNames[quality]);
        }
    }
}

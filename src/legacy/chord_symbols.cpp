/*
 * Reads chord symbols into numeric root, quality and bass codes and writes such codes back as
 * text. The codes are indexes into two name tables that serve both directions. The parsers match
 * at the start of the text and report how many characters they used, so reading starts with the
 * root and continues from there; -1 means no match. The cleaning step replaces misread characters
 * first and then lets the same parsers decide whether the result is a chord.
 */
#include "legacy/chord_symbols.h"

#include <unicode/uchar.h>

// The position is the root code, and the codes in the root spelling tables have to agree with it.
const char16_t* const kChordRootNames[kChordRootCount] = {
    u"C", u"C#", u"Db", u"D", u"D#", u"Eb", u"E", u"F", u"F#",
    u"Gb", u"G", u"G#", u"Ab", u"A", u"A#", u"Bb", u"B"};

// Code 0 is the empty name of a chord without quality text. parseChordQuality starts at 1 and so
// never returns it.
const char16_t* const kChordQualityNames[kChordQualityCount] = {
    u"", u"m", u"m(maj7)", u"m(add9)", u"5", u"sus2", u"sus4", u"6", u"6/9", u"mb6",
    u"m6", u"m6/9", u"7", u"7b5", u"7b9", u"7#9", u"7b5#9", u"7#11", u"m7", u"m7b5",
    u"maj7", u"maj7#11", u"7sus4", u"9", u"9b5", u"maj9", u"m9", u"m9b5", u"m9(maj7)", u"9sus4",
    u"add9", u"11", u"m11", u"13", u"m13", u"maj13", u"13sus4", u"aug", u"aug7", u"aug7b9",
    u"aug7#9", u"aug9", u"+", u"+7", u"+7b9", u"+7#9", u"+9", u"dim", u"dim7", u"13b9"};

namespace {

struct Spelling {
    const char16_t* text;
    int32_t code;
};

// Roots of two characters, tried before the single letters.
constexpr Spelling kTwoCharacterRoots[] = {
    {u"C#", 1}, {u"Db", 2}, {u"D#", 4}, {u"Eb", 5}, {u"F#", 8},
    {u"Gb", 9}, {u"G#", 11}, {u"Ab", 12}, {u"A#", 14}, {u"Bb", 15}};
constexpr Spelling kLetterRoots[] = {
    {u"C", 0}, {u"D", 3}, {u"E", 6}, {u"F", 7}, {u"G", 10}, {u"A", 13}, {u"B", 16}};

// Quality spellings besides the table's own names.
constexpr Spelling kExtraQualities[] = {{u"5(no3rd)", 4}, {u"5(omit3)", 4}, {u"sus", 6}};

constexpr size_t kCleanLimit = 16;   // inputs this long or longer are refused

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Roots whose letter may be of either case: C, F, C# and F#.
bool caseFreeRoot(int32_t code) { return code == 0 || code == 1 || code == 7 || code == 8; }

// Length of spelling when text begins with it, else 0.
int32_t prefixLength(const char16_t* text, const char16_t* spelling, bool ignoreCase) {
    int32_t i = 0;
    for (; spelling[i] != 0; ++i) {
        const char16_t a = text[i];
        if (a == 0) {
            return 0;
        }
        if (ignoreCase ? asciiLower(a) != asciiLower(spelling[i]) : a != spelling[i]) {
            return 0;
        }
    }
    return i;
}

bool isSkipped(char16_t c) {
    switch (c) {
    case u'"': case u'\'': case u'(': case u')': case u',': case u'-': case u'.':
    case u':': case u';': case u'<': case u'>': case u'[': case u']':
        return true;
    default:
        break;
    }
    return c < 32 || (c >= 127 && c <= 159) || u_isUWhiteSpace(c);
}

// The replacement of a two-character misreading starting at text, or 0.
char16_t pairReplacement(char16_t first, char16_t second) {
    if (first == u'\\' && (second == u',' || second == u'\'')) {
        return u'b';
    }
    if ((first == u'j' && second == u',') || (first == u'l' && second == u'>') ||
        (first == u'I' && second == u'.')) {
        return u'b';
    }
    if (first == u't' && second == u'n') {
        return u'm';
    }
    return 0;
}

}  // namespace

// Text after the root is left alone: "C#m7" gives code 1 with 2 characters used.
int32_t parseChordRoot(const char16_t* text, int32_t* used) {
    for (const Spelling& root : kTwoCharacterRoots) {
        if (const int32_t n = prefixLength(text, root.text, caseFreeRoot(root.code)); n > 0) {
            *used = n;
            return root.code;
        }
    }
    for (const Spelling& root : kLetterRoots) {
        if (const int32_t n = prefixLength(text, root.text, caseFreeRoot(root.code)); n > 0) {
            *used = n;
            return root.code;
        }
    }
    *used = 0;
    return -1;
}

// Accepts several characters in place of the slash but rewrites the text only once a root follows,
// so a failed call leaves it unchanged. "1G" becomes "/G" and gives code 10 with 2 characters
// used.
int32_t parseChordBass(char16_t* text, int32_t* used) {
    *used = 0;
    const char16_t separator = text[0];
    if (separator != u'/' && separator != u'1' && separator != u'I' && separator != u'l' &&
        separator != u'|' && separator != u't') {
        return -1;
    }
    int32_t rootUsed = 0;
    const int32_t code = parseChordRoot(text + 1, &rootUsed);
    if (code < 0) {
        return -1;
    }
    text[0] = u'/';
    *used = 1 + rootUsed;
    return code;
}

// The longest spelling wins, wherever it stands in the table: "m7b5" also begins with "m" and "m7"
// but gives code 19 with 4 characters used.
int32_t parseChordQuality(const char16_t* text, int32_t* used) {
    int32_t best = -1;
    int32_t bestLength = 0;
    for (int32_t code = 1; code < kChordQualityCount; ++code) {
        if (const int32_t n = prefixLength(text, kChordQualityNames[code], true); n > bestLength) {
            best = code;
            bestLength = n;
        }
    }
    for (const Spelling& extra : kExtraQualities) {
        if (const int32_t n = prefixLength(text, extra.text, true); n > bestLength) {
            best = extra.code;
            bestLength = n;
        }
    }
    *used = bestLength;
    return best;
}

// Returns the number of replacements, or -1 on refusal. A slash restored by parseChordBass is not
// counted, so "C1G" becomes "C/G" with result 0. A refused text may remain in output, so callers
// have to go by the result.
int32_t cleanChordSymbol(const char16_t* input, char16_t* output, size_t capacity) {
    if (capacity == 0) {
        return -1;
    }
    output[0] = 0;
    size_t n = 0;
    // Stopping at the limit means an overlong input is not read to its end.
    while (input[n] != 0 && n < kCleanLimit) {
        ++n;
    }
    if (n >= kCleanLimit) {
        return -1;
    }
    int32_t corrections = 0;
    size_t length = 0;
    // Characters that do not fit are counted but not stored, so the check after the loop can
    // refuse the text instead of cutting it short.
    auto put = [&](char16_t c) {
        if (length + 1 < capacity) {
            output[length] = c;
        }
        ++length;
    };
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = input[i];
        if (i + 1 < n) {
            // Pairs have to come before the skip test, which would drop the comma, quote or period
            // that identifies them. The extra step of i passes over the second character.
            if (const char16_t replacement = pairReplacement(c, input[i + 1]); replacement != 0) {
                put(replacement);
                ++corrections;
                ++i;
                continue;
            }
        }
        if (isSkipped(c)) {
            continue;
        }
        char16_t replacement = 0;
        if (c == u'\u00DE' || c == u'\u00FE') {
            replacement = u'b';
        } else if (c == u'P') {
            // A leading P becomes a root letter, a later one a flat: "AP" gives "Ab".
            replacement = length == 0 ? u'F' : u'b';
        } else if (c == u'8') {
            replacement = u'B';
        } else if (c == u'S') {
            replacement = u'5';
        } else if (c == u'?') {
            replacement = u'7';
        } else if (c == u'O' && n > 1) {
            replacement = u'D';
        }
        if (replacement != 0) {
            put(replacement);
            ++corrections;
        } else {
            put(c);
        }
    }
    if (length + 1 > capacity) {
        output[0] = 0;
        return -1;
    }
    output[length] = 0;
    const int32_t cleanedLength = static_cast<int32_t>(length);
    // A single lowercase letter left over from a longer input is refused, so "c." fails while "c"
    // alone passes as root C.
    if (cleanedLength == 0 || (cleanedLength == 1 && u_islower(output[0]) && n > 1)) {
        return -1;
    }
    int32_t rootUsed = 0;
    if (parseChordRoot(output, &rootUsed) < 0) {
        return -1;
    }
    int32_t headUsed = 0;
    // Text after the root has to begin with a quality or, failing that, a bass. headUsed holds the
    // length of whichever matched.
    if (rootUsed < cleanedLength && parseChordQuality(output + rootUsed, &headUsed) < 0 &&
        parseChordBass(output + rootUsed, &headUsed) < 0) {
        return -1;
    }
    const int32_t taken = rootUsed + headUsed;
    // Up to four recognised characters are enough for a text shorter than 10. A longer match has
    // to cover half the text, rounded down: 5 of 11 passes, 5 of 12 does not.
    const bool accepted =
        taken <= 4 ? cleanedLength < 10 : taken >= cleanedLength / 2;
    return accepted ? corrections : -1;
}

// The buffer belongs to the thread and is overwritten by its next call, so a result has to be
// copied before another is made. Codes out of range add no text.
const char16_t* chordName(int32_t root, int32_t quality, int32_t bass) {
    thread_local char16_t buffer[32];
    auto name = [](const char16_t* const* table, int32_t count, int32_t code) {
        return code >= 0 && code < count ? table[code] : u"";
    };
    size_t length = 0;
    auto append = [&](const char16_t* text) {
        for (; *text != 0 && length + 1 < sizeof(buffer) / sizeof(buffer[0]); ++text) {
            buffer[length++] = *text;
        }
    };
    append(name(kChordRootNames, kChordRootCount, root));
    append(name(kChordQualityNames, kChordQualityCount, quality));
    // Codes are compared, not sounding pitches: root 1 with bass 2 still gives "C#/Db".
    if (bass != root && bass >= 0 && bass < kChordRootCount) {
        append(u"/");
        append(kChordRootNames[bass]);
    }
    buffer[length] = 0;
    return buffer;
}

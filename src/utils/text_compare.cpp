// Comparisons, searches and character classes on wide text, and the choice of
// the interface language. Case folding, collation and character classes come
// from ICU so that they hold for all of Unicode, not only for ASCII.
#include "utils/utils.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

namespace {

static_assert(sizeof(UChar) == sizeof(char16_t), "ICU must use UTF-16 code units");

const UChar* asIcu(const char16_t* text) { return reinterpret_cast<const UChar*>(text != nullptr ? text : u""); }

// Units of text before its terminator, at most limit.
int32_t boundedLength(const char16_t* text, size_t limit) {
    if (text == nullptr) {
        return 0;
    }
    size_t length = 0;
    while (length < limit && length < static_cast<size_t>(INT32_MAX) && text[length] != 0) {
        ++length;
    }
    return static_cast<int32_t>(length);
}

int sign(int value) { return (value > 0) - (value < 0); }

// Collators of the user's locale, made once. Collator::compare is const and
// may be called from several threads at once on one instance.
struct Collators {
    std::unique_ptr<icu::Collator> exact;
    std::unique_ptr<icu::Collator> ignoringCase;
};

std::unique_ptr<icu::Collator> makeCollator(icu::Collator::ECollationStrength strength) {
    // ICU reads the C and POSIX locales as en_US_POSIX, whose collation puts
    // all capitals before all small letters; a user without a locale gets the
    // language-neutral order instead.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::strcmp(locale.getName(), "en_US_POSIX") == 0) {
        locale = icu::Locale::getRoot();
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || collator == nullptr) {
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            return nullptr;
        }
    }
    if (collator != nullptr) {
        // Secondary strength tells accents apart but not case.
        collator->setStrength(strength);
    }
    return collator;
}

const Collators& collators() {
    static const Collators instance{makeCollator(icu::Collator::TERTIARY),
                                    makeCollator(icu::Collator::SECONDARY)};
    return instance;
}

int collate(const icu::Collator* collator, const char16_t* a, const char16_t* b) {
    if (collator == nullptr) {
        // No collation data at all: fall back to the order of code units.
        return compareN(a != nullptr ? a : u"", b != nullptr ? b : u"", SIZE_MAX);
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = collator->compare(asIcu(a), -1, asIcu(b), -1, status);
    return U_FAILURE(status) ? 0 : static_cast<int>(result);
}

std::atomic<int32_t> gUiLanguage{0};   // 0 = not decided yet

// The locale name of the environment as setlocale would read it for messages.
std::string environmentLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != 0) {
            return value;
        }
    }
    return {};
}

bool isJapaneseLocale(std::string name) {
    // "ja_JP.UTF-8", "ja_JP@modifier": the language and territory only.
    name = name.substr(0, name.find_first_of(".@"));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return name == "ja" || name == "ja_jp" || name == "ja-jp";
}

struct CharacterRange {
    char16_t first;
    char16_t last;
};

// Hangul Jamo, CJK radicals, Kana, Bopomofo, Hangul compatibility Jamo,
// Bopomofo extended, enclosed CJK, ideographs, Yi, Hangul syllables,
// compatibility ideographs and half- and full-width forms.
constexpr CharacterRange kCjkRanges[] = {
    {0x1100, 0x11FF}, {0x2E80, 0x2FD5}, {0x3040, 0x309F}, {0x30A0, 0x30FF}, {0x3100, 0x312F},
    {0x3130, 0x318F}, {0x31A0, 0x31B7}, {0x3200, 0x32FF}, {0x3400, 0x9FFF}, {0xA000, 0xA4CF},
    {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFF00, 0xFFEF},
};
// Hangzhou numerals: CJK characters for the text test and the classes.
constexpr CharacterRange kHangzhouNumerals = {0x3021, 0x3029};
constexpr CharacterRange kHangzhouTens = {0x3038, 0x303A};

bool inRange(char16_t c, const CharacterRange& range) { return c >= range.first && c <= range.last; }

const CharacterRange* cjkRangeOf(char16_t c) {
    for (const CharacterRange& range : kCjkRanges) {
        if (inRange(c, range)) {
            return &range;
        }
    }
    return nullptr;
}

// Latin letters with accents that are vowels: the capitals and small letters
// of Latin-1 and the vowel rows of Latin Extended-A.
constexpr CharacterRange kAccentedVowels[] = {
    {0x00C0, 0x00C6}, {0x00C8, 0x00CF}, {0x00D2, 0x00D6}, {0x00D8, 0x00DC}, {0x00E0, 0x00E6},
    {0x00E8, 0x00EF}, {0x00F2, 0x00F6}, {0x00F8, 0x00FC}, {0x0100, 0x0105}, {0x0112, 0x011B},
    {0x0128, 0x0130}, {0x014C, 0x0153}, {0x0168, 0x0173},
};
constexpr CharacterRange kLatinExtendedB = {0x01A0, 0x01FF};
constexpr int32_t kVowel = 1;
constexpr int32_t kConsonantOrOther = 256;
constexpr int32_t kLatinExtendedBClass = 257;

}  // namespace

int compareNoCase(const char16_t* a, const char16_t* b) {
    UErrorCode status = U_ZERO_ERROR;
    return sign(u_strCaseCompare(asIcu(a), -1, asIcu(b), -1, U_FOLD_CASE_DEFAULT, &status));
}

int compareNoCaseN(const char16_t* a, const char16_t* b, size_t n) {
    UErrorCode status = U_ZERO_ERROR;
    return sign(u_strCaseCompare(asIcu(a), boundedLength(a, n), asIcu(b), boundedLength(b, n),
                                 U_FOLD_CASE_DEFAULT, &status));
}

int compareN(const char16_t* a, const char16_t* b, size_t n) {
    const char16_t* left = a != nullptr ? a : u"";
    const char16_t* right = b != nullptr ? b : u"";
    for (size_t i = 0; i < n; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
        if (left[i] == 0) {
            break;
        }
    }
    return 0;
}

int compareNoCaseCollate(const char16_t* a, const char16_t* b) {
    return collate(collators().ignoringCase.get(), a, b);
}

int compareCollate(const char16_t* a, const char16_t* b) { return collate(collators().exact.get(), a, b); }

bool findWord(const char16_t* text, const char16_t* word, bool caseSensitive, bool wholeWord,
              int32_t* position) {
    const size_t textLength = wideLength(text);
    const size_t wordLength = wideLength(word);
    if (textLength < wordLength) {
        return false;
    }
    const size_t start = position != nullptr && *position > 0 ? static_cast<size_t>(*position) : 0;
    for (size_t i = start; i <= textLength - wordLength; ++i) {
        if (wholeWord) {
            const bool letterBefore = i > 0 && isAlphaChar(text[i - 1]);
            // text[i + wordLength] is at most the terminator.
            const bool letterAfter = isAlphaChar(text[i + wordLength]);
            if (letterBefore || letterAfter) {
                continue;
            }
        }
        const int difference = caseSensitive ? compareN(text + i, word, wordLength)
                                             : compareNoCaseN(text + i, word, wordLength);
        if (difference == 0) {
            if (position != nullptr) {
                *position = static_cast<int32_t>(i);
            }
            return true;
        }
    }
    return false;
}

bool hasNonLatin1(const char16_t* text) {
    for (const char16_t* p = text; p != nullptr && *p != 0; ++p) {
        if (*p > 0xFF) {
            return true;
        }
    }
    return false;
}

int32_t uiLanguage() {
    int32_t language = gUiLanguage.load(std::memory_order_acquire);
    if (language == 0) {
        language = isJapaneseLocale(environmentLocale()) ? kLanguageJapanese : kLanguageEnglish;
        gUiLanguage.store(language, std::memory_order_release);
    }
    return language;
}

void resetUiLanguage() { gUiLanguage.store(0, std::memory_order_release); }

bool isLowerChar(char16_t c) { return u_islower(c); }
bool isUpperChar(char16_t c) { return u_isupper(c); }
bool isAlphaChar(char16_t c) { return u_isalpha(c); }
bool isAlnumChar(char16_t c) { return u_isalnum(c); }

bool isCjkCharacter(char16_t c) { return cjkRangeOf(c) != nullptr; }

bool hasCjkCharacter(const char16_t* text) {
    for (const char16_t* p = text; p != nullptr && *p != 0; ++p) {
        if (isCjkCharacter(*p) || inRange(*p, kHangzhouNumerals) || inRange(*p, kHangzhouTens)) {
            return true;
        }
    }
    return false;
}

int32_t cjkCharacterClass(char16_t c) {
    // Classes are blocks of 256 characters from the start of each range.
    constexpr int32_t kBlock = 256;
    const CharacterRange* range = cjkRangeOf(c);
    if (range == nullptr && inRange(c, kHangzhouNumerals)) {
        range = &kHangzhouNumerals;
    }
    if (range != nullptr) {
        return (c - range->first) / kBlock * kBlock + 1;
    }
    return inRange(c, kHangzhouTens) ? 0x3001 : 0x3000;
}

int32_t vowelClass(char16_t c) {
    switch (c) {
        case u'A': case u'E': case u'I': case u'O': case u'U':
        case u'a': case u'e': case u'i': case u'o': case u'u':
            return kVowel;
        default:
            break;
    }
    for (const CharacterRange& range : kAccentedVowels) {
        if (inRange(c, range)) {
            return kVowel;
        }
    }
    return inRange(c, kLatinExtendedB) ? kLatinExtendedBClass : kConsonantOrOther;
}

int32_t parseIntegers(const char16_t* text, int32_t* values, int32_t count) {
    // Digits of a run that are converted; the rest of a longer run is skipped.
    constexpr int kMaxRunDigits = 15;
    int32_t filled = 0;
    const char16_t* p = text;
    while (p != nullptr && *p != 0 && filled < count) {
        if (*p < u'0' || *p > u'9') {
            ++p;
            continue;
        }
        long long value = 0;
        for (int digits = 0; *p >= u'0' && *p <= u'9'; ++p, ++digits) {
            if (digits < kMaxRunDigits) {
                value = value * 10 + (*p - u'0');
            }
        }
        // As _wtoi: a value too large for an int gives INT_MAX.
        values[filled++] = value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
    }
    return filled;
}

int32_t fixDigitLookalikes(char16_t* text) {
    struct Lookalike {
        char16_t letter;
        char16_t digit;
    };
    constexpr Lookalike kLookalikes[] = {
        {u'B', u'8'}, {u'O', u'0'}, {u'o', u'0'}, {u'S', u'5'}, {u's', u'5'},
        {u'Z', u'2'}, {u'z', u'2'}, {u'q', u'9'},
    };
    int32_t length = 0;
    for (char16_t* p = text; p != nullptr && *p != 0; ++p, ++length) {
        for (const Lookalike& lookalike : kLookalikes) {
            if (*p == lookalike.letter) {
                *p = lookalike.digit;
                break;
            }
        }
    }
    return length;
}

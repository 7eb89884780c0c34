// The shared code base's text values: String (UTF-16) and NarrowString (UTF-8
// bytes). Copies share one counted record; every operation that yields another
// text builds a new record, so a record's units never change once in use.
// Counts are plain integers: a value and the records it shares belong to one
// thread at a time. The shared empty records are never counted, so any thread
// may make and drop empty values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class ResId;
class StringArray;

// Code-page indexes: 0 = 1252, 1 = 10000 (Mac Roman), 2 = 932 (Shift-JIS),
// 3 = 10001 (Mac Japanese, converted as 932: ICU has no table of its own);
// a negative index is the narrow encoding of the program (UTF-8).
extern const int32_t kCodePages[4];

struct StringRep {
    char16_t* chars;      // always terminated
    int32_t length;       // units before the first 0
    int32_t hash;         // XOR of the units, 0 for the empty text
    int32_t refCount;     // holders; not counted for the shared empty record
    int32_t staticText;   // chars is the static empty text
    int32_t inlineText;   // chars follow the header in the same block
};

struct NarrowStringRep {
    char* chars;
    int32_t length;
    int32_t hash;         // XOR of the bytes as signed 8-bit values widened to 32 bits
    int32_t refCount;
    int32_t staticText;
    int32_t inlineText;
};

// Locale comparison (the user's collation) minus nothing: negative, 0 or positive.
int compareText(const char16_t* a, const char16_t* b);

class String {
public:
    String();
    String(const String& other);
    String(String&& other) noexcept;
    String(const char16_t* text);                      // NOLINT: texts convert
    String(const char16_t* text, int32_t count);       // count < 0: the text's length
    String(std::u16string_view text);                  // NOLINT
    String(char16_t unit, int32_t count);              // fill; count 0: an allocated empty record
    explicit String(bool value);
    explicit String(char16_t unit);
    explicit String(int32_t value);
    explicit String(uint32_t value);
    String(float value, int32_t decimals, bool trim);
    explicit String(const ResId& id);
    String(const ResId& id, const String& first);
    String(const ResId& id, const String& first, const String& second);
    String(const ResId& id, const StringArray& arguments);
    ~String();

    // Takes over an array made with new char16_t[] (or a ready record made by
    // allocateRep) and measures it.
    static String adopt(char16_t* ownedArray);
    static String adopt(StringRep* record);
    static StringRep* allocateRep(int32_t units);
    static String fromNarrow(const char* text, int32_t codePageIndex);
    static const String& empty();

    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    // Sets the value from narrow text (UTF-8); a null text leaves it unchanged.
    void assignNarrow(const char* text);

    const char16_t* text() const { return mRep->chars; }
    int32_t length() const { return mRep->length; }
    int32_t hash() const { return mRep->hash; }
    char16_t at(int32_t position) const;
    bool isEmpty() const { return mRep->length == 0; }
    const StringRep* rep() const { return mRep; }
    std::u16string_view view() const { return {mRep->chars, static_cast<size_t>(mRep->length)}; }
    operator std::u16string_view() const { return view(); }   // NOLINT
    std::u16string toU16() const { return std::u16string(view()); }

    bool operator==(const String& other) const;
    bool operator==(const char16_t* other) const;
    bool operator!=(const String& other) const { return !(*this == other); }
    bool operator!=(const char16_t* other) const { return !(*this == other); }
    bool operator!=(const ResId& id) const;
    bool operator<(const String& other) const;
    bool operator>(const String& other) const;
    bool operator<=(const String& other) const;
    bool operator>=(const String& other) const;
    bool equalsNoCase(const String& other) const;
    bool equalsNoCase(const char16_t* other) const;

    String operator+(const String& other) const;
    String operator+(const char16_t* other) const;
    String operator+(char16_t unit) const;
    String& operator+=(const String& other);
    String& operator+=(char16_t unit);

    String upper() const;
    String lower() const;
    static bool isSpace(char16_t unit);
    static bool isAlpha(char16_t unit);
    bool isDigits() const;

    int32_t findSpace(int32_t start) const;
    int32_t findNonSpace(int32_t start) const;
    String withoutSpace() const;
    String trimmed() const;
    String withoutCR() const;

    int32_t find(const String& what) const { return find(what, 0); }
    int32_t find(const String& what, int32_t start) const;
    int32_t indexOf(char16_t unit) const { return indexOf(unit, 0); }
    int32_t indexOf(char16_t unit, int32_t start) const;
    int32_t lastIndexOf(char16_t unit) const;

    String replaceChar(char16_t from, char16_t to) const;
    String replaceAll(const String& search, const String& replacement) const;
    String mid(int32_t start, int32_t count) const;
    String mid(int32_t start) const;

    int32_t toInt() const;
    float toFloat() const;
    uint32_t parseHex() const;
    uint32_t parseBinary() const;

    // A new[] UTF-8 array the caller frees with delete[]; null for the empty
    // String. byteCount (when given) includes the terminator.
    char* toNarrowArray(int32_t* byteCount = nullptr) const;

    static void selfTest();

private:
    explicit String(StringRep* rep) : mRep(rep) {}
    StringRep* mRep;
};

String operator+(const char16_t* left, const String& right);
// Results delivered into a given String.
void concatenate(String& result, const String& left, const String& right);
void concatenate(String& result, const String& left, const char16_t* right);

class NarrowString {
public:
    NarrowString();
    NarrowString(const NarrowString& other);
    NarrowString(NarrowString&& other) noexcept;
    NarrowString(const char* text);                     // NOLINT
    NarrowString(const char* text, int32_t count);
    NarrowString(std::string_view text);                // NOLINT
    NarrowString(char unit, int32_t count);
    explicit NarrowString(bool value);
    explicit NarrowString(char unit);
    explicit NarrowString(int32_t value);
    explicit NarrowString(uint32_t value);
    NarrowString(float value, int32_t decimals, bool trim);
    explicit NarrowString(const ResId& id);
    NarrowString(const ResId& id, const NarrowString& first);
    NarrowString(const ResId& id, const NarrowString& first, const NarrowString& second);
    NarrowString(const ResId& id, const StringArray& arguments);
    ~NarrowString();

    static NarrowString adopt(char* ownedArray);   // new char[]
    static NarrowString adopt(NarrowStringRep* record);
    static NarrowStringRep* allocateRep(int32_t bytes);
    // Symbol units U+F000..U+F0FF become their low byte; runs between them are
    // converted in the code page of kCodePages. Throws Exception when a code
    // page cannot be opened.
    static NarrowString fromWide(const char16_t* text, int32_t codePageIndex);
    static const NarrowString& empty();

    NarrowString& operator=(const NarrowString& other);
    NarrowString& operator=(NarrowString&& other) noexcept;

    const char* text() const { return mRep->chars; }
    int32_t length() const { return mRep->length; }
    int32_t hash() const { return mRep->hash; }
    char at(int32_t position) const;
    bool isEmpty() const { return mRep->length == 0; }
    const NarrowStringRep* rep() const { return mRep; }
    std::string_view view() const { return {mRep->chars, static_cast<size_t>(mRep->length)}; }

    bool operator==(const NarrowString& other) const;
    bool operator==(const char* other) const;
    bool operator!=(const NarrowString& other) const { return !(*this == other); }
    bool operator!=(const char* other) const { return !(*this == other); }
    bool operator!=(const ResId& id) const;
    bool operator<(const NarrowString& other) const;
    bool operator>(const NarrowString& other) const;
    bool operator<=(const NarrowString& other) const;
    bool operator>=(const NarrowString& other) const;
    bool equalsNoCase(const NarrowString& other) const;
    bool equalsNoCase(const char* other) const;

    NarrowString operator+(const NarrowString& other) const;
    NarrowString operator+(const char* other) const;
    NarrowString operator+(char unit) const;
    NarrowString& operator+=(const NarrowString& other);
    NarrowString& operator+=(char unit);

    NarrowString upper() const;   // ASCII letters only
    NarrowString lower() const;
    static bool isSpace(char unit);
    static bool isAlpha(char unit);
    bool isDigits() const;

    int32_t findSpace(int32_t start) const;
    int32_t findNonSpace(int32_t start) const;
    NarrowString withoutSpace() const;
    NarrowString trimmed() const;
    NarrowString withoutCR() const;

    int32_t find(const NarrowString& what) const { return find(what, 0); }
    int32_t find(const NarrowString& what, int32_t start) const;
    int32_t indexOf(char unit) const { return indexOf(unit, 0); }
    int32_t indexOf(char unit, int32_t start) const;
    int32_t lastIndexOf(char unit) const;

    NarrowString replaceChar(char from, char to) const;
    NarrowString replaceAll(const NarrowString& search, const NarrowString& replacement) const;
    NarrowString mid(int32_t start, int32_t count) const;
    NarrowString mid(int32_t start) const;

    int32_t toInt() const;
    float toFloat() const;
    uint32_t parseHex() const;
    uint32_t parseBinary() const;

    static void selfTest();

private:
    explicit NarrowString(NarrowStringRep* rep) : mRep(rep) {}
    NarrowStringRep* mRep;
};

NarrowString operator+(const char* left, const NarrowString& right);
void concatenate(NarrowString& result, const NarrowString& left, const NarrowString& right);
void concatenate(NarrowString& result, const NarrowString& left, const char* right);

// Code-page conversions behind fromNarrow and fromWide; a negative index is UTF-8.
// Bytes a code page cannot decode become U+FFFD (1252: its own table, every
// byte has a unit); characters it cannot encode become '?'.
std::u16string decodeCodePage(std::string_view bytes, int32_t codePageIndex);
std::string encodeCodePage(std::u16string_view text, int32_t codePageIndex);

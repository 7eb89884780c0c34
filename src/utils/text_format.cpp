// formatWide: our own bounded printf over UTF-16 text with the Windows wide
// meanings (%s and %c wide, %S and %C narrow UTF-8). Numbers are formatted by
// snprintf one conversion at a time and widened; texts and padding are done
// here so that nothing is ever written past the caller's count.
#include "utils/utils.h"

#include <climits>
#include <cstring>
#include <string>

namespace {

// Full means the sink refused some units, Error means the format could not be used. formatWideV
// returns -1 for both, but keeps the cut text on Full and empties the buffer on Error.
enum class FormatResult { Ok, Full, Error };

// Where formatted units go: a fixed buffer that refuses what does not fit, or a
// growing string.
class FormatSink {
public:
    virtual ~FormatSink() = default;
    // False when the units did not all fit (as many as fit were taken).
    virtual bool put(const char16_t* units, size_t count) = 0;
    // Same contract as put(), for padding: a large width needs no temporary text of that length.
    virtual bool repeat(char16_t unit, size_t count) = 0;
};

// The count given must be at least 1, since count - 1 would wrap around to a huge room for 0.
// formatWideV turns 0 away before it builds this sink.
class BufferSink final : public FormatSink {
public:
    // Keeps one unit of room for the terminator.
    BufferSink(char16_t* buffer, size_t count) : mBuffer(buffer), mRoom(count - 1) {}

    bool put(const char16_t* units, size_t count) override {
        // mUsed stays at or below mRoom, so the subtraction cannot wrap. With a count of 5 the
        // room is 4; after 3 units, a put of 2 takes 1 and returns false.
        const size_t taken = count < mRoom - mUsed ? count : mRoom - mUsed;
        std::memcpy(mBuffer + mUsed, units, taken * sizeof(char16_t));
        mUsed += taken;
        return taken == count;
    }
    bool repeat(char16_t unit, size_t count) override {
        const size_t taken = count < mRoom - mUsed ? count : mRoom - mUsed;
        for (size_t i = 0; i < taken; ++i) {
            mBuffer[mUsed + i] = unit;
        }
        mUsed += taken;
        return taken == count;
    }
    size_t used() const { return mUsed; }

private:
    char16_t* mBuffer;
    size_t mRoom;
    size_t mUsed = 0;
};

// Both methods return true, so formatCore cannot end with Full on this sink and formatWideString
// has just Error to check. The string is held by reference and must outlive the sink.
class StringSink final : public FormatSink {
public:
    explicit StringSink(std::u16string& out) : mOut(out) {}
    bool put(const char16_t* units, size_t count) override {
        mOut.append(units, count);
        return true;
    }
    bool repeat(char16_t unit, size_t count) override {
        mOut.append(count, unit);
        return true;
    }

private:
    std::u16string& mOut;
};

// Length modifiers. On Windows 'l' is 32 bits for integers (long is 32 bits
// there); z, t, j and I are pointer-sized.
enum class Length { None, Char, Short, Long, LongLong, LongDouble, Size, IntMax, PtrDiff, Int32, Int64 };

// One parsed conversion, built afresh for each '%'. A width of 0 means no padding, while a
// precision of 0 is a real limit: "%.0s" writes no text.
struct Directive {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    int width = 0;
    int precision = -1;   // -1 = none given
    Length length = Length::None;
    char16_t conversion = 0;
};

// Reads decimal digits; false when the number overflows an int.
bool parseNumber(const char16_t*& p, int* out) {
    // The range check after each digit keeps value within an int before the next multiplication,
    // so the long long cannot overflow however many digits follow. With no digits the result is 0,
    // which makes "%.s" the same as "%.0s".
    long long value = 0;
    while (*p >= u'0' && *p <= u'9') {
        value = value * 10 + (*p - u'0');
        if (value > INT_MAX) {
            return false;
        }
        ++p;
    }
    *out = static_cast<int>(value);
    return true;
}

// Pads a body of bodyLength units to the directive's width around emit().
template <typename Emit>
bool emitPadded(FormatSink& sink, const Directive& directive, size_t bodyLength, char16_t padUnit, Emit emit) {
    // The cast relies on parseDirective, which turns a negative '*' width into the left flag and a
    // positive width.
    const size_t width = static_cast<size_t>(directive.width);
    const size_t pad = width > bodyLength ? width - bodyLength : 0;
    if (!directive.left && pad > 0 && !sink.repeat(padUnit, pad)) {
        return false;
    }
    if (!emit()) {
        return false;
    }
    // Padding on the right is made of spaces whatever padUnit is, since zeros after a number or
    // text would read as part of it.
    return !(directive.left && pad > 0) || sink.repeat(u' ', pad);
}

bool emitWide(FormatSink& sink, const Directive& directive, const char16_t* text, size_t length) {
    // Windows pads texts with zeros when the 0 flag is given.
    const char16_t padUnit = directive.zero && !directive.left ? u'0' : u' ';
    // Width is counted in UTF-16 units, so a character outside the basic plane counts as two. As
    // an example of the padding, "%05s" with abc gives 00abc.
    return emitPadded(sink, directive, length, padUnit, [&] { return sink.put(text, length); });
}

// Bytes of a narrow text up to limit, without a multi-byte character that the
// limit would cut.
size_t narrowLength(const char* text, int precision) {
    // Without a precision the text must end in a zero byte. With one, strnlen reads no further
    // than the limit, so a text that fills it needs no terminator.
    if (precision < 0) {
        return std::strlen(text);
    }
    const size_t limit = static_cast<size_t>(precision);
    const size_t length = strnlen(text, limit);
    if (length < limit) {
        return length;
    }
    size_t lead = length;
    // Continuation bytes have the form 10xxxxxx. Stepping back over them leaves lead - 1 as the
    // index of the byte that begins the last character.
    while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
        --lead;
    }
    // There are just continuation bytes, or no bytes, before the limit, so no first byte can tell
    // whether a character was cut; the length stays as it is.
    if (lead == 0) {
        return length;
    }
    const auto byte = static_cast<unsigned char>(text[lead - 1]);
    const size_t needed = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : 4;
    // Drops the last character when fewer bytes remain than its first byte calls for. For the
    // bytes 61 C3 A9 and precision 2, C3 needs 2 bytes but has 1, so the result is 1; with
    // precision 3 it is complete and the result is 3.
    return length - (lead - 1) < needed ? lead - 1 : length;
}

// Precision has already been applied in bytes by narrowLength; the width is applied after the
// conversion, in UTF-16 units. A two-byte character that becomes one unit therefore gets three
// units of padding from "%4S".
bool emitNarrowAsWide(FormatSink& sink, const Directive& directive, const char* text, size_t length) {
    const std::u16string wide = utf8ToUtf16(std::string_view(text, length));
    return emitWide(sink, directive, wide.data(), wide.size());
}

// Widens snprintf's ASCII output of one conversion.
bool emitAscii(FormatSink& sink, const char* text, size_t length) {
    char16_t chunk[64];
    while (length > 0) {
        const size_t n = length < std::size(chunk) ? length : std::size(chunk);
        for (size_t i = 0; i < n; ++i) {
            chunk[i] = static_cast<unsigned char>(text[i]);
        }
        // Pieces already handed over stay in the sink, so a number that does not fit is cut at the
        // end of the buffer and not left out whole.
        if (!sink.put(chunk, n)) {
            return false;
        }
        text += n;
        length -= n;
    }
    return true;
}

// The narrow printf directive of one numeric conversion: flags, width, precision,
// then the given length letters and conversion.
std::string narrowDirective(const Directive& directive, const char* length, char conversion) {
    // snprintf does the padding of numbers, so flags and width go into the text here and
    // emitPadded is not used for them. "%-08.3I64d" becomes "%-08.3lld": the caller's length
    // letters are replaced by those that match the widened value.
    std::string out = "%";
    if (directive.left) out += '-';
    if (directive.plus) out += '+';
    if (directive.space) out += ' ';
    if (directive.alternate) out += '#';
    if (directive.zero) out += '0';
    if (directive.width > 0) out += std::to_string(directive.width);
    // Zero must be passed on too, because "%.0f" and "%f" give different results.
    if (directive.precision >= 0) {
        out += '.';
        out += std::to_string(directive.precision);
    }
    out += length;
    out += conversion;
    return out;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// Value must be the type that the length letters in format name: long long or its unsigned form
// for "ll", long double for "L", double for none. The format is built at run time, so the compiler
// cannot check the match.
template <typename Value>
FormatResult emitNumber(FormatSink& sink, const std::string& format, Value value) {
    char local[128];
    const int needed = std::snprintf(local, sizeof local, format.c_str(), value);
    if (needed < 0) {
        return FormatResult::Error;
    }
    // snprintf returns the full length without the terminator, even when it cut the output. 127
    // characters still fit in local; 128 need the second pass, as does something like "%.300f".
    if (static_cast<size_t>(needed) < sizeof local) {
        return emitAscii(sink, local, static_cast<size_t>(needed)) ? FormatResult::Ok : FormatResult::Full;
    }
    std::string large(static_cast<size_t>(needed) + 1, '\0');
    std::snprintf(large.data(), large.size(), format.c_str(), value);
    return emitAscii(sink, large.data(), static_cast<size_t>(needed)) ? FormatResult::Ok : FormatResult::Full;
}
#pragma GCC diagnostic pop

// Types narrower than int are promoted when passed through "...", so they are read as int and then
// cut down: 300 with "%hhd" gives 44. Widening the result to long long lets one "ll" directive
// serve every length. The list is taken by reference so that reading advances the caller's
// position.
long long signedArgument(Length length, va_list& args) {
    switch (length) {
        case Length::Char: return static_cast<signed char>(va_arg(args, int));
        case Length::Short: return static_cast<short>(va_arg(args, int));
        case Length::LongLong:
        case Length::Int64:
        case Length::IntMax: return va_arg(args, long long);
        case Length::Size:
        case Length::PtrDiff: return va_arg(args, ptrdiff_t);
        default: return va_arg(args, int);   // none, l, I32: 32 bits
    }
}

// The unsigned reading matters for 32-bit values: -1 with "%x" is widened with zeros and prints
// ffffffff, not sixteen digits.
unsigned long long unsignedArgument(Length length, va_list& args) {
    switch (length) {
        case Length::Char: return static_cast<unsigned char>(va_arg(args, unsigned int));
        case Length::Short: return static_cast<unsigned short>(va_arg(args, unsigned int));
        case Length::LongLong:
        case Length::Int64:
        case Length::IntMax: return va_arg(args, unsigned long long);
        case Length::Size:
        case Length::PtrDiff: return va_arg(args, size_t);
        default: return va_arg(args, unsigned int);
    }
}

// Parses flags, width, precision and length of one conversion after its '%'.
bool parseDirective(const char16_t*& p, Directive& directive, va_list& args) {
    // Flags may come in any order and may repeat. A leading 0 is taken here, before the width is
    // read, so "%08d" is the zero flag and width 8.
    for (;; ++p) {
        if (*p == u'-') directive.left = true;
        else if (*p == u'+') directive.plus = true;
        else if (*p == u' ') directive.space = true;
        else if (*p == u'#') directive.alternate = true;
        else if (*p == u'0') directive.zero = true;
        else break;
    }
    // A '*' takes its argument now, ahead of the precision and the value, which is the order in
    // which the caller passes them.
    if (*p == u'*') {
        ++p;
        int width = va_arg(args, int);
        if (width < 0) {
            // INT_MIN has no positive counterpart in an int, so negating it below would overflow.
            if (width == INT_MIN) {
                return false;
            }
            directive.left = true;
            width = -width;
        }
        directive.width = width;
    } else if (!parseNumber(p, &directive.width)) {
        return false;
    }
    if (*p == u'.') {
        ++p;
        if (*p == u'*') {
            ++p;
            const int precision = va_arg(args, int);
            directive.precision = precision < 0 ? -1 : precision;
        } else if (!parseNumber(p, &directive.precision)) {
            return false;
        }
    }
    switch (*p) {
        case u'h':
            ++p;
            directive.length = Length::Short;
            if (*p == u'h') {
                ++p;
                directive.length = Length::Char;
            }
            break;
        case u'l':
            ++p;
            directive.length = Length::Long;
            if (*p == u'l') {
                ++p;
                directive.length = Length::LongLong;
            }
            break;
        case u'L': ++p; directive.length = Length::LongDouble; break;
        case u'z': ++p; directive.length = Length::Size; break;
        case u'j': ++p; directive.length = Length::IntMax; break;
        case u't': ++p; directive.length = Length::PtrDiff; break;
        case u'I':
            ++p;
            // p[1] is read just when p[0] matched, so the look-ahead cannot pass the terminator. A
            // plain I, as in "%Id", falls through to the pointer-sized case.
            if (p[0] == u'3' && p[1] == u'2') {
                p += 2;
                directive.length = Length::Int32;
            } else if (p[0] == u'6' && p[1] == u'4') {
                p += 2;
                directive.length = Length::Int64;
            } else {
                directive.length = Length::Size;
            }
            break;
        default: break;
    }
    directive.conversion = *p;
    // A format that ends inside a directive, such as a lone '%' at the end, is an error. On
    // success p rests on the conversion letter, and formatCore steps over it.
    return *p != 0;
}

// Alternates between a literal run and one directive until the format ends or something fails. The
// argument types must match the directives, as with printf; the caller starts and ends the list.
FormatResult formatCore(FormatSink& sink, const char16_t* format, va_list& args) {
    const char16_t* p = format;
    while (*p != 0) {
        const char16_t* literal = p;
        while (*p != 0 && *p != u'%') {
            ++p;
        }
        if (p > literal && !sink.put(literal, static_cast<size_t>(p - literal))) {
            return FormatResult::Full;
        }
        if (*p == 0) {
            break;
        }
        ++p;
        Directive directive;
        if (!parseDirective(p, directive, args)) {
            return FormatResult::Error;
        }
        ++p;
        bool fits = true;
        FormatResult result = FormatResult::Ok;
        switch (directive.conversion) {
            // Flags and width are parsed but not applied here, so "%5%" writes a single percent
            // sign.
            case u'%': {
                const char16_t percent = u'%';
                fits = sink.put(&percent, 1);
                break;
            }
            case u's':
            case u'S': {
                // %s is wide unless h; %S is narrow unless l or w.
                const bool wide = directive.conversion == u's' ? directive.length != Length::Short
                                                           : directive.length == Length::Long;
                if (wide) {
                    const char16_t* text = va_arg(args, const char16_t*);
                    if (text == nullptr) {
                        text = u"(null)";
                    }
                    size_t length = 0;
                    // The precision is tested before the unit is read, so a text limited by
                    // precision needs no terminator. It also cuts the null replacement: "%.3s"
                    // gives (nu.
                    while ((directive.precision < 0 || length < static_cast<size_t>(directive.precision)) &&
                           text[length] != 0) {
                        ++length;
                    }
                    fits = emitWide(sink, directive, text, length);
                } else {
                    const char* text = va_arg(args, const char*);
                    if (text == nullptr) {
                        text = "(null)";
                    }
                    fits = emitNarrowAsWide(sink, directive, text, narrowLength(text, directive.precision));
                }
                break;
            }
            case u'c':
            case u'C': {
                const bool wide = directive.conversion == u'c' ? directive.length != Length::Short
                                                           : directive.length == Length::Long;
                const int value = va_arg(args, int);
                if (wide) {
                    const auto unit = static_cast<char16_t>(value);
                    // The length is given as 1 instead of being searched for, so a zero unit is
                    // written and counted like any other.
                    fits = emitWide(sink, directive, &unit, 1);
                } else {
                    const char byte = static_cast<char>(value);
                    fits = emitNarrowAsWide(sink, directive, &byte, 1);
                }
                break;
            }
            case u'd':
            case u'i':
                // 'd' and 'i' mean the same when printing. The "ll" is right for every length
                // because signedArgument has already widened the value.
                result = emitNumber(sink, narrowDirective(directive, "ll", 'd'),
                                    signedArgument(directive.length, args));
                break;
            case u'u':
            case u'x':
            case u'X':
            case u'o':
                result = emitNumber(sink, narrowDirective(directive, "ll", static_cast<char>(directive.conversion)),
                                    unsignedArgument(directive.length, args));
                break;
            case u'e':
            case u'E':
            case u'f':
            case u'F':
            case u'g':
            case u'G':
            case u'a':
            case u'A':
                // A float is promoted to double when passed through "...", so long double is the
                // one case that needs its own reading.
                if (directive.length == Length::LongDouble) {
                    result = emitNumber(sink, narrowDirective(directive, "L", static_cast<char>(directive.conversion)),
                                        va_arg(args, long double));
                } else {
                    result = emitNumber(sink, narrowDirective(directive, "", static_cast<char>(directive.conversion)),
                                        va_arg(args, double));
                }
                break;
            case u'p': {
                // Windows prints every digit of the pointer in upper case.
                char digits[2 * sizeof(void*) + 1];
                // The digit count follows the pointer size: with 8-byte pointers, 0x1234 prints as
                // 0000000000001234. A precision in the directive has no effect.
                std::snprintf(digits, sizeof digits, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(args, void*))));
                Directive padding = directive;
                padding.zero = false;
                const size_t length = std::strlen(digits);
                fits = emitPadded(sink, padding, length, u' ', [&] { return emitAscii(sink, digits, length); });
                break;
            }
            default:
                // Unknown conversions and %n (which would write through an argument).
                return FormatResult::Error;
        }
        // Numbers report through result, texts and characters through fits. Either failure ends
        // the run at once, leaving later arguments unread.
        if (result != FormatResult::Ok) {
            return result;
        }
        if (!fits) {
            return FormatResult::Full;
        }
    }
    return FormatResult::Ok;
}

}  // namespace

int formatWideV(char16_t* buffer, size_t count, const char16_t* format, va_list args) {
    if (buffer == nullptr || count == 0) {
        return -1;
    }
    if (format == nullptr) {
        buffer[0] = 0;
        return -1;
    }
    BufferSink sink(buffer, count);
    // Where va_list is an array type, the parameter args is really a pointer and cannot bind to
    // formatCore's va_list&. A local copy can, and it must be closed with va_end on every path.
    va_list copy;
    va_copy(copy, args);
    const FormatResult result = formatCore(sink, format, copy);
    va_end(copy);
    // Text written before the bad directive is discarded, so a caller that ignores the -1 sees an
    // empty string.
    if (result == FormatResult::Error) {
        buffer[0] = 0;
        return -1;
    }
    // used() is at most count - 1, so the terminator lands inside the buffer. With a count of 5,
    // abcdef leaves abcd and returns -1, while abcd fits exactly and returns 4.
    buffer[sink.used()] = 0;
    return result == FormatResult::Ok ? static_cast<int>(sink.used()) : -1;
}

int formatWide(char16_t* buffer, size_t count, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = formatWideV(buffer, count, format, args);
    va_end(args);
    return written;
}

// An empty result can mean a null format, a malformed one, or a format that produced no text; the
// caller cannot tell these apart.
std::u16string formatWideString(const char16_t* format, ...) {
    std::u16string out;
    if (format == nullptr) {
        return out;
    }
    StringSink sink(out);
    va_list args;
    va_start(args, format);
    // args is a true local va_list here, not a parameter, so it binds to the reference without a
    // copy.
    const FormatResult result = formatCore(sink, format, args);
    va_end(args);
    if (result == FormatResult::Error) {
        out.clear();
    }
    return out;
}

// UTF-16 <-> UTF-8 at the borders (paths, fonts, Python, terminal).
#include "platform/platform.h"

namespace {

// Stands in for whatever cannot be converted, in both directions, so neither conversion fails on
// bad input.
constexpr char32_t kReplacement = 0xFFFD;

// Writes one to four bytes by the size of c, six payload bits per continuation byte: U+20AC
// becomes E2 82 AC. Surrogates and values above 0x10FFFF are not checked here; the caller must
// have replaced them.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // Twenty bits remain after the subtraction, ten for each surrogate: U+1F600 leaves 0xF600,
        // giving 0xD83D and 0xDE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    }
}

}  // namespace

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    // A lower bound only: a unit can need up to three bytes, and the string grows as needed.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // The reverse of appendUtf16: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                // The low surrogate is used up; without this step it would come round again as an
                // unpaired one.
                ++i;
            } else {
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t c = 0;
        // The smallest value that needs a sequence of this length. It rejects overlong forms such
        // as C0 80, which decodes to 0, below 0x80.
        char32_t minimum = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, c = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, c = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, c = lead & 0x07, minimum = 0x10000;
        } else {
            // A continuation byte without a lead, or a byte from F8 up, is replaced on its own.
            appendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool valid = true;
        for (int k = 0; k < extra; ++k, ++j) {
            // Also catches a sequence cut off by the end of the text.
            if (j >= text.size() || (static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(text[j]) & 0x3F);
        }
        if (!valid || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            appendUtf16(out, kReplacement);
            // A complete sequence with a forbidden value is replaced as a whole: ED A0 80 gives
            // one U+FFFD. A broken one gives up only its lead byte, so that the bytes after it are
            // decoded afresh: E2 41 gives U+FFFD and then "A".
            i = valid ? j : i + 1;
            continue;
        }
        appendUtf16(out, c);
        i = j;
    }
    return out;
}

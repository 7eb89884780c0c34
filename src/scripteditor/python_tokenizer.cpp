// The editor's Python tokenizer: one style per byte (the PythonStyle values).
// Strings with prefixes, triple quotes, f-strings whose "{...}" parts are
// styled as code, decorators, the names after "class" and "def", "##"
// comment blocks and strings left open at a line end.
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "scripteditor/script_text_model.h"

namespace {

bool isIdentifierStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool isIdentifierByte(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

struct Tokenizer {
    std::string_view text;
    std::vector<uint8_t>& styles;
    std::unordered_set<std::string_view> keywords;
    size_t position = 0;
    // The style the next identifier gets after "class" or "def".
    uint8_t nextName = kPyIdentifier;

    size_t size() const { return text.size(); }
    unsigned char at(size_t i) const { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; }
    void paint(size_t from, size_t to, uint8_t style) {
        for (size_t i = from; i < to && i < styles.size(); ++i) styles[i] = style;
    }

    // Length of a string prefix (r, b, u, f and their pairs) before a quote at
    // the position, 0 when none; sets isFormat for an f prefix.
    size_t stringPrefix(size_t p, bool& isFormat) const {
        isFormat = false;
        size_t n = 0;
        while (n < 2 && std::strchr("rRbBuUfF", at(p + n)) != nullptr && at(p + n) != 0) ++n;
        if (at(p + n) != '"' && at(p + n) != '\'') return 0;
        for (size_t i = 0; i < n; ++i) {
            if (at(p + i) == 'f' || at(p + i) == 'F') isFormat = true;
        }
        return n;
    }

    // A string from its opening quote; returns its end. depth counts f-string
    // nesting so a quote inside "{...}" of an f-string does not end the outer.
    size_t lexString(size_t start, size_t quoteAt, bool isFormat, int32_t depth) {
        const char quote = static_cast<char>(at(quoteAt));
        const bool triple = at(quoteAt + 1) == quote && at(quoteAt + 2) == quote;
        uint8_t style;
        if (triple) {
            style = quote == '"' ? (isFormat ? kPyFTripleDouble : kPyTripleDouble) : (isFormat ? kPyFTriple : kPyTriple);
        } else {
            style = quote == '"' ? (isFormat ? kPyFString : kPyString) : (isFormat ? kPyFCharacter : kPyCharacter);
        }
        size_t p = quoteAt + (triple ? 3 : 1);
        paint(start, p, style);
        while (p < size()) {
            const unsigned char c = at(p);
            // A backslash keeps the next byte in the string, raw or not.
            if (c == '\\') {
                paint(p, p + 2, style);
                p += 2;
                continue;
            }
            if (!triple && (c == '\n' || c == '\r')) {
                // Open at the line end: the whole string is marked.
                paint(start, p, kPyStringEol);
                return p;
            }
            if (c == static_cast<unsigned char>(quote) &&
                (!triple || (at(p + 1) == static_cast<unsigned char>(quote) && at(p + 2) == static_cast<unsigned char>(quote)))) {
                const size_t end = p + (triple ? 3 : 1);
                paint(p, end, style);
                return end;
            }
            if (isFormat && c == '{') {
                if (at(p + 1) == '{') {
                    paint(p, p + 2, style);
                    p += 2;
                    continue;
                }
                paint(p, p + 1, kPyOperator);
                p = lexCode(p + 1, depth + 1);
                if (p < size() && at(p) == '}') {
                    paint(p, p + 1, kPyOperator);
                    ++p;
                }
                continue;
            }
            paint(p, p + 1, style);
            ++p;
        }
        if (!triple) paint(start, p, kPyStringEol);
        return p;
    }

    // Code until the end of the text or, inside an f-string's "{...}", until
    // its closing "}" at bracket depth 0 (returned, not consumed).
    size_t lexCode(size_t p, int32_t depth) {
        int32_t brackets = 0;
        while (p < size()) {
            const unsigned char c = at(p);
            if (depth > 0 && c == '}' && brackets == 0) return p;
            if (c == '#') {
                const uint8_t style = at(p + 1) == '#' ? kPyCommentBlock : kPyCommentLine;
                const size_t start = p;
                while (p < size() && at(p) != '\n' && at(p) != '\r') ++p;
                paint(start, p, style);
                continue;
            }
            bool isFormat = false;
            const size_t prefix = stringPrefix(p, isFormat);
            if (prefix > 0 || c == '"' || c == '\'') {
                p = lexString(p, p + prefix, isFormat, depth);
                nextName = kPyIdentifier;
                continue;
            }
            if (std::isdigit(c) || (c == '.' && std::isdigit(at(p + 1)))) {
                const size_t start = p;
                while (p < size() && (isIdentifierByte(at(p)) || at(p) == '.' ||
                                      ((at(p) == '+' || at(p) == '-') && (at(p - 1) == 'e' || at(p - 1) == 'E')))) {
                    ++p;
                }
                paint(start, p, kPyNumber);
                continue;
            }
            if (isIdentifierStart(c)) {
                const size_t start = p;
                while (p < size() && isIdentifierByte(at(p))) ++p;
                const std::string_view word = text.substr(start, p - start);
                uint8_t style = kPyIdentifier;
                if (keywords.count(word) != 0) {
                    style = kPyWord;
                } else if (nextName != kPyIdentifier) {
                    style = nextName;
                }
                paint(start, p, style);
                nextName = word == "class" ? kPyClassName : word == "def" ? kPyDefName : kPyIdentifier;
                if (style != kPyWord && style != kPyIdentifier) nextName = kPyIdentifier;
                continue;
            }
            if (c == '@' && depth == 0) {
                const size_t start = p++;
                while (p < size() && (isIdentifierByte(at(p)) || at(p) == '.')) ++p;
                paint(start, p, p > start + 1 ? kPyDecorator : kPyOperator);
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                paint(p, p + 1, kPyDefault);
                ++p;
                continue;
            }
            if (std::strchr("([{", c) != nullptr && c != 0) ++brackets;
            if (std::strchr(")]}", c) != nullptr && c != 0 && brackets > 0) --brackets;
            paint(p, p + 1, c < 0x20 || c == 0x7F || c == '\\' || c == '$' || c == '?' || c == '`' ? kPyDefault : kPyOperator);
            nextName = kPyIdentifier;
            ++p;
        }
        return p;
    }
};

}  // namespace

void stylePythonText(std::string_view text, std::string_view keywords, std::vector<uint8_t>& styles) {
    styles.assign(text.size(), kPyDefault);
    Tokenizer tokenizer{text, styles, {}};
    size_t start = 0;
    while (start < keywords.size()) {
        while (start < keywords.size() && keywords[start] == ' ') ++start;
        size_t end = start;
        while (end < keywords.size() && keywords[end] != ' ') ++end;
        if (end > start) tokenizer.keywords.insert(keywords.substr(start, end - start));
        start = end;
    }
    size_t p = 0;
    while (p < text.size()) {
        p = tokenizer.lexCode(p, 0);
        // A stray "}" at depth 0 never stops lexCode, so this ends the text.
    }
}

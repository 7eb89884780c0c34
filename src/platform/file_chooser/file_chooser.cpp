// The chooser's choice of backend, the portal's URIs as paths and the
// extension a chosen filter gives a saved file's name.
#include "platform/file_chooser/file_chooser.h"

#include <cctype>
#include <cstdio>

namespace {

// Turns file URIs into UTF-16 paths, settles the extension of a saved name and picks the chooser
// that runs. decodeFileUri checks scheme and host, undoes the percent escapes with hexValue, and
// only then tests the bytes with validUtf8 and looks for dot components, because escapes can hide
// both; a failed step gives nullopt, not a repaired path. applyFilterExtension works on the text
// of the path alone. runFileChooser hands the request to the portal or GTK. The functions here
// share no state.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no NUL.
bool validUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0) {
            return false;
        }
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra = 0;
        uint32_t code = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so a sequence cut off by the end of the
        // text is refused before it is read.
        if (i + extra >= text.size()) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by the number of continuation bytes: the smallest code that needs that many. C0
        // AF decodes to 0x2F, below 0x80, so this longer spelling of a slash is refused.
        constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

std::u16string lowerCaseAscii(std::u16string_view text) {
    std::u16string lower(text);
    for (char16_t& c : lower) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    return lower;
}

}  // namespace

std::optional<std::u16string> decodeFileUri(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (uri.size() < kScheme.size()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(uri[i])) != kScheme[i]) {
            return std::nullopt;
        }
    }
    std::string_view rest = uri.substr(kScheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") {
        return std::nullopt;   // another machine's file
    }
    rest = rest.substr(slash);
    // Only a bare "?" or "#" is refused; a file name containing one has it escaped as %3F or %23,
    // which passes here and is decoded below.
    if (rest.find_first_of("?#") != std::string_view::npos) {
        return std::nullopt;
    }
    std::string path;
    path.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            if (i + 2 >= rest.size()) {
                return std::nullopt;
            }
            const int high = hexValue(rest[i + 1]);
            const int low = hexValue(rest[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            // Each escape gives one byte, not one character: %C3%A9 becomes the two bytes of a
            // single letter, so UTF-8 can be judged only on the finished path.
            path += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            path += rest[i];
        }
    }
    if (path.empty() || path.front() != '/' || !validUtf8(path)) {
        return std::nullopt;
    }
    // Only whole names: no "." or ".." components that would lead elsewhere.
    size_t at = 0;
    // Each round takes the part between two slashes: "/a/../b" gives "a", then "..", and is
    // refused. A trailing slash gives an empty part, which is allowed.
    while (at < path.size()) {
        size_t end = path.find('/', at + 1);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string_view part = std::string_view(path).substr(at + 1, end - at - 1);
        if (part == "." || part == "..") {
            return std::nullopt;
        }
        at = end;
    }
    std::u16string wide = utf8ToUtf16(path);
    // The longest path accepted has 259 units; a character above U+FFFF counts as two.
    if (wide.size() >= kMaxPathUnits) {
        return std::nullopt;   // refused, never cut
    }
    return wide;
}

std::u16string applyFilterExtension(std::u16string_view path, std::u16string_view pattern,
                                    std::u16string_view fallbackExtension) {
    const size_t slash = path.rfind(u'/');
    const std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind(u'.');
    const std::u16string wanted = filterExtension(pattern);
    // Dots in folder names do not count, and a leading dot marks no extension: ".notes" with the
    // wanted extension "txt" becomes ".notes.txt".
    if (dot == std::u16string_view::npos || dot == 0) {
        const std::u16string extension = !wanted.empty() ? wanted : std::u16string(fallbackExtension);
        return extension.empty() ? std::u16string(path) : std::u16string(path) + u"." + extension;
    }
    if (wanted.empty()) {
        return std::u16string(path);
    }
    const std::u16string own = lowerCaseAscii(name.substr(dot + 1));
    // An extension found in any of the filter's patterns is kept, whatever its ASCII case:
    // "photo.JPEG" stays as it is under a filter that has "*.jpeg" second.
    for (const std::u16string& one : splitFilterPatterns(pattern)) {
        const size_t oneDot = one.rfind(u'.');
        if (oneDot != std::u16string::npos && lowerCaseAscii(std::u16string_view(one).substr(oneDot + 1)) == own) {
            return std::u16string(path);
        }
    }
    return replaceExtension(path, wanted);
}

std::vector<std::u16string> runFileChooser(FileChooserRequest& request, bool save, const ChooserWait& wait,
                                           ChooserBackend backend) {
    if (backend != ChooserBackend::Gtk) {
        std::optional<std::vector<std::u16string>> portal = runPortalChooser(request, save, wait);
        // An empty list from the portal is an answer, so no second chooser opens after a cancel.
        // Only nullopt leads on to GTK, and when the portal was demanded it too becomes an empty
        // list.
        if (portal || backend == ChooserBackend::Portal) {
            return portal.value_or(std::vector<std::u16string>());
        }
    }
    return runGtkChooser(request, save, wait);
}

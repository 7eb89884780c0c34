// Reading the filter lists of the file choosers: the pairs appendFileFilter
// writes, the single patterns of a pair, a pattern that ignores case and the
// extension a filter gives a file name.
#include "platform/platform.h"

#include <cctype>

// Takes apart the filter lists of the file choosers and derives globs and extensions from them,
// without shared state. parseFileFilters reads null-terminated descriptions and patterns in turn;
// it stops at an empty description, an empty pattern or an unfinished pair and keeps the pairs
// before it. splitFilterPatterns cuts one pattern field into the single globs that caseFreePattern
// is given and filterExtension starts from.
std::vector<FileFilter> parseFileFilters(std::u16string_view list) {
    std::vector<FileFilter> filters;
    size_t at = 0;
    while (at < list.size() && list[at] != 0) {
        const size_t descriptionEnd = list.find(u'\0', at);
        if (descriptionEnd == std::u16string_view::npos) {
            break;
        }
        const size_t patternEnd = list.find(u'\0', descriptionEnd + 1);
        if (patternEnd == std::u16string_view::npos || patternEnd == descriptionEnd + 1) {
            break;
        }
        filters.push_back({std::u16string(list.substr(at, descriptionEnd - at)),
                           std::u16string(list.substr(descriptionEnd + 1, patternEnd - descriptionEnd - 1))});
        at = patternEnd + 1;
    }
    return filters;
}

std::vector<std::u16string> splitFilterPatterns(std::u16string_view pattern) {
    std::vector<std::u16string> patterns;
    size_t at = 0;
    // The <= allows one last round at the very end, whose empty piece is dropped: "*.jpg; *.png;"
    // gives *.jpg and *.png.
    while (at <= pattern.size()) {
        size_t end = pattern.find(u';', at);
        if (end == std::u16string_view::npos) {
            end = pattern.size();
        }
        std::u16string_view one = pattern.substr(at, end - at);
        while (!one.empty() && one.front() == u' ') {
            one.remove_prefix(1);
        }
        while (!one.empty() && one.back() == u' ') {
            one.remove_suffix(1);
        }
        if (!one.empty()) {
            patterns.emplace_back(one);
        }
        at = end + 1;
    }
    return patterns;
}

std::string caseFreePattern(std::u16string_view pattern) {
    const std::string narrow = utf16ToUtf8(pattern);
    std::string result;
    for (const char c : narrow) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Works on UTF-8 bytes, so a letter such as é passes through unchanged and matches only
        // its own case. The unsigned value is needed because isalpha is undefined for negative
        // ones.
        if (std::isalpha(u) != 0) {
            result += '[';
            result += static_cast<char>(std::tolower(u));
            result += static_cast<char>(std::toupper(u));
            result += ']';
        } else {
            result += c;
        }
    }
    return result;
}

std::u16string filterExtension(std::u16string_view pattern) {
    const std::vector<std::u16string> patterns = splitFilterPatterns(pattern);
    if (patterns.empty()) {
        return {};
    }
    const std::u16string& first = patterns.front();
    // Only the first pattern counts, from its last dot: "*.jpg;*.jpeg" gives jpg and "*.tar.gz"
    // gives gz. "*" has no dot and "*.*" a wildcard after it, so both give nothing.
    const size_t dot = first.rfind(u'.');
    if (dot == std::u16string::npos || dot + 1 >= first.size()) {
        return {};
    }
    std::u16string extension = first.substr(dot + 1);
    if (extension.find_first_of(u"*?[") != std::u16string::npos) {
        return {};
    }
    return extension;
}

std::u16string replaceExtension(std::u16string_view name, std::u16string_view extension) {
    const size_t slash = name.rfind(u'/');
    const size_t dot = name.rfind(u'.');
    std::u16string stem(name);
    // The dot must lie in the last part of the path and not begin it. With txt, /a/x.old becomes
    // /a/x.txt, while /a.b/file and /a/.profile keep their whole name and become /a.b/file.txt and
    // /a/.profile.txt.
    if (dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash) &&
        dot > (slash == std::u16string_view::npos ? 0 : slash + 1)) {
        stem = std::u16string(name.substr(0, dot));
    }
    return stem + u"." + std::u16string(extension);
}

// The open and save choosers of the native-width layer over the UiHost's
// choosers (see os_file_choosers.h). The current folder is never changed.

#include "utils/os_file_choosers.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// The filter list through its closing double terminator.
std::u16string filterList(const char16_t* filter) {
    if (filter == nullptr || filter[0] == 0) {
        return std::u16string();
    }
    // Stops at the first of the two closing zeros, so n + 2 keeps both. For "A\0*.a\0\0" n ends at
    // 5 and the copy holds 7 units. The constructor needs that explicit length, since it would
    // otherwise end at the first zero.
    size_t n = 0;
    while (!(filter[n] == 0 && filter[n + 1] == 0)) {
        ++n;
    }
    return std::u16string(filter, n + 2);
}

// Turns the record into the host's request. Null texts become empty ones, and multiple choice is
// requested only for opening, whatever the flags say.
FileChooserRequest requestOf(const OpenFileNameRecord& record, bool save) {
    FileChooserRequest request;
    request.title = record.title != nullptr ? record.title : u"";
    request.filters = filterList(record.filter);
    request.filterIndex = record.filterIndex != 0 ? static_cast<int32_t>(record.filterIndex) : 1;
    request.folder = record.initialDir != nullptr ? record.initialDir : u"";
    request.extension = record.defaultExtension != nullptr ? record.defaultExtension : u"";
    request.multiple = !save && (record.flags & kChooserAllowMultiSelect) != 0;
    // The file buffer may offer a name, or a path whose folder is used when
    // no initial folder is given.
    const char16_t* end = std::find(record.file, record.file + record.maxFile, u'\0');
    // The search for the terminator is bounded by maxFile, so a buffer without one is taken whole.
    const std::u16string offered(record.file, static_cast<size_t>(end - record.file));
    const size_t slash = offered.rfind(u'/');
    if (slash != std::u16string::npos) {
        if (request.folder.empty()) {
            // Keeps at least one unit, so "/x.wav" gives the folder "/" and not an empty one;
            // "/a/x.wav" gives "/a".
            request.folder = offered.substr(0, std::max<size_t>(slash, 1));
        }
        request.name = offered.substr(slash + 1);
    } else {
        request.name = offered;
    }
    if (!save) {
        // Opening uses only the folder part of the offered path; the name is dropped after it has
        // been split off.
        request.name.clear();
    }
    return request;
}

size_t nameStart(const std::u16string& path) {
    const size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? 0 : slash + 1;
}

// The folder the paths share ("/" at least) with its length.
std::u16string sharedFolder(const std::vector<std::u16string>& paths) {
    // Starts with the first path's folder, closing '/' included, and shortens it until each path
    // begins with it. For "/a/b/x" and "/a/c/y", "/a/b/" fails on the second path and becomes
    // "/a/". Comparing with the '/' keeps "/a/b" from matching "/a/bc".
    std::u16string folder = paths.front().substr(0, nameStart(paths.front()));
    for (const std::u16string& path : paths) {
        while (!folder.empty() && path.compare(0, folder.size(), folder) != 0) {
            folder.pop_back();
            folder.erase(nameStart(folder));
        }
    }
    if (folder.size() > 1) {
        folder.pop_back();   // without its closing '/'
    }
    return folder;
}

// Writes the choice into the record; false when the file buffer is too small.
bool putChoice(OpenFileNameRecord* record, const std::vector<std::u16string>& paths) {
    std::u16string text;
    uint16_t offset = 0;
    std::u16string firstName;
    if (paths.size() == 1) {
        text = paths.front();
        offset = static_cast<uint16_t>(nameStart(text));
        firstName = text.substr(offset);
        text += u'\0';
        if ((record->flags & kChooserAllowMultiSelect) != 0) {
            text += u'\0';   // a list of one
        }
    } else {
        const std::u16string folder = sharedFolder(paths);
        text = folder + u'\0';
        offset = static_cast<uint16_t>(text.size());
        // The names follow the folder without a leading '/': folder "/a" skips 3 units, while "/"
        // is its own separator and skips 1.
        const size_t skip = folder.empty() ? 0 : folder == u"/" ? 1 : folder.size() + 1;
        for (const std::u16string& path : paths) {
            text += path.substr(skip) + u'\0';
        }
        firstName = paths.front().substr(skip);
        text += u'\0';
    }
    // The size counts the terminators. "/a/b.wav" needs 9 units, or 10 with multiple selection
    // allowed; with maxFile 8 nothing but the first unit is written. That unit has 16 bits, hence
    // the cap at 0xFFFF.
    if (text.size() > record->maxFile || text.size() > 0xFFFF) {
        const size_t needed = std::min<size_t>(text.size(), 0xFFFF);
        record->file[0] = static_cast<char16_t>(needed);
        return false;
    }
    std::copy(text.begin(), text.end(), record->file);
    record->fileOffset = offset;
    // "/a/b.wav" has its name at 3 and its dot at 1 within the name, so the extension is at 5.
    // "/a/b" gives 4, the terminator. Several paths give 0.
    const size_t dot = firstName.rfind(u'.');
    if (paths.size() > 1 || dot == std::u16string::npos) {
        record->fileExtension = static_cast<uint16_t>(paths.size() > 1 ? 0 : offset + firstName.size());
    } else if (dot + 1 == firstName.size()) {
        record->fileExtension = 0;
    } else {
        record->fileExtension = static_cast<uint16_t>(offset + dot + 1);
    }
    if (record->fileTitle != nullptr && record->maxFileTitle > 0) {
        const size_t n = std::min<size_t>(firstName.size(), record->maxFileTitle - 1);
        std::copy_n(firstName.begin(), n, record->fileTitle);
        record->fileTitle[n] = 0;
    }
    return true;
}

bool runChooser(OpenFileNameRecord* record, bool save) {
    if (record == nullptr || record->file == nullptr || record->maxFile == 0) {
        return false;
    }
    FileChooserRequest request = requestOf(*record, save);
    std::vector<std::u16string> paths;
    if (save) {
        std::optional<std::u16string> path = uiHost().chooseSaveFile(request);
        if (path) {
            paths.push_back(std::move(*path));
        }
    } else {
        paths = uiHost().chooseOpenFiles(request);
    }
    // Nothing chosen leaves the record as it was. After a choice the filter index and flags are
    // updated even if putChoice then finds the buffer too small.
    if (paths.empty()) {
        return false;
    }
    if (request.filterIndex >= 1) {
        record->filterIndex = static_cast<uint32_t>(request.filterIndex);
    }
    record->flags &= ~kChooserReadOnly;
    return putChoice(record, paths);
}

}  // namespace

bool osGetOpenFileName(OpenFileNameRecord* record) { return runChooser(record, false); }

bool osGetSaveFileName(OpenFileNameRecord* record) { return runChooser(record, true); }

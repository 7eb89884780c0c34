// Running the open queue: the entries are sorted by path, separation takes
// the recordings it will separate, and every other file goes to the loader of
// its kind (by extension, or by its first bytes when it has none). Kinds whose
// loader is still to come are reported once per run and dropped.
// Owns the notes of files not opened during a run.
#include "app/app_internal.h"
#include "utils/filename.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "separation/synthv.h"

namespace {

struct FileKind {
    const char16_t* extension;
    int32_t command;
};
constexpr FileKind kFileKinds[] = {
    {u".zel", kOpenZel},      {u".zqw", kOpenZel},        {u".nme", kOpenZel},
    {u".zellist", kOpenZelList}, {u".zelscript", kOpenZelScript}, {u".png", kOpenPng},
    {u".jpg", kOpenJpeg},     {u".jpeg", kOpenJpeg},      {u".ini", kOpenIni},
    {u".svp", kOpenSvp},      {u".wav", kOpenWave},       {u".mid", kOpenMidi},
    {u".cda", kOpenCdTrack},  {u".mp3", kOpenMp3},        {u".flac", kOpenFlac},
    {u".ogg", kOpenOgg},      {u".oga", kOpenOga},
    // Accepted and dropped: nothing opens them.
    {u".bmp", 1692},          {u".tif", 1695},            {u".tiff", 1695},
    {u".pdf", 1698},          {u".opt", 315},             {u".ftb", 1697},
    {u".aiff", 1702},         {u".aif", 1702},
};

// What a drop takes.
constexpr const char16_t* kDroppableExtensions[] = {
    u".wav", u".zel", u".mp3", u".mid", u".flac", u".ogg", u".png", u".jpg",
    u".jpeg", u".ini", u".svp", u".cda", u".oga", u".zellist", u".zelscript"};

// Recordings: separation takes them first.
constexpr const char16_t* kRecordingExtensions[] = {u".wav", u".mp3", u".flac", u".ogg", u".oga", u".cda"};

// File signatures (also accepted with their bytes reversed).
struct Signature {
    uint8_t bytes[4];
    const char16_t* extension;
};
constexpr Signature kSignatures[] = {
    {{0x49, 0x49, 0x2A, 0x00}, u".tif"},
    {{0x4D, 0x4D, 0x00, 0x2A}, u".tif"},
    {{0x25, 0x50, 0x44, 0x46}, u".pdf"},   // "%PDF"
    {{0xFF, 0xD8, 0xFF, 0xE0}, u".jpg"},   // JPEG/JFIF
};

constexpr const char16_t* kRecordingsName = u"recordings";

bool sameText(const char16_t* a, const char16_t* b) { return compareNoCase(a, b) == 0; }

template <size_t N>
bool listed(const char16_t* const (&list)[N], const char16_t* extension) {
    for (const char16_t* candidate : list) {
        if (sameText(candidate, extension)) {
            return true;
        }
    }
    return false;
}

// The entry's kind: its path's extension, else its hint, else its first bytes.
void entryExtension(const OpenQueueEntry& entry, char16_t* out, size_t count) {
    pathExtension(entry.path, out, count);
    if (out[0] == 0) {
        wideCopy(out, count, entry.extensionHint);
    }
    if (out[0] == 0) {
        extensionFromSignature(entry.path, out, count);
    }
}

struct UnopenedKind {
    const char16_t* name;
    std::u16string firstPath;
    int32_t count;
};
std::vector<UnopenedKind> gUnopened;

// Without separation set up, recordings cannot become Zels: they leave the
// queue with one message for the run.
void dropRecordings() {
    for (int32_t i = 0; i < gOpenQueueCount;) {
        char16_t extension[kMaxPath];
        entryExtension(gOpenQueue[i], extension, kMaxPath);
        if (listed(kRecordingExtensions, extension)) {
            noteUnopenedFile(kRecordingsName, gOpenQueue[i].path);
            removeOpenQueueEntry(i);
        } else {
            ++i;
        }
    }
}

void startZelling() {
    if (gAppSeparationHooks.startZelling != nullptr) {
        gAppSeparationHooks.startZelling();
    } else {
        dropRecordings();
    }
}

// A loader hook, or the note that no reader of its kind is set up.
template <typename Hook, typename... Arguments>
void load(Hook hook, const char16_t* kindName, const char16_t* path, Arguments... arguments) {
    if (hook != nullptr) {
        (void)hook(arguments..., path);
    } else {
        noteUnopenedFile(kindName, path);
    }
}

// Sorts by path in the user's collation: passes of adjacent swaps until one
// swaps nothing, so equal paths keep their order.
void sortQueue() {
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int32_t i = 0; i + 1 < gOpenQueueCount; ++i) {
            if (compareNoCaseCollate(gOpenQueue[i].path, gOpenQueue[i + 1].path) > 0) {
                std::swap(gOpenQueue[i], gOpenQueue[i + 1]);
                swapped = true;
            }
        }
    }
}

void defaultOpenZelListFile(const char16_t* path) {
    // Replacing the list closes every Zel: their edits are saved first (or
    // the list is not opened), and the current list is written.
    if (!saveAllModified(true)) {
        return;
    }
    if (!zelListSaveBlocked()) {
        (void)saveZelList(gZelListPath, 0, false);
    }
    callHook(gZelScriptingHooks.invalidateScriptZelObjects);
    while (gZelCount > 0) {
        const int32_t before = gZelCount;
        removeZel(0, false, false, false, false);
        if (gZelCount == before) {
            return;   // refused while busy, with its own message
        }
    }
    loadZellist(path);
    (void)writeStatusFile();
}

}  // namespace

void pathExtension(const char16_t* path, char16_t* out, size_t count) {
    wideCopy(out, count, Filename(String(path)).extension().text());
}

int32_t commandOfExtension(const char16_t* extension) {
    for (const FileKind& kind : kFileKinds) {
        if (sameText(kind.extension, extension)) {
            return kind.command;
        }
    }
    return kOpenNone;
}

void extensionFromSignature(const char16_t* path, char16_t* out, size_t count) {
    out[0] = 0;
    FILE* file = std::fopen(utf16ToUtf8(path).c_str(), "rb");
    if (file == nullptr) {
        return;
    }
    uint8_t head[4] = {};
    const size_t read = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (read < sizeof head) {
        return;
    }
    const uint8_t reversed[4] = {head[3], head[2], head[1], head[0]};
    for (const Signature& signature : kSignatures) {
        if (std::memcmp(head, signature.bytes, 4) == 0 || std::memcmp(reversed, signature.bytes, 4) == 0) {
            wideCopy(out, count, signature.extension);
            return;
        }
    }
}

void acceptDroppedFile(const char16_t* path, bool* accepted, bool* full) {
    *accepted = false;
    *full = false;
    char16_t extension[kMaxPath];
    pathExtension(path, extension, kMaxPath);
    if (extension[0] == 0) {
        extensionFromSignature(path, extension, kMaxPath);
    }
    if (!listed(kDroppableExtensions, extension)) {
        return;
    }
    if (gOpenQueueCount < kOpenQueueSize) {
        *accepted = queueFileToOpen(path, nullptr, -1, nullptr, 0, 0);
    }
    *full = gOpenQueueCount >= kOpenQueueSize;
}

void openFileByCommand(int32_t command, const char16_t* path) {
    switch (command) {
        case kOpenZel:
            (void)addZelFromFile(path, false, gOpenQueueCount == 1, false, false, false);
            break;
        case kOpenZelList:
            openZelListFile(path);
            break;
        case kOpenZelScript:
            load(gAppScriptingHooks.importScriptPackage, u"ZelScript packages", path);
            break;
        case kOpenPng:
        case kOpenJpeg:
            load(gAppRenderHooks.setBackgroundImage, u"background images", path);
            break;
        case kOpenIni:
            load(gAppAudioHooks.importDeviceConfig, u"input-device settings", path);
            break;
        case kOpenSvp:
            (void)importSynthVProject(path);
            break;
        case kOpenWave:
            load(gAppAudioHooks.analyseWaveFile, kRecordingsName, path);
            break;
        case kOpenMidi:
            load(gAppAudioHooks.importMidiFile, u"MIDI files", path);
            break;
        case kOpenCdTrack:
            load(gAppAudioHooks.importCdTrack, kRecordingsName, path);
            break;
        case kOpenMp3:
        case kOpenFlac:
        case kOpenOgg:
        case kOpenOga:
            load(gAppAudioHooks.importAudioFile, kRecordingsName, path, command);
            break;
        default:
            break;   // accepted kinds nothing opens, and unknown ones
    }
}

void openZelListFile(const char16_t* path) {
    if (gAppDocumentHooks.openZelListFile != nullptr) {
        gAppDocumentHooks.openZelListFile(path);
    } else {
        defaultOpenZelListFile(path);
    }
}

int32_t openQueuedFiles(bool zelListPass) {
    if (gOpenQueueCount == 0) {
        return 0;
    }
    callHook(gZelAudioHooks.stopPracticeSession);
    if (askHook(gZelAudioHooks.refuseWhileBusy, false, -1)) {
        return 0;
    }
    const int32_t before = gOpenQueueCount;
    sortQueue();
    if (!zelListPass) {
        startZelling();
    }
    while (gOpenQueueCount > 0) {
        char16_t extension[kMaxPath];
        entryExtension(gOpenQueue[0], extension, kMaxPath);
        const int32_t command = commandOfExtension(extension);
        if ((command == kOpenZelList) != zelListPass) {
            return before - gOpenQueueCount;   // the rest waits for the other pass
        }
        char16_t path[kMaxPath];
        wideCopy(path, kMaxPath, gOpenQueue[0].path);
        openFileByCommand(command, path);
        removeOpenQueueEntry(0);
        if (isEscapePressed()) {
            clearOpenQueue();
        }
    }
    return before;
}

void processOpenQueue(bool arm) {
    if (arm) {
        const int32_t deadline = clockCentiseconds() + kOpenQueueDelayCentiseconds;
        gOpenQueueDeadline = deadline != 0 ? deadline : 1;
        return;
    }
    // Opening a file may notify scripts.
    finishPendingStart();
    // A ZelList queued among other files would otherwise wait for whatever
    // runs the queue next: the passes repeat while they take files out.
    while (gOpenQueueCount > 0) {
        const int32_t taken = openQueuedFiles(true) + openQueuedFiles(false);
        if (taken == 0) {
            break;
        }
    }
    reportUnopenedFiles();
}

void noteUnopenedFile(const char16_t* kindName, const char16_t* path) {
    for (UnopenedKind& kind : gUnopened) {
        if (kind.name == kindName) {
            ++kind.count;
            return;
        }
    }
    gUnopened.push_back({kindName, path, 1});
}

void reportUnopenedFiles() {
    std::vector<UnopenedKind> kinds;
    kinds.swap(gUnopened);
    for (const UnopenedKind& kind : kinds) {
        char16_t text[512];
        if (kind.count == 1) {
            formatWide(text, 512, u"No reader of %s is set up in this Zelt, so \"%s\" was not opened.",
                       kind.name, kind.firstPath.c_str());
        } else {
            formatWide(text, 512,
                       u"No reader of %s is set up in this Zelt, so \"%s\" and %d more were not opened.",
                       kind.name, kind.firstPath.c_str(), kind.count - 1);
        }
        showMessageBox(0, text);
    }
}

// The print set-up record (see print_setup.h).

#include "utils/print_setup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "utils/exceptions.h"

namespace {

// A block's bytes, or null when there is no block or it cannot be locked.
void* tryLock(MemHandle handle) {
    if (handle == 0) {
        return nullptr;
    }
    // A failed lock becomes null, so callers have one test for a missing block and for one that
    // cannot be locked.
    try {
        return Mem::Lock(handle);
    } catch (const MemException&) {
        return nullptr;
    }
}

void unlock(MemHandle handle) { (void)Mem::Unlock(handle); }

// Clears the handle even when the release throws, so a second call does nothing. Swallowing the
// exception also matters because the destructor of PrintSetup comes through here.
void freeBlock(MemHandle* handle) {
    if (*handle != 0) {
        try {
            (void)Mem::Free(*handle);
        } catch (const MemException&) {
        }
        *handle = 0;
    }
}

MemHandle zeroBlock(uint32_t size) {
    MemHandle block = Mem::Alloc(size);
    if (void* bytes = tryLock(block)) {
        // The zeros are relied on later: writeDevNames copies its texts without terminators and
        // lets these bytes end them.
        std::memset(bytes, 0, size);
        unlock(block);
        return block;
    }
    freeBlock(&block);
    return 0;
}

// UTF-8 of at most the given wide characters, cut at a whole character so
// that it fits the bytes with its terminator.
void narrowName(const char16_t* wide, size_t wideChars, char* out, size_t outBytes) {
    // The name field may be full without a terminator, so the scan stops at the field's end as
    // well.
    size_t n = 0;
    while (n < wideChars && wide[n] != 0) {
        ++n;
    }
    std::string text = utf16ToUtf8(std::u16string_view(wide, n));
    size_t cut = std::min(text.size(), outBytes - 1);
    // Bytes of the form 10xxxxxx continue a character. With a 32-byte field the cut starts at 31;
    // if a two-byte character fills bytes 30 and 31, byte 31 is a continuation and the cut moves
    // to 30, dropping the character whole.
    while (cut > 0 && cut < text.size() && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    // Clearing the whole field supplies the terminator and leaves nothing of an earlier, longer
    // name. outBytes must be at least 1, or the limit above would wrap.
    std::memset(out, 0, outBytes);
    std::memcpy(out, text.data(), cut);
}

void wideName(const char* narrow, size_t narrowBytes, char16_t* out, size_t outChars) {
    size_t n = 0;
    while (n < narrowBytes && narrow[n] != 0) {
        ++n;
    }
    const std::u16string text = utf8ToUtf16(std::string_view(narrow, n));
    // One unit is kept back for the terminator, so a 32-unit field holds at most 31 units of text.
    size_t cut = std::min(text.size(), outChars - 1);
    if (cut > 0 && cut < text.size() && text[cut] >= 0xDC00 && text[cut] <= 0xDFFF) {
        --cut;   // never half a surrogate pair
    }
    std::memset(out, 0, outChars * sizeof(char16_t));
    std::memcpy(out, text.data(), cut * sizeof(char16_t));
}

// Serves both directions, since these fields do not depend on the character width. The names and
// the size do, so the callers set them. The arrays are copied by the target's size and must
// therefore be equally long in both records.
template <typename From, typename To>
void copyPublicFields(const From& from, To* to) {
    to->specVersion = from.specVersion;
    to->driverVersion = from.driverVersion;
    to->driverExtra = from.driverExtra;
    to->fields = from.fields;
    std::memcpy(to->shorts, from.shorts, sizeof(to->shorts));
    to->logPixels = from.logPixels;
    std::memcpy(to->longs, from.longs, sizeof(to->longs));
}

// The text at a character offset of a block, bounded by the block.
template <typename Char>
std::basic_string<Char> blockText(const Char* block, size_t chars, uint16_t offset) {
    std::basic_string<Char> text;
    // An offset at or past the block's end gives an empty text, and a text without a terminator
    // ends with the block.
    for (size_t i = offset; i < chars && block[i] != 0; ++i) {
        text.push_back(block[i]);
    }
    return text;
}

// Holds the texts apart from any block. Offsets count characters and change with the width, so a
// conversion goes through these strings and lays out a new block.
template <typename Char>
struct DevNamesText {
    std::basic_string<Char> driver;
    std::basic_string<Char> device;
    std::basic_string<Char> output;
    uint16_t isDefault = 0;
};

// Copies everything out and unlocks before returning, so the result stays usable after the block
// is freed. False means that the block was missing or could not be locked, and names is then
// untouched.
template <typename Char>
bool readDevNames(MemHandle handle, DevNamesText<Char>* names) {
    const auto* block = static_cast<const Char*>(tryLock(handle));
    if (block == nullptr) {
        return false;
    }
    const size_t chars = Mem::Size(handle) / sizeof(Char);
    uint16_t header[4] = {0, 0, 0, 0};
    // A block shorter than the 8-byte header leaves the four words at zero instead of being read
    // past its end.
    if (Mem::Size(handle) >= sizeof(header)) {
        std::memcpy(header, block, sizeof(header));
    }
    names->driver = blockText(block, chars, header[0]);
    names->device = blockText(block, chars, header[1]);
    names->output = blockText(block, chars, header[2]);
    names->isDefault = header[3];
    unlock(handle);
    return true;
}

// A new block of the header and the three texts one after the other.
template <typename Char>
void writeDevNames(const DevNamesText<Char>& names, MemHandle* out) {
    // The header is four 16-bit words, which is 8 narrow or 4 wide characters; the first text
    // starts right behind it.
    constexpr size_t kHeaderChars = 8 / sizeof(Char);
    // The 3 is for the terminators. Wide texts "ab", "c" and "d" need 4 + 4 + 3 = 11 characters,
    // and the loop below gives them the offsets 4, 7 and 9.
    const size_t chars = kHeaderChars + names.driver.size() + names.device.size() + names.output.size() + 3;
    const MemHandle block = zeroBlock(static_cast<uint32_t>(chars * sizeof(Char)));
    auto* bytes = static_cast<Char*>(tryLock(block));
    if (bytes == nullptr) {
        MemHandle dead = block;
        freeBlock(&dead);
        *out = 0;
        return;
    }
    uint16_t header[4] = {0, 0, 0, names.isDefault};
    size_t at = kHeaderChars;
    int32_t i = 0;
    for (const auto* text : {&names.driver, &names.device, &names.output}) {
        header[i++] = static_cast<uint16_t>(at);
        std::memcpy(bytes + at, text->data(), text->size() * sizeof(Char));
        at += text->size() + 1;
    }
    // Written last because the offsets are known only after the loop.
    std::memcpy(bytes, header, sizeof(header));
    unlock(block);
    *out = block;
}

// Allocated with malloc because the owners release it with free(). Null when memory runs out.
char* ownedCopy(const char* text) {
    const size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(n));
    if (copy != nullptr) {
        std::memcpy(copy, text, n);
    }
    return copy;
}

// By Windows convention a name pointer up to 0xFFFF is a resource number and must not be read as
// text. Null falls on that side too.
bool isText(const void* name) { return reinterpret_cast<uintptr_t>(name) > 0xFFFF; }

}  // namespace

// A sizeValue of -1 stamps the record with the standard narrow size; any other value is written as
// given.
void devModeToAnsi(const DevModeWide& wide, DevModeNarrow* narrow, int32_t sizeValue) {
    narrowName(wide.deviceName, 32, narrow->deviceName, 32);
    narrowName(wide.formName, 32, narrow->formName, 32);
    copyPublicFields(wide, narrow);
    narrow->size = static_cast<uint16_t>(sizeValue == -1 ? kDevModeNarrowSize : static_cast<uint32_t>(sizeValue));
}

void devModeBlockToAnsi(MemHandle wide, MemHandle* narrow) {
    // Remembered before a block is made, because an existing target keeps the size it already
    // states while a new one gets the standard size.
    const bool existed = *narrow != 0;
    if (!existed) {
        *narrow = zeroBlock(kDevModeNarrowSize);
    }
    const auto* from = static_cast<const DevModeWide*>(tryLock(wide));
    auto* to = static_cast<DevModeNarrow*>(tryLock(*narrow));
    // Both sizes are checked before a field is touched, since a handle may belong to a block
    // smaller than its record.
    const bool fits = from != nullptr && to != nullptr && Mem::Size(wide) >= kDevModeWideSize &&
                      Mem::Size(*narrow) >= kDevModeNarrowSize;
    if (fits) {
        devModeToAnsi(*from, to, existed ? to->size : -1);
    }
    if (from != nullptr) {
        unlock(wide);
    }
    if (to != nullptr) {
        unlock(*narrow);
    }
    // On failure the target is freed and its handle zeroed, even if the caller brought it along.
    // This comes after the unlocks, so the block is not freed while locked here.
    if (!fits) {
        freeBlock(narrow);
    }
}

void devModeToWide(MemHandle narrow, MemHandle* wide) {
    // The old target goes first, whatever happens next, so *wide ends as a new block or 0. The two
    // handles must therefore not name the same block.
    freeBlock(wide);
    MemHandle block = zeroBlock(kDevModeWideSize);
    const auto* from = static_cast<const DevModeNarrow*>(tryLock(narrow));
    auto* to = static_cast<DevModeWide*>(tryLock(block));
    const bool fits = from != nullptr && to != nullptr && Mem::Size(narrow) >= kDevModeNarrowSize;
    if (fits) {
        wideName(from->deviceName, 32, to->deviceName, 32);
        wideName(from->formName, 32, to->formName, 32);
        copyPublicFields(*from, to);
        // The size is set to that of the wide record, not carried over from the narrow one, whose
        // layout is shorter.
        to->size = kDevModeWideSize;
    }
    if (from != nullptr) {
        unlock(narrow);
    }
    if (to != nullptr) {
        unlock(block);
    }
    if (!fits) {
        freeBlock(&block);
    }
    *wide = block;
}

void devNamesToWide(MemHandle narrow, MemHandle* wide) {
    // As with the device mode, the old block is dropped first; a source that cannot be read leaves
    // the handle at 0.
    freeBlock(wide);
    DevNamesText<char> in;
    if (!readDevNames(narrow, &in)) {
        return;
    }
    DevNamesText<char16_t> out;
    out.driver = utf8ToUtf16(in.driver);
    out.device = utf8ToUtf16(in.device);
    out.output = utf8ToUtf16(in.output);
    out.isDefault = in.isDefault;
    writeDevNames(out, wide);
}

void devNamesToAnsi(MemHandle wide, MemHandle* narrow) {
    // Mirror of devNamesToWide, with the same rule for the old block.
    freeBlock(narrow);
    DevNamesText<char16_t> in;
    if (!readDevNames(wide, &in)) {
        return;
    }
    DevNamesText<char> out;
    out.driver = utf16ToUtf8(in.driver);
    out.device = utf16ToUtf8(in.device);
    out.output = utf16ToUtf8(in.output);
    out.isDefault = in.isDefault;
    writeDevNames(out, narrow);
}

// Gives a narrow form of a template name. A resource number passes through unchanged and leaves
// *owned alone; a text is converted into a copy that *owned keeps for the record to free.
void templateNameToAnsi(const char16_t* wide, const char** narrow, char** owned) {
    if (!isText(wide)) {
        *narrow = reinterpret_cast<const char*>(wide);
        return;
    }
    // The previous copy is released here, so a narrow pointer handed out earlier is dead after the
    // next text conversion.
    std::free(*owned);
    *owned = ownedCopy(utf16ToUtf8(wide).c_str());
    *narrow = *owned;
}

// copyFrom frees what the record holds before it copies, so the members need their empty initial
// values by the time this body runs.
PrintSetup::PrintSetup(const PrintSetup& other) { copyFrom(other); }

PrintSetup& PrintSetup::operator=(const PrintSetup& other) {
    // Without this test, copyFrom would free the narrow blocks and template copies and then
    // duplicate from them.
    if (this != &other) {
        copyFrom(other);
    }
    return *this;
}

PrintSetup::~PrintSetup() {
    // The narrow template pointers refer to these copies, so they are not freed a second time
    // through ansi.
    std::free(printTemplateCopy);
    std::free(setupTemplateCopy);
    freeBlock(&ansi.devMode);
    freeBlock(&ansi.devNames);
}

void PrintSetup::clear() {
    // What the record owns is freed rather than lost.
    std::free(printTemplateCopy);
    std::free(setupTemplateCopy);
    freeBlock(&ansi.devMode);
    freeBlock(&ansi.devNames);
    // Resetting both records drops the handles and pointers just freed. With ansiCurrent back at
    // 0, a later fromAnsi leaves the wide record alone.
    wide = {};
    ansi = {};
    ansiCurrent = 0;
    printTemplateCopy = nullptr;
    setupTemplateCopy = nullptr;
}

void PrintSetup::copyFrom(const PrintSetup& other) {
    // What this record owned goes; the copy owns its own duplicates.
    std::free(printTemplateCopy);
    std::free(setupTemplateCopy);
    freeBlock(&ansi.devMode);
    freeBlock(&ansi.devNames);
    ansiCurrent = other.ansiCurrent;
    wide = other.wide;
    // The assignments bring over the plain fields along with the other record's handles and
    // pointers. The lines after them replace those with duplicates; otherwise both records would
    // free the same blocks.
    ansi = other.ansi;
    wide.devMode = Mem::Duplicate(other.wide.devMode);
    wide.devNames = Mem::Duplicate(other.wide.devNames);
    ansi.devMode = Mem::Duplicate(other.ansi.devMode);
    ansi.devNames = Mem::Duplicate(other.ansi.devNames);
    printTemplateCopy = nullptr;
    setupTemplateCopy = nullptr;
    // A resource number is already right after the assignment. Only a text needs its own copy,
    // since the other record may free its text first.
    if (isText(other.ansi.printTemplateName)) {
        printTemplateCopy = ownedCopy(other.ansi.printTemplateName);
        ansi.printTemplateName = printTemplateCopy;
    }
    if (isText(other.ansi.setupTemplateName)) {
        setupTemplateCopy = ownedCopy(other.ansi.setupTemplateName);
        ansi.setupTemplateName = setupTemplateCopy;
    }
}

// Rebuilds the narrow record from the wide one and marks it current. Any narrow change that has
// not been brought back by fromAnsi is overwritten.
void PrintSetup::toAnsi() {
    ansi.size = kPrintDialogSize;
    ansi.owner = wide.owner;
    // The narrow device mode is converted in place when it exists, which keeps its handle. The
    // device names get a new block each time.
    if (wide.devMode != 0) {
        devModeBlockToAnsi(wide.devMode, &ansi.devMode);
    }
    devNamesToAnsi(wide.devNames, &ansi.devNames);
    ansi.deviceContext = wide.deviceContext;
    ansi.flags = wide.flags;
    ansi.fromPage = wide.fromPage;
    ansi.toPage = wide.toPage;
    ansi.minPage = wide.minPage;
    ansi.maxPage = wide.maxPage;
    ansi.copies = wide.copies;
    ansi.instance = wide.instance;
    ansi.customData = wide.customData;
    ansi.printHook = wide.printHook;
    ansi.setupHook = wide.setupHook;
    templateNameToAnsi(wide.printTemplateName, &ansi.printTemplateName, &printTemplateCopy);
    templateNameToAnsi(wide.setupTemplateName, &ansi.setupTemplateName, &setupTemplateCopy);
    ansi.printTemplate = wide.printTemplate;
    ansi.setupTemplate = wide.setupTemplate;
    // Set last: from here on fromAnsi treats the narrow record as the newer one.
    ansiCurrent = 1;
}

void PrintSetup::fromAnsi() {
    // Without a current narrow record the wide one already holds the valid values, and copying
    // would overwrite them with old ones.
    if (ansiCurrent != 1) {
        return;
    }
    wide.owner = ansi.owner;
    wide.size = kPrintDialogSize;
    // Freed even when there is no narrow device mode, so that a removed one disappears from the
    // wide record too.
    freeBlock(&wide.devMode);
    if (ansi.devMode != 0) {
        devModeToWide(ansi.devMode, &wide.devMode);
    }
    devNamesToWide(ansi.devNames, &wide.devNames);
    wide.deviceContext = ansi.deviceContext;
    wide.flags = ansi.flags;
    wide.fromPage = ansi.fromPage;
    wide.toPage = ansi.toPage;
    wide.minPage = ansi.minPage;
    wide.maxPage = ansi.maxPage;
    wide.copies = ansi.copies;
    wide.instance = ansi.instance;
    wide.customData = ansi.customData;
    wide.printHook = ansi.printHook;
    wide.setupHook = ansi.setupHook;
    // Of the templates only the handles come back; the wide record keeps its own name pointers.
    // ansiCurrent stays 1, so the next wide access converts again.
    wide.printTemplate = ansi.printTemplate;
    wide.setupTemplate = ansi.setupTemplate;
}

// A caller may have written through the pointer from wide(). If the narrow record is current,
// those changes are carried over here, before the next fromAnsi would overwrite them. The
// PrintSetup must outlive this object.
PrintSetupAccess::~PrintSetupAccess() {
    if (wideTaken != 0 && setup_->ansiCurrent == 1) {
        setup_->toAnsi();
    }
}

PrintDialogRecord<char16_t>* PrintSetupAccess::wide() {
    wideTaken = 1;
    return wideUntracked();
}

// For reading: changes made through this pointer are not carried over by the destructor. While the
// narrow record is current, each call replaces the wide device blocks, so handles read from an
// earlier call become invalid.
PrintDialogRecord<char16_t>* PrintSetupAccess::wideUntracked() {
    setup_->fromAnsi();
    return &setup_->wide;
}

PrintDialogRecord<char>* PrintSetupAccess::ansi() {
    ansiTaken = 1;
    // Converts on each call, so narrow edits have to be brought back with endAnsi() before asking
    // again.
    setup_->toAnsi();
    return &setup_->ansi;
}

void PrintSetupAccess::endAnsi() {
    // Must come before the reset below, because fromAnsi does nothing once ansiCurrent is 0.
    // Afterwards the wide record alone counts.
    setup_->fromAnsi();
    setup_->ansiCurrent = 0;
}

// Reports failure without touching the record, so callers take the path of a dialog that was not
// completed.
bool osPrintDlg(PrintSetup*) { return false; }

// 0 is the failure answer for a device context, so callers have to test for it before drawing.
uintptr_t osCreateDC(const char16_t*, const char16_t*, const char16_t*, const void*) { return 0; }

uintptr_t osCreateIC(const char16_t*, const char16_t*, const char16_t*, const void*) { return 0; }

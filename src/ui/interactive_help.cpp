// The help file's reader, the table, the Help panel's (empty) rows, the
// drawing of the text under the pointer and the help window's size.
#include "ui/interactive_help.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/app.h"
#include "document/status_file.h"
#include "editing/harmonic_transfer.h"
#include "platform/platform.h"
#include "render/frame.h"
#include "render/render.h"
#include "utils/utils.h"
#include "view/loop_strip.h"

// Turns a help file into a table of key and text pairs and draws help text inside the Help panel's
// rectangle. The file is parsed twice, first to check and count the entries, then to store them in
// an array of exactly that size, which is replaced as a whole. Beside the table stands one text
// set by scripts, kept in a fixed buffer under its own lock. The frame hook draws when either
// source has text and the panel is open. Installing the hooks connects loading, drawing and layout
// to the rest of the program.
HelpEntry* gHelpEntries = nullptr;
// Counts only entries whose text was allocated, so freeing and searching can trust every index
// below it. It is 0 whenever the table pointer is null.
int32_t gHelpEntryCount = 0;
HelpStateHooks gHelpStateHooks;

namespace {

constexpr char16_t kNoBreakSpace = 0x00A0;

// Guards the script text buffer below, which is read and written only while this is held. It is
// not recursive, so code holding it must not call scriptHelpText or setScriptHelpText.
std::mutex gScriptHelpLock;
char16_t gScriptHelpText[kScriptHelpTextLength + 1] = {};

// The file's characters, one unit at a time.
class HelpReader {
public:
    HelpReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {
        // The bytes FF FE mark little-endian UTF-16. Without them each byte becomes one character
        // of the same value, with no UTF-8 decoding.
        mWide = size >= 2 && data[0] == 0xFF && data[1] == 0xFE;
        mPos = mWide ? 2 : 0;
    }
    // A wide read needs two bytes, so an odd byte left over counts as the end. With 5 bytes (mark,
    // one character, one stray), position 4 gives 4 + 1 >= 5 and the stray byte is never read.
    bool atEnd() const { return mPos + (mWide ? 1 : 0) >= mSize; }
    // Does no bounds check of its own: call it only after atEnd() has returned false.
    char16_t next() {
        if (mWide) {
            const auto c = static_cast<char16_t>(mData[mPos] | (mData[mPos + 1] << 8));
            mPos += 2;
            return c;
        }
        return static_cast<char16_t>(mData[mPos++]);
    }
    size_t position() const { return mPos; }
    void seek(size_t position) { mPos = position; }
    void rewind() { mPos = mWide ? 2 : 0; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
    bool mWide = false;
};

// Entry and Skipped let the caller go on reading, End means no further complete entry exists, and
// Fault comes with a message and stops the parse.
enum class Step { Entry, Skipped, End, Fault };

// One entry from the reader's position: "/", the key, "/", anything but
// "#", "#", the text to the next "#" or the end. With out set, the key and
// the text are stored.
Step readEntry(HelpReader& reader, HelpEntry* out, const char16_t** message) {
    while (!reader.atEnd()) {
        if (reader.next() == u'/') {
            break;
        }
        if (reader.atEnd()) {
            return Step::End;
        }
    }
    // Catches empty input and a "/" that is the very last character.
    if (reader.atEnd()) {
        return Step::End;
    }
    char16_t key[kHelpKeyLength] = {};
    int32_t length = 0;
    bool closed = false;
    while (!reader.atEnd()) {
        const char16_t c = reader.next();
        if (c == u'/') {
            closed = true;
            break;
        }
        // Space and control characters are refused, so a stray "/" in front of ordinary prose
        // usually ends in a fault rather than an odd key.
        if (c <= 32 || c == 127) {
            *message = u"Invalid character found in Interactive Help Id";
            return Step::Fault;
        }
        // Keeps the last element free; the array starts zeroed, so the key is terminated without a
        // separate write.
        if (length >= kHelpKeyLength - 1) {
            *message = u"Interactive Help Id too long";
            return Step::Fault;
        }
        key[length++] = c;
    }
    if (!closed) {
        return Step::End;
    }
    if (length == 0) {
        // "//": skipped; the search for the next "/" goes on after it.
        return Step::Skipped;
    }
    bool hash = false;
    // Whatever lies between the key and "#" is ignored, further slashes included.
    while (!reader.atEnd()) {
        if (reader.next() == u'#') {
            hash = true;
            break;
        }
    }
    if (!hash) {
        return Step::End;
    }
    const size_t textStart = reader.position();
    int32_t textLength = 0;
    while (!reader.atEnd()) {
        // The position before the read is kept so that a "#" can be put back. Both passes then
        // stop in front of it and consume it once, at the end of the function.
        const size_t before = reader.position();
        const char16_t c = reader.next();
        if (c == u'#') {
            reader.seek(before);
            break;
        }
        // Line feed and carriage return are the only control characters a text may hold; a tab is
        // a fault.
        if ((c < 32 && c != 10 && c != 13) || c == 127) {
            *message = u"Invalid character found in Interactive Help String";
            return Step::Fault;
        }
        if (textLength >= kHelpTextMaxLength) {
            *message = u"Interactive Help String too long";
            return Step::Fault;
        }
        ++textLength;
    }
    // The text was measured above, so the storing pass allocates its exact length plus the
    // terminator, then goes back to textStart and copies it.
    if (out != nullptr) {
        std::memcpy(out->key, key, sizeof key);
        out->text = static_cast<char16_t*>(std::malloc((static_cast<size_t>(textLength) + 1) * sizeof(char16_t)));
        if (out->text == nullptr) {
            *message = u"Interactive Help String too long";
            return Step::Fault;
        }
        reader.seek(textStart);
        for (int32_t i = 0; i < textLength; ++i) {
            out->text[i] = reader.next();
        }
        out->text[textLength] = 0;
    }
    if (!reader.atEnd()) {
        (void)reader.next();   // the closing "#"
    }
    return Step::Entry;
}

// Folds A to Z only; accented and other letters compare exactly.
char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool sameNoCase(const char16_t* a, const char16_t* b) {
    for (;; ++a, ++b) {
        if (lower(*a) != lower(*b)) {
            return false;
        }
        // The characters are known to be equal here, so a zero in one string is the end of both.
        if (*a == 0) {
            return true;
        }
    }
}

}  // namespace

// Pointers handed out by findHelpText die with this call. It may be repeated, since the table is
// left null with a count of 0.
void freeInteractiveHelp() {
    for (int32_t i = 0; i < gHelpEntryCount; ++i) {
        std::free(gHelpEntries[i].text);
    }
    std::free(gHelpEntries);
    gHelpEntries = nullptr;
    gHelpEntryCount = 0;
}

bool parseInteractiveHelp(const uint8_t* data, size_t size, const char16_t** message) {
    // The old table goes first, so a parse that fails leaves no help at all rather than the
    // earlier entries. A fault in one entry rejects the entire file.
    freeInteractiveHelp();
    const char16_t* fault = nullptr;
    HelpReader reader(data, size);
    int32_t count = 0;
    for (;;) {
        const Step step = readEntry(reader, nullptr, &fault);
        if (step == Step::Fault) {
            *message = fault;
            return false;
        }
        if (step == Step::End) {
            break;
        }
        count += step == Step::Entry ? 1 : 0;
    }
    if (count == 0) {
        *message = u"No Interactive Help entries found";
        return false;
    }
    // Zeroed memory gives each entry a null text until it is filled.
    auto* entries = static_cast<HelpEntry*>(std::calloc(static_cast<size_t>(count), sizeof(HelpEntry)));
    if (entries == nullptr) {
        *message = u"No Interactive Help entries found";
        return false;
    }
    reader.rewind();
    int32_t filled = 0;
    // Both passes see the same bytes and so the same entries. If an allocation fails midway the
    // loop stops, and the entries stored so far become the table.
    while (filled < count) {
        const Step step = readEntry(reader, &entries[filled], &fault);
        if (step == Step::Entry) {
            ++filled;
        } else if (step != Step::Skipped) {
            break;
        }
    }
    gHelpEntries = entries;
    gHelpEntryCount = filled;
    *message = nullptr;
    return true;
}

void loadInteractiveHelp() {
    // Done before the language check, so loading again under another language also drops the old
    // help.
    freeInteractiveHelp();
    // Our help is written in English only: another language shows none.
    if (uiLanguage() == 2) {
        return;
    }
    char16_t path[kMaxPath];
    if (!resourcePath(path, u"InteractiveHelp.txt")) {
        return;
    }
    std::FILE* file = std::fopen(utf16ToUtf8(path).c_str(), "rb");
    if (file == nullptr) {
        return;
    }
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        bytes.insert(bytes.end(), block, block + got);
    }
    std::fclose(file);
    const char16_t* message = nullptr;
    // An absent file is silent, but a file that was opened and holds no entry, even an empty one,
    // brings up the message.
    if (!parseInteractiveHelp(bytes.data(), bytes.size(), &message) && message != nullptr) {
        showMessageBox(0, message);
    }
}

const char16_t* findHelpText(const char16_t* key) {
    if (key == nullptr || key[0] == 0) {
        return nullptr;
    }
    // The first match wins when a key occurs twice. The result points into the table and is not a
    // copy.
    for (int32_t i = 0; i < gHelpEntryCount; ++i) {
        if (sameNoCase(gHelpEntries[i].key, key)) {
            return gHelpEntries[i].text;
        }
    }
    return nullptr;
}

std::u16string prepareHelpText(const char16_t* text) {
    std::u16string out;
    if (text == nullptr || text[0] == 0) {
        return out;
    }
    out.push_back(text[0]);
    // Looks at the source text, not at the output built so far: a space after a full stop is
    // replaced, while a carriage return after one gets a no-break space in front of it. "A. B."
    // comes out with one no-break space after each full stop, the last added below the loop.
    for (const char16_t* p = text + 1; *p != 0; ++p) {
        const char16_t previous = p[-1];
        if (previous == u'.' && *p == u' ') {
            out.push_back(kNoBreakSpace);
            continue;
        }
        if (previous == u'.' && *p == u'\r') {
            out.push_back(kNoBreakSpace);
        }
        out.push_back(*p);
    }
    if (out.back() == u'.') {
        out.push_back(kNoBreakSpace);
    }
    return out;
}

bool buildHelpPanelRows(SidePanel* panel) {
    if (!gRebuildHelpPanel) {
        return true;
    }
    // Zero rows: the panel's text is drawn by the frame hook instead.
    return growPanelRows(panel, 0);
}

void drawInteractiveHelp(int32_t now) {
    (void)now;
    if (gHelpEntryCount == 0 && scriptHelpText().empty()) {
        return;
    }
    // The panels' lock is only tried (the frame holds the Zel list, and a
    // rebuild holding the panels may wait for the document): while another
    // thread holds it, the help panel's last place stands.
    static RenderRect rect{};
    static bool open = false;
    {
        const PanelTryLock lock;
        if (lock.taken()) {
            const SidePanel* panel = firstPanelOfType(kPanelHelp);
            open = panel != nullptr && panel->state == 2;
            if (open) {
                rect = panel->listRect;
            }
        }
    }
    if (!open) {
        return;
    }
    // Asked for after the block above has ended, so this function no longer holds the panels'
    // lock.
    const std::u16string text = helpTextUnderPointer();
    if (text.empty()) {
        return;
    }
    const std::u16string shown = prepareHelpText(text.c_str());
    rect.left += 6;
    rect.right -= 6;
    rect.top += 3;
    rect.bottom -= 3;
    drawTextScaled(gMenuFont, shown.c_str(), &rect, DT_WORDBREAK | DT_LEFT | DT_TOP, 0xD8FFFFFFu);
}

void helpWindowSize(int32_t clientWidth, int32_t clientHeight, int32_t* width, int32_t* height) {
    // Half the client width, kept between 200 and 500: 999 gives 499, 300 gives 150 and so 200.
    int32_t w = clientWidth >= 1000 ? 500 : clientWidth / 2;
    if (w <= 200) {
        w = 200;
    }
    // Three quarters of the height, kept between 96 and 440: 500 gives 375, 600 gives 450 and so
    // 440. Multiplying first keeps the division from losing precision.
    int32_t h = clientHeight * 3 / 4;
    if (h <= 96) {
        h = 96;
    } else if (h > 439) {
        h = 440;
    }
    *width = w;
    *height = h;
}

bool layoutHelpWindow() {
    int32_t width = 0;
    int32_t height = 0;
    helpWindowSize(gMainClientRect.right - gMainClientRect.left, gMainClientRect.bottom - gMainClientRect.top,
                   &width, &height);
    // The lower limits make both values positive even for an empty client rectangle, so the casts
    // to unsigned cannot wrap.
    gStatusValues.helpWindowWidth = static_cast<uint32_t>(width);
    gStatusValues.helpWindowHeight = static_cast<uint32_t>(height);
    return true;
}

void toggleInteractiveHelp() { gStatusValues.interactiveHelp = gStatusValues.interactiveHelp != 0 ? 0 : 1; }

// Null clears the text and a longer one is cut at kScriptHelpTextLength. The text is stored even
// while help is switched off; the result only reports whether it is on.
bool setScriptHelpText(const char16_t* text) {
    {
        std::lock_guard<std::mutex> lock(gScriptHelpLock);
        int32_t i = 0;
        for (; text != nullptr && text[i] != 0 && i < kScriptHelpTextLength; ++i) {
            gScriptHelpText[i] = text[i];
        }
        gScriptHelpText[i] = 0;
    }
    return gStatusValues.interactiveHelp != 0;
}

std::u16string scriptHelpText() {
    std::lock_guard<std::mutex> lock(gScriptHelpLock);
    // Copied while the lock is held, so the caller never sees a half-written text.
    return std::u16string(gScriptHelpText);
}

// With the table and script text both empty, drawInteractiveHelp returns at its first test, even
// if its frame hook is still installed.
void resetInteractiveHelp() {
    freeInteractiveHelp();
    (void)setScriptHelpText(nullptr);
    gHelpStateHooks = HelpStateHooks{};
}

void installInteractiveHelpHooks(AppPanelHooks* app) {
    gHelpStateHooks.transferBackwardPending = transferBackwardPending;
    // A null app leaves out only the loading hook; the others are installed regardless.
    if (app != nullptr) {
        app->loadInteractiveHelp = loadInteractiveHelp;
    }
    gRenderFrameHooks.drawInteractiveHelp = drawInteractiveHelp;
    gRenderLayoutHooks.layoutHelpWindow = layoutHelpWindow;
    // The three positions are written whether or not a drag is going on, so callers should use
    // them only when the result is true.
    gHelpStateHooks.loopStripDrag = [](int32_t* zelRow, int32_t* bar, int32_t* gap) {
        *zelRow = gLoopStripZelRow;
        *bar = gLoopDropBar;
        *gap = gLoopDropGap;
        return gLoopDragOver.load();
    };
}

// Message boxes and questions: one gate (main thread, main window restorable,
// drag capture released) in front of the UiHost's modal box. Owns gOwnerWindow
// and the other window state the shell shares with lower areas.
#include "utils/utils.h"

#include <cerrno>
#include <cstring>

WindowHandle gOwnerWindow = 0;
WindowHandle gMainWindow = 0;

namespace {

// Buffers of the texts and captions, terminator included: the information
// boxes format into 512 units, the string-table questions into 384.
constexpr int32_t kBoxTextCount = 512;
constexpr int32_t kQuestionTextCount = 384;
constexpr int32_t kInformationCaptionId = 25003;
constexpr int32_t kQuestionCaptionId = 10738;

// The main window must not stay minimised under a box.
bool mainWindowShowing() { return uiHost().restoreMainWindow(); }

// Shows an information box after the gate's last steps: the drag's pointer
// capture ends before the box takes the input, then the caption is loaded.
void showInformation(const char16_t* text, WindowHandle owner) {
    uiHost().releasePointerCapture();
    char16_t caption[kBoxTextCount];
    loadResourceString(kInformationCaptionId, caption, kBoxTextCount);
    uiHost().showBox(UiBoxKind::Information, caption, text != nullptr ? text : u"", owner);
}

WindowHandle ownerOrDefault(WindowHandle owner) { return owner != 0 ? owner : gOwnerWindow; }

// The question gate; owner is passed on as it is (0 = no owner).
int32_t askQuestion(const char16_t* text, WindowHandle owner, bool mainThreadOnly) {
    if (mainThreadOnly && !isMainThread()) {
        return kNo;
    }
    if (!mainWindowShowing()) {
        return kNo;
    }
    uiHost().releasePointerCapture();
    char16_t caption[kBoxTextCount];
    loadResourceString(kQuestionCaptionId, caption, kBoxTextCount);
    const int32_t answer = uiHost().showBox(UiBoxKind::Question, caption, text != nullptr ? text : u"", owner);
    return answer == kAnswerYes ? kYes : kNo;
}

void showResourceBox(bool mainThreadOnly, int32_t stringId, va_list args) {
    if (mainThreadOnly && !isMainThread()) {
        return;
    }
    if (!mainWindowShowing()) {
        return;
    }
    char16_t format[kBoxTextCount];
    loadResourceString(stringId, format, kBoxTextCount);
    char16_t text[kBoxTextCount];
    // A text that does not fit is shown cut, terminated.
    formatWideV(text, kBoxTextCount, format, args);
    showInformation(text, gOwnerWindow);
}

// strerror_r comes in two flavours; both overloads give the message.
[[maybe_unused]] const char* errorMessage(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* errorMessage(const char* result, const char*) { return result; }

}  // namespace

void showMessageBox(int32_t, const char16_t* text, WindowHandle owner) {
    if (!isMainThread() || !mainWindowShowing()) {
        return;
    }
    showInformation(text, ownerOrDefault(owner));
}

void showMessageBoxText(int32_t, const char16_t* text) {
    if (!isMainThread() || !mainWindowShowing()) {
        return;
    }
    showInformation(text, gOwnerWindow);
}

void showMessageBoxRes(int32_t, int32_t stringId, ...) {
    va_list args;
    va_start(args, stringId);
    showResourceBox(true, stringId, args);
    va_end(args);
}

void showMessageBoxResAnyThread(int32_t, int32_t stringId, ...) {
    va_list args;
    va_start(args, stringId);
    showResourceBox(false, stringId, args);
    va_end(args);
}

void showMessageBoxTextAnyThread(const char16_t* text) {
    if (text != nullptr && mainWindowShowing()) {
        showInformation(text, gOwnerWindow);
    }
}

void showLastErrorBox(int32_t stringId) {
    // errno first: nothing below may disturb the error being reported.
    const int error = errno;
    char16_t text[kBoxTextCount];
    loadResourceString(stringId, text, kBoxTextCount);
    char narrow[256];
    const char* message = errorMessage(strerror_r(error, narrow, sizeof narrow), narrow);
    if (message != nullptr && message[0] != 0) {
        // Cut to the buffer, never past it.
        wideAppend(text, kBoxTextCount, u"\n\n(");
        wideAppend(text, kBoxTextCount, utf8ToUtf16(message).c_str());
        wideAppend(text, kBoxTextCount, u")");
    }
    if (!isMainThread() || !mainWindowShowing()) {
        return;
    }
    showInformation(text, gOwnerWindow);
}

int32_t askYesNo(const char16_t* text, WindowHandle owner, bool mainThreadOnly) {
    return askQuestion(text, ownerOrDefault(owner), mainThreadOnly);
}

int32_t askYesNoRes(int32_t stringId, ...) {
    char16_t format[kQuestionTextCount];
    loadResourceString(stringId, format, kQuestionTextCount);
    char16_t text[kQuestionTextCount];
    va_list args;
    va_start(args, stringId);
    formatWideV(text, kQuestionTextCount, format, args);
    va_end(args);
    return askQuestion(text, 0, true);
}

int32_t askYesNoResWithOwner(int32_t stringId, WindowHandle owner) {
    char16_t text[kQuestionTextCount];
    loadResourceString(stringId, text, kQuestionTextCount);
    return askQuestion(text, ownerOrDefault(owner), true);
}

int32_t askWithCaption(UiBoxKind kind, int32_t captionId, const char16_t* text, WindowHandle owner) {
    const int32_t declined = kind == UiBoxKind::OkCancel ? kAnswerCancel : kAnswerNo;
    if (!isMainThread() || !mainWindowShowing()) {
        return kind == UiBoxKind::Information ? kAnswerOk : declined;
    }
    uiHost().releasePointerCapture();
    char16_t caption[kBoxTextCount];
    loadResourceString(captionId, caption, kBoxTextCount);
    return uiHost().showBox(kind, caption, text != nullptr ? text : u"", ownerOrDefault(owner));
}

void messageBeep() { uiHost().beep(); }

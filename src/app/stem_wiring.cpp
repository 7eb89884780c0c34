// The stem pre-separation wired to the interpreter (its separator, its
// progress flags, ffmpeg's conversions) and to the stem-file packer of the
// codecs. Main thread, once at start-up.
#include "app/app_internal.h"
#include "audio/audio_codecs.h"
#include "audio/audio.h"
#include "platform/platform.h"
#include "platform/sdl/x11_process_window.h"
#include "scripting/scripting.h"
#include "separation/separation.h"
#include "ui/menu.h"
#include "view/view.h"

namespace {

// Holds gSeparationProgressMutex for the enclosing scope, or runs unlocked while that pointer is
// null. The destructor tests the pointer again, so the mutex must not be created or removed while
// one of these objects lives: the unlock would then not match the lock.
class ProgressFlagsLock {
public:
    ProgressFlagsLock() {
        if (gSeparationProgressMutex != nullptr) {
            gSeparationProgressMutex->lock();
        }
    }
    ~ProgressFlagsLock() {
        if (gSeparationProgressMutex != nullptr) {
            gSeparationProgressMutex->unlock();
        }
    }
    // A copy would unlock the same mutex a second time.
    ProgressFlagsLock(const ProgressFlagsLock&) = delete;
    ProgressFlagsLock& operator=(const ProgressFlagsLock&) = delete;
};

// Tests and clears the done flag under one lock, so a finished run is reported to one caller only.
// A failure takes precedence and leaves the done flag as it was until clearPreseparationFlags
// resets both.
bool takePreseparationDone() {
    ProgressFlagsLock lock;
    if (gPreseparationFailed.load() || !gPreseparationDone.load()) {
        return false;
    }
    gPreseparationDone = false;
    return true;
}

void clearPreseparationFlags() {
    {
        // The inner scope releases the lock before the cancel flag and the progress value are
        // reset; only the done and failed flags change together under it.
        ProgressFlagsLock lock;
        gPreseparationDone = false;
        gPreseparationFailed = false;
    }
    gPreseparationCancelled = false;
    gPreseparationProgress = 0;
}

// Succeeds only if the conversion reports success and the target is on disk.
bool convertStem(const char16_t* source, const char16_t* target, const char16_t* codec, uint32_t rate) {
    return convertSampleRate(source, target, codec, rate, u"", false) && fileExists(target);
}

// The codecs hand the four stems first and the full mix last; the stem
// file lists the mix first.
bool packStems(const char16_t* const files[5], const char16_t* const names[4], const char16_t* const colours[4],
               const char16_t* target) {
    // Only the files are reordered. Names and colours keep the four stems' order, so names[0]
    // belongs to ordered[1].
    const char16_t* ordered[5] = {files[4], files[0], files[1], files[2], files[3]};
    uint32_t values[4] = {};
    for (int i = 0; i < 4; ++i) {
        // "#rrggbb" to 0x00BBGGRR.
        const std::u16string text = colours[i] != nullptr ? colours[i] : u"";
        uint32_t rgb = 0;
        // A leading # is skipped and a character that is no hex digit counts as 0; a null or empty
        // colour gives 0, black.
        for (size_t k = text.size() > 0 && text[0] == u'#' ? 1 : 0; k < text.size(); ++k) {
            const char16_t c = text[k];
            const uint32_t digit = c >= u'0' && c <= u'9'   ? c - u'0'
                                   : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                   : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                            : 0;
            rgb = (rgb << 4) | digit;
        }
        // Swaps red and blue and keeps green: "#FF8000" is read as 0xFF8000 and becomes
        // 0x000080FF.
        values[i] = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
    }
    // The result is judged by the target's existence, so a file left from an earlier run could
    // pass for a new one.
    if (fileExists(target)) {
        (void)deleteFile(target);
    }
    callSaveStems(ordered, names, values, target);
    return fileExists(target);
}

bool exportDocument(int32_t kind, const char16_t* target, uint32_t rate, uint16_t channels, uint16_t bits,
                    int32_t slot) {
    // Zero channels means the document's own count.
    if (channels == 0) {
        channels = static_cast<uint16_t>(documentChannelCount(slot));
    }
    switch (kind) {
        // The wave writer's result is passed on as success, while the other exporters return 0 for
        // success and are compared with it. An unknown kind fails.
        case kSendBackWave: return renderToWaveFile(target, static_cast<int32_t>(rate), channels, bits, slot, nullptr);
        case kSendBackMp3: return exportMp3(target, rate, channels, bits, slot, nullptr) == 0;
        case kSendBackFlac: return exportFlac(target, rate, channels, bits, slot, nullptr) == 0;
        case kSendBackOgg: return exportOgg(target, rate, channels, bits, slot, nullptr) == 0;
        case kSendBackStems: return exportStems(target, rate, channels, bits, slot, nullptr) == 0;
        default: return false;
    }
}

}  // namespace

void installStemHooks() {
    gSeparationHooks.startPreSeparationCall = startPreSeparationWithArguments;
    gSeparationHooks.cancelPreseparation = cancelPreSeparation;
    gSeparationHooks.takePreseparationDone = takePreseparationDone;
    gSeparationHooks.clearPreseparationFlags = clearPreseparationFlags;
    // Goes through convertStem so that the caller also gets its check for the target file.
    gSeparationHooks.convertSampleRate = convertStem;
    gSeparationHooks.exportStemsFixedNames = exportStemsFixedNames;
    // The codecs' call lands in packStems, which reorders the files and converts the colours
    // before it calls the interpreter's function of the same name.
    gCodecHooks.callSaveStems = packStems;
    // The round trip with other programs.
    gSeparationHooks.windowExists = [](uint64_t window) { return x11WindowExists(static_cast<unsigned long>(window)); };
    gSeparationHooks.raiseWindow = [](uint64_t window) { return raiseX11Window(static_cast<unsigned long>(window)); };
    gSeparationHooks.findWindowOfClass = [](const char* name) { return static_cast<uint64_t>(topWindowOfClass(name)); };
    gSeparationHooks.stopPlayback = [](bool forEdit) {
        if (forEdit) {
            (void)stopPlaybackForEdit(true, false);
        } else {
            stopPlayback(false, false);
        }
    };
    gSeparationHooks.exportDocument = exportDocument;
    gTransportHooks.isProToolsRunning = isProToolsRunning;
    gMenuHooks.updateSourceInDaw = updateSourceInDaw;
    gMenuHooks.revertToUnedited = revertToUnedited;
    gMenuHooks.hasUneditedCopy = hasUneditedCopy;
    gSeparationHooks.resetSelectionFromCopy = resetSelectionFromCopy;
    gMenuHooks.resetSelectionWorkspace = resetSelectionWorkspace;
    gCodecHooks.convertMp3ViaScript = [](const char16_t* source, const char16_t* target) {
        // Without the interpreter the decoder library does it.
        if (!isInterpreterRunning()) {
            return decodeMp3ToWave(source, target, -1, -1, false, false) == 0;
        }
        // As in convertStem, the script's own result is not enough: the target must exist too.
        return convertMp3ToWave(source, target) && fileExists(target);
    };
}

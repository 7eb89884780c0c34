// The acquisition record and its operations. Every request goes through the
// manager's entry point; each operation traces its entry, steps and exit.
// The diagnostic reports stay behind the message level, fixed at 0.

#include "legacy/twain_acquisition.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "legacy/bitmaps.h"
#include "utils/utils.h"

namespace {

// The library's name (string-table entry 0).
constexpr char16_t kManagerLibrary[] = u"TWAIN_32.DLL";

// The three flags nest: a source is opened only under an open manager and enabled only when open,
// and closing runs in the reverse order. Each operation checks the flags itself and changes one
// only after the request has succeeded.
struct TwainRecord {
    ImageSourceManager* manager = nullptr;
    TW_IDENTITY appIdentity{};
    // Passed as the parent window in requests. The transfer messages go to the owner handed to
    // ProcessTWMessage instead.
    TwainOwner* owner = nullptr;
    TW_IDENTITY sourceIdentity{};
    bool managerOpen = false;
    bool sourceOpen = false;
    bool sourceEnabled = false;
    // 0 means no acquisition is running, and ProcessTWMessage then ignores a ready image. Of the
    // other values, only 2 is treated specially, in TWTransferImage.
    int32_t acquireMode = 0;
    TW_USERINTERFACE userInterface{};
    TW_IMAGEINFO imageInfo{};
    uint16_t pendingCount = 0;
};

TwainRecord gRecord;

// The null destination addresses the manager itself. Without a manager the answer is TWRC_FAILURE,
// so callers need no check of their own.
uint16_t managerRequest(uint32_t group, uint16_t type, uint16_t message, void* data) {
    if (gRecord.manager == nullptr) {
        return TWRC_FAILURE;
    }
    return gRecord.manager->entry(&gRecord.appIdentity, nullptr, group, type, message, data);
}

uint16_t sourceRequest(uint32_t group, uint16_t type, uint16_t message, void* data) {
    if (gRecord.manager == nullptr) {
        return TWRC_FAILURE;
    }
    return gRecord.manager->entry(&gRecord.appIdentity, &gRecord.sourceIdentity, group, type, message, data);
}

// Opens the manager and the source if they are not open yet, and leaves them open for further
// requests. The caller fills in the container type and handle; only Cap is set here.
bool sendCapability(uint16_t capability, uint16_t message, TW_CAPABILITY* record) {
    if (record == nullptr) {
        return false;
    }
    if (TWOpenDSM() != 1 || !TWOpenDS()) {
        return false;
    }
    record->Cap = capability;
    return sourceRequest(DG_CONTROL, DAT_CAPABILITY, message, record) == TWRC_SUCCESS;
}

// Tells whether a handle can be locked or freed; a block of size 0 counts as none.
bool isLiveBlock(MemHandle handle) { return handle != 0 && Mem::Size(handle) != 0; }

}  // namespace

void logHook(int32_t, const char*, const char*) {}

// The record keeps a plain pointer and never deletes it, so the manager must outlive its use here.
void setImageSourceManager(ImageSourceManager* manager) { gRecord.manager = manager; }

// Only the memory is cleared; no close request is sent and the library is not unloaded. Close the
// source and the manager first, and install a manager again before the next TWOpenDSM.
void resetTwainAcquisition() { gRecord = TwainRecord{}; }

void setTwainAppIdentity(const TW_IDENTITY& identity, TwainOwner* owner) {
    gRecord.appIdentity = identity;
    gRecord.owner = owner;
}

// Loads the library, then opens the manager with the owner as its parent window. Answers 1 at once
// when it is already open, so callers may ask for it before every step.
int32_t TWOpenDSM() {
    logHook(3, "TWOpenDSM", "Entered");
    if (gRecord.managerOpen) {
        return 1;
    }
    // No system folder holds the library here: the manager finds it by name.
    if (gRecord.manager == nullptr || !gRecord.manager->load(kManagerLibrary)) {
        logHook(3, "TWOpenDSM", "Can't find TWAIN_32.DLL");
        return 0;
    }
    // The request takes the address of the parent handle, hence the local copy.
    TwainOwner* parent = gRecord.owner;
    if (managerRequest(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) == TWRC_SUCCESS) {
        gRecord.managerOpen = true;
        logHook(3, "TWOpenDSM", "Source Manager opened");
    } else {
        gRecord.managerOpen = false;
        // Undoes the load above, so that a later attempt starts from the beginning.
        gRecord.manager->unload();
        logHook(3, "TWOpenDSM", "OpenDSM failure");
    }
    logHook(3, "TWOpenDSM", "Exiting");
    return gRecord.managerOpen ? 1 : 0;
}

// Refuses while a source is open, as that source is reached through the library unloaded here. If
// the manager refuses to close, the library stays loaded and the flag stays set, so the call can
// be repeated.
bool TWCloseDSM() {
    logHook(3, "TWCloseDSM", "Entered");
    if (!gRecord.managerOpen) {
        logHook(3, "TWCloseDSM", "Failure - Source Manager Not Open");
        return false;
    }
    if (gRecord.sourceOpen) {
        logHook(3, "TWCloseDSM", "Failure - A Source is currently open!");
        return false;
    }
    TwainOwner* parent = gRecord.owner;
    if (managerRequest(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent) != TWRC_SUCCESS) {
        logHook(3, "TWCloseDSM", "CloseDSM failure");
        return false;
    }
    gRecord.managerOpen = false;
    gRecord.manager->unload();
    gRecord.sourceIdentity.Id = 0;
    logHook(3, "TWCloseDSM", "Exiting");
    return true;
}

// Opens the source named by sourceIdentity: the one TWSelectDS stored, or the default one when the
// identity is empty. The identity is passed by address, and the manager fills in the Id that later
// requests need.
bool TWOpenDS() {
    logHook(3, "TWOpenDS", "Entered");
    if (gRecord.sourceOpen) {
        return true;
    }
    if (!gRecord.managerOpen) {
        logHook(3, "TWOpenDS", "DSM not open - cannot open DS");
        return false;
    }
    const uint16_t code = managerRequest(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &gRecord.sourceIdentity);
    if (code == TWRC_SUCCESS) {
        gRecord.sourceOpen = true;
        logHook(3, "TWOpenDS", "Source opened");
    } else {
        logHook(3, "TWOpenDS", code == TWRC_FAILURE ? "OpenDS failure" : "Unknown return code");
    }
    return gRecord.sourceOpen;
}

// An enabled source must be disabled first. On failure the flag and the identity stay as they
// were.
bool TWCloseDS() {
    logHook(3, "TWCloseDS", "Entered");
    if (!gRecord.sourceOpen) {
        logHook(3, "TWCloseDS", "Source Not Open");
        return false;
    }
    if (gRecord.sourceEnabled) {
        logHook(3, "TWCloseDS", "Source is currently enabled");
        return false;
    }
    if (managerRequest(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &gRecord.sourceIdentity) != TWRC_SUCCESS) {
        logHook(3, "TWCloseDS", "Error closing source");
        return false;
    }
    gRecord.sourceOpen = false;
    // The next open takes the default source.
    gRecord.sourceIdentity.Id = 0;
    std::memset(gRecord.sourceIdentity.ProductName, 0, sizeof gRecord.sourceIdentity.ProductName);
    logHook(3, "TWCloseDS", "Source closed");
    return true;
}

// Lets the user choose the source that the next TWOpenDS opens. It does not open the manager
// itself, and it refuses while a source is open, because the stored identity is then in use for
// requests.
uint16_t TWSelectDS() {
    logHook(3, "TWSelectDS", "Entered");
    if (gRecord.sourceOpen) {
        logHook(3, "TWSelectDS", "Failure - Source open");
        return TWRC_FAILURE;
    }
    if (!gRecord.managerOpen) {
        logHook(3, "TWSelectDS", "Failure");
        return TWRC_FAILURE;
    }
    // The dialogue works on a copy, so a cancelled or failed choice keeps the earlier source. The
    // default is fetched first as the starting point, and its return code is not needed.
    TW_IDENTITY chosen{};
    managerRequest(DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &chosen);
    const uint16_t code = managerRequest(DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &chosen);
    if (code == TWRC_SUCCESS) {
        gRecord.sourceIdentity = chosen;
    } else {
        logHook(3, "TWSelectDS", code == TWRC_CANCEL ? "User pressed cancel" : "Failure");
    }
    return code;
}

// Asks the source for native transfers, the only kind DoNativeTransfer fetches. It has to run
// after the source is opened and before it is enabled.
uint16_t TWXferMech() {
    logHook(3, "TWXferMech", "Entered");
    if (!gRecord.sourceOpen) {
        return TWRC_FAILURE;
    }
    TW_CAPABILITY capability{ICAP_XFERMECH, TWON_ONEVALUE, Mem::Alloc(sizeof(TW_ONEVALUE))};
    if (capability.hContainer == 0) {
        return TWRC_FAILURE;
    }
    auto* value = static_cast<TW_ONEVALUE*>(Mem::Lock(capability.hContainer));
    value->ItemType = TWTY_UINT16;
    value->Item = TWSX_NATIVE;
    // The source receives the handle, not this pointer, so the lock is released before the
    // request. The block stays ours and is freed whether or not the request succeeded.
    Mem::Unlock(capability.hContainer);
    const uint16_t code = sourceRequest(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    Mem::Free(capability.hContainer);
    return code;
}

// Once enabled, the source reports through the window messages that ProcessTWMessage passes on. If
// enabling fails, source and manager are closed here before returning.
bool TWEnableDS(uint16_t showUi) {
    logHook(3, "TWEnableDS", "Entered");
    if (!gRecord.sourceOpen) {
        logHook(3, "TWEnableDS", "Failure - No Source Open");
        return false;
    }
    if (gRecord.sourceEnabled) {
        logHook(3, "TWEnableDS", "Failure - Source already enabled");
        return false;
    }
    gRecord.userInterface.ShowUI = showUi;
    gRecord.userInterface.hParent = gRecord.owner;
    if (sourceRequest(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &gRecord.userInterface) != TWRC_SUCCESS) {
        logHook(3, "TWEnableDS", "Failed");
        TWCloseDS();
        TWCloseDSM();
        return false;
    }
    gRecord.sourceEnabled = true;
    logHook(3, "TWEnableDS", "Exiting");
    return true;
}

// Must succeed before TWCloseDS will do anything. When the source refuses, sourceEnabled stays
// set, so the steps chained after it by callers do not run.
bool TWDisableDS() {
    logHook(3, "TWDisableDS", "Entered");
    if (!gRecord.sourceEnabled) {
        logHook(3, "TWDisableDS", "Failure - Source Not Enabled");
        return false;
    }
    gRecord.userInterface.ShowUI = 255;
    gRecord.userInterface.hParent = gRecord.owner;
    if (sourceRequest(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &gRecord.userInterface) != TWRC_SUCCESS) {
        logHook(3, "TWDisableDS", "Failure - Source not disabled");
        return false;
    }
    gRecord.sourceEnabled = false;
    logHook(3, "TWDisableDS", "Exiting");
    return true;
}

// Brings the manager and the source up, sets the transfer kind and enables the source, then
// returns; no image is fetched here. Images arrive later, when ProcessTWMessage sees
// MSG_XFERREADY.
bool TWAcquire(uint16_t showUi, int32_t mode) {
    logHook(2, "TWAcquire", "Entered");
    // An acquisition already under way keeps its mode.
    const int32_t running = gRecord.acquireMode;
    // Cleared before the opening steps, so a failure in them leaves no acquisition running.
    gRecord.acquireMode = 0;
    if (TWOpenDSM() != 1) {
        return false;
    }
    // Without a source the manager is of no use, so it is closed again.
    if (!TWOpenDS()) {
        TWCloseDSM();
        return false;
    }
    // An enabled source takes no capability requests; it was set up when enabled.
    if (gRecord.sourceEnabled) {
        gRecord.acquireMode = running;
        return true;
    }
    if (TWXferMech() != TWRC_SUCCESS) {
        logHook(2, "TWAcquire", "Native transfer not set");
        return false;
    }
    const bool enabled = TWEnableDS(showUi);
    gRecord.acquireMode = mode;
    if (!enabled && TWDisableDS() && TWCloseDS() && TWCloseDSM()) {
        gRecord.acquireMode = 0;
    }
    logHook(2, "TWAcquire", "Exiting");
    return enabled;
}

// To be called for each window message before it is dispatched, as this is how the source sees its
// events and answers with its own. Without an open source it returns false and the message takes
// its normal way.
bool ProcessTWMessage(void* message, TwainOwner* owner) {
    if (!gRecord.managerOpen || !gRecord.sourceOpen) {
        return false;
    }
    logHook(4, "ProcessTWMessage", "Entered");
    // Starting from MSG_NULL, neither branch below runs unless the source writes an answer.
    TW_EVENT event{message, MSG_NULL};
    const uint16_t code = sourceRequest(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
    if (event.TWMessage == MSG_XFERREADY) {
        if (gRecord.acquireMode != 0) {
            TWTransferImage(owner);
        }
    } else if (event.TWMessage == MSG_CLOSEDSREQ) {
        // Each step needs the one before it. The owner hears PM_CLOSEDACQ only when all three have
        // succeeded.
        if (TWDisableDS() && TWCloseDS() && TWCloseDSM()) {
            gRecord.acquireMode = 0;
            if (owner != nullptr) {
                owner->postMessage(PM_CLOSEDACQ, 0, 0);
            }
        }
    }
    // The result rests on the return code alone: a message can belong to the source without
    // carrying an answer.
    return code == TWRC_DSEVENT;
}

bool TWTransferImage(TwainOwner* owner) {
    logHook(5, "TWTransferImage", "Entered");
    // The transfer ends the acquisition; mode 2 is the mode it ran with.
    const int32_t mode = gRecord.acquireMode;
    DoNativeTransfer(owner);
    if (mode == 2 && TWDisableDS()) {
        gRecord.acquireMode = 0;
    }
    logHook(5, "TWTransferImage", "Exiting");
    return true;
}

// Fetches images until the source reports none pending. Each pass asks for the image information,
// fetches the image, acknowledges it and then tells the owner. With pending counts of 2, 1 and 0
// the owner gets two sent messages and one posted.
void DoNativeTransfer(TwainOwner* owner) {
    logHook(6, "DoNativeTransfer", "Entered");
    do {
        MemHandle image = 0;
        bool handedOver = false;
        uint16_t code = sourceRequest(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &gRecord.imageInfo);
        // If the information request fails, its code is kept and the pass takes the failure branch
        // below.
        if (code == TWRC_SUCCESS) {
            code = sourceRequest(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image);
        }
        // A failed acknowledgement leaves nothing pending, so the loop ends.
        TW_PENDINGXFERS pending{};
        // Sent after a failed or cancelled transfer too, since its answer decides whether the loop
        // goes on.
        const bool acknowledged = sourceRequest(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) == TWRC_SUCCESS;
        gRecord.pendingCount = acknowledged ? pending.Count : 0;
        if (code == TWRC_XFERDONE) {
            if (!acknowledged) {
                logHook(6, "DoNativeTransfer", "Failed Acknowledgement");
            }
            // After the last image the connection is closed before the owner is told. The lock
            // holds the block in place while source and manager shut down.
            if (gRecord.pendingCount == 0 && isLiveBlock(image)) {
                Mem::Lock(image);
                CloseConnection(nullptr);
                Mem::Unlock(image);
            }
            if (isLiveBlock(image)) {
                if (owner == nullptr) {
                    Mem::Free(image);
                } else if (gRecord.pendingCount != 0) {
                    owner->sendMessage(PM_XFERDONE, image, reinterpret_cast<uintptr_t>(&gRecord.imageInfo));
                } else {
                    owner->postMessage(PM_XFERDONE, image, reinterpret_cast<uintptr_t>(&gRecord.imageInfo));
                }
                handedOver = true;
            }
        } else {
            // An unfinished transfer's block never reaches the owner.
            if (isLiveBlock(image)) {
                Mem::Free(image);
            }
            if (!acknowledged) {
                logHook(6, "DoNativeTransfer", code == TWRC_CANCEL ? "Failed Cancellation" : "Failed Abort");
            }
            if (gRecord.pendingCount == 0) {
                CloseConnection(nullptr);
            }
        }
        // A pass without an image still reports to the owner, with handle 0, so it does not wait
        // in vain.
        if (!handedOver && owner != nullptr) {
            owner->postMessage(PM_XFERDONE, 0, 0);
        }
    } while (gRecord.pendingCount != 0);
    gRecord.acquireMode = 0;
    logHook(6, "DoNativeTransfer", "Exiting");
}

// Disables the source, closes it and closes the manager, each step only if the one before
// succeeded. It does nothing when no source is enabled, so repeated calls do no harm. The argument
// is not used.
void CloseConnection(void*) {
    logHook(7, "CloseConnection", "Entered");
    if (TWDisableDS()) {
        gRecord.acquireMode = 0;
        if (TWCloseDS()) {
            TWCloseDSM();
        }
    }
    logHook(7, "CloseConnection", "Exiting");
}

void FixBitMap(TwainOwner*, MemHandle bitmap, int16_t pixelType) {
    const uint32_t blockSize = Mem::Size(bitmap);
    if (blockSize < sizeof(BitmapInfoHeader)) {
        return;
    }
    auto* header = static_cast<BitmapInfoHeader*>(Mem::Lock(bitmap));
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, or 15 bytes, and
    // take 16.
    const int64_t rowBytes = ((int64_t{header->bitCount} * header->width + 31) / 32) * 4;
    // Widened to 64 bits before the sign change, as the lowest 32-bit value has no positive
    // counterpart.
    const int64_t height = header->height < 0 ? -int64_t{header->height} : header->height;
    // The rows' size comes from the row size, not the header's image size,
    // which may understate it; the block must hold them all.
    const int64_t tableBytes = int64_t{colourTableLength(*header)} * 4;
    const int64_t end = int64_t{header->size} + tableBytes + rowBytes * height;
    if (header->width <= 0 || rowBytes <= 0 || header->size < sizeof(BitmapInfoHeader) || end > blockSize) {
        Mem::Unlock(bitmap);
        return;
    }
    std::vector<uint8_t> spare;
    try {
        // One spare row is enough to swap rows in place. It is allocated before any row is
        // touched, so a failure leaves the bitmap as it was.
        spare.resize(static_cast<size_t>(rowBytes));
    } catch (const std::bad_alloc&) {
        logHook(6, "FixBitMap", "Could not allocate enough memory to flip image");
        Mem::Unlock(bitmap);
        return;
    }
    uint8_t* rows = reinterpret_cast<uint8_t*>(header) + header->size + tableBytes;
    const auto stride = static_cast<size_t>(rowBytes);
    // The two indices meet in the middle: with 5 rows, 0 and 4 are swapped, then 1 and 3, and row
    // 2 stays.
    for (int64_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        uint8_t* a = rows + static_cast<size_t>(top) * stride;
        uint8_t* b = rows + static_cast<size_t>(bottom) * stride;
        std::memcpy(spare.data(), a, stride);
        std::memcpy(a, b, stride);
        std::memcpy(b, spare.data(), stride);
    }
    // The size test skips rows too short for three bytes a pixel: 100 pixels of 8 bits take 100
    // bytes, not 300. Padding at the row's end is not touched.
    if (pixelType == TWPT_RGB && 3 * int64_t{header->width} <= rowBytes) {
        for (int64_t row = 0; row < height; ++row) {
            uint8_t* pixel = rows + static_cast<size_t>(row) * stride;
            for (int32_t x = 0; x < header->width; ++x, pixel += 3) {
                std::swap(pixel[0], pixel[2]);
            }
        }
    }
    Mem::Unlock(bitmap);
}

// The message is checked before sendCapability, so a wrong one is refused without opening the
// manager or the source.
bool getCapability(uint16_t capability, uint16_t message, TW_CAPABILITY* record) {
    if (message != MSG_GET && message != MSG_GETCURRENT && message != MSG_GETDEFAULT) {
        return false;
    }
    return sendCapability(capability, message, record);
}

// Accepts only the two changing messages, so a reading request cannot pass through here.
bool setCapability(uint16_t capability, uint16_t message, TW_CAPABILITY* record) {
    if (message != MSG_SET && message != MSG_RESET) {
        return false;
    }
    return sendCapability(capability, message, record);
}

bool defaultSourceIsSample() { return false; }

float fix32ToFloat(TW_FIX32 value) {
    // The cast to 16 unsigned bits stops sign extension: a Whole of -1 gives 0xFFFF and leaves the
    // bits of Frac alone.
    return fixed16ToFloat((uint32_t{value.Frac} << 16) | static_cast<uint16_t>(value.Whole));
}

TW_FIX32 floatToFix32(float value) {
    const auto bits = static_cast<uint32_t>(floatToFixed16(value));
    return TW_FIX32{static_cast<int16_t>(bits & 0xFFFF), static_cast<uint16_t>(bits >> 16)};
}

bool isManagerOpen() { return gRecord.managerOpen; }
bool isSourceOpen() { return gRecord.sourceOpen; }
bool isSourceEnabled() { return gRecord.sourceEnabled; }
// Sends nothing to the source; a value other than 0 lets ProcessTWMessage start a transfer on the
// next ready image.
void setAcquireMode(int32_t mode) { gRecord.acquireMode = mode; }
int32_t acquireMode() { return gRecord.acquireMode; }
// A reference into the live record: selecting, opening or closing a source changes what it shows,
// so copy it to keep a value.
const TW_IDENTITY& twainSourceIdentity() { return gRecord.sourceIdentity; }
uint16_t twainPendingCount() { return gRecord.pendingCount; }

// The current document's background image: its texture, kept in step with the
// image bytes the document stores, and the commands that set and remove it.
// The bytes come from files and documents, so they are decoded only after
// their header was checked (decodeUntrustedImage); a refused image leaves the
// texture empty and the bytes in the document. The texture is made and
// destroyed on the owning thread only: another thread decodes and leaves the
// image waiting, under gBackgroundTextureMutex. Owns the waiting image.
#include <climits>
#include <cstdlib>

#include "render/frame.h"
#include "render/render_internal.h"

namespace {

SDL_Surface* gWaitingImage = nullptr;    // decoded, waiting for the owning thread
SDL_Texture* gRetiredTexture = nullptr;  // replaced off the owning thread, destroyed on it

SDL_Texture*& backgroundSlot() { return gSkinTextures[kSkinBackground]; }

// The texture stops being drawn at once; it is destroyed on the owning thread.
void retireTexture() {
    if (backgroundSlot() == nullptr) {
        return;
    }
    if (isRenderThread()) {
        releaseTexture(backgroundSlot());
    } else {
        gRetiredTexture = backgroundSlot();
        backgroundSlot() = nullptr;
    }
}

// Owning thread, mutex held.
void applyWaitingChanges() {
    releaseTexture(gRetiredTexture);
    if (gWaitingImage != nullptr) {
        releaseTexture(backgroundSlot());
        backgroundSlot() = createCountedTexture(renderContextByIndex(kMainRenderContext)->device, gWaitingImage);
        SDL_FreeSurface(gWaitingImage);
        gWaitingImage = nullptr;
    }
}

void markModified(int32_t slot) {
    if (gDocumentViewHooks.markDocumentModified != nullptr) {
        gDocumentViewHooks.markDocumentModified(false, slot);
    }
}

// The whole file; false for a missing, empty, unreadable or too large one.
bool readImageFile(const char16_t* path, uint8_t** bytes, int32_t* size) {
    if (!fileExists(path)) {
        return false;
    }
    FILE* file = openFile(path, kOpenRead, true, 0);
    if (file == nullptr) {
        return false;
    }
    const uint32_t length = fileSize(file);
    auto* data = length != 0 && length <= INT32_MAX ? static_cast<uint8_t*>(std::malloc(length)) : nullptr;
    const bool read = data != nullptr && seekFile(file, 0) == nullptr && readBytes(file, data, length) == 0;
    (void)closeFile(file);
    if (!read) {
        std::free(data);
        return false;
    }
    *bytes = data;
    *size = static_cast<int32_t>(length);
    return true;
}

}  // namespace

void recreateBackgroundTexture() {
    if (gCurrentTrack < 0 || gCurrentTrack >= gTrackCount) {
        return;
    }
    std::lock_guard<ProgramMutex> lock(*gBackgroundTextureMutex);
    SDL_FreeSurface(gWaitingImage);
    gWaitingImage = nullptr;
    retireTexture();
    const TrackRecord& track = gTracks[gCurrentTrack];
    if (track.backgroundImage == nullptr || track.backgroundImageSize <= 0) {
        return;
    }
    int32_t maxWidth = 0;
    int32_t maxHeight = 0;
    maxTextureSize(&maxWidth, &maxHeight);
    gWaitingImage = decodeUntrustedImage(track.backgroundImage, static_cast<size_t>(track.backgroundImageSize),
                                         maxWidth, maxHeight);
    if (isRenderThread() && renderContextByIndex(kMainRenderContext)->device != nullptr) {
        applyWaitingChanges();
    }
}

void releaseBackgroundTexture() {
    std::lock_guard<ProgramMutex> lock(*gBackgroundTextureMutex);
    SDL_FreeSurface(gWaitingImage);
    gWaitingImage = nullptr;
    retireTexture();
}

SDL_Texture* currentBackgroundTexture() {
    ASSERT_RENDER_THREAD();
    applyWaitingChanges();
    return backgroundSlot();
}

void dropBackgroundTexture() {
    std::lock_guard<ProgramMutex> lock(*gBackgroundTextureMutex);
    SDL_FreeSurface(gWaitingImage);
    gWaitingImage = nullptr;
    releaseTexture(gRetiredTexture);
    releaseTexture(backgroundSlot());
}

bool setBackgroundImage(const char16_t* path) {
    if (gCurrentTrack < 0 || gCurrentTrack >= gTrackCount || gCurrentZelRow < 0 || gCurrentZelRow >= gZelCount) {
        showMessageBox(0, u"First open the Zel to add the background image to.");
        return false;
    }
    if (gZelList[gCurrentZelRow].currentCut != 0) {
        showMessageBox(0, u"Background images can only be added to the main Zel, not Zelples or ZelCuts.");
        return false;
    }
    // The new image is read in full before anything of the document changes.
    uint8_t* bytes = nullptr;
    int32_t size = 0;
    if (path == nullptr || !readImageFile(path, &bytes, &size)) {
        return false;
    }
    const int32_t track = gCurrentTrack;
    (void)saveUndoPoint(nullptr, false, track, false, false);
    std::free(gTracks[track].backgroundImage);
    gTracks[track].backgroundImage = bytes;
    gTracks[track].backgroundImageSize = size;
    recreateBackgroundTexture();
    markModified(-1);
    // A display stopped since the last input would not draw the change.
    stampUserActivity(false);
    return true;
}

void removeBackgroundImage(int32_t track) {
    const int32_t t = track == -1 ? gCurrentTrack.load() : track;
    if (t < 0 || t >= gTrackCount) {
        return;
    }
    (void)saveUndoPoint(nullptr, false, t, false, false);
    if (t == gCurrentTrack) {
        releaseBackgroundTexture();
        stampUserActivity(false);
    }
    std::free(gTracks[t].backgroundImage);
    gTracks[t].backgroundImage = nullptr;
    gTracks[t].backgroundImageSize = 0;
    markModified(t);
}

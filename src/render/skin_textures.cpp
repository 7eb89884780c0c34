// The skin: the 169 images checked in their fixed order when the main device
// is made (each present, the two verified images against the checksums of
// the images we ship) and each decoded into a texture of the main device when
// it is first drawn, their release, single images for other callers, the
// menu arrow and sprites placed at a rectangle. Image files from outside (a
// document's background, a script's icon) are decoded only after their
// signature and header size were checked. Owns gSkinTextures.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <SDL_image.h>

#include "render/render_internal.h"
#include "render/skin_checksums.h"

SDL_Texture* gSkinTextures[kSkinSlotCount] = {};

namespace {

// When the device does not say how large a texture may be.
constexpr int32_t kFallbackMaxTextureSide = 16384;
// Header bytes needed to read a PNG's size: signature, IHDR length, type, width, height.
constexpr size_t kPngHeaderBytes = 24;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t bigEndian16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t bigEndian32(const uint8_t* p) { return bigEndian16(p) << 16 | bigEndian16(p + 2); }

enum class ImageKind { None, Png, Jpeg, UnreadableJpeg };

// The kind and size an image's header declares; None when it is neither a
// PNG nor a JPEG or the header is cut short.
ImageKind readImageHeader(const uint8_t* bytes, size_t size, uint32_t* width, uint32_t* height) {
    if (size >= kPngHeaderBytes && std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes) &&
        std::equal(bytes + 12, bytes + 16, "IHDR")) {
        *width = bigEndian32(bytes + 16);
        *height = bigEndian32(bytes + 20);
        return ImageKind::Png;
    }
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) {
        return ImageKind::None;
    }
    // JPEG: walk the marker segments to the first start-of-frame.
    size_t at = 2;
    while (at + 4 <= size) {
        if (bytes[at] != 0xFF) {
            return ImageKind::None;
        }
        const uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {
            ++at;  // fill byte
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;  // markers without a length
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) {
            return ImageKind::None;  // image data before any frame header
        }
        const size_t length = bigEndian16(bytes + at + 2);
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            if (length < 7 || at + 2 + length > size) {
                return ImageKind::None;
            }
            *height = bigEndian16(bytes + at + 5);
            *width = bigEndian16(bytes + at + 7);
            // The decoder reads baseline, extended and progressive frames
            // (Huffman or arithmetic); lossless and hierarchical ones it
            // refuses only after it has begun, and not always cleanly.
            const bool readable = marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 ||
                                  marker == 0xCA;
            return readable ? ImageKind::Jpeg : ImageKind::UnreadableJpeg;
        }
        if (length < 2) {
            return ImageKind::None;
        }
        at += 2 + length;
    }
    return ImageKind::None;
}

bool readWholeFile(const char16_t* path, std::vector<uint8_t>* bytes) {
    FILE* file = openFile(path, kOpenRead, false, 0);
    if (file == nullptr) {
        return false;
    }
    const uint32_t size = fileSize(file);
    bool read = size != 0xFFFFFFFFu;
    if (read) {
        bytes->resize(size);
        read = size == 0 || readBytes(file, bytes->data(), size) == 0;
    }
    (void)closeFile(file);
    return read;
}

// Guards the decoding of a skin image on its first use and gSkinPending.
std::mutex gSkinMutex;
// The images found when the device was made and not decoded yet (gSkinMutex).
bool gSkinPending[kSkinImageCount] = {};

std::atomic_ref<SDL_Texture*> skinSlot(SkinSlot slot) { return std::atomic_ref<SDL_Texture*>(gSkinTextures[slot]); }

// The image is there and, when a checksum is given, the one we ship.
bool skinImageShipped(const char16_t* name, uint32_t expectedChecksum) {
    char16_t path[kMaxPath];
    if (!resourcePath(path, name) || !fileExists(path)) {
        reportRenderCause("the skin image \"%s\" is missing", utf16ToUtf8(name).c_str());
        return false;
    }
    if (expectedChecksum != 0 && fileWordChecksum(path) != expectedChecksum) {
        reportRenderCause("the skin image \"%s\" is not the one this program ships", utf16ToUtf8(name).c_str());
        return false;
    }
    return true;
}

// An image of the resources folder as a texture of the main device (nullptr
// with the cause on stderr).
SDL_Texture* decodeSkinImage(const char16_t* name) {
    SDL_Surface* image = loadResourceImage(name);
    SDL_Texture* texture = createCountedTexture(renderContextByIndex(kMainRenderContext)->device, image);
    SDL_FreeSurface(image);
    if (texture == nullptr) {
        reportRenderCause("no texture could be made of \"%s\" (%s)", utf16ToUtf8(name).c_str(), SDL_GetError());
    }
    return texture;
}

void dropPendingSkin() {
    const std::lock_guard<std::mutex> lock(gSkinMutex);
    std::fill(std::begin(gSkinPending), std::end(gSkinPending), false);
}

}  // namespace

void maxTextureSize(int32_t* width, int32_t* height) {
    *width = gDeviceInfo.max_texture_width > 0 ? gDeviceInfo.max_texture_width : kFallbackMaxTextureSide;
    *height = gDeviceInfo.max_texture_height > 0 ? gDeviceInfo.max_texture_height : kFallbackMaxTextureSide;
}

SDL_Surface* decodeUntrustedImage(const uint8_t* bytes, size_t size, int32_t maxWidth, int32_t maxHeight) {
    uint32_t width = 0;
    uint32_t height = 0;
    const ImageKind kind = bytes != nullptr ? readImageHeader(bytes, size, &width, &height) : ImageKind::None;
    if (kind == ImageKind::None) {
        reportRenderCause("an image was refused: it is neither a PNG nor a JPEG file");
        return nullptr;
    }
    if (kind == ImageKind::UnreadableJpeg) {
        reportRenderCause("an image was refused: it is a lossless or hierarchical JPEG, which cannot be read");
        return nullptr;
    }
    if (width == 0 || height == 0 || width > static_cast<uint32_t>(maxWidth) ||
        height > static_cast<uint32_t>(maxHeight)) {
        reportRenderCause("an image of %u x %u pixels was refused (at most %d x %d)", width, height, maxWidth,
                          maxHeight);
        return nullptr;
    }
    SDL_RWops* stream = SDL_RWFromConstMem(bytes, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
    SDL_Surface* surface =
        stream != nullptr ? IMG_LoadTyped_RW(stream, 1, kind == ImageKind::Png ? "PNG" : "JPG") : nullptr;
    if (surface == nullptr) {
        reportRenderCause("an image could not be decoded (%s)", IMG_GetError());
        return nullptr;
    }
    if (static_cast<uint32_t>(surface->w) != width || static_cast<uint32_t>(surface->h) != height) {
        reportRenderCause("an image decoded to another size than its header declares");
        SDL_FreeSurface(surface);
        return nullptr;
    }
    return surface;
}

SDL_Surface* loadResourceImage(const char16_t* name) {
    char16_t path[kMaxPath];
    std::vector<uint8_t> bytes;
    if (!resourcePath(path, name) || !fileExists(path) || !readWholeFile(path, &bytes)) {
        reportRenderCause("the image \"%s\" is missing from the resources folder or cannot be read",
                          utf16ToUtf8(name).c_str());
        return nullptr;
    }
    int32_t maxWidth = 0;
    int32_t maxHeight = 0;
    maxTextureSize(&maxWidth, &maxHeight);
    SDL_Surface* surface = decodeUntrustedImage(bytes.data(), bytes.size(), maxWidth, maxHeight);
    if (surface == nullptr) {
        reportRenderCause("the image \"%s\" could not be read", utf16ToUtf8(name).c_str());
    }
    return surface;
}

bool loadSkinTextures() {
    if (renderStepFails(kRenderStepSkin)) {
        reportRenderCause("the skin could not be loaded");
        return false;
    }
    for (int32_t slot = 0; slot < kSkinImageCount; ++slot) {
        const uint32_t expected = slot == kSkinLogo             ? kLogoImageChecksum
                                  : slot == kSkinVanTrelCredits ? kCreditsImageChecksum
                                                                : 0;
        if (!skinImageShipped(toWideBuffer(kSkinImageFiles[slot], 0, 0), expected)) {
            dropPendingSkin();
            return false;
        }
    }
    const std::lock_guard<std::mutex> lock(gSkinMutex);
    for (int32_t slot = 0; slot < kSkinImageCount; ++slot) {
        gSkinPending[slot] = gSkinTextures[slot] == nullptr;
    }
    storeSharedSkinInMainContext();
    return true;
}

SDL_Texture* skinTexture(SkinSlot slot) {
    if (slot < 0 || slot >= kSkinSlotCount) {
        return nullptr;
    }
    SDL_Texture* texture = skinSlot(slot).load(std::memory_order_acquire);
    if (texture != nullptr || slot >= kSkinImageCount) {
        return texture;
    }
    const std::lock_guard<std::mutex> lock(gSkinMutex);
    texture = skinSlot(slot).load(std::memory_order_acquire);
    // A popup's shared slots are its own, made with its device.
    if (texture != nullptr || !gSkinPending[slot] ||
        (selectedRenderContext() != kMainRenderContext && isSharedSkinSlot(slot))) {
        return texture;
    }
    gSkinPending[slot] = false;
    texture = decodeSkinImage(toWideBuffer(kSkinImageFiles[slot], 0, 0));
    if (texture != nullptr) {
        skinSlot(slot).store(texture, std::memory_order_release);
        storeMainSkinTexture(slot, texture);
    }
    return texture;
}

void releaseSkinTextures() {
    // The shared slots must hold the main window's textures, not a popup's.
    if (selectedRenderContext() != kMainRenderContext) {
        selectRenderContext(kMainRenderContext);
    }
    dropBackgroundTexture();
    dropPendingSkin();
    for (int32_t slot = 0; slot < kSkinSlotCount; ++slot) {
        if (slot != kSkinBackground) {
            releaseTexture(gSkinTextures[slot]);
        }
    }
    RenderContext* main = renderContextByIndex(kMainRenderContext);
    for (SDL_Texture*& copy : main->textures) {
        copy = nullptr;
    }
}

bool createTextureFromFile(const char16_t* path, SDL_Texture** texture, SDL_Renderer* device) {
    std::vector<uint8_t> bytes;
    SDL_Renderer* target = device != nullptr ? device : gRenderDevice;
    if (texture == nullptr || path == nullptr || target == nullptr || !readWholeFile(path, &bytes)) {
        return false;
    }
    int32_t maxWidth = 0;
    int32_t maxHeight = 0;
    maxTextureSize(&maxWidth, &maxHeight);
    SDL_Surface* image = decodeUntrustedImage(bytes.data(), bytes.size(), maxWidth, maxHeight);
    *texture = createCountedTexture(target, image);
    SDL_FreeSurface(image);
    return *texture != nullptr;
}

void drawMenuArrow(float x, float y, uint8_t alpha) {
    SDL_Texture* texture = skinTexture(kSkinMenuArrow);
    int width = 0;
    int height = 0;
    if (texture == nullptr || gSprite == nullptr || SDL_QueryTexture(texture, nullptr, nullptr, &width, &height) != 0 ||
        width <= 0 || height <= 0) {
        return;
    }
    constexpr float kArrowSize = 24.0f;  // logical pixels
    drawSprite(gSprite, texture, nullptr, kArrowSize / static_cast<float>(width) * gDisplayScaleX,
               kArrowSize / static_cast<float>(height) * gDisplayScaleY, (x - kArrowSize / 2) * gDisplayScaleX,
               (y - kArrowSize / 2) * gDisplayScaleY, static_cast<uint32_t>(alpha) << 24 | 0xFFFFFF);
}

void drawMenuEntryArrow(const RenderRect& entry, bool underPointer, int32_t entryState, int32_t state, bool open,
                        uint8_t alpha) {
    constexpr int32_t kHalfArrow = 12;
    const bool active = state == 2 ? entryState == 2 : entryState != 0;
    const uint8_t shown = !underPointer || (!active && !open) ? static_cast<uint8_t>(alpha >> 1) : alpha;
    drawMenuArrow(static_cast<float>(entry.right - kHalfArrow), static_cast<float>((entry.top + entry.bottom) / 2),
                  shown);
}

void drawSpriteAt(SDL_Texture* texture, const RenderRect& rect, uint8_t alpha, bool disabled) {
    drawSprite(gSprite, texture, nullptr, gDisplayScaleX, gDisplayScaleY,
               static_cast<float>(rect.left) * gDisplayScaleX, static_cast<float>(rect.top) * gDisplayScaleY,
               static_cast<uint32_t>(alpha) << 24 | (disabled ? 0x404040u : 0xFFFFFFu));
}

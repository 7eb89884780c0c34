// The sprite pass: draws of textures queued between beginSprite and endSprite
// and drawn in order, tinted by their colour; and the recording of text and
// sprite draws that tests of the drawing areas read. Owns the recording log.
#include <mutex>
#include <new>

#include "render/render_internal.h"

namespace {

// Turns sprite requests into SDL copies. drawSprite works out the target rectangle, logs the
// request if recording is on, then draws at once or, after beginSprite, queues it; a full queue or
// endSprite flushes the queue in order. Both ways end in drawNow, which stores the draw instead
// while the calling thread has a capture list, and replayCapturedDraws later sends such a list to
// gRenderDevice. The recording log is shared by threads under gRecordingMutex.
std::mutex gRecordingMutex;
std::atomic<bool> gRecordingOn{false};
std::vector<RecordedDraw> gRecordedDraws;

// Set per thread, so a capture diverts only the draws of the thread that began it. The list is
// borrowed and must live until endDrawCapture.
thread_local std::vector<CapturedDraw>* tCapture = nullptr;

void drawNow(SDL_Renderer* device, const SpriteDraw& draw) {
    if (tCapture != nullptr) {
        CapturedDraw kept;
        kept.sprite = draw;
        tCapture->push_back(std::move(kept));
        return;
    }
    // The colour is laid out as alpha, red, green, blue from the top byte: 0x80FF4020 gives alpha
    // 0x80, red 0xFF, green 0x40 and blue 0x20. SDL keeps these values on the texture, so they are
    // set before each copy.
    const uint32_t colour = draw.colour;
    SDL_SetTextureColorMod(draw.texture, static_cast<Uint8>(colour >> 16), static_cast<Uint8>(colour >> 8),
                           static_cast<Uint8>(colour));
    SDL_SetTextureAlphaMod(draw.texture, static_cast<Uint8>(colour >> 24));
    SDL_RenderCopyF(device, draw.texture, draw.wholeTexture ? nullptr : &draw.source, &draw.target);
}

void flush(RenderSprite* sprite) {
    for (int32_t i = 0; i < sprite->count; ++i) {
        drawNow(sprite->device, sprite->queue[i]);
    }
    sprite->count = 0;
}

}  // namespace

RenderSprite* createSprite(SDL_Renderer* device) {
    if (renderStepFails(kRenderStepSprite) || device == nullptr) {
        reportRenderCause("the sprite could not be made");
        return nullptr;
    }
    RenderSprite* sprite = new (std::nothrow) RenderSprite;
    if (sprite != nullptr) {
        sprite->device = device;
        sprite->begun = false;
        sprite->count = 0;
    }
    return sprite;
}

void releaseSprite(RenderSprite*& sprite) {
    delete sprite;
    sprite = nullptr;
}

bool beginSprite(RenderSprite* sprite) {
    if (sprite == nullptr) {
        return false;
    }
    sprite->begun = true;
    // Draws still queued from an earlier begin are dropped here, not drawn.
    sprite->count = 0;
    return true;
}

void drawSprite(RenderSprite* sprite, SDL_Texture* texture, const SDL_Rect* source, float scaleX, float scaleY, float x,
                float y, uint32_t colour) {
    ASSERT_RENDER_THREAD();
    if (sprite == nullptr || texture == nullptr || gDrawingStopped) {
        return;
    }
    SpriteDraw draw{};
    draw.texture = texture;
    draw.colour = colour;
    draw.wholeTexture = source == nullptr;
    int width = 0;
    int height = 0;
    if (source != nullptr) {
        draw.source = *source;
        width = source->w;
        height = source->h;
    } else {
        SDL_QueryTexture(texture, nullptr, nullptr, &width, &height);
    }
    // A 32 x 16 source at scale 1.5 covers 48 x 24; x and y are not scaled.
    draw.target = {x, y, static_cast<float>(width) * scaleX, static_cast<float>(height) * scaleY};
    // Logged when requested, so a draw that is later captured or dropped from the queue is in the
    // log too.
    if (isDrawRecording()) {
        RecordedDraw record{};
        record.kind = RecordedDraw::Sprite;
        record.texture = texture;
        record.colour = colour;
        record.scaleX = scaleX;
        record.scaleY = scaleY;
        record.x = x;
        record.y = y;
        recordDraw(record);
    }
    if (!sprite->begun) {
        drawNow(sprite->device, draw);
        return;
    }
    // Flushing before the write keeps the index inside the queue and the draws in order.
    if (sprite->count == kMaxQueuedSprites) {
        flush(sprite);
    }
    sprite->queue[sprite->count++] = draw;
}

void endSprite(RenderSprite* sprite) {
    if (sprite == nullptr) {
        return;
    }
    ASSERT_RENDER_THREAD();
    // When drawing has stopped, the queued draws are discarded without touching the device.
    if (!gDrawingStopped) {
        flush(sprite);
    }
    sprite->count = 0;
    sprite->begun = false;
}

void beginDrawCapture(std::vector<CapturedDraw>* into) { tCapture = into; }

void endDrawCapture() { tCapture = nullptr; }

std::vector<CapturedDraw>* drawCapture() { return tCapture; }

// Call it with no capture active on this thread, or drawNow stores the sprites again instead of
// drawing them.
void replayCapturedDraws(const std::vector<CapturedDraw>& draws) {
    for (const CapturedDraw& draw : draws) {
        if (draw.sprite.texture != nullptr) {
            drawNow(gRenderDevice, draw.sprite);
        } else if (draw.atlas != nullptr && !draw.vertices.empty()) {
            SDL_RenderGeometry(gRenderDevice, draw.atlas, draw.vertices.data(), static_cast<int>(draw.vertices.size()),
                               draw.indices.data(), static_cast<int>(draw.indices.size()));
        }
    }
}

void setDrawRecording(bool on) { gRecordingOn = on; }

bool isDrawRecording() { return gRecordingOn; }

std::vector<RecordedDraw> recordedDraws() {
    // The copy is made under the lock, so the caller can read it while other threads go on
    // recording.
    std::lock_guard<std::mutex> lock(gRecordingMutex);
    return gRecordedDraws;
}

void clearRecordedDraws() {
    std::lock_guard<std::mutex> lock(gRecordingMutex);
    gRecordedDraws.clear();
}

void recordDraw(const RecordedDraw& draw) {
    if (!gRecordingOn) {
        return;
    }
    std::lock_guard<std::mutex> lock(gRecordingMutex);
    gRecordedDraws.push_back(draw);
}

// Note sparks: particles emitted at a point with random size, direction and
// lifetime, moved once per main-window frame (kind 0 falls, kind 1 drifts to
// the left), retired when old or off the window, and drawn as tinted
// starburst sprites. Positions are kept in view units so that sparks stay with
// the document when it scrolls or zooms. Owns gParticles and gFrameStartTime.
#include <algorithm>
#include <cmath>
#include <new>

#include "render/render_internal.h"

// A fixed pool of kMaxParticles slots in which birth alone tells a live spark from a free one.
// createParticleBuffers has to run first, since spawning, moving and drawing do nothing while the
// pointer is null. All ages and time steps are differences from gFrameStartTime, so sparks stand
// still until that clock moves on.
ParticleRecord* gParticles = nullptr;
int32_t gFrameStartTime = 0;

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kFallAcceleration = -98.0f;  // kind 0, pixels per second squared
constexpr float kDriftVelocity = -100.0f;    // kind 1 relaxes towards it, view units per second
constexpr float kSamePoint = 1.001f;         // a burst this close to a live spark is a repeat
constexpr float kBottomStrip = 40.0f;        // pixels between the note area's bottom and the client's

// Pixels per view unit, as used here. A zoom of 0 is read as 1 because spawnParticles divides by
// the result.
float zoom() {
    const float z = gRenderViewHooks.timeZoom != nullptr ? gRenderViewHooks.timeZoom() : 1.0f;
    return z != 0.0f ? z : 1.0f;
}
float scroll() { return gRenderViewHooks.horizontalScroll != nullptr ? gRenderViewHooks.horizontalScroll() : 0.0f; }
bool zoomMoving() {
    return gRenderViewHooks.zoomTransitionRunning != nullptr && gRenderViewHooks.zoomTransitionRunning();
}

float unitRandom() { return static_cast<float>(nextRandom()) / static_cast<float>(kRandomMax); }

bool isLive(const ParticleRecord& p) { return p.birth != -1; }

}  // namespace

// Calling this again keeps the allocation but drops every live spark.
bool createParticleBuffers() {
    if (gParticles == nullptr) {
        gParticles = new (std::nothrow) ParticleRecord[kMaxParticles];
        if (gParticles == nullptr) {
            return false;
        }
    }
    for (int32_t i = 0; i < kMaxParticles; ++i) {
        gParticles[i] = ParticleRecord{};
        // A zeroed record has birth 0, which isLive would take for a live spark.
        gParticles[i].birth = -1;
    }
    return true;
}

void freeParticles() {
    delete[] gParticles;
    gParticles = nullptr;
}

// A burst that runs out of slots returns false but keeps the sparks already placed.
bool spawnParticles(float x, float y, float speed, float spread, float lifetimeSeconds, uint32_t colour, int32_t kind,
                    int32_t count) {
    if (gParticles == nullptr) {
        return false;
    }
    const float z = zoom();
    // Inverse of the mapping used for moving and drawing: with scroll 300 and zoom 2, x 100 is
    // stored as 200, and 2 * 200 - 300 gives 100 again.
    const float viewX = (scroll() + x) / z;
    for (int32_t n = 0; n < count; ++n) {
        // Only the first spark is checked: the rest start at the same point and would be refused
        // as repeats of it. The test uses current positions, so sparks that have moved away no
        // longer block a new burst.
        if (n == 0) {
            for (int32_t i = 0; i < kMaxParticles; ++i) {
                const ParticleRecord& p = gParticles[i];
                if (isLive(p) && std::fabs(p.x - viewX) <= kSamePoint && std::fabs(p.y - y) <= kSamePoint) {
                    return false;
                }
            }
        }
        ParticleRecord* slot = nullptr;
        ParticleRecord* oldest = nullptr;
        for (int32_t i = 0; i < kMaxParticles && slot == nullptr; ++i) {
            ParticleRecord& p = gParticles[i];
            if (!isLive(p)) {
                slot = &p;
            } else if (oldest == nullptr || p.birth < oldest->birth) {
                oldest = &p;
            }
        }
        // With a lifetime of 1000 ms, an age of 500 refuses the spark and 501 gives up the slot.
        if (slot == nullptr) {
            // Take the oldest spark, but never one in the first half of its life.
            if (oldest == nullptr || gFrameStartTime - oldest->birth <= oldest->lifetime / 2) {
                return false;
            }
            slot = oldest;
        }
        // Picks a direction evenly over a sphere: dz is the height and around the radius of the
        // circle at that height, so dz 0.6 gives around 0.8. The max keeps rounding from passing a
        // negative number to sqrt.
        const float dz = 2.0f * unitRandom() - 1.0f;
        const float angle = unitRandom() * 2.0f * kPi - kPi;
        const float around = std::sqrt(std::max(0.0f, 1.0f - dz * dz));
        const float u1 = unitRandom();
        const float u2 = unitRandom();
        const float u3 = unitRandom();
        const float reach = spread * (0.25f + 0.75f * u2);
        ParticleRecord& p = *slot;
        p.x = p.originX = viewX;
        p.y = p.originY = y;
        p.z = 0.0f;
        p.size = speed * (0.25f + 0.75f * u1);
        // x is in view units, so dividing by the zoom gives the same starting speed on screen at
        // any zoom; y is already in pixels.
        p.vx = around * std::cos(angle) * reach / z;
        p.vy = around * std::sin(angle) * reach;
        p.vz = dz * reach;
        p.birth = gFrameStartTime;
        p.lastUpdate = gFrameStartTime;
        // Between a quarter and the whole of the requested time: 2 seconds gives 500 to 2000 ms.
        p.lifetime = static_cast<int32_t>(lifetimeSeconds * (0.25f + 0.75f * u3) * 1000.0f);
        p.colour = colour;
        p.kind = kind;
    }
    return true;
}

void advanceParticles(const RenderRect& client) {
    if (gParticles == nullptr) {
        return;
    }
    const float z = zoom();
    const float s = scroll();
    const bool zooming = zoomMoving();
    const float clientHeight = static_cast<float>(client.bottom - client.top);
    for (int32_t i = 0; i < kMaxParticles; ++i) {
        ParticleRecord& p = gParticles[i];
        if (!isLive(p)) {
            continue;
        }
        if (gFrameStartTime - p.birth >= p.lifetime) {
            p.birth = -1;
            continue;
        }
        const float dt = static_cast<float>(gFrameStartTime - p.lastUpdate) / 1000.0f;
        if (p.kind == 0) {
            p.vy += kFallAcceleration * dt;
        } else {
            // Closes the fraction dt of the gap to the target velocity: from 0, a 20 ms frame
            // gives -2. The other two axes fade towards 0 in the same way.
            p.vx += (kDriftVelocity - p.vx) * dt;
            p.vy += (0.0f - p.vy) * dt;
            p.vz += (0.0f - p.vz) * dt;
        }
        p.x += p.vx * dt;
        p.y += p.vy * dt;
        p.z += p.vz * dt;
        p.lastUpdate = gFrameStartTime;
        const float screenX = z * p.x - s;
        // y counts upwards from the note area's bottom: in a client 600 high, y 100 lands at 460.
        // A spark may therefore sink through the bottom strip before it counts as outside.
        const float screenY = clientHeight - kBottomStrip - p.y;
        const bool outside = screenX < static_cast<float>(client.left) || screenX >= static_cast<float>(client.right) ||
                             screenY < static_cast<float>(client.top) || screenY >= static_cast<float>(client.bottom);
        // During a zoom transition the window test is skipped, so sparks briefly carried off the
        // sides survive; only those below the note area are retired.
        if (zooming ? p.y < 0.0f : outside) {
            p.birth = -1;
        }
    }
}

void drawParticles(int32_t clientHeight) {
    if (gParticles == nullptr || gSprite == nullptr) {
        return;
    }
    const float z = zoom();
    const float s = scroll();
    // One pass per kind, so small starbursts are drawn after the large ones. A kind without a
    // usable texture is skipped.
    for (int32_t kind = 0; kind < 2; ++kind) {
        SDL_Texture* texture = skinTexture(kind == 0 ? kSkinStarburst_Large : kSkinStarburst_Small);
        int width = 0;
        int height = 0;
        if (texture == nullptr || SDL_QueryTexture(texture, nullptr, nullptr, &width, &height) != 0) {
            continue;
        }
        for (int32_t i = 0; i < kMaxParticles; ++i) {
            const ParticleRecord& p = gParticles[i];
            // The lifetime test guards the division below.
            if (!isLive(p) || p.kind != kind || p.lifetime <= 0) {
                continue;
            }
            const float remaining =
                1.0f - static_cast<float>(gFrameStartTime - p.birth) / static_cast<float>(p.lifetime);
            // Shrinks with age, down to one logical pixel: size 20 at a quarter of its life is
            // drawn at 15. The horizontal scale serves both axes, which keeps the sprite square.
            const float size = std::max(1.0f, remaining * p.size) * gDisplayScaleX;
            const float centreX = (z * p.x - s) * gDisplayScaleX;
            const float centreY = (static_cast<float>(clientHeight) - kBottomStrip - p.y) * gDisplayScaleY;
            // drawSprite places the top-left corner, hence the shift by half the size.
            drawSprite(gSprite, texture, nullptr, size / static_cast<float>(width), size / static_cast<float>(height),
                       centreX - size / 2.0f, centreY - size / 2.0f, 0xFF000000u | (p.colour & 0xFFFFFF));
        }
    }
}

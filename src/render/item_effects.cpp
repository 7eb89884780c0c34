// Note animations on the view's cached renders, the two selection pulses,
// and the view's scroll and zoom transitions (stepped or eased, the zoom
// keeping the time under its anchor still).
// Owns gSelectionPulse, gScrollTransition, gZoomTransition and the posted
// Zel writes. Transitions start, step and reset under gRenderCacheMutex.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

#include "render/frame.h"

// Queues timed effects onto the animation lists of cached renders and moves the view's scroll and
// zoom towards their targets. A start function records the target and clock reading; each later
// step call moves gScrollX or gTimeZoom part of the way, until the target is met, the duration has
// passed or the caller forces the end. A startTime of -1 marks a transition as idle, and steps
// then return at once. Zoom steps also rewrite the scroll position and the ends of a running
// scroll, so the two may overlap. Times and durations are in centiseconds.
NoteAnimation gSelectionPulse[2] = {};
ScrollTransition gScrollTransition = {-1.0f, -1.0f, -1, 50};
ZoomTransition gZoomTransition = {-1.0f, -1.0f, -1, 50, 0.0f};
RenderCacheHooks gRenderCacheHooks;

namespace {

constexpr int32_t kFlashDuration = 10;
constexpr int32_t kFastDuration = 100;
constexpr int32_t kSlowDuration = 1000;
constexpr int32_t kEaseLimit = 100;
constexpr int32_t kZoomAtPointerDuration = 60;
constexpr int32_t kZoomDuration = 120;

// Holds gRenderCacheMutex (when the mutexes exist) for a scope.
class RenderCacheLock {
public:
    // Scopes nest on one thread: startZoomTransition calls stepZoomTransition while holding the
    // lock, so the mutex must allow its owner to lock it again.
    RenderCacheLock() {
        if (gRenderCacheMutex != nullptr) {
            gRenderCacheMutex->lock();
        }
    }
    // The pointer is read again here, so it must not be set or cleared while a scope is open.
    ~RenderCacheLock() {
        if (gRenderCacheMutex != nullptr) {
            gRenderCacheMutex->unlock();
        }
    }
    RenderCacheLock(const RenderCacheLock&) = delete;
    RenderCacheLock& operator=(const RenderCacheLock&) = delete;
};

// Without the hooks the state counts as 0 and the pointer as not held, so nothing is held back.
bool scrollHeldBack() {
    const int32_t state = gRenderFrameHooks.dragState != nullptr ? gRenderFrameHooks.dragState() : 0;
    const bool held = gRenderFrameHooks.pointerHeld != nullptr && gRenderFrameHooks.pointerHeld();
    return state == 12 || state == 15 || state == 28 || state == 31 || held;
}

// Gives 0 when no track resolves, which makes the scroll limit 0 and clamps each scroll target to
// the start.
float documentEndTime() {
    const int32_t track = resolveTrack(-1);
    return track >= 0 ? static_cast<float>(frameTime(static_cast<uint32_t>(trackFrameCount(track)), track)) : 0.0f;
}

float noteAreaWidth() {
    const RenderRect area = noteAreaRect();
    return static_cast<float>(std::max(1, area.right - area.left));
}

// What a transition writes into the current Zel entry: at once on the main
// thread, posted to it from the display thread.
void storeViewValue(bool zoom, float value) {
    if (isDisplayThreadRunning() && isRenderThread()) {
        if (gRenderFrameHooks.postViewWrite != nullptr) {
            gRenderFrameHooks.postViewWrite(zoom, value);
        }
    } else if (zoom) {
        storeZelZoom(-1, -1, value);
    } else {
        storeZelScrollTime(value);
    }
}

}  // namespace

// The list owns the copy made here. A full list drops the animation yet still gives true: the
// result only tells that there was a list.
bool appendNoteAnimation(NoteAnimationList* list, const NoteAnimation& animation) {
    if (list == nullptr) {
        return false;
    }
    if (list->count < kMaxNoteAnimations) {
        list->items[list->count] = new NoteAnimation(animation);
        ++list->count;
    }
    return true;
}

// Leaves the list empty and ready for new entries; the list itself is not freed.
void freeNoteAnimations(NoteAnimationList* list) {
    if (list == nullptr) {
        return;
    }
    for (int32_t i = 0; i < list->count; ++i) {
        delete list->items[i];
        list->items[i] = nullptr;
    }
    list->count = 0;
}

// The list is looked up and extended under one hold of the display mutex when lockDisplay is set.
// A caller passing false gets no locking here.
bool queueItemEffect(int32_t note, int32_t part, const NoteAnimation& animation, bool noCreate, bool lockDisplay) {
    if (gRenderCacheHooks.renderEntry == nullptr) {
        return false;
    }
    if (lockDisplay && gDisplayMutex != nullptr) {
        gDisplayMutex->lock();
    }
    const TransportState transport = frameTransportState(false);
    NoteAnimationList* list =
        gRenderCacheHooks.renderEntry(note, part, noCreate, transport.playing && transport.playsCurrent,
                                      transport.looping);
    const bool result = appendNoteAnimation(list, animation);
    if (lockDisplay && gDisplayMutex != nullptr) {
        gDisplayMutex->unlock();
    }
    return result;
}

bool queueItemFlash(int32_t note, int32_t part, int32_t delay, bool lockDisplay) {
    // The delay moves the start into the future: with 5, the flash begins 0.05 s from now and
    // lasts 0.1 s.
    const NoteAnimation flash{1, 0, 0.0f, 0.0f, clockCentiseconds() + delay, kFlashDuration};
    return queueItemEffect(note, part, flash, false, lockDisplay);
}

// Waits for a zoom step in progress, which changes zoom before scroll. A step may still fall
// between this call and one to currentTimeZoom.
float currentScrollPixels() {
    RenderCacheLock lock;
    return gScrollX;
}

float currentTimeZoom() {
    RenderCacheLock lock;
    return gTimeZoom;
}

void resetItemEffectState() {
    resetScrollTransition();
    const int32_t now = clockCentiseconds();
    gSelectionPulse[0] = NoteAnimation{4, 3, 0.0f, 0.0f, now, 100};
    gSelectionPulse[1] = NoteAnimation{4, 3, 0.0f, 0.0f, now, 50};
}

void startScrollTransition(float target, bool fast, bool immediate, bool eased) {
    RenderCacheLock lock;
    // Only slow, animated scrolls give way to a drag or held pointer; fast and immediate ones go
    // through.
    if (!fast && !immediate && scrollHeldBack()) {
        return;
    }
    const float pps = gTimeZoom * 32.0f;
    const float limit = documentEndTime() * pps;
    ScrollTransition& t = gScrollTransition;
    t.from = gScrollX;
    t.to = std::clamp(target, 0.0f, std::max(0.0f, limit));
    // An immediate scroll stores -1, which also cancels a transition under way.
    t.startTime = immediate ? -1 : clockCentiseconds();
    if (eased) {
        const float w = noteAreaWidth();
        // A negative duration marks the eased kind; its size is half the time shown across the
        // note area, at most 1 s. At 640 pixels wide and 640 pixels per second that is -50; at 64
        // pixels per second, 500 is capped to -100.
        t.duration = immediate || !(pps > 0.0f)
                         ? 0
                         : -std::min(kEaseLimit, static_cast<int32_t>(w / pps * 0.5f * 100.0f));
    } else {
        t.duration = immediate ? 0 : (fast ? kFastDuration : kSlowDuration);
    }
    // The target is stored at the start, not the moving position, so the entry already holds the
    // final scroll while gScrollX is on its way.
    storeViewValue(false, t.to);
    if (immediate) {
        gScrollX = t.to;
    }
}

void stepScrollTransition(bool force) {
    RenderCacheLock lock;
    ScrollTransition& t = gScrollTransition;
    if (t.startTime == -1) {
        return;
    }
    const int32_t elapsed = clockCentiseconds() - t.startTime;
    float x = gScrollX;
    const int32_t length = std::abs(t.duration);
    // A duration of 0 also ends here, on the first step.
    if (elapsed >= length || x == t.to || force) {
        gScrollX = std::max(0.0f, t.to);
        t.startTime = -1;
        return;
    }
    const bool right = t.to > t.from;
    if (t.duration < 0) {
        const float p = std::clamp(static_cast<float>(elapsed) / static_cast<float>(length), 0.0f, 1.0f);
        // Half a sine wave, slow at both ends: from 0 to 400, a quarter of the way through the
        // time gives about 59, and half gives 200.
        x = t.from + (t.to - t.from) * (std::sin((p - 0.5f) * std::numbers::pi_v<float>) + 1.0f) / 2.0f;
    } else {
        // Stepped scrolls cover a share of what remains on each call: half for a duration of 100,
        // a twentieth for 1000. From 0 to 400 the fast one passes 200, 300 and 350. The minimum of
        // one pixel keeps the tail from crawling.
        const int32_t divisor = std::max(1, t.duration / 50);
        const float step = (t.to - x) / static_cast<float>(divisor);
        x += right ? std::max(1.0f, step) : std::min(-1.0f, step);
    }
    if (right ? x >= t.to : x < t.to) {
        x = t.to;
    }
    if (x <= 0.0f) {
        x = 0.0f;
    }
    gScrollX = x;
}

void resetScrollTransition() {
    RenderCacheLock lock;
    gScrollTransition = ScrollTransition{-1.0f, -1.0f, -1, 50};
}

bool isScrollTransitionRunning() {
    RenderCacheLock lock;
    return gScrollTransition.startTime != -1;
}

void startZoomTransition(float target, bool atPointer, float anchorX) {
    // The display mutex is taken before gRenderCacheMutex; taking them in the opposite order
    // elsewhere could deadlock.
    if (atPointer && gDisplayMutex != nullptr) {
        gDisplayMutex->lock();
    }
    {
        RenderCacheLock lock;
        ZoomTransition& z = gZoomTransition;
        const float old = gTimeZoom;
        z.fromZoom = old;
        z.toZoom = target;
        z.startTime = clockCentiseconds();
        z.duration = atPointer ? kZoomAtPointerDuration : kZoomDuration;
        const float left = static_cast<float>(noteAreaRect().left);
        if (atPointer) {
            // An anchorX of -99999 selects the current hover position instead.
            const float x = anchorX == -99999.0f ? static_cast<float>(gFrameHover.pointerX.load()) : anchorX;
            z.anchor = x - left;
            // Forced, so a zoom at the pointer is complete before the scroll is limited below,
            // which needs the new gTimeZoom.
            stepZoomTransition(true);
            if (old > target && gRenderViewHooks.clampScrollToDocumentEnd != nullptr) {
                gRenderViewHooks.clampScrollToDocumentEnd();
            } else if (old > target) {
                // The end of the document meets the right edge.
                const float limit = documentEndTime() * gTimeZoom * 32.0f - noteAreaWidth();
                // Zooming out shortens the document in pixels: 10 s at zoom 2 is 640, so a 500
                // pixel area allows a scroll of at most 140.
                gScrollX = std::max(0.0f, std::min(gScrollX.load(), std::max(0.0f, limit)));
            }
        } else {
            // The middle of the client width, measured from the note area's left edge: a right
            // edge of 1000 and a left of 200 give 300.
            z.anchor = static_cast<float>(gFrameLayout.client.right) / 2.0f - left;
        }
    }
    if (atPointer && gDisplayMutex != nullptr) {
        gDisplayMutex->unlock();
    }
}

void stepZoomTransition(bool force) {
    RenderCacheLock lock;
    ZoomTransition& z = gZoomTransition;
    if (z.startTime == -1) {
        return;
    }
    // Taken before the zoom changes, as the scroll is rescaled by the ratio of new to old.
    const float old = gTimeZoom * 32.0f;
    const int32_t elapsed = clockCentiseconds() - z.startTime;
    bool ended = false;
    if (elapsed >= z.duration || gTimeZoom == z.toZoom || force) {
        gTimeZoom = z.toZoom;
        storeViewValue(true, z.toZoom);
        ended = true;
    } else {
        // A duration of 120 gives a quarter of the remainder per call: from 1 to 2, first 1.25,
        // then 1.4375. The least change of 0.01 makes sure the target is reached.
        const int32_t divisor = std::max(1, z.duration / 30);
        const float step = (z.toZoom - gTimeZoom) / static_cast<float>(divisor);
        if (z.toZoom > z.fromZoom) {
            gTimeZoom = std::min(z.toZoom, gTimeZoom + std::max(0.01f, step));
        } else {
            gTimeZoom = std::max(z.toZoom, gTimeZoom + std::min(-0.01f, step));
        }
    }
    const float now = gTimeZoom * 32.0f;
    if (old > 0.0f) {
        // With anchor 300, a scroll of 100 and pixels per second going from 32 to 64, the result
        // is 500: the anchor shows 12.5 s before and after. Near the start, the clamp to 0 takes
        // precedence over the anchor.
        const auto map = [&](float value) { return (value + z.anchor) * now / old - z.anchor; };
        gScrollX = std::max(0.0f, map(gScrollX));
        // A running scroll has its ends rescaled too, so it still heads for the same time.
        if (gScrollTransition.startTime != -1) {
            gScrollTransition.from = map(gScrollTransition.from);
            gScrollTransition.to = map(gScrollTransition.to);
        }
    }
    // Cleared only after the mapping, which reads z.anchor through this same reference.
    if (ended) {
        z = ZoomTransition{-1.0f, -1.0f, -1, 50, 0.0f};
    }
    if (gRenderFrameHooks.updateViewScrollExtent != nullptr) {
        gRenderFrameHooks.updateViewScrollExtent();
    }
}

void resetZoomTransition() {
    RenderCacheLock lock;
    gZoomTransition = ZoomTransition{-1.0f, -1.0f, -1, 50, 0.0f};
}

bool isZoomTransitionRunning() {
    RenderCacheLock lock;
    return gZoomTransition.startTime != -1;
}

void beforeLayerChangeHookA() {}
void beforeLayerChangeHookB() {}
void afterViewChangeHook() {}
void noteRenderHook(bool, const void*) {}

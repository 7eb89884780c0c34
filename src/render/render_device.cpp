// The main window's device and the resources that hang off it: creation in a
// fixed order, release, the resets after a size or scale change or a device
// reset, device loss from SDL's render events, the report of a renderer that
// cannot be made again, the counted textures and the owning thread.
// Owns the device globals of render.h, the hooks and the failure injection.
#include <cstdio>
#include <thread>

#include <SDL_image.h>
#include <SDL_ttf.h>

#include "render/frame.h"
#include "render/render_internal.h"

// createRenderer builds the main window's resources on a new device, and releaseRenderer takes
// them down in an order that leaves the device until last. resetRenderer remakes what depends on
// size and scale, and after a reported device loss also the textures, or the whole renderer if
// that fails. Losses arrive through noteRenderEvent as atomic flags, which presentFrame and
// testCooperativeLevel report and resetRenderer clears. When a rebuild fails, giveUpRenderer stops
// drawing, releases everything and passes the report to the main thread. Functions that touch the
// device assert that they run on the owning thread.
float gDisplayScaleX = 1.0f;
float gDisplayScaleY = 1.0f;

SDL_Window* gRenderWindow = nullptr;
SDL_Renderer* gRenderDevice = nullptr;
SDL_RendererInfo gDeviceInfo = {};
uint32_t gDeviceCreateFlags = 0;
int32_t gMultiSampleType = 0;
bool gPointSpritesSupported = false;
RenderSprite* gSprite = nullptr;

// Set as the last step of createRenderer, so it is not raised for a renderer that is only partly
// built.
std::atomic<bool> gRendererReady{false};
std::atomic<bool> gDeviceLost{false};
std::atomic<bool> gFrameDrawnSinceReset{false};
// Remembers that a full rebuild has failed, so that the next failure to remake the textures
// returns an error without trying another.
std::atomic<bool> gDeviceRecreateFailed{false};
std::atomic<bool> gPopupRecreateFailed{false};
// Once set, presentFrame does nothing and reports success, so its caller does not ask for another
// reset.
std::atomic<bool> gDrawingStopped{false};

RenderLayoutHooks gRenderLayoutHooks;
RenderAppHooks gRenderAppHooks;
RenderViewHooks gRenderViewHooks;

// Counts textures made by createCountedTexture and freed by releaseTexture. One destroyed in
// another way, such as along with its renderer, would leave the count too high.
std::atomic<int32_t> gLiveTextureCount{0};

namespace {

// The thread that owns the renderers; a default id until the first creation.
std::atomic<std::thread::id> gRenderThread{std::thread::id()};
// One bit for each creation step that is to fail; zero lets every step run normally.
std::atomic<uint32_t> gFailureSteps{0};
// A device reset seen by the main thread, not yet answered by a reset.
std::atomic<bool> gMainDeviceResetPending{false};
// A failure report waiting for the main thread.
std::atomic<bool> gRendererFailurePending{false};
bool gFontEngineStarted = false;
bool gImageDecodersStarted = false;

// Video must already be running, since it is only checked here. The two started flags let a
// rebuild, or a retry after a failure, skip the engines that are already up.
bool startEngines() {
    if (renderStepFails(kRenderStepVideo) || SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        reportRenderCause("SDL video is not running (%s)", SDL_GetError());
        return false;
    }
    if (!gFontEngineStarted) {
        if (TTF_Init() != 0) {
            reportRenderCause("the font engine could not start (%s)", TTF_GetError());
            return false;
        }
        gFontEngineStarted = true;
    }
    if (!gImageDecodersStarted) {
        constexpr int kDecoders = IMG_INIT_PNG | IMG_INIT_JPG;
        // IMG_Init returns the decoders that are ready, so both bits are compared: with PNG alone
        // the masked value differs from kDecoders and the start fails.
        if ((IMG_Init(kDecoders) & kDecoders) != kDecoders) {
            reportRenderCause("the PNG and JPEG decoders could not start (%s)", IMG_GetError());
            return false;
        }
        gImageDecodersStarted = true;
    }
    return true;
}

// Clears the context's pointer and the current one together, so neither is left pointing at a
// destroyed device. Textures must be released beforehand.
void destroyMainDevice() {
    RenderContext* main = renderContextByIndex(kMainRenderContext);
    if (main->device != nullptr) {
        SDL_DestroyRenderer(main->device);
    }
    main->device = nullptr;
    gRenderDevice = nullptr;
}

// The layout of the window, menus and panels (later areas); null hooks succeed.
bool runLayoutSteps(bool firstTime) {
    const RenderLayoutHooks& h = gRenderLayoutHooks;
    const auto ok = [](bool (*hook)()) { return hook == nullptr || hook(); };
    if (renderStepFails(kRenderStepLayout)) {
        reportRenderCause("the window layout could not be made");
        return false;
    }
    // The chain stops at the first step that fails, so later steps can rely on the earlier
    // layouts. The particle buffers are asked for on each run, but the cursors are loaded only the
    // first time.
    return ok(h.layoutWindowFrame) && ok(h.layoutPitchAxis) && ok(h.layoutMenuBar) && ok(h.layoutLoopStrip) &&
           (h.updateSidePanels == nullptr || h.updateSidePanels(1)) && ok(h.layoutCreditsRect) &&
           ok(h.layoutRecordingBox) && (h.buildMenuBar == nullptr || h.buildMenuBar(firstTime, -1, false)) &&
           ok(h.layoutHelpWindow) && createParticleBuffers() && (!firstTime || ok(h.loadFrameCursors));
}

// After a device reset: every texture of the main device anew (the fonts'
// atlases go with the fonts). False when the skin cannot be read again.
bool remakeMainTextures() {
    if (renderStepFails(kRenderStepDeviceReset)) {
        reportRenderCause("the textures of the reset device could not be made again");
        return false;
    }
    // Released before loading, so that the live count drops for the old textures and no slot keeps
    // one from before the reset.
    releaseSkinTextures();
    if (!loadSkinTextures()) {
        return false;
    }
    recreateBackgroundTexture();
    return true;
}

// The software renderer presents its window surface straight to the window
// system; SDL would otherwise copy it through a GL context each frame (Mesa's
// software GL where no GPU serves, a sixth of a frame's time). A setting the
// user made in the environment stands.
void presentSoftwareFramesDirectly() {
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
}

}  // namespace

// The mode itself is thrown away; the call only proves that the window is on a display that can be
// queried. Creation and device resets stop here when it is not.
bool readWindowDisplayMode(SDL_Window* window) {
    SDL_DisplayMode mode;
    const int display = window != nullptr ? SDL_GetWindowDisplayIndex(window) : -1;
    if (renderStepFails(kRenderStepDisplayMode) || display < 0 || SDL_GetDesktopDisplayMode(display, &mode) != 0) {
        reportRenderCause("the display mode could not be read (%s)", SDL_GetError());
        return false;
    }
    return true;
}

// Accelerated with vsync, else the software renderer.
SDL_Renderer* createWindowDevice(SDL_Window* window, uint32_t* flags) {
    if (renderStepFails(kRenderStepDevice)) {
        reportRenderCause("no renderer could be made for the window");
        return nullptr;
    }
    const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    // SDL obeys the driver hint even when accelerated flags are passed, so the first creation call
    // may already give the software renderer. The presentation hint must be in place before that.
    if (driver != nullptr && SDL_strcasecmp(driver, "software") == 0) {
        presentSoftwareFramesDirectly();
    }
    *flags = SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC;
    SDL_Renderer* device = SDL_CreateRenderer(window, -1, *flags);
    if (device == nullptr) {
        *flags = SDL_RENDERER_SOFTWARE;
        presentSoftwareFramesDirectly();
        device = SDL_CreateRenderer(window, -1, *flags);
    }
    if (device == nullptr) {
        reportRenderCause("no renderer could be made for the window (%s)", SDL_GetError());
        return nullptr;
    }
    // The device is asked what it really is, because the requested flags do not tell: a driver
    // chosen by hint can be the software one although flags says accelerated.
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(device, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0) {
        holdWindowEventsForRenderer(window);
    }
    // Applies to lines and filled shapes; textures have a blend mode of their own, set when they
    // are created.
    SDL_SetRenderDrawBlendMode(device, SDL_BLENDMODE_BLEND);
    return device;
}

// A device that can be neither reset nor made anew: stop drawing first, then
// release, then have the main thread tell the user and quit.
void giveUpRenderer() {
    gDrawingStopped = true;
    releaseRenderer();
    requestRendererFailureReport();
}

// Takes a printf format and adds the line end itself, so messages are passed without one.
void reportRenderCause(const char* format, ...) {
    std::fputs("render: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// Any shared bit is enough, so a mask combining kRenderStepDevice and kRenderStepLayout fails both
// of those steps.
bool renderStepFails(RenderStep step) { return (gFailureSteps.load() & step) != 0; }

void setRenderFailureSteps(uint32_t mask) { gFailureSteps = mask; }

void adoptRenderThread() { gRenderThread = std::this_thread::get_id(); }

// Until a thread has been adopted the owner is the default id and every thread passes, which lets
// the assertions hold before the first creation.
bool isRenderThread() {
    const std::thread::id owner = gRenderThread.load();
    return owner == std::thread::id() || owner == std::this_thread::get_id();
}

int32_t liveTextureCount() { return gLiveTextureCount.load(); }

// Returns null for a null device or surface, so a failed image load can be passed straight in. The
// surface stays with the caller, who frees it.
SDL_Texture* createCountedTexture(SDL_Renderer* device, SDL_Surface* surface) {
    ASSERT_RENDER_THREAD();
    SDL_Texture* texture =
        device != nullptr && surface != nullptr ? SDL_CreateTextureFromSurface(device, surface) : nullptr;
    if (texture != nullptr) {
        ++gLiveTextureCount;
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
    }
    return texture;
}

// For textures without a source image. Unlike the overload above, it leaves the scale mode at
// SDL's default.
SDL_Texture* createCountedTexture(SDL_Renderer* device, uint32_t format, int32_t access, int32_t width,
                                  int32_t height) {
    ASSERT_RENDER_THREAD();
    SDL_Texture* texture = device != nullptr ? SDL_CreateTexture(device, format, access, width, height) : nullptr;
    if (texture != nullptr) {
        ++gLiveTextureCount;
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    }
    return texture;
}

// Nulls the caller's pointer, so a second call does nothing. Other copies of the pointer, such as
// those in the current skin slots, are not cleared and are the caller's concern.
void releaseTexture(SDL_Texture*& texture) {
    if (texture != nullptr) {
        ASSERT_RENDER_THREAD();
        SDL_DestroyTexture(texture);
        --gLiveTextureCount;
        texture = nullptr;
    }
}

// Builds in order of dependence and stops at the first failure, leaving what was already made for
// releaseRenderer to free. The calling thread becomes the owner only if there is none yet, so a
// rebuild has to run on the same thread.
bool createRenderer(SDL_Window* window) {
    if (gRenderThread.load() == std::thread::id()) {
        adoptRenderThread();
    }
    ASSERT_RENDER_THREAD();
    gRenderWindow = window;
    if (!startEngines() || !readWindowDisplayMode(window)) {
        return false;
    }
    gMultiSampleType = 0;
    SDL_Renderer* device = createWindowDevice(window, &gDeviceCreateFlags);
    RenderContext* main = renderContextByIndex(kMainRenderContext);
    main->window = window;
    // Stored before the later steps because createUiFonts takes its device from the main context.
    main->device = device;
    gRenderDevice = device;
    if (device == nullptr) {
        return false;
    }
    SDL_GetRendererInfo(device, &gDeviceInfo);
    gPointSpritesSupported = false;
    gDeviceLost = false;
    gFrameDrawnSinceReset = false;
    // A loss reported for the previous device does not concern the new one.
    gMainDeviceResetPending = false;

    if (!allocateVertexBatch() || !loadSkinTextures() || !createBatchVertexBuffer()) {
        return false;
    }
    if (gSprite == nullptr) {
        gSprite = createSprite(device);
    }
    main->sprite = gSprite;
    if (gSprite == nullptr || !createUiFonts() || !runLayoutSteps(true)) {
        return false;
    }
    gRendererReady = true;
    return true;
}

// Also serves a renderer that is only partly built, since createRenderer can stop midway.
// Everything made on a device goes before that device, and the main context is cleared last.
void releaseRenderer() {
    ASSERT_RENDER_THREAD();
    // The current slots must hold the main window's resources, not a popup's.
    if (selectedRenderContext() != kMainRenderContext) {
        selectRenderContext(kMainRenderContext);
    }
    freeParticles();
    freeVertexBatch();
    releaseSkinTextures();
    releaseBatchVertexBuffer();
    releaseUiFonts();
    releaseSprite(gSprite);
    renderContextByIndex(kMainRenderContext)->sprite = nullptr;
    releasePopupResources();
    releasePopupDevices();
    releaseIconGlyphImage();
    destroyMainDevice();
    clearMainContext();
}

// Call with resetDevice false when only sizes or scale have changed. The vertex buffer, sprite and
// fonts are remade either way; fonts depend on gDisplayScaleX, so a change from 1 to 1.5 takes the
// interface size from 14 to 21.
int32_t resetRenderer(bool resetDevice) {
    ASSERT_RENDER_THREAD();
    RenderContext* main = renderContextByIndex(kMainRenderContext);
    if (main->device == nullptr) {
        // Released after a device that could not be made again: nothing to reset.
        return kRenderErrorResetFailed;
    }
    if (selectedRenderContext() != kMainRenderContext) {
        selectRenderContext(kMainRenderContext);
    }
    releaseBatchVertexBuffer();
    releaseSprite(gSprite);
    main->sprite = nullptr;
    releaseUiFonts();

    if (resetDevice) {
        // An early return here leaves the buffer, sprite and fonts released and the loss still
        // pending, so a later reset can carry on from this state.
        if (!readWindowDisplayMode(gRenderWindow)) {
            return kRenderErrorDisplayMode;
        }
        const bool lost = gMainDeviceResetPending.exchange(false);
        // The textures are remade only if a loss was reported; otherwise they stay valid on the
        // same device.
        if (lost && !remakeMainTextures()) {
            if (gDeviceRecreateFailed) {
                return kRenderErrorResetFailed;
            }
            // Build the main window's renderer again from nothing.
            freeParticles();
            freeVertexBatch();
            releaseSkinTextures();
            releaseIconGlyphImage();
            destroyMainDevice();
            // The buffer, sprite and fonts were released at the top, so createRenderer starts
            // clean. It also runs the first-time layout, which asks for the particle buffers freed
            // above.
            if (createRenderer(gRenderWindow)) {
                gDeviceRecreateFailed = false;
                return kRenderOk;
            }
            gDeviceRecreateFailed = true;
            giveUpRenderer();
            return kRenderErrorResetFailed;
        }
        gDeviceRecreateFailed = false;
    }

    if (!createBatchVertexBuffer()) {
        return kRenderPartial;
    }
    if (gSprite == nullptr) {
        gSprite = createSprite(main->device);
    }
    main->sprite = gSprite;
    if (gSprite == nullptr || !createUiFonts()) {
        return kRenderPartial;
    }
    return kRenderOk;
}

int32_t resetRendererAndLayout(bool resetDevice) {
    gFrameDrawnSinceReset = false;
    const int32_t result = resetRenderer(resetDevice);
    // Negative results are errors and skip the layout. Any other result goes on to the layout and
    // is returned as kRenderOk.
    if (result < 0) {
        return result;
    }
    if (runLayoutSteps(false) && gRenderLayoutHooks.clearCachedBitmaps != nullptr) {
        gRenderLayoutHooks.clearCachedBitmaps();
    }
    return kRenderOk;
}

// Only sets flags, so no rendering work happens while events are handled. The event is not traced
// to one window: the main device and all popups are marked.
void noteRenderEvent(const SDL_Event& event) {
    if (event.type == SDL_RENDER_DEVICE_RESET || event.type == SDL_RENDER_TARGETS_RESET) {
        gMainDeviceResetPending = true;
        markPopupDevicesLost();
    }
}

int32_t presentFrame() {
    ASSERT_RENDER_THREAD();
    if (gRenderDevice == nullptr || gDrawingStopped) {
        return kRenderOk;
    }
    SDL_RenderPresent(gRenderDevice);
    // Checked after presenting, and only for the main device; popups learn of a loss from their
    // own flags. The flag is not taken here, so each main frame reports the loss until
    // resetRenderer answers it.
    if (gRenderDevice == renderContextByIndex(kMainRenderContext)->device && gMainDeviceResetPending) {
        return kRenderErrorDeviceLost;
    }
    return kRenderOk;
}

int32_t testCooperativeLevel() { return gMainDeviceResetPending ? kRenderErrorNotReset : kRenderOk; }

// Reports at once on the main thread. From another thread it leaves a flag for
// serviceRendererFailure, so the message box is not opened there.
void requestRendererFailureReport() {
    if (isMainThread()) {
        reportRendererFailure();
    } else {
        gRendererFailurePending = true;
    }
}

// Taking the flag by exchange means that several requests made before this call lead to one
// report.
bool serviceRendererFailure() {
    if (!gRendererFailurePending.exchange(false)) {
        return false;
    }
    reportRendererFailure();
    return true;
}

void reportRendererFailure() {
    showMessageBoxRes(0, 11595);
    // Quitting is asked for after the message call returns; without the hook only the message is
    // given.
    if (gRenderAppHooks.postQuit != nullptr) {
        gRenderAppHooks.postQuit();
    }
}

void resetRenderState() {
    // Anything still alive is released first, while the owning thread's id is still set, so this
    // must be called on that thread whenever there is something to release.
    if (gRenderDevice != nullptr || gVertexBatch != nullptr || renderContextByIndex(0)->device != nullptr ||
        renderContextByIndex(1)->device != nullptr || renderContextByIndex(2)->device != nullptr ||
        liveTextureCount() != 0) {
        releaseRenderer();
    }
    gRenderLayoutHooks = RenderLayoutHooks{};
    gRenderAppHooks = RenderAppHooks{};
    gRenderViewHooks = RenderViewHooks{};
    gDisplayScaleX = 1.0f;
    gDisplayScaleY = 1.0f;
    gRenderWindow = nullptr;
    gDeviceCreateFlags = 0;
    gDeviceInfo = {};
    gRendererReady = false;
    gDeviceLost = false;
    gFrameDrawnSinceReset = false;
    gDeviceRecreateFailed = false;
    gPopupRecreateFailed = false;
    gDrawingStopped = false;
    gMainDeviceResetPending = false;
    gRendererFailurePending = false;
    gFailureSteps = 0;
    gFrameStartTime = 0;
    gInterfaceFontSize = 12.0f;
    // The default id leaves ownership open, so the next createRenderer may run on a different
    // thread.
    gRenderThread = std::thread::id();
    for (int32_t i = 0; i < kRenderContextCount; ++i) {
        *renderContextByIndex(i) = RenderContext{};
    }
    // Unlike clearMainContext, the loop above drops the windows too. Selecting the main context
    // then copies its nulls into the device, font, sprite and shared skin slots.
    selectRenderContext(kMainRenderContext);
    setDrawRecording(false);
    clearRecordedDraws();
}

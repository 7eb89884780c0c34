// Render contexts: the four windows' resource sets (three popup windows with
// their own devices, sprites, fonts and textures, and the main window's
// copies), the selection that copies a context into the current slots, the
// popup devices and their reset, and the fonts of all four windows. Owns the
// contexts, the current font slots and gInterfaceFontSize.
#include <algorithm>
#include <cmath>

#include "render/frame.h"
#include "render/render_internal.h"

// Drawing code reads the selected window's resources through globals that selectRenderContext
// fills. Those globals are copies, so a change to a context reaches them only when it is selected
// again or when the changing code writes them too. Fonts live in fixed slot arrays that the
// contexts point into, while sprites and textures hang off a window's device and are released
// before it. resetPopupDevice rebuilds a popup and acts on the loss flags set by
// markPopupDevicesLost. Where window opacity is not available, a transparent popup is hidden,
// drawn once and then shown by showDrawnPopups.
RenderFont* gMenuFont = nullptr;
RenderFont* gSmallFont = nullptr;
RenderFont* gMenuBoldFont = nullptr;
RenderFont* gIconFontLarge = nullptr;
RenderFont* gIconFontSmall = nullptr;
RenderFont* gIconFontMedium = nullptr;
float gInterfaceFontSize = 12.0f;

// The position in this list is the index into every context's textures array: kSkinMenu is 0 and
// kSkinCopy is 5. Loading, selecting and storing all walk the list in step with that array, so a
// new slot also needs kSharedSkinSlotCount raised.
const SkinSlot kSharedSkinSlots[kSharedSkinSlotCount] = {
    kSkinMenu,
    kSkinMenuItem,
    kSkinMenuItemOn,
    kSkinMenuItemOnHL,
    kSkinMenuEdge,
    kSkinCopy,
    kSkinCopyOn,
    kSkinDelete,
    kSkinDeleteOn,
    kSkinUndo,
    kSkinUndoOn,
    kSkinRedo,
    kSkinRedoOn,
    kSkinAddHarmony,
    kSkinAddHarmonyOn,
    kSkinAddVibrato,
    kSkinAddVibratoOn,
    kSkinCorrectPitch,
    kSkinCorrectPitchOn,
    kSkinFlattenPitch,
    kSkinFlattenPitchOn,
    kSkinQuantizePitch,
    kSkinQuantizePitchOn,
    kSkinSlideDown,
    kSkinSlideDownOn,
    kSkinSlideUp,
    kSkinSlideUpOn,
    kSkinMakeQuieter,
    kSkinMakeQuieterOn,
    kSkinMakeLouder,
    kSkinMakeLouderOn,
    kSkinStereoPosition,
    kSkinStereoPositionOn,
    kSkinStereoPass,
    kSkinStereoPassOn,
    kSkinReverb,
    kSkinReverbOn,
    kSkinPurify,
    kSkinPurifyOn,
    kSkinShiftFormant,
    kSkinShiftFormantOn,
    kSkinShiftPitch,
    kSkinShiftPitchOn,
    kSkinCreateZelCutOn,
    kSkinCreateZelCut,
    kSkinSliderTrough,
    kSkinSliderGrip,
    kSkinSliderGripOn,
    kSkinBorder,
    kSkinDelay,
    kSkinDelayOn,
    kSkinHighPass,
    kSkinHighPassOn,
    kSkinLowPass,
    kSkinLowPassOn,
    kSkinReverse,
    kSkinReverseOn,
    kSkinRandomize,
    kSkinRandomizeOn,
    kSkinRepairMinLevel,
    kSkinRepairMinLevelOn,
    kSkinRepairMaxLevel,
    kSkinRepairMaxLevelOn,
    kSkinRepairClicks,
    kSkinRepairClicksOn,
    kSkinRepairTones,
    kSkinRepairTonesOn,
    kSkinRepairOvertone,
    kSkinRepairOvertoneOn,
    kSkinRepairLowHarmonics,
    kSkinRepairLowHarmonicsOn,
    kSkinRepairPurify,
    kSkinRepairPurifyOn,
    kSkinRepairMinNoteLevel,
    kSkinRepairMinNoteLevelOn,
};

namespace {

constexpr const char* kIconFace = "Font Awesome 6 Pro Solid";

// One row of the font table. Sizes are fractions of the interface size so that all fonts scale
// together: 12 twelfths is the interface size itself and 72 is six times that.
struct UiFontEntry {
    const char* face;
    int32_t weight;
    bool italic;
    int32_t twelfths;  // of gInterfaceFontSize
};
// The main window's fonts 1 to 19.
constexpr UiFontEntry kUiFontEntries[kUiFontCount] = {
    {"Lato", 400, false, 11},
    {"Lato", 400, false, 12},
    {"Lato Italic", 400, true, 12},
    {"Lato Italic", 400, true, 16},
    {"Lato", 400, false, 13},
    {"Lato Italic", 400, true, 13},
    {"Lato Bold Italic", 400, true, 13},
    {"Lato", 400, false, 10},
    {"Lato Black", 700, false, 10},
    {"Lato Black", 700, false, 13},
    {kIconFace, 400, false, 16},
    {kIconFace, 400, false, 10},
    {kIconFace, 400, false, 13},
    {"Lato Black", 700, false, 13},
    {"Lato", 400, false, 16},
    {"Lato Black", 700, false, 16},
    {"Lato Black", 700, false, 30},
    {"Lato Black", 700, false, 36},
    {"Lato Black", 700, false, 72},
};
// Fonts 5, 10, 8, 11, 13 and 12 are the main context's menu, bold, small and icon fonts.
constexpr int32_t kMenuFontNumber = 5;
// These numbers count from 1, as uiFont does, so createUiFonts subtracts 1 to reach the slot.
constexpr int32_t kMenuBoldFontNumber = 10;
constexpr int32_t kSmallFontNumber = 8;
constexpr int32_t kIconLargeFontNumber = 11;
constexpr int32_t kIconSmallFontNumber = 12;
constexpr int32_t kIconMediumFontNumber = 13;

// Font kinds 0..15 as main font numbers; 0, 12 and 13 follow the context.
constexpr int32_t kKindFontNumbers[16] = {8, 9, 5, 6, 7, 10, 14, 15, 16, 17, 18, 19, 11, 13, 5, 3};
// Kinds outside 0 to 15 are drawn as kind 2, which the table maps to font 5, Lato at 13 twelfths.
constexpr int32_t kDefaultKind = 2;

// The popup contexts' fonts, in the slots' order.
enum ContextFont {
    // createContextFonts fills the slots by position in its request list, so that list and this
    // order must change together.
    kContextMenu,
    kContextBold,
    kContextSmall,
    kContextIconLarge,
    kContextIconSmall,
    kContextIconMedium
};

// The popups take the indices below kMainRenderContext, which is why the popup loops stop there.
RenderContext gContexts[kRenderContextCount];
int32_t gSelectedContext = kMainRenderContext;
// True only once the whole table has been created; until then uiFont returns null, even for slots
// already filled.
bool gUiFontsMade = false;
// One flag for each popup, raised when a device reset is reported and taken by resetPopupDevice,
// so each popup answers the loss in its own reset.
std::atomic<bool> gPopupResetPending[kMainRenderContext];
// Set with a popup's showPending: showDrawnPopups has work.
std::atomic<bool> gPopupShowRequested{false};

// Rounds to the nearest whole height and returns it negated, the sign createFont is given
// throughout. At an interface size of 14, 11 twelfths is 12.83 and gives -13, while 13 twelfths is
// 15.17 and gives -15.
int32_t heightOfTwelfths(int32_t twelfths) {
    return -static_cast<int32_t>(std::floor(gInterfaceFontSize * static_cast<float>(twelfths) / 12.0f + 0.5f));
}

// Plain pointer subtraction, so the context must be an element of gContexts, as
// renderContextByIndex returns it.
int32_t contextIndex(const RenderContext* context) { return static_cast<int32_t>(context - gContexts); }

// The guard of the popup functions: null and the main context are both turned away, so none of
// them can release the main window's resources.
bool isPopup(const RenderContext* context) {
    return context != nullptr && contextIndex(context) >= 0 && contextIndex(context) < kMainRenderContext;
}

// The medium icon font comes before the small one in the parameters, and callers must keep that
// order because all six have the same type.
void setMainFontSlots(RenderFont* menu, RenderFont* bold, RenderFont* small, RenderFont* large, RenderFont* medium,
                      RenderFont* smallIcon) {
    RenderContext& main = gContexts[kMainRenderContext];
    main.menuFont = menu;
    main.menuBoldFont = bold;
    main.smallFont = small;
    main.iconFontLarge = large;
    main.iconFontMedium = medium;
    main.iconFontSmall = smallIcon;
    // The current slots change only while the main context is selected; otherwise they hold a
    // popup's fonts, and the new main fonts arrive at the next selection.
    if (gSelectedContext == kMainRenderContext) {
        gMenuFont = menu;
        gMenuBoldFont = bold;
        gSmallFont = small;
        gIconFontLarge = large;
        gIconFontMedium = medium;
        gIconFontSmall = smallIcon;
    }
}

// A popup's textures anew after a device reset.
bool remakeContextTextures(RenderContext* context) {
    if (renderStepFails(kRenderStepDeviceReset)) {
        reportRenderCause("the textures of a reset popup device could not be made again");
        return false;
    }
    // The old textures go first because loadContextTextures overwrites the pointers without
    // releasing what they held.
    releaseContextTextures(context);
    return loadContextTextures(context);
}

}  // namespace

RenderFont* uiFont(int32_t number) {
    if (!gUiFontsMade || number < 1 || number > kUiFontCount) {
        return nullptr;
    }
    return &gUiFontSlots[number - 1];
}

// Kinds 0, 12 and 13 return the selected context's fonts, so text in a popup uses fonts made for
// the popup's own device. Other kinds come from the main window's table: kind 5 is font 10, for
// example. The table's entries for those three kinds are not reached.
RenderFont* fontByKind(int32_t kind) {
    switch (kind) {
        case 0: return gSmallFont;
        case 12: return gIconFontLarge;
        case 13: return gIconFontMedium;
        default: break;
    }
    const int32_t k = kind >= 0 && kind < 16 ? kind : kDefaultKind;
    return uiFont(kKindFontNumbers[k]);
}

int32_t selectedRenderContext() { return gSelectedContext; }

RenderContext* renderContextByIndex(int32_t index) {
    return index >= 0 && index < kRenderContextCount ? &gContexts[index] : nullptr;
}

// An index out of range leaves the selection as it was. Null resources are copied like any others,
// so a context that has lost its sprite or textures leaves nulls in the globals. Skin slots
// outside kSharedSkinSlots are not touched.
void selectRenderContext(int32_t index) {
    const RenderContext* context = renderContextByIndex(index);
    if (context == nullptr) {
        return;
    }
    gSelectedContext = index;
    gRenderDevice = context->device;
    gMenuFont = context->menuFont;
    gSmallFont = context->smallFont;
    gMenuBoldFont = context->menuBoldFont;
    gIconFontLarge = context->iconFontLarge;
    gIconFontSmall = context->iconFontSmall;
    gIconFontMedium = context->iconFontMedium;
    gSprite = context->sprite;
    for (int32_t i = 0; i < kSharedSkinSlotCount; ++i) {
        gSkinTextures[kSharedSkinSlots[i]] = context->textures[i];
    }
}

// The reverse of the copy in selectRenderContext. The skin slots must hold the main window's
// textures at this point, or a popup's textures would be recorded as the main window's.
void storeSharedSkinInMainContext() {
    for (int32_t i = 0; i < kSharedSkinSlotCount; ++i) {
        gContexts[kMainRenderContext].textures[i] = gSkinTextures[kSharedSkinSlots[i]];
    }
}

namespace {

// The slot's index in kSharedSkinSlots, -1 when it is not shared.
int32_t sharedSkinIndex(SkinSlot slot) {
    const SkinSlot* found = std::find(std::begin(kSharedSkinSlots), std::end(kSharedSkinSlots), slot);
    return found != std::end(kSharedSkinSlots) ? static_cast<int32_t>(found - std::begin(kSharedSkinSlots)) : -1;
}

}  // namespace

bool isSharedSkinSlot(SkinSlot slot) { return sharedSkinIndex(slot) >= 0; }

// Keeps the main context's copy in step when a single skin texture changes; without it the next
// selection of the main context would bring the old pointer back. Slots that are not shared have
// no copy and are ignored.
void storeMainSkinTexture(SkinSlot slot, SDL_Texture* texture) {
    const int32_t shared = sharedSkinIndex(slot);
    if (shared >= 0) {
        gContexts[kMainRenderContext].textures[shared] = texture;
    }
}

// Forgets the pointers without destroying anything, so the owners must have released the resources
// already. The window is kept because it outlives the renderer. Selecting the context again
// carries the nulls into the current slots.
void clearMainContext() {
    RenderContext& main = gContexts[kMainRenderContext];
    SDL_Window* window = main.window;
    main = RenderContext{};
    main.window = window;
    if (gSelectedContext == kMainRenderContext) {
        selectRenderContext(kMainRenderContext);
    }
}

bool createUiFonts() {
    // The popup fonts are sized from this value too, so it has to be set before createContextFonts
    // runs. A display scale of 1.5 gives 21.
    gInterfaceFontSize = 14.0f * gDisplayScaleX;
    SDL_Renderer* device = gContexts[kMainRenderContext].device;
    for (int32_t i = 0; i < kUiFontCount; ++i) {
        const UiFontEntry& entry = kUiFontEntries[i];
        if (!createFont(gUiFontSlots[i], device,
                        {entry.face, heightOfTwelfths(entry.twelfths), entry.weight, entry.italic})) {
            // Fonts made before the failure stay in their slots, and releaseUiFonts clears them
            // because it walks every slot whether or not the table was completed.
            return false;
        }
    }
    gUiFontsMade = true;
    setMainFontSlots(&gUiFontSlots[kMenuFontNumber - 1], &gUiFontSlots[kMenuBoldFontNumber - 1],
                     &gUiFontSlots[kSmallFontNumber - 1], &gUiFontSlots[kIconLargeFontNumber - 1],
                     &gUiFontSlots[kIconMediumFontNumber - 1], &gUiFontSlots[kIconSmallFontNumber - 1]);
    return true;
}

// The font pointers are cleared along with the slots, since they would otherwise lead to fonts
// that have been released.
void releaseUiFonts() {
    for (RenderFont& font : gUiFontSlots) {
        releaseFont(font);
    }
    gUiFontsMade = false;
    setMainFontSlots(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Overwrites the device pointer, so an earlier device must have been destroyed. The creation flags
// are dropped; only the main window keeps them.
bool createPopupDevice(RenderContext* context) {
    if (!isPopup(context) || context->window == nullptr || !readWindowDisplayMode(context->window)) {
        return false;
    }
    uint32_t flags = 0;
    context->device = createWindowDevice(context->window, &flags);
    return context->device != nullptr;
}

bool createContextSprite(RenderContext* context) {
    if (!isPopup(context)) {
        return false;
    }
    // An existing sprite is kept. A reset therefore releases the old one first, so that the new
    // sprite belongs to the current device.
    if (context->sprite == nullptr) {
        context->sprite = createSprite(context->device);
    }
    return context->sprite != nullptr;
}

bool createContextFonts(RenderContext* context) {
    if (!isPopup(context) || context->device == nullptr) {
        return false;
    }
    RenderFont* fonts = gContextFontSlots[contextIndex(context)];
    // The menu height is cut off, not rounded as the other heights are: at a size of 17.5 it is
    // -17, where heightOfTwelfths(12) would give -18.
    const int32_t menuHeight = -static_cast<int32_t>(gInterfaceFontSize);
    const FontRequest requests[kContextFontCount] = {
        {"Lato", menuHeight, 400, false},
        {"Lato", menuHeight, 700, false},
        {"Lato", heightOfTwelfths(10), 400, false},
        {kIconFace, heightOfTwelfths(16), 400, false},
        {kIconFace, heightOfTwelfths(10), 400, false},
        {kIconFace, heightOfTwelfths(13), 400, false},
    };
    for (int32_t i = 0; i < kContextFontCount; ++i) {
        if (!createFont(fonts[i], context->device, requests[i])) {
            return false;
        }
    }
    // The context gets its pointers only after all six fonts exist, so a failure above never
    // exposes a partly made set. The current slots are not written here; selecting the context
    // does that.
    context->menuFont = &fonts[kContextMenu];
    context->menuBoldFont = &fonts[kContextBold];
    context->smallFont = &fonts[kContextSmall];
    context->iconFontLarge = &fonts[kContextIconLarge];
    context->iconFontSmall = &fonts[kContextIconSmall];
    context->iconFontMedium = &fonts[kContextIconMedium];
    return true;
}

// Expects the textures to have been released, since it overwrites them. A failure leaves the ones
// made so far in place for releaseContextTextures to free.
bool loadContextTextures(RenderContext* context) {
    if (!isPopup(context) || context->device == nullptr) {
        return false;
    }
    for (int32_t i = 0; i < kSharedSkinSlotCount; ++i) {
        const SkinSlot slot = kSharedSkinSlots[i];
        if (slot == kSkinStereoPass || slot == kSkinStereoPassOn) {
            continue;  // the popups never draw them
        }
        SDL_Surface* image = loadResourceImage(toWideBuffer(kSkinImageFiles[slot], 0, 0));
        context->textures[i] = createCountedTexture(context->device, image);
        // The texture has its own copy of the pixels, so the image can go at once. A failed load
        // needs no test of its own: a null image yields a null texture, which the check below
        // catches, and SDL_FreeSurface accepts null.
        SDL_FreeSurface(image);
        if (context->textures[i] == nullptr) {
            reportRenderCause("the popup texture \"%s\" could not be made", kSkinImageFiles[slot]);
            return false;
        }
    }
    return true;
}

void releaseContextTextures(RenderContext* context) {
    if (!isPopup(context)) {
        return;
    }
    for (SDL_Texture*& texture : context->textures) {
        releaseTexture(texture);
    }
    // The skin slots still hold the released pointers when this popup is selected; selecting it
    // again replaces them with null.
    if (gSelectedContext == contextIndex(context)) {
        selectRenderContext(gSelectedContext);
    }
}

// Only the contents of the fixed slots are released; the slots stay and are filled again by
// createContextFonts.
void releaseContextFonts(RenderContext* context) {
    if (!isPopup(context)) {
        return;
    }
    for (RenderFont& font : gContextFontSlots[contextIndex(context)]) {
        releaseFont(font);
    }
    context->menuFont = nullptr;
    context->menuBoldFont = nullptr;
    context->smallFont = nullptr;
    context->iconFontLarge = nullptr;
    context->iconFontSmall = nullptr;
    context->iconFontMedium = nullptr;
}

void releaseContextSprite(RenderContext* context) {
    if (isPopup(context)) {
        releaseSprite(context->sprite);
    }
}

// Sprite and fonts are always made anew, textures only after a device loss. If the textures cannot
// be remade, the device itself is replaced once, and if that fails too the whole renderer is given
// up. kRenderPartial means that the context is no popup or that its device, sprite or fonts are
// missing.
int32_t resetPopupDevice(RenderContext* context) {
    if (!isPopup(context)) {
        return kRenderPartial;
    }
    const int32_t index = contextIndex(context);
    if (context->device != nullptr) {
        releaseContextSprite(context);
        releaseContextFonts(context);
        // Checked before the loss flag is taken, so a failed read leaves the loss pending for the
        // next call.
        if (!readWindowDisplayMode(context->window)) {
            return kRenderErrorDisplayMode;
        }
        const bool lost = gPopupResetPending[index].exchange(false);
        if (!lost || remakeContextTextures(context)) {
            // The back buffer follows the window's new size.
            SDL_RenderSetViewport(context->device, nullptr);
            gPopupRecreateFailed = false;
        } else if (gPopupRecreateFailed) {
            return kRenderErrorResetFailed;
        } else {
            // Destroying an SDL renderer also destroys its textures, so they are released first to
            // clear the pointers and keep the live count right.
            releaseContextTextures(context);
            SDL_DestroyRenderer(context->device);
            context->device = nullptr;
            if (!readWindowDisplayMode(context->window)) {
                // With no readable display the popup is left without a device, which ends in
                // kRenderPartial below and does not count as a failed recreation.
                gPopupRecreateFailed = false;
            } else if (renderStepFails(kRenderStepDevice) || !createPopupDevice(context) ||
                       !loadContextTextures(context)) {
                gPopupRecreateFailed = true;
                giveUpRenderer();
                return kRenderErrorResetFailed;
            } else {
                gPopupRecreateFailed = false;
            }
        }
    }
    if (context->device == nullptr) {
        return kRenderPartial;
    }
    const bool sprite = createContextSprite(context);
    return sprite && createContextFonts(context) ? kRenderOk : kRenderPartial;
}

void setPopupAlpha(RenderContext* context, uint8_t alpha) {
    if (!isPopup(context) || context->window == nullptr) {
        return;
    }
    // SDL on X11 takes an opacity whether or not a compositing manager shows it.
    const bool composited = gRenderFrameHooks.windowComposited != nullptr &&
                            gRenderFrameHooks.windowComposited(context->window);
    // Opacity is given to SDL as a fraction, so an alpha of 128 becomes about 0.5. If the window
    // is not composited or the call fails, only an alpha of 0 has an effect, by hiding the window.
    if (composited && SDL_SetWindowOpacity(context->window, static_cast<float>(alpha) / 255.0f) == 0) {
        return;
    }
    // No window opacity here: a transparent popup stays hidden until it is drawn.
    if (alpha == 0) {
        SDL_HideWindow(context->window);
        context->hiddenUntilDrawn = true;
    }
}

void popupFrameDrawn(RenderContext* context) {
    if (!isPopup(context)) {
        return;
    }
    context->shownTransparent = false;
    if (context->hiddenUntilDrawn) {
        context->hiddenUntilDrawn = false;
        context->showPending = true;
        // Raised after showPending, so a thread that sees the request also finds the popup marked.
        // The window is not shown here; that is left to showDrawnPopups.
        gPopupShowRequested = true;
        if (gRenderFrameHooks.wakeMainThread != nullptr) {
            gRenderFrameHooks.wakeMainThread();
        }
    } else if (context->window != nullptr) {
        (void)SDL_SetWindowOpacity(context->window, 1.0f);
    }
}

void showDrawnPopups() {
    // Taking the flag first makes the usual call, with nothing to show, return without touching
    // the display mutex.
    if (!gPopupShowRequested.exchange(false)) {
        return;
    }
    if (lockDisplayMutex(-1) != 0) {
        // The request is put back so that a later call shows the popup.
        gPopupShowRequested = true;
        return;
    }
    for (int32_t i = 0; i < kMainRenderContext; ++i) {
        RenderContext& context = gContexts[i];
        if (context.showPending) {
            context.showPending = false;
            if (context.window != nullptr) {
                SDL_ShowWindow(context.window);
            }
        }
    }
    unlockDisplayMutex();
}

// Drops any show still pending, so a frame drawn before the popup was closed cannot bring its
// window back.
void popupHidden(RenderContext* context) {
    if (!isPopup(context)) {
        return;
    }
    context->showPending = false;
    context->hiddenUntilDrawn = false;
    context->shownTransparent = false;
}

// Only raises the flags; the textures are remade when resetPopupDevice is next called for each
// popup.
void markPopupDevicesLost() {
    for (std::atomic<bool>& pending : gPopupResetPending) {
        pending = true;
    }
}

// Must run before releasePopupDevices, because these resources were made on the popups' devices.
void releasePopupResources() {
    for (int32_t i = 0; i < kMainRenderContext; ++i) {
        releaseContextTextures(&gContexts[i]);
        releaseContextFonts(&gContexts[i]);
        releaseContextSprite(&gContexts[i]);
    }
}

void releasePopupDevices() {
    for (int32_t i = 0; i < kMainRenderContext; ++i) {
        if (gContexts[i].device != nullptr) {
            SDL_DestroyRenderer(gContexts[i].device);
            gContexts[i].device = nullptr;
        }
        // Cleared even for a popup without a device, so a later device does not start with an old
        // loss pending.
        gPopupResetPending[i] = false;
    }
}

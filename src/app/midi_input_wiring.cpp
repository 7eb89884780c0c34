// MIDI input wired into the shell: the drain timer's ticks in the main loop,
// shutdown and the open queue's ".ini" files, the document's and editing's
// input hooks, learn mode for the menus, the editor and the frame painter,
// and the learn prompt drawn over the editor.
#include "app/app_internal.h"
#include "app/layer_commands.h"
#include "audio/audio.h"
#include "audio/input_recording.h"
#include "document/zel_hooks.h"
#include "editing/editing_hooks.h"
#include "render/frame.h"
#include "render/render.h"
#include "ui/layers_panel.h"
#include "ui/panels.h"
#include "view/note_drawing.h"
#include "view/view.h"

namespace {

bool (*gPreviousServiceEvent)(const SDL_Event& event) = nullptr;
void (*gPreviousDrawInputPrompt)(uint32_t* count, int32_t pass) = nullptr;

// The prompt fades in over 150 ms from the start of learn mode.
constexpr int32_t kPromptFadeMs = 150;
constexpr uint32_t kPromptColour = 0x500E30;
constexpr int32_t kPromptWidth = 520;
constexpr int32_t kPromptHeight = 220;
constexpr int32_t kTitleHeight = 120;

RenderRect promptBox() {
    const RenderRect view = gFrameLayout.editorView;
    const int32_t width = std::min(kPromptWidth, std::max(view.right - view.left - 40, 100));
    const int32_t centreX = (view.left + view.right) / 2;
    const int32_t centreY = (view.top + view.bottom) / 2 + kTitleHeight / 3;
    return RenderRect{centreX - width / 2, centreY - kPromptHeight / 2, centreX + width / 2,
                      centreY + kPromptHeight / 2};
}

uint32_t withAlpha(uint32_t rgb, float alpha) {
    return (static_cast<uint32_t>(std::clamp(alpha, 0.0f, 255.0f)) << 24) | (rgb & 0xFFFFFF);
}

// 0x00BBGGRR layer colour to 0xRRGGBB.
uint32_t rgbOfLayerColour(int32_t colour) {
    const auto c = static_cast<uint32_t>(colour);
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

void drawLearnPrompt(uint32_t* count, int32_t pass) {
    const float fade = std::clamp(static_cast<float>(clockMilliseconds() - gLearnStartTime) / kPromptFadeMs, 0.0f, 1.0f);
    const RenderRect view = gFrameLayout.editorView;
    const RenderRect box = promptBox();
    if (pass == 1) {
        (void)fillRect(count, static_cast<float>(view.left), static_cast<float>(view.top),
                       static_cast<float>(view.right - view.left), static_cast<float>(view.bottom - view.top),
                       withAlpha(kPromptColour, 112.0f * fade));
        (void)fillRoundedRect(count, box, withAlpha(kPromptColour, 240.0f * fade), 6, 0xF);
        return;
    }
    char16_t text[1024];
    char16_t title[128];
    learnPromptText(text, 1024, title, 128);
    RenderRect inner{box.left + 14, box.top + 12, box.right - 14, box.bottom - 12};
    drawTextScaled(gMenuFont, text, &inner, DT_WORDBREAK | DT_CENTER, withAlpha(0xFFFFFF, 255.0f * fade));
    if (title[0] != 0) {
        const int32_t t = resolveTrack(-1);
        const LayerEntry* layer = t >= 0 ? firstSelectedLayer(t) : nullptr;
        const uint32_t colour = layer != nullptr ? rgbOfLayerColour(layer->colour) : 0xFFFFFF;
        RenderRect above{box.left, box.top - kTitleHeight, box.right, box.top};
        for (int32_t dx = -1; dx <= 1; dx += 2) {
            RenderRect outline{above.left + dx, above.top + dx, above.right + dx, above.bottom + dx};
            drawTextScaled(gMenuBoldFont, title, &outline, DT_CENTER | DT_VCENTER | DT_SINGLELINE,
                           withAlpha(0x404040, 255.0f * fade));
        }
        drawTextScaled(gMenuBoldFont, title, &above, DT_CENTER | DT_VCENTER | DT_SINGLELINE, withAlpha(colour, 255.0f * fade));
    }
}

// Beside the keyboard, the names of the sounds each key places: outlined, in
// the current layers' colour, opaque for the learned key.
void drawLearnedKeyMarks() {
    if (gLearnMode.load() == 0 || (gInputDevicesMutex != nullptr && !gInputDevicesMutex->tryLockFor(0))) {
        return;   // the main thread is changing the groups: no marks this frame
    }
    const int32_t t = resolveTrack(-1);
    const LayerEntry* layer = t >= 0 ? firstSelectedLayer(t) : nullptr;
    const uint32_t colour = layer != nullptr ? rgbOfLayerColour(layer->colour) : 0xFFFFFF;
    const int32_t learned = gLearnedKey.load();
    const int32_t left = gPitchAxisRect.right + 6;
    for (int32_t key = 0; key < 128; ++key) {
        const std::u16string names = describeKeyAssignments(key);
        if (names.empty()) {
            continue;
        }
        const int32_t y = static_cast<int32_t>(pitchToY(static_cast<float>(key)));
        RenderRect rect{left, y - 9, left + 400, y + 9};
        for (int32_t d = 0; d < 4; ++d) {
            RenderRect outline{rect.left + (d & 1 ? 1 : -1), rect.top + (d & 2 ? 1 : -1),
                               rect.right + (d & 1 ? 1 : -1), rect.bottom + (d & 2 ? 1 : -1)};
            drawTextScaled(gSmallFont, names.c_str(), &outline, DT_LEFT | DT_VCENTER | DT_SINGLELINE, 0xFF404040u);
        }
        drawTextScaled(gSmallFont, names.c_str(), &rect, DT_LEFT | DT_VCENTER | DT_SINGLELINE,
                       withAlpha(colour, key == learned ? 255.0f : 128.0f));
    }
    if (gInputDevicesMutex != nullptr) {
        gInputDevicesMutex->unlock();
    }
}

}  // namespace

void installMidiInputHooks() {
    gAppAudioHooks.releaseMidiInput = releaseMidiInput;
    gAppAudioHooks.saveInputDeviceFiles = [] { (void)saveDeviceConfigs(); };
    gAppAudioHooks.importDeviceConfig = importDeviceConfig;
    // A computer-keyboard note that ends has no device.
    gAppAudioHooks.onKeyboardNoteOff = [](int32_t keyCode) {
        (void)onMidiNoteOff(nullptr, outputPosition(), keyCode & 0x7F, 0, 0);
    };
    // The drain's ticks end the main loop's wait as the program's own events do.
    gInputHooks.wakeMainLoop = wakeSdlWait;
    gPreviousServiceEvent = gAppViewHooks.serviceEvent;
    gAppViewHooks.serviceEvent = [](const SDL_Event& event) {
        if (serviceMidiInputEvent(event)) {
            return true;
        }
        return gPreviousServiceEvent != nullptr && gPreviousServiceEvent(event);
    };

    gZelAudioHooks.bindInputsToLayers = bindInputsToLayers;
    gZelAudioHooks.resetLayerInputControllers = [](int32_t channel) { resetLayerInputControllers(channel, true); };
    gZelAudioHooks.relayoutSidePanels = relayoutSidePanels;
    gZelAudioHooks.loadDeviceConfigs = [](int32_t kind) { (void)loadDeviceConfigs(kind); };
    gZelAudioHooks.connectMidiInputs = connectMidiInputs;
    gZelAudioHooks.markConnectedAudioInputs = markConnectedAudioInputs;

    gEditingHooks.midiLearnState = [] { return gLearnMode.load(); };
    gEditingHooks.learnInputSlot = learnInputSlot;
    gEditingHooks.learnInputDevice = learnInputDevice;
    // The catalogue's sliders in learn mode place sounds and effects by the learned key.
    gEditingHooks.setAssignmentEffectValues = [](int32_t device, int32_t layerId, int32_t slot, EffectKey key,
                                                 const float* values, bool absolute) {
        return setKeyAssignmentValues(device, layerId, slot, key, values, absolute);
    };
    gEditingHooks.removeAssignmentEffect = [](int32_t device, int32_t layerId, int32_t slot, EffectKey key) {
        return removeKeyAssignment(device, layerId, slot, key);
    };

    gInputHooks.rememberLayerInput = rememberLayerInput;
    // The device files' messages and questions are boxes over the main window.
    gInputHooks.showMessage = [](const char16_t* text) { showMessageBox(0, text, gMainWindow); };
    gInputHooks.askYesNo = [](const char16_t* text) { return askYesNo(text, gMainWindow, true) == kYes; };
    // A recording into a document without layers gets the default layer, selected.
    gInputRecordingHooks.addDefaultLayer = [](int32_t track) {
        (void)addDefaultLayer(track, true);
        return gTracks[track].layerCount > 0 ? 0 : -1;
    };
    gInputHooks.noteUserActivity = [] {
        stampUserActivity(false);
        requestFrame();
    };
    // Live notes are drawn as they grow; layers live input changes lose their drawings.
    gInputHooks.refreshLiveNoteRenders = refreshLiveInputNoteRenders;
    gInputHooks.dropLayerNoteRenders = dropLayerNoteRendersAfter;
    gInputHooks.noteName = [](int32_t key, char16_t* out, int32_t count) {
        char16_t name[32] = {};
        noteName(key, 0, name, true, gNoteNameTable);
        formatWide(out, static_cast<size_t>(count), u"%s", name);
    };
    gLayerCommandHooks.describeInputAssignments = [](int32_t panelId, uint64_t rowKey, uint64_t subKey,
                                                     uint32_t controlId, char16_t* out, int32_t count) {
        const int64_t sub = subKey == kNoRowKey ? -1 : static_cast<int64_t>(subKey);
        const char16_t* text =
            describeInputAssignments(0, panelId, static_cast<int64_t>(rowKey), sub, static_cast<int32_t>(controlId), 1);
        formatWide(out, static_cast<size_t>(count), u"%s", text);
    };

    // Learn mode in the editor and the frame.
    gNoteDrawingHooks.midiLearnActive = [] { return gLearnMode.load() != 0; };
    gRenderFrameHooks.learnMode = [] { return gLearnMode.load() != 0; };
    gRenderViewHooks.learnedKeyShown = [] { return gLearnMode.load() == 2 && gLearnedKey.load() != 255; };
    gRenderFrameHooks.addLearnKeyColours = [](KeyColourSum* sums) {
        // The display thread reads the groups and the document's layers only
        // while no other thread is changing them.
        if (gInputDevicesMutex != nullptr && !gInputDevicesMutex->tryLockFor(0)) {
            return;
        }
        if (gTrackDataMutex != nullptr && !gTrackDataMutex->tryLockFor(0)) {
            if (gInputDevicesMutex != nullptr) {
                gInputDevicesMutex->unlock();
            }
            return;
        }
        float local[128][4] = {};
        addLearnKeyColours(local);
        if (gTrackDataMutex != nullptr) {
            gTrackDataMutex->unlock();
        }
        if (gInputDevicesMutex != nullptr) {
            gInputDevicesMutex->unlock();
        }
        for (int32_t k = 0; k < 128; ++k) {
            sums[k].red += static_cast<int32_t>(local[k][0]);
            sums[k].green += static_cast<int32_t>(local[k][1]);
            sums[k].blue += static_cast<int32_t>(local[k][2]);
            sums[k].count += static_cast<int32_t>(local[k][3]);
        }
    };
    gRenderFrameHooks.drawLearnedKeyMarks = drawLearnedKeyMarks;
    gPreviousDrawInputPrompt = gRenderFrameHooks.drawInputPrompt;
    gRenderFrameHooks.drawInputPrompt = [](uint32_t* count, int32_t pass) {
        // A transient message goes before the learn prompt.
        int32_t age = 0;
        if (gLearnMode.load() != 0 && transientInputMessage(&age) == nullptr) {
            drawLearnPrompt(count, pass);
        } else if (gPreviousDrawInputPrompt != nullptr) {
            gPreviousDrawInputPrompt(count, pass);
        }
    };
}

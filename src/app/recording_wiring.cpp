// The recorders wired into the program: the audio recorder's service on the
// capture event, the admission of new audio sources, the separation options
// dialog for a new source, the capture-device table when devices come and go;
// the record command (R, bar command 260, the menus and panels), the
// refusals, the stop paths of the transport and the editor, the metronome
// clicks of the voice collection, the upkeep and the prompt over the main
// window. Main thread, once at start-up.
#include <algorithm>

#include "analysis/analysis.h"
#include "app/app_internal.h"
#include "audio/audio.h"
#include "audio/audio_codecs.h"
#include "audio/audio_recording.h"
#include "audio/input_recording.h"
#include "editing/editing_hooks.h"
#include "editing/live_effects.h"
#include "render/frame.h"
#include "render/render.h"
#include "separation/separation.h"
#include "ui/layers_panel.h"
#include "ui/menu.h"
#include "view/editor_input.h"

namespace {

constexpr int32_t kPromptWidth = 520;
constexpr int32_t kPromptPadding = 16;
constexpr int32_t kFadeMilliseconds = 150;

uint32_t withAlpha(uint32_t rgb, float alpha) {
    const auto a = static_cast<uint32_t>(std::clamp(alpha, 0.0f, 1.0f) * 255.0f + 0.5f);
    return a << 24 | (rgb & 0xFFFFFF);
}

// The prompt over the editor: pass 1 its box, pass 2 its text.
void drawInputPrompt(uint32_t* count, int32_t pass) {
    uint32_t box = 0;
    const char16_t* text = inputPromptText(&box);
    if (text == nullptr || text[0] == 0) {
        return;
    }
    int32_t age = 0;
    float fade = 1.0f;
    if (transientInputMessage(&age) != nullptr) {
        fade = std::min(static_cast<float>(age) / kFadeMilliseconds, 1.0f);
    }
    const RenderRect area = gFrameLayout.editorView;
    const bool countIn = (box >> 24) != 0 && (box & 0xFFFFFF) == 0x600000;
    if (countIn) {
        if (pass == 1) {
            (void)fillRect(count, static_cast<float>(area.left), static_cast<float>(area.top),
                           static_cast<float>(area.right - area.left), static_cast<float>(area.bottom - area.top),
                           box);
        } else {
            RenderRect centre = area;
            drawTextScaled(uiFont(2), text, &centre, DT_CENTER | DT_VCENTER | DT_SINGLELINE, 0xC0FFFFFF);
        }
        return;
    }
    RenderRect measure{0, 0, kPromptWidth - 2 * kPromptPadding, 0};
    drawTextScaled(uiFont(1), text, &measure, DT_CALCRECT | DT_WORDBREAK | DT_CENTER, 0xFFFFFFFF);
    const int32_t height = measure.bottom - measure.top + 2 * kPromptPadding;
    const int32_t left = (area.left + area.right - kPromptWidth) / 2;
    const int32_t top = (area.top + area.bottom - height) / 2;
    if (pass == 1) {
        const uint32_t colour = (box >> 24) != 0 ? box : withAlpha(box, 224.0f / 255.0f * fade);
        (void)fillRoundedRectAt(count, static_cast<float>(left), static_cast<float>(top),
                                static_cast<float>(kPromptWidth), static_cast<float>(height), colour, 6, 0xF);
    } else {
        RenderRect inner{left + kPromptPadding, top + kPromptPadding, left + kPromptWidth - kPromptPadding,
                         top + height - kPromptPadding};
        drawTextScaled(uiFont(1), text, &inner, DT_CENTER | DT_WORDBREAK, withAlpha(0xFFFFFF, fade));
    }
}

bool recordingOrCapture() { return inputRecordingRuns() || gRecording.load(); }

}  // namespace

void installRecordingWiring() {
    installRecordingHooks();
    gRecordingHooks.signalCaptureEvent = signalCaptureEvent;
    gRecordingHooks.confirmSeparationOptions = [] { return openSeparationOptions(false, WindowHandle{}, false); };
    gRecordingHooks.updateInputLevelMeter = updateInputLevelMeter;
    gCodecHooks.checkCanStartRecording = checkCanStartRecording;
    gAppAudioHooks.serviceCaptureEvent = [] { (void)serviceCaptureEvent(); };
    gAppAudioHooks.releaseCaptureBuffers = releaseCaptureBuffers;
    gAppAudioHooks.resetRecordingState = [] {
        // The state goes back to idle; the wiring stays.
        const RecordingHooks hooks = gRecordingHooks;
        const InputRecordingHooks inputHooks = gInputRecordingHooks;
        resetRecordingState();
        resetInputRecording();
        gRecordingHooks = hooks;
        gInputRecordingHooks = inputHooks;
        installRecordingHooks();
    };
    gAppAudioHooks.endRecordingAtExit = [] {
        // A take still being captured or analysed at quit ends here, while the
        // mutexes its threads take still exist (the Zels were saved before).
        if (isCaptureOpen()) {
            (void)abortCapture();
        }
        (void)waitForAnalysisRunEnd(kStopWaitMilliseconds);
    };
    gAppAudioHooks.captureDevicesChanged = enumerateCaptureDevices;
    gAppAudioHooks.inputRecordingUpkeep = inputRecordingUpkeep;

    // The record command and what reads the recording state.
    gAppFrameHooks.toggleRecording = toggleRecording;
    gMenuHooks.toggleRecording = toggleRecording;
    gMenuHooks.isRecordingActive = isRecordingActive;
    gMenuHooks.stopInputRecording = [](bool a, bool b, bool c) { (void)stopInputRecording(a, b, c); };
    gMenuHooks.inputRecordingRuns = inputRecordingRuns;
    gLayerCommandHooks.toggleRecording = toggleRecording;
    gZelAudioHooks.refuseWhileBusy = [](int32_t slot) { return refuseWhileBusy(true, slot); };
    gZelAudioHooks.stopPracticeSession = stopPracticeSession;
    gZelAudioHooks.inputRecordingArmed = inputRecordingRuns;
    gZelAudioHooks.stopInputRecording = [] { (void)stopInputRecording(true, true, true); };
    gTransportHooks.isRecording = inputRecordingRuns;
    gTransportHooks.practiceRecording = practiceRecording;
    gTransportHooks.stopInputRecording = [](bool a, bool b, bool c) { (void)stopInputRecording(a, b, c); };
    gEditorInputHooks.isRecording = recordingOrCapture;
    gEditorInputHooks.stopRecording = [] {
        if (inputRecordingRuns()) {
            return stopInputRecording(true, true, true);
        }
        return gRecording.load() && stopRecording(false);
    };
    gEditingHooks.inputRecording = inputRecordingRuns;
    gEditingHooks.showSelectLayerFirst = showSelectLayerFirst;
    gRenderFrameHooks.drawInputPrompt = drawInputPrompt;
    gEditingHooks.applyLiveEffectValue = [](EffectKey key, const float* values) {
        (void)applyLiveEffectValue(nullptr, key, false, values, 0, -1, -1.0f, false, false);
    };
    gEditingHooks.cancelLiveEffect = [](EffectKey key) { (void)cancelLiveEffect(key, false); };
    gLiveEffectHooks.autoStopPending = [] { return gAutoStopTime.load() != 0.0f; };
    gLiveEffectHooks.liveTime = [] { return gOutputPlaying.load() ? gOutputPlayTime.load() : kNoPosition; };
    gLiveEffectHooks.playbackStartTime = [] { return inputPlaybackStartTime(false); };
    gInputRecordingHooks.isActiveApplication = [] {
        SDL_Window* window = SDL_GetKeyboardFocus();
        return window != nullptr && reinterpret_cast<WindowHandle>(window) == gMainWindow;
    };
}

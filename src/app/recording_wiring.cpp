// The audio recorder wired into the program: its service on the capture
// event, the admission of new audio sources, the separation options dialog
// for a new source, the capture-device table at start and when devices come
// and go, and the recorder's reset and work-file release. Main thread, once
// at start-up.
#include "app/app_internal.h"
#include "audio/audio_codecs.h"
#include "audio/audio_recording.h"
#include "separation/separation.h"

void installRecordingWiring() {
    installRecordingHooks();
    gRecordingHooks.signalCaptureEvent = signalCaptureEvent;
    gRecordingHooks.confirmSeparationOptions = runSeparationOptionsDialog;
    gCodecHooks.checkCanStartRecording = checkCanStartRecording;
    gAppAudioHooks.serviceCaptureEvent = [] { (void)serviceCaptureEvent(); };
    gAppAudioHooks.releaseCaptureBuffers = releaseCaptureBuffers;
    gAppAudioHooks.resetRecordingState = [] {
        // The state goes back to idle; the wiring stays.
        const RecordingHooks hooks = gRecordingHooks;
        resetRecordingState();
        gRecordingHooks = hooks;
        installRecordingHooks();
    };
    gAppAudioHooks.captureDevicesChanged = enumerateCaptureDevices;
}

// The program's wiring of the areas above the document into the shell's and
// the lower areas' hooks, done once by zelt before start-up. Tests of the
// shell leave it out and keep the hooks' harmless defaults.
#include <algorithm>

#include "analysis/analysis.h"
#include "analysis/layer_types.h"
#include "analysis/timbre_analysis.h"
#include "app/app_internal.h"
#include "app/file_dialogs.h"
#include "app/layer_commands.h"
#include "app/script_interaction_wiring.h"
#include "document/edit_hooks.h"
#include "document/group_edits.h"
#include "document/phase_integration.h"
#include "document/status_file.h"
#include "audio/audio.h"
#include "audio/audio_recording.h"
#include "audio/input_recording.h"
#include "editing/beat_grid_snap.h"
#include "editing/editing.h"
#include "editing/harmonic_snapshots.h"
#include "editing/guitar_chords.h"
#include "editing/note_joins.h"
#include "editing/scales.h"
#include "editing/document_slots.h"
#include "editing/track_audio.h"
#include "legacy/legacy.h"
#include "notation/notation.h"
#include "render/frame.h"
#include "scripteditor/scripteditor.h"
#include "scripting/scripting.h"
#include "separation/separation.h"
#include "ui/interactive_help.h"
#include "ui/panels.h"
#include "ui/ui_install.h"
#include "view/note_drawing.h"
#include "view/view.h"
#include "view/window_placement.h"

namespace {

// The transport as the shell and the frame see it.
void stopPlaybackNow() { stopPlayback(false, false); }
bool playingNow() { return isPlaying(true, nullptr, nullptr, nullptr); }
bool frameTransportState(TransportState* out, bool countPending) {
    uint8_t current = 0;
    uint8_t looping = 0;
    const NoteGroupNode* node = nullptr;
    const bool playing = isPlaying(countPending, &current, &looping, &node);
    const int32_t group = node == nullptr ? 0 : node == gCurrentSelection ? 1 : 2;
    *out = TransportState{playing, current != 0, looping != 0, group};
    return true;
}
bool framePlayPosition(float* seconds, int32_t* reportedAt) {
    if (!gOutputPlaying.load()) {
        return false;
    }
    *seconds = gOutputPlayTime.load();
    *reportedAt = gOutputFillClock.load();
    return true;
}
float framePlaybackRangeEnd() { return static_cast<float>(gPlayEndCs.load()) / 100.0f; }
float frameTransportStartTime() { return gPlayStartBase + gPlayLeadIn; }
bool frameLoopRangeOn() { return gLoopRegionOn.load(); }

void stopScriptingAtShutdown() { (void)stopScripting(); }

void dropUnfinishedZelsAtStart() { (void)dropUnfinishedZels(); }

void tickSeparation() { separationServiceTick(); }

void startZellingFromQueue() { (void)startZelling(); }

void noteSeparationActivity(bool weak) {
    if (gAppRenderHooks.noteUserActivity != nullptr) {
        gAppRenderHooks.noteUserActivity(weak);
    }
}

bool separationDragInProgress() {
    return gAppViewHooks.dragInProgress != nullptr && gAppViewHooks.dragInProgress();
}

// A note index of the current document to the body whose renders go (-1 all).
void invalidateRendersOfNote(int32_t note, bool deferred) { invalidateNoteRenders(bodyIdOfCurrentNote(note), deferred); }

int32_t preseparationPercent() { return gPreseparationProgress.load(); }

// The interpreter's failure report of the stem pre-separation, taken under
// its mutex.
bool takePreseparationFailure(bool* cancelled) {
    if (gSeparationProgressMutex != nullptr) {
        gSeparationProgressMutex->lock();
    }
    const bool failed = gPreseparationFailed.exchange(false);
    if (failed) {
        gPreseparationDone = false;
        *cancelled = gPreseparationCancelled.exchange(false);
    }
    if (gSeparationProgressMutex != nullptr) {
        gSeparationProgressMutex->unlock();
    }
    return failed;
}

float interfaceFontSizeOfRenderer() { return gInterfaceFontSize; }

float displayScaleOfRenderer() { return gDisplayScaleX; }

// The built-in timbre types with the taught timbres ("idat"), then the layer
// type table (Instruments.dat) that names its slots after them.
void loadTimbres() { loadInstrumentTimbres(nullptr); }
void saveTimbres() { (void)writeTimbreFiles(nullptr); }
void saveLayerTypes() { (void)writeInstrumentsFile(true); }

// The editor view's axes and title as the shell's hooks take them.
void viewPitchAxisGeometry(PitchAxisGeometry* geometry) {
    PitchAxis axis{};
    computePitchAxis(&axis);
    geometry->lowHz = axis.lowHz;
    geometry->highHz = axis.highHz;
    geometry->lowStaff = axis.lowStep;
    geometry->highStaff = axis.highStep;
    geometry->height = axis.height;
    geometry->pixelsPerLogUnit = axis.pixelsPerLogUnit;
}

int32_t viewScaleAxisY(int32_t note, int32_t key, int32_t height, int32_t lowStaff, int32_t highStaff) {
    return scaleAxisY(frequencyOfPitch(static_cast<float>(note)), key, height, static_cast<uint8_t>(lowStaff),
                      static_cast<uint8_t>(highStaff), false);
}

int32_t viewMidiNoteToY(int32_t note, int32_t height, float pixelsPerLogUnit, float logLowHz) {
    PitchAxis axis{};
    axis.height = height;
    axis.pixelsPerLogUnit = pixelsPerLogUnit;
    axis.logLowHz = logLowHz;
    return midiNoteToY(static_cast<uint8_t>(note), axis);
}

float viewPitchAtY(float y) {
    PitchAxis axis{};
    computePitchAxis(&axis);
    return pitchAtY(static_cast<int32_t>(y), axis);
}

void installShellViewHooks() {
    installViewHooks();
    gAppViewHooks.updateMainWindowTitle = updateMainWindowTitle;
    gAppViewHooks.computePitchAxis = viewPitchAxisGeometry;
    gAppViewHooks.scaleAxisY = viewScaleAxisY;
    gAppViewHooks.midiNoteToY = viewMidiNoteToY;
    gAppViewHooks.setScrollExtent = [](int32_t extent) { setScrollExtent(gMainWindow, 0, 0, extent, 0); };
    gAppFrameHooks.pitchAtY = viewPitchAtY;
    gAppFrameHooks.snapTimeToGrid = [](float time) {
        snapTimeToBeatGrid(&time, 0, true, -1, nullptr, false);
        return time;
    };
    gViewHooks.choosePointerShape = choosePointerShape;
    gViewHooks.writeMidiFile = [](const char16_t* path, int32_t track, float start, float end,
                                  const NoteGroupNode* node, bool bodyTiming) {
        return writeMidiFile(path, bodyTiming, start, end, node, track);
    };
}

}  // namespace

void installMenuAppHooks();
void installAudioCodecHooks();
void installTransferToolAppHooks();
void installMidiInputHooks();
void installRecordingWiring();
void installVstScriptHooks(ScriptingZelHooks* hooks);
void installVstWiring();
bool exportAudioFileForScript(int32_t type, const char16_t* path, int32_t sampleRate, int32_t channels, int32_t bits,
                              int32_t slot, int32_t groupKey);

namespace {

const NoteGroupNode* exportGroup(int32_t key) { return key > 0 ? findNoteGroup(key) : nullptr; }

// What the scripting objects need of the audio engine, the view and the
// editor's writers.
void installScriptObjectHooks() {
    ScriptingZelHooks zel;
    zel.keySignature = [](int32_t slot, float start, float end, bool* major) {
        KeyCandidateMasks masks{};
        return static_cast<int32_t>(detectMusicalScale(&masks, slot, start, end, nullptr, major));
    };
    zel.playingDocumentSlot = playingDocumentSlot;
    zel.stopPlayback = [] { (void)stopPlaybackForEdit(true, false); };
    zel.renderToWaveFile = [](const char16_t* path, int32_t rate, int32_t channels, int32_t bits,
                              int32_t slot, int32_t key) {
        return renderToWaveFile(path, rate, static_cast<uint16_t>(channels), static_cast<uint16_t>(bits), slot,
                                exportGroup(key));
    };
    zel.exportAudioFile = exportAudioFileForScript;
    zel.exportMidiFile = [](const char16_t* path, int32_t slot, int32_t key, bool notesOnly) {
        return notesOnly ? exportMidiFileForScript(path, slot, exportGroup(key))
                         : exportMidiFile(path, slot, exportGroup(key));
    };
    installVstScriptHooks(&zel);
    // A script's remove waits for the playback of its Zel to end; show_in_panel.
    zel.deferRemovalIfPlaying = deferRemovalIfPlaying;
    zel.showInPanel = showInPanel;
    wireScriptZelHooks(&zel);
    setScriptingZelHooks(zel);

    ScriptingViewHooks view;
    view.timeSpan = [](float* start, float* end) {
        const double left = viewLeftEdge();
        const int32_t width = gAppViewHooks.noteAreaWidth != nullptr ? gAppViewHooks.noteAreaWidth() : 0;
        *start = static_cast<float>(timeAtX(left));
        *end = static_cast<float>(timeAtX(left + width));
    };
    view.setEditMode = [](int32_t mode) {
        static constexpr int32_t kTools[6] = {kToolMove, kToolDrawPitch, kToolSplit, kToolJoin,
                                              kToolUnpitched, kToolMove};
        (void)setToolMode(kTools[mode], 0);
    };
    view.snapTime = [](double seconds) {
        auto time = static_cast<float>(seconds);
        snapTimeForScript(&time);
        return static_cast<double>(time);
    };
    // Snapping to the scale in force when the scale toggle is on.
    view.snapPitch = [](double pitch, double seconds) {
        PitchClassMask mask{};
        const int32_t track = gCurrentTrack.load();
        if (!gAutoPitchToScale || track < 0 ||
            scaleMaskAt(&mask, static_cast<float>(seconds), track, kAnyLayer) == -1) {
            return pitch;
        }
        return static_cast<double>(nearestScalePitch(mask, pitch));
    };
    view.redraw = [] {
        if (gDocumentEditHooks.noteUserActivity != nullptr) {
            gDocumentEditHooks.noteUserActivity();
        }
    };
    view.beatGrid = [](float zoom, double* fractions, uint8_t* levels, int32_t capacity) {
        static BeatGridEntry entries[kMaxBeatGridEntries];
        const int32_t count = std::min(buildBeatGrid(entries, kMaxBeatGridEntries, zoom, -1) + 1, capacity);
        for (int32_t i = 0; i < count; ++i) {
            fractions[i] = entries[i].fraction;
            levels[i] = entries[i].level;
        }
        return count;
    };
    view.beatMarkerOptions = [](bool* show, bool* snap) {
        *show = showBeatMarkers();
        *snap = snapToBeatMarkers();
    };
    wireScriptViewHooks(&view);
    setScriptingViewHooks(view);

    // While a script holds the view the pointer is the shape it chose.
    gAppFrameHooks.scriptHoldsView = [] { return gScriptViewController >= 0; };
    gAppFrameHooks.scriptPointer = [] {
        static constexpr UiCursor kShapes[15] = {
            UiCursor::ScriptPointer, UiCursor::Cross,     UiCursor::SizeAll,       UiCursor::SizeWE,
            UiCursor::SizeNS,        UiCursor::DrawPitch, UiCursor::FrequencyTool, UiCursor::SplitTool,
            UiCursor::JoinTool,      UiCursor::Hand,      UiCursor::Hand,          UiCursor::Cross,
            UiCursor::Arrow,         UiCursor::Cross,     UiCursor::No,
        };
        const int32_t shape = gScriptViewState.pointerShape;
        return static_cast<int32_t>(shape >= 0 && shape < 15 ? kShapes[shape] : UiCursor::ScriptPointer);
    };
}

}  // namespace

// A script's spotlight as the note drawing applies it; false when none shines.
static bool fillNoteSpotlight(NoteSpotlight* out) {
    const ScriptViewDrawing d = scriptViewDrawing();
    if (d.spotlightLevel <= 0.0f) {
        return false;
    }
    out->strength = d.spotlightLevel;
    out->kind = d.spotlightNoteKind;
    out->aroundPointer = d.controlHeld;
    out->selectedOnly = d.spotlightSelectedOnly;
    out->width = d.spotlightDuration;
    out->rampIn = d.spotlightFadeIn;
    out->rampOut = d.spotlightFadeOut;
    out->sourceBodyId = d.spotlightSourceBodyId;
    out->hasTime = d.spotlightSourceTimeSet;
    out->time = d.spotlightSourceTime;
    return true;
}

void installAreaHooks() {
    installFrameHooks();
    installAnalysisDocumentHooks();
    gAppAnalysisHooks.loadLayerTypes = loadTimbres;
    gAppAnalysisHooks.readInstrumentsFile = readInstrumentsFile;
    gAppAnalysisHooks.writeTimbreFiles = saveTimbres;
    gAppAnalysisHooks.freeLayerTypes = releaseTimbreData;
    gAppAnalysisHooks.writeInstrumentsFile = saveLayerTypes;
    gAppAnalysisHooks.freeSineTable = freeSineTable;

    installEditingHooks();
    gAppEditingHooks.loadGuitarChords = [] { (void)loadGuitarChords(); };
    gTrackAudioHooks.stereoAudio = [] { return gStereoAnalysis; };
    gDocumentSlotHooks.playingWithoutLoop = isPlayingWithoutLoop;
    installAudioHooks();
    installLegacyHooks();
    gAppAudioHooks.stopPlayback = stopPlaybackNow;
    gAppAudioHooks.isPlaying = playingNow;
    gAppAudioHooks.releasePlayback = releaseWavePlayback;
    gAppAudioHooks.finishDeferredRemoval = finishDeferredRemoval;
    gAppAudioHooks.releaseAsioDriver = releaseAsioDriver;
    gAppAudioHooks.selectAsioDriver = selectAsioDriver;
    // Standard MIDI Files open as new Zels, saved as the shell saves a Zel.
    gAppAudioHooks.importMidiFile = openMidiFile;
    gMidiFileHooks.saveCurrentZel = saveCurrentZel;
    gRenderFrameHooks.transportState = frameTransportState;
    gRenderFrameHooks.playPosition = framePlayPosition;
    gRenderFrameHooks.playbackRangeEnd = framePlaybackRangeEnd;
    gRenderFrameHooks.transportStartTime = frameTransportStartTime;
    gRenderFrameHooks.setTransportStartTime = setOutputStartTime;
    gRenderFrameHooks.stopsAtLoopEnd = stopsAtLoopEnd;
    gRenderFrameHooks.loopRangeOn = frameLoopRangeOn;
    installNotationHooks();
    installShellViewHooks();
    // The editor view draws the notes behind the frame painter's names.
    installNoteDrawingHooks();
    gAppViewHooks.invalidateNoteRenders = invalidateRendersOfNote;
    installTransferToolAppHooks();

    // Recordings from the open queue become Zels through separation.
    installSeparationHooks();
    // MP3, FLAC, Ogg and CD tracks decode to waves; exports encode them.
    installAudioCodecHooks();
    installRecordingWiring();
    gAppSeparationHooks.startZelling = startZellingFromQueue;
    gAppSeparationHooks.dropUnfinishedZels = dropUnfinishedZelsAtStart;
    gAppSeparationHooks.restartUnfinishedJobs = restartUnfinishedJobs;
    gAppSeparationHooks.checkCudaForSeparation = checkCudaForSeparation;
    gAppSeparationHooks.separationServiceTick = tickSeparation;
    gAppSeparationHooks.isZellingRunning = isZellingRunning;
    gAppSeparationHooks.cancelAllZelling = cancelAllZelling;
    installSynthVProjectHooks();
    gSeparationHooks.noteUserActivity = noteSeparationActivity;
    gSeparationHooks.isDragInProgress = separationDragInProgress;
    gSeparationHooks.preseparationProgress = preseparationPercent;
    gSeparationHooks.takePreseparationFailure = takePreseparationFailure;
    gSeparationHooks.runZelHandler = runZelHandler;
    installStemHooks();
    // The note drawing reads the contrast scripts set through the view object.
    // The drawing reads the contrast and spotlight scripts set through the
    // view object from the copy published for the display thread.
    gNoteDrawingHooks.viewContrast = [] { return scriptViewDrawing().contrast; };
    gNoteDrawingHooks.spotlight = fillNoteSpotlight;
    installScriptObjectHooks();

    // The script manager answers the interpreter and the document before the
    // interpreter starts; the status file then restarts the saved scripts.
    installScriptEditorHooks();
    installScriptInteractionWiring();
    gScriptSessionHooks.releaseHarmonicSnapshots = releaseHarmonicSnapshotsOfNote;
    gNoteScriptingHooks.snapshotNoteHarmonics = snapshotNoteHarmonics;
    gNoteScriptingHooks.releaseHarmonicSnapshots = releaseHarmonicSnapshotsOfNote;
    gNoteScriptingHooks.hasHarmonicSnapshot = hasHarmonicSnapshot;
    gNoteScriptingHooks.joinNotes = joinNotes;
    gNoteScriptingHooks.findOrAddLayerType = [](const char16_t* name, int32_t colour, int32_t track) {
        return findOrAddLayerType(name, colour, 6, 0, track, kNoLayerType, 0);
    };
    gNoteScriptingHooks.applyLayerDefaults = [](uint32_t note, int32_t track) {
        if (gAnalysisHooks.applyLayerDefaults != nullptr) {
            gAnalysisHooks.applyLayerDefaults(note, track);
        }
    };
    gAppScriptingHooks.startScripting = startScripting;
    gAppScriptingHooks.startAfterFirstFrame = startCompletionEngine;
    gAppScriptingHooks.stopScripting = stopScriptingAtShutdown;
    ScriptingDisplayHooks display;
    display.interfaceFontSize = interfaceFontSizeOfRenderer;
    display.displayScale = displayScaleOfRenderer;
    display.setWidgetHelpText = [](const char16_t* text) { (void)setScriptHelpText(text); };
    display.interactiveHelpOn = [] { return gStatusValues.interactiveHelp != 0; };
    wireScriptDisplayHooks(&display);
    setScriptingDisplayHooks(display);

    installEditorWiring();
    // Files: the choosers, the saves and the keys' file commands.
    installFileDialogHooks();
    // The side panels, the menu bar and the popup menus; the shell's side of
    // the menus in menu_wiring.cpp.
    installUiHooks(&gAppPanelHooks, &gAppFrameHooks);
    installMenuAppHooks();
    installLayerCommandHooks();
    // MIDI input: the drain's ticks, learn mode and the input hooks, after the
    // hooks it chains onto.
    installMidiInputHooks();
    // The inputs, the recording from them and the instrument notes joined.
    installInputWiring();
    installDocumentServiceWiring();
    installDisplayPaceWiring();
    // The VST 3 instrument host: scripts, the render's import, the editor window.
    installVstWiring();
    installReachWiring();
    installViewStateWiring();
    installMenuHelpWiring();
    installScriptObjectWiring();
    installAnalysisRunWiring();
    installEditingViewWiring();
    installMarkerWiring();
}

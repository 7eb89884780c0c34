// A document's audio format and wave work file: resetting them when a slot
// is made, and cutting a time range out of the work file. Main thread.
// Uses: document, utils.
#pragma once

#include <cstdint>

struct TrackAudioHooks {
    // Audio is being imported into the current document. Default false.
    bool (*importRunning)() = nullptr;
    // New documents get two channels. Default false.
    bool (*stereoAudio)() = nullptr;
    // Frees the sample buffers of analysis and recording and resets the
    // global wave format. Default nothing.
    void (*freeAudioBuffers)() = nullptr;
};
extern TrackAudioHooks gTrackAudioHooks;

// Empties a slot's audio: no frames, its work files deleted unless kept;
// with freeBuffers the sample buffers go and the slot takes a 16-bit PCM
// format at 48,000 Hz (two channels with stereo audio, block align and bytes
// per second to match) and a new time base. False, nothing changed, for the
// current document while analysis, recording or an import runs.
bool resetTrackAudio(int32_t slot, bool freeBuffers, bool keepFiles);

// Cuts [start, start + length) seconds out of the current document's wave
// work file (a RIFF WAVE file) through a temporary file renamed over it; the
// work file stays as it was when anything fails. Nothing for a document
// whose work files belong to another number or that keeps its wave file.
// True when the file was rewritten.
bool removeAudioRange(float start, float length);

// Installs resetTrackAudio behind the document's slot creation.
void installTrackAudioHooks();

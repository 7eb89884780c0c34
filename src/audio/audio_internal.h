// What the audio area's files share: the render plan an offline render works
// out before its workers start, the render job record and the thread
// starter the offline render uses (tests replace it).
#pragma once

#include <cstdint>
#include <vector>

#include "audio/audio.h"
#include "platform/platform.h"
#include "utils/utils.h"

// Holds a program mutex for a scope (nothing when it does not exist).
class ScopedProgramMutex {
public:
    explicit ScopedProgramMutex(ProgramMutex* mutex) : mMutex(mutex) {
        if (mMutex != nullptr) {
            mMutex->lock();
        }
    }
    ~ScopedProgramMutex() {
        if (mMutex != nullptr) {
            mMutex->unlock();
        }
    }
    ScopedProgramMutex(const ScopedProgramMutex&) = delete;
    ScopedProgramMutex& operator=(const ScopedProgramMutex&) = delete;

private:
    ProgramMutex* mMutex;
};

// Note order and audibility of one document, fixed before an offline render
// so that its threads only read.
struct DocumentRenderPlan {
    int32_t slot = -1;
    std::vector<int32_t> order;      // note indices by effective start
    std::vector<uint8_t> audible;    // per note index: 1 sounds by its layer
};

struct RenderPlan {
    std::vector<DocumentRenderPlan> documents;   // in slot order
    bool allDocuments = false;                   // every open document is rendered
};

// Builds the plan of the documents an offline render renders. Main thread
// (or the thread that owns the render), before any worker starts.
void buildRenderPlan(RenderPlan* plan, int32_t slot, bool singleDocument,
                     const NoteGroupNode* playNode);

// One worker thread's slice of an offline render.
struct RenderJob {
    WorkerThread thread;
    int32_t firstFrame;
    int32_t endFrame;
    float* channels[2];
    int32_t channelCount;
    int32_t document;
    bool singleDocument;
    const NoteGroupNode* playNode;
    int32_t index;
    bool done;       // under gAnalysisJobMutex
    bool failed;     // under gAnalysisJobMutex
    const RenderPlan* plan;
};

// Starts a render worker; tests replace it to make a start fail.
using RenderThreadStarter = bool (*)(WorkerThread& record, ThreadProc proc, void* parameter);
extern RenderThreadStarter gRenderThreadStarter;
bool startRenderThread(WorkerThread& record, ThreadProc proc, void* parameter);

// Whether a note's layer lets it sound; layerMissing is set when the body's
// layer id names no layer (decided by layer 0).
bool layerLetsNoteSound(const NoteRecord& note, int32_t track, bool* layerMissing);

// Seed of a voice's unpitched segment lengths: the same for every block.
uint32_t noteSeed(const NoteRecord& note, const NoteBody* voice);

// Real-time synthesis of one listed harmonic voice into the current pass,
// which starts at output frame passStart and buffer index passOffset.
void synthesizeVoice(const VoiceEntry& entry, int32_t track, float* const* channels,
                          int32_t channelCount, int32_t bufferLength, int32_t passOffset,
                          int32_t passLength, int32_t passStart, uint32_t seed);

// Half the body's frame period in seconds, for an unpitched body at most half
// the note's frame length; and the note's samples per frame.
float voiceHalfFrame(const NoteBody* body, const NoteRecord& note, int32_t track);
int32_t noteFrameSamples(const NoteBody* body, const NoteRecord& note);
float bodyFramePeriod(const NoteBody* body, int32_t track);
// Output frame where frame 0's grain window starts its frame: the same
// offline and in real time, so that a rendered note analyses back to where it was.
int64_t noteGrainStartFrame(const NoteRecord& note, int32_t rate);

// The play start in seconds (gPlayStartBase + gPlayLeadIn).
float playStartSeconds();
// Loop region of the current document when it applies to a non-looping
// playback: Ls, Le in seconds; false when none.
bool activeLoopRegion(float* start, float* end);

void resetVoiceCache();
void resetTakes();

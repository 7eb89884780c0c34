// Local stand-ins for document operations the analysis needs and the document
// area does not offer yet: joining two note bodies, the stable sort of a
// track's notes by start, and the marks of the incremental redraw. Each is
// written to the document's rules so that the document's own version can
// replace it without a change of behaviour. Callers hold lockTrackData.
#include <algorithm>
#include <numeric>
#include <vector>

#include "analysis/analysis_internal.h"

namespace {

// Marks of the incremental redraw (under the merge mutex or the run's thread).
std::atomic<int32_t> gBaseNoteCount{0};
std::atomic<int32_t> gBaseFrameCount{0};
std::atomic<int32_t> gAdvanceNoteMark{-1};

// Seconds of new frames between two redraws of a run.
constexpr double kAdvanceSeconds = 2.0;

float lastNonZeroFundamental(const NoteBody* body, int32_t end) {
    const int32_t values = body->valueCount();
    for (int32_t i = std::min(end, values) - 1; i >= 0; --i) {
        if (body->pitchTrack[i] != 0.0f) {
            return body->pitchTrack[i];
        }
    }
    return 0.0f;
}

}  // namespace

bool mergeNoteBodies(NoteBody* earlier, NoteBody* later) {
    NoteBody* r = earlier;
    NoteBody* o = later;
    if (o->firstFrame < r->firstFrame) {
        std::swap(r, o);
    }
    if (r->endFrame >= o->endFrame) {
        clearNoteBody(o);
        return true;
    }
    const int32_t oldEnd = r->endFrame;
    const int32_t frames = o->endFrame - r->firstFrame;
    uint8_t layers[kMaxHarmonics];
    for (int32_t k = 0; k < kMaxHarmonics; ++k) {
        layers[k] = std::max(r->layerCounts[k], o->layerCounts[k]);
    }
    const int32_t harmonics = std::max(r->harmonicCount, o->harmonicCount);
    if (!r->resize(frames, harmonics, layers, 0.0f, -1)) {
        return false;
    }
    r->endFrame = o->endFrame;
    const int32_t n = r->frameCount();
    const int32_t values = r->valueCount();
    const int32_t on = o->frameCount();
    const int32_t ovalues = o->valueCount();
    const float gapFundamental = lastNonZeroFundamental(r, oldEnd - r->firstFrame);
    const int32_t from = std::max(std::min(oldEnd, o->firstFrame), oldEnd - gReadBlockFrames / 2);
    for (int32_t frame = from; frame < o->endFrame; ++frame) {
        const int32_t i = frame - r->firstFrame;
        const bool fromOther = frame >= o->firstFrame;
        const int32_t j = frame - o->firstFrame;
        if (i < values) {
            const int32_t oj = std::min(j, ovalues - 1);
            r->pitchTrack[i] = fromOther ? o->pitchTrack[std::max(oj, 0)] : gapFundamental;
            if (r->formantTrack != nullptr) {
                r->formantTrack[i] = fromOther && o->formantTrack != nullptr ? o->formantTrack[std::max(oj, 0)] : 0.0f;
            }
        }
        for (int32_t k = 0; k < harmonics; ++k) {
            HarmonicArrays* target = r->harmonics[k];
            if (target == nullptr) {
                continue;
            }
            const HarmonicArrays* source = o->harmonics[k];
            const int32_t sourceLayers = (fromOther && source != nullptr) ? o->layerCounts[k] : 0;
            for (int32_t c = 0; c < r->layerCounts[k]; ++c) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(c) * n + i;
                if (c < sourceLayers) {
                    const ptrdiff_t from2 = static_cast<ptrdiff_t>(c) * on + j;
                    target->amplitudes[at] = source->amplitudes[from2];
                    target->phasePairs[at] = source->phasePairs[from2];
                    target->pannings[at] = source->pannings[from2];
                    if (i < values) {
                        target->frequencies[static_cast<ptrdiff_t>(c) * values + i] =
                            source->frequencies[static_cast<ptrdiff_t>(c) * ovalues + std::min(j, ovalues - 1)];
                    }
                } else {
                    target->amplitudes[at] = 0;
                    target->phasePairs[at] = 0;
                    target->pannings[at] = 0;
                    if (i < values) {
                        target->frequencies[static_cast<ptrdiff_t>(c) * values + i] = 0.0f;
                    }
                }
            }
        }
    }
    clearNoteBody(o);
    return true;
}

void sortTrackNotesByStart(int32_t track) {
    if (resolveTrack(track) < 0) {
        return;
    }
    NoteList& list = gTracks[track].noteLists[0];
    const int32_t count = static_cast<int32_t>(list.count);
    if (count <= 1) {
        if (count == 1) {
            list.notes[0].sortedStart = list.notes[0].effectiveStart;
            list.notes[0].sortedEnd = list.notes[0].effectiveEnd;
        }
        return;
    }
    std::vector<int32_t> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return list.notes[a].effectiveStart < list.notes[b].effectiveStart; });
    bool moved = false;
    for (int32_t k = 0; k < count && !moved; ++k) {
        moved = order[static_cast<size_t>(k)] != k;
    }
    if (moved) {
        std::vector<NoteRecord> sorted(static_cast<size_t>(count));
        for (int32_t k = 0; k < count; ++k) {
            sorted[static_cast<size_t>(k)] = list.notes[order[static_cast<size_t>(k)]];
        }
        std::copy(sorted.begin(), sorted.end(), list.notes);
        remapNoteIndices(track, order.data(), -1, -1);
    }
    for (int32_t k = 0; k < count; ++k) {
        list.notes[k].sortedStart = list.notes[k].effectiveStart;
        list.notes[k].sortedEnd = list.notes[k].effectiveEnd;
    }
}

bool analysisAdvanceCheck(bool force, bool reset) {
    const int32_t track = analysisTrack();
    if (track < 0) {
        return false;
    }
    const TrackRecord& t = gTracks[track];
    if (reset) {
        gBaseNoteCount.store(static_cast<int32_t>(t.noteLists[0].count));
        gBaseFrameCount.store(t.frameCount);
        gAdvanceNoteMark.store(-1);
        return true;
    }
    const int32_t step = t.framePeriod > 0.0 ? static_cast<int32_t>(kAdvanceSeconds / t.framePeriod + 0.5001) : 1;
    if (!force && t.frameCount - gBaseFrameCount.load() < step) {
        return false;
    }
    gBaseFrameCount.store(t.frameCount);
    gBaseNoteCount.store(static_cast<int32_t>(t.noteLists[0].count));
    return true;
}

void noteAdvanceMark(int32_t note) { gAdvanceNoteMark.store(note); }

float noteFundamentalAtFrame(const NoteRecord& note, int32_t frame, double framePeriod) {
    const NoteBody* body = note.body;
    if (body == nullptr || body->frameCount() <= 0 || body->pitchTrack == nullptr) {
        return 0.0f;
    }
    const int32_t values = body->valueCount();
    if (values <= 1) {
        return body->pitchTrack[0];
    }
    const int32_t start = framePeriod > 0.0 ? static_cast<int32_t>((note.start + 0.0005) / framePeriod) : 0;
    return body->pitchTrack[std::clamp(frame - start, 0, values - 1)];
}

// Template bodies of frame_values.h.
#pragma once

#include <algorithm>

#include "document/note_body.h"
#include "document/note_edit_sessions.h"
#include "document/track_store.h"

// Rewrites the pitch or formant track over a span of frames by handing each old value to a
// function supplied by the caller. Both templates limit the span to the body's frames, read from
// the edit source, write to the body, and do nothing if the body, its track or the source is null.
// Tracks hold valueCount entries, which may be fewer than the frames, so later frames share the
// last entry. The pitch version sets a frame's pitch before its harmonics, because the harmonic
// fallback is built on that new pitch.
template <typename PitchOf>
void writeFramePitches(NoteRecord& note, int32_t first, int32_t last, const uint8_t* mask, double ratio,
                       PitchOf pitchOf) {
    NoteBody* body = note.body;
    const NoteBody* source = noteEditSource(note);
    if (body == nullptr || body->pitchTrack == nullptr || source == nullptr) {
        return;
    }
    const int32_t frames = body->frameCount();
    const int32_t sourceFrames = source->frameCount();
    const int32_t values = body->valueCount();
    last = std::min(last, frames - 1);
    for (int32_t f = std::max(first, 0); f <= last; ++f) {
        // Frames past the end of the source, or a source without a pitch track, give pitchOf a
        // source pitch of 0.
        const bool inSource = f < sourceFrames && source->pitchTrack != nullptr;
        const double sourcePitch = inSource ? source->pitchTrack[std::min(f, source->valueCount() - 1)] : 0.0;
        const auto pitch = static_cast<float>(pitchOf(f, sourcePitch));
        body->pitchTrack[std::min(f, values - 1)] = pitch;
        // A ratio of exactly 1 leaves the harmonic frequencies as they are, even where pitchOf
        // changed the pitch.
        if (ratio == 1.0) {
            continue;
        }
        for (int32_t h = 0; h < body->harmonicCount && h < kMaxHarmonics; ++h) {
            HarmonicArrays* arrays = body->harmonics[h];
            if ((mask != nullptr && mask[h] == 0) || arrays == nullptr || arrays->frequencies == nullptr) {
                continue;
            }
            // This depends on inSource, so a frame without a source pitch also takes the fallback
            // for its harmonics.
            const HarmonicArrays* from = inSource && h < source->harmonicCount ? source->harmonics[h] : nullptr;
            for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
                const float old = from != nullptr && from->frequencies != nullptr && k < source->layerCounts[h]
                                      ? from->frequencies[static_cast<int64_t>(k) * source->valueCount() +
                                                          std::min(f, source->valueCount() - 1)]
                                      : 0.0f;
                // h counts from 0 while multiples count from 1, hence h + 1. With ratio 1.5 a
                // source frequency of 400 becomes 600; with no source frequency, h = 2 over a new
                // pitch of 220 gives 660 when inharmonicity is 0.
                body->harmonics[h]->frequencies[static_cast<int64_t>(k) * values + std::min(f, values - 1)] =
                    ratio != 0.0 && old != 0.0f
                        ? static_cast<float>(old * ratio)
                        : static_cast<float>(fallbackFrequency(h + 1, pitch, body->inharmonicity));
            }
        }
    }
}

template <typename FormantOf>
void writeFrameFormants(NoteRecord& note, int32_t first, int32_t last, FormantOf formantOf) {
    NoteBody* body = note.body;
    const NoteBody* source = noteEditSource(note);
    if (body == nullptr || body->formantTrack == nullptr || source == nullptr) {
        return;
    }
    const int32_t values = body->valueCount();
    last = std::min(last, body->frameCount() - 1);
    for (int32_t f = std::max(first, 0); f <= last; ++f) {
        // The frame is checked against the source's frame count, then limited to its last stored
        // value; a missing source value reaches formantOf as 0.
        const double old = f < source->frameCount() && source->formantTrack != nullptr
                               ? source->formantTrack[std::min(f, source->valueCount() - 1)]
                               : 0.0;
        body->formantTrack[std::min(f, values - 1)] = static_cast<float>(formantOf(old));
    }
}

// Overlap trimming and the ordered merge of a block: the block's harmonic
// lines become per-frame slice entries for its kept frames only, and, when
// its turn has come, the entries of each frame are grouped by group id into
// the harmonic groups of the slice store, from which notes are built.
// Owns no globals; the merge runs under gAnalysisMergeMutex.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/analysis_pool.h"
#include "analysis/note_onsets.h"

namespace {

// Unpitched kinds whose groups carry the tagged flag (16, 17 always; 18 and
// 64 only with a tag).
constexpr uint8_t kKindLowHit = 16;
constexpr uint8_t kKindLowHitHigh = 17;
constexpr uint8_t kKindSegment = 18;
constexpr uint8_t kKindWideHigh = 64;

uint16_t groupFlagsFor(uint8_t kind, int32_t tag) {
    if (kind == kLineKindPitched) {
        return 0;
    }
    if (kind == kKindLowHit || kind == kKindLowHitHigh || ((kind == kKindSegment || kind == kKindWideHigh) && tag != 0)) {
        return kSliceGroupUnpitched | kSliceGroupTagged;
    }
    return kSliceGroupUnpitched;
}

// Two entries of one note at one harmonic: unpitched groups of one band
// that joined one note share their sub-bins, each holding its own part of
// a cell's amplitude, which add up again.
void addEntryAmplitudes(SliceEntry& into, const SliceEntry& from) {
    const int32_t count = std::min<int32_t>(into.componentCount, from.componentCount);
    for (int32_t c = 0; c < count; ++c) {
        into.components[c].amplitude += from.components[c].amplitude;
    }
}

}  // namespace

int16_t panFromPhasors(const LineFrame& frame) {
    if (gChannelPassCount < 3) {
        return 0;
    }
    const int32_t count = frame.componentCount <= 1 ? 1 : std::min<int32_t>(frame.componentCount, kComponentsPerLineFrame);
    double leftRe = 0.0, leftIm = 0.0, rightRe = 0.0, rightIm = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        const LineComponent& c = frame.components[i];
        leftRe += c.levelLeft * std::cos(c.phaseLeft);
        leftIm += c.levelLeft * std::sin(c.phaseLeft);
        rightRe += c.levelRight * std::cos(c.phaseRight);
        rightIm += c.levelRight * std::sin(c.phaseRight);
    }
    return panFromLevels(static_cast<float>(std::hypot(leftRe, leftIm)), static_cast<float>(std::hypot(rightRe, rightIm)));
}

void emitSliceEntries(AnalysisContext* context, int32_t firstKept, int32_t endKept) {
    const uint32_t passes = gChannelPassCount;
    for (int32_t i = 0; i < context->lineCount; ++i) {
        HarmonicLine& line = context->lines[i];
        if ((line.flags & kLineEnded) != 0 || line.frames == nullptr || line.frameCount == 0) {
            continue;
        }
        const int32_t window = analysisWindowFrames(line.kind, line.firstF0, context->mode);
        int32_t real = 0;
        for (int32_t f = 0; f < line.frameCount && real < window; ++f) {
            real += (line.frames[f].flags & (kLineFrameFilled | kLineFrameWeak)) == 0 ? 1 : 0;
        }
        if (real < window) {
            continue;
        }
        for (int32_t f = 0; f < line.frameCount; ++f) {
            const int32_t frame = line.startFrame + f;
            if (frame < firstKept) {
                continue;
            }
            if (frame >= endKept) {
                break;
            }
            const int32_t kept = frame - firstKept;
            if (kept >= context->keptFrameCount) {
                break;
            }
            uint32_t& count = context->keptEntryCounts[kept];
            if (count >= kMaxSliceEntriesPerFrame) {
                continue;
            }
            const LineFrame& source = line.frames[f];
            SliceEntry& entry = context->keptEntries[kept][count++];
            context->keptEntriesDirty[kept] = std::max(context->keptEntriesDirty[kept], count);
            entry = {};
            entry.componentCount = std::min<uint8_t>(source.componentCount, kComponentsPerLineFrame);
            for (int32_t c = 0; c < entry.componentCount; ++c) {
                const LineComponent& component = source.components[c];
                SliceComponent& out = entry.components[c];
                out.frequency = component.frequencyLeft;
                out.packedPhases = (packPhase(component.phaseLeft) & 0xFFFFu) |
                                   ((packPhase(component.phaseRight) & 0xFFFFu) << 16);
                out.amplitude = levelToAmplitude(lineComponentLevel(component, passes));
                // A partial the peak pass heard in one channel only stays on
                // that side: what the other channel measures at its frequency
                // is the leakage of that channel's own partials (a 440 Hz
                // tone on the left measures 33 dB down at 660 Hz), which a
                // render would put on the wrong side.
                if (passes <= 2) {
                    out.pan = 0;
                } else if (std::abs(source.pan) == kOneSidedPan) {
                    out.pan = source.pan;
                } else {
                    out.pan = panFromLevels(component.levelLeft, component.levelRight);
                }
            }
            entry.groupId = line.noteId != 0 ? line.noteId : line.groupId;
            entry.tag = line.tag;
            entry.f0 = line.kind == kLineKindPitched ? source.f0 : line.firstF0;
            entry.b = line.bSum;
            entry.bSettled = line.levelSum;
            entry.kind = line.kind;
            entry.harmonicNumber = line.harmonicNumber;
        }
        releaseHarmonicLine(context, &line);
    }
}

void storeSliceGroups(int32_t slice, const PreparedSliceGroup* groups, int32_t groupCount, const SliceEntry* entries) {
    if (gSliceStore == nullptr || slice < 0 || slice >= gSliceCount) {
        return;
    }
    AnalysisSlice& target = gSliceStore[slice];
    target.groupCount = 0;
    // The merge never prepares more than the slice holds.
    const int32_t n = std::min(groupCount, kMaxHarmonicGroupsPerSlice);
    for (int32_t g = 0; g < n; ++g) {
        const SliceEntry& head = entries[groups[g].head];
        SliceHarmonicGroup& group = target.groups[target.groupCount];
        std::memset(&group, 0, sizeof group);
        group.f0 = head.f0;
        group.b = head.bSettled;
        group.kind = head.kind;
        group.tag = head.tag;
        group.groupId = head.groupId;
        group.flags = groupFlagsFor(head.kind, head.tag);
        group.harmonicSlots = kMaxHarmonicsPerGroup;
        for (int32_t h = 0; h < kMaxHarmonicsPerGroup; ++h) {
            SliceHarmonic& harmonic = group.harmonics[h];
            const int32_t e = groups[g].harmonicEntries[h];
            if (e >= 0) {
                const SliceEntry& entry = entries[e];
                for (int32_t c = 0; c < entry.componentCount; ++c) {
                    harmonic.components[c] = entry.components[c];
                }
                harmonic.componentCount = entry.componentCount;
            } else {
                harmonic.componentCount = 1;
            }
            harmonic.harmonicNumber = (group.flags & kSliceGroupUnpitched) != 0 ? 0 : static_cast<uint8_t>(h + 1);
        }
        ++target.groupCount;
    }
}

void mergeBlockIntoSlices(AnalysisContext* context, int32_t firstKept, int32_t endKept) {
    const bool sectionBlock = context->section >= 0;
    const bool firstOfSection = context->blockIndex == context->sectionFirstBlock;
    if (sectionBlock && firstOfSection && context->blockIndex != 0) {
        return;
    }
    const bool join = !(sectionBlock && context->blockIndex == 0);
    const int32_t track = analysisTrack();
    if (track < 0) {
        return;
    }
    const int32_t windowStart =
        context->blockIndex * gBlockFrames + gRunStartFrame.load() - (firstOfSection ? 0 : gBlockFrames / 2);
    lockTrackData();
    gTracks[track].sliceFirstFrame = windowStart;
    gTracks[track].sliceEndFrame = windowStart;
    unlockTrackData();

    int32_t stored = 0;
    PreparedSliceGroup groups[kMaxHarmonicGroupsPerSlice];
    const int32_t frames = std::max(endKept - firstKept, 0);
    for (int32_t s = 0; s < frames && s < context->keptFrameCount; ++s) {
        SliceEntry* entries = context->keptEntries[s];
        const int32_t count = static_cast<int32_t>(context->keptEntryCounts[s]);
        int32_t groupCount = 0;
        for (int32_t e = 0; e < count; ++e) {
            SliceEntry& entry = entries[e];
            if ((entry.flags & kSliceEntryGrouped) != 0) {
                continue;
            }
            // An entry joins the group its group id started; a new id starts
            // a group while there is room, and is dropped after that.
            int32_t g = 0;
            while (g < groupCount && entries[groups[g].head].groupId != entry.groupId) {
                ++g;
            }
            if (g == groupCount) {
                if (groupCount == kMaxHarmonicGroupsPerSlice) {
                    continue;
                }
                groups[g].head = e;
                std::fill(std::begin(groups[g].harmonicEntries), std::end(groups[g].harmonicEntries), -1);
                ++groupCount;
            }
            if (entry.harmonicNumber >= 1 && entry.harmonicNumber <= kMaxHarmonicsPerGroup) {
                int32_t& slot = groups[g].harmonicEntries[entry.harmonicNumber - 1];
                if (slot >= 0 && entry.kind != kLineKindPitched && entries[slot].kind != kLineKindPitched) {
                    addEntryAmplitudes(entries[slot], entry);
                } else {
                    slot = e;
                }
            }
            entry.flags |= kSliceEntryGrouped;
        }
        storeSliceGroups(s, groups, groupCount, entries);
        if (s < gSliceCount) {
            ++stored;
        }
    }

    lockTrackData();
    gTracks[track].sliceEndFrame += stored;
    unlockTrackData();
    // The block's context frame j holds samples [j x hop, (j + 1) x hop)
    // of its first pass (the mix); slice s is context frame firstKept + s.
    BlockSamples samples;
    samples.samples = context->passSamples[0];
    samples.count = context->blockSampleCount;
    samples.firstFrame = windowStart - firstKept;
    samples.hop = gTracks[track].samplesPerFrame;
    samples.rate = gTracks[track].waveFormat.samplesPerSecond;
    samples.cutAtStart = sectionBlock && context->sectionFirstBlock > 0 &&
                         context->blockIndex == context->sectionFirstBlock + 1;
    buildNotesFromSlices(join, &samples);
    lockTrackData();
    TrackRecord& t = gTracks[track];
    if (!sectionBlock) {
        t.frameCount += stored;
    } else {
        t.frameCount = std::max(t.frameCount, t.sliceEndFrame);
    }
    unlockTrackData();
    if (!sectionBlock && context->lastBlock) {
        releaseSliceStore();
    }
}

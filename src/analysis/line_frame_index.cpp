// The frame index of a block's lines (the lines present in each frame, a
// group's lines together), the split of band groups at level jumps, the
// continuation of each frame's unpitched band groups into lines, and the
// band level around a frequency. Owns no globals; works on the worker's own
// context.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "analysis/analysis_lines.h"

namespace {

// Unpitched kinds that must be contiguous: never split, never bridged.
constexpr uint8_t kKindLowHit = 16;
constexpr uint8_t kKindLowHitHigh = 17;
constexpr uint8_t kKindSegment = 18;
constexpr uint8_t kKindWideHigh = 64;
// Level changes of a band group that start a new group: a rise of more than
// 7.5 dB to above 384. A new group is a new hit; a fall is none: the band
// levels of a decaying cymbal or open hat, noise, drop by more than 3 dB
// from one frame to the next time and again, and splitting there turned
// every decay into a row of hits.
constexpr float kRiseFactor = 2.3713737f;
constexpr float kRiseFloor = 384.0f;
// Columns of band groups a frame is built in (the slots of a band cell).
constexpr int32_t kBandGroupColumns = kBandCellSlots;

// These kinds get a gap allowance of 0 in continueBandGroups and are left out of the sums and
// splits in splitAtLevelRises.
bool contiguousKind(uint8_t kind) {
    return kind == kKindLowHit || kind == kKindLowHitHigh || kind == kKindSegment || kind == kKindWideHigh;
}

// Line slots a split or a new band group may take, up to most.
int32_t freeLineSlots(const AnalysisContext* c, int32_t most) {
    // Counts the unused end of the table plus ended lines within its used part, and stops once
    // most is reached. With 2 unused slots and most 8, six ended lines must turn up for the full
    // answer. The result tells how many slots there are but reserves none.
    int32_t free = std::min(most, kMaxLinesPerBlock - c->lineCount);
    for (int32_t s = 0; s < c->lineCount && free < most; ++s) {
        free += (c->lines[s].flags & kLineEnded) != 0 ? 1 : 0;
    }
    return std::min(free, most);
}

// Line slots of the band lines by (kind, harmonic number, tag) and by
// group id, in table order, so that a frame's groups find their lines
// without a walk over the whole table. Entries may go stale (a slot freed
// or reused): users check the line itself.
class BandLineSlots {
public:
    explicit BandLineSlots(const AnalysisContext* context) {
        for (int32_t s = 0; s < context->lineCount; ++s) {
            const HarmonicLine& line = context->lines[s];
            if (lineLive(line) && line.kind != kLineKindPitched) {
                add(line, s);
            }
        }
    }
    // A new line must be added once its kind, harmonic number, tag and group id are set, since the
    // lists are chosen by them. Nothing is taken out when a line ends.
    void add(const HarmonicLine& line, int32_t slot) {
        insertSorted(byKey_[key(line.kind, line.harmonicNumber, line.tag)], slot);
        insertSorted(byGroup_[line.groupId], slot);
    }
    const std::vector<int32_t>* withKey(uint8_t kind, uint8_t harmonicNumber, int32_t tag) const {
        const auto it = byKey_.find(key(kind, harmonicNumber, tag));
        return it != byKey_.end() ? &it->second : nullptr;
    }
    const std::vector<int32_t>* ofGroup(int32_t groupId) const {
        const auto it = byGroup_.find(groupId);
        return it != byGroup_.end() ? &it->second : nullptr;
    }

private:
    static uint64_t key(uint8_t kind, uint8_t harmonicNumber, int32_t tag) {
        // The tag fills bits 0 to 31, the harmonic number 32 to 39 and the kind 40 to 47: kind 16,
        // number 2, tag 5 give 0x100200000005. The cast to uint32_t keeps a negative tag from
        // spreading its sign into the upper fields.
        return (static_cast<uint64_t>(kind) << 40) | (static_cast<uint64_t>(harmonicNumber) << 32) |
               static_cast<uint32_t>(tag);
    }
    static void insertSorted(std::vector<int32_t>& slots, int32_t slot) {
        // Keeps the list ascending and free of duplicates, so a slot reused under the same key is
        // not visited twice and searches meet the lines in table order.
        const auto at = std::lower_bound(slots.begin(), slots.end(), slot);
        if (at == slots.end() || *at != slot) {
            slots.insert(at, slot);
        }
    }
    std::unordered_map<uint64_t, std::vector<int32_t>> byKey_;
    std::unordered_map<int32_t, std::vector<int32_t>> byGroup_;
};

}  // namespace

// Fills the index with either the pitched or the unpitched lines, not both. The entries are
// pointers into the line table and into each line's frame block, so the index must be built again
// once frame blocks are moved or freed.
TrackFrameIndex* buildTrackFrameIndex(AnalysisContext* context, bool unpitched) {
    TrackFrameIndex* index = context->frameIndex;
    if (index == nullptr) {
        return nullptr;
    }
    const int32_t frames = index->frameCount;
    // Clearing the counts is enough: pointers left from an earlier build lie beyond the new counts
    // and are not read.
    std::memset(index->counts, 0, sizeof(uint32_t) * static_cast<size_t>(frames));
    for (int32_t s = 0; s < context->lineCount; ++s) {
        HarmonicLine& line = context->lines[s];
        if (!lineLive(line) || (line.kind == kLineKindPitched) == unpitched) {
            continue;
        }
        const int32_t from = std::max<int32_t>(line.startFrame, 0);
        // The line is clipped to the indexed frames. One that starts at -3 with 10 frames is
        // entered in frames 0 to 6, and frame 0 takes its frames[3].
        const int32_t to = std::min<int32_t>(line.startFrame + line.frameCount, frames);
        for (int32_t i = from; i < to; ++i) {
            uint32_t& count = index->counts[i];
            // A full frame drops further lines, so when there are too many, those earlier in the
            // table are kept. The line is still tried in its other frames.
            if (count >= static_cast<uint32_t>(kMaxIndexEntriesPerFrame)) {
                continue;
            }
            // Each frame owns a fixed row of kMaxIndexEntriesPerFrame places. The widening comes
            // before the product so that it is not computed in 32 bits.
            const ptrdiff_t at = static_cast<ptrdiff_t>(i) * kMaxIndexEntriesPerFrame + count;
            index->lines[at] = &line;
            index->frames[at] = &line.frames[i - line.startFrame];
            ++count;
        }
    }
    // Pitched rows are put in order of f0, then group id, then harmonic number. Unpitched rows
    // stay in table order, where the lines of a group need not be neighbours.
    if (!unpitched) {
        std::vector<int32_t> order;
        std::vector<HarmonicLine*> lines;
        std::vector<LineFrame*> lineFrames;
        for (int32_t i = 0; i < frames; ++i) {
            const int32_t count = static_cast<int32_t>(index->counts[i]);
            if (count < 2) {
                continue;
            }
            HarmonicLine** rowLines = index->lines + static_cast<ptrdiff_t>(i) * kMaxIndexEntriesPerFrame;
            LineFrame** rowFrames = index->frames + static_cast<ptrdiff_t>(i) * kMaxIndexEntriesPerFrame;
            order.resize(static_cast<size_t>(count));
            for (int32_t k = 0; k < count; ++k) {
                order[static_cast<size_t>(k)] = k;
            }
            // An exchange sort until no swap keeps equal entries in table
            // order, as a stable sort does.
            std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
                if (rowFrames[a]->f0 != rowFrames[b]->f0) return rowFrames[a]->f0 < rowFrames[b]->f0;
                if (rowLines[a]->groupId != rowLines[b]->groupId) return rowLines[a]->groupId < rowLines[b]->groupId;
                return rowLines[a]->harmonicNumber < rowLines[b]->harmonicNumber;
            });
            // Lines and frames are two parallel arrays, so the order is sorted as indices and
            // applied to both. The copies are needed because writing in place would overwrite
            // entries still to be moved.
            lines.assign(rowLines, rowLines + count);
            lineFrames.assign(rowFrames, rowFrames + count);
            for (int32_t k = 0; k < count; ++k) {
                rowLines[k] = lines[static_cast<size_t>(order[static_cast<size_t>(k)])];
                rowFrames[k] = lineFrames[static_cast<size_t>(order[static_cast<size_t>(k)])];
            }
        }
    }
    return index;
}

namespace {

// Works frame by frame in rising order: sums the level of each group, stores the sum in the frames
// of its lines, compares it with the stored sums of earlier frames, and moves the rest of a group
// that rose to new lines under a new id. The index must have been built for the same sort of lines
// as pitched asks for; entries of the other sort would keep their old summed flags.
void splitAtLevelRises(AnalysisContext* context, int32_t firstFrame, int32_t endFrame, bool pitched) {
    TrackFrameIndex* index = context->frameIndex;
    if (index == nullptr) {
        return;
    }
    const uint32_t passes = context->passCount;
    for (int32_t s = 0; s < context->lineCount; ++s) {
        HarmonicLine& line = context->lines[s];
        if (!lineLive(line) || (line.kind == kLineKindPitched) != pitched) {
            continue;
        }
        for (int32_t f = 0; f < line.frameCount; ++f) {
            // The flag says that cost holds a group sum of this run. Flags left from an earlier
            // run would make entries be skipped and old costs be compared.
            line.frames[f].flags &= static_cast<uint8_t>(~kLineFrameSummed);
        }
    }
    const int32_t track = analysisTrack();
    const double period = track >= 0 ? gTracks[track].framePeriod : 0.0;
    // The 0.05 s in frames, at least one: a period of 0.01 gives 5, and 0.2 gives 0.25, which
    // rounds to 0 and is raised to 1. The look back below starts one frame earlier, so a line must
    // be older than that.
    const int32_t minimumAge = period > 0.0 ? std::max(1, static_cast<int32_t>(std::lround(0.05 / period))) : 1;
    const int32_t end = std::min(endFrame, index->frameCount);
    // The first entry of a group in a frame sums the whole group: one pass
    // over the frame gives every group's sum.
    std::unordered_map<int32_t, float> sums;
    for (int32_t a = std::max(firstFrame, 0); a < end; ++a) {
        HarmonicLine** rowLines = index->lines + static_cast<ptrdiff_t>(a) * kMaxIndexEntriesPerFrame;
        LineFrame** rowFrames = index->frames + static_cast<ptrdiff_t>(a) * kMaxIndexEntriesPerFrame;
        const int32_t count = static_cast<int32_t>(index->counts[a]);
        sums.clear();
        // The sums are complete before any group is judged, as the members of a group may be
        // scattered over the row.
        for (int32_t e = 0; e < count; ++e) {
            if (!contiguousKind(rowLines[e]->kind)) {
                sums[rowLines[e]->groupId] += lineFrameLevel(*rowFrames[e], passes);
            }
        }
        for (int32_t e = 0; e < count; ++e) {
            HarmonicLine* line = rowLines[e];
            // A set flag means that an earlier entry of the same group has already stored the sum
            // and judged the group in this frame.
            if ((rowFrames[e]->flags & kLineFrameSummed) != 0 || contiguousKind(line->kind)) {
                continue;
            }
            const int32_t groupId = line->groupId;
            const float sum = sums[groupId];
            for (int32_t k = e; k < count; ++k) {
                if (rowLines[k]->groupId == groupId) {
                    // Each member line gets the full sum of the group, so a later frame can look
                    // back through whichever line it meets first. This comes before the age test
                    // so that young frames can serve as the past of later ones.
                    rowFrames[k]->cost = sum;
                    rowFrames[k]->flags |= kLineFrameSummed;
                }
            }
            // Keeps the look back inside the line. With a minimum age of 5 and a start at frame
            // 10, frames up to 15 are passed over; frame 16 looks back to 11 at the furthest,
            // which is offset 1. It also keeps a group from splitting again right after a split,
            // because the copy starts at the split frame.
            if (a - line->startFrame <= minimumAge) {
                continue;
            }
            // A pitched group compares with the loudest of its previous
            // 0.05 s, not only the frame before: a sustained tone's summed
            // level flickers by more than 7.5 dB from one frame to the next,
            // while a new attack rises above all of its recent past. Frames
            // before the block's own are not summed here, so a group that
            // continues from the block before is judged once it has 0.05 s
            // of this block behind it.
            float p = 0.0f;
            bool known = true;
            for (int32_t back = 1; back <= (pitched ? minimumAge : 1); ++back) {
                const LineFrame& previous = line->frames[a - back - line->startFrame];
                known = known && (previous.flags & kLineFrameSummed) != 0;
                p = std::max(p, (previous.flags & kLineFrameSummed) != 0 ? previous.cost : 0.0f);
            }
            if (pitched && !known) {
                continue;
            }
            // The floor rules for quiet groups and the factor for loud ones. After a level of 100
            // the factor asks for 237, so the sum must exceed 384; after 200 it must exceed 474.
            const bool rise = sum > std::max(kRiseFactor * p, kRiseFloor);
            if (!rise || freeLineSlots(context, kMaxHarmonicsPerGroup) == 0) {
                continue;
            }
            // The id is taken once per rise, after the test for free slots, so that all parts
            // moved here form one new group.
            const int32_t newId = takeGroupId();
            int32_t taken = 0;
            for (int32_t k = e; k < count && taken < kMaxHarmonicsPerGroup; ++k) {
                HarmonicLine* old = rowLines[k];
                if (old->groupId != groupId) {
                    continue;
                }
                // With a start at 20, 30 frames and a split at 32, 12 frames stay in the old line
                // and 18 move. If either part would be empty, the line is left whole.
                const int32_t keep = a - old->startFrame;
                const int32_t moved = old->frameCount - keep;
                if (keep <= 0 || moved <= 0) {
                    continue;
                }
                HarmonicLine* copy = nullptr;
                // When no further split is possible, the lines split so far keep the new id and
                // the remaining ones stay in the old group.
                if (!splitHarmonicLineAt(context, old, a, newId, &copy)) {
                    break;
                }
                ++taken;
                if (copy == nullptr) {
                    continue;
                }
                // The index still points to the old line for the moved frames. Redirecting them
                // makes later frames of this run see the copy, with its new group id and start, as
                // the line they belong to. Frame f of the block is frame f - a of the copy.
                for (int32_t f = a; f < a + moved && f < index->frameCount; ++f) {
                    HarmonicLine** lines = index->lines + static_cast<ptrdiff_t>(f) * kMaxIndexEntriesPerFrame;
                    LineFrame** framesAt = index->frames + static_cast<ptrdiff_t>(f) * kMaxIndexEntriesPerFrame;
                    for (uint32_t x = 0; x < index->counts[f]; ++x) {
                        if (lines[x] == old) {
                            lines[x] = copy;
                            framesAt[x] = &copy->frames[f - a];
                        }
                    }
                }
            }
        }
    }
}

}  // namespace

// Needs an index built with unpitched true. Each sum is compared with that of the frame just
// before.
void splitTracksAtLevelJumps(AnalysisContext* context, int32_t firstFrame, int32_t endFrame) {
    splitAtLevelRises(context, firstFrame, endFrame, false);
}

// Needs an index built with unpitched false. Groups without a full 0.05 s of summed frames behind
// them are left alone.
void splitPitchedGroupsAtRises(AnalysisContext* context, int32_t firstFrame, int32_t endFrame) {
    splitAtLevelRises(context, firstFrame, endFrame, true);
}

// For each frame, in rising order, builds the band groups of every column, finds for each group
// the line it continues or opens new ones, and writes the frame into the member lines. Then it
// tidies lines that can no longer be continued. The order of frames matters, because a match
// depends on where a line ended.
void continueBandGroups(AnalysisContext* context) {
    // The band grid starts before the block by the history frames, while the frame groups start
    // with the block. With 8 history frames and a block from 100, frame 100 is grid row 8 but
    // group row 0.
    const int32_t gridFirst = context->firstFrame - gBandHistoryFrames;
    const int32_t largeCapacity = context->largePool.blockFrames;
    std::memset(context->frameGroupCounts, 0, sizeof(uint16_t) * static_cast<size_t>(context->candidateFrames));
    // Built once, before the first frame, and extended as lines are opened. Lines released at the
    // end of a frame stay listed, so the searches below test each line again.
    BandLineSlots lineSlots(context);
    for (int32_t i = context->firstFrame; i < context->endFrame; ++i) {
        const int32_t row = i - gridFirst;
        const int32_t groupRow = i - context->firstFrame;
        if (row < 0 || row >= context->bandGridFrames || groupRow >= context->candidateFrames) {
            continue;
        }
        BandCell* cells = context->bandGrid + static_cast<ptrdiff_t>(row) * kBandCellsPerFrame;
        const int32_t cellCount = context->bandCellCounts[row];
        FrameGroup* groups = context->frameGroups + static_cast<ptrdiff_t>(groupRow) * kMaxFrameGroupsPerFrame;
        // All columns build into the same group row, so the groups of one column must be turned
        // into lines before the next column overwrites them.
        for (int32_t column = 0; column < kBandGroupColumns; ++column) {
            int32_t groupCount = 0;
            buildBandGroups(cells, cellCount, groups, &groupCount, column, context->mode, context->passCount);
            context->frameGroupCounts[groupRow] = static_cast<uint16_t>(groupCount);
            for (int32_t g = 0; g < groupCount; ++g) {
                const FrameGroup& group = groups[g];
                int32_t strongest = -1;
                float largest = 0.0f;
                for (int32_t h = 0; h < kMaxHarmonicsPerGroup; ++h) {
                    const SpectralPeak& slot = group.harmonics[h].peak;
                    largest = std::max(largest, slot.level);
                    // Frequency 0 marks an empty slot, which cannot be the strongest. On equal
                    // levels the lower harmonic stays, so the choice, which is part of the search
                    // key, does not depend on chance.
                    if (slot.frequency != 0.0f && (strongest < 0 || slot.level > group.harmonics[strongest].peak.level)) {
                        strongest = h;
                    }
                }
                if (strongest < 0 || largest < 1.0f) {
                    continue;
                }
                const int32_t tag = std::bit_cast<int32_t>(group.spare);
                // The longest gap, in frames, that a group may bridge to reach its line; at 0 the
                // line must have ended in the frame just before.
                const int32_t allowance = contiguousKind(group.kind) ? 0 : gBlockFrames;
                const float strongestFrequency = group.harmonics[strongest].peak.frequency;
                HarmonicLine* found = nullptr;
                const std::vector<int32_t>* sameKey =
                    lineSlots.withKey(group.kind, static_cast<uint8_t>(strongest + 1), tag);
                // In the block's first frame, groups that may bridge gaps open new lines without a
                // search. The contiguous kinds may continue a line from before the block even
                // there.
                if (!(i == context->firstFrame && allowance > 0) && sameKey != nullptr) {
                    int32_t bestGap = 0;
                    for (int32_t s : *sameKey) {
                        HarmonicLine& line = context->lines[s];
                        // The key lists may name slots that were freed or reused, so all parts of
                        // the key are compared again. A line that starts in this very frame is
                        // excluded, which keeps groups of the same frame apart.
                        if (!lineLive(line) || line.kind != group.kind || line.harmonicNumber != strongest + 1 ||
                            line.tag != tag || line.startFrame >= i || line.frameCount == 0) {
                            continue;
                        }
                        // A line from 10 with 5 frames covers 10 to 14: at frame 15 the gap is 0,
                        // at 18 it is 3. A negative gap means the line already has this frame.
                        const int32_t gap = i - (line.startFrame + line.frameCount);
                        // The nearest line wins, and on equal gaps the one earlier in the table.
                        // The frequencies are compared exactly, which works because the lines
                        // store the peak's frequency unchanged. It is read from the last frame, so
                        // filled gap frames must carry a frequency too.
                        if (gap < 0 || gap > allowance || (found != nullptr && gap >= bestGap) ||
                            line.frames[line.frameCount - 1].components[0].frequencyLeft != strongestFrequency) {
                            continue;
                        }
                        found = &line;
                        bestGap = gap;
                        if (gap == 0) {
                            break;
                        }
                    }
                }
                HarmonicLine* members[kMaxHarmonicsPerGroup] = {};
                if (found == nullptr) {
                    int32_t slots = 0;
                    for (int32_t h = 0; h < kMaxHarmonicsPerGroup; ++h) {
                        slots += group.harmonics[h].peak.frequency != 0.0f ? 1 : 0;
                    }
                    // If fewer slots are free than the group has harmonics, the lowest harmonics
                    // get them, as the loop below runs upwards.
                    slots = std::min(slots, freeLineSlots(context, slots));
                    const int32_t id = takeGroupId();
                    for (int32_t h = 0; h < kMaxHarmonicsPerGroup && slots > 0; ++h) {
                        if (group.harmonics[h].peak.frequency == 0.0f) {
                            continue;
                        }
                        HarmonicLine* line = newHarmonicLine(context);
                        if (line == nullptr) {
                            break;
                        }
                        --slots;
                        line->frames = allocFrameBlock(context, largeCapacity);
                        if (line->frames == nullptr) {
                            // A line without frames is marked as ended, so freeLineSlots counts
                            // its slot as free. Members opened before it stay and are filled
                            // below.
                            line->flags |= kLineEnded;
                            break;
                        }
                        line->startFrame = static_cast<int16_t>(i);
                        line->kind = group.kind;
                        line->harmonicNumber = static_cast<uint8_t>(h + 1);
                        line->groupId = id;
                        line->firstF0 = group.fundamental;
                        line->tag = tag;
                        members[h] = line;
                        // Lets later frames find the line; the slot number is its distance from
                        // the start of the table.
                        lineSlots.add(*line, static_cast<int32_t>(line - context->lines));
                    }
                } else {
                    // The list cannot be missing: found came from a key list, and add enters a
                    // line in both maps at once.
                    for (int32_t s : *lineSlots.ofGroup(found->groupId)) {
                        HarmonicLine& line = context->lines[s];
                        // The number is checked before it is used as an index. If two live lines
                        // of the group share a harmonic number, the first in the table is taken.
                        if (lineLive(line) && line.groupId == found->groupId && line.harmonicNumber >= 1 &&
                            line.harmonicNumber <= kMaxHarmonicsPerGroup && members[line.harmonicNumber - 1] == nullptr) {
                            members[line.harmonicNumber - 1] = &line;
                        }
                    }
                }
                for (int32_t h = 0; h < kMaxHarmonicsPerGroup; ++h) {
                    HarmonicLine* line = members[h];
                    if (line == nullptr) {
                        continue;
                    }
                    const FrameGroupHarmonic& slot = group.harmonics[h];
                    float lastFrequency = 0.0f;
                    // Searches backwards for the last frequency other than 0. A member whose slot
                    // is empty in this frame then keeps its frequency, so it can still be matched
                    // later.
                    for (int32_t f = line->frameCount - 1; f >= 0 && lastFrequency == 0.0f; --f) {
                        lastFrequency = line->frames[f].components[0].frequencyLeft;
                    }
                    const int32_t capacity = frameBlockCapacity(context, line->frames);
                    // Writes the missing frames as well as the current one, because the frames of
                    // a line have no holes. A line that covers 10 to 14 and is continued at 18
                    // gets 15, 16 and 17 at level 0 and the measured levels at 18.
                    for (int32_t j = line->startFrame + line->frameCount; j <= i; ++j) {
                        const int32_t offset = j - line->startFrame;
                        // Frames beyond the block's capacity are dropped, so the line stops
                        // growing there.
                        if (offset < 0 || offset >= capacity) {
                            continue;
                        }
                        LineFrame& frame = line->frames[offset];
                        // The block may hold old data; zeroing sets the flags and all components
                        // not filled below.
                        std::memset(&frame, 0, sizeof frame);
                        frame.f0 = group.fundamental;
                        frame.pan = slot.peak.pan;
                        frame.componentCount = 1;
                        LineComponent& component = frame.components[0];
                        const int32_t cell = slot.contributors[0];
                        // Phases and levels come from the first contributing cell, whose index is
                        // checked because a slot need not have one. Without it the frame keeps a
                        // frequency but has level 0 and is not marked as resolved.
                        if (slot.peak.frequency != 0.0f && cell >= 0 && cell < cellCount) {
                            const BandCell& source = cells[cell];
                            component.frequencyLeft = component.frequencyRight = slot.peak.frequency;
                            component.phaseLeft = source.leftPhase;
                            component.phaseRight = source.rightPhase;
                            component.levelLeft = j == i ? source.slots[column].leftLevel : 0.0f;
                            component.levelRight = j == i ? source.slots[column].rightLevel : 0.0f;
                            frame.flags = kLineFrameResolved;
                        } else {
                            component.frequencyLeft = component.frequencyRight =
                                slot.peak.frequency != 0.0f ? slot.peak.frequency : lastFrequency;
                        }
                        line->frameCount = static_cast<uint16_t>(std::max(static_cast<int32_t>(line->frameCount), offset + 1));
                    }
                }
            }
        }
        for (int32_t s = 0; s < context->lineCount; ++s) {
            HarmonicLine& line = context->lines[s];
            if (!lineLive(line) || line.kind == kLineKindPitched) {
                continue;
            }
            const int32_t allowance = contiguousKind(line.kind) ? 0 : gBlockFrames;
            // A line is tidied only once it is out of reach. With allowance 0, a line of 5 frames
            // from 10 is kept up to frame 16 and handled at 17, where even the next frame could no
            // longer join it.
            if (line.startFrame + allowance + line.frameCount >= i - 1) {
                continue;
            }
            if (line.frameCount == 0) {
                releaseHarmonicLine(context, &line);
            } else if (line.frameCount <= kSmallFrameBlockFrames &&
                       frameBlockCapacity(context, line.frames) != kSmallFrameBlockFrames) {
                // Short finished lines move to a small block so that the large one can serve new
                // lines. The capacity test before this keeps a moved line from being copied again
                // in later frames. Without a small block the line keeps its large one. Pointers
                // into the old block are invalid after this.
                LineFrame* small = allocFrameBlock(context, kSmallFrameBlockFrames);
                if (small != nullptr) {
                    std::memcpy(small, line.frames, sizeof(LineFrame) * line.frameCount);
                    freeFrameBlock(context, line.frames);
                    line.frames = small;
                }
            }
        }
    }
}

// Takes the lower of the levels found on each side of the frequency, then the higher of the two
// sides. Frames of the lookahead are allowed, but those of the history before the block give 0.
float bandLevelAround(const AnalysisContext* context, int32_t frame, float frequency) {
    const int32_t row = frame - (context->firstFrame - gBandHistoryFrames);
    if (frame < context->firstFrame || frame >= context->endFrame + gLookaheadFrames || row < 0 ||
        row >= context->bandGridFrames) {
        return 0.0f;
    }
    const int32_t count = context->bandCellCounts[row];
    if (count == 0) {
        return 0.0f;
    }
    const BandCell* cells = context->bandGrid + static_cast<ptrdiff_t>(row) * kBandCellsPerFrame;
    const float d = gFrameBinWidth;
    float lower = -1.0f;
    float upper = -1.0f;
    for (int32_t k = 0; k < count; ++k) {
        const float centre = cells[k].frequency;
        const float level = cells[k].total;
        // The two windows overlap around the frequency. With d 10 and frequency 100, this side
        // takes centres from 85 to below 107.5 and the other those above 92.5 up to 115. Cells at
        // 90, 100 and 110 with levels 5, 8 and 3 give lower 5 and upper 3, so the result is 5. The
        // value -1 marks a side that has no cell yet.
        if (centre >= frequency - 1.5f * d && centre < frequency + 0.75f * d) {
            lower = lower < 0.0f ? level : std::min(lower, level);
        }
        if (centre > frequency - 0.75f * d && centre <= frequency + 1.5f * d) {
            upper = upper < 0.0f ? level : std::min(upper, level);
        }
    }
    return std::max(lower, upper);
}

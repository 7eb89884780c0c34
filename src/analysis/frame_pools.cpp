// The two pools of LineFrame blocks of a context, the line table's slots and
// the group id counter that every worker shares. Owns the counter.
#include <algorithm>
#include <cstring>

#include "analysis/analysis_pool.h"

namespace {

// Holds the last id handed out, not the next one.
int32_t gGroupIdCounter = 0;   // under gAnalysisIdMutex

// Half-open range test. A pool without storage contains nothing, so its null base never enters the
// arithmetic.
bool inPool(const FramePool& pool, const LineFrame* block) {
    return pool.frames != nullptr && block >= pool.frames &&
           block < pool.frames + static_cast<ptrdiff_t>(pool.blockCount) * pool.blockFrames;
}

}  // namespace

// Requests outside 1 to kSmallFrameBlockFrames, zero and negative ones included, go to the large
// pool. A full pool gives nullptr with no fallback to the other, and the block's old contents are
// not cleared.
LineFrame* allocFrameBlock(AnalysisContext* context, int32_t frames) {
    FramePool& pool = (frames >= 1 && frames <= kSmallFrameBlockFrames) ? context->smallPool : context->largePool;
    for (int32_t i = std::max(pool.lowestFree, 0); i < pool.blockCount; ++i) {
        if (pool.inUse[i] == 0) {
            pool.inUse[i] = 1;
            // lowestFree is a lower bound, not necessarily a free index. With a bound of 2 and
            // slot 5 the first free one, taking 5 moves the bound to 3, still at or below every
            // free slot.
            ++pool.lowestFree;
            return pool.frames + static_cast<ptrdiff_t>(i) * pool.blockFrames;
        }
    }
    return nullptr;
}

// Reserves nothing, it only counts, and stops as soon as count is reached. A count of zero or less
// gives true.
bool hasFreeLargeBlocks(const AnalysisContext* context, int32_t count) {
    const FramePool& pool = context->largePool;
    int32_t free = 0;
    for (int32_t i = std::max(pool.lowestFree, 0); i < pool.blockCount && free < count; ++i) {
        free += pool.inUse[i] == 0 ? 1 : 0;
    }
    return free >= count;
}

// A pointer that lies in neither pool is ignored.
void freeFrameBlock(AnalysisContext* context, LineFrame* block) {
    for (FramePool* pool : {&context->largePool, &context->smallPool}) {
        if (inPool(*pool, block)) {
            const int32_t index = static_cast<int32_t>((block - pool->frames) / pool->blockFrames);
            pool->inUse[index] = 0;
            pool->lowestFree = std::min(pool->lowestFree, index);
            return;
        }
    }
}

int32_t frameBlockCapacity(const AnalysisContext* context, const LineFrame* block) {
    return inPool(context->largePool, block) ? context->largePool.blockFrames : kSmallFrameBlockFrames;
}

// Reuses the first ended slot before growing the table. The memset drops any frames pointer, so a
// line's block must be released before its slot comes round again.
HarmonicLine* newHarmonicLine(AnalysisContext* context) {
    int32_t slot = -1;
    for (int32_t i = 0; i < context->lineCount; ++i) {
        if ((context->lines[i].flags & kLineEnded) != 0) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        if (context->lineCount >= kMaxLinesPerBlock) {
            return nullptr;
        }
        slot = context->lineCount++;
    }
    HarmonicLine* line = &context->lines[slot];
    std::memset(line, 0, sizeof *line);
    return line;
}

// Frames from at onwards move to a new line: start 100, 50 frames and at 120 leave 20 and move 30.
// False means no line slot was left. Without a free block the result is true, *moved stays null
// and old is unchanged.
bool splitHarmonicLineAt(AnalysisContext* context, HarmonicLine* old, int32_t at, int32_t newId,
                         HarmonicLine** moved) {
    *moved = nullptr;
    const int32_t keep = at - old->startFrame;
    const int32_t count = old->frameCount - keep;
    HarmonicLine* copy = newHarmonicLine(context);
    if (copy == nullptr) {
        return false;
    }
    LineFrame* block = allocFrameBlock(context, context->largePool.blockFrames);
    if (block == nullptr) {
        copy->flags |= kLineEnded;
        return true;
    }
    *copy = *old;
    // The struct copy shares old's block, so the pointer must be replaced before either line is
    // released.
    copy->frames = block;
    copy->startFrame = static_cast<int16_t>(at);
    copy->frameCount = static_cast<uint16_t>(count);
    copy->groupId = newId;
    copy->noteId = 0;
    std::memcpy(block, old->frames + keep, sizeof(LineFrame) * static_cast<size_t>(count));
    old->frameCount = static_cast<uint16_t>(keep);
    *moved = copy;
    return true;
}

void releaseHarmonicLine(AnalysisContext* context, HarmonicLine* line) {
    line->flags |= kLineEnded;
    if (line->frames != nullptr) {
        freeFrameBlock(context, line->frames);
    }
    // Cleared so that a second release cannot free a block that has since gone to another line.
    line->frames = nullptr;
}

int32_t takeGroupId() {
    gAnalysisIdMutex->lock();
    const int32_t id = ++gGroupIdCounter;
    gAnalysisIdMutex->unlock();
    return id;
}

// Ids restart at 1, so ids given out earlier can occur again.
void resetGroupIds() {
    gAnalysisIdMutex->lock();
    gGroupIdCounter = 0;
    gAnalysisIdMutex->unlock();
}

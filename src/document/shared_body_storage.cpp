// Body storage shared copy-on-write through one memory file per store.
#include "document/shared_body_storage.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include "document/note_body.h"

// A store is created, filled through moveBodyRecordsIntoStore and moveBodyBlocksIntoStore, sealed,
// and only then mapped again by mapSharedBodyView. Its fields have no lock, so one thread at a
// time may fill or seal it; the mutex below covers just the table of views.
struct SharedBodyStore {
    // Bodies whose blocks wait to be written, in store order.
    static constexpr int32_t kWaitingBodies = 32;
    int fd = -1;
    char* base = nullptr;     // the store's own view
    size_t capacity = 0;
    // Raised when a body is accepted, while written follows at the flush. The capacity test
    // against used therefore covers blocks still waiting, and a flush cannot run past the file.
    size_t used = 0;          // taken by written and waiting blocks
    size_t written = 0;       // file bytes written
    bool sealed = false;
    NoteBody* waiting[kWaitingBodies] = {};
    int32_t waitingCount = 0;
    // Blocks written into the file, kept for the next bodies of the fill.
    static constexpr int32_t kSpareBlocks = kWaitingBodies * 4;
    // These are ordinary heap blocks owned by the store until takeFillingStoreBlock hands one out
    // or freeSpareBlocks frees them.
    void* spare[kSpareBlocks] = {};
    size_t spareSizes[kSpareBlocks] = {};
    int32_t spareCount = 0;
    // The records and tracks of the store's bodies, one hold per piece.
    char* records = nullptr;
    size_t recordCapacity = 0;
    // Each move starts its copies here; the value advances only once the holds for them are taken.
    size_t recordsUsed = 0;
};

namespace {

constexpr size_t kBlockAlignment = 64;

// One mapped range. It is unmapped when holds reaches 0, so each block placed in it needs a hold
// of its own.
struct View {
    char* base;
    size_t length;
    int64_t holds;   // blocks of bodies in the view, and the store's or a caller's hold
};

// Guards gViews and every change of the count and the span. Indices into gViews are valid only
// while it is held, since a release moves the last entry into the gap.
std::mutex gViewsMutex;
View gViews[kMaxSharedBodyViews];
std::atomic<int32_t> gViewCount{0};
// The addresses all views span: a block outside is answered without the lock.
std::atomic<uintptr_t> gSpanLow{UINTPTR_MAX};
std::atomic<uintptr_t> gSpanHigh{0};

// The caller holds gViewsMutex.
void updateSpan() {
    // With no views these start values remain, an empty span that mayBeInView refuses for every
    // address.
    uintptr_t low = UINTPTR_MAX;
    uintptr_t high = 0;
    const int32_t count = gViewCount.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i) {
        low = std::min(low, reinterpret_cast<uintptr_t>(gViews[i].base));
        high = std::max(high, reinterpret_cast<uintptr_t>(gViews[i].base + gViews[i].length));
    }
    gSpanLow.store(low, std::memory_order_release);
    gSpanHigh.store(high, std::memory_order_release);
}

// A quick test that can only rule a block out: an address between two views passes too, and
// findView must then decide under the lock. A block whose view is held lies in the span both
// before and after an update, so it is not missed while another thread changes the bounds.
bool mayBeInView(const void* block) {
    const auto address = reinterpret_cast<uintptr_t>(block);
    return block != nullptr && address >= gSpanLow.load(std::memory_order_acquire) &&
           address < gSpanHigh.load(std::memory_order_acquire);
}

// The view holding block; the caller holds gViewsMutex.
int32_t findView(const void* block) {
    const auto* p = static_cast<const char*>(block);
    const int32_t count = gViewCount.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i) {
        if (p >= gViews[i].base && p < gViews[i].base + gViews[i].length) {
            return i;
        }
    }
    return -1;
}

// Registers a mapped view with one hold; false when the table is full.
bool addView(char* base, size_t length) {
    std::lock_guard<std::mutex> lock(gViewsMutex);
    const int32_t count = gViewCount.load(std::memory_order_relaxed);
    // The count read in createSharedBodyStore is only an early way out; this test under the lock
    // decides.
    if (count >= kMaxSharedBodyViews) {
        return false;
    }
    // The first hold belongs to whoever mapped the view and is given back through
    // releaseSharedBodyBlock.
    gViews[count] = View{base, length, 1};
    // The count goes up first because updateSpan reads it to include the new entry.
    gViewCount.store(count + 1, std::memory_order_release);
    updateSpan();
    return true;
}

size_t pageSize() {
    // The lower limit also covers a sysconf that fails with -1.
    static const size_t size = static_cast<size_t>(std::max(sysconf(_SC_PAGESIZE), 4096L));
    return size;
}

// Rounds up to a multiple of to: 100 to 64 gives 163 / 64 * 64 = 128, while 128 and 0 stay as they
// are.
size_t alignUp(size_t value, size_t to) { return (value + to - 1) / to * to; }

// Unmaps what lies past length of the view at base (both page multiples).
void shrinkView(char* base, size_t oldLength, size_t length) {
    if (length >= oldLength) {
        return;
    }
    munmap(base + length, oldLength - length);
    std::lock_guard<std::mutex> lock(gViewsMutex);
    // The entry is looked up again by address, as its index may have changed since it was added.
    const int32_t i = findView(base);
    if (i >= 0) {
        gViews[i].length = length;
    }
    updateSpan();
}

}  // namespace

SharedBodyStore* createSharedBodyStore(size_t capacity) {
    if (capacity < kSharedBodyStoreMinimumBytes ||
        gViewCount.load(std::memory_order_relaxed) >= kMaxSharedBodyViews) {
        return nullptr;
    }
    capacity = alignUp(capacity, pageSize());
    const int fd = memfd_create("zelt-note-bodies", MFD_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    // The file gets its full length before mapping, since touching a mapped page past the end of a
    // file raises SIGBUS. Pages take memory only once written.
    if (ftruncate(fd, static_cast<off_t>(capacity)) != 0) {
        close(fd);
        return nullptr;
    }
    // Private from the start: the file is written only through the store.
    void* base = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (base == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    auto* store = new (std::nothrow) SharedBodyStore;
    // When the view cannot be registered, everything made so far is undone and the caller gets
    // null.
    if (store == nullptr || !addView(static_cast<char*>(base), capacity)) {
        delete store;
        munmap(base, capacity);
        close(fd);
        return nullptr;
    }
    store->fd = fd;
    store->base = static_cast<char*>(base);
    store->capacity = capacity;
    return store;
}

namespace {

// The four blocks of a body in store order, and their sizes there.
struct BodyBlocks {
    // An absent block has a null pointer and size 0 and takes no place in the store. usable is
    // what the allocator really gave; sizes is that rounded up to the 64-byte alignment.
    void* blocks[4] = {};
    size_t usable[4] = {};
    size_t sizes[4] = {};
    size_t total = 0;
};

// The order here is the layout in the file. The flush and repointBody both rely on it, so the
// body's stores must not change between the write and the repointing. A block with 1000 usable
// bytes takes 1024.
BodyBlocks blocksOf(const NoteBody& body) {
    BodyBlocks b;
    b.blocks[0] = body.amplitudeStore;
    b.blocks[1] = body.phaseStore;
    b.blocks[2] = body.frequencyStore;
    b.blocks[3] = body.panningStore;
    for (int32_t i = 0; i < 4; ++i) {
        if (b.blocks[i] != nullptr) {
            // The whole allocation moves: in-place edits may use all of it.
            b.usable[i] = malloc_usable_size(b.blocks[i]);
            b.sizes[i] = alignUp(b.usable[i], kBlockAlignment);
            b.total += b.sizes[i];
        }
    }
    return b;
}

// Points the body and its harmonic records at the blocks' places from at.
void repointBody(NoteBody& body, const BodyBlocks& b, char* at) {
    // Entries stay null for absent blocks, so the stores set from them at the end become null as
    // well.
    char* moved[4] = {};
    for (int32_t i = 0; i < 4; ++i) {
        if (b.blocks[i] != nullptr) {
            moved[i] = at;
            at += b.sizes[i];
        }
    }
    // Finds which of the four old blocks a pointer lies in and keeps its byte distance from that
    // block's start: 128 bytes into the phase block stays 128 bytes into its new place. A pointer
    // into none of them is left alone.
    const auto rebase = [&](auto*& pointer) {
        if (pointer == nullptr) {
            return;
        }
        const auto* p = reinterpret_cast<const char*>(pointer);
        for (int32_t i = 0; i < 4; ++i) {
            const auto* from = static_cast<const char*>(b.blocks[i]);
            if (from != nullptr && p >= from && p < from + b.usable[i]) {
                pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(
                    moved[i] + (p - from));
                return;
            }
        }
    };
    // Only the records in harmonicBlock are walked, so harmonic arrays kept elsewhere must not
    // point into these blocks.
    for (int32_t h = 0; h < body.harmonicBlockCount; ++h) {
        HarmonicArrays& arrays = body.harmonicBlock[h];
        rebase(arrays.amplitudes);
        rebase(arrays.phasePairs);
        rebase(arrays.frequencies);
        rebase(arrays.pannings);
    }
    body.amplitudeStore = reinterpret_cast<uint16_t*>(moved[0]);
    body.phaseStore = reinterpret_cast<uint32_t*>(moved[1]);
    body.frequencyStore = reinterpret_cast<float*>(moved[2]);
    body.panningStore = reinterpret_cast<int16_t*>(moved[3]);
}

// Writes all of the vectors at offset; false on a failed write.
bool writeAll(int fd, iovec* vectors, int32_t count, off_t offset) {
    while (count > 0) {
        // pwritev may write less than asked, so the loop drops finished vectors and trims the one
        // cut in the middle. With vectors of 100 and 50 bytes and 120 written, the first goes and
        // the second continues at byte 20 with 30 left. The caller's vectors are changed by this.
        const ssize_t written = pwritev(fd, vectors, count, offset);
        // A result of 0 counts as failure too; otherwise the loop could repeat without progress.
        if (written <= 0) {
            return false;
        }
        offset += written;
        auto left = static_cast<size_t>(written);
        while (count > 0 && left >= vectors->iov_len) {
            left -= vectors->iov_len;
            ++vectors;
            --count;
        }
        if (count > 0) {
            vectors->iov_base = static_cast<char*>(vectors->iov_base) + left;
            vectors->iov_len -= left;
        }
    }
    return true;
}

// Source of the padding behind blocks. The padding is always shorter than one alignment step, so
// 64 zeros are enough.
const char kZeros[kBlockAlignment] = {};

// Writes the waiting bodies' blocks into the file; the bodies move to their
// places in the view once written. After a failed write they keep their own.
void flushSharedBodyStore(SharedBodyStore* store) {
    if (store->waitingCount == 0) {
        return;
    }
    // Each body needs at most four blocks with a padding each, 8 vectors, so a full batch has 256,
    // within the 1024 Linux accepts in one call.
    iovec vectors[SharedBodyStore::kWaitingBodies * 8];
    int32_t count = 0;
    size_t bytes = 0;
    for (int32_t w = 0; w < store->waitingCount; ++w) {
        const BodyBlocks b = blocksOf(*store->waiting[w]);
        for (int32_t i = 0; i < 4; ++i) {
            if (b.blocks[i] == nullptr) {
                continue;
            }
            vectors[count++] = iovec{b.blocks[i], b.usable[i]};
            // The padding keeps the file in step with sizes; without it the next block would land
            // ahead of the place repointBody computes.
            if (b.sizes[i] > b.usable[i]) {
                vectors[count++] = iovec{const_cast<char*>(kZeros), b.sizes[i] - b.usable[i]};
            }
            bytes += b.sizes[i];
        }
    }
    const bool written = writeAll(store->fd, vectors, count, static_cast<off_t>(store->written));
    // The view maps the file from offset 0, so a block's offset in the file is also its offset in
    // the view.
    char* at = store->base + store->written;
    int64_t holds = 0;
    for (int32_t w = 0; written && w < store->waitingCount; ++w) {
        NoteBody& body = *store->waiting[w];
        const BodyBlocks b = blocksOf(body);
        repointBody(body, b, at);
        at += b.total;
        for (int32_t i = 0; i < 4; ++i) {
            if (b.blocks[i] == nullptr) {
                continue;
            }
            // The old heap copies are no longer referenced once the body points into the view.
            // They are kept for reuse while there is room, which spares the allocator the same
            // sizes again.
            if (store->spareCount < SharedBodyStore::kSpareBlocks) {
                store->spare[store->spareCount] = b.blocks[i];
                store->spareSizes[store->spareCount++] = b.usable[i];
            } else {
                std::free(b.blocks[i]);
            }
            ++holds;
        }
    }
    // Counted after a failed write as well, because used already includes these bytes. The range
    // stays unused, and the next batch starts behind it.
    store->written += bytes;
    store->waitingCount = 0;
    // One hold per moved block, taken in one call. The view thus outlives the store's own hold for
    // as long as a body still uses a block.
    if (holds > 0) {
        (void)holdSharedBodyBlock(store->base, holds);
    }
}

}  // namespace

namespace {

void freeSpareBlocks(SharedBodyStore* store) {
    for (int32_t i = 0; i < store->spareCount; ++i) {
        std::free(store->spare[i]);
    }
    store->spareCount = 0;
}

// The innermost scope of this thread; other threads filling their own stores are not affected.
thread_local SharedBodyStoreFillScope* tFillScope = nullptr;

}  // namespace

// Scopes nest and must end in reverse order, as each restores the one before it. A scope with a
// null store hides an outer one, so no spare blocks are handed out inside it.
SharedBodyStoreFillScope::SharedBodyStoreFillScope(SharedBodyStore* store)
    : mOuter(tFillScope), mStore(store) {
    tFillScope = this;
}

SharedBodyStoreFillScope::~SharedBodyStoreFillScope() { tFillScope = mOuter; }

// Hands out a zeroed spare block of the store this thread is filling. The block is heap memory and
// belongs to the caller from then on; null means the caller has to allocate for itself.
void* takeFillingStoreBlock(size_t bytes) {
    SharedBodyStore* store = tFillScope != nullptr ? tFillScope->mStore : nullptr;
    if (store == nullptr || bytes == 0) {
        return nullptr;
    }
    // The newest spare of a fitting size, no more than twice what is asked.
    for (int32_t i = store->spareCount - 1; i >= 0; --i) {
        const size_t size = store->spareSizes[i];
        // A request for 1000 bytes accepts spares of 1000 to 2001. The upper limit matters because
        // blocksOf later stores the whole allocation, so an oversized spare would waste room in
        // the file.
        if (size < bytes || size / 2 > bytes) {
            continue;
        }
        void* block = store->spare[i];
        // The last entry fills the gap, so the list stays dense but is only roughly in order of
        // age.
        --store->spareCount;
        store->spare[i] = store->spare[store->spareCount];
        store->spareSizes[i] = store->spareSizes[store->spareCount];
        // Clears the whole usable size, not just the bytes asked for, since the flush writes all
        // of it to the file.
        std::memset(block, 0, size);
        return block;
    }
    return nullptr;
}

namespace {

constexpr size_t kRecordAlignment = 16;

// The record, tracks and harmonic records of a body in the order they are
// placed, each with the whole of its allocation.
struct RecordPieces {
    void* pieces[4] = {};
    size_t sizes[4] = {};
    size_t total = 0;
};

// The body's own record comes first, so moved[0] in moveBodyRecordsIntoStore is always set; absent
// tracks or harmonic records take no room.
RecordPieces recordPiecesOf(NoteBody* body) {
    RecordPieces r;
    r.pieces[0] = body;
    r.pieces[1] = body->pitchTrack;
    r.pieces[2] = body->formantTrack;
    r.pieces[3] = body->harmonicBlock;
    for (int32_t i = 0; i < 4; ++i) {
        if (r.pieces[i] != nullptr) {
            r.sizes[i] = alignUp(std::max(malloc_usable_size(r.pieces[i]), kRecordAlignment),
                                 kRecordAlignment);
            r.total += r.sizes[i];
        }
    }
    return r;
}

}  // namespace

// An upper estimate for sizing reserveSharedBodyRecords: both tracks are counted even if one is
// absent, and each piece gets 16 bytes extra before rounding. A piece of 100 bytes counts as 128.
size_t bodyRecordBytes(const NoteBody* body) {
    if (body == nullptr) {
        return 0;
    }
    const auto piece = [](size_t bytes) {
        // Room for what the allocator rounds up.
        return alignUp(std::max(bytes, kRecordAlignment) + kRecordAlignment, kRecordAlignment);
    };
    const auto values = static_cast<size_t>(std::max(body->valueCount(), 1));
    return piece(sizeof(NoteBody)) + 2 * piece(values * sizeof(float)) +
           piece(sizeof(HarmonicArrays) * std::max<size_t>(body->harmonicBlockCount, 1));
}

// Can be done once per store and only before sealing. On false moveBodyRecordsIntoStore leaves
// bodies in their own allocations.
bool reserveSharedBodyRecords(SharedBodyStore* store, size_t bytes) {
    if (store == nullptr || store->sealed || store->records != nullptr || bytes == 0) {
        return false;
    }
    bytes = alignUp(bytes, pageSize());
    // Anonymous memory, not the store's file: views from mapSharedBodyView therefore contain the
    // blocks but none of these records.
    void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        return false;
    }
    if (!addView(static_cast<char*>(base), bytes)) {
        munmap(base, bytes);
        return false;
    }
    // Faulted in by one call: page by page, the first touches of many fresh
    // pages cost far more than the copies written into them.
#ifdef MADV_POPULATE_WRITE
    (void)madvise(base, bytes, MADV_POPULATE_WRITE);
#endif
    store->records = static_cast<char*>(base);
    store->recordCapacity = bytes;
    return true;
}

// Returns the body's new address, or the same body untouched when it cannot move. After a move the
// old address is freed, so the caller must replace every pointer to it. Records must move before
// moveBodyBlocksIntoStore takes the body, because the waiting list keeps the address it was given.
NoteBody* moveBodyRecordsIntoStore(SharedBodyStore* store, NoteBody* body) {
    if (store == nullptr || store->sealed || store->records == nullptr || body == nullptr ||
        body->voices != nullptr || body->synthVoice != nullptr || body->preEffectCopy != nullptr) {
        return body;
    }
    // Only a body whose harmonics are all slices of its block moves.
    for (int32_t h = 0; h < kMaxHarmonics; ++h) {
        const HarmonicArrays* arrays = body->harmonics[h];
        if (arrays != nullptr && (body->harmonicBlock == nullptr || arrays < body->harmonicBlock ||
                                  arrays >= body->harmonicBlock + body->harmonicBlockCount)) {
            return body;
        }
    }
    RecordPieces r = recordPiecesOf(body);
    for (const void* piece : r.pieces) {
        if (piece != nullptr && isSharedBodyBlock(piece)) {
            return body;
        }
    }
    if (store->recordsUsed + r.total > store->recordCapacity) {
        return body;
    }
    char* moved[4] = {};
    char* at = store->records + store->recordsUsed;
    int64_t holds = 0;
    for (int32_t i = 0; i < 4; ++i) {
        if (r.pieces[i] != nullptr) {
            moved[i] = at;
            std::memcpy(at, r.pieces[i], malloc_usable_size(r.pieces[i]));
            at += r.sizes[i];
            ++holds;
        }
    }
    // The holds come before anything is freed. If they fail the original is still whole, and the
    // next move overwrites the copied bytes.
    if (!holdSharedBodyBlock(store->records, holds)) {
        return body;
    }
    store->recordsUsed += r.total;
    auto* copy = reinterpret_cast<NoteBody*>(moved[0]);
    copy->pitchTrack = reinterpret_cast<float*>(moved[1]);
    copy->formantTrack = reinterpret_cast<float*>(moved[2]);
    auto* block = reinterpret_cast<HarmonicArrays*>(moved[3]);
    // The copied pointers still refer to the old block, so each is turned into an index there and
    // applied to the new one: entry 3 stays entry 3. This needs the old body and its block, which
    // are freed only afterwards.
    for (HarmonicArrays*& arrays : copy->harmonics) {
        if (arrays != nullptr) {
            arrays = block + (arrays - body->harmonicBlock);
        }
    }
    copy->harmonicBlock = block;
    // Piece 0 is the body itself and is freed separately below.
    for (int32_t i = 1; i < 4; ++i) {
        std::free(r.pieces[i]);
    }
    std::free(body);
    return copy;
}

// True means accepted, not yet moved. The blocks stay where they are until 32 bodies wait or the
// store is sealed; until then the body must not be freed or moved, nor its blocks replaced.
bool moveBodyBlocksIntoStore(SharedBodyStore* store, NoteBody* body) {
    if (store == nullptr || store->sealed || body == nullptr) {
        return false;
    }
    const void* blocks[4] = {body->amplitudeStore, body->phaseStore, body->frequencyStore,
                             body->panningStore};
    // Comes before blocksOf, because malloc_usable_size and free may be used only on heap blocks,
    // not on places inside a view.
    for (const void* block : blocks) {
        if (block != nullptr && isSharedBodyBlock(block)) {
            return false;
        }
    }
    const BodyBlocks b = blocksOf(*body);
    if (b.total == 0 || store->used + b.total > store->capacity) {
        return false;
    }
    store->used += b.total;
    store->waiting[store->waitingCount++] = body;
    // Flushing as soon as the list is full keeps the next append within the array.
    if (store->waitingCount == SharedBodyStore::kWaitingBodies) {
        flushSharedBodyStore(store);
    }
    return true;
}

// Ends the filling: the last partial batch is written, and from here on the move functions refuse
// bodies. A second call does nothing.
void sealSharedBodyStore(SharedBodyStore* store) {
    if (store == nullptr || store->sealed) {
        return;
    }
    flushSharedBodyStore(store);
    freeSpareBlocks(store);
    store->sealed = true;
    // The unfilled rest goes, so that views map only what holds blocks.
    const size_t filled = std::max(alignUp(store->written, pageSize()), pageSize());
    // At least one page remains, since a mapping of length 0 is an error. With 4096-byte pages,
    // 10000 written bytes keep 12288, and an empty store keeps 4096.
    if (filled < store->capacity) {
        // The view is cut before the file, so that no mapped page lies past the file's end. The
        // new capacity is also the length mapSharedBodyView maps.
        shrinkView(store->base, store->capacity, filled);
        store->capacity = filled;
        (void)ftruncate(store->fd, static_cast<off_t>(filled));
    }
    if (store->records != nullptr) {
        const size_t kept = std::max(alignUp(store->recordsUsed, pageSize()), pageSize());
        shrinkView(store->records, store->recordCapacity, kept);
        store->recordCapacity = std::min(store->recordCapacity, kept);
    }
}

// Maps the sealed file once more. Adding offset to an address in the store's view gives the same
// block in the new one; a store view at 0x10000000 and a new one at 0x50000000 give 0x40000000.
// Both are private, so the new view shows the blocks as written to the file, not edits made later
// in another view. The caller owns one hold, returned by passing *hold to releaseSharedBodyBlock,
// and takes further holds for bodies it points there.
bool mapSharedBodyView(SharedBodyStore* store, ptrdiff_t* offset, void** hold) {
    if (store == nullptr || !store->sealed || store->fd < 0) {
        return false;
    }
    void* base = mmap(nullptr, store->capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE, store->fd, 0);
    if (base == MAP_FAILED) {
        return false;
    }
    if (!addView(static_cast<char*>(base), store->capacity)) {
        munmap(base, store->capacity);
        return false;
    }
    *offset = static_cast<char*>(base) - store->base;
    *hold = base;
    return true;
}

// Tells whether block lies in the written part of the store's own view. Blocks still waiting are
// on the heap and give false, as do records and addresses in other views.
bool sharedBodyStoreHolds(const SharedBodyStore* store, const void* block) {
    const auto* p = static_cast<const char*>(block);
    return store != nullptr && p >= store->base && p < store->base + store->written;
}

// Gives up only the store's own holds. Views with bodies still in them stay mapped until their
// last block is released, and bodies still waiting keep their heap blocks.
void releaseSharedBodyStore(SharedBodyStore* store) {
    if (store == nullptr) {
        return;
    }
    freeSpareBlocks(store);
    (void)releaseSharedBodyBlock(store->base);
    if (store->records != nullptr) {
        (void)releaseSharedBodyBlock(store->records);
    }
    // Closing the file does not end its mappings; the memory stays until the last view is
    // unmapped.
    close(store->fd);
    delete store;
}

// Adds count holds to the view containing block; false means the block is in no view. The caller
// must already have a hold there, or the view could vanish before the lock is taken.
bool holdSharedBodyBlock(const void* block, int64_t count) {
    if (!mayBeInView(block)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(gViewsMutex);
    const int32_t i = findView(block);
    if (i < 0) {
        return false;
    }
    gViews[i].holds += count;
    return true;
}

// Gives back one hold and unmaps the view with the last one. False means the block is in no view
// and nothing was released, so its owner still has to free it; after true it must not be freed.
bool releaseSharedBodyBlock(void* block) {
    if (!mayBeInView(block)) {
        return false;
    }
    View gone{};
    {
        std::lock_guard<std::mutex> lock(gViewsMutex);
        const int32_t i = findView(block);
        if (i < 0) {
            return false;
        }
        if (--gViews[i].holds > 0) {
            return true;
        }
        gone = gViews[i];
        const int32_t count = gViewCount.load(std::memory_order_relaxed);
        // The last entry fills the gap, which also works when the removed view is the last one.
        gViews[i] = gViews[count - 1];
        gViewCount.store(count - 1, std::memory_order_release);
        updateSpan();
    }
    // The entry left the table before this call. Once unmapped, the range can be handed out again,
    // and a new view there must not meet the old entry. Working on the copy also keeps the system
    // call outside the lock.
    munmap(gone.base, gone.length);
    return true;
}

bool isSharedBodyBlock(const void* block) {
    if (!mayBeInView(block)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(gViewsMutex);
    return findView(block) >= 0;
}

// A momentary value that other threads may change at once. It counts block views, record areas and
// the extra mappings alike.
int32_t sharedBodyViewCount() { return gViewCount.load(std::memory_order_acquire); }

// Body storage shared copy-on-write through one memory file per store.
#include "document/shared_body_storage.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "document/note_body.h"

struct SharedBodyStore {
    int fd = -1;
    char* base = nullptr;     // the store's own view
    size_t capacity = 0;
    size_t used = 0;
    bool sealed = false;
};

namespace {

constexpr size_t kBlockAlignment = 64;

struct View {
    char* base;
    size_t length;
    int64_t holds;   // blocks of bodies in the view, and the store's or a caller's hold
};

std::mutex gViewsMutex;
View gViews[kMaxSharedBodyViews];
std::atomic<int32_t> gViewCount{0};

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
    if (count >= kMaxSharedBodyViews) {
        return false;
    }
    gViews[count] = View{base, length, 1};
    gViewCount.store(count + 1, std::memory_order_release);
    return true;
}

size_t pageSize() {
    static const size_t size = static_cast<size_t>(std::max(sysconf(_SC_PAGESIZE), 4096L));
    return size;
}

size_t alignUp(size_t value, size_t to) { return (value + to - 1) / to * to; }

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
    if (ftruncate(fd, static_cast<off_t>(capacity)) != 0) {
        close(fd);
        return nullptr;
    }
    void* base = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    auto* store = new (std::nothrow) SharedBodyStore;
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

bool moveBodyBlocksIntoStore(SharedBodyStore* store, NoteBody* body) {
    if (store == nullptr || store->sealed || body == nullptr) {
        return false;
    }
    void* blocks[4] = {body->amplitudeStore, body->phaseStore, body->frequencyStore,
                       body->panningStore};
    size_t usable[4] = {};
    size_t sizes[4] = {};
    size_t total = 0;
    for (int32_t i = 0; i < 4; ++i) {
        if (blocks[i] == nullptr) {
            continue;
        }
        if (isSharedBodyBlock(blocks[i])) {
            return false;
        }
        // The whole allocation moves: in-place edits may use all of it.
        usable[i] = malloc_usable_size(blocks[i]);
        sizes[i] = alignUp(usable[i], kBlockAlignment);
        total += sizes[i];
    }
    if (total == 0 || store->used + total > store->capacity) {
        return false;
    }
    char* moved[4] = {};
    int64_t holds = 0;
    for (int32_t i = 0; i < 4; ++i) {
        if (blocks[i] == nullptr) {
            continue;
        }
        moved[i] = store->base + store->used;
        std::memcpy(moved[i], blocks[i], usable[i]);
        store->used += sizes[i];
        ++holds;
    }
    // The harmonic records follow their blocks.
    const auto rebase = [&](auto*& pointer) {
        if (pointer == nullptr) {
            return;
        }
        const auto* p = reinterpret_cast<const char*>(pointer);
        for (int32_t i = 0; i < 4; ++i) {
            const auto* from = static_cast<const char*>(blocks[i]);
            if (from != nullptr && p >= from && p < from + usable[i]) {
                pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(
                    moved[i] + (p - from));
                return;
            }
        }
    };
    for (int32_t h = 0; h < body->harmonicBlockCount; ++h) {
        HarmonicArrays& arrays = body->harmonicBlock[h];
        rebase(arrays.amplitudes);
        rebase(arrays.phasePairs);
        rebase(arrays.frequencies);
        rebase(arrays.pannings);
    }
    body->amplitudeStore = reinterpret_cast<uint16_t*>(moved[0]);
    body->phaseStore = reinterpret_cast<uint32_t*>(moved[1]);
    body->frequencyStore = reinterpret_cast<float*>(moved[2]);
    body->panningStore = reinterpret_cast<int16_t*>(moved[3]);
    for (void* block : blocks) {
        std::free(block);
    }
    (void)holdSharedBodyBlock(store->base, holds);
    return true;
}

void sealSharedBodyStore(SharedBodyStore* store) {
    if (store == nullptr || store->sealed) {
        return;
    }
    // The same addresses, now private: what was written stays readable. The
    // unfilled rest goes, so that views map only what holds blocks.
    const size_t filled = std::max(alignUp(store->used, pageSize()), pageSize());
    void* base = mmap(store->base, filled, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED,
                      store->fd, 0);
    store->sealed = base == store->base;
    if (store->sealed && filled < store->capacity) {
        munmap(store->base + filled, store->capacity - filled);
        {
            std::lock_guard<std::mutex> lock(gViewsMutex);
            const int32_t i = findView(store->base);
            if (i >= 0) {
                gViews[i].length = filled;
            }
        }
        store->capacity = filled;
        (void)ftruncate(store->fd, static_cast<off_t>(filled));
    }
}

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

bool sharedBodyStoreHolds(const SharedBodyStore* store, const void* block) {
    const auto* p = static_cast<const char*>(block);
    return store != nullptr && p >= store->base && p < store->base + store->used;
}

void releaseSharedBodyStore(SharedBodyStore* store) {
    if (store == nullptr) {
        return;
    }
    (void)releaseSharedBodyBlock(store->base);
    close(store->fd);
    delete store;
}

bool holdSharedBodyBlock(const void* block, int64_t count) {
    if (block == nullptr || gViewCount.load(std::memory_order_acquire) == 0) {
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

bool releaseSharedBodyBlock(void* block) {
    if (block == nullptr || gViewCount.load(std::memory_order_acquire) == 0) {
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
        gViews[i] = gViews[count - 1];
        gViewCount.store(count - 1, std::memory_order_release);
    }
    munmap(gone.base, gone.length);
    return true;
}

bool isSharedBodyBlock(const void* block) {
    if (block == nullptr || gViewCount.load(std::memory_order_acquire) == 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(gViewsMutex);
    return findView(block) >= 0;
}

int32_t sharedBodyViewCount() { return gViewCount.load(std::memory_order_acquire); }

// Heap buffers with their size in front, and Mem's table of live blocks.
#include "utils/mem.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "utils/exceptions.h"

namespace {

// A block is the size header followed by the caller's bytes.
constexpr size_t kHeader = 16;

// Steps back from the caller's address to the start of the allocation, the address that realloc
// and free need. data must be non-null and come from withSize.
unsigned char* blockOf(void* data) { return static_cast<unsigned char*>(data) - kHeader; }
int32_t storedSize(void* data) {
    int32_t size = 0;
    std::memcpy(&size, blockOf(data), sizeof size);
    return size;
}
// Stores the size in the first 4 bytes and returns the address just after the header: a block at
// 0x1000 gives 0x1010.
void* withSize(void* block, int32_t size) {
    std::memcpy(block, &size, sizeof size);
    return static_cast<unsigned char*>(block) + kHeader;
}

bool reallocate(void** variable, int64_t size) {
    if (size < 0 || size > INT32_MAX) {
        return false;
    }
    void* old = *variable != nullptr ? blockOf(*variable) : nullptr;
    // With no old block realloc acts as malloc. If it fails, the old block and the caller's
    // variable stay valid. Added bytes are uninitialised.
    void* block = std::realloc(old, kHeader + static_cast<size_t>(size));
    if (block == nullptr) {
        return false;
    }
    *variable = withSize(block, static_cast<int32_t>(size));
    return true;
}

struct MemBlock {
    std::vector<unsigned char> bytes;
    int32_t locks = 0;
};

// Handles count up from 1, which keeps 0 free for "none", and a freed handle's number is not put
// back into use. Map entries do not move, so a locked block's address survives other insertions
// and removals.
struct MemTable {
    std::mutex mutex;
    std::map<MemHandle, MemBlock> blocks;
    MemHandle next = 1;
};

MemTable& table() {
    static MemTable t;
    return t;
}

}  // namespace

// The variable is cleared without freeing, so it must not own a block on entry. Size 0 still
// yields a non-null buffer.
bool allocBufferRaw(void** variable, int32_t size) {
    *variable = nullptr;
    if (size < 0) {
        return false;
    }
    void* block = std::malloc(kHeader + static_cast<size_t>(size));
    if (block == nullptr) {
        return false;
    }
    *variable = withSize(block, size);
    return true;
}

void freeBufferRaw(void** variable) {
    if (*variable != nullptr) {
        std::free(blockOf(*variable));
        *variable = nullptr;
    }
}

int32_t bufferSizeRaw(void* const* variable) { return *variable != nullptr ? storedSize(*variable) : 0; }

bool growBufferRaw(void** variable, int32_t n) {
    if (n < 0) {
        return false;
    }
    // The sum is 64-bit so overflow is refused, not wrapped: 2147483640 + 100 exceeds INT32_MAX,
    // and the buffer stays unchanged.
    return reallocate(variable, int64_t{bufferSizeRaw(variable)} + n);
}

bool resizeBufferRaw(void** variable, int32_t n) { return reallocate(variable, n); }

bool insertGapRaw(void** variable, int32_t position, int32_t n) {
    // The size must be read before growing, which rewrites the header.
    const int32_t oldSize = bufferSizeRaw(variable);
    if (position < 0 || !growBufferRaw(variable, n)) {
        return false;
    }
    if (position < oldSize) {
        auto* bytes = static_cast<unsigned char*>(*variable);
        // With 10 bytes, position 4 and n 3, bytes 4-9 move to 7-12. The gap's bytes are not
        // cleared. At or past the old end nothing moves.
        std::memmove(bytes + position + n, bytes + position, static_cast<size_t>(oldSize - position));
    }
    return true;
}

bool isHeapHealthy() { return heapCheck() == kHeapOk; }

MemHandle Mem::Alloc(uint32_t size) {
    MemTable& t = table();
    std::lock_guard lock(t.mutex);
    MemBlock block;
    try {
        // resize fills the block with zeros.
        block.bytes.resize(size);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const MemHandle handle = t.next++;
    t.blocks.emplace(handle, std::move(block));
    return handle;
}

uint32_t Mem::Size(MemHandle handle) {
    MemTable& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.blocks.find(handle);
    return it != t.blocks.end() ? static_cast<uint32_t>(it->second.bytes.size()) : 0;
}

void* Mem::Lock(MemHandle handle) {
    // The inner scope releases the mutex before the error path runs.
    MemTable& t = table();
    {
        std::lock_guard lock(t.mutex);
        const auto it = t.blocks.find(handle);
        if (it != t.blocks.end()) {
            ++it->second.locks;
            return it->second.bytes.data();
        }
    }
    setSourceFile("mem");
    setSourceLine(__LINE__);
    throw MemException(String(u"Mem::Lock() failed:"));
}

int32_t Mem::Unlock(MemHandle handle) {
    MemTable& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.blocks.find(handle);
    if (it == t.blocks.end() || it->second.locks == 0) {
        return 6;
    }
    --it->second.locks;
    return 0;
}

MemHandle Mem::Free(MemHandle handle) {
    MemTable& t = table();
    {
        std::lock_guard lock(t.mutex);
        if (t.blocks.erase(handle) == 1) {
            return 0;
        }
    }
    setSourceFile("mem");
    setSourceLine(__LINE__);
    throw MemException(String(u"Mem::Free() failed:"));
}

MemHandle Mem::Duplicate(MemHandle handle) {
    if (handle == 0) {
        return 0;
    }
    // Size, Lock, Alloc and Unlock each take the non-recursive mutex, so it cannot be held across
    // them. The block may be freed after Size returns, hence the catch around Lock.
    const uint32_t size = Size(handle);
    if (size == 0) {
        return 0;
    }
    const void* source = nullptr;
    try {
        source = Lock(handle);
    } catch (const MemException&) {
        return 0;
    }
    const MemHandle copy = Alloc(size);
    if (copy != 0) {
        std::memcpy(Lock(copy), source, size);
        Unlock(copy);
    }
    Unlock(handle);
    return copy;
}

// Memory helpers: heap buffers held in a caller's pointer variable, which
// carry their size in front of the block, and Mem, sized blocks behind
// handles with a table of the live ones (locking or freeing a dead handle
// throws MemException).
#pragma once

#include <cstdint>

// Heap buffers: the variable is null or owns one block.
bool allocBufferRaw(void** variable, int32_t size);
void freeBufferRaw(void** variable);
int32_t bufferSizeRaw(void* const* variable);
bool growBufferRaw(void** variable, int32_t n);
bool resizeBufferRaw(void** variable, int32_t n);
bool insertGapRaw(void** variable, int32_t position, int32_t n);

template <typename T> bool allocBuffer(T** variable, int32_t size) {
    void* p = *variable;
    const bool ok = allocBufferRaw(&p, size);
    *variable = static_cast<T*>(p);
    return ok;
}
template <typename T> void freeBuffer(T** variable) {
    void* p = *variable;
    freeBufferRaw(&p);
    *variable = nullptr;
}
// The target (which must hold no block) receives the source's block.
template <typename T> void takeBuffer(T** source, T** target) {
    if (*source != nullptr) {
        *target = *source;
        *source = nullptr;
    }
}
template <typename T> int32_t bufferSize(T* const* variable) {
    void* p = *variable;
    return bufferSizeRaw(&p);
}
template <typename T> bool growBuffer(T** variable, int32_t n) {
    void* p = *variable;
    const bool ok = growBufferRaw(&p, n);
    *variable = static_cast<T*>(p);
    return ok;
}
template <typename T> bool resizeBuffer(T** variable, int32_t n) {
    void* p = *variable;
    const bool ok = resizeBufferRaw(&p, n);
    *variable = static_cast<T*>(p);
    return ok;
}
template <typename T> bool insertGap(T** variable, int32_t position, int32_t n) {
    void* p = *variable;
    const bool ok = insertGapRaw(&p, position, n);
    *variable = static_cast<T*>(p);
    return ok;
}
// glibc has no heap walk to ask: always true.
bool isHeapHealthy();

using MemHandle = uintptr_t;   // 0 = none

class Mem {
public:
    static MemHandle Alloc(uint32_t size);   // 0 when it cannot be had
    static uint32_t Size(MemHandle handle);  // 0 for a dead handle
    // The block's bytes; throws MemException for a dead handle.
    static void* Lock(MemHandle handle);
    // 0, or 6 (invalid handle) when the handle is dead or not locked.
    static int32_t Unlock(MemHandle handle);
    // 0 when freed; throws MemException for a dead handle.
    static MemHandle Free(MemHandle handle);
    // A copy, or 0 (null or zero-sized source, or no memory).
    static MemHandle Duplicate(MemHandle handle);
};

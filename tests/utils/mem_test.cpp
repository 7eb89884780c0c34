/*
 * Checks byte buffers that know their own size and memory blocks reached through handles. Buffer
 * calls take the address of the pointer, so they can replace or null it, and report refusal as
 * false; handle calls on a freed block either throw or return an error value.
 */
#include "utils/mem.h"

#include <gtest/gtest.h>

#include "utils/exceptions.h"

TEST(MemoryHelpers, HeapBuffersCarryTheirSize) {
    uint8_t* block = nullptr;
    EXPECT_EQ(bufferSize(&block), 0);
    ASSERT_TRUE(allocBuffer(&block, 10));
    for (int i = 0; i < 10; ++i) {
        block[i] = static_cast<uint8_t>(i);
    }
    // Bytes 0 to 3 stay and bytes 4 to 9 move up by three, so index 7 holds 4 and index 12 holds
    // 9.
    ASSERT_TRUE(insertGap(&block, 4, 3));
    EXPECT_EQ(bufferSize(&block), 13);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(block[i], i);
    }
    for (int i = 7; i < 13; ++i) {
        EXPECT_EQ(block[i], i - 3);
    }
    // The position may equal the size, which adds the gap at the end.
    ASSERT_TRUE(insertGap(&block, 13, 2));
    EXPECT_EQ(block[12], 9);
    EXPECT_EQ(bufferSize(&block), 15);
    EXPECT_FALSE(growBuffer(&block, -1));
    EXPECT_FALSE(resizeBuffer(&block, -5));
    EXPECT_EQ(bufferSize(&block), 15);
    ASSERT_TRUE(resizeBuffer(&block, 2));
    EXPECT_EQ(bufferSize(&block), 2);
    uint8_t* empty = nullptr;
    uint8_t* target = block;
    // Taking from a null buffer leaves the target as it was.
    takeBuffer(&empty, &target);
    EXPECT_EQ(target, block);
    uint8_t* taken = nullptr;
    // Ownership moves and the source becomes null, so only the new pointer is freed.
    takeBuffer(&block, &taken);
    EXPECT_EQ(block, nullptr);
    freeBuffer(&taken);
    EXPECT_EQ(taken, nullptr);
    uint8_t* grown = nullptr;
    ASSERT_TRUE(growBuffer(&grown, 5));
    EXPECT_EQ(bufferSize(&grown), 5);
    freeBuffer(&grown);
    EXPECT_TRUE(isHeapHealthy());
}

TEST(MemoryHelpers, DeadHandlesThrow) {
    const MemHandle handle = Mem::Alloc(4);
    ASSERT_NE(handle, 0u);
    auto* bytes = static_cast<uint8_t*>(Mem::Lock(handle));
    bytes[0] = 42;
    EXPECT_EQ(Mem::Unlock(handle), 0);
    const MemHandle copy = Mem::Duplicate(handle);
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(static_cast<uint8_t*>(Mem::Lock(copy))[0], 42);
    Mem::Unlock(copy);
    EXPECT_EQ(Mem::Free(handle), 0u);
    EXPECT_THROW(Mem::Lock(handle), MemException);
    try {
        Mem::Free(handle);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.message().view(), u"Mem::Free() failed:");
        EXPECT_STREQ(gSourceFile, "mem");
    }
    // On a freed handle Unlock() reports 6 and Duplicate() gives 0, while Lock() and Free() throw.
    EXPECT_EQ(Mem::Unlock(handle), 6);
    EXPECT_EQ(Mem::Duplicate(handle), 0u);
    EXPECT_EQ(Mem::Duplicate(0), 0u);
    const MemHandle zero = Mem::Alloc(0);
    EXPECT_EQ(Mem::Duplicate(zero), 0u);
    Mem::Free(zero);
    Mem::Free(copy);
}

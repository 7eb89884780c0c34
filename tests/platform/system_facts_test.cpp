// System facts: processors, memory and free disk space.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/platform.h"
#include "test_support.h"

// Compares processor and memory facts with sysconf, or with plain bounds where there is no second
// source, and asks for disk space in a folder that exists and one that does not.
TEST(SystemFacts, ProcessorFactsAreConsistent) {
    const ProcessorFacts facts = queryProcessorFacts();
    EXPECT_EQ(facts.logicalCount, static_cast<int32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_GE(facts.coreCount, 1);
    EXPECT_LE(facts.coreCount, facts.logicalCount);
    EXPECT_GT(facts.mhz, 0);
}

TEST(SystemFacts, MemoryIsMeasured) {
    const uint64_t bytes = queryTotalMemoryBytes();
    EXPECT_GT(bytes, 0u);
    // Compared in whole pages, so a remainder smaller than one page would not show.
    EXPECT_EQ(bytes / static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)),
              static_cast<uint64_t>(::sysconf(_SC_PHYS_PAGES)));
}

TEST(SystemFacts, FreeDiskSpaceOfAnExistingFolderOnly) {
    TempDir folder;
    EXPECT_TRUE(queryFreeDiskBytes(folder.path()).has_value());
    EXPECT_FALSE(queryFreeDiskBytes(folder.file("missing/deeper")).has_value());
}

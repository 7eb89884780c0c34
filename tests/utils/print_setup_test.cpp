// The print set-up record: device blocks between the wide and narrow layouts.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "utils/print_setup.h"

namespace {

// Builds a narrow block: four 16-bit header fields, then three zero-ended texts at the byte
// offsets held in the first three fields. For "winspool", "P" and "LPT1:" the offsets are 8, 17
// and 19 and the size is 8 + 8 + 1 + 5 + 3 = 25 bytes. The caller gets the handle and must free
// it.
MemHandle narrowNames(const std::string& driver, const std::string& device, const std::string& output) {
    const uint32_t size = static_cast<uint32_t>(8 + driver.size() + device.size() + output.size() + 3);
    const MemHandle block = Mem::Alloc(size);
    auto* bytes = static_cast<char*>(Mem::Lock(block));
    // The copies below leave out the end marks, so this fill supplies the zero after each text.
    std::memset(bytes, 0, size);
    const uint16_t header[4] = {8, static_cast<uint16_t>(9 + driver.size()),
                                static_cast<uint16_t>(10 + driver.size() + device.size()), 1};
    std::memcpy(bytes, header, 8);
    std::memcpy(bytes + header[0], driver.data(), driver.size());
    std::memcpy(bytes + header[1], device.data(), device.size());
    std::memcpy(bytes + header[2], output.data(), output.size());
    (void)Mem::Unlock(block);
    return block;
}

TEST(PrintSetup, DevNamesToWideLaysTheTextsFromCharacterFour) {
    const MemHandle narrow = narrowNames("winspool", "P", "LPT1:");
    MemHandle wide = 0;
    devNamesToWide(narrow, &wide);
    ASSERT_NE(wide, 0u);
    // Four header units, then 9, 2 and 6 units for the texts with their zeros: 21 in all. The
    // offsets count characters, not bytes: 4, 4 + 9 = 13 and 13 + 2 = 15.
    EXPECT_EQ(Mem::Size(wide), 21u * 2u);
    const auto* chars = static_cast<const char16_t*>(Mem::Lock(wide));
    uint16_t header[4];
    std::memcpy(header, chars, 8);
    EXPECT_EQ(header[0], 4);
    EXPECT_EQ(header[1], 13);
    EXPECT_EQ(header[2], 15);
    EXPECT_EQ(header[3], 1);
    EXPECT_EQ(std::u16string(chars + 4), u"winspool");
    EXPECT_EQ(std::u16string(chars + 15), u"LPT1:");
    (void)Mem::Unlock(wide);
    // And back: the same narrow block.
    MemHandle back = 0;
    devNamesToAnsi(wide, &back);
    // The sizes must agree before memcmp runs, or it could read past the shorter block.
    ASSERT_EQ(Mem::Size(back), Mem::Size(narrow));
    EXPECT_EQ(std::memcmp(Mem::Lock(back), Mem::Lock(narrow), Mem::Size(back)), 0);
    (void)Mem::Unlock(back);
    (void)Mem::Unlock(narrow);
    for (MemHandle h : {narrow, wide, back}) {
        (void)Mem::Free(h);
    }
}

TEST(PrintSetup, DevModeNamesAreCutAtWholeCharacters) {
    DevModeWide wide{};
    // 31 ASCII characters and a two-byte one: the narrow name keeps the 31.
    for (int i = 0; i < 31; ++i) {
        wide.deviceName[i] = u'a';
    }
    // In UTF-8 this character needs two bytes, and 31 + 2 = 33 does not fit the 32-byte name.
    wide.deviceName[31] = u'\u00e9';
    // Six characters and the terminating zero make 7 units of 2 bytes.
    std::memcpy(wide.formName, u"A4 \u00e9t\u00e9", 7 * 2);
    wide.shorts[0] = 2;
    wide.longs[12] = 77;
    DevModeNarrow narrow{};
    devModeToAnsi(wide, &narrow, -1);
    EXPECT_EQ(narrow.size, kDevModeNarrowSize);
    // strnlen keeps the read inside the 32-byte field even if no zero ends it.
    EXPECT_EQ(std::string(narrow.deviceName, strnlen(narrow.deviceName, 32)), std::string(31, 'a'));
    EXPECT_EQ(std::string(narrow.formName), "A4 \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(narrow.shorts[0], 2);
    EXPECT_EQ(narrow.longs[12], 77u);
}

TEST(PrintSetup, ToAnsiWithoutDeviceModeAndCopiesOwnTheirBlocks) {
    PrintSetup setup;
    setup.wide.copies = 3;
    setup.wide.devNames = narrowNames("d", "e", "f");   // any block: duplicated by the copy
    // With no wide device mode there is nothing to convert, so the narrow handle stays 0 while the
    // plain fields still come across.
    setup.toAnsi();
    EXPECT_EQ(setup.ansi.devMode, 0u);
    EXPECT_EQ(setup.ansi.copies, 3);
    EXPECT_EQ(setup.ansiCurrent, 1);
    setup.wide.devMode = Mem::Alloc(kDevModeWideSize);
    std::memset(Mem::Lock(setup.wide.devMode), 0, kDevModeWideSize);
    (void)Mem::Unlock(setup.wide.devMode);
    setup.toAnsi();
    ASSERT_NE(setup.ansi.devMode, 0u);
    {
        // The copy must hold blocks of its own: four handles that differ from the source's, with
        // equal sizes.
        PrintSetup copy(setup);
        for (const auto& [a, b] : {std::pair{copy.wide.devMode, setup.wide.devMode},
                                   std::pair{copy.wide.devNames, setup.wide.devNames},
                                   std::pair{copy.ansi.devMode, setup.ansi.devMode},
                                   std::pair{copy.ansi.devNames, setup.ansi.devNames}}) {
            EXPECT_NE(a, 0u);
            EXPECT_NE(a, b);
            EXPECT_EQ(Mem::Size(a), Mem::Size(b));
        }
        (void)Mem::Free(copy.wide.devMode);
        (void)Mem::Free(copy.wide.devNames);
    }
    (void)Mem::Free(setup.wide.devMode);
    (void)Mem::Free(setup.wide.devNames);
    // Here the print dialog reports failure and no device context is made.
    EXPECT_FALSE(osPrintDlg(&setup));
    EXPECT_EQ(osCreateDC(u"", u"", u"", nullptr), 0u);
}

}  // namespace

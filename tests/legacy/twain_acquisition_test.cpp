// Acquisition over a scripted source manager: states, transfers and the
// messages the owner receives; the bitmap flip; the fixed-point conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "legacy/bitmaps.h"
#include "legacy/twain_acquisition.h"

namespace {

// One native transfer as the source answers it.
struct Transfer {
    uint16_t code;     // answer to the native transfer request
    bool withImage;    // a bitmap block is handed over
    uint16_t pending;  // count after the end-of-transfer
};

// Plays the source manager from a script: entry answers each request from these fields and records
// what was asked, so a test sets the fields first and reads the counters afterwards.
class ScriptedSource : public ImageSourceManager {
public:
    bool installed = true;
    uint16_t eventAnswer = MSG_NULL;  // the source's answer to every filtered message
    // The front element serves one whole transfer: the native transfer request reads it and the
    // pending-transfers request removes it.
    std::deque<Transfer> transfers;
    int enables = 0;
    bool enabled = false;
    int closeManagerRequests = 0;
    int events = 0;
    // Starts at a value other than TWSX_NATIVE, which is 0 in the TWAIN standard, so a mechanism
    // that was never set cannot pass for a native one.
    uint16_t mechanism = 0xFFFF;
    uint16_t selectAnswer = TWRC_SUCCESS;
    uint16_t lastCapabilityMessage = MSG_NULL;

    // Refusing any other name makes a load under a wrong library name look like a missing manager.
    bool load(const char16_t* name) override { return installed && std::u16string(name) == u"TWAIN_32.DLL"; }
    void unload() override {}

    uint16_t entry(TW_IDENTITY*, TW_IDENTITY*, uint32_t group, uint16_t type, uint16_t message,
                   void* data) override {
        if (group == DG_IMAGE && type == DAT_IMAGEINFO) {
            // RecordingOwner looks for this width of 3 to see that the image info reached it along
            // with the image.
            static_cast<TW_IMAGEINFO*>(data)->ImageWidth = 3;
            return TWRC_SUCCESS;
        }
        if (group == DG_IMAGE && type == DAT_IMAGENATIVEXFER) {
            // The element is only looked at here, so a script needs one entry for each transfer
            // the code will start; front on an empty deque is undefined.
            const Transfer& t = transfers.front();
            *static_cast<MemHandle*>(data) = t.withImage ? Mem::Alloc(64) : 0;
            return t.code;
        }
        switch (type) {
        case DAT_PARENT:
            // Counts closing requests only, so a test can tell a close refused early from one that
            // reached the manager.
            closeManagerRequests += message == MSG_CLOSEDSM ? 1 : 0;
            return TWRC_SUCCESS;
        case DAT_IDENTITY:
            if (message == MSG_OPENDS) {
                // Id 7 marks a source that was opened, and Id 9 below one the user picked; tests
                // tell them apart by these numbers.
                static_cast<TW_IDENTITY*>(data)->Id = 7;
            }
            if (message == MSG_USERSELECT) {
                auto* chosen = static_cast<TW_IDENTITY*>(data);
                // The choice is written even when selectAnswer is a cancel, so the caller has to
                // look at the return code before it keeps the identity.
                chosen->Id = 9;
                std::strcpy(chosen->ProductName, "Flatbed");
                return selectAnswer;
            }
            return TWRC_SUCCESS;
        case DAT_CAPABILITY: {
            // Capabilities are negotiated before the source is enabled.
            if (enabled) {
                return TWRC_FAILURE;
            }
            auto* capability = static_cast<TW_CAPABILITY*>(data);
            lastCapabilityMessage = message;
            if (capability->Cap == ICAP_XFERMECH && message == MSG_SET) {
                // The value sits in a memory block named by handle, which must be locked to be
                // read and unlocked again for its owner.
                mechanism = static_cast<uint16_t>(static_cast<TW_ONEVALUE*>(Mem::Lock(capability->hContainer))->Item);
                Mem::Unlock(capability->hContainer);
            }
            return TWRC_SUCCESS;
        }
        case DAT_USERINTERFACE:
            enables += message == MSG_ENABLEDS ? 1 : 0;
            // Any message other than MSG_ENABLEDS counts as disabling, which also opens capability
            // requests again.
            enabled = message == MSG_ENABLEDS;
            return TWRC_SUCCESS;
        case DAT_EVENT:
            ++events;
            static_cast<TW_EVENT*>(data)->TWMessage = eventAnswer;
            // Only a source message counts as taken; with the starting MSG_NULL each event goes
            // back to the application.
            return eventAnswer == MSG_NULL ? TWRC_NOTDSEVENT : TWRC_DSEVENT;
        case DAT_PENDINGXFERS:
            // The count must be read before the pop, which destroys the element it comes from.
            static_cast<TW_PENDINGXFERS*>(data)->Count = transfers.front().pending;
            transfers.pop_front();
            return TWRC_SUCCESS;
        default:
            return TWRC_FAILURE;
        }
    }
};

// Writes down each message as "send|post done|closed image|none", with
// " after close" when the manager was already closed; frees the images.
class RecordingOwner : public TwainOwner {
public:
    std::vector<std::string> log;
    void sendMessage(uint32_t message, uintptr_t wParam, uintptr_t lParam) override {
        note("send", message, wParam, lParam);
    }
    void postMessage(uint32_t message, uintptr_t wParam, uintptr_t lParam) override {
        note("post", message, wParam, lParam);
    }

private:
    void note(const char* how, uint32_t message, uintptr_t image, uintptr_t info) {
        std::string text = std::string(how) + (message == PM_XFERDONE ? " done" : " closed");
        if (message == PM_XFERDONE) {
            // Image and info travel together: a done message carries both or neither.
            EXPECT_EQ(image == 0, info == 0);
            text += image != 0 ? " image" : " none";
            if (image != 0) {
                EXPECT_EQ(reinterpret_cast<const TW_IMAGEINFO*>(info)->ImageWidth, 3);
                // The receiver of a done message owns the image block, so it is freed here once
                // its info has been checked.
                Mem::Free(image);
            }
        }
        // The state is read at the moment of delivery, which is what shows whether the manager was
        // closed before or after the message.
        if (!isManagerOpen()) {
            text += " after close";
        }
        log.push_back(text);
    }
};

// The acquisition state is global and keeps pointers to source and owner. Each test therefore
// starts from a reset, and TearDown resets again while both members are still alive.
class TwainAcquisitionTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetTwainAcquisition();
        setImageSourceManager(&source);
        setTwainAppIdentity(TW_IDENTITY{}, &owner);
    }
    void TearDown() override { resetTwainAcquisition(); }

    ScriptedSource source;
    RecordingOwner owner;
};

// The cases fill this by position, so the order of the fields matters: three flags in a row would
// swap without a compile error.
struct Outcome {
    bool result;
    std::vector<std::string> messages;
    bool managerOpen, sourceOpen, sourceEnabled;
    int32_t mode;
    int enables;
};

struct AcquisitionCase {
    const char* name;
    std::function<bool(ScriptedSource&, RecordingOwner&)> run;
    Outcome expected;
};

// Acquires, then lets a single message report that transfers are ready; the result says whether
// that message was taken. The script is installed only after TWAcquire has succeeded, while the
// source still answers MSG_NULL. The int can stand for a window message because the scripted
// source never looks inside it.
bool readyAfterAcquire(ScriptedSource& source, RecordingOwner& owner, int32_t mode, std::deque<Transfer> transfers) {
    if (!TWAcquire(1, mode)) {
        return false;
    }
    source.transfers = std::move(transfers);
    source.eventAnswer = MSG_XFERREADY;
    int message = 0;
    return ProcessTWMessage(&message, &owner);
}

TEST_F(TwainAcquisitionTest, StatesAndMessagesFollowTheSource) {
    // Only the first case ends with a mode other than 0, since no message is handled there. In the
    // case with three images the pending counts 2, 1, 0 keep the loop going: the first two are
    // sent with the manager open, and the last is posted once everything is closed.
    const std::vector<AcquisitionCase> cases = {
        {"acquire while enabled keeps the mode, enables once",
         [](ScriptedSource&, RecordingOwner&) { return TWAcquire(1, 2) && TWAcquire(0, 1); },
         {true, {}, true, true, true, 2, 1}},
        {"closing the manager with a source open changes nothing",
         [](ScriptedSource& s, RecordingOwner&) {
             // The refusal must come before the manager is asked, hence the check that no closing
             // request arrived.
             const bool opened = TWOpenDSM() == 1 && TWOpenDS();
             return opened && !TWCloseDSM() && s.closeManagerRequests == 0;
         },
         {true, {}, true, true, false, 0, 0}},
        {"cancelled transfer with none pending closes all",
         [](ScriptedSource& s, RecordingOwner& o) { return readyAfterAcquire(s, o, 1, {{TWRC_CANCEL, false, 0}}); },
         {true, {"post done none after close"}, false, false, false, 0, 1}},
        {"three pending images: two sent, the last posted after close",
         [](ScriptedSource& s, RecordingOwner& o) {
             return readyAfterAcquire(s, o, 1,
                                      {{TWRC_XFERDONE, true, 2}, {TWRC_XFERDONE, true, 1}, {TWRC_XFERDONE, true, 0}});
         },
         {true, {"send done image", "send done image", "post done image after close"}, false, false, false, 0, 1}},
        {"no open source: every message passes untouched",
         [](ScriptedSource& s, RecordingOwner& o) {
             TWOpenDSM();
             s.eventAnswer = MSG_XFERREADY;
             int message = 0;
             // A null message is tried too, and the event count of 0 shows that neither call
             // reached the source.
             const bool anyTaken = ProcessTWMessage(&message, &o) || ProcessTWMessage(nullptr, &o);
             return !anyTaken && s.events == 0;
         },
         {true, {}, true, false, false, 0, 0}},
        {"mode 2 disables the source after the first ready",
         [](ScriptedSource& s, RecordingOwner& o) { return readyAfterAcquire(s, o, 2, {{TWRC_XFERDONE, false, 0}}); },
         {true, {"post done none"}, true, true, false, 0, 1}},
        {"mode 1 leaves the source enabled",
         [](ScriptedSource& s, RecordingOwner& o) { return readyAfterAcquire(s, o, 1, {{TWRC_XFERDONE, false, 0}}); },
         {true, {"post done none"}, true, true, true, 0, 1}},
        {"mode 0 transfers nothing",
         [](ScriptedSource& s, RecordingOwner& o) {
             const bool taken = readyAfterAcquire(s, o, 0, {{TWRC_XFERDONE, true, 0}});
             // The ready message is taken, yet the script still holds its entry, so no transfer
             // was started.
             return taken && s.transfers.size() == 1;
         },
         {true, {}, true, true, true, 0, 1}},
        {"the source asks to be closed",
         [](ScriptedSource& s, RecordingOwner& o) {
             TWAcquire(1, 1);
             s.eventAnswer = MSG_CLOSEDSREQ;
             int message = 0;
             return ProcessTWMessage(&message, &o);
         },
         {true, {"post closed after close"}, false, false, false, 0, 1}},
        {"no manager installed",
         [](ScriptedSource& s, RecordingOwner&) {
             s.installed = false;
             // A failed load must stop TWAcquire as well, before anything is opened or enabled.
             return TWOpenDSM() == 0 && !TWAcquire(1, 1);
         },
         {true, {}, false, false, false, 0, 0}},
    };
    for (const AcquisitionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // These hide the fixture's members, so counters and log start empty for each case.
        ScriptedSource source;
        RecordingOwner owner;
        resetTwainAcquisition();
        setImageSourceManager(&source);
        setTwainAppIdentity(TW_IDENTITY{}, &owner);
        const bool result = c.run(source, owner);
        EXPECT_EQ(result, c.expected.result);
        EXPECT_EQ(owner.log, c.expected.messages);
        EXPECT_EQ(isManagerOpen(), c.expected.managerOpen);
        EXPECT_EQ(isSourceOpen(), c.expected.sourceOpen);
        EXPECT_EQ(isSourceEnabled(), c.expected.sourceEnabled);
        EXPECT_EQ(acquireMode(), c.expected.mode);
        EXPECT_EQ(source.enables, c.expected.enables);
        // Needed before the loop body ends, because the global state still points at this round's
        // source and owner.
        resetTwainAcquisition();
    }
}

TEST_F(TwainAcquisitionTest, AcquireAsksForNativeTransfersAndClosingTakesTheDefaultSourceAgain) {
    ASSERT_TRUE(TWAcquire(1, 1));
    EXPECT_EQ(source.mechanism, TWSX_NATIVE);
    EXPECT_EQ(twainSourceIdentity().Id, 7u);
    // Closing has a fixed order: disable, close the source, close the manager. Each step is
    // refused out of turn or when repeated.
    EXPECT_FALSE(TWCloseDS());  // still enabled
    ASSERT_TRUE(TWDisableDS());
    EXPECT_FALSE(TWDisableDS());
    ASSERT_TRUE(TWCloseDS());
    // With the identity cleared to Id 0, the next opening asks for the default source and not for
    // the one used last.
    EXPECT_EQ(twainSourceIdentity().Id, 0u);
    EXPECT_TRUE(TWCloseDSM());
    EXPECT_FALSE(TWCloseDSM());
}

TEST_F(TwainAcquisitionTest, SelectingASourceTakesTheUsersChoiceOnlyWhenNoneIsOpen) {
    struct Case {
        const char* name;
        uint16_t answer;
        bool sourceOpenFirst;
        uint16_t expectedCode;
        uint32_t expectedId;
    };
    for (const Case& c : {Case{"chosen", TWRC_SUCCESS, false, TWRC_SUCCESS, 9},
                          Case{"cancelled", TWRC_CANCEL, false, TWRC_CANCEL, 0},
                          Case{"a source is open", TWRC_SUCCESS, true, TWRC_FAILURE, 7}}) {
        SCOPED_TRACE(c.name);
        resetTwainAcquisition();
        setImageSourceManager(&source);
        // The fixture's source is shared by the three rounds, so its answer is set anew each time.
        source.selectAnswer = c.answer;
        ASSERT_EQ(TWOpenDSM(), 1);
        if (c.sourceOpenFirst) {
            ASSERT_TRUE(TWOpenDS());
        }
        EXPECT_EQ(TWSelectDS(), c.expectedCode);
        // In the cancelled case the source has written Id 9, but 0 must remain; with a source
        // already open its Id 7 must survive.
        EXPECT_EQ(twainSourceIdentity().Id, c.expectedId);
    }
    EXPECT_STREQ(twainSourceIdentity().ProductName, "");
}

TEST_F(TwainAcquisitionTest, CapabilitiesOpenTheSourceAndTakeOnlyTheirOwnMessages) {
    struct Case {
        uint16_t message;
        bool get;
        bool accepted;
    };
    // Reading accepts the three MSG_GET kinds, setting accepts MSG_SET and MSG_RESET. The two
    // crossed pairs, MSG_SET for reading and MSG_GET for setting, are refused.
    for (const Case& c : {Case{MSG_GET, true, true}, Case{MSG_GETCURRENT, true, true}, Case{MSG_GETDEFAULT, true, true},
                          Case{MSG_SET, true, false}, Case{MSG_SET, false, true}, Case{MSG_RESET, false, true},
                          Case{MSG_GET, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.message << (c.get ? " get" : " set"));
        resetTwainAcquisition();
        setImageSourceManager(&source);
        // Cleared because the source outlives the round; otherwise the message of the round before
        // could hide a request that was never sent.
        source.lastCapabilityMessage = MSG_NULL;
        TW_CAPABILITY record{0, TWON_ONEVALUE, 0};
        const uint16_t transferCount = 0x0001;
        const bool ok = c.get ? getCapability(transferCount, c.message, &record)
                              : setCapability(transferCount, c.message, &record);
        EXPECT_EQ(ok, c.accepted);
        EXPECT_EQ(source.lastCapabilityMessage, c.accepted ? c.message : MSG_NULL);
        // A refused message must not even open the source, while an accepted one opens it without
        // a separate call.
        EXPECT_EQ(isSourceOpen(), c.accepted);
        if (c.accepted) {
            // The record starts with capability 0, so this shows that the call filled in the
            // number itself.
            EXPECT_EQ(record.Cap, transferCount);
        }
    }
}

// A bitmap block: header, no colour table, rows of 3 pixels whose bytes say
// (row, pixel, channel).
MemHandle rgbBitmap(int32_t rows, uint32_t headerImageSize) {
    const int32_t rowBytes = 12;  // 9 bytes padded to 4
    // Three rows take 40 + 3 x 12 = 76 bytes.
    const MemHandle handle = Mem::Alloc(static_cast<uint32_t>(sizeof(BitmapInfoHeader) + rowBytes * rows));
    auto* header = static_cast<BitmapInfoHeader*>(Mem::Lock(handle));
    *header = BitmapInfoHeader{40, 3, rows, 1, 24, 0, headerImageSize, 0, 0, 0, 0};
    uint8_t* pixels = reinterpret_cast<uint8_t*>(header + 1);
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t i = 0; i < 9; ++i) {
            // The high four bits hold the row counted from 1 and the low four the byte within the
            // row: row 2, byte 4 is 3 x 16 + 4 = 52. The tags stay distinct and fit a byte up to
            // 15 rows. The three padding bytes are not written.
            pixels[r * rowBytes + i] = static_cast<uint8_t>((r + 1) * 16 + i);
        }
    }
    Mem::Unlock(handle);
    return handle;
}

TEST_F(TwainAcquisitionTest, FixBitMapTurnsRowsOverAndSwapsRedAndBlue) {
    struct Case {
        const char* name;
        int16_t pixelType;
        uint32_t headerImageSize;
    };
    // An image size of 12 understates the rows: all three still turn.
    for (const Case& c : {Case{"rgb", TWPT_RGB, 36}, Case{"grey bytes", 1, 36}, Case{"short header size", TWPT_RGB, 12}}) {
        SCOPED_TRACE(c.name);
        const MemHandle bitmap = rgbBitmap(3, c.headerImageSize);
        FixBitMap(&owner, bitmap, c.pixelType);
        const auto* pixels = static_cast<const uint8_t*>(Mem::Lock(bitmap)) + sizeof(BitmapInfoHeader);
        for (int32_t r = 0; r < 3; ++r) {
            // Row r must now hold what was row 2 - r, whose tag is 3 - r.
            const int sourceRow = 3 - r;
            for (int32_t i = 0; i < 9; ++i) {
                // For RGB the outer bytes of each pixel change places: byte 3 comes from 5, byte 4
                // stays. The first byte of the turned bitmap is thus 3 x 16 + 2 = 50, against 48
                // for grey, where bytes keep their order.
                const int channel = c.pixelType == TWPT_RGB ? (i / 3) * 3 + (2 - i % 3) : i;
                EXPECT_EQ(pixels[r * 12 + i], sourceRow * 16 + channel) << "row " << r << " byte " << i;
            }
            EXPECT_EQ(pixels[r * 12 + 9], 0) << "padding stays";
        }
        Mem::Unlock(bitmap);
        Mem::Free(bitmap);
    }
}

TEST_F(TwainAcquisitionTest, FixBitMapLeavesABlockTooSmallForItsRows) {
    const MemHandle bitmap = rgbBitmap(3, 36);
    auto* header = static_cast<BitmapInfoHeader*>(Mem::Lock(bitmap));
    // Four rows would need 40 + 48 = 88 bytes and the block has 76, so turning them would reach
    // past its end.
    header->height = 4;  // one row more than the block holds
    // The copy includes the header, so a change there would be noticed too.
    const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(header),
                                      reinterpret_cast<uint8_t*>(header) + Mem::Size(bitmap));
    Mem::Unlock(bitmap);
    FixBitMap(&owner, bitmap, TWPT_RGB);
    const auto* after = static_cast<const uint8_t*>(Mem::Lock(bitmap));
    EXPECT_EQ(std::memcmp(after, before.data(), before.size()), 0);
    Mem::Unlock(bitmap);
    Mem::Free(bitmap);
}

TEST_F(TwainAcquisitionTest, Fix32ConversionsRoundTheWayTheStandardDoes) {
    struct Case {
        float value;
        int16_t whole;
        uint16_t frac;
    };
    // Half a unit is added to the value times 65536 and the sum is cut towards zero. For -1.5 that
    // is -98304 + 0.5, cut to -98303, which splits into -2 x 65536 + 0x8001. Negative values can
    // thus land one unit high, which the tolerance of two units below allows.
    for (const Case& c : {Case{0.0f, 0, 0}, Case{300.5f, 300, 0x8000}, Case{1.0f / 65536.0f, 0, 1},
                          Case{-1.5f, -2, 0x8001}, Case{-0.25f, -1, 0xC001}}) {
        SCOPED_TRACE(c.value);
        const TW_FIX32 fixed = floatToFix32(c.value);
        EXPECT_EQ(fixed.Whole, c.whole);
        EXPECT_EQ(fixed.Frac, c.frac);
        EXPECT_NEAR(fix32ToFloat(fixed), c.value, 1.0 / 32768.0);
    }
    // The fraction is unsigned and counts upwards from the whole part: -3 + 0x4000 / 65536 =
    // -2.75.
    EXPECT_FLOAT_EQ(fix32ToFloat(TW_FIX32{-3, 0x4000}), -2.75f);
    EXPECT_FALSE(defaultSourceIsSample());
}

}  // namespace

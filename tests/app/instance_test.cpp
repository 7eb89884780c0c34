// The single instance, program side: which messages the running instance
// takes and what they do on its main thread, and the zelt program started a
// second time or after an instance was killed.
#include <chrono>
#include <mutex>
#include <thread>

#include <signal.h>
#include <sys/stat.h>

#include "app_test_support.h"

namespace {

class Instance : public ShellTest {
protected:
    std::u16string file(const std::string& name) { return utf8ToUtf16(writeFile(mFolder.path(), name)); }
    TempDir mFolder;
};

std::string poke(const std::u16string& name, size_t size, uint32_t flag = 0) {
    std::string packet(size, '\0');
    for (size_t i = 0; i < name.size() && 2 * i + 1 < 64 && 2 * i + 1 < size; ++i) {
        packet[2 * i] = static_cast<char>(name[i] & 0xFF);
        packet[2 * i + 1] = static_cast<char>(name[i] >> 8);
    }
    if (size >= 68) {
        packet[64] = static_cast<char>(flag);
    }
    return packet;
}

// The hand-over events queued for the main thread, taken out of SDL's queue.
std::vector<HandOverEvent> takeHandOvers() {
    std::vector<HandOverEvent> events;
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, gAppEvents.handOver, gAppEvents.handOver) == 1) {
        auto* handOver = static_cast<HandOverEvent*>(event.user.data1);
        events.push_back(*handOver);
        delete handOver;
    }
    return events;
}

std::string fileText(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST_F(Instance, OpenMessagesTakeOnlyFullPathsOfFilesZeltOpens) {
    SdlSession sdl;
    ASSERT_EQ(::mkdir((mFolder.path() + "/folder.wav").c_str(), 0700), 0);
    const std::u16string wave = file("a.wav");
    const std::u16string zel = file("b.ZEL");
    struct Case {
        const char* name;
        std::string path;
        bool taken;
    };
    const Case kCases[] = {
        {"a wave file", utf16ToUtf8(wave), true},
        {"a Zel, upper-case extension", utf16ToUtf8(zel), true},
        {"a MIDI file", writeFile(mFolder.path(), "c.mid"), false},
        {"a relative path", "a.wav", false},
        {"a missing file", mFolder.path() + "/missing.wav", false},
        {"a folder", mFolder.path() + "/folder.wav", false},
        {"a text file", writeFile(mFolder.path(), "notes.txt"), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        InstanceMessage message{InstanceMessage::Open, {c.path}};
        EXPECT_EQ(answerInstanceMessage(message), c.taken ? kInstanceAck : 0u);
        const std::vector<HandOverEvent> events = takeHandOvers();
        EXPECT_EQ(events.size(), c.taken ? 1u : 0u);
    }
    // The good paths of a mixed message go on, in their order.
    InstanceMessage mixed{InstanceMessage::Open, {utf16ToUtf8(zel), "relative.wav", utf16ToUtf8(wave)}};
    EXPECT_EQ(answerInstanceMessage(mixed), kInstanceAck);
    const std::vector<HandOverEvent> events = takeHandOvers();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].paths, (std::vector<std::u16string>{zel, wave}));
    // Once the program is ending nothing is taken.
    closeHandOver();
    EXPECT_EQ(answerInstanceMessage({InstanceMessage::Open, {utf16ToUtf8(wave)}}), 0u);
    EXPECT_TRUE(takeHandOvers().empty());
}

TEST_F(Instance, ActivationPrintAndPokeMessagesKeepTheirAnswers) {
    SdlSession sdl;
    struct Case {
        const char* name;
        InstanceMessage message;
        uint32_t answer;
        bool event;
    };
    const Case kCases[] = {
        {"ImmediateExit, any case", {InstanceMessage::Activate, {"immediateexit"}}, kInstanceAck, true},
        {"MIDIDriver", {InstanceMessage::Activate, {"MIDIDriver"}}, kInstanceAck, true},
        {"VSTPlugin", {InstanceMessage::Activate, {"VSTPlugin"}}, kInstanceAck, true},
        {"Application", {InstanceMessage::Activate, {"APPLICATION"}}, kInstanceAck, false},
        {"Activate, exactly", {InstanceMessage::Activate, {"Activate"}}, kInstanceAck, false},
        {"activate in lower case", {InstanceMessage::Activate, {"activate"}}, 0, false},
        {"an unknown command", {InstanceMessage::Activate, {"Reboot"}}, 0, false},
        {"print", {InstanceMessage::Print, {"/x.zel"}}, kInstanceAck, true},
        // The header must begin "Vst"; the name after it is compared without case.
        {"VstConnect in lower case", {InstanceMessage::Poke, {poke(u"Vstconnect", 68)}}, kInstanceAck, false},
        {"all lower case: no header", {InstanceMessage::Poke, {poke(u"vstconnect", 68)}}, 0, false},
        {"VstDisconnect with a payload", {InstanceMessage::Poke, {poke(u"VstDisconnect", 80, 1)}}, kInstanceAck, false},
        {"67 bytes", {InstanceMessage::Poke, {poke(u"VstConnect", 67)}}, 0, false},
        {"not Vst", {InstanceMessage::Poke, {poke(u"XstConnect", 68)}}, 0, false},
        {"an unknown Vst name", {InstanceMessage::Poke, {poke(u"VstSomething", 68)}}, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answerInstanceMessage(c.message), c.answer);
        EXPECT_EQ(takeHandOvers().size(), c.event ? 1u : 0u);
    }
    const VstPacket packet = parseVstPacket(poke(u"VstAudioDataWritten", 72, 1));
    EXPECT_TRUE(packet.valid);
    EXPECT_EQ(packet.name, u"VstAudioDataWritten");
    EXPECT_TRUE(packet.hasPayload);
    EXPECT_EQ(packet.payload.size(), 4u);
}

TEST_F(Instance, AHandOverQueuesItsFilesAndArmsTheQueue) {
    const std::u16string wave = file("a.wav");
    gOpeningSeveralFiles = true;
    handleHandOver({InstanceMessage::Open, {wave}, {}});
    ASSERT_EQ(gOpenQueueCount, 1);
    EXPECT_EQ(std::u16string(gOpenQueue[0].path), wave);
    EXPECT_EQ(gOpenQueue[0].kind, -1);
    EXPECT_FALSE(gOpeningSeveralFiles);
    EXPECT_EQ(gOpenQueueDeadline, 0);   // not before start-up has finished
    gAcceptingOpenRequests = true;
    handleHandOver({InstanceMessage::Open, {file("b.zel")}, {}});
    EXPECT_EQ(gOpenQueueCount, 2);
    EXPECT_NE(gOpenQueueDeadline, 0);
}

TEST_F(Instance, ImmediateExitStillAsksToSave) {
    RECORD_HOOK_ANSWER(gAppDocumentHooks.saveAllModified, "save question", false);
    handleHandOver({InstanceMessage::Activate, {}, u"ImmediateExit"});
    EXPECT_EQ(shellEvents(), std::vector<std::string>{"save question"});
    // Cancelled: the program goes on; no quit was posted.
    SdlSession sdl;
    SDL_Event event;
    EXPECT_EQ(SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, gAppEvents.quit, gAppEvents.quit), 0);
    // A print request answers with its message.
    handleHandOver({InstanceMessage::Print, {}, u"/x.zel"});
    ASSERT_EQ(headlessUiHost().boxes().size(), 1u);
    EXPECT_EQ(headlessUiHost().boxes()[0].text, u"Zelt does not print documents.");
}

// The program started twice: this test holds the first instance and the
// zelt program is the second.
TEST_F(Instance, ASecondStartHandsItsFilesOverInOrderAndEnds) {
    ASSERT_EQ(claimFirstInstance().role, InstanceRole::First);
    std::mutex mutex;
    std::vector<InstanceMessage> received;
    ASSERT_TRUE(startInstanceServer([&](const InstanceMessage& message) {
        std::lock_guard guard(mutex);
        received.push_back(message);
        return kInstanceAck;
    }));
    const std::vector<std::string> environment = childEnvironment(home(), runtimeFolder());
    const std::string wave = writeFile(mFolder.path(), "song.wav");
    const std::string zel = writeFile(mFolder.path(), "song.zel");
    // Bounds against a hang: a sanitizer build on a loaded machine takes
    // seconds to start.
    EXPECT_EQ(waitForExit(startZelt({wave, zel}, environment), 60000), 0);
    {
        std::lock_guard guard(mutex);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].kind, InstanceMessage::Open);
        EXPECT_EQ(received[0].items, (std::vector<std::string>{wave, zel}));
    }
    // A MIDI file or a relative path alone hands nothing over.
    const std::string midi = writeFile(mFolder.path(), "song.mid");
    EXPECT_EQ(waitForExit(startZelt({midi}, environment), 60000), 0);
    EXPECT_EQ(waitForExit(startZelt({"song.wav"}, environment), 60000), 0);
    std::lock_guard guard(mutex);
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(Instance, AKilledInstancesSocketIsTakenOverByTheNextStart) {
    const std::vector<std::string> environment = childEnvironment(home(), runtimeFolder());
    const InstanceMessage probe{InstanceMessage::Activate, {"Application"}};
    const auto waitUntilServing = [&] {
        for (int i = 0; i < 200; ++i) {
            if (sendToFirstInstance(probe, nullptr) == kInstanceAck) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    const int first = startZelt({}, environment);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitUntilServing());
    ::kill(first, SIGKILL);
    EXPECT_EQ(waitForExit(first, 10000), -1);
    struct stat info {};
    EXPECT_EQ(::stat((runtimeFolder() + "/zelt/instance.sock").c_str(), &info), 0);   // left behind

    const std::string log = mFolder.path() + "/second.log";
    const int second = startZelt({}, environment, log);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(waitUntilServing());
    // "ImmediateExit" closes it through the normal close: nothing is modified.
    // The close comes after the start in a new home has read every sound palette,
    // which takes many seconds on a loaded machine (over two minutes with
    // ThreadSanitizer).
    EXPECT_EQ(sendToFirstInstance({InstanceMessage::Activate, {"ImmediateExit"}}, nullptr), kInstanceAck);
    EXPECT_EQ(waitForExit(second, 300000), 0) << "its error output:\n" << fileText(log);
    EXPECT_NE(::stat((runtimeFolder() + "/zelt/instance.sock").c_str(), &info), 0);
}

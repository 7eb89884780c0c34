// Hand-over to notation programs: on a scripted transport (running or not,
// started from the registry or not), and through the peer socket of the
// single-instance protocol to a test peer.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "legacy/notation_handover.h"
#include "platform/platform.h"
#include "test_support.h"
#include "utils/utils.h"

namespace fs = std::filesystem;

namespace {

// Answers from the switches a test sets and records what the hand-over code asks of it. Starting
// and executing succeed without running anything, and disconnect and close leave no trace, so a
// test cannot tell whether they were called.
class FakeTransport final : public HandoverTransport {
public:
    bool opens = true;
    bool names = true;
    int32_t answersAfter = 0;   // connects that fail first (-1: never answers)
    int32_t connects = 0;
    int32_t pauses = 0;
    std::vector<std::u16string> executed;
    std::vector<std::u16string> executedPaths;
    std::vector<std::pair<std::string, std::string>> started;
    std::u16string service;

    bool open() override { return opens; }
    bool name(const std::u16string& s) override {
        service = s;
        return names;
    }
    bool connect() override {
        ++connects;
        // The call is counted before the comparison: with answersAfter at 4, connects 1 to 4 fail
        // and the fifth succeeds. The count runs for the life of the object and does not restart
        // with a new hand-over.
        return answersAfter >= 0 && connects > answersAfter;
    }
    bool execute(const std::u16string& command, const std::u16string& path) override {
        executed.push_back(command);
        executedPaths.push_back(path);
        return true;
    }
    void disconnect() override {}
    void close() override {}
    bool start(const std::string& program, const std::string& file) override {
        started.emplace_back(program, file);
        return true;
    }
    // Counting instead of sleeping lets the two minutes of retries pass at once.
    void pause(int32_t) override { ++pauses; }
};

// Kept at namespace scope because the report hook captures nothing. It outlives the fixture, so
// SetUp empties it.
std::vector<std::u16string> gReports;

// Every test starts with an empty registry, no Sibelius path and the fake transport in place. It
// then calls a send function and checks what was connected, started, executed or reported.
// TearDown undoes the global settings.
class NotationHandover : public ::testing::Test {
protected:
    void SetUp() override {
        resetRegistry();
        std::error_code ignored;
        // A machine hive left from an earlier test would make G7 look installed. The error code
        // overload keeps a failed removal from throwing.
        fs::remove(registryFilePath(RegistryHive::LocalMachine), ignored);
        gReports.clear();
        gHandoverHooks.report = [](const char16_t* text) { gReports.emplace_back(text); };
        // The transport is handed over as a pointer to a member, so TearDown must take it back
        // before the fixture is destroyed.
        setHandoverTransport(&fake);
        gSibeliusProgramPath.clear();
        char16_t path[kMaxPath];
        // The expected path comes from the same function that names shared files, so the tests do
        // not depend on where the data folder lies.
        ASSERT_TRUE(sharedDataPath(path, u"Transfer.opt"));
        transfer = path;
    }
    void TearDown() override {
        setHandoverTransport(nullptr);
        gHandoverHooks = HandoverHooks{};
        gSibeliusProgramPath.clear();
        resetRegistry();
        std::error_code ignored;
        fs::remove(registryFilePath(RegistryHive::LocalMachine), ignored);
        // Tests that never set the folder leave it empty, and then nothing is removed.
        fs::remove_all(folder, ignored);
    }
    // The machine hive names the G7 folder; returns the program's path.
    std::string installG7(bool runnable) {
        // The process number keeps test runs going on at the same time out of each other's folder.
        folder = testHome() + "/g7-" + std::to_string(::getpid());
        fs::create_directories(folder);
        const std::string program = folder + "/G7.exe";
        std::ofstream(program) << "#!/bin/sh\nexit 0\n";
        // The two variants differ only in the execute permission. A second call in the same test
        // uses the same path again and just changes that.
        fs::permissions(program, runnable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        RegistryKey key = 0;
        EXPECT_EQ(registryCreateKey(RegistryHive::LocalMachine, 0, u"SOFTWARE\\Corvanel Software\\G7\\ApplicationPath",
                                    RegistryAccess::ReadWrite, &key, nullptr),
                  kRegistryOk);
        RegistryValue value;
        // The registry holds the folder, not the program. The code under test has to add the file
        // name itself, which the start test checks against the returned path.
        value.text = utf8ToUtf16(folder);
        EXPECT_EQ(registrySetValue(key, u"", value), kRegistryOk);
        (void)registryCloseKey(key);
        return program;
    }
    // The exact text a running program should receive, in the bracketed form of a DDE execute
    // command with the path in quotes.
    std::u16string command() const { return u"[open(\"" + transfer + u"\")]"; }

    FakeTransport fake;
    std::u16string transfer;
    std::string folder;
};

// The fake answers the first connect by default, so this is the short way: one command, no start
// and no look at the registry.
TEST_F(NotationHandover, ARunningProgramGetsTheCommandAndTheRegistryIsNotRead) {
    (void)sendToG7(nullptr);
    EXPECT_EQ(fake.service, u"G7");
    ASSERT_EQ(fake.executed.size(), 1u);
    EXPECT_EQ(fake.executed[0], command());
    EXPECT_EQ(fake.executedPaths[0], transfer);
    EXPECT_TRUE(fake.started.empty());
    EXPECT_TRUE(gReports.empty());   // the key is missing: had it been read, 10282 would show
}

TEST_F(NotationHandover, WithoutTheRegistryKeyTheMessageShowsOnceAndNothingStarts) {
    // The program never answers, which forces the code to look for an installation, and SetUp has
    // removed the key.
    fake.answersAfter = -1;
    (void)sendToG7(nullptr);
    ASSERT_EQ(gReports.size(), 1u);
    EXPECT_EQ(gReports[0], u"Cannot find G7 installed on your system.");
    EXPECT_TRUE(fake.started.empty());
    EXPECT_TRUE(fake.executed.empty());
}

TEST_F(NotationHandover, G7IsStartedWithTheFileAndAskedUntilItAnswers) {
    const std::string program = installG7(true);
    // Connect 1 finds nothing running and leads to the start. Connects 2, 3 and 4 fail with a
    // pause after each, and connect 5 succeeds, hence three pauses.
    fake.answersAfter = 4;   // the first ask and three after the start fail
    (void)sendToG7(nullptr);
    ASSERT_EQ(fake.started.size(), 1u);
    EXPECT_EQ(fake.started[0].first, program);
    // The start takes the path as UTF-8, while the command carries it as UTF-16.
    EXPECT_EQ(fake.started[0].second, utf16ToUtf8(transfer));
    EXPECT_EQ(fake.pauses, 3);
    // The command is sent even though the program was already started with the file as its
    // argument.
    ASSERT_EQ(fake.executed.size(), 1u);
    EXPECT_EQ(fake.executed[0], command());
    EXPECT_TRUE(gReports.empty());
}

TEST_F(NotationHandover, OnlyARegularExecutableStartsAndASilentOneIsGivenUp) {
    (void)installG7(false);
    fake.answersAfter = -1;
    (void)sendToG7(nullptr);
    EXPECT_TRUE(fake.started.empty());
    EXPECT_TRUE(fake.executed.empty());

    // Started but never answering: 1,200 tries 100 ms apart, then given up quietly.
    (void)installG7(true);
    // A second fake starts with its counters at zero, so the limits below are not mixed with the
    // connects of the first part.
    FakeTransport silent;
    silent.answersAfter = -1;
    setHandoverTransport(&silent);
    (void)sendToG7(nullptr);
    EXPECT_EQ(silent.started.size(), 1u);
    // One ask before the start, then the 1,200 tries after it.
    EXPECT_EQ(silent.connects, 1 + 1200);
    EXPECT_EQ(silent.pauses, 1200);
    EXPECT_TRUE(silent.executed.empty());
    // This covers both halves: a registered program that cannot be run is passed over without a
    // message, unlike a missing key.
    EXPECT_TRUE(gReports.empty());
}

TEST_F(NotationHandover, SibeliusStartsOnlyFromASetPath) {
    fake.answersAfter = -1;
    (void)sendToSibelius(nullptr);
    EXPECT_EQ(fake.service, u"Sibelius");
    EXPECT_TRUE(fake.started.empty());
    // Without a path there is nothing to start, so the code asks once and does not enter the retry
    // loop.
    EXPECT_EQ(fake.connects, 1);
    const std::string program = installG7(true);   // any runnable program
    // The Sibelius program comes from this variable; installG7 serves here only to create an
    // executable file.
    gSibeliusProgramPath = utf8ToUtf16(program);
    fake.answersAfter = 2;
    // The fake compares against its running total. The connect already counted would otherwise use
    // up one of the two failures meant for this round.
    fake.connects = 0;
    (void)sendToSibelius(nullptr);
    ASSERT_EQ(fake.started.size(), 1u);
    EXPECT_EQ(fake.started[0].first, program);
    EXPECT_EQ(fake.executed.size(), 1u);
}

TEST_F(NotationHandover, TransportFailuresNameThemselves) {
    struct Case {
        bool opens;
        bool names;
        const char16_t* message;
    };
    // The first case fails at opening, the second passes that and fails at creating the name. Each
    // must give its own message once and send no command.
    for (const Case c : {Case{false, true, u"Cannot send to external application - DDEML initialization error."},
                         Case{true, false, u"Cannot send to external application - Cannot create DDEML string "
                                           u"handle."}}) {
        FakeTransport t;
        t.opens = c.opens;
        t.names = c.names;
        setHandoverTransport(&t);
        gReports.clear();
        (void)sendToSibelius(nullptr);
        ASSERT_EQ(gReports.size(), 1u);
        EXPECT_EQ(gReports[0], c.message);
        EXPECT_TRUE(t.executed.empty());
    }
}

TEST(NotationHandoverCommand, FortyCharactersMakeFiftyAndAQuoteIsRefused) {
    const std::u16string path = u"/home/user/.local/share/zelt/Transfer.opt";
    ASSERT_EQ(path.size(), 41u);
    // Dropping the leading slash turns 41 characters into 40; the function does not need an
    // absolute path for this.
    const std::u16string forty = path.substr(1);
    const std::u16string command = handoverCommand(forty);
    // Seven characters stand before the path and three after it, so 40 become 50.
    EXPECT_EQ(command.size(), 50u);
    // With the terminator there are 51 units of two bytes each, 102 in all.
    EXPECT_EQ((command.size() + 1) * sizeof(char16_t), 102u);   // sent with its terminator
    // A quote inside the path would end the quoted argument early, so the function returns an
    // empty command instead.
    EXPECT_TRUE(handoverCommand(u"/tmp/a\"b/Transfer.opt").empty());
}

// A peer of the single-instance protocol in "<runtime>/g7": the socket
// transport asks it once, then hands the file over with one Open message.
TEST_F(NotationHandover, TheSocketTransportReachesAPeer) {
    // Without an injected transport the code uses its own, which talks over the socket.
    setHandoverTransport(nullptr);
    const std::string runtime = testHome() + "/runtime-" + std::to_string(::getpid());
    // Handing the path to the fixture lets TearDown delete the runtime folder, even when an
    // assertion ends the test early.
    folder = runtime;
    fs::create_directories(runtime + "/g7");
    // A runtime directory is meant to be accessible to its owner alone.
    fs::permissions(runtime, fs::perms::owner_all);
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards that
    // pointer is only compared with null.
    const std::string savedValue = saved != nullptr ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    // A sequenced packet socket keeps message boundaries, so one recv yields one whole message.
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = runtime + "/g7/instance.sock";
    // The field for the path is short and fixed in size; the strict comparison leaves room for the
    // terminator copied below.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Listening begins before the thread starts and before the hand-over, so a connection can
    // queue even if the peer has not reached accept yet.
    ASSERT_EQ(::listen(listener, 4), 0);
    std::vector<InstanceMessage> received;
    std::thread peer([&] {
        // The question and the Open message arrive on separate connections, so the peer serves
        // two.
        for (int i = 0; i < 2; ++i) {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0) {
                return;
            }
            std::vector<uint8_t> packet(kMaxInstanceMessageBytes);
            const ssize_t n = ::recv(connection, packet.data(), packet.size(), 0);
            InstanceMessage message;
            // A packet that does not decode is left out of the list but still acknowledged, so the
            // sender is not kept waiting and the count below shows the loss.
            if (n > 0 && decodeInstanceMessage(packet.data(), static_cast<size_t>(n), &message)) {
                received.push_back(message);
            }
            uint8_t ack[4] = {0x00, 0x80, 0x00, 0x00};
            (void)::send(connection, ack, sizeof ack, MSG_NOSIGNAL);
            ::close(connection);
        }
    });
    (void)sendToG7(nullptr);
    ::shutdown(listener, SHUT_RDWR);   // a peer still waiting gives up
    // The peer thread fills the list without a lock, so it may be read only after this join. The
    // shutdown before it wakes an accept that would otherwise block the join for good.
    peer.join();
    ::close(listener);
    if (saved != nullptr) {
        ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].kind, InstanceMessage::Activate);   // are you there?
    EXPECT_EQ(received[1].kind, InstanceMessage::Open);
    EXPECT_EQ(received[1].items, std::vector<std::string>{utf16ToUtf8(transfer)});
    EXPECT_TRUE(gReports.empty());
}

}  // namespace

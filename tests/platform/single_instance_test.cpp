// The single-instance socket: the message codec against malformed input, the
// atomic claim of the first instance, a dead instance's socket, and the
// server's refusals (another user, an oversized or malformed message).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/platform.h"
#include "test_support.h"

namespace {

// A private runtime folder for the test, restored afterwards.
class SingleInstance : public ::testing::Test {
protected:
    // The folder is set to 0700 because a runtime folder that others can write is expected to be
    // turned down, which would leave the tests without a first instance.
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        mOld = old != nullptr ? old : "";
        // Kept apart from mOld, since an unset variable and an empty one both leave mOld empty:
        // the first has to be unset again, the second written back.
        mHadOld = old != nullptr;
        ::chmod(mFolder.path().c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", mFolder.path().c_str(), 1);
    }
    void TearDown() override {
        // Runs after a failed ASSERT too, so an instance or a replaced peer source does not carry
        // over into the next test. The release comes while the variable still names the test's
        // folder.
        releaseInstance();
        setInstancePeerUidSource(nullptr);
        if (mHadOld) {
            ::setenv("XDG_RUNTIME_DIR", mOld.c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }
    std::string socketPath() const { return mFolder.path() + "/zelt/instance.sock"; }
    std::string lockPath() const { return mFolder.path() + "/zelt/instance.lock"; }

    // Sends raw bytes as one packet; the answer, or -1 when none came.
    int64_t sendRaw(const std::vector<uint8_t>& bytes) const {
        const int descriptor = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Cuts a path that is too long for sun_path and still ends it with a zero, so the
        // temporary folder's path has to be short.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath().c_str());
        int64_t answer = -1;
        if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // A packet on this kind of socket is sent whole or not at all, so the send buffer is
            // asked to hold 1 MiB, enough room for the oversized message.
            int size = 1 << 20;
            ::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            uint8_t reply[4] = {};
            // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of
            // a SIGPIPE that would end the test program. A short send or a reply of other than
            // four bytes leaves the answer at -1.
            if (::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()) &&
                ::recv(descriptor, reply, 4, 0) == 4) {
                // The reply is read lowest byte first: 1, 0, 0, 0 gives 1. The last byte is
                // widened before the shift, so 0x80 there gives 2147483648 and not a negative
                // number that could pass for -1.
                answer = reply[0] | reply[1] << 8 | reply[2] << 16 | static_cast<int64_t>(reply[3]) << 24;
            }
        }
        ::close(descriptor);
        return answer;
    }

    TempDir mFolder;
    std::string mOld;
    bool mHadOld = false;
};

// The handler appends under the mutex and count() takes the same one, because messages arrive on
// another thread than the test's. The handler captures this, so it writes into the recorder itself
// and not into a copy.
struct Recorder {
    std::mutex mutex;
    std::vector<InstanceMessage> messages;
    uint32_t answer = kInstanceAck;
    InstanceHandler handler() {
        return [this](const InstanceMessage& message) {
            std::lock_guard guard(mutex);
            messages.push_back(message);
            return answer;
        };
    }
    size_t count() {
        std::lock_guard guard(mutex);
        return messages.size();
    }
};

InstanceMessage openMessage(std::vector<std::string> paths) {
    InstanceMessage message;
    message.kind = InstanceMessage::Open;
    message.items = std::move(paths);
    return message;
}

}  // namespace

TEST(InstanceMessageCodec, MessagesSurviveTheRoundTrip) {
    // The last item is built with its length of 8, since a plain literal would end at the first
    // zero. Zeros are allowed in this kind, while a path in an open message may not hold one.
    const InstanceMessage kMessages[] = {
        openMessage({"/music/a.wav", "/music/b.zel"}),
        {InstanceMessage::Activate, {"ImmediateExit"}},
        {InstanceMessage::Print, {"/tmp/x.zel"}},
        {InstanceMessage::Poke, {std::string("V\0s\0t\0\0\0", 8)}},
    };
    for (const InstanceMessage& message : kMessages) {
        SCOPED_TRACE(message.kind);
        const std::vector<uint8_t> bytes = encodeInstanceMessage(message);
        ASSERT_FALSE(bytes.empty());
        InstanceMessage decoded;
        ASSERT_TRUE(decodeInstanceMessage(bytes.data(), bytes.size(), &decoded));
        EXPECT_EQ(decoded.kind, message.kind);
        EXPECT_EQ(decoded.items, message.items);
    }
}

TEST(InstanceMessageCodec, EveryCutAndEveryBrokenFieldIsRefused) {
    const std::vector<uint8_t> good = encodeInstanceMessage(openMessage({"/a.wav", "/b.wav"}));
    InstanceMessage decoded;
    // Tries every proper prefix, from the empty one to the message short of its last byte.
    for (size_t size = 0; size < good.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(decodeInstanceMessage(good.data(), size, &decoded));
    }
    struct Case {
        const char* name;
        size_t offset;
        uint8_t value;
    };
    // Each row changes one byte of a valid message, so the refusal is due to that field alone. The
    // item count starts at offset 8, lowest byte first, which makes offset 11 its top byte: 0x80
    // there turns 2 into 0x80000002. The first item's length starts at offset 12.
    const Case kCases[] = {
        {"magic", 0, 'X'},          {"version", 4, 2},        {"kind 0", 6, 0},
        {"kind 5", 6, 5},           {"no items", 8, 0},       {"item count above the items", 8, 3},
        {"item length 0", 12, 0},   {"item length past the end", 12, 200},
        {"huge item count", 11, 0x80},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        bytes[c.offset] = c.value;
        EXPECT_FALSE(decodeInstanceMessage(bytes.data(), bytes.size(), &decoded));
    }
    // One byte after the last item is enough for a refusal: the items have to fill the message
    // exactly.
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    EXPECT_FALSE(decodeInstanceMessage(trailing.data(), trailing.size(), &decoded));
    // A NUL inside a path would cut it short: refused, and not encoded either.
    EXPECT_TRUE(encodeInstanceMessage(openMessage({std::string("/a\0.wav", 7)})).empty());
    std::vector<uint8_t> withNul = encodeInstanceMessage(openMessage({"/a.wav"}));
    // The first item's text starts at offset 16, so this overwrites the dot of "/a.wav". It is
    // patched in afterwards because the encoder refuses such a path.
    withNul[16 + 2] = 0;
    EXPECT_FALSE(decodeInstanceMessage(withNul.data(), withNul.size(), &decoded));
    // Only an open message carries more than one item.
    EXPECT_TRUE(encodeInstanceMessage({InstanceMessage::Activate, {"a", "b"}}).empty());
}

TEST_F(SingleInstance, TheLockDecidesWhoIsFirst) {
    EXPECT_EQ(claimFirstInstance().role, InstanceRole::First);
    struct stat info {};
    ASSERT_EQ(::stat(socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((mFolder.path() + "/zelt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A flock belongs to the open file and not to the process, so the instance's own lock would
    // make the test's attempt below fail.
    releaseInstance();

    // Another holder of the lock makes this start a second one.
    const int held = ::open(lockPath().c_str(), O_RDWR);
    // Opened without O_CREAT, so this also shows that a release leaves the lock file in place.
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(claimFirstInstance().role, InstanceRole::Second);
    ::close(held);
    // Closing the only descriptor gave up its flock, so the claim succeeds again although the lock
    // file never went away.
    EXPECT_EQ(claimFirstInstance().role, InstanceRole::First);
}

TEST_F(SingleInstance, ADeadInstancesSocketIsReplaced) {
    ::mkdir((mFolder.path() + "/zelt").c_str(), 0700);
    // A socket file left behind, bound by nobody.
    const int stale = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath().c_str());
    // Binding creates the file and closing the socket does not remove it. A later bind to the same
    // path fails while the file exists, so the claim has to clear it first.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);

    ASSERT_EQ(claimFirstInstance().role, InstanceRole::First);
    Recorder recorder;
    ASSERT_TRUE(startInstanceServer(recorder.handler()));
    EXPECT_EQ(sendToFirstInstance(openMessage({"/x/a.wav"}), nullptr), kInstanceAck);
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.messages[0].items, std::vector<std::string>{"/x/a.wav"});
}

TEST_F(SingleInstance, ARuntimeFolderOthersCanWriteIsNotUsed) {
    ::chmod(mFolder.path().c_str(), 0777);
    const InstanceClaim claim = claimFirstInstance();
    // Alone is neither first nor second: the claim reports its reason in problem, and the same
    // role results when there is no runtime folder at all.
    EXPECT_EQ(claim.role, InstanceRole::Alone);
    EXPECT_NE(claim.problem.find("private"), std::string::npos);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(claimFirstInstance().role, InstanceRole::Alone);
    std::string problem;
    EXPECT_EQ(sendToFirstInstance(openMessage({"/a.wav"}), &problem), -1);
    EXPECT_FALSE(problem.empty());
}

TEST_F(SingleInstance, PeersOfOtherUsersAndBadMessagesAreRefusedUnread) {
    ASSERT_EQ(claimFirstInstance().role, InstanceRole::First);
    Recorder recorder;
    ASSERT_TRUE(startInstanceServer(recorder.handler()));

    // Stands in for a second user account: the peer's uid is reported as one above the test's own.
    setInstancePeerUidSource([](int, uint32_t* uid) {
        *uid = ::geteuid() + 1;
        return true;
    });
    std::string problem;
    EXPECT_EQ(sendToFirstInstance(openMessage({"/a.wav"}), &problem), -1);
    setInstancePeerUidSource([](int, uint32_t*) { return false; });   // unknown: refused too
    EXPECT_EQ(sendToFirstInstance(openMessage({"/a.wav"}), &problem), -1);
    setInstancePeerUidSource(nullptr);

    std::vector<uint8_t> oversized = encodeInstanceMessage(openMessage({"/a.wav"}));
    // One byte above the limit, the smallest size that has to be refused for its length.
    oversized.resize(kMaxInstanceMessageBytes + 1, 'x');
    EXPECT_EQ(sendRaw(oversized), 0);
    // Magic, version 1 and kind 1 are valid, but the message ends where the item count should
    // start. The refusal is answered with 0, which sendRaw keeps apart from -1 for no answer.
    EXPECT_EQ(sendRaw({'Z', 'L', 'T', 'I', 1, 0, 1, 0}), 0);
    EXPECT_EQ(recorder.count(), 0u);
    // Two refusals for the peer's user and two for the message itself make four.
    EXPECT_EQ(refusedInstanceMessages(), 4);

    // The server goes on serving.
    EXPECT_EQ(sendToFirstInstance(openMessage({"/a.wav"}), nullptr), kInstanceAck);
    EXPECT_EQ(recorder.count(), 1u);
}

TEST_F(SingleInstance, ASecondStartWaitsForAFirstOneStillStarting) {
    // The lock is held but the socket comes only a moment later.
    ::mkdir((mFolder.path() + "/zelt").c_str(), 0700);
    const int held = ::open(lockPath().c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // The test's own descriptor holds the lock, so this claim comes second although no first
    // instance is listening yet.
    ASSERT_EQ(claimFirstInstance().role, InstanceRole::Second);
    Recorder recorder;
    std::thread first([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::close(held);
        ASSERT_EQ(claimFirstInstance().role, InstanceRole::First);
        ASSERT_TRUE(startInstanceServer(recorder.handler()));
    });
    // Starts while no server is listening, so the call has to keep trying until the thread has
    // claimed and started one. The thread's 200 ms have to stay well below the time the sender is
    // willing to wait.
    EXPECT_EQ(sendToFirstInstance(openMessage({"/a.wav"}), nullptr), kInstanceAck);
    first.join();
    EXPECT_EQ(recorder.count(), 1u);
}

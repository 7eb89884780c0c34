// Saving under a hard stop: a child process saves a large document, the list
// of Zels or the status file and is killed with SIGKILL at a random moment of
// the save. Each time the file on disk must be the old one or the new one,
// whole, and read back as a next start would read it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "document/document_file.h"
#include "document/status_file.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "zel_list_fixture.h"

namespace {

constexpr int32_t kKills = 50;

using Clock = std::chrono::steady_clock;

// Runs write in a child process. With a delay the child is killed that long
// after it was started (whether or not it is done); returns how long the
// child ran until it ended.
std::chrono::microseconds runChild(const std::function<bool()>& write, int64_t killAfterUs, bool* finished) {
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(write() ? 0 : 1);
    }
    EXPECT_GT(pid, 0);
    if (killAfterUs >= 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs));
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    *finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

class SaveUnderKill : public ZelListTest {
protected:
    // Kills a child running write at kKills random moments spread over a whole
    // save (and a little after it). Before each run the file holds oldBytes;
    // after it, the file must be oldBytes or newBytes and readBack must accept
    // it. newBytes is what one save that runs to its end writes. The read runs
    // in a child of its own too, as the next start would, so that this
    // process's state stays the one every save starts from.
    void killRepeatedly(const std::string& file, const std::vector<uint8_t>& oldBytes,
                        const std::function<bool()>& write,
                        const std::function<bool(bool isNew)>& readBack) {
        bool finished = false;
        const std::chrono::microseconds whole = runChild(write, -1, &finished);
        ASSERT_TRUE(finished);
        const std::vector<uint8_t> newBytes = readFileBytes(file);
        ASSERT_NE(newBytes, oldBytes);
        std::mt19937 random(47);
        std::uniform_int_distribution<int64_t> moment(0, whole.count() * 6 / 5);
        int32_t oldSeen = 0;
        int32_t newSeen = 0;
        for (int32_t i = 0; i < kKills; ++i) {
            SCOPED_TRACE(i);
            writeFileBytes(file, oldBytes);
            (void)runChild(write, moment(random), &finished);
            const std::vector<uint8_t> now = readFileBytes(file);
            const bool isNew = now == newBytes;
            ASSERT_TRUE(isNew || now == oldBytes) << "a torn file of " << now.size() << " bytes";
            (isNew ? newSeen : oldSeen) += 1;
            (void)runChild([&] { return readBack(isNew); }, -1, &finished);
            EXPECT_TRUE(finished) << (isNew ? "the new file" : "the old file") << " did not read back";
        }
        // Whatever the moments were, the file was always whole; say which were met.
        std::printf("%s: %d kills left the old file, %d the new one (a whole save takes %lld us)\n",
                    file.c_str(), oldSeen, newSeen, static_cast<long long>(whole.count()));
    }

    TempDir dir;
};

TEST_F(SaveUnderKill, ALargeDocumentIsTheOldOrTheNewOneAndReadsBack) {
    const int32_t track = addTrack();
    constexpr uint32_t kOldNotes = 1500;
    for (uint32_t i = 0; i < kOldNotes; ++i) {
        appendNoteWithBody(track, 0.25f * static_cast<float>(i), 0.25f * static_cast<float>(i) + 0.5f,
                           110.0f + static_cast<float>(i % 400));
    }
    const std::u16string path = dir.wideFile("large.zel");
    const auto save = [&] { return saveDocumentFile(path.c_str(), -1, true, false, false, track, true); };
    ASSERT_TRUE(save());
    const std::vector<uint8_t> oldBytes = readFileBytes(dir.file("large.zel"));
    constexpr uint32_t kNewNotes = 200;
    for (uint32_t i = 0; i < kNewNotes; ++i) {
        appendNoteWithBody(track, 400.0f + 0.25f * static_cast<float>(i), 400.5f + 0.25f * static_cast<float>(i));
    }
    killRepeatedly(dir.file("large.zel"), oldBytes, save, [&](bool isNew) {
        const int32_t slot = openDocumentFile(path.c_str(), -1, false, true, false, true, -1, -1, false, false,
                                              false, false);
        return slot >= 0 && gTracks[slot].noteLists[0].count == (isNew ? kOldNotes + kNewNotes : kOldNotes);
    });
}

TEST_F(SaveUnderKill, TheListOfZelsIsTheOldOrTheNewOneAndReadsBack) {
    const std::u16string path = dir.wideFile("Big.zellist");
    const auto name = [](int32_t i) { return u"Recording number " + utf8ToUtf16(std::to_string(i)); };
    const auto addZels = [&](int32_t from, int32_t to) {
        for (int32_t i = from; i < to; ++i) {
            const std::u16string document = dir.wideFile("zel" + std::to_string(i) + ".zel");
            (void)unloadedZel(name(i).c_str(), document.c_str());
        }
    };
    constexpr int32_t kOldZels = 2000;
    constexpr int32_t kNewZels = 2500;
    addZels(0, kOldZels);
    ASSERT_EQ(saveZelList(path.c_str(), 0, false), 1);
    const std::vector<uint8_t> oldBytes = readFileBytes(dir.file("Big.zellist"));
    addZels(kOldZels, kNewZels);
    const auto save = [&] { return saveZelList(path.c_str(), 0, false) == 1; };
    killRepeatedly(dir.file("Big.zellist"), oldBytes, save, [&](bool isNew) {
        loadZellist(path.c_str());
        return !zelListSaveBlocked() && gZelCount == (isNew ? kNewZels : kOldZels);
    });
}

TEST_F(SaveUnderKill, TheStatusFileIsTheOldOrTheNewOneAndReadsBack) {
    char16_t status[kMaxPath];
    sharedDataPath(status, u"VanTrel.status");
    readStatusFile(false);
    gStatusValues.helpWindowHeight = 300;
    ASSERT_EQ(writeStatusFile(), 1);
    const std::vector<uint8_t> oldBytes = readFileBytes(utf16ToUtf8(status));
    const auto save = [] {
        gStatusValues.helpWindowHeight = 333;
        return writeStatusFile() == 1;
    };
    killRepeatedly(utf16ToUtf8(status), oldBytes, save, [](bool isNew) {
        gStatusValues.helpWindowHeight = 0;
        readStatusFile(false);
        return gStatusValues.helpWindowHeight == (isNew ? 333u : 300u);
    });
}

}  // namespace

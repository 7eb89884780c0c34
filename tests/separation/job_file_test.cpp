// Tests of the separation job file: the exclusive file layer, the reader and
// writer with the commit marker, older versions, the repair of a damaged file,
// concurrent writers in two processes.
#include "separation/separation.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Waits the job file code asked for, in milliseconds, in order. They are recorded instead of
// slept, so a test can check how often and how long the code would have waited without spending
// that time.
std::vector<int32_t> gSleeps;
void recordSleep(int32_t milliseconds) { gSleeps.push_back(milliseconds); }
// Ignores the requested length. The test with two processes needs a real pause so that the other
// process can finish with the file, but not one of 100 ms or more per attempt.
void sleepOneMillisecond(int32_t) { ::usleep(1000); }

std::u16string repeated(char16_t unit, size_t count) { return std::u16string(count, unit); }

// The strict comparison leaves room for the terminator, which is copied with the text. A failed
// ASSERT returns from this helper only, so the test that called it goes on with the field
// unchanged.
void setText(char16_t* field, size_t capacity, const std::u16string& text) {
    ASSERT_LT(text.size(), capacity);
    std::memcpy(field, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

// A job with a distinct value in every field.
SeparationJob makeJob(int n) {
    // Starts from zeros, so the text fields hold zeros behind their terminators.
    SeparationJob job{};
    const std::u16string number = utf8ToUtf16(std::to_string(n));
    setText(job.inputPath, kMaxPath, u"/music/in" + number + u".wav");
    setText(job.outputPath, kMaxPath, u"/zels/out" + number + u".zel");
    setText(job.cutName, kMaxCutName, n % 2 == 0 ? u"" : u"Song_vocals" + number);
    // Stays within 0 to 101 and so fits the byte: n = 3 gives 21, n = 15 gives 105 % 102 = 3.
    job.state = static_cast<uint8_t>(n * 7 % 102);
    // The low four bits of 0x250 are clear, so n up to 15 shows up whole: n = 2 gives 0x252. The
    // bits above the first byte would be lost if the flags were stored as one byte, as versions 1
    // and 2 did.
    job.flags = 0x250u | static_cast<uint32_t>(n);
    job.startSeconds = 1.5f * static_cast<float>(n);
    job.endSeconds = -1.0f;
    setText(job.videoPath, kMaxPath, n == 1 ? u"/video/v.mp4" : u"");
    job.workerValue = 4000 + n;
    // The three offsets cover a value above 16 bits, a negative one and the largest int32_t, so a
    // narrowed or wrongly signed field would show.
    job.stemOffsets[0] = n * 0x100000;
    job.stemOffsets[1] = -n;
    job.stemOffsets[2] = 0x7FFFFFFF;
    job.engineParameter = n % 2 == 0 ? 10 : 30;
    // The eight bytes all differ, so a swapped or dropped half of the 64-bit value cannot go
    // unnoticed.
    job.programValue = 0x0123456789ABCDEFLL + n;
    job.lowestNote = static_cast<uint8_t>(20 + n);
    job.highestNote = 127;
    job.noteStep = 3;
    // Near the top of the 16-bit range: n = 1 gives 65534, which would come back changed from a
    // signed or one-byte field.
    job.noteLength = static_cast<uint16_t>(65535 - n);
    return job;
}

// Compares field by field, with texts only up to their terminators, because the bytes behind a
// terminator are not part of the job. EXPECT lets one run report every field that differs.
void expectSameJob(const SeparationJob& actual, const SeparationJob& expected) {
    EXPECT_EQ(std::u16string(actual.inputPath), std::u16string(expected.inputPath));
    EXPECT_EQ(std::u16string(actual.outputPath), std::u16string(expected.outputPath));
    EXPECT_EQ(std::u16string(actual.cutName), std::u16string(expected.cutName));
    EXPECT_EQ(actual.state, expected.state);
    EXPECT_EQ(actual.flags, expected.flags);
    EXPECT_EQ(actual.startSeconds, expected.startSeconds);
    EXPECT_EQ(actual.endSeconds, expected.endSeconds);
    EXPECT_EQ(std::u16string(actual.videoPath), std::u16string(expected.videoPath));
    EXPECT_EQ(actual.workerValue, expected.workerValue);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(actual.stemOffsets[i], expected.stemOffsets[i]);
    }
    EXPECT_EQ(actual.engineParameter, expected.engineParameter);
    EXPECT_EQ(actual.programValue, expected.programValue);
    EXPECT_EQ(actual.lowestNote, expected.lowestNote);
    EXPECT_EQ(actual.highestNote, expected.highestNote);
    EXPECT_EQ(actual.noteStep, expected.noteStep);
    EXPECT_EQ(actual.noteLength, expected.noteLength);
}

// Replaces the global job list. The count has to be set first, since growJobArray takes the wanted
// size from gSeparationJobCount; with the old count the copies below could run past the array.
void setJobs(const std::vector<SeparationJob>& jobs) {
    gSeparationJobCount = static_cast<uint32_t>(jobs.size());
    ASSERT_TRUE(growJobArray());
    for (size_t i = 0; i < jobs.size(); ++i) {
        gSeparationJobs[i] = jobs[i];
    }
}

// Builds job files the way older writers did, independently of the library.
class FileBuilder {
public:
    // Each call returns the builder, so a record can be written as one chain in file order.
    FileBuilder& u8(uint8_t v) { bytes.push_back(v); return *this; }
    // Low byte first: 0xBEEF becomes EF BE. The wider values are composed from this one, so the
    // bytes do not depend on the byte order of the machine.
    FileBuilder& u16(uint16_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }
    FileBuilder& u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }
    FileBuilder& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    FileBuilder& f32(float v) { uint32_t r; std::memcpy(&r, &v, 4); return u32(r); }
    // A text has no length in front; it ends with CR LF in 16-bit units. An empty text therefore
    // still takes four bytes, and a reader finds the next field only by reaching that line end.
    FileBuilder& text(const std::u16string& t) {
        for (char16_t c : t) u16(c);
        return u16(0x000D).u16(0x000A);
    }
    // Fourteen bytes: marker at 0, version at 4, a 32-bit value at 6, the reserved word at 10 and
    // the job count at 12. Tests pass another marker to imitate a file whose write was not
    // committed.
    FileBuilder& header(uint16_t version, uint16_t count, uint32_t marker = kJobFileCommitMarker) {
        return u32(marker).u16(version).u32(1700000000).u16(0).u16(count);
    }
    Bytes bytes;
};

// Gives each test its own job file in a temporary folder. The job list, the path, the sleep
// function and the pending repair result live outside the fixture, so they are reset here;
// otherwise the outcome would depend on which test ran before.
class JobFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("ZellerFiles.dat");
        setJobFilePath(utf8ToUtf16(path).c_str());
        // A held file costs 50 waits of up to 199 ms, almost ten seconds per call, if they are
        // really slept.
        setJobFileSleep(recordSleep);
        gSleeps.clear();
        resetSeparationJobs();
        (void)takeJobFileRepair();
        freshUiHost();
    }
    void TearDown() override {
        setJobFilePath(nullptr);
        setJobFileSleep(nullptr);
        resetSeparationJobs();
    }

    // Returns a copy, because the next read or reset replaces the global array. A failed read is
    // reported with EXPECT, as ASSERT cannot be used in a function that returns a value. With no
    // jobs the range is null to null, which is empty.
    std::vector<SeparationJob> readJobs() {
        EXPECT_TRUE(readJobFile());
        return std::vector<SeparationJob>(gSeparationJobs, gSeparationJobs + gSeparationJobCount);
    }

    TempDir dir;
    std::string path;
};

// A missing file is the normal first start and not damage: it leaves an empty file and no repair
// to report. A file of zero bytes therefore counts as a valid list without jobs.
TEST_F(JobFileTest, MissingFileIsCreatedEmptyAndReadAsNoJobs) {
    ASSERT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(readJobFile());
    EXPECT_EQ(gSeparationJobCount, 0u);
    EXPECT_EQ(gSeparationJobs, nullptr);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_EQ(takeJobFileRepair(), JobFileRepair::None);
}

TEST_F(JobFileTest, EveryFieldSurvivesAWriteAndARead) {
    struct Case {
        const char* name;
        std::u16string input;
        std::u16string cut;
    };
    // The long texts are one character short of their fields' capacity, the longest that fit with
    // a terminator: "/" plus 258 letters makes 259.
    const Case cases[] = {
        {"empty texts", u"", u""},
        {"a path of 259 characters", u"/" + repeated(u'p', 258), u"cut"},
        {"a cut name of 127 characters", u"/a.wav", repeated(u'c', 127)},
        {"characters outside Latin-1 and a surrogate pair", u"/\u4F5C\u66F2/\U0001F3B5.wav", u"\u00E9t\u00E9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SeparationJob> jobs = {makeJob(1), makeJob(2), makeJob(3)};
        // Only the middle job takes the special texts. If one were read with the wrong length, the
        // third job would come back displaced.
        setText(jobs[1].inputPath, kMaxPath, c.input);
        setText(jobs[1].outputPath, kMaxPath, c.input);
        setText(jobs[1].videoPath, kMaxPath, c.input);
        setText(jobs[1].cutName, kMaxCutName, c.cut);
        setJobs(jobs);
        ASSERT_TRUE(writeJobFile());
        // Empties the list in memory, so the values compared below can only have come from the
        // file.
        resetSeparationJobs();

        const std::vector<SeparationJob> read = readJobs();
        ASSERT_EQ(read.size(), jobs.size());
        for (size_t i = 0; i < jobs.size(); ++i) {
            SCOPED_TRACE("job " + std::to_string(i));
            expectSameJob(read[i], jobs[i]);
        }
        const Bytes bytes = readFileBytes(path);
        ASSERT_GE(bytes.size(), 14u);
        // The commit marker 0x01234567 with its low byte first, then version 7. Bytes 6 to 9 are
        // left out of the comparison.
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), (Bytes{0x67, 0x45, 0x23, 0x01, 7, 0}));
        EXPECT_EQ(bytes[10], 0);   // reserved
        EXPECT_EQ(bytes[11], 0);
        EXPECT_EQ(bytes[12], 3);   // job count
        EXPECT_EQ(bytes[13], 0);
    }
}

// Texts longer than their fields are shortened while reading, but the reader must still consume
// them up to their line end. The second job shows whether it did: stopping at the cut would take
// the remaining letters for the next field.
TEST_F(JobFileTest, OverlongTextIsCutAndTheFollowingFieldsStayInStep) {
    FileBuilder file;
    file.header(7, 2);
    for (int job = 0; job < 2; ++job) {
        // The file's order of fields is not that of makeJob: the two paths, state, flags and
        // worker value come first, then the times, video path, cut name, offsets and engine
        // parameter, and last the note limits, step, length and program value.
        file.text(job == 0 ? u"/" + repeated(u'x', 299) : u"/b.wav").text(u"/out.zel").u8(40).u32(0x31).u32(9);
        file.f32(-1).f32(-1).text(u"").text(repeated(u'k', 200)).u32(1).u32(2).u32(3).u32(10);
        file.u8(1).u8(2).u8(3).u16(4).u64(5);
    }
    writeFileBytes(path, file.bytes);
    const std::vector<SeparationJob> jobs = readJobs();
    ASSERT_EQ(jobs.size(), 2u);
    // 300 characters were written and 259 are kept; of the cut name's 200, 127 are kept.
    EXPECT_EQ(std::u16string(jobs[0].inputPath), u"/" + repeated(u'x', 258));
    EXPECT_EQ(std::u16string(jobs[0].cutName), repeated(u'k', 127));
    for (const SeparationJob& job : jobs) {
        EXPECT_EQ(std::u16string(job.outputPath), u"/out.zel");
        EXPECT_EQ(job.state, 40);
        EXPECT_EQ(job.flags, 0x31u);
        EXPECT_EQ(job.engineParameter, 10);
        EXPECT_EQ(job.noteLength, 4);
        EXPECT_EQ(job.programValue, 5);
    }
    EXPECT_EQ(std::u16string(jobs[1].inputPath), u"/b.wav");
    // Shortening a text is not damage, so the file is neither restored nor emptied.
    EXPECT_EQ(takeJobFileRepair(), JobFileRepair::None);
}

TEST_F(JobFileTest, OlderVersionsGetTheDefaultsOfTheFieldsTheyLack) {
    // Runs one past version 7, which the writer produces: a file marked version 8 is read with the
    // layout of version 7.
    for (uint16_t version = 1; version <= 8; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        FileBuilder file;
        file.header(version, 1);
        file.text(u"/in.wav").text(u"/out.zel").u8(255);
        // The flags took a single byte before version 3. Reading four there would swallow part of
        // the worker value and shift everything behind it.
        if (version >= 3) file.u32(0x1234); else file.u8(0x34);
        file.u32(77);
        if (version >= 2) file.f32(2.5f).f32(8.0f);
        if (version >= 4) file.text(u"/v.mp4");
        if (version >= 5) file.text(u"cut");
        if (version >= 6) file.u32(0x200000).u32(6).u32(7).u32(30);
        if (version >= 7) file.u8(21).u8(108).u8(2).u16(500).u64(99);
        writeFileBytes(path, file.bytes);

        const std::vector<SeparationJob> jobs = readJobs();
        ASSERT_EQ(jobs.size(), 1u);
        const SeparationJob& job = jobs[0];
        EXPECT_EQ(std::u16string(job.inputPath), u"/in.wav");
        EXPECT_EQ(std::u16string(job.outputPath), u"/out.zel");
        EXPECT_EQ(job.state, 255);
        EXPECT_EQ(job.flags, version >= 3 ? 0x1234u : 0x34u);
        EXPECT_EQ(job.workerValue, 77);
        // Times that the file lacks become -1, not 0, which would be a real position.
        EXPECT_EQ(job.startSeconds, version >= 2 ? 2.5f : -1.0f);
        EXPECT_EQ(job.endSeconds, version >= 2 ? 8.0f : -1.0f);
        EXPECT_EQ(std::u16string(job.videoPath), version >= 4 ? u"/v.mp4" : u"");
        EXPECT_EQ(std::u16string(job.cutName), version >= 5 ? u"cut" : u"");
        // Without stored offsets the first becomes 1 and the other two 0, so a zeroed record alone
        // does not give the right defaults.
        EXPECT_EQ(job.stemOffsets[0], version >= 6 ? 0x200000 : 1);
        EXPECT_EQ(job.stemOffsets[1], version >= 6 ? 6 : 0);
        EXPECT_EQ(job.stemOffsets[2], version >= 6 ? 7 : 0);
        EXPECT_EQ(job.engineParameter, version >= 6 ? 30 : 0);
        EXPECT_EQ(job.lowestNote, version >= 7 ? 21 : 0);
        EXPECT_EQ(job.highestNote, version >= 7 ? 108 : 0);
        EXPECT_EQ(job.noteStep, version >= 7 ? 2 : 0);
        EXPECT_EQ(job.noteLength, version >= 7 ? 500 : 0);
        EXPECT_EQ(job.programValue, version >= 7 ? 99 : 0);
    }
}

// The writer overwrites from the start and does not shorten the file; the job count in the header
// is what ends the reading. Records of the longer list stay behind the new ones as bytes that no
// reader reaches.
TEST_F(JobFileTest, TwoJobsWrittenOverFiveLeaveTheTailUnread) {
    // The length of a file of the two jobs alone.
    const std::u16string alone = utf8ToUtf16(dir.file("two.dat"));
    setJobFilePath(alone.c_str());
    // Measured with the same jobs 7 and 8 that are written over the five later, because the length
    // of a record depends on its texts.
    setJobs({makeJob(7), makeJob(8)});
    ASSERT_TRUE(writeJobFile());
    const size_t twoJobBytes = readFileBytes(dir.file("two.dat")).size();
    setJobFilePath(utf8ToUtf16(path).c_str());

    setJobs({makeJob(1), makeJob(2), makeJob(3), makeJob(4), makeJob(5)});
    ASSERT_TRUE(writeJobFile());
    const Bytes before = readFileBytes(path);
    setJobs({makeJob(7), makeJob(8)});
    ASSERT_TRUE(writeJobFile());
    const Bytes after = readFileBytes(path);
    ASSERT_EQ(after.size(), before.size());
    ASSERT_LT(twoJobBytes, after.size());
    // From the end of the two new records on, the bytes are still those of the five-job file.
    EXPECT_TRUE(std::equal(before.begin() + static_cast<long>(twoJobBytes), before.end(),
                           after.begin() + static_cast<long>(twoJobBytes)));

    const std::vector<SeparationJob> jobs = readJobs();
    ASSERT_EQ(jobs.size(), 2u);
    expectSameJob(jobs[0], makeJob(7));
    expectSameJob(jobs[1], makeJob(8));
}

// A marker of zero stands for a write that never finished. With no earlier good content to go back
// to, the file is emptied and the read still succeeds. The repair result is handed out once, and
// asking again gives None.
TEST_F(JobFileTest, MissingMarkerWithNothingKeptEmptiesTheFileAndTellsTheCaller) {
    FileBuilder file;
    file.header(7, 0, /*marker=*/0).text(u"left over");
    writeFileBytes(path, file.bytes);
    EXPECT_TRUE(readJobFile());
    EXPECT_EQ(gSeparationJobCount, 0u);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_EQ(takeJobFileRepair(), JobFileRepair::Emptied);
    EXPECT_EQ(takeJobFileRepair(), JobFileRepair::None);
}

TEST_F(JobFileTest, DamagedFileGetsBackTheLastGoodContent) {
    struct Case {
        const char* name;
        void (*damage)(Bytes&);
    };
    // The second case announces 0x03FF = 1023 jobs where three are present. The third removes five
    // bytes from the program value, the eight bytes that close a record.
    const Case cases[] = {
        {"marker missing (a write cut short)",
         [](Bytes& b) {
             // Clearing the marker alone would already make the file invalid; dropping the second
             // half as well means the jobs cannot be recovered from the file itself.
             std::fill(b.begin(), b.begin() + 4, 0);
             b.erase(b.begin() + static_cast<long>(b.size() / 2), b.end());
         }},
        {"count larger than the bytes can hold", [](Bytes& b) { b[12] = 0xFF; b[13] = 0x03; }},
        {"file ends inside the last record", [](Bytes& b) { b.erase(b.end() - 5, b.end()); }},
    };
    const std::vector<SeparationJob> good = {makeJob(1), makeJob(2), makeJob(3)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setJobs(good);
        // No read comes between this write and the damage, so the write itself must leave the copy
        // that the repair later uses.
        ASSERT_TRUE(writeJobFile());
        Bytes bytes = readFileBytes(path);
        c.damage(bytes);
        writeFileBytes(path, bytes);

        const std::vector<SeparationJob> jobs = readJobs();
        ASSERT_EQ(jobs.size(), good.size());
        for (size_t i = 0; i < good.size(); ++i) {
            expectSameJob(jobs[i], good[i]);
        }
        EXPECT_EQ(takeJobFileRepair(), JobFileRepair::Restored);
        // The file itself was put back: the next reader finds nothing wrong.
        EXPECT_EQ(readJobs().size(), good.size());
        EXPECT_EQ(takeJobFileRepair(), JobFileRepair::None);
    }
}

TEST_F(JobFileTest, MalformedFileWithNothingKeptIsEmptied) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Five bytes of a 14-byte header, the highest count the 16-bit field can hold with no record
    // behind it, and a marker that differs from the right one in its last bit only.
    const Case cases[] = {
        {"shorter than the header", {0x67, 0x45, 0x23, 0x01, 7}},
        {"65535 jobs announced, none present", FileBuilder().header(7, 65535).bytes},
        {"marker wrong", FileBuilder().header(7, 0, 0x01234566).bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(path, c.bytes);
        // The kept copy lies beside the job file with ".bak" added. Without it there is nothing to
        // restore, which leads to Emptied instead of Restored; removing a file that does not exist
        // is no error here.
        std::filesystem::remove(path + ".bak");
        EXPECT_TRUE(readJobFile());
        EXPECT_EQ(gSeparationJobCount, 0u);
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
        EXPECT_EQ(takeJobFileRepair(), JobFileRepair::Emptied);
    }
}

TEST_F(JobFileTest, HeldFileGivesUpAfterFiftyAttempts) {
    // The file does not exist yet and is created by this call even with false as the second
    // argument. The lock also shuts out other opens from the same process, so one process is
    // enough for this test.
    const RawFile holder = rawOpenFile(utf8ToUtf16(path).c_str(), false);
    ASSERT_NE(holder, kNoRawFile);

    EXPECT_FALSE(readJobFile());
    // One wait for each failed attempt, after which the call returns false instead of blocking for
    // good.
    ASSERT_EQ(gSleeps.size(), 50u);
    for (int32_t sleep : gSleeps) {
        EXPECT_GE(sleep, 100);
        EXPECT_LE(sleep, 199);
    }
    // Differing waits keep two processes that collided once from retrying in step and colliding
    // again.
    EXPECT_GT(std::set<int32_t>(gSleeps.begin(), gSleeps.end()).size(), 1u);   // spread, not fixed

    gSleeps.clear();
    EXPECT_FALSE(writeJobFile());
    EXPECT_EQ(gSleeps.size(), 50u);

    rawCloseFile(holder);
    gSleeps.clear();
    EXPECT_TRUE(readJobFile());
    // With the holder gone the first attempt succeeds, so no wait is asked for.
    EXPECT_TRUE(gSleeps.empty());
}

// Passing a handle to readJobFile keeps the file locked after the read, and writeJobFile with that
// handle writes and then releases it. Changes to the list belong between the two calls, so that no
// other process can write in between.
TEST_F(JobFileTest, HandleFromAReadKeepsOthersOutUntilItIsWritten) {
    setJobs({makeJob(1)});
    ASSERT_TRUE(writeJobFile());

    RawFile held = kNoRawFile;
    ASSERT_TRUE(readJobFile(&held));
    ASSERT_NE(held, kNoRawFile);
    // This open fails at once, without retrying: no wait has been recorded by the end of the test.
    EXPECT_EQ(openJobFile(false), kNoRawFile);
    gSeparationJobs[0].state = 42;
    ASSERT_TRUE(writeJobFile(held));

    const std::vector<SeparationJob> jobs = readJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, 42);
    // Also shows that the write released the file, as the read after it did not have to wait.
    EXPECT_TRUE(gSleeps.empty());
}

TEST_F(JobFileTest, WriteCutShortByAFullDiskIsUndoneByTheNextReader) {
    setJobs({makeJob(1)});
    ASSERT_TRUE(writeJobFile());
    const uintmax_t goodSize = std::filesystem::file_size(path);

    // The size limit and the ignored signal apply to a whole process, so the failing write runs in
    // a child. Ignoring SIGXFSZ turns the overrun into an ordinary write error; by default it
    // would end the child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The file may not grow past its present size: the longer list fails part-way.
        ::signal(SIGXFSZ, SIG_IGN);
        // Leaves 100 bytes of room. The twenty paths of 250 characters alone need 10000 bytes, so
        // the write starts over the good records and fails on the way.
        const rlimit limit{goodSize + 100, goodSize + 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<SeparationJob> many;
        for (int i = 0; i < 20; ++i) {
            many.push_back(makeJob(i));
            setText(many.back().inputPath, kMaxPath, repeated(u'z', 250));
        }
        // The child leaves with _exit right after the write, without running TearDown or the
        // destructors of the fixture, which belong to the parent.
        setJobs(many);
        ::_exit(writeJobFile() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The child exits with 0 when writeJobFile returned false, which is the result wanted here.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was reported as success";

    // The parent's memory knows nothing of the child's list; it finds the half-written file and
    // gets back the one job written before the fork.
    const std::vector<SeparationJob> jobs = readJobs();
    ASSERT_EQ(jobs.size(), 1u);
    expectSameJob(jobs[0], makeJob(1));
    EXPECT_EQ(takeJobFileRepair(), JobFileRepair::Restored);
}

TEST_F(JobFileTest, TwoProcessesWritingAtOnceNeverCorruptTheFile) {
    constexpr int kRounds = 60;
    constexpr int kMaxFailedReads = 200;
    // Job 0 is shared: both children raise its worker value once per round, so its final value
    // counts the updates that survived.
    SeparationJob counter = makeJob(0);
    counter.workerValue = 0;
    setJobs({counter});
    ASSERT_TRUE(writeJobFile());
    setJobFileSleep(sleepOneMillisecond);

    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
        children[k] = ::fork();
        ASSERT_GE(children[k], 0);
        if (children[k] != 0) {
            continue;
        }
        const std::u16string name = u"child " + utf8ToUtf16(std::to_string(k));
        int failedReads = 0;
        // The loop header does not advance the round. A read that fails because the other child
        // holds the file is tried again, and only a finished write counts.
        for (int round = 0; round < kRounds;) {
            RawFile held = kNoRawFile;
            if (!readJobFile(&held)) {
                // Bounds the retries so that a file which never becomes free fails the test
                // instead of hanging it. Codes 2, 3 and 4 tell the parent whether reading, growing
                // or writing failed.
                if (++failedReads > kMaxFailedReads) ::_exit(2);
                continue;
            }
            // Starts at the count, meaning not found. The child must look for its job by name each
            // round, since the list was read anew and the other child may have added its own
            // first.
            uint32_t mine = gSeparationJobCount;
            for (uint32_t i = 0; i < gSeparationJobCount; ++i) {
                if (name == gSeparationJobs[i].cutName) mine = i;
            }
            if (mine == gSeparationJobCount) {
                // First round only: the count goes up before growJobArray, which then adds a
                // zeroed record at index mine.
                ++gSeparationJobCount;
                if (!growJobArray()) ::_exit(3);
                std::memcpy(gSeparationJobs[mine].cutName, name.c_str(), (name.size() + 1) * 2);
            }
            // Read, raised and written under one held handle. If the file were released in
            // between, both children could start from the same value and one increment would
            // vanish.
            ++gSeparationJobs[0].workerValue;
            // A path whose length changes every round moves every later record.
            const std::u16string input = repeated(static_cast<char16_t>(u'a' + k), 1 + round * 4) +
                                         utf8ToUtf16(std::to_string(round));
            // The longest path comes in round 59: 1 + 59 * 4 = 237 letters and two digits, 239
            // characters, which fits the field.
            std::memcpy(gSeparationJobs[mine].inputPath, input.c_str(), (input.size() + 1) * 2);
            gSeparationJobs[mine].state = static_cast<uint8_t>(round);
            if (!writeJobFile(held)) ::_exit(4);
            ++round;
        }
        ::_exit(0);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    const std::vector<SeparationJob> jobs = readJobs();
    EXPECT_EQ(takeJobFileRepair(), JobFileRepair::None);
    // The shared counter job and one job for each child; a lost or doubled insertion would change
    // the number.
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].workerValue, 2 * kRounds);   // no update was lost
    for (int k = 0; k < 2; ++k) {
        const std::u16string name = u"child " + utf8ToUtf16(std::to_string(k));
        const auto it = std::find_if(jobs.begin(), jobs.end(),
                                     [&](const SeparationJob& job) { return name == job.cutName; });
        ASSERT_NE(it, jobs.end());
        const int last = kRounds - 1;
        // Each child's job must hold its own last round: 237 letters "a" or "b" followed by "59".
        EXPECT_EQ(std::u16string(it->inputPath),
                  repeated(static_cast<char16_t>(u'a' + k), 1 + last * 4) + utf8ToUtf16(std::to_string(last)));
        EXPECT_EQ(it->state, last);
    }
}

TEST_F(JobFileTest, JobArrayGrowsWithZeroedRecordsAndIsFreedAtZero) {
    gSeparationJobCount = 2;
    ASSERT_TRUE(growJobArray());
    gSeparationJobs[0] = makeJob(1);
    gSeparationJobs[1] = makeJob(2);
    gSeparationJobCount = 4;
    ASSERT_TRUE(growJobArray());
    expectSameJob(gSeparationJobs[1], makeJob(2));
    const SeparationJob zero{};
    // Compares whole records, so the text fields and any padding in the new records must be zero
    // too, not just the first character of each text.
    EXPECT_EQ(std::memcmp(&gSeparationJobs[2], &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&gSeparationJobs[3], &zero, sizeof zero), 0);
    // A count of zero makes growJobArray free the array and set the pointer to null; that still
    // counts as success.
    gSeparationJobCount = 0;
    ASSERT_TRUE(growJobArray());
    EXPECT_EQ(gSeparationJobs, nullptr);
}

TEST_F(JobFileTest, RawValuesAndLinesReadBackAndReadsPastTheEndGiveZero) {
    const std::u16string file = utf8ToUtf16(dir.file("raw.dat"));
    RawFile raw = rawOpenFile(file.c_str(), true);
    ASSERT_NE(raw, kNoRawFile);
    EXPECT_TRUE(rawWriteU8(raw, 0xAB));
    EXPECT_TRUE(rawWriteU16(raw, 0xBEEF));
    EXPECT_TRUE(rawWriteU32(raw, 0xDEADBEEF));
    EXPECT_TRUE(rawWriteU64(raw, 0x0102030405060708ULL));
    EXPECT_TRUE(rawWriteF32(raw, -0.25f));
    EXPECT_TRUE(rawWriteLine(raw, u"abcdef"));
    EXPECT_TRUE(rawWriteLine(raw, u"gh"));
    EXPECT_TRUE(rawWriteNarrowLine(raw, "ij"));
    // The numbers take 1 + 2 + 4 + 8 + 4 = 19 bytes. "abcdef" and "gh" with CR LF are 8 and 4
    // units of two bytes, so 16 and 8; the narrow line is 4 single bytes. Together 47.
    EXPECT_EQ(rawTell(raw), 19u + 16u + 8u + 4u);
    EXPECT_EQ(rawFileSize(raw), 47u);

    ASSERT_TRUE(rawSeek(raw, 0));
    EXPECT_EQ(rawReadU8(raw), 0xAB);
    EXPECT_EQ(rawReadU16(raw), 0xBEEF);
    EXPECT_EQ(rawReadU32(raw), 0xDEADBEEFu);
    EXPECT_EQ(rawReadU64(raw), 0x0102030405060708ULL);
    EXPECT_EQ(rawReadF32(raw), -0.25f);
    // Room for three characters and the terminator, so "abcdef" has to be cut.
    char16_t small[4];
    rawReadLine(raw, small, 4);
    EXPECT_EQ(std::u16string(small), u"abc");
    rawReadLine(raw, small, 4);
    EXPECT_EQ(std::u16string(small), u"gh");   // the rest of "abcdef" was consumed
    // Reads the narrow line as a number to show that its characters take one byte each: 69 6A 0D
    // 0A, low byte first.
    EXPECT_EQ(rawReadU32(raw), 0x0A0D6A69u);   // "ij\r\n"
    // A read past the end gives zero and no error, so a caller that must notice a short file has
    // to check the size or position itself.
    EXPECT_EQ(rawReadU32(raw), 0u);            // past the end
    rawReadLine(raw, small, 4);
    EXPECT_EQ(std::u16string(small), u"");
    rawCloseFile(raw);

    // createAlways empties the file, but only under the lock.
    raw = rawOpenFile(file.c_str(), true);
    ASSERT_NE(raw, kNoRawFile);
    EXPECT_EQ(rawFileSize(raw), 0u);
    EXPECT_EQ(rawOpenFile(file.c_str(), true), kNoRawFile);
    rawCloseFile(raw);
}

}  // namespace

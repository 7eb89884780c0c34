// The open and save choosers of the native-width layer on a scripted host.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "utils/os_file_choosers.h"

namespace {

// Labels and patterns alternate, and filters are numbered from 1: the first is "Wave files" and
// the second is "Music" with two patterns.
constexpr char16_t kFilters[] = u"Wave files\0*.wav\0Music\0*.mp3;*.flac\0";   // the literal adds the last 0

// Each test queues the user's answers on the headless host, calls a chooser with a record that
// points into the fixture's buffers, and then checks the record, the buffers and the request the
// host noted.
class OsFileChoosers : public ::testing::Test {
protected:
    void SetUp() override { setUiHost(&host); }
    // The host is a member and ends with the fixture, so the global pointer to it has to be
    // withdrawn first.
    void TearDown() override { setUiHost(nullptr); }

    OpenFileNameRecord record(std::u16string offered = u"") {
        // Filling with '#' instead of zeros makes a terminator that the chooser forgets visible in
        // the comparisons.
        buffer.assign(kCapacity, u'#');
        std::copy(offered.begin(), offered.end(), buffer.begin());
        buffer[offered.size()] = 0;
        title.assign(64, u'#');
        // The record owns no text. A later call of record() refills the same two buffers, so only
        // one record is meaningful at a time.
        OpenFileNameRecord r;
        r.filter = kFilters;
        r.filterIndex = 2;
        r.file = buffer.data();
        r.maxFile = kCapacity;
        r.fileTitle = title.data();
        r.maxFileTitle = 64;
        r.title = u"Pick one";
        r.initialDir = u"/music";
        r.flags = kChooserExplorer | kChooserReadOnly;
        return r;
    }
    // The file buffer through its double terminator.
    std::u16string list() const {
        size_t n = 0;
        // The loop has no other bound, so the buffer must hold two zeros in a row. Both are kept
        // in the returned text.
        while (!(buffer[n] == 0 && buffer[n + 1] == 0)) {
            ++n;
        }
        return std::u16string(buffer.data(), n + 2);
    }

    static constexpr uint32_t kCapacity = 128;
    HeadlessUiHost host;
    std::vector<char16_t> buffer;
    std::vector<char16_t> title;
};

TEST_F(OsFileChoosers, OpenGivesThePathWithItsOffsets) {
    struct Case {
        std::u16string path;
        uint16_t offset;
        uint16_t extension;
    };
    // Offsets count units from the start of the path. In "/music/song.wav" the name starts at 7
    // and the extension at 12, just after the dot. A final dot gives 0, and with two dots the last
    // one counts.
    const Case cases[] = {
        {u"/music/song.wav", 7, 12},
        {u"/music/no extension", 7, 19},   // the terminator's offset
        {u"/music/dot.", 7, 0},
        {u"/top.tar.gz", 1, 9},
    };
    for (const Case& c : cases) {
        host.queueFileChoice({{c.path}, 0, false});
        OpenFileNameRecord r = record();
        ASSERT_TRUE(osGetOpenFileName(&r));
        EXPECT_EQ(std::u16string(buffer.data()), c.path);
        EXPECT_EQ(r.fileOffset, c.offset) << c.offset;
        EXPECT_EQ(r.fileExtension, c.extension) << c.extension;
        EXPECT_EQ(std::u16string(title.data()), c.path.substr(c.offset));
        // record() sets the read-only flag, so this shows that the chooser clears it.
        EXPECT_EQ(r.flags & kChooserReadOnly, 0u);
    }
    // The chooser got the record's texts.
    const std::vector<HeadlessUiHost::Call> calls = host.calls();
    ASSERT_FALSE(calls.empty());
    const FileChooserRequest& request = calls.back().request;
    EXPECT_EQ(request.title, u"Pick one");
    EXPECT_EQ(request.folder, u"/music");
    // The explicit length carries the embedded zeros and the closing one into the comparison.
    EXPECT_EQ(request.filters, std::u16string(kFilters, sizeof kFilters / sizeof(char16_t)));
    EXPECT_EQ(request.filterIndex, 2);
    EXPECT_FALSE(request.multiple);
}

TEST_F(OsFileChoosers, AMultipleChoiceListsTheFolderThenTheNames) {
    struct Case {
        std::vector<std::u16string> paths;
        std::u16string list;
        uint16_t offset;
    };
    // The first text is the deepest folder shared by all paths, so choices from /music/x and
    // /music/y keep "x/" and "y/" in their names. A single choice stays one full path. The lengths
    // are spelled out because the texts contain zeros.
    const Case cases[] = {
        {{u"/music/a.wav", u"/music/b.wav"}, std::u16string(u"/music\0a.wav\0b.wav\0\0", 20), 7},
        {{u"/music/x/a.wav", u"/music/y/b.wav"}, std::u16string(u"/music\0x/a.wav\0y/b.wav\0\0", 24), 7},
        {{u"/a.wav", u"/b.wav"}, std::u16string(u"/\0a.wav\0b.wav\0\0", 15), 2},
        {{u"/music/one.wav"}, std::u16string(u"/music/one.wav\0\0", 16), 7},
    };
    for (const Case& c : cases) {
        host.queueFileChoice({c.paths, 0, false});
        OpenFileNameRecord r = record();
        r.flags |= kChooserAllowMultiSelect;
        ASSERT_TRUE(osGetOpenFileName(&r));
        EXPECT_EQ(list(), c.list);
        EXPECT_EQ(r.fileOffset, c.offset);
        EXPECT_TRUE(host.calls().back().request.multiple);
    }
}

TEST_F(OsFileChoosers, CancelsAndShortBuffersAnswerFalse) {
    OpenFileNameRecord r = record();
    EXPECT_FALSE(osGetOpenFileName(&r));   // nothing queued: cancelled
    EXPECT_FALSE(osGetSaveFileName(&r));
    EXPECT_FALSE(osGetOpenFileName(nullptr));

    // The path has 211 units and the buffer 128. The first unit of the buffer then reports 212,
    // the terminator included.
    const std::u16string longPath = u"/music/" + std::u16string(200, u'n') + u".wav";
    host.queueFileChoice({{longPath}, 0, false});
    r = record();
    EXPECT_FALSE(osGetOpenFileName(&r));
    EXPECT_EQ(buffer[0], longPath.size() + 1);   // the units needed

    // An offered name without a terminator is read no further than the
    // buffer's capacity (and the chosen path then does not fit).
    host.queueFileChoice({{}, 0, true});
    r = record();
    std::fill(buffer.begin(), buffer.end(), u'n');
    // The real buffer stays at 128 units, so reading past the stated capacity would show as a name
    // longer than 8.
    r.maxFile = 8;
    EXPECT_FALSE(osGetSaveFileName(&r));
    EXPECT_EQ(host.calls().back().request.name, std::u16string(8, u'n'));

    OpenFileNameRecord noBuffer = record();
    noBuffer.file = nullptr;
    host.queueFileChoice({{u"/music/a.wav"}, 0, false});
    EXPECT_FALSE(osGetOpenFileName(&noBuffer));
}

TEST_F(OsFileChoosers, SaveOffersTheNameAndTakesTheChosenFilter) {
    // The user switches to the second filter and accepts the offered name.
    host.queueFileChoice({{}, 2, true});
    OpenFileNameRecord r = record(u"take");
    r.filterIndex = 1;
    r.defaultExtension = u"wav";
    ASSERT_TRUE(osGetSaveFileName(&r));
    const FileChooserRequest request = host.calls().back().request;
    EXPECT_EQ(request.name, u"take");
    EXPECT_EQ(request.extension, u"wav");
    EXPECT_EQ(r.filterIndex, 2u);
    // The switch to the second filter outweighs the default extension "wav", and "mp3" is the
    // first of that filter's patterns.
    EXPECT_EQ(std::u16string(buffer.data()), u"/music/take.mp3");   // the chosen filter's extension
    EXPECT_EQ(r.fileOffset, 7);
    EXPECT_EQ(r.fileExtension, 12);

    // A path offered without an initial folder gives the folder.
    host.queueFileChoice({{}, 0, true});
    r = record(u"/songs/draft.wav");
    // With no initial folder given, "/songs" can only come from the offered path.
    r.initialDir = nullptr;
    ASSERT_TRUE(osGetSaveFileName(&r));
    EXPECT_EQ(host.calls().back().request.folder, u"/songs");
    EXPECT_EQ(std::u16string(buffer.data()), u"/songs/draft.wav");
}

}  // namespace

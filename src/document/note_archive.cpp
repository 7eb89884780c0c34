// Note archives of undo points: the bodies of notes as they were at a point,
// written before an edit changes them, and the id file beside each archive.
//
//  archive ("...D"), per record:       id file ("...ID"):
//    1  record flag: 1, 0 = the end      4  highest body id at the point
//    4  document id (Zel or cut)         4  each archived body id (0 none)
//    4  note index at the point          4  0 when closed
//    1  part count
//    .  each part: note-body record (flags 740, with body id)
// Both are little-endian. A file still open (a lazy point) ends without its
// marker and is read to its end.
// Main thread.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "document/document_file.h"
#include "document/document_internal.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/record_families.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_internal.h"
#include "document/zel_list.h"
#include "utils/utils.h"

using namespace zel_calls;

namespace {

constexpr uint8_t kRecordFollows = 1;
constexpr int32_t kArchiveVersion = kDocumentVersion;
constexpr uint32_t kArchiveFlags = kDocumentFormatFlags;

int32_t highestBodyId(const TrackRecord& track) {
    int32_t highest = 0;
    for (uint32_t n = 0; n < track.noteLists[0].count; ++n) {
        const NoteBody* body = track.noteLists[0].notes[n].body;
        if (body != nullptr) {
            highest = std::max(highest, body->bodyId);
        }
    }
    return highest;
}

// The files of each open archive by its data file: a point whose archive
// cannot be written whole loses them, so that it is never restored half.
struct ArchivePaths {
    std::u16string archive;
    std::u16string ids;
};
std::unordered_map<const FILE*, ArchivePaths>& openArchivePaths() {
    static std::unordered_map<const FILE*, ArchivePaths> paths;
    return paths;
}

void refuseArchivedPoint(const ArchivePaths& paths) {
    for (const std::u16string& path : {paths.archive, paths.ids}) {
        if (!path.empty() && fileExists(path.c_str())) {
            (void)deleteFile(path.c_str());
        }
    }
    showMessageBox(0, u"The undo point of the last edit could not be written completely, so that edit "
                      u"cannot be undone. Check that the disk has free space.");
}

// Points of at least this many notes write their archive on a thread of
// their own; smaller ones write it before the edit goes on.
constexpr int32_t kBackgroundArchiveNotes = 4096;
// Archive bytes of all writers gathered in memory before an edit waits for
// the disk.
constexpr size_t kMaxQueuedArchiveBytes = size_t{512} << 20;

// The bytes queued by all writers together, and the room they wait for.
std::mutex gQueuedBytesMutex;
std::condition_variable gQueueRoom;
size_t gQueuedBytes = 0;

// Bytes of the blocks the records are written into and the writers write.
constexpr uint64_t kArchiveBlockBytes = kFileBuffer16MiB;

// Blocks the writers have written, kept for the next blocks (of this point
// or a later one): a fresh block costs its page faults.
class ArchiveBlockPool {
public:
    uint8_t* take() {
        {
            std::lock_guard lock(mMutex);
            if (!mBlocks.empty()) {
                uint8_t* block = mBlocks.back();
                mBlocks.pop_back();
                return block;
            }
        }
        return allocateFileBlock(kArchiveBlockBytes);
    }
    void give(uint8_t* block) {
        {
            std::lock_guard lock(mMutex);
            if (mBlocks.size() < kKeptBlocks) {
                mBlocks.push_back(block);
                return;
            }
        }
        freeFileBlock(block, kArchiveBlockBytes);
    }
    ~ArchiveBlockPool() {
        for (uint8_t* block : mBlocks) {
            freeFileBlock(block, kArchiveBlockBytes);
        }
    }

private:
    static constexpr size_t kKeptBlocks = 4;
    std::mutex mMutex;
    std::vector<uint8_t*> mBlocks;
};
ArchiveBlockPool& archiveBlockPool() {
    static ArchiveBlockPool pool;
    return pool;
}

// Every byte goes through the block buffer: one that reaches the stream
// itself has no place in the archive.
ssize_t refuseWrite(void*, const char*, size_t) { return -1; }

// A stream whose bytes all go, a block at a time, to take (context: cookie);
// close ends it. nullptr when none can be made (no buffer row free).
FILE* openBlockStream(void* cookie, cookie_close_function_t* close, FileBlockSink take) {
    const cookie_io_functions_t functions{nullptr, &refuseWrite, nullptr, close};
    FILE* stream = fopencookie(cookie, "wb", functions);
    if (stream == nullptr) {
        return nullptr;
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    if (!attachFileBlockSink(kArchiveBlockBytes, stream, take, cookie)) {
        (void)closeFile(stream);
        return nullptr;
    }
    return stream;
}

// Writes an archive's bytes to its file on its own thread. The records are
// written into the blocks of stream()'s buffer, each of which goes, once
// full, to the thread as it is; the thread writes them in order. join()
// waits for the last and tells whether the file was written whole.
class ArchiveWriter {
public:
    ArchiveWriter(FILE* target, ArchivePaths paths) : mTarget(target), mPaths(std::move(paths)) {
        mStream = openBlockStream(this, &ArchiveWriter::close, &ArchiveWriter::takeBlock);
        if (mStream == nullptr) {
            return;   // the caller writes the archive itself
        }
        try {
            mThread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            (void)closeFile(mStream);
            mStream = nullptr;
        }
    }
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;
    ~ArchiveWriter() { (void)join(); }

    FILE* stream() const { return mStream; }
    const ArchivePaths& paths() const { return mPaths; }

    // Parts of the archive gathered on threads of their own, written in their
    // order ahead of what the writer's own stream holds.
    void addParts(int32_t count) {
        std::lock_guard lock(mMutex);
        mParts.resize(static_cast<size_t>(count) + 1);
        mOwnPart = count;
        mHead = 0;
    }
    // A stream for a gathering thread: what it writes goes to the part last
    // set with setPart. The stream belongs to that thread; nullptr when none
    // can be made.
    class PartStream {
    public:
        explicit PartStream(ArchiveWriter& writer)
            : mWriter(writer), mStream(openBlockStream(this, &PartStream::close, &PartStream::takeBlock)) {}
        ~PartStream() {
            if (mStream != nullptr) {
                (void)closeFile(mStream);
            }
        }
        PartStream(const PartStream&) = delete;
        PartStream& operator=(const PartStream&) = delete;

        FILE* stream() const { return mStream; }
        void setPart(int32_t part) { mPart = part; }
        // The part's bytes go to the writer; the part is whole.
        void endPart() {
            mWriter.endPart(mPart, flushFileBuffer(mStream) == nullptr);
        }

    private:
        static uint8_t* takeBlock(void* context, uint8_t* block, uint64_t count) {
            auto* self = static_cast<PartStream*>(context);
            return self->mWriter.passBlock(self->mPart, block, count);
        }
        static int close(void*) { return 0; }

        ArchiveWriter& mWriter;
        FILE* mStream = nullptr;
        int32_t mPart = 0;
    };
    // The part is whole (written says whether every byte of it reached its
    // blocks): its blocks and those of the whole parts after it go to the
    // thread.
    void endPart(int32_t part, bool written) {
        {
            std::lock_guard lock(mMutex);
            mParts[static_cast<size_t>(part)].whole = true;
            mFailed = mFailed || !written;
            int32_t head = mHead.load();
            while (head < static_cast<int32_t>(mParts.size()) && mParts[static_cast<size_t>(head)].whole) {
                ++head;
                moveParkedBlocks(head);
            }
            mHead = head;
        }
        mReady.notify_one();
        // A part waiting for room may now be at the head.
        { std::lock_guard room(gQueuedBytesMutex); }
        gQueueRoom.notify_all();
    }

    bool join() {
        if (mThread.joinable()) {
            {
                std::lock_guard lock(mMutex);
                mClosed = true;
            }
            mReady.notify_all();
            mThread.join();
        }
        // Blocks of parts never ended were not written: the archive is not whole.
        size_t parked = 0;
        for (Part& part : mParts) {
            for (const Block& block : part.blocks) {
                archiveBlockPool().give(block.bytes);
                parked += block.size;
                mFailed = true;
            }
            part.blocks.clear();
        }
        if (parked > 0) {
            {
                std::lock_guard room(gQueuedBytesMutex);
                gQueuedBytes -= parked;
                mQueuedBytes -= parked;
            }
            gQueueRoom.notify_all();
        }
        if (mTarget != nullptr) {
            mFailed = closeFile(mTarget) != nullptr || mFailed;
            mTarget = nullptr;
        }
        return !mFailed;
    }

private:
    struct Block {
        uint8_t* bytes;
        size_t size;
    };
    struct Part {
        std::vector<Block> blocks;   // waiting for the parts before it
        bool whole = false;
    };

    // Under mMutex: the blocks the part kept go to the thread.
    void moveParkedBlocks(int32_t part) {
        if (part >= static_cast<int32_t>(mParts.size())) {
            return;
        }
        for (const Block& block : mParts[static_cast<size_t>(part)].blocks) {
            mQueue.push_back(block);
            mWritableBytes += block.size;
        }
        mParts[static_cast<size_t>(part)].blocks.clear();
    }

    // Queues a block of a part for the thread, waiting while too much is
    // queued by all writers; the part at the head takes one whenever the
    // thread has nothing left to write, so that the parts always go on. A
    // block of a later part waits in the part until those before are whole.
    void queue(int32_t part, uint8_t* bytes, size_t size) {
        {
            std::unique_lock room(gQueuedBytesMutex);
            gQueueRoom.wait(room, [this, part, size] {
                return gQueuedBytes + size <= kMaxQueuedArchiveBytes ||
                       (part <= mHead.load() && mWritableBytes.load() == 0);
            });
            gQueuedBytes += size;
            mQueuedBytes += size;
        }
        {
            std::lock_guard lock(mMutex);
            if (part <= mHead.load()) {
                mQueue.push_back(Block{bytes, size});
                mWritableBytes += size;
            } else {
                mParts[static_cast<size_t>(part)].blocks.push_back(Block{bytes, size});
            }
        }
        mReady.notify_one();
    }
    // A full block of a part goes to the queue; the next block to fill, or
    // nullptr without one.
    uint8_t* passBlock(int32_t part, uint8_t* block, uint64_t count) {
        uint8_t* next = archiveBlockPool().take();
        if (next == nullptr) {
            return nullptr;
        }
        queue(part, block, static_cast<size_t>(count));
        return next;
    }
    static uint8_t* takeBlock(void* context, uint8_t* block, uint64_t count) {
        auto* self = static_cast<ArchiveWriter*>(context);
        // The writer's own stream is the last part.
        return self->passBlock(self->mOwnPart.load(), block, count);
    }
    static int close(void* cookie) {
        auto* self = static_cast<ArchiveWriter*>(cookie);
        {
            std::lock_guard lock(self->mMutex);
            self->mClosed = true;
        }
        self->mReady.notify_one();
        return 0;
    }
    void run() {
        std::unique_lock lock(mMutex);
        for (;;) {
            mReady.wait(lock, [this] { return mClosed || !mQueue.empty(); });
            if (mQueue.empty()) {
                return;
            }
            const Block block = mQueue.front();
            mQueue.pop_front();
            const bool failed = mFailed;
            lock.unlock();
            const bool written = failed || std::fwrite(block.bytes, 1, block.size, mTarget) == block.size;
            archiveBlockPool().give(block.bytes);
            mWritableBytes -= block.size;
            {
                std::lock_guard room(gQueuedBytesMutex);
                gQueuedBytes -= block.size;
                mQueuedBytes -= block.size;
            }
            gQueueRoom.notify_all();
            lock.lock();
            mFailed = mFailed || !written;
        }
    }

    FILE* mTarget;
    FILE* mStream = nullptr;
    ArchivePaths mPaths;
    std::thread mThread;
    std::mutex mMutex;
    std::condition_variable mReady;
    std::deque<Block> mQueue;
    std::vector<Part> mParts = std::vector<Part>(1);   // the last one: the writer's own stream
    std::atomic<int32_t> mOwnPart{0};
    std::atomic<int32_t> mHead{0};            // the first part not yet whole
    std::atomic<size_t> mWritableBytes{0};    // in mQueue or being written
    size_t mQueuedBytes = 0;   // of this writer, under gQueuedBytesMutex
    bool mClosed = false;
    bool mFailed = false;
};

// Writers whose archives are complete in memory, until joined. Those still
// running when the program ends finish first.
struct PendingWriters {
    std::vector<std::unique_ptr<ArchiveWriter>> writers;
    // The pool outlives the writers joined at exit, which give it blocks.
    PendingWriters() { (void)archiveBlockPool(); }
    ~PendingWriters() {
        for (auto& writer : writers) {
            if (!writer->join()) {
                for (const std::u16string& path : {writer->paths().archive, writer->paths().ids}) {
                    (void)deleteFile(path.c_str());
                }
            }
        }
    }
};
PendingWriters& pendingWriters() {
    static PendingWriters pending;
    return pending;
}

}  // namespace

namespace {

// Joins the writers, refusing the points of those that failed (the first
// reported).
void joinArchiveWriters(std::vector<std::unique_ptr<ArchiveWriter>> writers) {
    bool reported = false;
    for (auto& writer : writers) {
        if (writer->join()) {
            continue;
        }
        if (!reported) {
            refuseArchivedPoint(writer->paths());
            reported = true;
        } else {
            for (const std::u16string& path : {writer->paths().archive, writer->paths().ids}) {
                (void)deleteFile(path.c_str());
            }
        }
    }
}

// Before a new archive at archivePath: the writers but the newest are joined,
// so that one earlier archive at most is still on its way to the disk while
// the new one is gathered, and any writing the same file.
void joinWritersBefore(const char16_t* archivePath) {
    std::vector<std::unique_ptr<ArchiveWriter>>& pending = pendingWriters().writers;
    std::vector<std::unique_ptr<ArchiveWriter>> joined;
    for (size_t i = 0; i < pending.size(); ++i) {
        if (i + 1 < pending.size() || pending[i]->paths().archive == archivePath) {
            joined.push_back(std::move(pending[i]));
        }
    }
    pending.erase(std::remove(pending.begin(), pending.end(), nullptr), pending.end());
    joinArchiveWriters(std::move(joined));
}

// Threads, the calling one included, that gather the archive of a large
// point together: the copying of its bodies is bound by memory, not by one
// core, and the edit waits for it.
constexpr int32_t kArchiveThreads = 4;
// Notes of a point from which its archive is gathered in parts, and the
// notes of a part: small enough that the threads end close together, large
// enough that the blocks each part leaves part-filled are few.
constexpr int32_t kPartedArchiveNotes = kBackgroundArchiveNotes;
constexpr int32_t kArchivePartNotes = 2048;

// The record of a note at the point, as the archive holds it.
void writeArchiveRecord(FILE* archive, int32_t documentId, uint32_t storedIndex, const NoteRecord& record) {
    writeFileByte(archive, kRecordFollows);
    writeU32LE(archive, static_cast<uint32_t>(documentId));
    writeU32LE(archive, storedIndex);
    writeFileByte(archive, record.partCount);
    for (uint8_t part = 0; part < record.partCount; ++part) {
        writeNoteRecord(archive, part == 0 ? record.body : nullptr, kArchiveFlags, true);
    }
}

void writeArchivedIds(FILE* ids, NoteRecord& record) {
    for (uint8_t part = 0; part < record.partCount; ++part) {
        const NoteBody* body = part == 0 ? record.body : nullptr;
        writeU32LE(ids, body != nullptr ? static_cast<uint32_t>(body->bodyId) : 0);
    }
    record.flags |= kNoteFlagArchived;
}

// Writes the records of a set of one document's notes in parts of
// kArchivePartNotes, which the threads, this one among them, take in turn,
// each writing on a stream of its own; the writer puts the parts in the
// set's order ahead of its own stream. The ids follow here. The pairs done:
// 0 when the set is small, not all of the document, or no two streams could
// be had. written turns false for a pair of no note.
int32_t archiveInParts(ArchiveWriter& writer, int32_t documentId, const NoteIndexSet& set, FILE* ids,
                       bool* written) {
    const auto cores = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    const int32_t threads = std::min(kArchiveThreads, cores);
    const int32_t t = validTrack(trackOfZelId(documentId, false));
    if (set.count < kPartedArchiveNotes || threads < 2 || t < 0) {
        return 0;
    }
    for (int32_t i = 0; i < set.count; ++i) {
        if (set.pairs[i].documentId != documentId) {
            return 0;
        }
    }
    std::vector<std::unique_ptr<ArchiveWriter::PartStream>> streams;
    for (int32_t k = 0; k < threads; ++k) {
        auto stream = std::make_unique<ArchiveWriter::PartStream>(writer);
        if (stream->stream() == nullptr) {
            break;
        }
        streams.push_back(std::move(stream));
    }
    if (streams.size() < 2) {
        return 0;
    }
    const int32_t parts = (set.count + kArchivePartNotes - 1) / kArchivePartNotes;
    writer.addParts(parts);
    NoteList& list = gTracks[t].noteLists[0];
    std::atomic<int32_t> nextPart{0};
    const auto gather = [&](ArchiveWriter::PartStream& stream) {
        for (int32_t part = nextPart++; part < parts; part = nextPart++) {
            stream.setPart(part);
            const int32_t end = std::min(set.count, (part + 1) * kArchivePartNotes);
            for (int32_t i = part * kArchivePartNotes; i < end; ++i) {
                const NoteIndexPair& pair = set.pairs[i];
                if (pair.note < list.count) {
                    writeArchiveRecord(stream.stream(), documentId, pair.note, list.notes[pair.note]);
                }
            }
            stream.endPart();
        }
    };
    std::vector<std::thread> helpers;
    for (size_t k = 1; k < streams.size(); ++k) {
        try {
            helpers.emplace_back(gather, std::ref(*streams[k]));
        } catch (const std::system_error&) {
            break;
        }
    }
    gather(*streams[0]);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    streams.clear();
    for (int32_t i = 0; i < set.count; ++i) {
        const NoteIndexPair& pair = set.pairs[i];
        if (pair.note < list.count) {
            writeArchivedIds(ids, list.notes[pair.note]);
        } else {
            *written = false;
        }
    }
    return set.count;
}

}  // namespace

void joinNoteArchiveWriters() {
    std::vector<std::unique_ptr<ArchiveWriter>> writers = std::move(pendingWriters().writers);
    pendingWriters().writers.clear();
    joinArchiveWriters(std::move(writers));
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

NoteArchiveFiles* archiveFilesOf(int32_t id) {
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(id, &row, &cut);
    if (row < 0) {
        return nullptr;
    }
    return cut >= 0 ? &gZelList[row].cuts[cut].archiveFiles : &gZelList[row].archiveFiles;
}

bool closeArchiveFilePair(NoteArchiveFiles& files) {
    bool written = true;
    ArchivePaths paths;
    if (const auto it = openArchivePaths().find(files.archive); files.archive != nullptr &&
                                                                it != openArchivePaths().end()) {
        paths = it->second;
        openArchivePaths().erase(it);
    }
    if (files.archive != nullptr) {
        writeFileByte(files.archive, 0);
        written = closeFile(files.archive) == nullptr && written;
        files.archive = nullptr;
    }
    if (files.ids != nullptr) {
        writeU32LE(files.ids, 0);
        written = closeFile(files.ids) == nullptr && written;
        files.ids = nullptr;
    }
    if (!written && !paths.archive.empty()) {
        // Reported once, when the archive ends; its point is refused.
        refuseArchivedPoint(paths);
    }
    return written;
}

void closeNoteArchiveFiles(int32_t id) {
    if (NoteArchiveFiles* files = archiveFilesOf(id)) {
        closeArchiveFilePair(*files);
    }
}

bool openNoteArchive(const char16_t* archivePath, const char16_t* idPath, int32_t documentId,
                     int32_t track, const NoteIndexSet* set, bool keepOpen) {
    NoteArchiveFiles* files = archiveFilesOf(documentId);
    const int32_t t = validTrack(track < 0 ? trackOfZelId(documentId, false) : track);
    if (files == nullptr || t < 0) {
        return false;
    }
    // The archive of an older lazy point is complete once a newer point starts.
    // The newest earlier archive may go on being written: undo waits for it.
    closeArchiveFilePair(*files);
    joinWritersBefore(archivePath);
    FILE* ids = openFile(idPath, kOpenWrite, false, 0);
    if (ids == nullptr) {
        return false;
    }
    writeU32LE(ids, static_cast<uint32_t>(highestBodyId(gTracks[t])));
    const bool background = !keepOpen && set != nullptr && set->count >= kBackgroundArchiveNotes;
    FILE* archive = openFile(archivePath, kOpenWrite, false, background ? 0 : kFileBuffer16MiB);
    if (archive == nullptr) {
        closeFile(ids);
        return false;
    }
    if (background) {
        auto writer = std::make_unique<ArchiveWriter>(archive, ArchivePaths{archivePath, idPath});
        if (writer->stream() != nullptr) {
            archive = writer->stream();
            pendingWriters().writers.push_back(std::move(writer));
        } else {
            // No memory stream: the archive is written here.
            writer.reset();
            archive = openFile(archivePath, kOpenWrite, false, kFileBuffer16MiB);
            if (archive == nullptr) {
                closeFile(ids);
                return false;
            }
        }
    }
    files->archive = archive;
    files->ids = ids;
    bool written = true;
    if (set != nullptr) {
        int32_t i = 0;
        if (background && !pendingWriters().writers.empty() &&
            pendingWriters().writers.back()->stream() == archive) {
            i = archiveInParts(*pendingWriters().writers.back(), documentId, *set, ids, &written);
        }
        for (; i < set->count; ++i) {
            const NoteIndexPair& pair = set->pairs[i];
            written = archiveNote(pair.documentId, -1, pair.note, pair.note) && written;
        }
    }
    if (!keepOpen) {
        return closeArchiveFilePair(*files) && written;
    }
    // Kept open for later records: what is there so far must have reached the
    // disk, and the point is refused when the rest cannot follow.
    openArchivePaths()[archive] = ArchivePaths{archivePath, idPath};
    return syncFile(archive) == nullptr && syncFile(ids) == nullptr && written;
}

bool archiveNote(int32_t documentId, int32_t track, uint32_t note, uint32_t storedIndex) {
    NoteArchiveFiles* files = archiveFilesOf(documentId);
    const int32_t t = track < 0 ? validTrack(trackOfZelId(documentId, false)) : validTrack(track);
    if (files == nullptr || t < 0 || files->archive == nullptr || files->ids == nullptr ||
        note >= gTracks[t].noteLists[0].count) {
        return false;
    }
    NoteRecord& record = gTracks[t].noteLists[0].notes[note];
    writeArchiveRecord(files->archive, documentId, storedIndex, record);
    writeArchivedIds(files->ids, record);
    return true;
}

void archiveNoteBeforeEdit(int32_t id, int16_t slot, uint32_t note) {
    int32_t t = slot;
    int32_t documentId = id;
    if (documentId == -1 || documentId == INT32_MAX) {
        // The Zel or cut that owns the slot (a flagged slot names none).
        documentId = slot >= 0 ? zelIdOfTrack(slot) : INT32_MAX;
    }
    if (documentId == INT32_MAX || documentId < 0) {
        return;
    }
    const NoteArchiveFiles* files = archiveFilesOf(documentId);
    if (files == nullptr || files->archive == nullptr) {
        return;
    }
    if (slot < 0) {
        // A slot with its top bit set: the document of that Zel or cut.
        t = trackOfZelId(documentId, false);
    }
    if (t < 0 || t >= gTrackCount || note >= gTracks[t].noteLists[0].count) {
        return;
    }
    const NoteRecord& record = gTracks[t].noteLists[0].notes[note];
    if ((record.flags & kNoteFlagArchived) != 0 || (record.flags & kNoteFlagInUndoBase) == 0) {
        return;
    }
    (void)archiveNote(documentId, t, note, static_cast<uint32_t>(record.archiveIndex));
}

int32_t closeOtherNoteArchives(int32_t row) {
    for (int32_t r = 0; r < gZelCount; ++r) {
        if (r == row) {
            continue;
        }
        (void)closeArchiveFilePair(gZelList[r].archiveFiles);
        for (int32_t c = 0; c < gZelList[r].cutCount; ++c) {
            (void)closeArchiveFilePair(gZelList[r].cuts[c].archiveFiles);
        }
    }
    return row;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

void freeArchivedNotes(std::vector<ArchivedNote>* records) {
    for (ArchivedNote& record : *records) {
        for (NoteBody* body : record.bodies) {
            if (body != nullptr) {
                deleteNoteBody(body);
            }
        }
    }
    records->clear();
}

bool parseNoteArchive(const char16_t* path, std::vector<ArchivedNote>* out) {
    out->clear();
    joinNoteArchiveWriters();
    // A lazy point's archive may still be open: what it holds is written first.
    for (int32_t r = 0; r < gZelCount; ++r) {
        const auto flush = [&](NoteArchiveFiles& files) {
            if (files.archive != nullptr) {
                syncFile(files.archive);
            }
        };
        flush(gZelList[r].archiveFiles);
        for (int32_t c = 0; c < gZelList[r].cutCount; ++c) {
            flush(gZelList[r].cuts[c].archiveFiles);
        }
    }
    FILE* file = openFile(path, kOpenRead, false, kFileBuffer16MiB);
    if (file == nullptr) {
        return false;
    }
    RecordInput input(file, openFileLength(file));
    bool ok = true;
    while (ok && input.bytesLeft > 0) {
        const uint8_t flag = input.u8();
        if (flag == 0) {
            break;
        }
        ArchivedNote record;
        record.documentId = input.i32();
        record.noteIndex = input.u32();
        const uint8_t parts = input.u8();
        if (input.failed) {
            ok = false;
            break;
        }
        for (uint8_t p = 0; p < parts && ok; ++p) {
            auto* body = allocateZeroedArray<NoteBody>(1);
            if (body == nullptr || !readNoteRecord(input, body, kArchiveVersion, kArchiveFlags, true)) {
                if (body != nullptr) {
                    deleteNoteBody(body);
                }
                ok = false;
                break;
            }
            if (body->firstFrame == -1) {
                deleteNoteBody(body);
                body = nullptr;
            }
            record.bodies.push_back(body);
        }
        out->push_back(std::move(record));
    }
    closeFile(file);
    if (!ok) {
        freeArchivedNotes(out);
    }
    return ok;
}

bool archivedNotesFit(const std::vector<ArchivedNote>& records) {
    for (const ArchivedNote& record : records) {
        const int32_t t = validTrack(trackOfZelId(record.documentId, false));
        if (t < 0 || record.noteIndex >= gTracks[t].noteLists[0].count) {
            return false;
        }
    }
    return true;
}

void applyArchivedNotes(std::vector<ArchivedNote>* records, NoteRemapEntry* map, int32_t mapSize) {
    std::unordered_map<int32_t, int32_t> mapOfBody;
    for (int32_t k = 0; k < mapSize; ++k) {
        if (map[k].value != static_cast<uint32_t>(INT_MAX)) {
            mapOfBody.emplace(static_cast<int32_t>(map[k].value), k);
        }
    }
    for (ArchivedNote& record : *records) {
        const int32_t t = validTrack(trackOfZelId(record.documentId, false));
        if (t < 0 || record.noteIndex >= gTracks[t].noteLists[0].count) {
            continue;
        }
        NoteRecord& note = gTracks[t].noteLists[0].notes[record.noteIndex];
        if (note.body != nullptr) {
            const auto found = mapOfBody.find(note.body->bodyId);
            if (found != mapOfBody.end()) {
                map[found->second].flag = 1;
            }
        }
        // The note has one part; further parts of a record have no place.
        for (size_t p = 0; p < record.bodies.size(); ++p) {
            NoteBody* archived = record.bodies[p];
            record.bodies[p] = nullptr;
            if (p > 0) {
                if (archived != nullptr) {
                    deleteNoteBody(archived);
                }
                continue;
            }
            if (archived == nullptr) {
                if (note.body != nullptr) {
                    deleteNoteBody(note.body);
                    note.body = nullptr;
                }
            } else if (note.body == nullptr) {
                note.body = archived;
            } else {
                // The body record stays where it is: whoever holds it sees the
                // archived data. Its effects come back with the point's notes.
                releaseNoteBodyData(note.body);
                std::memcpy(static_cast<void*>(note.body), archived, sizeof(NoteBody));
                std::free(archived);
            }
        }
    }
    freeArchivedNotes(records);
}

bool readNoteArchive(const char16_t* archivePath, NoteRemapEntry* map, int32_t mapSize) {
    std::vector<ArchivedNote> records;
    if (!parseNoteArchive(archivePath, &records)) {
        return false;
    }
    if (!archivedNotesFit(records)) {
        freeArchivedNotes(&records);
        return false;
    }
    applyArchivedNotes(&records, map, mapSize);
    return true;
}

bool collectChangedNotes(NoteIndexSet* set) {
    const int32_t t = resolveTrack(-1);
    const int32_t id = t >= 0 ? zelIdOfTrack(t) : kNoZelId;
    const UndoHistory* history = t >= 0 ? undoHistoryOf(t) : nullptr;
    if (id == kNoZelId || history == nullptr) {
        return false;
    }
    const int32_t newest = (history->next + kUndoRingSize - 1) % kUndoRingSize;
    const char16_t* base = undoPath(id, newest, true);
    if (base == nullptr) {
        return false;
    }
    char16_t idPath[kMaxPath];
    if (formatWide(idPath, kMaxPath, u"%sID", base) < 0) {
        return false;
    }
    if (NoteArchiveFiles* files = archiveFilesOf(id); files != nullptr && files->ids != nullptr) {
        syncFile(files->ids);
    }
    std::vector<uint8_t> bytes;
    std::u16string reason;
    if (!readWholeFile(idPath, &reason, &bytes) || bytes.size() < 4) {
        return false;
    }
    ByteReader reader(bytes.data(), bytes.size());
    const uint32_t highest = reader.u32();
    std::vector<uint32_t> archived;
    while (reader.remaining() >= 4) {
        const uint32_t value = reader.u32();
        if (value == 0) {
            break;
        }
        archived.push_back(value);
    }
    std::sort(archived.begin(), archived.end());
    const NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t n = 0; n < list.count; ++n) {
        const NoteBody* body = list.notes[n].body;
        if (body == nullptr) {
            continue;
        }
        const auto bodyId = static_cast<uint32_t>(body->bodyId);
        if (bodyId > highest || std::binary_search(archived.begin(), archived.end(), bodyId)) {
            addToNoteIndexSet(set, id, n);
        }
    }
    return true;
}

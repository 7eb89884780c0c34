// The separation job file: its exclusive unbuffered file layer, the reader
// and writer of the job records with the commit marker, the repair of a file
// whose write was cut short. Owns gSeparationJobs and gSeparationJobCount.
//
// Byte layout (little-endian):
//  offset  size  field
//     0      4   commit marker: 0 while a write is in progress, 0x01234567 when complete
//     4      2   version (written: 7)
//     6      4   time stamp: low 32 bits of the seconds since 1970 at writing; not interpreted
//    10      2   reserved, written 0
//    12      2   job count
//    14      -   the job records, one after the other; bytes after the last
//                counted record are left over from a longer content and never read
// A record, in this order (S = UTF-16LE text ended by 0x000D 0x000A, no length):
//   input path S, output path S, state u8, flags i32 (u8 before version 3),
//   worker value i32, start f32, end f32, video path S, cut name S,
//   stem offsets 3 x i32, engine parameter i32, lowest note u8, highest note u8,
//   note step u8, note length u16, 64-bit value i64
// History, one line per version, newest last (fields a reader of an older
// version fills with the default in brackets):
//   1: input and output paths, state, flags as one byte, worker value
//   2: start and end times (-1, -1)
//   3: flags widened to 32 bits
//   4: video path (empty)
//   5: cut name (empty)
//   6: stem offsets and engine parameter (1, 0, 0 and 0)
//   7: sample-series lowest and highest note, note step, note length, and the
//      64-bit value (all 0)
//   later versions are read with the version-7 layout.
#include "separation/separation.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

SeparationJob* gSeparationJobs = nullptr;
uint32_t gSeparationJobCount = 0;

namespace {

// Records in the array now; records past it are zeroed when it grows.
uint32_t gAllocatedJobCount = 0;

constexpr size_t kHeaderBytes = 14;
// Bytes of the end mark of a text (0x000D 0x000A).
constexpr size_t kLineEndBytes = 4;
// The longest record the writer produces: three path texts of 259 units, a
// cut name of 127 and the fixed fields (state 1, flags 4, worker 4, times 8,
// stem offsets and engine 16, notes 3, length 2, 64-bit value 8).
constexpr size_t kFixedRecordBytes = 1 + 4 + 4 + 8 + 16 + 3 + 2 + 8;
constexpr size_t kMaxRecordBytes = 3 * ((kMaxPath - 1) * 2 + kLineEndBytes) +
                                   (kMaxCutName - 1) * 2 + kLineEndBytes + kFixedRecordBytes;
// A reader never needs more than the largest complete file.
constexpr size_t kMaxJobFileBytes = kHeaderBytes + std::numeric_limits<uint16_t>::max() * kMaxRecordBytes;

std::u16string gJobFilePathOverride;
std::u16string gDefaultJobFilePath;
JobFileSleep gJobFileSleep = nullptr;
std::atomic<uint8_t> gPendingRepair{static_cast<uint8_t>(JobFileRepair::None)};

void noteRepair(JobFileRepair repair) {
    uint8_t seen = gPendingRepair.load();
    while (seen < static_cast<uint8_t>(repair) &&
           !gPendingRepair.compare_exchange_weak(seen, static_cast<uint8_t>(repair))) {
    }
}

// ---------------------------------------------------------------------------
// System calls
// ---------------------------------------------------------------------------

// Reads up to count bytes at the current position; the rest of destination
// is zeroed. Returns the bytes read.
size_t readSome(RawFile file, void* destination, size_t count) {
    auto* bytes = static_cast<uint8_t*>(destination);
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(file, bytes + done, count - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    std::memset(bytes + done, 0, count - done);
    return done;
}

bool writeAll(RawFile file, const void* source, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(source);
    size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(file, bytes + done, count - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

bool writeAllAt(RawFile file, const void* source, size_t count, off_t offset) {
    return ::lseek(file, offset, SEEK_SET) == offset && writeAll(file, source, count);
}

std::vector<uint8_t> readWholeFile(RawFile file) {
    struct stat facts {};
    if (::fstat(file, &facts) != 0 || facts.st_size <= 0 || ::lseek(file, 0, SEEK_SET) != 0) {
        return {};
    }
    std::vector<uint8_t> bytes(std::min(static_cast<size_t>(facts.st_size), kMaxJobFileBytes));
    bytes.resize(readSome(file, bytes.data(), bytes.size()));
    return bytes;
}

std::vector<uint8_t> readWholeFile(const std::u16string& path) {
    const int file = ::open(utf16ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return {};
    }
    std::vector<uint8_t> bytes = readWholeFile(file);
    ::close(file);
    return bytes;
}

// ---------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------

// The one text rule for files and memory: next() gives the next byte, 0 past
// the end. The whole text is consumed through its end mark even when it does
// not fit, so the following field is read from its own place.
template <typename NextByte>
void readLineFrom(NextByte&& next, char16_t* buffer, int32_t count) {
    int32_t stored = 0;
    for (;;) {
        const uint8_t low = next();
        const uint8_t high = next();
        const char16_t unit = static_cast<char16_t>(low | high << 8);
        if (unit == u'\r') {
            next();   // the 0x000A after it
            next();
            break;
        }
        if (unit == 0) {
            break;
        }
        if (stored < count - 1) {
            buffer[stored++] = unit;
        }
    }
    buffer[stored] = 0;
}

// ---------------------------------------------------------------------------
// The file image in memory
// ---------------------------------------------------------------------------

class ImageReader {
public:
    explicit ImageReader(const std::vector<uint8_t>& bytes) : mBytes(bytes) {}

    uint8_t u8() {
        if (mPosition < mBytes.size()) {
            return mBytes[mPosition++];
        }
        mOverran = true;
        return 0;
    }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    uint32_t u32() {
        const uint32_t low = u16();
        return low | static_cast<uint32_t>(u16()) << 16;
    }
    uint64_t u64() {
        const uint64_t low = u32();
        return low | static_cast<uint64_t>(u32()) << 32;
    }
    float f32() {
        const uint32_t raw = u32();
        float value;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }
    void line(char16_t* buffer, int32_t count) {
        readLineFrom([this] { return u8(); }, buffer, count);
    }
    bool overran() const { return mOverran; }

private:
    const std::vector<uint8_t>& mBytes;
    size_t mPosition = 0;
    bool mOverran = false;
};

class ImageWriter {
public:
    void u8(uint8_t value) { mBytes.push_back(value); }
    void u16(uint16_t value) {
        u8(static_cast<uint8_t>(value));
        u8(static_cast<uint8_t>(value >> 8));
    }
    void u32(uint32_t value) {
        u16(static_cast<uint16_t>(value));
        u16(static_cast<uint16_t>(value >> 16));
    }
    void u64(uint64_t value) {
        u32(static_cast<uint32_t>(value));
        u32(static_cast<uint32_t>(value >> 32));
    }
    void f32(float value) {
        uint32_t raw;
        std::memcpy(&raw, &value, sizeof raw);
        u32(raw);
    }
    void line(const char16_t* text, size_t count) {
        for (size_t i = 0; i < count && text[i] != 0; ++i) {
            u16(text[i]);
        }
        u16(u'\r');
        u16(u'\n');
    }
    std::vector<uint8_t>& bytes() { return mBytes; }

private:
    std::vector<uint8_t> mBytes;
};

// The least a record of a version occupies: four-byte end marks for its
// texts and its fixed fields.
size_t minimumRecordBytes(uint16_t version) {
    size_t bytes = 2 * kLineEndBytes + 1 + (version >= 3 ? 4 : 1) + 4;
    if (version >= 2) bytes += 8;
    if (version >= 4) bytes += kLineEndBytes;
    if (version >= 5) bytes += kLineEndBytes;
    if (version >= 6) bytes += 16;
    if (version >= 7) bytes += 3 + 2 + 8;
    return bytes;
}

void readRecord(ImageReader& in, uint16_t version, SeparationJob& job) {
    std::memset(&job, 0, sizeof job);
    in.line(job.inputPath, kMaxPath);
    in.line(job.outputPath, kMaxPath);
    job.state = in.u8();
    job.flags = version >= 3 ? in.u32() : in.u8();
    job.workerValue = static_cast<int32_t>(in.u32());
    job.startSeconds = version >= 2 ? in.f32() : -1.0f;
    job.endSeconds = version >= 2 ? in.f32() : -1.0f;
    if (version >= 4) {
        in.line(job.videoPath, kMaxPath);
    }
    if (version >= 5) {
        in.line(job.cutName, kMaxCutName);
    }
    if (version >= 6) {
        for (int32_t& offset : job.stemOffsets) {
            offset = static_cast<int32_t>(in.u32());
        }
        job.engineParameter = static_cast<int32_t>(in.u32());
    } else {
        job.stemOffsets[0] = 1;
    }
    if (version >= 7) {
        job.lowestNote = in.u8();
        job.highestNote = in.u8();
        job.noteStep = in.u8();
        job.noteLength = in.u16();
        job.programValue = static_cast<int64_t>(in.u64());
    }
}

void writeRecord(ImageWriter& out, const SeparationJob& job) {
    out.line(job.inputPath, kMaxPath);
    out.line(job.outputPath, kMaxPath);
    out.u8(job.state);
    out.u32(job.flags);
    out.u32(static_cast<uint32_t>(job.workerValue));
    out.f32(job.startSeconds);
    out.f32(job.endSeconds);
    out.line(job.videoPath, kMaxPath);
    out.line(job.cutName, kMaxCutName);
    for (int32_t offset : job.stemOffsets) {
        out.u32(static_cast<uint32_t>(offset));
    }
    out.u32(static_cast<uint32_t>(job.engineParameter));
    out.u8(job.lowestNote);
    out.u8(job.highestNote);
    out.u8(job.noteStep);
    out.u16(job.noteLength);
    out.u64(static_cast<uint64_t>(job.programValue));
}

enum class ParseResult { Ok, Damaged, NoMemory };

void dropJobs() {
    gSeparationJobCount = 0;
    (void)growJobArray();
}

// Fills the job array from a file image. An empty image holds no jobs; an
// image without its marker, with more records than its bytes can hold, or
// ending inside a record is damaged (the array is then empty).
ParseResult parseJobImage(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) {
        dropJobs();
        return ParseResult::Ok;
    }
    ImageReader in(bytes);
    if (bytes.size() < kHeaderBytes || in.u32() != kJobFileCommitMarker) {
        dropJobs();
        return ParseResult::Damaged;
    }
    const uint16_t version = in.u16();
    (void)in.u32();   // time stamp
    (void)in.u16();   // reserved
    const uint16_t count = in.u16();
    if (count * minimumRecordBytes(version) > bytes.size() - kHeaderBytes) {
        dropJobs();
        return ParseResult::Damaged;
    }
    gSeparationJobCount = count;
    if (!growJobArray()) {
        gSeparationJobCount = 0;
        return ParseResult::NoMemory;
    }
    for (uint32_t i = 0; i < count; ++i) {
        readRecord(in, version, gSeparationJobs[i]);
    }
    if (in.overran()) {
        dropJobs();
        return ParseResult::Damaged;
    }
    return ParseResult::Ok;
}

// The version-7 image of the job array, with its marker already set.
std::vector<uint8_t> buildJobImage() {
    ImageWriter out;
    out.u32(kJobFileCommitMarker);
    out.u16(kJobFileVersion);
    out.u32(static_cast<uint32_t>(std::time(nullptr)));
    out.u16(0);
    out.u16(static_cast<uint16_t>(gSeparationJobCount));
    for (uint32_t i = 0; i < gSeparationJobCount; ++i) {
        writeRecord(out, gSeparationJobs[i]);
    }
    return std::move(out.bytes());
}

// Writes an image in place: everything with the marker 0, synced, then the
// marker, synced. A cut-short write therefore never leaves a marker behind.
bool writeImage(RawFile file, const std::vector<uint8_t>& image) {
    std::vector<uint8_t> pending(image);
    std::fill(pending.begin(), pending.begin() + 4, 0);
    return writeAllAt(file, pending.data(), pending.size(), 0) && ::fdatasync(file) == 0 &&
           writeAllAt(file, image.data(), 4, 0) && ::fdatasync(file) == 0;
}

std::u16string backupPath() { return std::u16string(jobFilePath()) + u".bak"; }

// Keeps a complete image beside the job file through a temporary file and a
// rename. Callers hold the job file's lock, which also serialises this.
void keepBackup(const std::vector<uint8_t>& image) {
    const std::string target = utf16ToUtf8(backupPath());
    const std::string temporary = target + ".tmp";
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool written = file >= 0 && writeAll(file, image.data(), image.size()) && ::fdatasync(file) == 0;
    if (file >= 0) {
        written = ::close(file) == 0 && written;
    }
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        // A stale copy must not come back in place of newer content.
        ::unlink(temporary.c_str());
        ::unlink(target.c_str());
    }
}

// The job file is damaged: put back the last good content when there is one,
// else empty it. The file is held.
ParseResult repairJobFile(RawFile file) {
    const std::vector<uint8_t> backup = readWholeFile(backupPath());
    if (!backup.empty()) {
        const ParseResult restored = parseJobImage(backup);
        if (restored == ParseResult::NoMemory) {
            return restored;
        }
        if (restored == ParseResult::Ok) {
            (void)writeImage(file, backup);
            noteRepair(JobFileRepair::Restored);
            return ParseResult::Ok;
        }
    }
    dropJobs();
    (void)::ftruncate(file, 0);
    noteRepair(JobFileRepair::Emptied);
    return ParseResult::Ok;
}

// rand() stand-in for the retry spread: 0..32767, seeded per thread.
int32_t retryRandom() {
    thread_local uint32_t state =
        static_cast<uint32_t>(::getpid()) * 2654435761u ^
        static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    state = state * 1103515245u + 12345u;   // the C library's classic rand() step
    return static_cast<int32_t>((state >> 16) & 0x7FFF);
}

void sleepMilliseconds(int32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

RawFile openJobFileWithRetries() {
    const JobFileSleep sleep = gJobFileSleep != nullptr ? gJobFileSleep : sleepMilliseconds;
    for (int attempt = 0; attempt < kJobFileOpenAttempts; ++attempt) {
        const RawFile file = openJobFile(false);
        if (file != kNoRawFile) {
            return file;
        }
        sleep(kJobFileRetryMinMs + retryRandom() % kJobFileRetrySpreadMs);
    }
    return kNoRawFile;
}

}  // namespace

// ---------------------------------------------------------------------------
// Job array
// ---------------------------------------------------------------------------

bool growJobArray() {
    if (gSeparationJobCount == 0) {
        std::free(gSeparationJobs);
        gSeparationJobs = nullptr;
        gAllocatedJobCount = 0;
        return true;
    }
    void* grown = std::realloc(gSeparationJobs, sizeof(SeparationJob) * gSeparationJobCount);
    if (grown == nullptr) {
        return false;
    }
    gSeparationJobs = static_cast<SeparationJob*>(grown);
    if (gSeparationJobCount > gAllocatedJobCount) {
        std::memset(gSeparationJobs + gAllocatedJobCount, 0,
                    sizeof(SeparationJob) * (gSeparationJobCount - gAllocatedJobCount));
    }
    gAllocatedJobCount = gSeparationJobCount;
    return true;
}

void resetSeparationJobs() {
    gSeparationJobCount = 0;
    (void)growJobArray();
}

// ---------------------------------------------------------------------------
// Unbuffered exclusive files
// ---------------------------------------------------------------------------

RawFile rawOpenFile(const char16_t* path, bool createAlways) {
    if (path == nullptr || path[0] == 0) {
        return kNoRawFile;
    }
    const int file = ::open(utf16ToUtf8(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) {
        return kNoRawFile;
    }
    // Emptying happens only under the lock, never to a file another holder is writing.
    if (::flock(file, LOCK_EX | LOCK_NB) != 0 || (createAlways && ::ftruncate(file, 0) != 0)) {
        ::close(file);
        return kNoRawFile;
    }
    return file;
}

void rawCloseFile(RawFile file) {
    if (file != kNoRawFile) {
        (void)::fdatasync(file);
        ::close(file);
    }
}

uint32_t rawFileSize(RawFile file) {
    struct stat facts {};
    return ::fstat(file, &facts) == 0 ? static_cast<uint32_t>(facts.st_size) : 0;
}

bool rawSeek(RawFile file, uint32_t offset) {
    return ::lseek(file, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

uint32_t rawTell(RawFile file) {
    const off_t position = ::lseek(file, 0, SEEK_CUR);
    return position < 0 ? 0 : static_cast<uint32_t>(position);
}

uint8_t rawReadU8(RawFile file) {
    uint8_t value;
    readSome(file, &value, 1);
    return value;
}

uint16_t rawReadU16(RawFile file) {
    uint8_t bytes[2];
    readSome(file, bytes, sizeof bytes);
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t rawReadU32(RawFile file) {
    const uint32_t low = rawReadU16(file);
    return low | static_cast<uint32_t>(rawReadU16(file)) << 16;
}

uint64_t rawReadU64(RawFile file) {
    const uint64_t low = rawReadU32(file);
    return low | static_cast<uint64_t>(rawReadU32(file)) << 32;
}

float rawReadF32(RawFile file) {
    const uint32_t raw = rawReadU32(file);
    float value;
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

bool rawWriteU8(RawFile file, uint8_t value) { return writeAll(file, &value, 1); }

bool rawWriteU16(RawFile file, uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return writeAll(file, bytes, sizeof bytes);
}

bool rawWriteU32(RawFile file, uint32_t value) {
    return rawWriteU16(file, static_cast<uint16_t>(value)) &&
           rawWriteU16(file, static_cast<uint16_t>(value >> 16));
}

bool rawWriteU64(RawFile file, uint64_t value) {
    return rawWriteU32(file, static_cast<uint32_t>(value)) &&
           rawWriteU32(file, static_cast<uint32_t>(value >> 32));
}

bool rawWriteF32(RawFile file, float value) {
    uint32_t raw;
    std::memcpy(&raw, &value, sizeof raw);
    return rawWriteU32(file, raw);
}

void rawReadLine(RawFile file, char16_t* buffer, int32_t count) {
    readLineFrom([file] { return rawReadU8(file); }, buffer, count);
}

bool rawWriteLine(RawFile file, const char16_t* text) {
    ImageWriter out;
    out.line(text, wideLength(text));
    return writeAll(file, out.bytes().data(), out.bytes().size());
}

bool rawWriteNarrowLine(RawFile file, const char* text) {
    std::string bytes(text != nullptr ? text : "");
    bytes += "\r\n";
    return writeAll(file, bytes.data(), bytes.size());
}

// ---------------------------------------------------------------------------
// The job file
// ---------------------------------------------------------------------------

const char16_t* jobFilePath() {
    if (!gJobFilePathOverride.empty()) {
        return gJobFilePathOverride.c_str();
    }
    if (gDefaultJobFilePath.empty()) {
        char16_t path[kMaxPath];
        if (sharedDataPath(path, u"ZellerFiles.dat")) {
            gDefaultJobFilePath = path;
        }
    }
    return gDefaultJobFilePath.c_str();
}

void setJobFilePath(const char16_t* path) {
    gJobFilePathOverride = path != nullptr ? path : u"";
}

RawFile openJobFile(bool createAlways) { return rawOpenFile(jobFilePath(), createAlways); }

void setJobFileSleep(JobFileSleep sleep) { gJobFileSleep = sleep; }

bool readJobFile(RawFile* heldOut) {
    if (heldOut != nullptr) {
        *heldOut = kNoRawFile;
    }
    const RawFile file = openJobFileWithRetries();
    if (file == kNoRawFile) {
        return false;
    }
    ParseResult result = parseJobImage(readWholeFile(file));
    if (result == ParseResult::Damaged) {
        result = repairJobFile(file);
    }
    if (result == ParseResult::NoMemory) {
        rawCloseFile(file);
        showMessageBox(0, u"Could not allocate memory for Zeller Entries");
        return false;
    }
    if (heldOut != nullptr) {
        *heldOut = file;
    } else {
        rawCloseFile(file);
    }
    return true;
}

bool writeJobFile(RawFile held) {
    const RawFile file = held != kNoRawFile ? held : openJobFileWithRetries();
    if (file == kNoRawFile) {
        return false;
    }
    // The count field has 16 bits; a longer list cannot be written faithfully.
    if (gSeparationJobCount > std::numeric_limits<uint16_t>::max()) {
        rawCloseFile(file);
        return false;
    }
    const std::vector<uint8_t> image = buildJobImage();
    const bool written = writeImage(file, image);
    if (written) {
        keepBackup(image);
    }
    rawCloseFile(file);
    return written;
}

JobFileRepair takeJobFileRepair() {
    return static_cast<JobFileRepair>(gPendingRepair.exchange(static_cast<uint8_t>(JobFileRepair::None)));
}

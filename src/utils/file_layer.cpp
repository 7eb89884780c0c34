// File layer: stdio files behind mode codes, the per-thread file-error text,
// whole-file memory buffers in a fixed table of kMaxFileBuffers rows, the
// fixed-width and text readers and writers, and whole-file operations.
// Owns the buffer table, the error texts and gSpritesBlock.
//
// The table is shared by all threads, each buffered file being used by one
// thread at a time. A row's file handle is its key: an atomic that is written
// under gRowMutex (rows are added and removed there) and read without a lock,
// so the lookup on every value read or written costs a few loads. A row's other
// fields belong to the thread using its file; the key's release store publishes
// them when the row is added.
#include "utils/file_layer_internal.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(std::endian::native == std::endian::little,
              "the buffered fast path copies little-endian values as they are in memory");

uint8_t* gSpritesBlock = nullptr;

namespace {

// Characters of string 25013 kept for the box of openFile, terminator included.
constexpr int kCannotOpenTextCount = 64;
// Units of the box text of openFile, terminator included.
constexpr int kOpenBoxTextCount = 512;
// Block of the whole-file copies; large enough that a copy costs few calls.
constexpr size_t kCopyChunkBytes = 0x100000;

thread_local char16_t tFileErrorText[kFileErrorTextMax + 1];

// A row to a cache line of its own: threads using different files do not share one.
struct alignas(64) FileBufferRow {
    uint8_t* block;      // owned, capacity bytes
    uint64_t capacity;   // bytes allocated, > 0
    uint64_t size;       // read row: valid bytes after the last fill; write row: capacity
    uint64_t position;   // read row: next unread byte; write row: bytes stored, not yet written
    int32_t mode;        // kOpenRead, kOpenWrite or kOpenAppend
    bool failed;         // a flush failed or a write was refused: close reports 25016
    FileBlockSink sink;  // takes the full blocks of a write row in place of the file
    void* sinkContext;
};

std::atomic<FILE*> gRowFiles[kMaxFileBuffers];
FileBufferRow gRows[kMaxFileBuffers];
std::mutex gRowMutex;              // adding and removing rows
// Row of this thread's last lookup: a run of reads or writes on one file finds
// its row with one comparison.
thread_local int tLastRow = 0;

// Blocks from this size on are mapped on huge-page boundaries and marked for
// huge pages: a 32 MiB document buffer then costs 16 page faults, not 8,192.
constexpr uint64_t kHugePageBytes = 2u << 20;

uint64_t mappedLength(uint64_t size) { return (size + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes; }

// The last mapped block freed, kept for the next of its length: a file saved
// over and over (undo points) then writes into pages it has already faulted
// in. Guarded by gRowMutex, as are all allocations of blocks.
uint8_t* gSpareBlock = nullptr;
uint64_t gSpareLength = 0;

uint8_t* allocateBlock(uint64_t size) {
    if (size < kHugePageBytes) {
        return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    }
    const size_t length = static_cast<size_t>(mappedLength(size));
    if (gSpareBlock != nullptr && gSpareLength == length) {
        uint8_t* block = gSpareBlock;
        gSpareBlock = nullptr;
        return block;
    }
    // Map one huge page more and cut the ends so that the block starts on a boundary.
    void* raw = ::mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const uintptr_t rawStart = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t start = (rawStart + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    if (start > rawStart) {
        ::munmap(raw, start - rawStart);
    }
    const uintptr_t end = start + length;
    const uintptr_t rawEnd = rawStart + length + kHugePageBytes;
    if (rawEnd > end) {
        ::munmap(reinterpret_cast<void*>(end), rawEnd - end);
    }
    (void)::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);   // a hint only
    return reinterpret_cast<uint8_t*>(start);
}

void freeBlock(uint8_t* block, uint64_t size) {
    if (size < kHugePageBytes) {
        std::free(block);
    } else if (block != nullptr && gSpareBlock == nullptr) {
        gSpareBlock = block;
        gSpareLength = mappedLength(size);
    } else if (block != nullptr) {
        ::munmap(block, static_cast<size_t>(mappedLength(size)));
    }
}

inline bool isWriteRow(const FileBufferRow& row) {
    return row.mode == kOpenWrite || row.mode == kOpenAppend;
}

inline FileBufferRow* findRow(FILE* file) {
    if (file == nullptr) {
        return nullptr;   // free rows hold nullptr
    }
    const int cached = tLastRow;
    if (gRowFiles[cached].load(std::memory_order_acquire) == file) {
        return &gRows[cached];
    }
    for (int i = 0; i < kMaxFileBuffers; ++i) {
        if (gRowFiles[i].load(std::memory_order_acquire) == file) {
            tLastRow = i;
            return &gRows[i];
        }
    }
    return nullptr;
}

void removeRow(FILE* file) {
    std::lock_guard lock(gRowMutex);
    for (int i = 0; i < kMaxFileBuffers; ++i) {
        if (gRowFiles[i].load(std::memory_order_relaxed) == file) {
            gRowFiles[i].store(nullptr, std::memory_order_release);
            freeBlock(gRows[i].block, gRows[i].capacity);
            gRows[i] = FileBufferRow{};
            return;
        }
    }
}

// Reads up to a whole block from the file's current position. A fill after a
// seek back reads a full block again even when an earlier fill was short.
void refillRow(FILE* file, FileBufferRow& row) {
    row.size = std::fread(row.block, 1, row.capacity, file);
    row.position = 0;
}

// Serves n bytes from a read row in file order, refilling as needed. Returns the
// bytes that could not be served because the file ended; their destination
// bytes keep what they held.
uint64_t readFromRow(FILE* file, FileBufferRow& row, uint8_t* destination, uint64_t n) {
    if (row.mode != kOpenRead) {
        return n;   // a write buffer holds nothing to read
    }
    uint64_t done = 0;
    for (;;) {
        const uint64_t take = std::min(n - done, row.size - row.position);
        std::memcpy(destination + done, row.block + row.position, take);
        row.position += take;
        done += take;
        if (done == n) {
            return 0;
        }
        refillRow(file, row);
        if (row.size == 0) {
            return n - done;
        }
    }
}

// Writes the stored bytes with one fwrite and pushes them out of stdio, so that
// a full disk shows here and not only at the close. A failure is final for the
// row: the bytes after it are dropped and the close reports it.
FileStatus flushRow(FILE* file, FileBufferRow& row) {
    if (row.failed) {
        return setFileError(kFileErrorNotStored);
    }
    if (row.sink != nullptr) {
        if (row.position == 0) {
            return nullptr;
        }
        uint8_t* next = row.sink(row.sinkContext, row.block, row.position);
        if (next == nullptr) {
            row.failed = true;
            return setFileError(kFileErrorNotStored);
        }
        row.block = next;
        row.position = 0;
        return nullptr;
    }
    const size_t written = std::fwrite(row.block, 1, row.position, file);
    if (written != row.position || std::fflush(file) != 0) {
        row.failed = true;
        return setFileError(kFileErrorNotStored);
    }
    row.position = 0;
    return nullptr;
}

// Stores n bytes in file order. False when they were not all stored: a flush
// failed (the rest is dropped rather than retried) or the row reads.
bool writeToRow(FILE* file, FileBufferRow& row, const uint8_t* source, uint64_t n) {
    if (!isWriteRow(row) || row.failed) {
        row.failed = true;
        setFileError(kFileErrorNotStored);
        return false;
    }
    uint64_t done = 0;
    while (done < n) {
        uint64_t room = row.size - row.position;
        if (row.position != 0 && room < n - done) {
            if (flushRow(file, row) != nullptr) {
                return false;
            }
            room = row.size;
        }
        const uint64_t put = std::min(n - done, room);
        std::memcpy(row.block + row.position, source + done, put);
        row.position += put;
        done += put;
    }
    return true;
}

// The buffered fast path: a value that fits in what the block holds is one
// lookup and one copy. False when the file has no buffer.
inline bool readBufferedValue(FILE* file, void* out, size_t n) {
    FileBufferRow* row = findRow(file);
    if (row == nullptr) {
        return false;
    }
    if (row->mode == kOpenRead && row->size - row->position >= n) {
        std::memcpy(out, row->block + row->position, n);
        row->position += n;
        return true;
    }
    readFromRow(file, *row, static_cast<uint8_t*>(out), n);
    return true;
}

inline bool writeBufferedValue(FILE* file, const void* in, size_t n) {
    FileBufferRow* row = findRow(file);
    if (row == nullptr) {
        return false;
    }
    if (isWriteRow(*row) && !row->failed && row->size - row->position >= n) {
        std::memcpy(row->block + row->position, in, n);
        row->position += n;
        return true;
    }
    writeToRow(file, *row, static_cast<const uint8_t*>(in), n);
    return true;
}

// An unbuffered value assembled from fgetc results as they come: each missing
// byte at the end of the file contributes -1 at its place.
uint64_t assembleFromStdio(FILE* file, int byteCount, bool bigEndian) {
    uint64_t value = 0;
    for (int i = 0; i < byteCount; ++i) {
        const int64_t byte = std::fgetc(file);
        const int shift = 8 * (bigEndian ? byteCount - 1 - i : i);
        value += static_cast<uint64_t>(byte) << shift;
    }
    return value;
}

// Reads byteCount bytes as a little- or big-endian unsigned value; buffered
// bytes past the end read as 0.
uint64_t readValue(FILE* file, int byteCount, bool bigEndian) {
    uint64_t value = 0;
    if (readBufferedValue(file, &value, static_cast<size_t>(byteCount))) {
        if (bigEndian) {
            value = __builtin_bswap64(value) >> (64 - 8 * byteCount);
        }
        return value;
    }
    return assembleFromStdio(file, byteCount, bigEndian);
}

// Stores the low byteCount bytes of value in little- or big-endian order.
void writeValue(FILE* file, uint64_t value, int byteCount, bool bigEndian) {
    if (bigEndian) {
        value = __builtin_bswap64(value) >> (64 - 8 * byteCount);
    }
    if (!writeBufferedValue(file, &value, static_cast<size_t>(byteCount))) {
        std::fwrite(&value, 1, static_cast<size_t>(byteCount), file);
    }
}

template <typename T>
inline T readLittle(FILE* file) {
    T value{};
    if (readBufferedValue(file, &value, sizeof value)) {
        return value;
    }
    return static_cast<T>(assembleFromStdio(file, sizeof value, false));
}

template <typename T>
inline void writeLittle(FILE* file, T value) {
    if (!writeBufferedValue(file, &value, sizeof value)) {
        std::fwrite(&value, 1, sizeof value, file);
    }
}

// One unit of a text: a byte, or a UTF-16 unit taken low byte first. -1 at the
// end of the data (a last odd byte ends a wide text). A unit that straddles the
// end of a block is put together across the refill.
int nextByte(FILE* file, FileBufferRow* row) {
    if (row == nullptr) {
        return std::fgetc(file);
    }
    if (row->mode == kOpenRead && row->position < row->size) {
        return row->block[row->position++];
    }
    uint8_t byte = 0;
    return readFromRow(file, *row, &byte, 1) == 0 ? byte : -1;
}

template <typename Unit>
int nextUnit(FILE* file, FileBufferRow* row) {
    const int low = nextByte(file, row);
    if (sizeof(Unit) == 1 || low < 0) {
        return low;
    }
    const int high = nextByte(file, row);
    return high < 0 ? -1 : low | (high << 8);
}

// Reads units up to the terminator or the end. A buffered file keeps at most
// count - 1 units and drops the rest of the text; an unbuffered one stops when
// count - 1 are kept and leaves the rest for the next call, unless
// dropRestUnbuffered is set. After a line's 13 the next unit is read and dropped.
template <typename Unit>
void readText(FILE* file, Unit* buffer, int32_t count, int terminator, bool dropRestUnbuffered) {
    using Raw = std::conditional_t<sizeof(Unit) == 1, uint8_t, uint16_t>;
    if (buffer == nullptr || count <= 0) {
        return;
    }
    FileBufferRow* row = findRow(file);
    const bool dropRest = row != nullptr || dropRestUnbuffered;
    const int32_t limit = count - 1;
    int32_t kept = 0;
    for (;;) {
        // Whole units in the block are taken straight from it; only a unit
        // across the block's end and the end of the data take the slow way.
        if (row != nullptr && row->mode == kOpenRead) {
            const uint8_t* block = row->block;
            uint64_t position = row->position;
            const uint64_t size = row->size;
            while (position + sizeof(Raw) <= size) {
                Raw unit;
                std::memcpy(&unit, block + position, sizeof unit);
                position += sizeof unit;
                if (unit == terminator) {
                    row->position = position;
                    if (terminator == 13) {
                        (void)nextUnit<Unit>(file, row);
                    }
                    buffer[kept] = 0;
                    return;
                }
                if (kept < limit) {
                    buffer[kept++] = static_cast<Unit>(unit);
                }
            }
            row->position = position;
        }
        if (kept == limit && !dropRest) {
            break;
        }
        const int unit = nextUnit<Unit>(file, row);
        if (unit < 0) {
            break;
        }
        if (unit == terminator) {
            if (terminator == 13) {
                (void)nextUnit<Unit>(file, row);
            }
            break;
        }
        if (kept < limit) {
            buffer[kept++] = static_cast<Unit>(unit);
        }
    }
    buffer[kept] = 0;
}

// Writes bytes through the buffer or with one fwrite; false when not all were
// stored or written.
bool putBytes(FILE* file, const void* data, uint64_t count) {
    if (FileBufferRow* row = findRow(file)) {
        return writeToRow(file, *row, static_cast<const uint8_t*>(data), count);
    }
    return std::fwrite(data, 1, count, file) == count;
}

// A text and its ending. Wide texts are UTF-16 in memory on this little-endian
// host, so their bytes are stored as they are.
void putText(FILE* file, const void* text, size_t textBytes, const void* ending, size_t endingBytes) {
    FileBufferRow* row = findRow(file);
    if (row != nullptr && isWriteRow(*row) && !row->failed &&
        row->size - row->position >= textBytes + endingBytes) {
        if (textBytes > 0) {
            std::memcpy(row->block + row->position, text, textBytes);
        }
        std::memcpy(row->block + row->position + textBytes, ending, endingBytes);
        row->position += textBytes + endingBytes;
        return;
    }
    if (textBytes > 0) {
        putBytes(file, text, textBytes);
    }
    putBytes(file, ending, endingBytes);
}

const char* stdioMode(int32_t mode) {
    switch (mode) {
    case kOpenRead: return "rb";
    case kOpenWrite: return "wb";
    case kOpenAppend: return "ab+";
    case kOpenUpdate: return "rb+";
    default: return nullptr;
    }
}

// fopen that refuses folders, as the system's open does (errno EISDIR).
FILE* openPath(const std::string& path, const char* mode) {
    FILE* file = std::fopen(path.c_str(), mode);
    if (file == nullptr) {
        return nullptr;
    }
    struct stat facts {};
    if (::fstat(::fileno(file), &facts) == 0 && S_ISDIR(facts.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

bool syncPath(const std::string& path, int flags) {
    const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}

}  // namespace

// ---------------------------------------------------------------------------
// Error record and paths
// ---------------------------------------------------------------------------

std::string filePathUtf8(const char16_t* path) {
    return path != nullptr ? utf16ToUtf8(std::u16string_view(path)) : std::string();
}

FileStatus setFileError(int32_t stringId) {
    loadResourceString(stringId, tFileErrorText, kFileErrorTextMax + 1);
    return tFileErrorText;
}

FileStatus unchangedFileError() { return tFileErrorText; }

const char16_t* fileErrorText() { return tFileErrorText; }

// ---------------------------------------------------------------------------
// Opening, closing and buffers
// ---------------------------------------------------------------------------

FILE* openFile(const char16_t* path, int32_t mode, bool showBox, uint32_t bufferSize) {
    const char* stdio = stdioMode(mode);
    FILE* file = nullptr;
    int error = EINVAL;
    if (stdio != nullptr && path != nullptr) {
        file = openPath(filePathUtf8(path), stdio);
        error = errno;
    }
    if (file != nullptr) {
        if (bufferSize != 0) {
            (void)attachFileBuffer(bufferSize, file, mode);
        }
        return file;
    }
    if (showBox) {
        char16_t head[kCannotOpenTextCount];
        loadResourceString(kFileErrorCannotOpen, head, kCannotOpenTextCount);
        char16_t text[kOpenBoxTextCount];
        formatWide(text, kOpenBoxTextCount, u"%s%s (%d)", head, path != nullptr ? path : u"", error);
        showMessageBox(0, text);
    }
    errno = error;
    return nullptr;
}

FileStatus closeFile(FILE* file) {
    if (file == nullptr) {
        return setFileError(kFileErrorNotClosed);
    }
    bool flushFailed = false;
    if (FileBufferRow* row = findRow(file)) {
        flushFailed = isWriteRow(*row) ? flushRow(file, *row) != nullptr : row->failed;
        removeRow(file);
    }
    if (std::fclose(file) != 0) {
        return setFileError(kFileErrorNotClosed);
    }
    return flushFailed ? setFileError(kFileErrorNotStored) : nullptr;
}

namespace {

// Adds a row for the file with a block of size bytes. False when the file has
// a row already, the table is full or the block cannot be allocated.
bool addRow(uint64_t size, FILE* file, int32_t mode, FileBlockSink sink, void* sinkContext) {
    std::lock_guard lock(gRowMutex);
    int freeRow = -1;
    for (int i = 0; i < kMaxFileBuffers; ++i) {
        FILE* key = gRowFiles[i].load(std::memory_order_relaxed);
        if (key == file) {
            return false;   // one buffer per file
        }
        if (key == nullptr && freeRow < 0) {
            freeRow = i;
        }
    }
    if (freeRow < 0 || size > SIZE_MAX) {
        return false;
    }
    uint8_t* block = allocateBlock(size);
    if (block == nullptr) {
        return false;
    }
    gRows[freeRow] = FileBufferRow{block, size, size, 0, mode, false, sink, sinkContext};
    gRowFiles[freeRow].store(file, std::memory_order_release);
    return true;
}

}  // namespace

bool attachFileBuffer(uint64_t size, FILE* file, int32_t mode) {
    // Only whole-file reading and writing rows make sense: a row of any other
    // mode would neither fill nor flush.
    if (file == nullptr || size == 0 || (mode != kOpenRead && mode != kOpenWrite && mode != kOpenAppend)) {
        return false;
    }
    if (!addRow(size, file, mode, nullptr, nullptr)) {
        return false;
    }
    if (mode == kOpenRead) {
        (void)fillFileBuffer(file);
    }
    return true;
}

bool attachFileBlockSink(uint64_t size, FILE* file, FileBlockSink sink, void* context) {
    return file != nullptr && size != 0 && sink != nullptr && addRow(size, file, kOpenWrite, sink, context);
}

uint8_t* allocateFileBlock(uint64_t size) {
    if (size == 0) {
        return nullptr;
    }
    std::lock_guard lock(gRowMutex);
    return allocateBlock(size);
}

void freeFileBlock(uint8_t* block, uint64_t size) {
    if (block == nullptr) {
        return;
    }
    std::lock_guard lock(gRowMutex);
    freeBlock(block, size);
}

void detachFileBuffer(FILE* file) {
    if (findRow(file) != nullptr) {
        removeRow(file);
    }
}

FileStatus flushFileBuffer(FILE* file) {
    FileBufferRow* row = findRow(file);
    if (row == nullptr || !isWriteRow(*row)) {
        return unchangedFileError();
    }
    return flushRow(file, *row);
}

FileStatus fillFileBuffer(FILE* file) {
    FileBufferRow* row = findRow(file);
    if (row == nullptr || row->mode != kOpenRead) {
        return unchangedFileError();
    }
    refillRow(file, *row);
    return nullptr;
}

FileStatus seekFile(FILE* file, int32_t offset) {
    if (file == nullptr || std::fseek(file, offset, SEEK_SET) != 0) {
        return setFileError(kFileErrorNotSeeked);
    }
    return nullptr;
}

int32_t tellFile(FILE* file) { return static_cast<int32_t>(std::ftell(file)); }

uint32_t fileSize(FILE* file) {
    constexpr uint32_t kUnknown = 0xFFFFFFFF;
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) {
        return kUnknown;
    }
    const long end = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    // A size that 32 bits cannot hold cannot be told either.
    if (end < 0 || static_cast<uint64_t>(end) >= kUnknown) {
        return kUnknown;
    }
    return static_cast<uint32_t>(end);
}

bool isEndOfFile(FILE* file) {
    if (const FileBufferRow* row = findRow(file); row != nullptr && row->position < row->size) {
        return false;
    }
    return std::feof(file) != 0;
}

FileStatus writeBytes(FILE* file, const void* data, uint64_t count) {
    if (FileBufferRow* row = findRow(file)) {
        return writeToRow(file, *row, static_cast<const uint8_t*>(data), count) ? nullptr
                                                                                 : unchangedFileError();
    }
    // Nothing to write (data may then be null) succeeds at once.
    return count == 0 || std::fwrite(data, 1, count, file) == count ? nullptr : unchangedFileError();
}

uint64_t readBytes(FILE* file, void* destination, uint64_t count) {
    if (FileBufferRow* row = findRow(file)) {
        return readFromRow(file, *row, static_cast<uint8_t*>(destination), count);
    }
    return count - std::fread(destination, 1, count, file);
}

uint32_t skipBytes(FILE* file, uint32_t count) {
    if (FileBufferRow* row = findRow(file)) {
        if (row->mode != kOpenRead) {
            return count;
        }
        uint64_t left = count;
        for (;;) {
            const uint64_t take = std::min(left, row->size - row->position);
            row->position += take;
            left -= take;
            if (left == 0) {
                return 0;
            }
            refillRow(file, *row);
            if (row->size == 0) {
                return static_cast<uint32_t>(left);
            }
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (std::fgetc(file) == EOF) {
            return count - i;
        }
    }
    return 0;
}

FileStatus syncFile(FILE* file) {
    if (FileBufferRow* row = findRow(file); row != nullptr && isWriteRow(*row)) {
        if (flushRow(file, *row) != nullptr) {
            return unchangedFileError();
        }
    }
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
        return setFileError(kFileErrorNotStored);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Fixed-width values
// ---------------------------------------------------------------------------

int32_t readU16LE(FILE* file) { return static_cast<int32_t>(readValue(file, 2, false)); }
int32_t readU16BE(FILE* file) { return static_cast<int32_t>(readValue(file, 2, true)); }
int32_t readU24LE(FILE* file) { return static_cast<int32_t>(readValue(file, 3, false)); }
int32_t readU24BE(FILE* file) { return static_cast<int32_t>(readValue(file, 3, true)); }
uint32_t readU32LE(FILE* file) { return readLittle<uint32_t>(file); }
uint32_t readU32BE(FILE* file) { return static_cast<uint32_t>(readValue(file, 4, true)); }
int32_t readI32LE(FILE* file) { return static_cast<int32_t>(readLittle<uint32_t>(file)); }
uint64_t readU64LE(FILE* file) { return readLittle<uint64_t>(file); }
uint64_t readU64BE(FILE* file) { return readValue(file, 8, true); }
float readFloatLE(FILE* file) { return std::bit_cast<float>(readLittle<uint32_t>(file)); }
float readFloatBE(FILE* file) { return std::bit_cast<float>(readU32BE(file)); }
double readDoubleLE(FILE* file) { return std::bit_cast<double>(readLittle<uint64_t>(file)); }
double readDoubleBE(FILE* file) { return std::bit_cast<double>(readU64BE(file)); }

void readInt32Pair(FILE* file, int32_t values[2]) {
    for (int i = 0; i < 2; ++i) {
        values[i] = readI32LE(file);
    }
}

void readInt32Quad(FILE* file, int32_t values[4]) {
    for (int i = 0; i < 4; ++i) {
        values[i] = readI32LE(file);
    }
}

void writeU16LE(FILE* file, uint32_t value) { writeLittle<uint16_t>(file, static_cast<uint16_t>(value)); }
void writeU16BE(FILE* file, uint32_t value) { writeValue(file, value, 2, true); }
void writeU24LE(FILE* file, uint32_t value) { writeValue(file, value, 3, false); }
void writeU24BE(FILE* file, uint32_t value) { writeValue(file, value, 3, true); }
void writeU32LE(FILE* file, uint32_t value) { writeLittle<uint32_t>(file, value); }
void writeU32BE(FILE* file, uint32_t value) { writeValue(file, value, 4, true); }
void writeI32LE(FILE* file, int32_t value) { writeLittle<uint32_t>(file, static_cast<uint32_t>(value)); }
void writeU64LE(FILE* file, uint64_t value) { writeLittle<uint64_t>(file, value); }
void writeU64BE(FILE* file, uint64_t value) { writeValue(file, value, 8, true); }
void writeFloatLE(FILE* file, float value) { writeLittle<uint32_t>(file, std::bit_cast<uint32_t>(value)); }
void writeFloatBE(FILE* file, float value) { writeValue(file, std::bit_cast<uint32_t>(value), 4, true); }
void writeDoubleLE(FILE* file, double value) { writeLittle<uint64_t>(file, std::bit_cast<uint64_t>(value)); }
void writeDoubleBE(FILE* file, double value) { writeValue(file, std::bit_cast<uint64_t>(value), 8, true); }

void writeInt32Pair(FILE* file, const int32_t values[2]) {
    for (int i = 0; i < 2; ++i) {
        writeI32LE(file, values[i]);
    }
}

void writeInt32Quad(FILE* file, const int32_t values[4]) {
    for (int i = 0; i < 4; ++i) {
        writeI32LE(file, values[i]);
    }
}

uint32_t rawReadU32LE(FILE* file) { return static_cast<uint32_t>(assembleFromStdio(file, 4, false)); }
uint32_t rawReadU32BE(FILE* file) { return static_cast<uint32_t>(assembleFromStdio(file, 4, true)); }
int32_t rawReadU16LE(FILE* file) { return static_cast<int32_t>(assembleFromStdio(file, 2, false)); }
int32_t rawReadU16BE(FILE* file) { return static_cast<int32_t>(assembleFromStdio(file, 2, true)); }

void rawWriteU32LE(uint32_t value, FILE* file) {
    for (int i = 0; i < 4; ++i) {
        std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), file);
    }
}

void rawWriteU32BE(uint32_t value, FILE* file) {
    for (int i = 3; i >= 0; --i) {
        std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), file);
    }
}

void rawWriteU16LE(uint32_t value, FILE* file) {
    std::fputc(static_cast<int>(value & 0xFF), file);
    std::fputc(static_cast<int>((value >> 8) & 0xFF), file);
}

void rawWriteU16BE(uint32_t value, FILE* file) {
    std::fputc(static_cast<int>((value >> 8) & 0xFF), file);
    std::fputc(static_cast<int>(value & 0xFF), file);
}

// ---------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------

void writeCString(FILE* file, const char* text) {
    putText(file, text, text != nullptr ? std::strlen(text) : 0, "", 1);
}

void readCString(FILE* file, char* buffer, int32_t size) {
    readText<char>(file, buffer, size, 0, true);
}

void writeTextLine(FILE* file, const char* text) {
    putText(file, text, text != nullptr ? std::strlen(text) : 0, "\r\n", 2);
}

void readTextLine(FILE* file, char* buffer, int32_t size) {
    readText<char>(file, buffer, size, 13, false);
}

void writeWideString(FILE* file, const char16_t* text) {
    static constexpr char16_t kEnd[] = {0};
    putText(file, text, 2 * wideLength(text), kEnd, sizeof kEnd);
}

void readWideString(FILE* file, char16_t* buffer, int32_t count) {
    readText<char16_t>(file, buffer, count, 0, false);
}

void writeWideLine(FILE* file, const char16_t* text) {
    static constexpr char16_t kEnd[] = {0x000D, 0x000A};
    putText(file, text, 2 * wideLength(text), kEnd, sizeof kEnd);
}

void readWideLine(FILE* file, char16_t* buffer, int32_t count) {
    readText<char16_t>(file, buffer, count, 13, false);
}

void writeWideChar(FILE* file, char16_t unit) { writeLittle<uint16_t>(file, static_cast<uint16_t>(unit)); }

// ---------------------------------------------------------------------------
// Whole files
// ---------------------------------------------------------------------------

FileStatus deleteFile(const char16_t* path) {
    if (path == nullptr || ::unlink(filePathUtf8(path).c_str()) != 0) {
        return setFileError(kFileErrorNotDeleted);
    }
    return nullptr;
}

bool fileExists(const char16_t* path) {
    struct stat facts {};
    return path != nullptr && ::stat(filePathUtf8(path).c_str(), &facts) == 0;
}

bool copyFileContents(const std::string& from, const std::string& to) {
    FILE* in = openPath(from, "rb");
    if (in == nullptr) {
        return false;
    }
    // Copying a file onto itself would empty it.
    struct stat sourceFacts {};
    struct stat targetFacts {};
    if (::fstat(::fileno(in), &sourceFacts) != 0 ||
        (::stat(to.c_str(), &targetFacts) == 0 && sourceFacts.st_dev == targetFacts.st_dev &&
         sourceFacts.st_ino == targetFacts.st_ino)) {
        std::fclose(in);
        return false;
    }
    // The copy is written beside the target and put in its place when complete,
    // so a failed copy leaves the old target.
    const std::string temporary = to + ".tmp";
    FILE* out = openPath(temporary, "wb");
    if (out == nullptr) {
        std::fclose(in);
        return false;
    }
    std::vector<uint8_t> chunk(kCopyChunkBytes);
    bool copied = true;
    for (;;) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), in);
        if (got > 0 && std::fwrite(chunk.data(), 1, got, out) != got) {
            copied = false;
            break;
        }
        if (got < chunk.size()) {
            copied = std::ferror(in) == 0;
            break;
        }
    }
    std::fclose(in);
    copied = std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0 && copied;
    copied = std::fclose(out) == 0 && copied;
    if (!copied || std::rename(temporary.c_str(), to.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

FileStatus copyFile(const char16_t* source, const char16_t* target) {
    if (source == nullptr || target == nullptr ||
        !copyFileContents(filePathUtf8(source), filePathUtf8(target))) {
        return setFileError(kFileErrorNotCopied);
    }
    return nullptr;
}

FileStatus renameFile(const char16_t* oldPath, const char16_t* newPath) {
    if (oldPath == nullptr || newPath == nullptr) {
        return unchangedFileError();
    }
    const std::string from = filePathUtf8(oldPath);
    const std::string to = filePathUtf8(newPath);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return nullptr;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return unchangedFileError();
    }
    // A file system without the no-replace rename: a hard link fails on an
    // existing name just as well. Folders cannot be linked; they are renamed
    // when the name is free.
    struct stat facts {};
    if (::lstat(from.c_str(), &facts) != 0) {
        return unchangedFileError();
    }
    if (S_ISDIR(facts.st_mode)) {
        struct stat existing {};
        if (::lstat(to.c_str(), &existing) == 0 || std::rename(from.c_str(), to.c_str()) != 0) {
            return unchangedFileError();
        }
        return nullptr;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        return unchangedFileError();
    }
    ::unlink(from.c_str());
    return nullptr;
}

FileStatus replaceFileAtomically(const char16_t* temporaryPath, const char16_t* target) {
    if (temporaryPath == nullptr || target == nullptr) {
        return unchangedFileError();
    }
    const std::string from = filePathUtf8(temporaryPath);
    const std::string to = filePathUtf8(target);
    if (!syncPath(from, O_RDONLY)) {
        return setFileError(kFileErrorNotStored);
    }
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return unchangedFileError();
    }
    const size_t slash = to.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : to.substr(0, slash);
    if (!syncPath(folder, O_RDONLY | O_DIRECTORY)) {
        return setFileError(kFileErrorNotStored);
    }
    return nullptr;
}

int32_t copyFileData(FILE* target, FILE* source, int32_t count, int32_t chunkSize) {
    if (chunkSize <= 0) {
        return 0;
    }
    int64_t remaining = count;
    if (count < 0) {
        const uint32_t size = fileSize(source);
        if (size == 0xFFFFFFFF) {
            return 0;
        }
        remaining = size;
    }
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(chunkSize)));
    if (block == nullptr) {
        return 0;
    }
    int32_t result = 1;
    while (remaining > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(chunkSize, remaining));
        FileBufferRow* in = findRow(source);
        const bool read = in != nullptr ? readFromRow(source, *in, block, n) == 0
                                        : std::fread(block, 1, n, source) == n;
        if (!read || !putBytes(target, block, n)) {
            result = 0;
            break;
        }
        remaining -= chunkSize;
    }
    std::free(block);
    return result;
}

FileStatus loadWholeFile(const char16_t* path, void* buffer, uint64_t capacity, uint64_t* sizeOut) {
    FILE* file = openFile(path, kOpenRead, false, 0);
    if (file == nullptr) {
        return setFileError(kFileErrorNotOpened);
    }
    const uint32_t size = fileSize(file);
    if (size == 0xFFFFFFFF) {
        std::fclose(file);
        return setFileError(kFileErrorNotLoaded);
    }
    const bool fits = size <= capacity;
    const bool read = fits && std::fread(buffer, 1, size, file) == size;
    std::fclose(file);
    if (!read) {
        return setFileError(kFileErrorLoadedBadly);
    }
    if (sizeOut != nullptr) {
        *sizeOut = size;
    }
    return nullptr;
}

void loadSpritesFile() {
    char16_t path[kMaxPath];
    if (!resourcePath(path, u"Sprites")) {
        return;
    }
    FILE* file = openFile(path, kOpenRead, false, 0);
    if (file == nullptr) {
        return;
    }
    const uint32_t size = fileSize(file);
    std::fclose(file);
    if (size == 0xFFFFFFFF) {
        return;
    }
    //  offset  size  field
    //     0      4   byte count n of the file, little-endian
    //     4      n   the file's bytes
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + 4));
    if (block == nullptr) {
        return;
    }
    uint64_t loaded = 0;
    if (loadWholeFile(path, block + 4, size, &loaded) != nullptr) {
        std::free(block);
        return;
    }
    for (int i = 0; i < 4; ++i) {
        block[i] = static_cast<uint8_t>(loaded >> (8 * i));
    }
    std::free(gSpritesBlock);
    gSpritesBlock = block;
}

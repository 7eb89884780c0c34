// ByteBuffer and the stream classes.
#include "utils/streams.h"

#include <algorithm>
#include <cstring>
#include <locale>
#include <new>

#include "utils/utils.h"

// Holds growable byte storage and thin wrappers that put the standard streams behind virtual
// interfaces. Every append makes room through reserve before it writes at the current length, so
// the length stays within the capacity. ByteBuffer fills itself from an InStream by reading
// straight into its spare room and then advancing the length by gcount. The wrappers forward to
// one underlying stream, whose state bits carry failures from call to call. File streams own that
// stream, while a wrapper built from a reference needs the caller's stream to outlive it.
int32_t kStreamChunkSize = 4096;

ByteBuffer::ByteBuffer() : mCapacity(1000), mLength(0), mData(new uint8_t[1000]) { mData[0] = 0; }

// A null pointer or a count of zero or less gives an empty buffer; one byte is still allocated, so
// mData is not null.
ByteBuffer::ByteBuffer(const void* bytes, int32_t count) {
    const int32_t n = bytes != nullptr && count > 0 ? count : 0;
    mCapacity = n;
    mLength = n;
    mData = new uint8_t[n > 0 ? n : 1];
    if (n > 0) {
        std::memcpy(mData, bytes, static_cast<size_t>(n));
    }
}

ByteBuffer::ByteBuffer(const ByteBuffer& other)
    : mCapacity(other.mCapacity), mLength(other.mLength), mData(new uint8_t[other.mCapacity > 0 ? other.mCapacity : 1]) {
    if (mLength > 0) {
        std::memcpy(mData, other.mData, static_cast<size_t>(mLength));
    }
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
    if (this != &other) {
        // Copying first means that a failed allocation leaves this object unchanged; after the
        // swaps, copy's destructor frees the old bytes.
        ByteBuffer copy(other);
        std::swap(mCapacity, copy.mCapacity);
        std::swap(mLength, copy.mLength);
        std::swap(mData, copy.mData);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() { delete[] mData; }

void ByteBuffer::reserve(int64_t n) {
    if (n <= mCapacity) {
        return;
    }
    if (n > INT32_MAX) {
        throw std::bad_alloc();
    }
    int64_t capacity = mCapacity > 0 ? mCapacity : 1;
    // From 1,000 bytes, a request for 2,500 passes 2,000 and stops at 4,000. The 64-bit type lets
    // the doubling go past 2^30 without overflow before the result is cut to INT32_MAX.
    while (capacity < n) {
        capacity *= 2;
    }
    capacity = std::min<int64_t>(capacity, INT32_MAX);
    // Allocated before the old block is freed, so a throw here loses no data.
    auto* data = new uint8_t[static_cast<size_t>(capacity)];
    if (mLength > 0) {
        std::memcpy(data, mData, static_cast<size_t>(mLength));
    }
    delete[] mData;
    mData = data;
    mCapacity = static_cast<int32_t>(capacity);
}

void ByteBuffer::append(const void* bytes, int32_t count) {
    if (bytes == nullptr || count <= 0) {
        return;
    }
    // The sum is made in 64 bits, so that an oversized request reaches reserve's check instead of
    // wrapping.
    reserve(int64_t{mLength} + count);
    std::memmove(mData + mLength, bytes, static_cast<size_t>(count));
    mLength += count;
}

void ByteBuffer::append(const ByteBuffer& other) {
    if (&other == this) {
        // Growth would free the very bytes being read, so a self-append goes through a copy.
        const ByteBuffer copy(other);
        append(copy.mData, copy.mLength);
        return;
    }
    append(other.mData, other.mLength);
}

void ByteBuffer::appendByte(uint8_t byte) { append(&byte, 1); }

void ByteBuffer::appendText(const char* text) {
    if (text != nullptr) {
        append(text, static_cast<int32_t>(std::min<size_t>(std::strlen(text), INT32_MAX)));
    }
}

int32_t ByteBuffer::appendFrom(const ByteBuffer& other, int32_t position, int32_t count) {
    if (count <= 0 || position < 0) {
        return 0;
    }
    reserve(int64_t{mLength} + count);
    if (position >= other.mLength) {
        return 0;
    }
    const int32_t n = std::min(count, other.mLength - position);
    // other may be this same buffer: its mData is read only after reserve may have replaced it.
    std::memmove(mData + mLength, other.mData + position, static_cast<size_t>(n));
    mLength += n;
    return n;
}

int32_t ByteBuffer::read(void* destination, int32_t position, int32_t count) const {
    if (position < 0 || position >= mLength || count <= 0) {
        return 0;
    }
    const int32_t n = std::min(count, mLength - position);
    std::memcpy(destination, mData + position, static_cast<size_t>(n));
    return n;
}

void ByteBuffer::appendStream(InStream& stream) {
    stream.seekg(0, std::ios::end);
    // The size counts from the start of the stream, wherever the caller had left it; a failed
    // tellg gives -1 and leads to the return below.
    const int64_t size = stream.tellg();
    stream.seekg(0, std::ios::beg);
    if (size <= 0 || !stream.good()) {
        return;
    }
    reserve(int64_t{mLength} + size);
    stream.read(reinterpret_cast<char*>(mData + mLength), size);
    mLength += std::max(0, stream.gcount());
}

int32_t ByteBuffer::appendFromStream(InStream& stream, int32_t count) {
    if (count <= 0) {
        return 0;
    }
    // A chunk of zero would never lower left, and the loop would not end.
    const int32_t chunk = kStreamChunkSize > 0 ? kStreamChunkSize : 4096;
    int32_t left = count;
    while (left > 0) {
        const int32_t n = std::min(left, chunk);
        // End of file shows only after a read has run short. With chunks of 4,096 and a count of
        // 10,000, a stream of 5,000 bytes delivers 4,096 and 904, then returns 1 here; one of
        // 9,000 runs short in the last chunk and returns 0.
        if (stream.eof()) {
            return 1;
        }
        reserve(int64_t{mLength} + n);
        stream.read(reinterpret_cast<char*>(mData + mLength), n);
        mLength += std::max(0, stream.gcount());
        left -= n;
    }
    return 0;
}

// ---------------------------------------------------------------------------

CInStream::CInStream(std::istream& stream) : CStream(&stream), mStream(&stream) {
    // This changes the locale of the caller's own stream.
    stream.imbue(std::locale::classic());
}
CInStream& CInStream::operator>>(uint32_t& value) {
    *mStream >> value;
    return *this;
}
CInStream& CInStream::operator>>(char& value) {
    *mStream >> value;
    return *this;
}
int64_t CInStream::tellg() { return static_cast<int64_t>(mStream->tellg()); }
CInStream& CInStream::seekg(int64_t offset, std::ios::seekdir direction) {
    mStream->seekg(offset, direction);
    return *this;
}
CInStream& CInStream::seekg(int64_t position) {
    mStream->seekg(position);
    return *this;
}
CInStream& CInStream::read(char* buffer, int64_t count) {
    mStream->read(buffer, count);
    return *this;
}
// The result is an int so that end of file differs from every byte value.
int CInStream::get() { return mStream->get(); }
CInStream& CInStream::get(char& value) {
    mStream->get(value);
    return *this;
}
int32_t CInStream::gcount() const { return static_cast<int32_t>(mStream->gcount()); }
int CInStream::peek() { return mStream->peek(); }

InFileStream::InFileStream(const String& path, std::ios::openmode mode) : CInStream(&mFile, &mFile) {
    // The protected base constructor sets no locale, so it is set here.
    mFile.imbue(std::locale::classic());
    mFile.open(utf16ToUtf8(path.view()), mode | std::ios::in);
    if (mFile.is_open()) {
        mFile.clear();
    } else {
        mFile.setstate(std::ios::failbit);
    }
    // Numbers lose the skipping as well: operator>> for uint32_t fails if white space comes first.
    mFile.unsetf(std::ios::skipws);
}

InFileStream& InFileStream::getline(char* buffer, int64_t size, char delimiter) {
    mFile.getline(buffer, size, delimiter);
    return *this;
}

void InFileStream::close() { mFile.close(); }

COutStream::COutStream(std::ostream& stream) : CStream(&stream), mStream(&stream) {
    stream.imbue(std::locale::classic());
}
COutStream& COutStream::operator<<(float value) {
    *mStream << value;
    return *this;
}
COutStream& COutStream::operator<<(unsigned long value) {
    *mStream << value;
    return *this;
}
COutStream& COutStream::operator<<(long value) {
    *mStream << value;
    return *this;
}
COutStream& COutStream::operator<<(unsigned int value) {
    *mStream << value;
    return *this;
}
COutStream& COutStream::operator<<(int value) {
    *mStream << value;
    return *this;
}
COutStream& COutStream::operator<<(unsigned short value) {
    *mStream << value;
    return *this;
}
COutStream& COutStream::operator<<(short value) {
    *mStream << value;
    return *this;
}
COutStream& COutStream::operator<<(char value) {
    *mStream << value;
    return *this;
}
// Written as one character, not as digits: 65 gives A.
COutStream& COutStream::operator<<(unsigned char value) {
    *mStream << static_cast<char>(value);
    return *this;
}
COutStream& COutStream::operator<<(const char* text) {
    if (text != nullptr) {
        *mStream << text;
    }
    return *this;
}
COutStream& COutStream::operator<<(const char16_t* text) {
    if (text != nullptr) {
        // Three units give 6 bytes, zero bytes included, since write takes a count and does not
        // stop at a zero.
        write(reinterpret_cast<const char*>(text), static_cast<int64_t>(wideLength(text) * sizeof(char16_t)));
    }
    return *this;
}
// Uses the formatted operator, so a field width set on the stream pads the character, unlike
// std::ostream::put.
COutStream& COutStream::put(char value) { return *this << value; }
COutStream& COutStream::seekp(int64_t offset, std::ios::seekdir direction) {
    mStream->seekp(offset, direction);
    return *this;
}
COutStream& COutStream::seekp(int64_t position) {
    mStream->seekp(position);
    return *this;
}
COutStream& COutStream::write(const char* bytes, int64_t count) {
    if (count > 0) {
        mStream->write(bytes, count);
    }
    return *this;
}
int64_t COutStream::tellp() { return static_cast<int64_t>(mStream->tellp()); }

OutFileStream::OutFileStream() : COutStream(&mFile, &mFile) { mFile.imbue(std::locale::classic()); }

OutFileStream::OutFileStream(const String& path, std::ios::openmode mode) : OutFileStream() { open(path, mode); }

void OutFileStream::open(const String& path, std::ios::openmode mode) {
    if (mFile.is_open()) {
        // The first file stays open, but writes to it fail until the bit is cleared.
        mFile.setstate(std::ios::failbit);
        return;
    }
    mFile.open(utf16ToUtf8(path.view()), mode | std::ios::out);
    if (mFile.is_open()) {
        // Drops bits left by earlier use, so the object can be opened again after close.
        mFile.clear();
    } else {
        mFile.setstate(std::ios::failbit);
    }
}

// Closing flushes buffered output; a failure there sets the fail bit, so a last write error may
// show only after this call.
void OutFileStream::close() { mFile.close(); }

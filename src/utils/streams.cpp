// ByteBuffer and the stream classes.
#include "utils/streams.h"

#include <algorithm>
#include <cstring>
#include <locale>
#include <new>

#include "utils/utils.h"

int32_t kStreamChunkSize = 4096;

ByteBuffer::ByteBuffer() : capacity_(1000), length_(0), data_(new uint8_t[1000]) { data_[0] = 0; }

ByteBuffer::ByteBuffer(const void* bytes, int32_t count) {
    const int32_t n = bytes != nullptr && count > 0 ? count : 0;
    capacity_ = n;
    length_ = n;
    data_ = new uint8_t[n > 0 ? n : 1];
    if (n > 0) {
        std::memcpy(data_, bytes, static_cast<size_t>(n));
    }
}

ByteBuffer::ByteBuffer(const ByteBuffer& other)
    : capacity_(other.capacity_), length_(other.length_), data_(new uint8_t[other.capacity_ > 0 ? other.capacity_ : 1]) {
    if (length_ > 0) {
        std::memcpy(data_, other.data_, static_cast<size_t>(length_));
    }
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
    if (this != &other) {
        ByteBuffer copy(other);
        std::swap(capacity_, copy.capacity_);
        std::swap(length_, copy.length_);
        std::swap(data_, copy.data_);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() { delete[] data_; }

void ByteBuffer::reserve(int64_t n) {
    if (n <= capacity_) {
        return;
    }
    if (n > INT32_MAX) {
        throw std::bad_alloc();
    }
    int64_t capacity = capacity_ > 0 ? capacity_ : 1;
    while (capacity < n) {
        capacity *= 2;
    }
    capacity = std::min<int64_t>(capacity, INT32_MAX);
    auto* data = new uint8_t[static_cast<size_t>(capacity)];
    if (length_ > 0) {
        std::memcpy(data, data_, static_cast<size_t>(length_));
    }
    delete[] data_;
    data_ = data;
    capacity_ = static_cast<int32_t>(capacity);
}

void ByteBuffer::append(const void* bytes, int32_t count) {
    if (bytes == nullptr || count <= 0) {
        return;
    }
    reserve(int64_t{length_} + count);
    std::memmove(data_ + length_, bytes, static_cast<size_t>(count));
    length_ += count;
}

void ByteBuffer::append(const ByteBuffer& other) {
    if (&other == this) {
        const ByteBuffer copy(other);
        append(copy.data_, copy.length_);
        return;
    }
    append(other.data_, other.length_);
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
    reserve(int64_t{length_} + count);
    if (position >= other.length_) {
        return 0;
    }
    const int32_t n = std::min(count, other.length_ - position);
    std::memmove(data_ + length_, other.data_ + position, static_cast<size_t>(n));
    length_ += n;
    return n;
}

int32_t ByteBuffer::read(void* destination, int32_t position, int32_t count) const {
    if (position < 0 || position >= length_ || count <= 0) {
        return 0;
    }
    const int32_t n = std::min(count, length_ - position);
    std::memcpy(destination, data_ + position, static_cast<size_t>(n));
    return n;
}

void ByteBuffer::appendStream(InStream& stream) {
    stream.seekg(0, std::ios::end);
    const int64_t size = stream.tellg();
    stream.seekg(0, std::ios::beg);
    if (size <= 0 || !stream.good()) {
        return;
    }
    reserve(int64_t{length_} + size);
    stream.read(reinterpret_cast<char*>(data_ + length_), size);
    length_ += std::max(0, stream.gcount());
}

int32_t ByteBuffer::appendFromStream(InStream& stream, int32_t count) {
    if (count <= 0) {
        return 0;
    }
    const int32_t chunk = kStreamChunkSize > 0 ? kStreamChunkSize : 4096;
    int32_t left = count;
    while (left > 0) {
        const int32_t n = std::min(left, chunk);
        if (stream.eof()) {
            return 1;
        }
        reserve(int64_t{length_} + n);
        stream.read(reinterpret_cast<char*>(data_ + length_), n);
        length_ += std::max(0, stream.gcount());
        left -= n;
    }
    return 0;
}

// ---------------------------------------------------------------------------

CInStream::CInStream(std::istream& stream) : CStream(&stream), stream_(&stream) {
    stream.imbue(std::locale::classic());
}
CInStream& CInStream::operator>>(uint32_t& value) {
    *stream_ >> value;
    return *this;
}
CInStream& CInStream::operator>>(char& value) {
    *stream_ >> value;
    return *this;
}
int64_t CInStream::tellg() { return static_cast<int64_t>(stream_->tellg()); }
CInStream& CInStream::seekg(int64_t offset, std::ios::seekdir direction) {
    stream_->seekg(offset, direction);
    return *this;
}
CInStream& CInStream::seekg(int64_t position) {
    stream_->seekg(position);
    return *this;
}
CInStream& CInStream::read(char* buffer, int64_t count) {
    stream_->read(buffer, count);
    return *this;
}
int CInStream::get() { return stream_->get(); }
CInStream& CInStream::get(char& value) {
    stream_->get(value);
    return *this;
}
int32_t CInStream::gcount() const { return static_cast<int32_t>(stream_->gcount()); }
int CInStream::peek() { return stream_->peek(); }

InFileStream::InFileStream(const String& path, std::ios::openmode mode) : CInStream(&file_, &file_) {
    file_.imbue(std::locale::classic());
    file_.open(utf16ToUtf8(path.view()), mode | std::ios::in);
    if (file_.is_open()) {
        file_.clear();
    } else {
        file_.setstate(std::ios::failbit);
    }
    file_.unsetf(std::ios::skipws);
}

InFileStream& InFileStream::getline(char* buffer, int64_t size, char delimiter) {
    file_.getline(buffer, size, delimiter);
    return *this;
}

void InFileStream::close() { file_.close(); }

COutStream::COutStream(std::ostream& stream) : CStream(&stream), stream_(&stream) {
    stream.imbue(std::locale::classic());
}
COutStream& COutStream::operator<<(float value) {
    *stream_ << value;
    return *this;
}
COutStream& COutStream::operator<<(unsigned long value) {
    *stream_ << value;
    return *this;
}
COutStream& COutStream::operator<<(long value) {
    *stream_ << value;
    return *this;
}
COutStream& COutStream::operator<<(unsigned int value) {
    *stream_ << value;
    return *this;
}
COutStream& COutStream::operator<<(int value) {
    *stream_ << value;
    return *this;
}
COutStream& COutStream::operator<<(unsigned short value) {
    *stream_ << value;
    return *this;
}
COutStream& COutStream::operator<<(short value) {
    *stream_ << value;
    return *this;
}
COutStream& COutStream::operator<<(char value) {
    *stream_ << value;
    return *this;
}
COutStream& COutStream::operator<<(unsigned char value) {
    *stream_ << static_cast<char>(value);
    return *this;
}
COutStream& COutStream::operator<<(const char* text) {
    if (text != nullptr) {
        *stream_ << text;
    }
    return *this;
}
COutStream& COutStream::operator<<(const char16_t* text) {
    if (text != nullptr) {
        write(reinterpret_cast<const char*>(text), static_cast<int64_t>(wideLength(text) * sizeof(char16_t)));
    }
    return *this;
}
COutStream& COutStream::put(char value) { return *this << value; }
COutStream& COutStream::seekp(int64_t offset, std::ios::seekdir direction) {
    stream_->seekp(offset, direction);
    return *this;
}
COutStream& COutStream::seekp(int64_t position) {
    stream_->seekp(position);
    return *this;
}
COutStream& COutStream::write(const char* bytes, int64_t count) {
    if (count > 0) {
        stream_->write(bytes, count);
    }
    return *this;
}
int64_t COutStream::tellp() { return static_cast<int64_t>(stream_->tellp()); }

OutFileStream::OutFileStream() : COutStream(&file_, &file_) { file_.imbue(std::locale::classic()); }

OutFileStream::OutFileStream(const String& path, std::ios::openmode mode) : OutFileStream() { open(path, mode); }

void OutFileStream::open(const String& path, std::ios::openmode mode) {
    if (file_.is_open()) {
        file_.setstate(std::ios::failbit);
        return;
    }
    file_.open(utf16ToUtf8(path.view()), mode | std::ios::out);
    if (file_.is_open()) {
        file_.clear();
    } else {
        file_.setstate(std::ios::failbit);
    }
}

void OutFileStream::close() { file_.close(); }

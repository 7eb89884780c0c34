// Byte buffers and the shared code base's streams: interfaces over the
// standard streams (numbers in the classic locale) and file streams opened
// from a String path. Streams never throw: failures set the fail bit.
#pragma once

#include <cstdint>
#include <fstream>
#include <istream>
#include <ostream>

#include "utils/str.h"

class InStream;

extern int32_t kStreamChunkSize;   // 4,096: the reads of appendFromStream

class ByteBuffer {
public:
    ByteBuffer();                                 // capacity 1,000
    ByteBuffer(const void* bytes, int32_t count);
    ByteBuffer(const ByteBuffer& other);
    ByteBuffer& operator=(const ByteBuffer& other);
    ~ByteBuffer();

    // Doubles the capacity (0 grows to 1) until it holds n; a size past
    // INT32_MAX throws std::bad_alloc.
    void reserve(int64_t n);
    void append(const void* bytes, int32_t count);
    void append(const ByteBuffer& other);
    void appendByte(uint8_t byte);
    void appendText(const char* text);
    // Appends up to count bytes of other from position; the count appended.
    int32_t appendFrom(const ByteBuffer& other, int32_t position, int32_t count);
    // Copies up to count bytes from position; the count copied.
    int32_t read(void* destination, int32_t position, int32_t count) const;
    // The whole stream (its size from a seek to the end); keeps what arrived
    // when the stream delivers less.
    void appendStream(InStream& stream);
    // count bytes in chunks; 1 when the stream ended before a chunk, else 0.
    int32_t appendFromStream(InStream& stream, int32_t count);

    uint8_t* data() { return mData; }
    const uint8_t* data() const { return mData; }
    // Past the length: nullptr and 0.
    uint8_t* dataAt(int32_t position) { return position >= 0 && position < mLength ? mData + position : nullptr; }
    uint8_t byteAt(int32_t position) const { return position >= 0 && position < mLength ? mData[position] : 0; }
    int32_t length() const { return mLength; }
    int32_t capacity() const { return mCapacity; }
    void clear() { mLength = 0; }

private:
    int32_t mCapacity = 0;
    int32_t mLength = 0;
    uint8_t* mData = nullptr;
};

class Stream {
public:
    virtual ~Stream() = default;
    virtual bool good() const = 0;
    virtual bool eof() const = 0;
    virtual bool bad() const = 0;
};

class CStream : public virtual Stream {
public:
    explicit CStream(std::ios* state) : mState(state) {}
    bool good() const override { return mState->good(); }
    bool eof() const override { return mState->eof(); }
    bool bad() const override { return mState->bad(); }

protected:
    std::ios* mState;
};

class InStream : public virtual Stream {
public:
    virtual InStream& operator>>(uint32_t& value) = 0;
    virtual InStream& operator>>(char& value) = 0;
    virtual int64_t tellg() = 0;
    virtual InStream& seekg(int64_t offset, std::ios::seekdir direction) = 0;
    virtual InStream& seekg(int64_t position) = 0;
    virtual InStream& read(char* buffer, int64_t count) = 0;
    virtual int get() = 0;
    virtual InStream& get(char& value) = 0;
    virtual int32_t gcount() const = 0;
    virtual int peek() = 0;
};

class CInStream : public InStream, public CStream {
public:
    // Numbers are read in the classic locale.
    explicit CInStream(std::istream& stream);
    CInStream& operator>>(uint32_t& value) override;
    CInStream& operator>>(char& value) override;
    int64_t tellg() override;
    CInStream& seekg(int64_t offset, std::ios::seekdir direction) override;
    CInStream& seekg(int64_t position) override;
    CInStream& read(char* buffer, int64_t count) override;
    int get() override;
    CInStream& get(char& value) override;
    int32_t gcount() const override;
    int peek() override;
    std::istream* stream() const { return mStream; }
    std::ios* state() const { return mState; }

protected:
    CInStream(std::istream* stream, std::ios* state) : CStream(state), mStream(stream) {}
    std::istream* mStream;
};

// Holds a file stream so that it is built before the stream classes point at it.
template <typename File> struct FileStreamHolder {
    File mFile;
};

class InFileStream : private FileStreamHolder<std::ifstream>, public CInStream {
public:
    // Opens path for reading (mode adds binary and the like); failure sets the
    // fail bit. Formatted reads of characters return white space too.
    InFileStream(const String& path, std::ios::openmode mode);
    InFileStream& getline(char* buffer, int64_t size, char delimiter);
    void close();
};

class OutStream : public virtual Stream {
public:
    virtual OutStream& operator<<(float value) = 0;
    virtual OutStream& operator<<(unsigned long value) = 0;
    virtual OutStream& operator<<(long value) = 0;
    virtual OutStream& operator<<(unsigned int value) = 0;
    virtual OutStream& operator<<(int value) = 0;
    virtual OutStream& operator<<(unsigned short value) = 0;
    virtual OutStream& operator<<(short value) = 0;
    virtual OutStream& operator<<(char value) = 0;
    virtual OutStream& operator<<(unsigned char value) = 0;
    virtual OutStream& operator<<(const char* text) = 0;
    // The UTF-16 units as raw bytes in memory order, without the terminator.
    virtual OutStream& operator<<(const char16_t* text) = 0;
    virtual OutStream& put(char value) = 0;
    virtual OutStream& seekp(int64_t offset, std::ios::seekdir direction) = 0;
    virtual OutStream& seekp(int64_t position) = 0;
    virtual OutStream& write(const char* bytes, int64_t count) = 0;
    virtual int64_t tellp() = 0;
};

class COutStream : public OutStream, public CStream {
public:
    explicit COutStream(std::ostream& stream);
    COutStream& operator<<(float value) override;
    COutStream& operator<<(unsigned long value) override;
    COutStream& operator<<(long value) override;
    COutStream& operator<<(unsigned int value) override;
    COutStream& operator<<(int value) override;
    COutStream& operator<<(unsigned short value) override;
    COutStream& operator<<(short value) override;
    COutStream& operator<<(char value) override;
    COutStream& operator<<(unsigned char value) override;
    COutStream& operator<<(const char* text) override;
    COutStream& operator<<(const char16_t* text) override;
    COutStream& put(char value) override;
    COutStream& seekp(int64_t offset, std::ios::seekdir direction) override;
    COutStream& seekp(int64_t position) override;
    COutStream& write(const char* bytes, int64_t count) override;
    int64_t tellp() override;
    std::ostream* stream() const { return mStream; }
    std::ios* state() const { return mState; }

protected:
    COutStream(std::ostream* stream, std::ios* state) : CStream(state), mStream(stream) {}
    std::ostream* mStream;
};

class OutFileStream : private FileStreamHolder<std::ofstream>, public COutStream {
public:
    OutFileStream();
    OutFileStream(const String& path, std::ios::openmode mode);
    // Sets the fail bit when a file is already open.
    void open(const String& path, std::ios::openmode mode);
    void close();
};

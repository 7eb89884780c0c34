// Cut data through ByteBuffer and CInStream: reads past the end give counts
// and zeros, never a crash.
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "utils/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The first byte sets a request between 0 and 24735 (255 * 97), often far beyond the data: a
    // byte of 2 asks for 194.
    const int32_t want = size > 0 ? static_cast<int32_t>(data[0]) * 97 : 0;

    std::istringstream whole(bytes);
    CInStream wholeStream(whole);
    ByteBuffer buffer(nullptr, 0);
    buffer.appendStream(wholeStream);

    std::istringstream chunked(bytes);
    CInStream chunkedStream(chunked);
    (void)buffer.appendFromStream(chunkedStream, want);
    uint32_t number = 0;
    char c = 0;
    std::istringstream formatted(bytes);
    CInStream formattedStream(formatted);
    formattedStream >> number >> c;
    (void)formattedStream.peek();
    (void)formattedStream.get();

    char out[64];
    (void)buffer.read(out, want, 64);
    (void)buffer.byteAt(want);
    (void)buffer.dataAt(buffer.length());
    // The modulus of length + 1 keeps the start between 0 and the length itself, and avoids
    // dividing by zero on an empty buffer: want 194 with length 10 starts at 7.
    ByteBuffer other;
    (void)other.appendFrom(buffer, want % (buffer.length() + 1), want);
    other.append(other);
    return 0;
}

// The destination wave file and the built-in stream-to-file effect.
#include <cerrno>

#include "legacy/legacy.h"

namespace m2w {

namespace {

// The open failure's code and message by errno.
void openFailure(int32_t error, int32_t* code, const char** message) {
    // One code stands for a group of related errno values: ENOENT and ENOTDIR both give 267. An
    // errno outside the groups passes through unchanged as the code. Both outputs are set on every
    // path, so the caller needs no check.
    switch (error) {
        case ENOENT: case ENOTDIR:
            *code = 267;
            *message = "Error opening desitnation file. The folder of the file does not exist.";
            return;
        case EACCES: case EPERM: case EROFS:
            *code = 268;
            *message = "Error opening desitnation file. The destination file is protected.";
            return;
        case ETXTBSY: case EBUSY:
            *code = 269;
            *message = "Error opening desitnation file. The file is being used by another application.";
            return;
        case ENETDOWN: case ENETUNREACH: case EHOSTUNREACH: case ETIMEDOUT:
            *code = 270;
            *message = "Error opening desitnation file. The network is not responding.";
            return;
        case EMFILE: case ENFILE:
            *code = 271;
            *message = "Error opening desitnation file. Maximum open files reached.";
            return;
        case EISDIR:
            *code = 272;
            *message = "Error opening desitnation file.";
            return;
        default:
            *code = error;
            *message = "Unknown error occurred.";
            return;
    }
}

}  // namespace

WaveFile::WaveFile(const char16_t* path) : mPath(path) {
    if (path == nullptr || path[0] == 0) {
        throw M2WError(0, "Invalid destination file.", "WaveFile::WaveFile Invalid argument supplied.");
    }
    const int32_t error = waveStreamOpen(&mWriter, path);
    if (error != 0) {
        int32_t code = 0;
        const char* message = nullptr;
        openFailure(error, &code, &message);
        // The exception is the caller's source for code and text: a throw here leaves no WaveFile
        // object, and ~WaveFile does not run.
        mMessage = std::string(message) + "WaveFile::WaveFile mmioOpen() failed.";
        mLastResult = code;
        throw M2WError(code, mMessage, mMessage);
    }
}

WaveFile::~WaveFile() {
    // The destructor has no result to report. A caller who must know whether finishing succeeded
    // calls Close before the object goes.
    waveStreamAbandon(&mWriter);
}

void WaveFile::SetChunkInfo(const WaveFormatEx& format) {
    mFormat = format;
    // Without an open file the format is still remembered, but no header is written and nothing is
    // thrown.
    if (mWriter.file == nullptr) {
        return;
    }
    const WaveStreamFormat stream{format.formatTag, format.channels, format.samplesPerSec,
                                  format.avgBytesPerSec, format.blockAlign, format.bitsPerSample};
    if (!waveStreamWriteHeader(&mWriter, stream)) {
        mLastResult = 0;
        throw M2WError(0, "Error formatting destination file.",
                       "WaveFile::SetChunkInfo mmioWrite() failed for format chunk.");
    }
}

bool WaveFile::Close() {
    const int32_t error = waveStreamFinish(&mWriter);
    // Stored before the test, so the result is recorded when finishing fails as well as when it
    // succeeds.
    mLastResult = error;
    if (error != 0) {
        throw M2WError(error, "Error closing destination file.", "WaveFile::Close mmioClose() failed.");
    }
    return true;
}

void StreamToFileDMO::process(const int16_t* interleaved, int32_t frames) {
    // With no target the samples are dropped silently.
    if (mTarget == nullptr) {
        return;
    }
    // A frame is 4 bytes, two interleaved 16-bit samples, so 1024 frames write 4096 bytes. The
    // cast comes before the multiplication, which keeps the product out of 32-bit range limits;
    // frames must not be negative.
    if (!waveStreamWrite(mTarget, interleaved, static_cast<size_t>(frames) * 4)) {
        // errno is copied at once, since building the exception may allocate and change it.
        const int32_t error = errno;
        throw M2WError(error, "Error writing destination file.", "StreamToFileDMO::process write failed.");
    }
}

}  // namespace m2w

// The debug output stream: a string buffer that hands its text to stderr (the
// debugger's place here) on every flush while the switch is on, and drops it
// otherwise. Owns gDebugStream and its switch.
#include "utils/utils.h"

#include <new>

#include <unistd.h>

namespace {

// One write per flushed text, so that the text of one flush stays together
// when other threads write to stderr too.
void writeToStderr(const char* text, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, length);
        if (written <= 0) {
            return;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
}

std::atomic<DebugStreamSink> gSink{&writeToStderr};

}  // namespace

std::atomic<int32_t> gDebugStreamEnabled{0};

void setDebugStreamSink(DebugStreamSink sink) { gSink.store(sink != nullptr ? sink : &writeToStderr); }

int basic_debug_stringbuf::sync() {
    if (gDebugStreamEnabled.load() != 0) {
        const std::string text = str();
        gSink.load()(text.data(), text.size());
    }
    str(std::string());
    return 0;
}

basic_debug_stringbuf::~basic_debug_stringbuf() { sync(); }

// Without memory for its buffer the stream is made without one and stays bad.
basic_dostream::basic_dostream() : std::ostream(new (std::nothrow) basic_debug_stringbuf()) {}

basic_dostream::~basic_dostream() { delete rdbuf(); }

basic_dostream gDebugStream;

// The instrument host's socket protocol between the program and its helper
// zelt-vst, and the render arithmetic both sides share. Standard library only:
// the helper compiles this file on its own.
//
// Every message is a frame: a 32-bit little-endian payload length (at most
// kVstMaxFrame) and the payload. A request's payload starts with its
// operation; a reply's with the operation it answers, the message id (0 when
// the step succeeded) and the message's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vsthost {

constexpr uint32_t kVstMaxFrame = 1u << 20;
constexpr uint32_t kVstMaxClasses = 1024;
constexpr uint32_t kVstMaxClassName = 64;
constexpr uint32_t kVstMaxText = 4096;
constexpr uint32_t kVstMaxNotes = 255;
constexpr int32_t kVstMaxViewSide = 16384;
// The longest render the helper accepts, in samples per channel.
constexpr int64_t kVstMaxRenderSamples = int64_t{1} << 31;

enum class VstOp : uint32_t {
    kLoad = 1,          // module path -> classes of the instrument category
    kOpenEditor = 2,    // class id text ("" = the first) -> view size
    kRender = 3,        // notes and paths -> the render's result
    kAttach = 4,        // X11 parent window id -> attached or code
    kResize = 5,        // width, height -> view size after the resize
    kScale = 6,         // content scale factor
    kPoll = 7,          // serves the plug-in's run loop; answers pending edits
    kQuit = 8,
};

struct VstClass {
    uint8_t id[16];
    std::string name;
};

// One note of a render.
struct VstRenderNote {
    double duration;
    double gap;
    uint8_t pitch;
    float velocity;
};

struct VstRenderRequest {
    double sampleRate = 44100.0;
    std::vector<VstRenderNote> notes;
    std::string tempPath;
    std::string outputPath;
};

// A reply as read from the helper.
struct VstReply {
    VstOp op = VstOp::kQuit;
    int32_t messageId = 0;   // 0, or the message of the step that failed
    int32_t code = 0;
    // A message shown while the step went on (setProcessing(false) refused).
    int32_t noticeId = 0;
    int32_t noticeCode = 0;
    std::string detail;                 // kLoad: why the module did not load
    std::vector<VstClass> classes;      // kLoad
    bool hasView = false;               // kOpenEditor
    int32_t width = 0;                  // kOpenEditor, kResize
    int32_t height = 0;
    bool canResize = false;
    // kPoll: the view asked its frame for this size (0 x 0: no request).
    int32_t requestedWidth = 0;
    int32_t requestedHeight = 0;
};

// Byte writer and reader of payloads (little-endian, lengths checked).
class Writer {
public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u32(uint32_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void f64(double v);
    void f32(float v);
    void text(const std::string& s);
    void raw(const void* data, size_t n);
    // The frame: length, then the payload.
    std::string frame() const;
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool u8(uint8_t* v);
    bool u32(uint32_t* v);
    bool i32(int32_t* v);
    bool f64(double* v);
    bool f32(float* v);
    // A text of at most limit bytes.
    bool text(std::string* s, uint32_t limit);
    bool raw(void* out, size_t n);
    bool atEnd() const { return pos_ == size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Reads a reply payload to a request of op. False when anything lies outside
// the protocol: another op, an unknown message id, counts, texts or sizes out
// of range, bytes left over.
bool readVstReply(const uint8_t* data, size_t size, VstOp op, VstReply* out);
// The helper's side of a reply (the inverse of readVstReply).
std::string writeVstReply(const VstReply& reply);

// Request payloads; the reader is the helper's.
std::string writeRenderRequest(const VstRenderRequest& request);
bool readRenderRequest(Reader& reader, VstRenderRequest* out);

// Class id text: "%08X%04X%04X" of the first 4 bytes (one little-endian
// 32-bit number) and the next two 16-bit little-endian numbers, then each
// remaining byte "%02X".
std::string vstClassIdText(const uint8_t id[16]);

// ---------------------------------------------------------------------------
// Render arithmetic.

// Sample position of a time in seconds: floor(rate x t + 0.5).
int64_t vstSamplePosition(double rate, double seconds);
// Each note's on and off positions; the render's length in samples (sum of
// the notes' slots), -1 when it is not finite or above kVstMaxRenderSamples.
struct VstNotePositions {
    std::vector<int64_t> on;
    std::vector<int64_t> off;
    std::vector<int64_t> slotStart;   // the sum of the earlier slots
    int64_t length = 0;
};
VstNotePositions vstNotePositions(double rate, const std::vector<VstRenderNote>& notes);

// The fade of each note's slot: from (duration + gap / 2) after the slot's
// start linearly towards zero at (slot - 0.2 s), silent after. gain(k) is the
// factor of sample k; the slots lie one after the other.
class VstSlotFade {
public:
    VstSlotFade(double rate, const std::vector<VstRenderNote>& notes, int64_t length);
    // Applies the fade to count samples of one channel starting at sample first.
    void apply(float* samples, int64_t first, int64_t count) const;

private:
    struct Slot {
        int64_t start, end, fadeStart, fadeEnd;
    };
    std::vector<Slot> slots_;
};

// The fade over a whole planar buffer (channel k at k x length).
void fadeOutNoteSlots(float* buffer, const std::vector<VstRenderNote>& notes, double rate, int32_t channels,
                      int64_t length);

}  // namespace vsthost

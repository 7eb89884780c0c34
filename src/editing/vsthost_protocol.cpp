// The instrument host's socket protocol and the render arithmetic both sides
// share.
#include "editing/vsthost_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vsthost {

// Shifting puts the lowest byte first whatever the machine's byte order: 0x01020304 is sent as 04
// 03 02 01.
void Writer::u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

void Writer::f64(double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) {
        bytes_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
}

void Writer::f32(float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    u32(bits);
}

void Writer::text(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    raw(s.data(), s.size());
}

void Writer::raw(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
}

// The length counts the body alone: 5 bytes of body give a frame of 9.
std::string Writer::frame() const {
    std::string out;
    const auto n = static_cast<uint32_t>(bytes_.size());
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>(n >> (8 * i)));
    }
    out.append(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
    return out;
}

bool Reader::raw(void* out, size_t n) {
    // Compares with what remains instead of adding n to pos_, which could wrap for a huge n. pos_
    // moves only after such a test, so it stays at or below size_ and the subtraction cannot wrap
    // either.
    if (n > size_ - pos_) {
        return false;
    }
    if (n > 0) {
        std::memcpy(out, data_ + pos_, n);
    }
    pos_ += n;
    return true;
}

bool Reader::u8(uint8_t* v) { return raw(v, 1); }

bool Reader::u32(uint32_t* v) {
    uint8_t b[4];
    if (!raw(b, 4)) {
        return false;
    }
    *v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
    return true;
}

bool Reader::i32(int32_t* v) {
    uint32_t u = 0;
    if (!u32(&u)) {
        return false;
    }
    *v = static_cast<int32_t>(u);
    return true;
}

bool Reader::f64(double* v) {
    uint8_t b[8];
    if (!raw(b, 8)) {
        return false;
    }
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) {
        bits = bits << 8 | b[i];
    }
    std::memcpy(v, &bits, 8);
    return true;
}

bool Reader::f32(float* v) {
    uint32_t bits = 0;
    if (!u32(&bits)) {
        return false;
    }
    std::memcpy(v, &bits, 4);
    return true;
}

// A refused length leaves *s as it was but pos_ already past the length word, so the caller has to
// drop the whole frame. The check against the remaining bytes comes before the assign, so no text
// is allocated for a false length.
bool Reader::text(std::string* s, uint32_t limit) {
    uint32_t n = 0;
    if (!u32(&n) || n > limit || n > size_ - pos_) {
        return false;
    }
    s->assign(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return true;
}

namespace {

// The messages each step may end with.
bool messageAllowed(VstOp op, int32_t id) {
    if (id == 0) {
        return true;
    }
    switch (op) {
        case VstOp::kLoad:
            return id == 14953 || id == 14957;
        case VstOp::kOpenEditor:
            return id == 14954 || id == 14955 || (id >= 14958 && id <= 14961);
        case VstOp::kRender:
            return id == 14952 || id == 14962 || id == 14963;
        case VstOp::kAttach:
            return id == 14959;
        case VstOp::kPoll:
            return id == 14963;
        // Ops without a case of their own, such as kResize, may carry only id 0.
        default:
            return false;
    }
}

bool validSide(int32_t v) { return v >= 0 && v <= kVstMaxViewSide; }

}  // namespace

bool readVstReply(const uint8_t* data, size_t size, VstOp op, VstReply* out) {
    if (data == nullptr || out == nullptr || size > kVstMaxFrame) {
        return false;
    }
    Reader r(data, size);
    // Filled locally and moved to *out at the very end, so a refused frame leaves the caller's
    // reply unchanged.
    VstReply reply;
    uint32_t opValue = 0;
    // The || chain reads the fields left to right in wire order and stops at the first failure.
    // The op must echo the request's, so the answer to another kind of request is refused.
    if (!r.u32(&opValue) || opValue != static_cast<uint32_t>(op) || !r.i32(&reply.messageId) ||
        !r.i32(&reply.code) || !r.i32(&reply.noticeId) || !r.i32(&reply.noticeCode)) {
        return false;
    }
    reply.op = op;
    if (!messageAllowed(op, reply.messageId) || reply.code < 0 || reply.code > 10 || reply.noticeCode < 0 ||
        reply.noticeCode > 10 || (reply.noticeId != 0 && reply.noticeId != 14962 && reply.noticeId != 14963)) {
        return false;
    }
    switch (op) {
        case VstOp::kLoad: {
            uint32_t count = 0;
            if (!r.text(&reply.detail, kVstMaxText) || !r.u32(&count) || count > kVstMaxClasses) {
                return false;
            }
            reply.classes.resize(count);
            for (VstClass& c : reply.classes) {
                if (!r.raw(c.id, 16) || !r.text(&c.name, kVstMaxClassName)) {
                    return false;
                }
            }
            break;
        }
        case VstOp::kOpenEditor:
        case VstOp::kResize: {
            uint8_t hasView = 0;
            uint8_t canResize = 0;
            if (!r.u8(&hasView) || hasView > 1 || !r.i32(&reply.width) || !r.i32(&reply.height) ||
                !r.u8(&canResize) || canResize > 1 || !validSide(reply.width) || !validSide(reply.height)) {
                return false;
            }
            reply.hasView = hasView == 1;
            reply.canResize = canResize == 1;
            break;
        }
        case VstOp::kPoll:
            if (!r.i32(&reply.requestedWidth) || !r.i32(&reply.requestedHeight) ||
                !validSide(reply.requestedWidth) || !validSide(reply.requestedHeight)) {
                return false;
            }
            break;
        default:
            break;
    }
    if (!r.atEnd()) {
        return false;
    }
    *out = std::move(reply);
    return true;
}

// Must mirror readVstReply field for field, since the wire carries no tags; a field added here has
// to be read there at the same place.
std::string writeVstReply(const VstReply& reply) {
    Writer w;
    w.u32(static_cast<uint32_t>(reply.op));
    w.i32(reply.messageId);
    w.i32(reply.code);
    w.i32(reply.noticeId);
    w.i32(reply.noticeCode);
    switch (reply.op) {
        case VstOp::kLoad:
            // Cut to the reader's byte limit, since a longer text would make it refuse the whole
            // reply.
            w.text(reply.detail.substr(0, kVstMaxText));
            w.u32(static_cast<uint32_t>(reply.classes.size()));
            for (const VstClass& c : reply.classes) {
                w.raw(c.id, 16);
                w.text(c.name.substr(0, kVstMaxClassName));
            }
            break;
        case VstOp::kOpenEditor:
        case VstOp::kResize:
            w.u8(reply.hasView ? 1 : 0);
            w.i32(reply.width);
            w.i32(reply.height);
            w.u8(reply.canResize ? 1 : 0);
            break;
        case VstOp::kPoll:
            w.i32(reply.requestedWidth);
            w.i32(reply.requestedHeight);
            break;
        default:
            break;
    }
    return w.frame();
}

std::string writeRenderRequest(const VstRenderRequest& request) {
    Writer w;
    w.u32(static_cast<uint32_t>(VstOp::kRender));
    w.f64(request.sampleRate);
    w.u32(static_cast<uint32_t>(request.notes.size()));
    for (const VstRenderNote& n : request.notes) {
        w.f64(n.duration);
        w.f64(n.gap);
        w.u8(n.pitch);
        w.f32(n.velocity);
    }
    w.text(request.tempPath);
    w.text(request.outputPath);
    return w.frame();
}

// Starts at the sample rate, so the caller must have read the op already. Unlike readVstReply it
// fills *out as it goes, so after false the content may be partial.
bool readRenderRequest(Reader& r, VstRenderRequest* out) {
    uint32_t count = 0;
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!r.f64(&out->sampleRate) || !(out->sampleRate >= 1000.0 && out->sampleRate <= 768000.0) ||
        !r.u32(&count) || count > kVstMaxNotes) {
        return false;
    }
    out->notes.resize(count);
    for (VstRenderNote& n : out->notes) {
        if (!r.f64(&n.duration) || !r.f64(&n.gap) || !r.u8(&n.pitch) || n.pitch > 127 || !r.f32(&n.velocity) ||
            !std::isfinite(n.duration) || !std::isfinite(n.gap) || n.duration < 0 || n.gap < 0 ||
            !std::isfinite(n.velocity)) {
            return false;
        }
    }
    return r.text(&out->tempPath, kVstMaxText) && r.text(&out->outputPath, kVstMaxText) && r.atEnd();
}

// The first 4, 2 and 2 bytes are printed as little-endian numbers and the other 8 in order: bytes
// 01 02 03 04 05 06 07 08 begin the text as 0403020106050807. The result has 32 uppercase digits
// and no dashes.
std::string vstClassIdText(const uint8_t id[16]) {
    const uint32_t a = static_cast<uint32_t>(id[0]) | static_cast<uint32_t>(id[1]) << 8 |
                       static_cast<uint32_t>(id[2]) << 16 | static_cast<uint32_t>(id[3]) << 24;
    const unsigned b = id[4] | id[5] << 8;
    const unsigned c = id[6] | id[7] << 8;
    char text[40];
    std::snprintf(text, sizeof text, "%08X%04X%04X", static_cast<unsigned>(a), b, c);
    std::string out(text);
    for (int i = 8; i < 16; ++i) {
        std::snprintf(text, sizeof text, "%02X", id[i]);
        out += text;
    }
    return out;
}

int64_t vstSamplePosition(double rate, double seconds) {
    return static_cast<int64_t>(std::floor(rate * seconds + 0.5));
}

// At rate 1000, a note of 0.5 s with a 0.25 s gap and one of 1 s without a gap start at 0 and 750,
// end at 500 and 1750, and length is 750 + 1000 = 1750. A length of -1 marks refusal; the vectors
// then hold a partial list, so test length first.
VstNotePositions vstNotePositions(double rate, const std::vector<VstRenderNote>& notes) {
    VstNotePositions p;
    double t = 0.0;
    int64_t length = 0;
    for (const VstRenderNote& n : notes) {
        const double slot = rate * (n.duration + n.gap);
        // Tested before the cast below, since converting an out-of-range double to int64_t is
        // undefined.
        if (!std::isfinite(slot) || slot < 0 || slot > static_cast<double>(kVstMaxRenderSamples)) {
            p.length = -1;
            return p;
        }
        p.slotStart.push_back(vstSamplePosition(rate, t));
        p.on.push_back(vstSamplePosition(rate, t));
        p.off.push_back(vstSamplePosition(rate, t + n.duration));
        length += static_cast<int64_t>(std::floor(slot + 0.5));
        t += n.duration + n.gap;
        if (length > kVstMaxRenderSamples) {
            p.length = -1;
            return p;
        }
    }
    p.length = length;
    return p;
}

VstSlotFade::VstSlotFade(double rate, const std::vector<VstRenderNote>& notes, int64_t length) {
    double t = 0.0;
    for (const VstRenderNote& n : notes) {
        const double s = n.duration + n.gap;
        Slot slot{};
        slot.start = vstSamplePosition(rate, t);
        // The clamp is needed because length sums separately rounded slots while positions round
        // the running time. At rate 1000, three slots of 0.4 samples add up to length 0, yet the
        // third starts at 0.8, rounded to 1.
        slot.end = std::min(vstSamplePosition(rate, t + s), length);
        // At rate 1000, 0.5 s with a 1 s gap from 0 gives fadeStart 1000 (mid-gap), fadeEnd 1300
        // (0.2 s before the end) and end 1500. With a gap under 0.4 s fadeEnd does not pass
        // fadeStart, so there is no ramp and samples are zeroed from fadeStart.
        slot.fadeStart = static_cast<int64_t>(std::floor(slot.start + (n.duration + n.gap / 2) * rate + 0.5));
        slot.fadeEnd = static_cast<int64_t>(std::floor(slot.start + (s - 0.2) * rate + 0.5));
        slots_.push_back(slot);
        t += s;
    }
}

// first is the absolute position of samples[0], so a render can be faded block by block with the
// same result as in one pass. Each sample must be passed once, since a second call would scale the
// ramp again.
void VstSlotFade::apply(float* samples, int64_t first, int64_t count) const {
    const int64_t last = first + count;
    for (const Slot& s : slots_) {
        const int64_t from = std::max({s.start, s.fadeStart, first});
        const int64_t to = std::min(s.end, last);
        for (int64_t k = from; k < to; ++k) {
            float& sample = samples[k - first];
            if (k < s.fadeEnd) {
                // With fadeStart 1000 and fadeEnd 1300 the factor falls from 300/301 at 1000 to
                // 1/301 at 1299. k is at least fadeStart and below fadeEnd here, so the divisor is
                // at least 2.
                sample *= static_cast<float>(static_cast<double>(s.fadeEnd - k) /
                                             static_cast<double>(s.fadeEnd - s.fadeStart + 1));
            } else {
                sample = 0.0f;
            }
        }
    }
}

// Channels lie one after another, not interleaved: channel 1 starts at buffer + length, so the
// buffer must hold channels * length samples.
void fadeOutNoteSlots(float* buffer, const std::vector<VstRenderNote>& notes, double rate, int32_t channels,
                      int64_t length) {
    const VstSlotFade fade(rate, notes, length);
    for (int32_t c = 0; c < channels; ++c) {
        fade.apply(buffer + c * length, 0, length);
    }
}

}  // namespace vsthost

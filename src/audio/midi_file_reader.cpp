// The Standard MIDI File reader: the header, the chunks and the events of
// every track, each count and length checked against the bytes there are.
// Any thread (no state).
//
// Layout (big-endian):
//  offset  size  field
//     0      4   "MThd"
//     4      4   header length, 6
//     8      2   format (only 1 is read)
//    10      2   track count, at least 1 and at most the MTrk chunks there are
//    12      2   division: ticks per quarter, or with the top bit set
//                -frames per second (signed byte) and ticks per frame
//    14          chunks: type (4), length (4), body; "MTrk" bodies hold events
//  event: delta (variable-length quantity, at most 4 bytes), status (or the
//  running status), data; 0xFF type, length, body; 0xF0 and 0xF7 length, body.

#include <algorithm>
#include <cstring>

#include "audio/midi_file.h"

namespace {

uint32_t bigEndian32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint32_t bigEndian16(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }

// Data bytes a channel message carries.
int32_t dataBytes(uint8_t status) {
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Reads the events of one track chunk [position, end).
int32_t readTrack(const uint8_t* data, size_t position, size_t end, int32_t track,
                  const std::function<bool(const MidiEvent&)>& onEvent, bool* stop) {
    uint8_t running = 0;
    uint64_t tick = 0;
    while (position < end) {
        uint32_t delta = 0;
        if (!readMidiVlq(data, end, &position, &delta) || position >= end) {
            return kMidiUnreadable;
        }
        uint8_t status = data[position];
        if (status >= 0x80) {
            running = status;
            ++position;
        } else if (running == 0) {
            return kMidiUnreadable;   // running status with none before it
        } else {
            status = running;
        }
        tick += delta;
        MidiEvent event{track, tick, status, 0, 0, 0, nullptr, 0};
        if (status < 0xF0) {
            const int32_t count = dataBytes(status);
            if (end - position < static_cast<size_t>(count)) {
                return kMidiUnreadable;
            }
            event.data1 = data[position];
            event.data2 = count == 2 ? data[position + 1] : 0;
            position += static_cast<size_t>(count);
            const uint8_t kind = status & 0xF0;
            if ((kind == 0x80 || kind == 0x90) && event.data1 >= 0x80) {
                return kMidiUnreadable;
            }
            event.data1 &= 0x7F;
            event.data2 &= 0x7F;
        } else if (status == 0xFF) {
            if (position >= end) {
                return kMidiUnreadable;
            }
            event.metaType = data[position++];
            uint32_t length = 0;
            if (!readMidiVlq(data, end, &position, &length) || length > end - position) {
                return kMidiUnreadable;
            }
            event.body = data + position;
            event.length = length;
            position += length;
        } else if (status == 0xF0 || status == 0xF7) {
            // System exclusive and escape events carry their length.
            uint32_t length = 0;
            if (!readMidiVlq(data, end, &position, &length) || length > end - position) {
                return kMidiUnreadable;
            }
            position += length;
            continue;
        } else {
            // Other system messages do not belong in a file: skipped through the next 0xF7.
            const void* found = std::memchr(data + position, 0xF7, end - position);
            position = found != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(found) - data) + 1 : end;
            continue;
        }
        if (!onEvent(event)) {
            *stop = true;
            return kMidiReadOk;
        }
    }
    return kMidiReadOk;
}

}  // namespace

bool readMidiVlq(const uint8_t* data, size_t end, size_t* position, uint32_t* value) {
    uint32_t v = 0;
    for (int32_t i = 0; i < 4; ++i) {
        if (*position >= end) {
            return false;
        }
        const uint8_t byte = data[(*position)++];
        v = (v << 7) | (byte & 0x7Fu);
        if ((byte & 0x80) == 0) {
            *value = v;
            return true;
        }
    }
    return false;   // more than 4 bytes
}

float midiTicksToSeconds(double ticks, int32_t ticksPerSecond, int32_t ticksPerQuarter, double tempo) {
    if (ticksPerSecond != 0) {
        return static_cast<float>(ticks / ticksPerSecond);
    }
    if (ticksPerQuarter == 0 || tempo == 0.0) {
        return 0.0f;
    }
    return static_cast<float>(ticks / ticksPerQuarter / tempo * 60.0);
}

int32_t readMidiFile(const uint8_t* data, size_t size, MidiHeader* header,
                     const std::function<bool(const MidiEvent&)>& onEvent) {
    *header = MidiHeader{};
    if (size < 4 || std::memcmp(data, "MThd", 4) != 0) {
        return kMidiNotMidi;
    }
    if (size < 14) {
        return kMidiUnreadable;
    }
    const uint32_t headerLength = bigEndian32(data + 4);
    header->format = static_cast<int32_t>(bigEndian16(data + 8));
    if (header->format != 1) {
        return kMidiNotFormat1;
    }
    header->trackCount = static_cast<int32_t>(bigEndian16(data + 10));
    if (headerLength != 6 || header->trackCount == 0) {
        return kMidiUnreadable;
    }
    if ((data[12] & 0x80) != 0) {
        header->ticksPerSecond = -static_cast<int32_t>(static_cast<int8_t>(data[12])) * data[13];
    } else {
        header->ticksPerQuarter = static_cast<int32_t>(bigEndian16(data + 12));
    }
    if (header->ticksPerSecond == 0 && header->ticksPerQuarter == 0) {
        return kMidiUnreadable;   // division 0
    }
    // The chunks must all be there before any event is read.
    int32_t tracks = 0;
    size_t position = 14;
    while (size - position >= 8) {
        const uint32_t length = bigEndian32(data + position + 4);
        if (length > size - position - 8) {
            return kMidiUnreadable;
        }
        if (std::memcmp(data + position, "MTrk", 4) == 0) {
            ++tracks;
        }
        position += 8 + length;
    }
    if (position != size && tracks < header->trackCount) {
        return kMidiUnreadable;
    }
    if (tracks < header->trackCount) {
        return kMidiUnreadable;   // the header names more tracks than the file holds
    }
    position = 14;
    int32_t track = 0;
    while (size - position >= 8) {
        const uint32_t length = bigEndian32(data + position + 4);
        const size_t body = position + 8;
        position = body + length;
        if (std::memcmp(data + body - 8, "MTrk", 4) != 0) {
            continue;
        }
        bool stop = false;
        const int32_t result = readTrack(data, body, body + length, track, onEvent, &stop);
        if (result != kMidiReadOk || stop) {
            return result;
        }
        ++track;
    }
    return kMidiReadOk;
}

MidiTempoMap::MidiTempoMap(const MidiHeader& header, double firstTempo)
    : mTicksPerSecond(header.ticksPerSecond), mTicksPerQuarter(header.ticksPerQuarter) {
    mChanges.push_back({0, 0.0, firstTempo > 0.0 ? firstTempo : 0.0});
}

void MidiTempoMap::add(uint64_t tick, uint32_t microsecondsPerQuarter) {
    if (mTicksPerSecond != 0 || mTicksPerQuarter == 0 || microsecondsPerQuarter == 0) {
        return;   // a time-code division keeps its ticks per second
    }
    const Change& last = mChanges.back();
    if (tick < last.tick) {
        return;
    }
    const double tempo = 60000000.0 / microsecondsPerQuarter;
    if (tick == last.tick) {
        mChanges.back().tempo = tempo;
    } else {
        mChanges.push_back({tick, seconds(tick), tempo});
    }
}

double MidiTempoMap::seconds(uint64_t tick) const {
    auto it = std::upper_bound(mChanges.begin(), mChanges.end(), tick,
                               [](uint64_t t, const Change& c) { return t < c.tick; });
    const Change& c = *(it - 1);
    return c.seconds + midiTicksToSeconds(static_cast<double>(tick - c.tick), mTicksPerSecond, mTicksPerQuarter, c.tempo);
}

// Standard MIDI File import: the whole file is read and checked first, then
// a new Zel gets the file's bars (placed by its tempo map) and the notes of
// every track after the first, built by gMidiInputControl in file-input mode.
// A failure after the Zel was made removes it again. Main thread.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "analysis/layer_types.h"
#include "audio/midi_file.h"
#include "document/document.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/track_locks.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "platform/platform.h"
#include "utils/utils.h"

MidiFileHooks gMidiFileHooks;

namespace {

constexpr double kDefaultFileTempo = 120.0;
constexpr size_t kLongestMidiFile = 256u << 20;   // bytes read at most
constexpr int32_t kTrackNameBytes = 127;

char16_t gLastMidiFile[kMaxPath] = {};

// What the first pass finds.
struct MidiScan {
    MidiHeader header{};
    double tempo = 0.0;              // the first tempo, beats per minute (0 none)
    int32_t tempoTrack = -1;         // the track whose tempo changes place the events
    std::vector<std::pair<uint64_t, uint32_t>> tempoChanges;   // tick, microseconds per quarter
    int32_t numerator = 0;
    int32_t denominator = 0;
    uint64_t lastNoteTick = 0;
    bool hasNotes = false;
    int32_t barCount = 0;
    std::vector<float> barEnds;
};

bool readFileBytes(const char16_t* path, std::vector<uint8_t>* bytes) {
    std::ifstream in(utf16ToUtf8(path), std::ios::binary);
    if (!in) {
        showMessageBox(0, (std::u16string(u"Cannot open ") + path).c_str());
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || static_cast<uint64_t>(size) > kLongestMidiFile) {
        showMessageBoxRes(0, kMidiUnreadable);
        return false;
    }
    bytes->resize(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes->data()), size)) {
        showMessageBox(0, (std::u16string(u"Cannot open ") + path).c_str());
        return false;
    }
    return true;
}

bool supportedSignature(int32_t numerator, int32_t denominator) {
    const bool n = numerator == 2 || numerator == 3 || numerator == 4 || numerator == 6 || numerator == 9 ||
                   numerator == 12;
    return n && (denominator == 2 || denominator == 4 || denominator == 8);
}

MidiTempoMap tempoMapOf(const MidiScan& scan) {
    MidiTempoMap map(scan.header, scan.tempo);
    for (const auto& [tick, value] : scan.tempoChanges) {
        map.add(tick, value);
    }
    return map;
}

// The first pass: header, tempo, time signature, the last note; then the bar
// layout. 0 or the string id that refuses the file.
int32_t scanMidiFile(const std::vector<uint8_t>& bytes, MidiScan* scan) {
    bool badSignature = false;
    bool badTempo = false;
    const int32_t result = readMidiFile(bytes.data(), bytes.size(), &scan->header, [&](const MidiEvent& e) {
        const uint8_t kind = e.status & 0xF0;
        if (e.track > 0 && (kind == 0x80 || kind == 0x90)) {
            scan->lastNoteTick = std::max(scan->lastNoteTick, e.tick);
            scan->hasNotes = true;
        } else if (e.status == 0xFF && e.metaType == 0x51 && e.length == 3) {
            const uint32_t value = (static_cast<uint32_t>(e.body[0]) << 16) | (e.body[1] << 8) | e.body[2];
            if (value == 0) {
                badTempo = true;
                return false;
            }
            if (scan->tempoTrack < 0) {
                scan->tempoTrack = e.track;
                scan->tempo = 60000000.0 / value;
            }
            if (e.track == scan->tempoTrack) {
                scan->tempoChanges.emplace_back(e.tick, value);
            }
        } else if (e.status == 0xFF && e.metaType == 0x58 && e.length == 4 && e.track == 0 &&
                   scan->numerator == 0) {
            scan->numerator = e.body[0];
            scan->denominator = e.body[1] < 8 ? 1 << e.body[1] : 0;
            if (!supportedSignature(scan->numerator, scan->denominator)) {
                badSignature = true;
                return false;
            }
        }
        return true;
    });
    if (result != kMidiReadOk) {
        return result;
    }
    if (badTempo) {
        return kMidiUnreadable;
    }
    if (badSignature) {
        return kMidiBadSignature;
    }
    if (scan->tempo <= 0.0) {
        scan->tempo = kDefaultFileTempo;
    }
    if (scan->numerator == 0) {
        scan->numerator = 4;
        scan->denominator = 4;
    }
    // Bars of the first tempo's length, or of the tempo map's ticks.
    const int32_t beats = beatsPerBar(scan->numerator);
    const double barLength = beats * 60.0 / scan->tempo;
    const MidiTempoMap map = tempoMapOf(*scan);
    const bool byTicks = scan->header.ticksPerQuarter != 0;
    const uint64_t barTicks = static_cast<uint64_t>(beats) * static_cast<uint64_t>(scan->header.ticksPerQuarter);
    double bars = 0.0;
    if (scan->hasNotes) {
        bars = byTicks ? static_cast<double>(scan->lastNoteTick) / static_cast<double>(barTicks) + 0.995
                       : map.seconds(scan->lastNoteTick) / barLength + 0.995;
    }
    if (!(bars < kMaxBarsPerTrack + 1.0)) {
        return kMidiUnreadable;   // past the bars a document holds
    }
    scan->barCount = static_cast<int32_t>(bars);
    for (int32_t k = 1; k <= scan->barCount; ++k) {
        const double end = byTicks ? map.seconds(barTicks * static_cast<uint64_t>(k)) : k * barLength;
        scan->barEnds.push_back(static_cast<float>(end));
    }
    for (size_t k = 1; k < scan->barEnds.size(); ++k) {
        if (!(scan->barEnds[k] > scan->barEnds[k - 1])) {
            return kMidiUnreadable;   // bars too short to tell apart
        }
    }
    return kMidiReadOk;
}

// Reads and checks a file; the scan when it can be imported, false after its message.
bool readAndScan(const char16_t* path, std::vector<uint8_t>* bytes, MidiScan* scan) {
    if (!readFileBytes(path, bytes)) {
        return false;
    }
    const int32_t result = scanMidiFile(*bytes, scan);
    if (result != kMidiReadOk) {
        showMessageBoxRes(0, result);
        return false;
    }
    return true;
}

// Bar layout and time signature of the current document.
void layOutBars(const MidiScan& scan) {
    const int32_t t = resolveTrack(-1);
    TrackDataLock lock;
    setTimeSignature(static_cast<int16_t>(scan.numerator), static_cast<int16_t>(scan.denominator));
    TrackRecord& track = gTracks[t];
    track.firstBarStart = 0.0f;
    track.barCount = scan.barCount;
    for (int32_t k = 0; k < scan.barCount; ++k) {
        track.barEnds[k] = scan.barEnds[static_cast<size_t>(k)];
        track.barValues[k] = 0.0;
    }
    syncFrameCountToBars(static_cast<uint32_t>(t));
}

// The second pass: events of the tracks after the first into gMidiInputControl.
bool feedNotes(const std::vector<uint8_t>& bytes, const MidiScan& scan) {
    const MidiTempoMap map = tempoMapOf(scan);
    const double end = trackEndTime(-1);
    MIDILivePortCntrl& control = gMidiInputControl;
    int32_t currentTrack = -1;
    MidiHeader header{};
    bool failed = false;
    const int32_t result = readMidiFile(bytes.data(), bytes.size(), &header, [&](const MidiEvent& e) {
        if (e.track != currentTrack) {
            currentTrack = e.track;
            if (e.track > 0) {
                control.StartFileInput();
            }
        }
        const uint8_t kind = e.status & 0xF0;
        const uint8_t channel = e.status & 0x0F;
        if (e.status == 0xFF && e.metaType == 0x03) {
            const std::string name(reinterpret_cast<const char*>(e.body),
                                   std::min<uint32_t>(e.length, kTrackNameBytes));
            control.SetInstrumentName(utf8ToUtf16(name).c_str());
            return true;
        }
        if (kind == 0xC0) {
            control.SetInstrumentName(generalMidiProgramName(e.data1 + 1));
            return true;
        }
        if (e.track == 0 || e.status >= 0xF0) {
            return true;
        }
        const double t = map.seconds(e.tick);
        if (kind == 0x90 && e.data2 > 0) {
            if (t <= end) {
                control.NoteOn(t, channel, e.data1, e.data2);
            }
        } else if (kind == 0x80 || kind == 0x90) {
            control.NoteOff(std::min(t, end), channel, e.data1);
        } else if (kind == 0xA0) {
            control.PolyPressure(std::min(t, end), channel, e.data1, e.data2);
        } else if (kind == 0xE0) {
            control.PitchBend(std::min(t, end), channel, e.data1 + e.data2 * 128);
        }
        if (control.builder().failed()) {
            failed = true;
            return false;
        }
        return true;
    });
    return result == kMidiReadOk && !failed;
}

bool defaultSaveCurrentZel() {
    const int32_t row = gCurrentZelRow;
    if (row < 0 || row >= gZelCount || gZelList[row].slot < 0) {
        return false;
    }
    char16_t path[kMaxPath];
    wideCopy(path, kMaxPath, gZelList[row].path);
    if (!saveDocumentFile(path, row, false, false, false, gZelList[row].slot, true)) {
        return false;
    }
    setZelModified(row, false, -1);
    return true;
}

}  // namespace

const char16_t* lastMidiFilePath() { return gLastMidiFile; }

bool canImportMidiNow() {
    if (gRecording.load() || gInputRecordingTrack.load() >= 0) {
        showMessageBoxRes(0, 10334);
        return false;
    }
    if (gAnalysisRunning.load()) {
        showMessageBoxRes(0, 10335);
        return false;
    }
    return true;
}

bool checkCanImportMidi(const char16_t* path) {
    if (path == nullptr || !canImportMidiNow()) {
        return false;
    }
    std::vector<uint8_t> bytes;
    MidiScan scan;
    if (!readAndScan(path, &bytes, &scan)) {
        return false;
    }
    // The Zel goes to the Zels folder under the file's title.
    char16_t title[kMaxPath];
    copyFileTitle(title, path);
    char16_t file[kMaxPath];
    formatWide(file, kMaxPath, u"%s.zel", title[0] != 0 ? title : u"MIDI");
    char16_t zelPath[kMaxPath];
    if (!zelsFolderPath(zelPath, file)) {
        return false;
    }
    return createZel(zelPath, true, false, false) >= 0;
}

bool importMidiFile(const char16_t* path) {
    if (path == nullptr || resolveTrack(-1) < 0) {
        return false;
    }
    wideCopy(gLastMidiFile, kMaxPath, path);
    std::vector<uint8_t> bytes;
    MidiScan scan;
    if (!readAndScan(path, &bytes, &scan)) {
        return false;
    }
    uiHost().setCursor(UiCursor::Wait);
    gDefaultTempo = static_cast<float>(scan.tempo);
    beginProgress(resourceString(11512));
    layOutBars(scan);
    storeZelTempoAndDuration();
    const bool fed = feedNotes(bytes, scan);
    bool saved = false;
    if (fed) {
        const int32_t t = resolveTrack(-1);
        // The selected time range: empty, at the start of bar 0.
        if (gCurrentSelection != nullptr) {
            TrackDataLock lock;
            gCurrentSelection->startTime = gTracks[t].firstBarStart;
            gCurrentSelection->endTime = gTracks[t].firstBarStart;
        }
        (void)sortTrackNotes(t, 0, true);   // the tracks come one after another: far from sorted
        assignLayerStems(t);
        storeZelTempoAndDuration();
        saved = gMidiFileHooks.saveCurrentZel != nullptr ? gMidiFileHooks.saveCurrentZel()
                                                         : defaultSaveCurrentZel();
    }
    endProgress();
    uiHost().setCursor(UiCursor::Arrow);
    if (!fed) {
        showMessageBox(0, u"There is not enough memory to open this MIDI file.");
        return false;
    }
    // The Zel carries the file's title, which the save and export dialogs offer.
    return saved;
}

bool openMidiFile(const char16_t* path) {
    const float tempo = gDefaultTempo;
    const int32_t previousId = gCurrentZelRow >= 0 && gCurrentZelRow < gZelCount ? gZelList[gCurrentZelRow].id : -1;
    if (!checkCanImportMidi(path)) {
        return false;
    }
    const int32_t row = gCurrentZelRow;
    if (importMidiFile(path)) {
        return true;
    }
    // Nothing half built stays: the new Zel goes, the Zel that was current
    // comes back and so does the tempo.
    if (row >= 0) {
        removeZel(row, false, false, false, true);
    }
    for (int32_t r = 0; r < gZelCount; ++r) {
        if (gZelList[r].id == previousId) {
            activateZel(r, -1, false);
            break;
        }
    }
    gDefaultTempo = tempo;
    return false;
}

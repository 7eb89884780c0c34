// Standard MIDI Files: the General MIDI instrument table (GeneralMIDI.txt),
// the bounded file reader both import passes share, the export of a document
// as a format 1 file, the import of a file as a new Zel, and the MIDI input
// controller's file-input note builder that the import feeds.
// Owns the table read from GeneralMIDI.txt and gMidiFileHooks. Main thread.
// Uses: editing, document, analysis (through editing), utils, platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct NoteGroupNode;

// ===========================================================================
// General MIDI instrument table (general_midi.cpp)
// ===========================================================================

// Staff positions 49..79 of a drum map.
constexpr int32_t kDrumMapFirstPosition = 49;
constexpr int32_t kDrumMapSize = 31;
// A drum map entry of position 64 that no kit line set.
constexpr uint8_t kDrumMapUnsetKey = 71;
// First number of a drum-kit line.
constexpr int32_t kFirstDrumKitNumber = 1000;

// Clefs of an instrument, each with its octave code (0 none, 1 up an octave,
// 2 down, 3 up two, 4 down two).
struct GeneralMidiClefs {
    int32_t count;
    uint8_t clef[4];
    uint8_t octave[4];
};

// The drum map before any kit line changed it.
void presetDrumMap(uint8_t* drumMap);
// Number of the best line for an instrument name (the longest quoted name at
// a word start; an exact whole-name match at once), 1 when none matches or the
// file is missing. Present outputs are reset first, then set from that name.
int32_t findGeneralMidiProgram(const char16_t* name, int32_t* transposition, uint8_t* drumMap,
                               GeneralMidiClefs* clefs, int32_t* polyphony);
// First quoted name of the program's line (1..128), "Unknown" otherwise.
// The text lives in a buffer the next call overwrites.
const char16_t* generalMidiProgramName(int32_t program);
// Properties after a quoted name; *position is at its closing quote and ends
// after them.
void parseInstrumentProperties(int32_t number, const char* line, size_t length, size_t* position,
                               int32_t* transposition, uint8_t* drumMap, GeneralMidiClefs* clefs,
                               int32_t* polyphony);
// Appends a variable-length quantity (28 bits at most); bytes written.
int32_t writeMidiVlq(std::vector<uint8_t>& out, uint32_t value);
// 1 when v <= 0, 127 when v > 127, else v.
int32_t clampMidiValue(int32_t v);
// Metronome clocks per click of a time signature.
int32_t midiClocksPerClick(int32_t numerator, int32_t denominatorPower);
// Tests: read the table from this file (empty: the resource folder's) from
// the next lookup on.
void setGeneralMidiFile(const std::u16string& path);

// ===========================================================================
// Reader (midi_file_reader.cpp)
// ===========================================================================

// Results of reading a file: 0 or the string id of the message that refuses it.
constexpr int32_t kMidiReadOk = 0;
constexpr int32_t kMidiNotMidi = 10277;        // no "MThd"
constexpr int32_t kMidiUnreadable = 10278;     // cut or malformed
constexpr int32_t kMidiNotFormat1 = 11511;
constexpr int32_t kMidiBadSignature = 10677;   // time signature the program has no bars for

struct MidiHeader {
    int32_t format;
    int32_t trackCount;
    int32_t ticksPerQuarter;   // 0 with a time-code division
    int32_t ticksPerSecond;    // 0 with a ticks-per-quarter division
};

// One event as read. Channel messages: status 0x80..0xEF with data1 and data2
// (data2 0 for one data byte). Meta events: status 0xFF, metaType, the body.
// System exclusive events are skipped and never reported.
struct MidiEvent {
    int32_t track;       // index of the MTrk chunk, 0 = the first
    uint64_t tick;       // ticks from the track start
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint8_t metaType;
    const uint8_t* body; // meta body, length bytes
    uint32_t length;
};

// Reads a variable-length quantity at *position below end; false when it is
// cut or longer than 4 bytes.
bool readMidiVlq(const uint8_t* data, size_t end, size_t* position, uint32_t* value);
// ticks / ticksPerSecond when that is not 0, else ticks / ticksPerQuarter / tempo * 60.
float midiTicksToSeconds(double ticks, int32_t ticksPerSecond, int32_t ticksPerQuarter, double tempo);
// Reads the header and every event of the file in order, calling onEvent for
// each (a false answer stops the read with kMidiReadOk). Every count and
// length is checked against the file: a cut or malformed file gives its code.
int32_t readMidiFile(const uint8_t* data, size_t size, MidiHeader* header,
                     const std::function<bool(const MidiEvent&)>& onEvent);

// Tempo changes of a file, placing ticks in seconds.
class MidiTempoMap {
public:
    MidiTempoMap(const MidiHeader& header, double firstTempo);
    // A change to microseconds per quarter at a tick (in tick order).
    void add(uint64_t tick, uint32_t microsecondsPerQuarter);
    double seconds(uint64_t tick) const;

private:
    struct Change {
        uint64_t tick;
        double seconds;
        double tempo;   // beats per minute from tick on
    };
    std::vector<Change> mChanges;
    int32_t mTicksPerSecond;
    int32_t mTicksPerQuarter;
};

// ===========================================================================
// MIDI input controller in file-input mode and its note builder
// (midi_note_builder.cpp)
// ===========================================================================

// Builds notes of the current document from note, key-pressure and
// pitch-bend events as they arrive (one builder serves a whole track).
class MidiNoteBuilder {
public:
    void reset();
    int32_t noteOn(double t, int32_t key, int32_t velocity);
    int32_t noteOff(double t, int32_t key);
    int32_t keyPressure(double t, int32_t key, int32_t pressure);
    int32_t pitchBend(double t, int32_t value);
    void setInstrumentName(const char16_t* text);
    void heldKeys(uint8_t* out) const;
    int32_t update(double t);
    // False once a note could not be made (short of memory).
    bool failed() const { return mFailed; }

    // level(v) = 32767 x (v / 127)^3.321928; frequency(k) with k 69 at 440 Hz;
    // bend factor with 40 units a cent.
    static double level(int32_t velocity);
    static double frequency(double key);
    static double bendFactor(int32_t bend);

private:
    struct Entry {
        int32_t key;
        double start;
        double end;       // 0 while held
        int32_t velocity;
        bool created;
        int32_t note;     // index in note list 0, -1 until created
    };
    void extendDocument(double t);
    double framePeriod() const;
    Entry* firstWithKey(int32_t key);
    bool createNote(Entry& entry, double end);
    void growBodies(int32_t note);

    std::multimap<double, Entry> mActive;
    uint8_t mHeld[128] = {};
    char16_t mInstrument[128] = {};
    bool mFailed = false;
};

// The MIDI input controller (MIDILivePortCntrl, gMidiInputControl) is in
// midi_input.h, included at the end of this file.

// ===========================================================================
// Export (midi_file_export.cpp)
// ===========================================================================

// Writes a track's notes in [start, end) seconds (-1: the document's start /
// end) as a format 1 file; performance adds key pressure and pitch bend and
// takes the notes' spans from their bodies; a node limits the notes to it.
// The file goes to "<path>.tmp" first and replaces path only when complete.
// False for an invalid track, a file that cannot be written or Escape.
bool writeMidiFile(const char16_t* path, bool performance, float start, float end,
                   const NoteGroupNode* node, int32_t track);
// General MIDI drum key of a drum layer, 0 for other layers or none found.
int32_t midiDrumKey(uint16_t layer, int32_t track, float duration);
// Whether a note leads its audio group (see the export); *end is raised to
// the group's latest end when given.
bool isGroupLeadNote(int32_t note, int32_t track, float* end);
// Voice slots of the layer's notes (layer < 0: all); slots used.
int32_t assignNoteVoices(int32_t track, const NoteGroupNode* node, int32_t layer,
                         std::vector<uint8_t>* slots);
// Ticks of a time counted from the start of the bar holding rangeStart.
int64_t timeToTicks(double time, double rangeStart, int32_t track);

// ===========================================================================
// Import (midi_file_import.cpp)
// ===========================================================================

struct MidiFileHooks {
    // Saves the current Zel. Default: the document file at the Zel's path.
    bool (*saveCurrentZel)() = nullptr;
};
extern MidiFileHooks gMidiFileHooks;

// Whether a Zel may be made for the file now (no recording, no opening).
bool canImportMidiNow();
// Checks the whole file, makes a Zel for it and imports its notes; the Zel is
// removed again on any failure. False after a message.
bool checkCanImportMidi(const char16_t* path);
// Imports a file into the current document (the new Zel). False after a message.
bool importMidiFile(const char16_t* path);
// checkCanImportMidi, then importMidiFile, the Zel removed when that fails.
bool openMidiFile(const char16_t* path);
// The path of the last MIDI file opened.
const char16_t* lastMidiFilePath();

#include "audio/midi_input.h"

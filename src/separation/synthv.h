// Synthesizer V projects: the note line of a layer (blicks, lyric words,
// pitch and loudness curves), the project export (Ctrl+L), the hand-over to
// Synthesizer V Studio and the import of a project's rendered tracks.
// Owns the lyrics word source, the UUID generator, the studio look-up and the
// import state. Main thread.
// Uses: document, analysis, platform (registry, processes).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

struct NoteGroupNode;
struct NoteBody;

// JSON of the exported project: members in insertion order, floats in
// single precision so they print in their shortest form (120.0, 0.5).
using SvpJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool,
                                     std::int64_t, std::uint64_t, float>;

// ---------------------------------------------------------------------------
// Note line (synthv_note_line.cpp)
// ---------------------------------------------------------------------------
// A quarter note is 705,600,000 blicks.
constexpr int64_t kBlicksPerQuarter = 705600000;
constexpr int64_t kBlicksPerWhole = 4 * kBlicksPerQuarter;
// A 128th note: onsets closer than this to the last end start at it.
constexpr int64_t kBlicksPer128th = 22050000;

int64_t secondsToBlicks(float seconds, int32_t track);
float frequencyToMidiPitch(double frequency, double reference);
float noteAmplitudeAtFrame(const NoteBody* body, int32_t frame);
float meanNoteAmplitude(const NoteBody* body, int32_t frame, float seconds);
// Appends the layer's line over the list's notes; may clear *instantMode.
void buildNoteLine(int32_t track, uint16_t layerType, const NoteGroupNode* list, SvpJson& notes,
                   SvpJson& pitchDelta, SvpJson& loudness, bool* instantMode);
// The working bodies the line built (sounding bodies of notes with effects)
// are freed.
void discardWorkingBodies();
void startLyricsAtRandomLine();
// The next word (<= 63 ASCII letters); the layer type's syllable without a text.
std::string nextLyricWord(uint16_t layerType);
const char* defaultLyricForLayerType(uint16_t layerType);
// 0..32767 from the lyrics generator.
int32_t nextLyricsRandom();
// Tests: the lyrics text as given (nullptr forgets it), the generator seeded.
void setLyricsText(const char* text, size_t size);
void seedLyricsRandom(uint32_t seed);
size_t lyricsPosition();

// ---------------------------------------------------------------------------
// Export (synthv_export.cpp)
// ---------------------------------------------------------------------------
// Writes "<Zel name>.svp" in the shared data folder and hands it to the
// studio. False without a current document or when the file cannot be
// written (after the message "Could not save SVP file").
bool exportSynthVProject();
// The project of the current document as it would be written (tests).
SvpJson buildSynthVProject(int32_t track);
// Four-space indented text with CR LF line ends.
std::string synthVProjectText(const SvpJson& project);
// Path the export writes for a Zel name (one file-name component); false when
// it does not fit.
bool synthVProjectPath(const char16_t* zelName, char16_t* out);
// "FFRRGGBB" of a colour 0x00BBGGRR.
std::string colourToHexText(int32_t colour);
std::string newUuidText();
SvpJson voiceDatabaseForLayerType(uint16_t layerType);
int64_t barStartInBlicks(int32_t bar, int32_t track);
// The two voice databases the export names.
extern const char* const kSynthVVoiceGuitarBass;
extern const char* const kSynthVVoiceDefault;

// ---------------------------------------------------------------------------
// Studio link (synthv_studio_link.cpp)
// ---------------------------------------------------------------------------
bool findSynthVStudio();
// Starts the studio with {projectPath, "--current-session"} and brings its
// window to the front; false when it is not installed or processes cannot
// be listed.
bool openInSynthVStudio(const char16_t* projectPath);
// Process ids whose executable's base name is name (any case); false when
// /proc cannot be read.
bool findProcessesByName(const std::string& name, std::vector<int32_t>* out);
// Tests: the look-up runs again.
void resetSynthVStudioLookup();
std::u16string synthVStudioProgramPath();

// ---------------------------------------------------------------------------
// Import (synthv_import.cpp)
// ---------------------------------------------------------------------------
bool importSynthVProject(const char16_t* path);
void continueSynthVImport();
void clearSynthVImportValues();
float blicksToSeconds(int64_t target, int32_t numerator, int32_t denominator,
                      const nlohmann::json& tempo);
int64_t jsonIntegerMember(const nlohmann::json& object, const char* name);
void jsonStringMember(const nlohmann::json& object, const char* name, char16_t* buffer,
                      int32_t capacity);
int32_t colourFromHexText(const char16_t* text);
// The pending flag the analysis end sets while an import runs.
bool synthVImportPending();
void setSynthVImportPending();

// ---------------------------------------------------------------------------
// Hooks the program installs (app)
// ---------------------------------------------------------------------------
struct SynthVHooks {
    // Brings the first top-level window of the process to the front; false
    // when it has none. Default: false.
    bool (*raiseWindowOfProcess)(int32_t processId) = nullptr;
    // Adds a layer of a new type named name to the current document; its
    // type id, 0 or less when none could be added. Default: a new layer type
    // of the document area.
    int32_t (*promptNewLayer)(const char16_t* name) = nullptr;
    // Sets a layer's colour without an undo point. Default: the layer record.
    void (*setLayerColour)(uint16_t layerType, int32_t colour) = nullptr;
    // Starts the analysis of a track's audio (tests put a recorder here).
    // Default: startAnalysisRun.
    bool (*startAnalysis)(const char16_t* path, double startSeconds) = nullptr;
};
extern SynthVHooks gSynthVHooks;
// Installs the import into the separation tick and set-up and the analysis
// end (start-up).
void installSynthVHooks();
// Every hook and all state to its start (tests).
void resetSynthVState();

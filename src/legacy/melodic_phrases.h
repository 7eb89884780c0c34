// Melodic phrases of the current track: notes are linked into lines (each to
// at most one successor on its layer), marked where they move by step or by
// typical leaps, cut into phrases, classified, split at rising runs and
// arches, and reconciled with the chord candidates that claim the same notes.
// The phrase list is appended to; a caller starts a new analysis by emptying it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int32_t kPhraseNotes = 256;
// The phrase list holds at most this many phrases; at the cap nothing is
// appended and splitPhrase does not split.
constexpr size_t kMaxMelodicPhrases = 262144;

// Per-note marks.
constexpr uint8_t kMarkMayJoin = 0x1;
constexpr uint8_t kMarkStep = 0x2;
constexpr uint8_t kMarkThird = 0x4;
constexpr uint8_t kMarkLeap = 0x8;
constexpr uint8_t kMarkUnpitched = 0x80;

constexpr uint8_t kPhraseNotAPhrase = 255;

struct MelodicPhrase {
    int32_t notes[kPhraseNotes];
    int32_t noteCount;
    float start;
    float end;
    uint8_t kind;       // 0 unclassified, 1 semitone steps, 2 steps, 3 leaps, 255 not a phrase
    uint8_t flags;      // 0x1 wide and fast, 0x2 rising run, 0x4 arch, 0x8 narrow
    int32_t runStart;   // -1 none
};

extern std::vector<MelodicPhrase> gMelodicPhrases;
// The links and marks of the last buildMelodicPhrases, by note index.
extern std::vector<int32_t> gMelodicSuccessors;
extern std::vector<int32_t> gMelodicPredecessors;
extern std::vector<uint8_t> gMelodicMarks;

void buildMelodicPhrases();
bool isMelodicPhrase(const MelodicPhrase& phrase);
// Kind, flags and run start; in split mode it may split the phrase and
// answers true when it split at a later start. Outside split mode an arch or
// a rising run is never taken (its walk would have to end past the last
// interval), so flags 0x2 and 0x4 are only set in split mode.
bool analysePhrase(size_t phrase, bool splitMode);
void splitAllPhrases();
void splitPhrase(size_t phrase, int32_t position);
void reconcilePhrasesWithChords();

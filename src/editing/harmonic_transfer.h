// The stepped harmonic transfer: a direction and an amount choose a ratio
// (1.5, 2, 3 ... or 2/3, 1/2 ...); every selected note gets partner notes at
// that ratio of its pitch (silent copies placed where no fitting note is),
// and harmonic energy moves between the note and its partners by fractions,
// the lower note keeping a smooth harmonic profile.
// Owns gTransferStep. Main thread; the energy moves and the placing run
// under lockTrackData.
// Uses: document, analysis (harmonic profiles), note_clipboard.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "editing/note_clipboard.h"

struct NoteBody;
struct NoteIndexSet;
struct NoteRecord;

constexpr float kTransferOvershoot = 0.2f;

struct TransferStepState {
    // Atomic: the display thread reads them when it updates the menus.
    std::atomic<int32_t> transferState{0};  // 0 none, 1 forward, 2 backward
    std::atomic<float> transferAmount{0.0f};
    uint8_t transferUndoSaved = 0;
    uint8_t transferPlaced = 0;
    uint8_t transferPreviewArmed = 0;
    NoteArray partners;            // working copies while partners are placed
    float lastStepAmount = 0.0f;
};
extern TransferStepState gTransferStep;

// What the transfer needs of the areas above editing.
struct HarmonicTransferHooks {
    // Plays the selection once, menus closed first. Default: nothing.
    void (*playSelection)() = nullptr;
    // Marks the current Zel modified. Default: setZelModified of the current row.
    void (*markModified)() = nullptr;
    void (*invalidateNoteRenders)() = nullptr;   // default: nothing
};
extern HarmonicTransferHooks gHarmonicTransferHooks;

float transferRatio();
void chooseTransferDirection(int32_t direction);
void stepTransferAmount(int32_t step);
float transferTotal();
bool transferForwardPending();
bool transferBackwardPending();
void resetTransfer(bool undo);
// Places partners (mode 0) and, for modes 1 and 2, moves the energy to the
// fraction 1 (or 1.2; -0.2 for a negative amount) and ends the transfer.
void transferHarmonicsSelection(int32_t mode, bool saveUndo, NoteIndexSet* set);
// One further step of energy (fraction step, signed) for every selected note.
void stepHarmonicTransfer(float step);
bool repitchNoteByHarmonicRatio(NoteRecord& copy, NoteBody* body, bool frequenciesOnly, float framePeriod);
void attenuateTransferPreview(NoteBody* body, int32_t skip);

// Partners and energy (current document).
void transferNeighbourRange(int32_t note, int32_t* first, int32_t* last);
NoteBody* findHarmonicPartner(int32_t note, int32_t trackFrame, int32_t bodyFrame, int32_t startFrame,
                              int32_t endFrame, int32_t first, int32_t last, int32_t* partner,
                              int32_t* partnerFrame);
int32_t findCoveringPartners(int32_t note, int32_t* out);
bool partnersCoverNote(int32_t note);
bool fillPartnerGaps(int32_t note);
bool extendPartnerNote(int32_t partner, int32_t note, float duration, bool atEnd);
// Moves energy toward the fraction *fraction (direction v), or with measure
// writes the fraction reached.
void moveHarmonicEnergy(int32_t note, float* fraction, float direction, bool measure);

// The runner of the Harmonic Transfer commands 600-613 (true when the code is one).
bool runHarmonicTransferCommand(int32_t code);
// Gives the document area and the pointer drags the transfer's predicates.
void installHarmonicTransferHooks();
// Tests: back to rest, default hooks.
void resetHarmonicTransfer();

// Operations that lower the harmonic levels of one analysed note by its fitted
// profile or a time-shape rule (short bumps, an echo, long decays). With the
// context's keepRemoved, what is taken goes to the note's companion. They take
// no lock: the caller holds the track data lock. Each answers true.
#pragma once

#include <cstdint>

struct NoteBody;
struct RemovalContext;

// Caps every frame's multiples at the fitted harmonic profile.
bool fitNoteToProfile(NoteBody& body, RemovalContext& context);

// Flattens bumps of the levels (taken with the neighbouring multiples) that
// stay above half their peak for no more than about 35 ms.
bool flattenShortBumps(NoteBody& body, RemovalContext& context);

// level[k] -= gain x level[k - delay] (the already reduced value), not below 0;
// nothing for a delay or gain of 0.
bool removeEcho(int32_t delayFrames, float gain, NoteBody& body, RemovalContext& context);

// Turns falls of the multiples' sums longer than about 35 ms into a straight
// fade over about 25 ms down to the fall's end level.
bool shortenDecays(NoteBody& body, RemovalContext& context);

// Harmonic snapshots: a copy of a note's body as it was before a script's
// first pitch change, so that when the snapshots are released the changed
// note's phases continue from it and its stored pitch is measured again.
// Owns the snapshot list and its index by body id (at most one snapshot per
// body). Main thread, inside scripting edits.
// Uses: document.
#pragma once

#include <cstdint>

struct NoteRecord;

// Keeps a copy of the note's body unless its body id has one (whatever the
// key, a Zel or cut id). Nothing without a body or memory.
void snapshotNoteHarmonics(int32_t key, const NoteRecord* note);
// A snapshot of the note's body under the key exists.
bool hasHarmonicSnapshot(int32_t key, const NoteRecord* note);
// Releases, in the order they were taken, the snapshots of every key (key
// -1), of the key (note nullptr) or of the note's body under the key: the
// note, unless it opted out of phase alignment, continues its phases from
// the copy (same frame count) and its pitch is measured again.
void releaseHarmonicSnapshots(int32_t key, const NoteRecord* note);
// The script session's form: the note by its index in the key's document
// (-1: every note of the key).
void releaseHarmonicSnapshotsOfNote(int32_t key, int32_t noteIndex);
int32_t harmonicSnapshotCount();
// Gives the list of Zels the release of a closed Zel's snapshots
// (gZelEditingHooks.releaseHarmonicSnapshots). Main thread, at start-up.
void installHarmonicSnapshotHooks();

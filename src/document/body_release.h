// Freeing the bodies of deleted notes: a large batch of bodies that are only
// heap blocks is freed on a helper thread while the program goes on.
// Owns the helper thread of the last batch. Main thread.
// Uses: note_body.h, shared_body_storage.h.
#pragma once

#include <cstddef>

struct NoteBody;

// Batches of at least this many bodies are freed on the helper thread;
// smaller ones are freed before the call returns.
constexpr size_t kBackgroundReleaseBodies = 4096;

// True when body is heap blocks only and may be freed on any thread:
// voices, effects and a pre-effect copy go through other areas' hooks, and a
// shared block's view is counted by its store.
bool bodyFreeableAnywhere(const NoteBody& body);
// Frees count bodies (each freeable anywhere, or nullptr) that no note refers
// to any more, then the array itself (from malloc). Both belong to the call
// from then on; a batch waits for the previous one to finish first.
void releaseDetachedNoteBodies(NoteBody** bodies, size_t count);
// Returns when every body handed over so far has been freed.
void finishNoteBodyReleases();

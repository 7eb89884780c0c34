// Body storage shared copy-on-write: the four large blocks of many note
// bodies (amplitudes, phase pairs, frequencies, pannings) laid into one
// memory file, which each holder maps privately. A holder's writes copy the
// touched pages for that holder alone (the kernel's copy-on-write), so an edit
// of one copy never reaches another, whatever code writes it; the file itself
// is written only while it is filled, and only through the store. Used so
// that pasted notes share their data with the clipboard until one is edited.
// The store's bodies may also keep their records and tracks in a room of the
// store, faulted in at once, freed piece by piece like blocks of a view.
// A store is filled on one thread; views are released from any thread.
// Uses: note_body.h.
#pragma once

#include <cstddef>
#include <cstdint>

struct NoteBody;
struct SharedBodyStore;

// Arrays whose blocks add up to less than this are copied, not shared.
constexpr size_t kSharedBodyStoreMinimumBytes = 4096;
// Views mapped at once, at most; a paste past it copies.
constexpr int32_t kMaxSharedBodyViews = 1024;

// A store for up to capacity bytes of blocks, or nullptr (too small, no
// memory file, no room): the caller keeps its own blocks.
SharedBodyStore* createSharedBodyStore(size_t capacity);
// Queues the body's four blocks for the store: they are written into the
// file in batches (at the latest when sealing), then the body reads them
// there and its own are freed; a failed write leaves the body its own.
// False, body unchanged, when they do not fit or are not the body's own
// allocations. A queued body is not written until the store is sealed.
bool moveBodyBlocksIntoStore(SharedBodyStore* store, NoteBody* body);
// Room for bytes of the bodies' records and tracks (bodyRecordBytes each),
// faulted in at once; false (bodies keep theirs) without it. Its pieces are
// freed like the blocks of a view.
bool reserveSharedBodyRecords(SharedBodyStore* store, size_t bytes);
// The room a body's record, tracks and harmonic records take in the store.
size_t bodyRecordBytes(const NoteBody* body);
// Moves the body's record, pitch and formant tracks and harmonic records into
// the store's room, freeing its own: the body's new address. The body itself
// when it does not fit or holds engine state or harmonics of its own.
NoteBody* moveBodyRecordsIntoStore(SharedBodyStore* store, NoteBody* body);
// Ends filling: the queued blocks are written and the store takes no more,
// so that nothing changes what later views see.
void sealSharedBodyStore(SharedBodyStore* store);
// A new private view of a sealed store for one set of copies: the distance
// from the store's own view to it, and a hold on it the caller releases
// (releaseSharedBodyBlock) once its copies hold their blocks. False when no
// view can be mapped.
bool mapSharedBodyView(SharedBodyStore* store, ptrdiff_t* offset, void** hold);
// True when block lies in the filled part of the store's own view.
bool sharedBodyStoreHolds(const SharedBodyStore* store, const void* block);
// Bodies of the store's own view are released separately; this lets go of
// the memory file (views keep their pages). nullptr is allowed.
void releaseSharedBodyStore(SharedBodyStore* store);
// Takes count more blocks of the view holding block; false when block is in
// no view.
bool holdSharedBodyBlock(const void* block, int64_t count);
// True when block lies in a view: that reference is dropped (the view goes
// with its last block) and the caller must not free it.
bool releaseSharedBodyBlock(void* block);
// True when block lies in a view.
bool isSharedBodyBlock(const void* block);
// The copy duplicateNoteBody(source, out, false, newId, copyEffects, 0,
// nullptr, false, -1, -1, true) makes, but with the four blocks of a source
// in the store read through the private view offset bytes away
// (mapSharedBodyView), so that nothing is copied until one side writes. A
// source with blocks elsewhere is copied (note_body.cpp).
[[nodiscard]] bool duplicateNoteBodyInView(const NoteBody* source, NoteBody** out, bool newId,
                                           bool copyEffects, const SharedBodyStore* store,
                                           ptrdiff_t offset);
// Views mapped now (tests).
int32_t sharedBodyViewCount();

// While a scope lives, the bodies its thread allocates (note_body.cpp) take
// their four blocks, where they can, from those the store has written into
// its file and would free: the memory of a bulk copy stays in use instead of
// going back to the system and being faulted in again. The store keeps at
// most what one batch of waiting bodies hands back; sealing or releasing it
// frees them. A nullptr store makes no difference.
class SharedBodyStoreFillScope {
public:
    explicit SharedBodyStoreFillScope(SharedBodyStore* store);
    ~SharedBodyStoreFillScope();
    SharedBodyStoreFillScope(const SharedBodyStoreFillScope&) = delete;
    SharedBodyStoreFillScope& operator=(const SharedBodyStoreFillScope&) = delete;

private:
    SharedBodyStoreFillScope* mOuter;
    SharedBodyStore* mStore;
    friend void* takeFillingStoreBlock(size_t bytes);
};
// A zeroed block of at least bytes, an allocation of its own (freed with
// free), from the store this thread fills; nullptr when it has none to spare.
void* takeFillingStoreBlock(size_t bytes);

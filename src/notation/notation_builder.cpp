// The notation builder: one bar object per bar of the current document with
// the notes and rests of each staff and voice, the bar rests of voices that
// are silent through a bar, the joining of notes tied across bars, and the
// queries the document's bar helpers run on the bars. Owns the builder
// singleton. Every entry point from outside takes lockTrackData.
#include <algorithm>
#include <new>

#include "notation/notation_internal.h"

namespace {

NotationBuilder* gNotationBuilder = nullptr;

// Bar rests and ties are kept for voice 0 of each staff.
constexpr int32_t kBarRestVoice = 0;

}  // namespace

// Allocation uses nothrow new, so out of memory gives a null return that callers must handle, and
// the next call tries again.
NotationBuilder* getNotationBuilder() {
    if (gNotationBuilder == nullptr) {
        gNotationBuilder = new (std::nothrow) NotationBuilder();
    }
    return gNotationBuilder;
}

void freeNotationBuilder() {
    TrackDataLock lock;
    freeBarCompletionCheck();
    freeRhythmGrid();
    delete gNotationBuilder;
    // Resetting the pointer lets a later getNotationBuilder() create a fresh builder, and makes a
    // second free harmless.
    gNotationBuilder = nullptr;
}

// When the track does not resolve, the extent keeps its default values, so callers get a usable
// object and no error signal.
BarExtent BarExtent::of(int32_t bar, int32_t track) {
    BarExtent extent;
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return extent;
    }
    extent.track = t;
    extent.start = barStartTime(bar, t);
    extent.end = barEndTime(bar, t);
    // Bar 0 has no predecessor and reports 0, the same value that bar 1 gives, so previousBar
    // alone cannot tell the two apart.
    extent.previousBar = bar > 0 ? static_cast<uint32_t>(bar - 1) : 0;
    extent.bar = bar;
    extent.barCopy = bar;
    return extent;
}

// ---------------------------------------------------------------------------
// Bars
// ---------------------------------------------------------------------------

std::unique_ptr<NotationBar> NotationBar::createEmpty(const BarExtent& extent) {
    std::unique_ptr<NotationBar> bar(new NotationBar());
    // The ticks are copied, so a grid changed later does not reach bars that already exist.
    // Without a grid they keep their initial values.
    if (const RhythmGrid* grid = getRhythmGrid()) {
        bar->ticksPerWhole_ = grid->ticksPerWhole();
        bar->ticksPerBar_ = grid->ticksPerBar();
    }
    // The clamp comes before the cast because a negative index would wrap to a huge unsigned bar
    // number.
    bar->barIndex_ = static_cast<uint32_t>(std::max(extent.bar, 0));
    bar->start_ = extent.start;
    bar->end_ = extent.end;
    return bar;
}

// Staff and voice are read from the note record that the entry's index points to. Answers
// therefore follow the current note list, and an index without a record matches no staff or voice.
bool NotationBar::matches(const INotation& entry, int32_t staff, int32_t voice) const {
    int32_t index = 0;
    entry.noteIndex(&index);
    const NoteRecord* note = currentNote(index);
    return note != nullptr && note->setMarks[kStaffMark] == staff &&
           note->setMarks[kVoiceMark] == voice;
}

// Takes ownership and returns the new entry count, not a position. A null notation is dropped and
// leaves the count as it was.
int32_t NotationBar::append(std::unique_ptr<INotation> notation) {
    if (notation != nullptr) {
        entries_.push_back(std::move(notation));
    }
    return static_cast<int32_t>(entries_.size());
}

void NotationBar::moveIn(std::vector<std::unique_ptr<INotation>>* pending) {
    for (auto& notation : *pending) {
        append(std::move(notation));
    }
    pending->clear();
}

// The rest covers ticks 0 to ticksPerBar_. The note index ties it to a staff and voice, since
// matches() looks those up through the note record.
void NotationBar::addBarRest(int32_t noteIndex) {
    append(IRest::constructSpan(GridSpan{0, static_cast<uint32_t>(std::max(ticksPerBar_, 0))},
                                static_cast<float>(end_), static_cast<int32_t>(barIndex_), noteIndex,
                                true));
}

bool NotationBar::hasEntry(int32_t staff, int32_t voice) const {
    return firstEntry(staff, voice) != nullptr;
}

bool NotationBar::hasNoteEntry(int32_t staff, int32_t voice) const {
    return firstNoteEntry(staff, voice) != nullptr;
}

// Entries are searched in the order they were appended. The returned pointer is borrowed: it
// survives further appends, but not removal of the entry or destruction of the bar.
INotation* NotationBar::firstEntry(int32_t staff, int32_t voice) const {
    for (const auto& entry : entries_) {
        if (matches(*entry, staff, voice)) {
            return entry.get();
        }
    }
    return nullptr;
}

INote* NotationBar::firstNoteEntry(int32_t staff, int32_t voice) const {
    for (const auto& entry : entries_) {
        if (entry->isNote() && matches(*entry, staff, voice)) {
            return static_cast<INote*>(entry.get());
        }
    }
    return nullptr;
}

INotation* NotationBar::lastEntry(int32_t staff, int32_t voice) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (matches(**it, staff, voice)) {
            return it->get();
        }
    }
    return nullptr;
}

INote* NotationBar::lastNoteEntry(int32_t staff, int32_t voice) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if ((*it)->isNote() && matches(**it, staff, voice)) {
            return static_cast<INote*>(it->get());
        }
    }
    return nullptr;
}

// Only the very last entry of the voice counts, so a rest after a tied note makes this false.
bool NotationBar::endsWithTiedNote(int32_t staff, int32_t voice) const {
    const INotation* last = lastEntry(staff, voice);
    return last != nullptr && last->isNote() && last->tiedOut();
}

bool NotationBar::beginsWithTiedNote(int32_t staff, int32_t voice) const {
    const INotation* first = firstEntry(staff, voice);
    return first != nullptr && first->isNote() && first->tiedIn();
}

// A voice without notes counts as complete, because nothing in it is waiting for a continuation.
bool NotationBar::lastNoteComplete(int32_t staff, int32_t voice) const {
    const INote* last = lastNoteEntry(staff, voice);
    return last == nullptr || last->isComplete();
}

void NotationBar::removeFirstEntry(int32_t staff, int32_t voice) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (matches(**it, staff, voice)) {
            entries_.erase(it);
            return;
        }
    }
}

// Lengthens this bar's last note with the bars in between and then with the first note of the
// later bar. The later bar is only read here; insertBar() removes the absorbed entry afterwards.
void NotationBar::joinTiedNote(NotationBar& later, int32_t staff, int32_t voice) {
    INote* note = lastNoteEntry(staff, voice);
    if (note == nullptr) {
        return;
    }
    // Whole bars the note sounds through; a full list stops the walk.
    const RhythmGrid* grid = getRhythmGrid();
    // Signed 64-bit arithmetic keeps the gap negative, not wrapped, if the later bar has the lower
    // index. From bar 3 to bar 6 the gap is 3, and the loop adds full spans for bars 4 and 5.
    const int64_t gap = static_cast<int64_t>(later.barIndex_) - static_cast<int64_t>(barIndex_);
    if (gap > 1 && grid != nullptr) {
        const uint32_t bar = static_cast<uint32_t>(std::max(grid->ticksPerBar(), 0));
        for (uint32_t k = barIndex_ + 1; k < later.barIndex_; ++k) {
            note->appendValuesForBar(grid->noteTableEntry(bar), GridSpan{0, bar},
                                     static_cast<int32_t>(k));
            if (note->values().lostValues()) {
                break;
            }
        }
    }
    if (const INote* continuation = later.firstNoteEntry(staff, voice)) {
        note->appendNote(*continuation);
    }
    note->markJoined();
}

// A failing entry does not stop the loop, so the remaining entries are still stored. The failure
// stays in storedOk_, which this method never sets back, so a later call reports it too.
bool NotationBar::storeIntoNotes(const BarRange& range) {
    for (const auto& entry : entries_) {
        if (!entry->storeIntoNote(range)) {
            storedOk_ = 0;
        }
    }
    return storedOk_ != 0;
}

// An empty bar gives UINT32_MAX and leaves isNote untouched.
uint32_t NotationBar::noteIndexBound(bool lowest, bool* isNote) const {
    if (entries_.empty()) {
        return UINT32_MAX;
    }
    int32_t bound = 0;
    entries_.front()->noteIndex(&bound);
    bool boundIsNote = entries_.front()->isNote();
    for (size_t i = 1; i < entries_.size(); ++i) {
        int32_t index = 0;
        entries_[i]->noteIndex(&index);
        // On equal indices the lowest search keeps the first entry and the highest search takes
        // the last. With a rest at 6 followed by a note at 6, the highest bound is 6 and isNote is
        // true.
        if (lowest ? index < bound : index >= bound) {
            bound = index;
            boundIsNote = entries_[i]->isNote();
        }
    }
    if (isNote != nullptr) {
        *isNote = boundIsNote;
    }
    return static_cast<uint32_t>(bound);
}

bool NotationBar::hasAnyNote() const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [](const auto& entry) { return entry->isNote(); });
}

std::string NotationBar::debugText() const {
    std::string text;
    for (const auto& entry : entries_) {
        text += entry->debugText() + "\n";
    }
    return text;
}

// ---------------------------------------------------------------------------
// The builder
// ---------------------------------------------------------------------------

int64_t NotationBuilder::rebuildBars() {
    TrackDataLock lock;
    // Clearing comes before the track check, so an unresolved track leaves the builder empty and
    // not holding bars of an earlier document.
    clear();
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return 0;
    }
    // The bars copy the grid's ticks: a grid of this signature, or none.
    if (RhythmGrid* grid = getRhythmGrid()) {
        TimeSignature signature;
        if (currentNotationSignature(&signature)) {
            grid->ensure(signature, metricDepth(signature, kNotationFinestValue));
        } else {
            grid->invalidate();
        }
    }
    const int32_t count = std::clamp(gTracks[t].barCount, 0, kMaxBarsPerTrack);
    bars_.reserve(static_cast<size_t>(count));
    for (int32_t j = 0; j < count; ++j) {
        // Bars must go in by ascending index, because insertBar() looks back at the bars already
        // stored to place each rest.
        insertBar(NotationBar::createEmpty(BarExtent::of(j, -1)), j);
    }
    return barCount();
}

NotationBar* NotationBuilder::bar(int32_t position) const {
    if (position < 0 || position >= static_cast<int32_t>(bars_.size())) {
        return nullptr;
    }
    return bars_[static_cast<size_t>(position)].get();
}

int32_t NotationBuilder::previousBarWith(int32_t index, int32_t staff, int32_t voice) const {
    // The start is limited to the stored bars, so an index past the end is fine: with 3 bars and
    // index 7 the search begins at position 2. Bars with no entry for the voice are passed over.
    for (int32_t p = std::min(index, static_cast<int32_t>(bars_.size())) - 1; p >= 0; --p) {
        if (bars_[static_cast<size_t>(p)]->hasEntry(staff, voice)) {
            return p;
        }
    }
    return -1;
}

void NotationBuilder::insertBar(std::unique_ptr<NotationBar> bar, int32_t index) {
    const int32_t t = resolveTrack(-1);
    const int32_t staves = t < 0 ? 0 : std::min<int32_t>(gTracks[t].noteListCount, kMaxStaves);
    const int32_t noteCount = currentNoteCount();
    for (int32_t staff = 0; staff < staves; ++staff) {
        if (!bar->hasEntry(staff, kBarRestVoice)) {
            const int32_t p = previousBarWith(index, staff, kBarRestVoice);
            const NotationBar* previous = p >= 0 ? bars_[static_cast<size_t>(p)].get() : nullptr;
            // A note tied into this bar that is not joined yet leaves it without a rest.
            if (previous != nullptr && previous->endsWithTiedNote(staff, kBarRestVoice) &&
                !previous->lastNoteComplete(staff, kBarRestVoice)) {
                // The bar stays without an entry for this voice, so previousBarWith() skips it
                // later. A continuation some bars on can then still find the open note, and
                // joinTiedNote() fills the bars between.
                continue;
            }
            if (bar->ticksPerBar() <= 0) {
                continue;   // a bar without ticks has no rest to hold
            }
            // j is where the search for the next note of this staff starts. If the previous entry
            // is note 7, the search starts at 8. If it is a rest anchored to note 8, it starts at
            // 8 again, so consecutive silent bars share one anchor.
            int32_t j = 0;
            if (previous != nullptr) {
                const INotation* last = previous->lastEntry(staff, kBarRestVoice);
                last->noteIndex(&j);
                if (last->isNote()) {
                    ++j;
                }
            }
            // The anchor must belong to this staff and voice, or matches() would not find the
            // rest. When no such note is left, the bar gets no rest for the staff.
            for (j = std::max(j, 0); j < noteCount; ++j) {
                const NoteRecord& note = *currentNote(j);
                if (note.setMarks[kStaffMark] == staff && note.setMarks[kVoiceMark] == kBarRestVoice &&
                    note.notationExtraCount != kChordMemberRestCount) {
                    bar->addBarRest(j);
                    break;
                }
            }
        } else if (bar->beginsWithTiedNote(staff, kBarRestVoice) && !bars_.empty()) {
            const int32_t q = previousBarWith(index, staff, kBarRestVoice);
            NotationBar* earlier = q >= 0 ? bars_[static_cast<size_t>(q)].get() : nullptr;
            if (earlier != nullptr && earlier->hasNoteEntry(staff, kBarRestVoice) &&
                !earlier->lastNoteComplete(staff, kBarRestVoice)) {
                // Joining must come before the removal, because it reads the entry that
                // removeFirstEntry() destroys.
                earlier->joinTiedNote(*bar, staff, kBarRestVoice);
                bar->removeFirstEntry(staff, kBarRestVoice);
            }
        }
    }
    // An index within the stored bars replaces and destroys the bar there. Any other index
    // appends, so the bar's position can differ from the index passed.
    if (index >= 0 && index < static_cast<int32_t>(bars_.size())) {
        bars_[static_cast<size_t>(index)] = std::move(bar);
    } else {
        bars_.push_back(std::move(bar));
    }
}

void NotationBuilder::clear() {
    bars_.clear();
    failedBars_.clear();
}

// Keeps positions below from and destroys the rest: 4 on ten bars leaves 0 to 3. A value out of
// range changes nothing.
void NotationBuilder::truncate(int32_t from) {
    if (from >= 0 && from < static_cast<int32_t>(bars_.size())) {
        bars_.resize(static_cast<size_t>(from));
    }
}

void NotationBuilder::release() {
    clear();
    bars_.shrink_to_fit();
    failedBars_.shrink_to_fit();
}

std::string NotationBuilder::debugText() const {
    std::string text;
    for (const auto& bar : bars_) {
        text += bar->debugText();
    }
    return text;
}

int32_t NotationBuilder::lastNoteIndexOfBar(int32_t position, bool lowest) const {
    const NotationBar* held = bar(position);
    // The empty check keeps the UINT32_MAX of noteIndexBound() from being cast to -1. The 0
    // returned here looks the same as a real index 0.
    if (held == nullptr || held->entries().empty()) {
        return 0;
    }
    if (lowest) {
        return static_cast<int32_t>(held->noteIndexBound(true, nullptr));
    }
    bool isNote = false;
    int32_t index = static_cast<int32_t>(held->noteIndexBound(false, &isNote));
    // Bar rests are anchored to a note that follows them, so a rest at index 9 gives 8, while a
    // note at 9 stays 9. An index equal to the note count is also stepped back, and 0 is never
    // lowered.
    if (index != 0 && (!isNote || index == currentNoteCount())) {
        --index;
    }
    return index;
}

// Before any bar is built, the start comes from the track itself, or is 0.0 when no track
// resolves.
double NotationBuilder::firstBarStart() const {
    if (!bars_.empty()) {
        return bars_.front()->start();
    }
    const int32_t t = resolveTrack(-1);
    return t < 0 ? 0.0 : gTracks[t].firstBarStart;
}

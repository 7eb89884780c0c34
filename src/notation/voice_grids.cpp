// Voice grids and notation events: the plain grid of a bar or the tuplet
// group of one beat in which a voice counts the starts and ends of its
// notes, the events themselves, and the voice lists that pair each start
// with its end into a notated note. Owns no globals; callers hold
// lockTrackData.
#include <algorithm>

#include "notation/notation_internal.h"

// ---------------------------------------------------------------------------
// Grid fields
// ---------------------------------------------------------------------------

double VoiceGridFields::tupletRatio() const {
    // A count of zero is kept out of the division and gives a ratio of 1.0. Three values in the
    // time of two give 3 / 2 = 1.5.
    return tupletNormal != 0 ? static_cast<double>(tupletActual) / tupletNormal : 1.0;
}

// Call this again whenever the tuplet counts or `innerTicks` change: the byte copies and the base
// code are derived here and do not follow by themselves. It also resets the group position, so a
// position set earlier is lost.
void VoiceGridFields::updateTupletFields() {
    tupletNormalByte = static_cast<uint8_t>(tupletNormal);
    tupletActualByte = static_cast<uint8_t>(tupletActual);
    tupletBaseCode = 0;
    const RhythmGrid* rhythm = getRhythmGrid();
    // With 12 inner ticks and 3 actual values the unit is 4 ticks, and the first table entry for 4
    // ticks supplies the base code. A plain grid, an absent rhythm grid or an empty table entry
    // leaves the code at 0.
    if (isTuplet() && tupletActual > 0 && rhythm != nullptr) {
        // The unit of the tuplet: the group's ticks shared among its values.
        const uint32_t unit = roundTicks(static_cast<double>(innerTicks) / tupletActual);
        const NoteValueList& values = rhythm->noteTableEntry(unit);
        if (!values.empty()) {
            tupletBaseCode = values[0].code;
        }
    }
    groupPosition = kGroupOpens;
}

// Turns the note's times into ticks counted from the grid's start, after clipping the note to the
// grid. In a grid from 0 to 2 s with 16 ticks, a tick lasts 0.125 s, so a note from 0.5 to 1.0 s
// gets start 4 and length 4.
void VoiceGridFields::setSpanFromNote(const NoteRecord& note) {
    const double s = std::max(static_cast<double>(note.sortedStart), start);
    const double e = std::min(note.sortedEnd, static_cast<float>(end));
    uint32_t startTick = 0;
    uint32_t length = 0;
    // A grid without ticks has `secondsPerTick` at 0.0; skipping the division leaves an empty span
    // at tick 0.
    if (secondsPerTick > 0.0) {
        startTick = std::min(roundTicks((s - start) / secondsPerTick), innerTicks);
        // The length is capped by what remains after the start tick, so rounding both values up
        // cannot push the span past the grid's last tick.
        length = std::min(roundTicks((e - s) / secondsPerTick), innerTicks - startTick);
    }
    const GridSpan span{startTick, length};
    // A tuplet keeps the span of the event before, which `addEvent` needs to find a silence
    // between two notes. A plain grid has no such history and stores the note's span as its group
    // span too.
    if (isTuplet()) {
        previousSpan = currentSpan;
        currentSpan = span;
    } else {
        groupSpan = span;
        currentSpan = span;
    }
}

// The start is tested first, so a span that fills the whole group counts as opening it. In a group
// of 12 ticks, start 0 opens, start 4 with length 4 lies inside, and start 8 with length 4 closes.
void VoiceGridFields::updateGroupPosition(const GridSpan& span) {
    if (span.start == 0) {
        groupPosition = kGroupOpens;
    } else {
        groupPosition = span.end() == innerTicks ? kGroupCloses : kGroupInside;
    }
}

// Both ends must lie within the grid, compared with a tolerance so that float rounding at a border
// does not exclude the note.
bool VoiceGridFields::containsNote(const NoteRecord& note) const {
    return TolerantFloat::make(note.sortedStart).greaterOrEqual(static_cast<float>(start)) &&
           TolerantFloat::make(note.sortedEnd).lessOrEqual(static_cast<float>(end));
}

NotationEvent NotationEvent::make(float time, bool isStart, int32_t bar, int32_t note,
                                  const GridSpan& span, const VoiceGridFields& grid, bool tied) {
    NotationEvent event;
    event.span = span;
    event.bar = bar;
    event.noteIndex = note;
    event.time = time;
    event.isStart = isStart ? 1 : 0;
    event.tied = tied ? 1 : 0;
    // The event takes its own copy of the grid fields, so it keeps the group position of this
    // moment while the caller's grid moves on.
    event.grid = grid;
    return event;
}

// ---------------------------------------------------------------------------
// Voice grids
// ---------------------------------------------------------------------------

VoiceGrid VoiceGrid::init(int32_t bar) {
    VoiceGrid grid;
    grid.bar = bar;
    grid.updateTupletFields();
    return grid;
}

// A plain grid is built as a group of ratio 1 to 1 with equal outer and inner ticks. It starts out
// closed, which makes `close` return at once.
VoiceGrid VoiceGrid::initPlain(int32_t bar, double start, double end, uint32_t ticks) {
    VoiceGrid grid = initTuplet(bar, 1, 1, GridSpan{}, start, end, ticks, ticks);
    grid.closed = 1;
    return grid;
}

VoiceGrid VoiceGrid::initTuplet(int32_t bar, int32_t normal, int32_t actual,
                                const GridSpan& groupSpan, double start, double end,
                                uint32_t outerTicks, uint32_t innerTicks) {
    VoiceGrid grid;
    grid.bar = bar;
    grid.tupletNormal = normal;
    grid.tupletActual = actual;
    grid.groupSpan = groupSpan;
    grid.start = start;
    grid.end = end;
    grid.outerTicks = outerTicks;
    grid.innerTicks = innerTicks;
    // A half second over 8 inner ticks gives 0.0625 s per tick. Zero ticks give 0.0, the value
    // `setSpanFromNote` checks for before it divides.
    grid.secondsPerTick = innerTicks > 0 ? (end - start) / innerTicks : 0.0;
    grid.closed = 0;
    grid.list_ = VoiceNotationList(static_cast<int32_t>(innerTicks));
    // Must come after the counts and `innerTicks` are set, since the base code is worked out from
    // them.
    grid.updateTupletFields();
    return grid;
}

// Expects the events of a voice in time order, because a rest is found by comparing a start with
// the event just before it. An unknown note changes only `noteIndex`; in a plain grid the span is
// recorded but nothing enters the list.
void VoiceGrid::addEvent(int32_t note, bool isStart) {
    noteIndex = note;
    NoteRecord* record = currentNote(note);
    if (record == nullptr) {
        return;
    }
    setSpanFromNote(*record);
    if (!isTuplet()) {
        closed = 1;
        return;
    }
    const float time = isStart ? record->sortedStart : record->sortedEnd;
    if (isStart) {
        const GridSpan gap = currentSpan.gapAfter(previousSpan);
        if (gap.hasLength()) {
            // The position is set for the gap first so that the copy made for the rest carries it;
            // it is worked out again for the note below.
            updateGroupPosition(gap);
            VoiceGridFields restGrid = *this;
            restGrid.currentSpan = gap;
            list_.push(IRest::construct(restGrid, time, note));
        }
    }
    updateGroupPosition(currentSpan);
    list_.addEvent(NotationEvent::make(time, isStart, bar, note, currentSpan, *this,
                                       currentSpan.isEmpty()),
                   *this);
    // Only an end on the last tick closes the group. A start whose span already reaches that tick
    // leaves it open, as its end event has still to arrive.
    closed = currentSpan.end() == innerTicks && !isStart ? 1 : 0;
}

// Fills what is left of an unfinished tuplet group with a rest or a tied end. Setting `closed` at
// the end makes a second call do nothing.
void VoiceGrid::close(bool nextIsStart, float time, int32_t note) {
    if (!isTuplet() || closed != 0) {
        return;
    }
    previousSpan = currentSpan;
    // In a group of 12 ticks whose last span ended at tick 8, the remainder is start 8 with length
    // 4. The cap keeps the unsigned subtraction below from wrapping.
    const uint32_t from = std::min(previousSpan.end(), innerTicks);
    currentSpan = GridSpan{from, innerTicks - from};
    updateGroupPosition(currentSpan);
    if (nextIsStart) {
        // The sounding note ended inside the group: the rest of it is a rest.
        if (note < currentNoteCount() && currentSpan.hasLength()) {
            list_.push(IRest::construct(*this, time, note));
        }
    } else {
        // The note still sounds: it ends at the group's end, tied onward.
        list_.addEvent(NotationEvent::make(time, false, bar, note, currentSpan, *this, true), *this);
    }
    updateGroupPosition(currentSpan);
    closed = 1;
}

// ---------------------------------------------------------------------------
// Voice lists
// ---------------------------------------------------------------------------

VoiceNotationList::VoiceNotationList(const VoiceNotationList& other)
    : openStarts_(other.openStarts_), ticks_(other.ticks_) {}

// Copies the open starts and the tick count only; finished items already in the target stay there.
VoiceNotationList& VoiceNotationList::operator=(const VoiceNotationList& other) {
    if (this != &other) {
        // Finished items are never copied: they have one owner until moved out.
        openStarts_ = other.openStarts_;
        ticks_ = other.ticks_;
    }
    return *this;
}

VoiceNotationList::~VoiceNotationList() = default;

// Takes ownership of the item. A null pointer is dropped, so callers can pass the result of a
// `construct` call without a check.
void VoiceNotationList::push(std::unique_ptr<INotation> notation) {
    if (notation != nullptr) {
        items_.push_back(std::move(notation));
    }
}

// Appends the finished items in their order and hands over ownership. Starts still waiting for an
// end stay in the list and can be paired later.
void VoiceNotationList::flushTo(std::vector<std::unique_ptr<INotation>>* pending) {
    for (auto& item : items_) {
        pending->push_back(std::move(item));
    }
    items_.clear();
}

void VoiceNotationList::addEvent(const NotationEvent& event, const VoiceGridFields& grid) {
    const uint32_t note = static_cast<uint32_t>(event.noteIndex);
    if (event.isStart != 0) {
        // Starts are keyed by note index, so a second start of the same note replaces the first.
        openStarts_[note] = event;
        return;
    }
    const auto open = openStarts_.find(note);
    if (open != openStarts_.end()) {
        // The note is constructed before the erase because `open->second` is gone afterwards.
        push(INote::construct(open->second, event));
        openStarts_.erase(open);
        return;
    }
    if (grid.isTuplet()) {
        // The note began before the group: it enters tied at the group's start.
        VoiceGridFields startGrid = grid;
        // The grid passed in describes the end event at this point, so the position is changed on
        // a copy made for the start.
        startGrid.groupPosition = kGroupOpens;
        const NotationEvent start =
            NotationEvent::make(event.time, true, grid.bar, event.noteIndex, GridSpan{}, startGrid, true);
        push(INote::construct(start, event));
    }
    // In a plain grid an end without its start is dropped.
}

// The made-up end takes time, bar and grid from its start; only the span comes from the caller.
// Both the end and the list are finished here, so later end events find no partner from before.
void VoiceNotationList::closeOpenNotes(const GridSpan& span) {
    for (auto& [note, start] : openStarts_) {
        const NotationEvent end =
            NotationEvent::make(start.time, false, start.bar, start.noteIndex, span, start.grid, true);
        push(INote::construct(start, end));
    }
    openStarts_.clear();
}

void PlainVoiceList::closeAtBarEnd(bool lastWasEnd, float time, int32_t note) {
    if (lastWasEnd) {
        return;
    }
    const VoiceGrid grid = VoiceGrid::init(bar_);
    // Adds a tied end of zero length on the bar's last tick, which pairs with the note's open
    // start. A negative tick count becomes 0 before the cast to unsigned.
    list_.addEvent(NotationEvent::make(time, false, bar_, note,
                                       GridSpan{static_cast<uint32_t>(std::max(ticks_, 0)), 0}, grid,
                                       true),
                   grid);
}

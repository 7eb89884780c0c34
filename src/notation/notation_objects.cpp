// The notation objects of a bar: a notated note (its run of tied values,
// their spans and beams) and a rest, how each is made from the events of a
// voice, from a span or from a stored value, and how each stores itself
// into the notes. Owns no globals; callers hold lockTrackData.
#include <algorithm>

#include "notation/notation_internal.h"

namespace {

// Denominators of the codes 0..7 as the debug text writes them.
constexpr const char* kCodeTexts[kNoteValueCodeCount] = {"128", "064", "032", "016",
                                                         "008", "004", "002", "001"};
// Indexed by the dot count, 0 to 3, and padded to three characters so that values line up;
// debugText writes a larger count as a number instead.
constexpr const char* kDotTexts[] = {"   ", ".  ", ".. ", "..."};
// The beam state is the index, so the order of these texts has to follow the numeric order of the
// kBeam constants.
constexpr const char* kBeamTexts[] = {"", "<_", "_", "_>"};
// The codes that take beams: an eighth and shorter.
constexpr uint8_t kFirstUnbeamedCode = kCodeQuarter;

// Equal numbers mean no tuplet, so the 1:1 that applyBarFields writes reads as plain, while 3:2
// reads as a tuplet.
bool isTupletValue(const NoteValue& value) { return value.tupletNormal != value.tupletActual; }

// Tuplet fields of values appended from `from` on: the group position marks
// the first value opening and the last one closing the group.
template <typename List>
void applyGroupRule(List& values, int32_t from, const VoiceGridFields& grid, int32_t bar) {
    const int32_t count = values.count();
    for (int32_t i = from; i < count; ++i) {
        NoteValue& value = values[i];
        // Tested before the last-value case, so a single value in an opening grid opens the group.
        // Three values give opens, inside, inside under an opening grid, and inside, inside,
        // closes under a closing one.
        if (i == from && grid.groupPosition == kGroupOpens) {
            value.groupPosition = kGroupOpens;
        } else if (i == count - 1) {
            value.groupPosition = grid.groupPosition == kGroupCloses ? kGroupCloses : kGroupInside;
        } else {
            value.groupPosition = kGroupInside;
        }
        value.tupletNormal = grid.tupletNormalByte;
        value.tupletActual = grid.tupletActualByte;
        value.tupletBaseCode = grid.tupletBaseCode;
        value.bar = bar;
    }
}

// Fields of values a plain grid notated: its tuplet numbers and group
// position as they are.
template <typename List>
void applyPlainFields(List& values, int32_t from, const VoiceGridFields& grid, int32_t bar) {
    // Unlike applyGroupRule, every appended value gets the same group position, whatever its place
    // in the run.
    for (int32_t i = from; i < values.count(); ++i) {
        NoteValue& value = values[i];
        value.tupletNormal = grid.tupletNormalByte;
        value.tupletActual = grid.tupletActualByte;
        value.groupPosition = grid.groupPosition;
        value.tupletBaseCode = grid.tupletBaseCode;
        value.bar = bar;
    }
}

// Values outside any group.
template <typename List>
void applyBarFields(List& values, int32_t from, int32_t bar) {
    for (int32_t i = from; i < values.count(); ++i) {
        NoteValue& value = values[i];
        value.tupletNormal = 1;
        value.tupletActual = 1;
        value.groupPosition = kGroupOpens;
        value.tupletBaseCode = 0;
        value.bar = bar;
    }
}

std::string codeText(uint8_t code, const char* unknownPrefix, const char* unknownSuffix) {
    if (code < kNoteValueCodeCount) {
        return kCodeTexts[code];
    }
    return std::string(unknownPrefix) + std::to_string(code) + unknownSuffix;
}

std::string spanText(const GridSpan& span) {
    return " <" + std::to_string(span.start) + "," + std::to_string(span.length) + ">  ";
}

}  // namespace

// The state a value has after one more join, where joinsRight says that its partner is the value
// to its right. beamValues applies it once to each side of a pair.
int32_t joinBeamState(int32_t state, bool joinsRight) {
    switch (state) {
        case kBeamNone:
            return joinsRight ? kBeamStart : kBeamEnd;
        case kBeamStart:
            return joinsRight ? kBeamStart : kBeamBoth;
        case kBeamBoth:
            return joinsRight ? kBeamBoth : kBeamEnd;
        // Reached by kBeamEnd and by any number that is no beam state: a join to the right turns
        // an end into a middle, a join to the left leaves it an end.
        default:
            return joinsRight ? kBeamBoth : kBeamEnd;
    }
}

// A plain value does not beam with a tuplet value. Only being a tuplet or not is compared, so two
// values of different tuplet ratios pass.
bool valuesMayBeam(const NoteValue& a, const NoteValue& b) {
    return isTupletValue(a) == isTupletValue(b) && a.code < kFirstUnbeamedCode &&
           b.code < kFirstUnbeamedCode;
}

// ---------------------------------------------------------------------------
// Segments of stored values
// ---------------------------------------------------------------------------

bool NoteSegmentRef::fromStoredValue(int32_t note, int32_t index, NoteSegmentRef* out) {
    const NoteRecord* record = currentNote(note);
    if (record == nullptr || index < 0 || index >= storedValueCount(*record)) {
        return false;
    }
    const int32_t count = storedValueCount(*record);
    // The first value begins untied and the last one ends untied; the sides between are ties. Of
    // three values, index 0 is tied at its end, index 1 at both sides and index 2 at its start.
    out->start = TimeRef{&record->sortedStart, 1, index != 0 ? 1 : 0};
    out->end = TimeRef{&record->sortedEnd, 0, index + 1 != count ? 1 : 0};
    // Points into the note's own list, so the segment is good only until that list is changed or
    // freed.
    out->value = &record->notation->items[index];
    out->bar = out->value->bar;
    out->noteIndex = note;
    out->kind = 1;
    return true;
}

bool NoteSegmentRef::fromStoredRest(int32_t note, int32_t index, NoteSegmentRef* out) {
    const NoteRecord* record = currentNote(note);
    if (record == nullptr || index < 0 || index >= storedRestCount(*record)) {
        return false;
    }
    // A stored rest has no times of its own: the segment carries those of the note that holds it,
    // and neither side is tied.
    out->start = TimeRef{&record->sortedStart, 1, 0};
    out->end = TimeRef{&record->sortedEnd, 0, 0};
    out->value = &record->notation->extras[index];
    out->bar = out->value->bar;
    out->noteIndex = note;
    out->kind = 0;
    return true;
}

// A stored value keeps no grid position, so the event gets an empty span and the initial grid of
// its bar. A missing time reads as 0.
NotationEvent notationEventFromTimeRef(const NoteSegmentRef& segment, const TimeRef& ref) {
    return NotationEvent::make(ref.time != nullptr ? *ref.time : 0.0f, ref.isStart != 0, segment.bar,
                               segment.noteIndex, GridSpan{}, VoiceGrid::init(segment.bar),
                               ref.tied != 0);
}

// ---------------------------------------------------------------------------
// Notes
// ---------------------------------------------------------------------------

std::unique_ptr<INote> INote::construct(const NotationEvent& start, const NotationEvent& end) {
    // Notates the stretch between two events. Whether each side lies in a tuplet decides if the
    // stretch is notated as one joined span or as two runs, each with the fields of its own grid.
    auto note = std::make_unique<INote>();
    note->startEvent_ = start;
    note->endEvent_ = end;
    // A tied start continues a note from before, so the index is taken from the end event then.
    note->noteIndex_ = static_cast<uint32_t>(start.tied != 0 ? end.noteIndex : start.noteIndex);
    const VoiceGridFields& startGrid = start.grid;
    const VoiceGridFields& endGrid = end.grid;
    if (startGrid.isTuplet() && endGrid.isTuplet()) {
        if (startGrid.groupSpan.equals(endGrid.groupSpan)) {
            // Both events lie in the same group, so one joined span is notated. The end's grid is
            // taken when it closes the group, because applyGroupRule marks the closing value from
            // the grid it is given.
            const VoiceGridFields& grid = endGrid.groupPosition == kGroupCloses ? endGrid : startGrid;
            note->appendTupletValues(GridSpan::joined(start.span, end.span), grid);
        } else {
            // Two different groups: each part keeps its own tuplet numbers and bar. Every append
            // call overwrites span_, so it ends up as the end part's span, while the values of
            // both parts stay in the list.
            note->appendTupletValues(start.span, startGrid);
            note->appendTupletValues(end.span, endGrid);
        }
    } else if (!startGrid.isTuplet() && !endGrid.isTuplet()) {
        // With no tuplet on either side the whole length is notated at once, and the values take
        // their bar from the end's grid.
        note->appendPlainValues(GridSpan::joined(start.span, end.span), endGrid);
    } else if (startGrid.isTuplet()) {
        note->appendTupletValues(start.span, startGrid);
        note->appendPlainValues(end.span, endGrid);
    } else {
        note->appendPlainValues(start.span, startGrid);
        note->appendTupletValues(end.span, endGrid);
    }
    return note;
}

std::unique_ptr<INote> INote::constructFromSegment(const NoteSegmentRef& segment) {
    auto note = std::make_unique<INote>();
    note->startEvent_ = notationEventFromTimeRef(segment, segment.start);
    note->endEvent_ = notationEventFromTimeRef(segment, segment.end);
    // Marks the ties as resolved: isComplete then holds even for a value tied on one side or both.
    // The value spans stay empty for a note made this way.
    note->joined_ = 1;
    if (segment.value != nullptr) {
        note->values_.push(*segment.value);
    }
    note->noteIndex_ = static_cast<uint32_t>(segment.noteIndex);
    return note;
}

bool INote::noteIndex(int32_t* index) const {
    *index = static_cast<int32_t>(noteIndex_);
    return true;
}

// An untied note is complete by itself; one with a tie on either side is complete only once
// joined_ is set.
bool INote::isComplete() const { return tiedIn() || tiedOut() ? joined_ != 0 : true; }

void INote::appendValues(const NoteValueList& list, const GridSpan& span) {
    // Only the values that found room get a span, which keeps valueSpans_ in step with values_.
    const int32_t appended = values_.append(list);
    distributeSpan(list, appended, span);
}

void INote::distributeSpan(const NoteValueList& list, int32_t appended, const GridSpan& span) {
    if (list.count() < 2) {
        // One value per span: a list that added nothing adds no span.
        if (appended > 0) {
            valueSpans_.push_back(span);
        }
        return;
    }
    // Taken over the whole list, even if fewer values were appended, so that the share of each
    // value does not depend on the room left.
    const double total = totalNoteValuesAnyDots(list);
    uint32_t cursor = span.start;
    for (int32_t i = 0; i < appended; ++i) {
        // Clamped at 0 before the cast, since a negative length would turn into a huge unsigned
        // one. The spans follow one another: lengths 32 and 16 from start 96 give spans at 96 and
        // 128.
        const uint32_t length = static_cast<uint32_t>(
            std::max(scaledNoteValueLength(list[i], total, static_cast<int32_t>(span.length)), 0));
        valueSpans_.push_back(GridSpan{cursor, length});
        cursor += length;
    }
}

void INote::applyGroupPositions(int32_t from, const VoiceGridFields& grid) {
    applyGroupRule(values_, from, grid, grid.bar);
}

void INote::appendTupletValues(const GridSpan& span, const VoiceGridFields& grid) {
    span_ = span;
    // Earlier runs of the same note may already be in the list; only the values from here on take
    // this grid's fields.
    const int32_t from = values_.count();
    const RhythmGrid* rhythm = getRhythmGrid();
    if (rhythm != nullptr && span.hasLength()) {
        appendValues(rhythm->noteValuesFor(span.length), span);
    }
    applyGroupPositions(from, grid);
}

void INote::appendPlainValues(const GridSpan& span, const VoiceGridFields& grid) {
    // Set before the grid is called: notateNote is handed nothing but the note, so the span has to
    // be in place by then.
    span_ = span;
    const int32_t from = values_.count();
    if (const RhythmGrid* rhythm = getRhythmGrid()) {
        rhythm->notateNote(*this);
    }
    // Without a rhythm grid nothing was appended, and this changes nothing.
    applyPlainFields(values_, from, grid, grid.bar);
}

void INote::appendValuesForBar(const NoteValueList& list, const GridSpan& span, int32_t bar) {
    const int32_t from = values_.count();
    appendValues(list, span);
    applyBarFields(values_, from, bar);
}

void INote::appendNote(const INote& other) {
    for (int32_t i = 0; i < other.values_.count(); ++i) {
        // Stops at the first value that does not fit, so what is kept is an unbroken beginning of
        // the other note.
        if (!values_.push(other.values_[i])) {
            break;
        }
        // The other note may have fewer spans than values, as one made from a stored value has
        // none.
        if (static_cast<size_t>(i) < other.valueSpans_.size()) {
            valueSpans_.push_back(other.valueSpans_[static_cast<size_t>(i)]);
        }
    }
}

GridSpan INote::firstValueSpan() const {
    return valueSpans_.empty() ? GridSpan{} : valueSpans_.front();
}

GridSpan INote::lastValueSpan() const {
    return valueSpans_.empty() ? GridSpan{} : valueSpans_.back();
}

// Joins neighbouring values of this note pair by pair, from left to right. Beam states already set
// are built upon, not cleared first.
void INote::beamValues() {
    const RhythmGrid* rhythm = getRhythmGrid();
    for (int32_t i = 0; i + 1 < values_.count(); ++i) {
        NoteValue& left = values_[i];
        NoteValue& right = values_[i + 1];
        if (!valuesMayBeam(left, right)) {
            continue;
        }
        const size_t at = static_cast<size_t>(i);
        // Tuplet values beam without asking the grid. Testing the left one is enough, since
        // valuesMayBeam let the pair through only if both are tuplets or neither is. Plain values
        // need both spans and the grid's consent.
        const bool beamed =
            isTupletValue(left) ||
            (rhythm != nullptr && at + 1 < valueSpans_.size() &&
             rhythm->spansMayBeam(valueSpans_[at], valueSpans_[at + 1]));
        if (beamed) {
            // Three values that all join go from none to start, both, end: the middle one becomes
            // an end with the first pair and a middle with the second.
            left.beam = joinBeamState(left.beam, true);
            right.beam = joinBeamState(right.beam, false);
        }
    }
}

// Takes back a beam that the last value opens to the right: a start becomes none, a middle becomes
// an end. The result is the number of values, not whether anything changed.
int32_t INote::dropDanglingBeam() {
    if (values_.empty()) {
        return 0;
    }
    NoteValue& last = values_.last();
    if (last.beam == kBeamStart) {
        last.beam = kBeamNone;
    } else if (last.beam == kBeamBoth) {
        last.beam = kBeamEnd;
    }
    return values_.count();
}

bool INote::firstValueBeamable() const {
    return !values_.empty() && values_[0].code < kFirstUnbeamedCode;
}

bool INote::lastValueBeamable() const {
    return !values_.empty() && values_.last().code < kFirstUnbeamedCode;
}

bool INote::startsInTuplet() const { return !values_.empty() && isTupletValue(values_[0]); }

bool INote::endsInTuplet() const { return !values_.empty() && isTupletValue(values_.last()); }

// Writes the values up to the range's last bar into the note and, for a chord head, on into the
// members. False means that the note is missing or that some value was not stored.
bool INote::storeIntoNote(const BarRange& range) {
    NoteRecord* note = currentNote(noteIndex_);
    if (note == nullptr) {
        return false;
    }
    // Values in bars after the range wait for their own bars.
    int32_t kept = 0;
    // Stops at the first value beyond the range, so it counts on the values being in bar order:
    // bars 3, 3, 4 with a last bar of 3 keep two.
    while (kept < values_.count() && values_[kept].bar <= range.last) {
        ++kept;
    }
    // This shortens the object itself, so the dropped values are not there for a later store of
    // the same object.
    values_.truncate(kept);
    valueSpans_.resize(std::min(valueSpans_.size(), static_cast<size_t>(kept)));
    // A note that lost values to a full list fails, so that its bar is done again.
    bool stored = !values_.lostValues();
    if (kept > 0) {
        const int32_t count = storedValueCount(*note);
        int32_t at = 0;
        // The new values go behind those of the same or an earlier bar, which keeps the list in
        // bar order: with bars 1, 2, 4 stored, values of bar 2 go in at position 2.
        while (at < count && note->notation->items[at].bar <= values_[0].bar) {
            ++at;
        }
        // The insertion stands first in the condition so that it runs even when values were lost
        // before; the earlier failure still counts in the result.
        stored = insertStoredValues(*note, at, &values_[0], kept) == kept && stored;
    }
    // A chord head passes its values on to the members of its chord.
    if (note->notationValue == kNoChordHead || !headsOwnChord(*note, static_cast<int32_t>(noteIndex_))) {
        return stored;
    }
    const int32_t count = currentNoteCount();
    for (int32_t j = static_cast<int32_t>(noteIndex_) + 1; j < count; ++j) {
        NoteRecord& member = *currentNote(j);
        if (!isNotationNoteActive(member)) {
            continue;
        }
        // No member starts at or after the head's end. Leaving the loop here relies on the notes
        // being ordered by sortedStart.
        if (member.sortedStart >= note->sortedEnd) {
            break;
        }
        // A member carries the same notationValue as its head and the member mark in place of a
        // rest count.
        if (member.notationValue == note->notationValue &&
            member.notationExtraCount == kChordMemberRestCount) {
            // The member gets the head's whole stored list, earlier bars included. The copy comes
            // before the && so that one failure does not keep the remaining members from being
            // served.
            stored = copyStoredValues(member, *note) && stored;
        }
    }
    return stored;
}

std::string INote::debugText() const {
    std::string text;
    for (int32_t i = 0; i < values_.count(); ++i) {
        const NoteValue& value = values_[i];
        text += codeText(value.code, "0??", "??");
        text += value.dots <= 3 ? std::string(kDotTexts[value.dots])
                                : ".??" + std::to_string(value.dots) + "??";
        if (value.beam != kBeamNone) {
            text += value.beam >= kBeamStart && value.beam <= kBeamEnd
                        ? std::string(kBeamTexts[value.beam])
                        : "_??" + std::to_string(value.beam) + "??";
        }
        if (i + 1 < values_.count()) {
            text += "^";
        }
        // Writes the span of the last notated run after each value, not the value's own span.
        text += spanText(span_);
    }
    // A closing "^" shows a tie that is still open.
    if (!isComplete()) {
        text += "^";
    }
    return text;
}

// ---------------------------------------------------------------------------
// Rests
// ---------------------------------------------------------------------------

std::unique_ptr<IRest> IRest::construct(const VoiceGridFields& grid, float time,
                                        int32_t referenceNote) {
    auto rest = std::make_unique<IRest>();
    rest->time_ = time;
    rest->bar_ = grid.bar;
    rest->refNote_ = referenceNote;
    // Inside a tuplet the values need the group's opening and closing marks; elsewhere they take
    // the grid's fields unchanged.
    if (grid.isTuplet()) {
        rest->notateGridSpan(grid);
    } else {
        rest->setSpanAndNotate(grid.currentSpan, grid);
    }
    return rest;
}

std::unique_ptr<IRest> IRest::constructSpan(const GridSpan& span, float time, int32_t bar,
                                            int32_t referenceNote, bool barRest) {
    auto rest = std::make_unique<IRest>();
    rest->time_ = time;
    rest->bar_ = bar;
    rest->refNote_ = referenceNote;
    rest->barRest_ = barRest ? 1 : 0;
    // A bar rest takes its values from the length of the bar, any other rest from the given span.
    if (barRest) {
        rest->notateBarSpan(span);
    } else {
        rest->setSpanAndNotate(span, VoiceGrid::init(bar));
    }
    return rest;
}

std::unique_ptr<IRest> IRest::constructFromSegment(const NoteSegmentRef& segment) {
    auto rest = std::make_unique<IRest>();
    rest->time_ = segment.start.time != nullptr ? *segment.start.time : 0.0f;
    rest->bar_ = segment.bar;
    rest->refNote_ = segment.noteIndex;
    if (segment.value != nullptr) {
        rest->values_.push(*segment.value);
        // In a stored rest, beam is not a beam but the number of bars that mergeBarRestIntoNote
        // has counted, so a value other than 0 marks a bar rest.
        rest->barRest_ = segment.value->beam != 0 ? 1 : 0;
    }
    return rest;
}

bool IRest::noteIndex(int32_t* index) const {
    *index = refNote_;
    return true;
}

void IRest::appendValues(const RestValueList& list) { values_.append(list); }

void IRest::setSpanAndNotate(const GridSpan& span, const VoiceGridFields& grid) {
    // Set first because notateRest is handed only the rest itself.
    span_ = span;
    const int32_t from = values_.count();
    if (const RhythmGrid* rhythm = getRhythmGrid()) {
        rhythm->notateRest(*this);
    }
    applyPlainFields(values_, from, grid, bar_);
}

int32_t IRest::notateGridSpan(const VoiceGridFields& grid) {
    span_ = grid.currentSpan;
    const int32_t from = values_.count();
    const RhythmGrid* rhythm = getRhythmGrid();
    if (rhythm != nullptr && span_.hasLength()) {
        appendValues(rhythm->restValuesFor(span_.length));
    }
    applyGroupRule(values_, from, grid, bar_);
    return values_.count();
}

void IRest::notateBarSpan(const GridSpan& span) {
    span_ = span;
    const int32_t from = values_.count();
    const RhythmGrid* rhythm = getRhythmGrid();
    if (rhythm != nullptr && rhythm->ticksPerBar() > 0) {
        // Looked up by the ticks of a full bar, whatever the span's length; the span is only kept
        // in span_.
        appendValues(rhythm->restTableEntry(static_cast<uint32_t>(rhythm->ticksPerBar())));
    }
    applyBarFields(values_, from, bar_);
}

bool IRest::storeIntoNote(const BarRange&) {
    NoteRecord* note = currentNote(refNote_);
    // In a chord member the rest count holds the member mark, so such a note takes no rests.
    if (note == nullptr || note->notationExtraCount == kChordMemberRestCount) {
        return false;
    }
    // A bar rest is stored without the time test below, so it may also lie after its reference
    // note.
    if (barRest_ != 0) {
        return mergeBarRestIntoNote();
    }
    // A rest stands before its reference note, never after it.
    if (!TolerantFloat::make(time_).lessOrEqual(note->sortedStart)) {
        return false;
    }
    return insertIntoNote(refNote_);
}

bool IRest::insertIntoNote(int32_t index) {
    NoteRecord* note = currentNote(index);
    if (note == nullptr) {
        return false;
    }
    // A rest without values has nothing to store and counts as stored, unless its values were lost
    // for want of room.
    if (values_.empty()) {
        return !values_.lostValues();
    }
    const int32_t count = storedRestCount(*note);
    int32_t at = 0;
    // Same rule as for values: behind the rests of the same or an earlier bar.
    while (at < count && note->notation->extras[at].bar <= values_[0].bar) {
        ++at;
    }
    const int32_t n = values_.count();
    return insertStoredRests(*note, at, &values_[0], n) == n && !values_.lostValues();
}

// Keeps a run of bar rests as one stored rest with a count in beam. Bar 3 is inserted with a count
// of 1; bar 4 then finds it, leaves its bar at 3 and raises the count to 2.
bool IRest::mergeBarRestIntoNote() {
    NoteRecord* note = currentNote(refNote_);
    if (note == nullptr || note->notationExtraCount == kChordMemberRestCount) {
        return false;
    }
    if (values_.empty()) {
        return !values_.lostValues();
    }
    const int32_t count = storedRestCount(*note);
    int32_t at = 0;
    for (; at < count; ++at) {
        NoteValue& stored = note->notation->extras[at];
        // Passes ordinary rests up to the new rest's bar. The search ends at the first bar rest,
        // whatever its bar, or at an ordinary rest of a later bar, before which the new one is
        // inserted.
        if (stored.beam == 0 && stored.bar <= values_[0].bar) {
            continue;
        }
        if (stored.beam != 0) {
            // A bar rest stored before: it now spans one more bar.
            stored.bar = std::min(stored.bar, values_.last().bar);
            stored.beam += 1;
            return true;
        }
        break;
    }
    const int32_t n = values_.count();
    const int32_t inserted = insertStoredRests(*note, at, &values_[0], n);
    if (inserted > 0) {
        // Counts the first bar on the stored rest, not in values_, and thereby marks it as a bar
        // rest for later merges and for constructFromSegment.
        note->notation->extras[at].beam += 1;
    }
    return inserted == n && !values_.lostValues();
}

std::string IRest::debugText() const {
    std::string text;
    for (int32_t i = 0; i < values_.count(); ++i) {
        const uint8_t code = values_[i].code;
        // Rests are set between percent signs to tell them from notes: code 4 gives "%008%".
        text += code < kNoteValueCodeCount ? "%" + std::string(kCodeTexts[code]) + "%"
                                           : "%??" + std::to_string(code) + "??#";
        text += spanText(span_);
    }
    return text;
}

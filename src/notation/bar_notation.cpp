// Notating bars: every active note overlapping a bar gives its start and end
// as events to its staff and voice; each voice counts them in the plain grid
// of the bar or in a tuplet group of one beat; the events become notes and
// rests of a new bar object, which is then beamed. A renotation builds the
// bars after a changed range until the notation settles, drops the stored
// notation of the range from the notes and stores the range again.
// Owns no globals; every entry point takes lockTrackData.
#include <algorithm>
#include <cmath>

#include "notation/notation_internal.h"

namespace {

// A tuplet member: bit 0x10 of the note's notation flags.
bool isTupletMember(const NoteRecord& note) {
    return (note.notationFlags & kNotationFlagTupletMember) != 0;
}

// Stored values or rests kept by a renotation, at most the list's capacity;
// values beyond it free their blocks.
struct KeptList {
    // The array is sized for note values and serves rests too, so a capacity set by the user of
    // the list must not exceed kMaxNoteValues. With the initial capacity of 0 nothing is kept.
    NoteValue values[kMaxNoteValues];
    int32_t count = 0;
    int32_t capacity = 0;

    // Taking a value hands over its blocks: the list either holds them or frees them. The caller
    // must not release the same value afterwards.
    void take(const NoteValue& value) {
        if (count < capacity) {
            values[count++] = value;
        } else {
            NoteValue dropped = value;
            releaseNoteValueBlocks(dropped);
        }
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Bar build context
// ---------------------------------------------------------------------------

std::unique_ptr<BarBuildContext> BarBuildContext::create(const BarExtent& extent,
                                                         const TimeSignature& signature,
                                                         int32_t ticksPerWhole) {
    std::unique_ptr<BarBuildContext> context(new BarBuildContext());
    context->signature_ = signature;
    context->extent_ = extent;
    context->start_ = extent.start;
    context->end_ = extent.end;
    context->ticksPerWhole_ = ticksPerWhole;
    if (signature.denominator > 0) {
        // Dividing first keeps the numbers small, and is exact as long as the denominator divides
        // the whole note. With 960 ticks per whole note, 6/8 gives 960 / 8 * 6 = 720 ticks.
        context->ticksPerBar_ = ticksPerWhole / signature.denominator * signature.numerator;
    }
    if (context->ticksPerBar_ > 0) {
        // The scale is uniform over the bar: 2 seconds at 960 ticks make 1/480 second per tick.
        // The test above keeps a bar without ticks from dividing by zero.
        context->secondsPerTick_ = (extent.end - extent.start) / context->ticksPerBar_;
    }
    // A slot belongs to one voice of one staff, indexed by the voice key. The three arrays must
    // stay in step, because an event moves a grid from current to previous within its slot.
    for (int32_t k = 0; k < kMaxNotationVoices; ++k) {
        context->previousGrids_[k] = VoiceGrid::init(extent.bar);
        context->currentGrids_[k] = VoiceGrid::init(extent.bar);
        context->plainLists_[k] = PlainVoiceList(extent.bar, context->ticksPerBar_);
    }
    return context;
}

int32_t BarBuildContext::voiceKeyOf(const NoteRecord& note) {
    // The result is used directly as an array index, so a negative key becomes 0.
    // NotationBar::build has already passed over notes with a negative key.
    return std::max(notationVoiceKey(note), 0);
}

GridSpan BarBuildContext::currentSpan(int32_t voiceKey) const {
    return currentGrids_[std::clamp(voiceKey, 0, kMaxNotationVoices - 1)].currentSpan;
}

VoiceGridFields BarBuildContext::currentGrid(int32_t voiceKey) const {
    return currentGrids_[std::clamp(voiceKey, 0, kMaxNotationVoices - 1)];
}

std::unique_ptr<INote> BarBuildContext::tiedNoteOverGap(const GridSpan& gap, float time,
                                                        int32_t note) const {
    // Both events carry the same time; the length of the note comes from the gap alone. The last
    // argument is true for events made up to fill a span, as here, and false for the real ones in
    // placeEvent.
    const VoiceGrid plain = VoiceGrid::init(extent_.bar);
    return INote::construct(NotationEvent::make(time, true, extent_.bar, note, gap, plain, true),
                            NotationEvent::make(time, false, extent_.bar, note, gap, plain, true));
}

void BarBuildContext::handleEvent(int32_t note, bool isStart) {
    const int32_t k = voiceKeyOf(*currentNote(note));
    VoiceGrid grid = VoiceGrid::init(extent_.bar);
    if (chooseGrid(note, isStart, &grid)) {
        // The order matters: the grid in force is moved to previous before the new one replaces
        // it, and switchGrid then compares the two. When chooseGrid returns false, both slots stay
        // as they are and the event goes straight to placeEvent.
        previousGrids_[k] = std::move(currentGrids_[k]);
        currentGrids_[k] = std::move(grid);
        switchGrid(note, isStart);
    }
    placeEvent(note, isStart);
}

bool BarBuildContext::chooseGrid(int32_t note, bool isStart, VoiceGrid* grid) {
    const NoteRecord& record = *currentNote(note);
    const int32_t k = voiceKeyOf(record);
    if (!isTupletMember(record)) {
        *grid = VoiceGrid::initPlain(extent_.bar, start_, end_, static_cast<uint32_t>(ticksPerBar_));
        // The plain grid takes the event here, and placeEvent later reads the resulting
        // currentSpan. For a tuplet grid it is placeEvent that adds the event, so the event must
        // not be added here too.
        grid->addEvent(note, isStart);
        // A plain event gets a new grid even when the last one was plain, so switchGrid also runs
        // between two plain events.
        return true;
    }
    const VoiceGrid& current = currentGrids_[k];
    if (current.isTuplet() && current.containsNote(record)) {
        return false;   // stays in its group
    }
    // A group of one beat from the note's start: a triplet, or a duplet in
    // compound meters.
    const bool compound = notationMeter(signature_).compound;
    // Simple meters put 3 notes in the time of 2, compound meters 2 in the time of 3.
    const int32_t normal = compound ? 3 : 2;
    const int32_t actual = compound ? 2 : 3;
    const double t0 = record.sortedStart;
    // At least one beat, so that the division below is defined.
    const double beats = std::max<uint32_t>(countedBeatsPerBar(signature_), 1);
    // In a 4/4 bar of 2 seconds the group lasts 0.5 seconds from the note's start.
    const double t1 = t0 + (end_ - start_) / beats;
    // The group's place in ticks from the start of the bar. At 480 ticks per second, a note 0.5
    // seconds into the bar and a beat of 0.5 seconds give start 240 and length 240. Without a tick
    // length the span stays empty.
    const GridSpan groupSpan =
        secondsPerTick_ > 0.0
            ? GridSpan{roundTicks((t0 - start_) / secondsPerTick_), roundTicks((t1 - t0) / secondsPerTick_)}
            : GridSpan{};
    // The beat in ticks before rounding, here 0.5 * 960 / 2 = 240. The group is also given its
    // written length, 3 / 2 * 240 = 360 for a triplet: three members of 120 ticks each, played in
    // the time of two.
    const double beatTicks = (t1 - t0) * ticksPerBar_ / (end_ - start_);
    *grid = VoiceGrid::initTuplet(extent_.bar, normal, actual, groupSpan, t0, t1, roundTicks(beatTicks),
                                  roundTicks(static_cast<double>(actual) / normal * beatTicks));
    return true;
}

void BarBuildContext::switchGrid(int32_t note, bool isStart) {
    const NoteRecord& record = *currentNote(note);
    const int32_t k = voiceKeyOf(record);
    // References, not copies: closing the old group below changes the stored previous grid.
    // handleEvent has already put the new grid in place.
    VoiceGrid& old = previousGrids_[k];
    const VoiceGrid& cur = currentGrids_[k];
    VoiceNotationList& plain = plainLists_[k].list();
    const float x = isStart ? record.sortedStart : record.sortedEnd;
    // The ticks after the old group and before the new one, which neither group covers.
    const GridSpan gap = cur.groupSpan.gapAfter(old.groupSpan);
    // An open group is completed before anything of the new grid is emitted, so the entries reach
    // the bar in time order. When the new event is a start, the remainder is closed as a rest;
    // when it is an end, the note is still sounding and fills the remainder.
    if (old.isTuplet() && old.closed == 0) {
        old.close(isStart, x, note);
        old.list().flushTo(&pending_);
    }
    if (isStart) {
        // The rest before the note.
        if (gap.hasLength()) {
            pending_.push_back(IRest::constructSpan(gap, x, extent_.bar, note, false));
        }
        // The cases below concern an end event, where the note sounds through the change of grid
        // and the gap must be filled by a tied note instead of a rest.
        return;
    }
    if (old.isTuplet() && cur.isTuplet()) {
        // From one group to the next, the same note covers the ticks between them.
        if (gap.hasLength()) {
            pending_.push_back(tiedNoteOverGap(gap, x, note));
        }
    } else if (old.isTuplet()) {
        // The note's end pairs with a start at the end of the tuplet group.
        if (!gap.isEmpty() || plain.hasNoOpenStarts()) {
            plain.addEvent(NotationEvent::make(x, true, extent_.bar, note, gap,
                                               VoiceGrid::init(extent_.bar), true),
                           old);
        }
    } else if (cur.isTuplet()) {
        // No open start in the plain list means the list holds nothing to prolong up to the group,
        // so the gap gets a tied note of its own.
        if (plain.hasNoOpenStarts()) {
            if (gap.hasLength()) {
                pending_.push_back(tiedNoteOverGap(gap, x, note));
            }
        } else {
            // Otherwise the open notes are ended where the group begins; the zero length makes the
            // span a point in time.
            plain.closeOpenNotes(GridSpan{cur.groupSpan.start, 0});
        }
        // Emptied before placeEvent adds to the group, so the plain entries come ahead of the
        // tuplet's.
        plain.flushTo(&pending_);
    } else if (plain.hasNoOpenStarts()) {
        // The note began before the bar: its end pairs with a start at the
        // bar's beginning, tied from before.
        VoiceGridFields startGrid = cur;
        // The group position is changed on a copy, so the voice's current grid keeps its own. The
        // empty span in the event below stands for tick 0, the beginning of the bar.
        startGrid.groupPosition = kGroupOpens;
        plain.addEvent(NotationEvent::make(x, true, extent_.bar, note, GridSpan{}, startGrid, true), cur);
    }
}

void BarBuildContext::placeEvent(int32_t note, bool isStart) {
    const NoteRecord& record = *currentNote(note);
    const int32_t k = voiceKeyOf(record);
    VoiceGrid& cur = currentGrids_[k];
    // The group adds the event to its own list; a plain event goes to the voice's plain list,
    // which lives as long as the context and so can pair a start with an end that arrives under a
    // later grid.
    if (cur.isTuplet()) {
        cur.addEvent(note, isStart);
        cur.list().flushTo(&pending_);
        return;
    }
    VoiceNotationList& plain = plainLists_[k].list();
    // currentSpan is valid because chooseGrid added this very event to the plain grid just before.
    plain.addEvent(NotationEvent::make(isStart ? record.sortedStart : record.sortedEnd, isStart,
                                       extent_.bar, note, cur.currentSpan, cur, false),
                   cur);
    plain.flushTo(&pending_);
}

void BarBuildContext::closeVoices(const std::map<std::pair<int32_t, int32_t>, VoiceEnd>& lastEvent) {
    const int32_t count = currentNoteCount();
    // A point at the last tick of the bar. The count is held at 0 or more because the span is
    // unsigned.
    const GridSpan barEnd{static_cast<uint32_t>(std::max(ticksPerBar_, 0)), 0};
    for (const auto& [voice, last] : lastEvent) {
        // This must give the same slot as voiceKeyOf, under which handleEvent stored the voice's
        // grid.
        const int32_t k = voice.first * kVoicesPerStaff + voice.second;
        const int32_t m = last.note;
        // The voice's next notated note, where a closing rest leads to.
        double d = end_;
        // If the search finds nothing, i ends at count and d stays at the end of the bar; both are
        // tested or used below.
        int32_t i = m + 1;
        for (; i < count; ++i) {
            NoteRecord& next = *currentNote(i);
            // The same conditions as in NotationBar::build, so that a closing rest does not lead
            // to a note that gets no notation.
            if (next.setMarks[kStaffMark] == voice.first && next.setMarks[kVoiceMark] == voice.second &&
                next.notationExtraCount != kChordMemberRestCount && hasFiniteNotationTimes(next) &&
                isNotationNoteActive(next)) {
                d = next.sortedStart;
                break;
            }
        }
        VoiceGrid& cur = currentGrids_[k];
        if (cur.isTuplet()) {
            if (cur.closed == 0) {
                // A note still sounding ends at the group's end; after one that
                // ended, the rest of the group is a rest before the next note.
                cur.close(!last.isStart, static_cast<float>(d), last.isStart ? m : i);
                cur.list().flushTo(&pending_);
            }
            // What remains between the group and the bar line. In a bar of 960 ticks, a group from
            // 480 with length 240 leaves 720 to 960, which a sounding note fills with a tied note.
            const GridSpan gap = barEnd.gapAfter(cur.groupSpan);
            if (last.isStart && gap.hasLength()) {
                pending_.push_back(tiedNoteOverGap(gap, currentNote(m)->sortedStart, m));
            }
        } else {
            plainLists_[k].closeAtBarEnd(!last.isStart, static_cast<float>(d), m);
            plainLists_[k].list().flushTo(&pending_);
        }
        // A rest is built with the index of the note it leads to, so none is added when the voice
        // has no later note. Its time is the end of the bar, not the start of that note.
        if (!last.isStart && i < count) {
            const GridSpan gap = barEnd.gapAfter(cur.groupSpan);
            if (gap.hasLength()) {
                pending_.push_back(
                    IRest::constructSpan(gap, static_cast<float>(end_), extent_.bar, i, false));
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Building a bar
// ---------------------------------------------------------------------------

std::unique_ptr<NotationBar> NotationBar::createBuilt(BarBuildContext& context, int32_t barIndex) {
    BarExtent extent;
    extent.bar = barIndex;
    extent.start = context.start();
    extent.end = context.end();
    std::unique_ptr<NotationBar> bar = createEmpty(extent);
    const double length = context.end() - context.start();
    // A bar without a finite positive length or without ticks stays empty. The build depends on
    // this, since chooseGrid divides by the bar's length.
    if (std::isfinite(length) && length > 0.0 && context.ticksPerBar() > 0) {
        bar->build(context);
    }
    return bar;
}

void NotationBar::build(BarBuildContext& context) {
    std::map<std::pair<int32_t, int32_t>, BarBuildContext::VoiceEnd> lastEvent;
    bool hasNotes = false;
    const int32_t count = currentNoteCount();
    NoteRecord* notes = count > 0 ? currentNote(0) : nullptr;
    for (int32_t i = 0; i < count; ++i) {
        NoteRecord& note = notes[i];
        // Most notes end before the bar: one comparison passes them over.
        if (!(note.sortedEnd > start_) || !hasFiniteNotationTimes(note)) {
            // The end is tested in negated form, so an end that is not a number is passed over
            // like one before the bar.
            continue;
        }
        // List 0 is in effective-start order: after a transcription a later
        // note may start up to a beat earlier for notation, so the walk ends
        // only a bar after this one.
        if (note.sortedStart >= end_) {
            // For a bar from 4 to 6 seconds, a note at 7 is skipped and the walk goes on, while a
            // note at 8 stops it.
            if (note.sortedStart >= end_ + (end_ - start_)) {
                break;
            }
            continue;
        }
        if (notationVoiceKey(note) < 0 || note.notationExtraCount == kChordMemberRestCount ||
            !isNotationNoteActive(note)) {
            continue;
        }
        hasNotes = true;
        const std::pair<int32_t, int32_t> voice{note.setMarks[kStaffMark], note.setMarks[kVoiceMark]};
        // Starts count from the bar's beginning up to but not including its end; ends count the
        // other way round. In a bar from 4 to 6, a note from 5 to 6 gives both events here, and
        // one from 6 to 7 gives neither, so an event on a bar line falls in one bar.
        const bool startEvent = start_ <= note.sortedStart && note.sortedStart < end_;
        const bool endEvent = start_ < note.sortedEnd && note.sortedEnd <= end_;
        // The start goes first, so that the end finds it open in the voice's list.
        for (const bool isStart : {true, false}) {
            if (isStart ? !startEvent : !endEvent) {
                continue;
            }
            context.handleEvent(i, isStart);
            // Emptied after each event, which keeps the bar's entries in the order the events were
            // handled.
            moveIn(&context.pending());
            // Later events overwrite earlier ones; what is left tells closeVoices whether the
            // voice ends the bar sounding or silent.
            lastEvent[voice] = BarBuildContext::VoiceEnd{i, isStart};
        }
    }
    if (hasNotes) {
        context.closeVoices(lastEvent);
        finish(context);
    }
}

void NotationBar::finish(BarBuildContext& context) {
    // Takes in what closeVoices produced, since beaming needs the complete bar.
    moveIn(&context.pending());
    for (const auto& entry : entries_) {
        if (entry->isNote()) {
            auto& note = static_cast<INote&>(*entry);
            // A note written with several values is beamed within itself first, before its
            // neighbours are considered.
            if (note.values().count() > 1) {
                note.beamValues();
            }
        }
    }
    // Beams between consecutive notes of a voice that meet and may share one.
    const RhythmGrid* grid = getRhythmGrid();
    INote* lastNote = nullptr;
    for (size_t s = 0; s < entries_.size(); ++s) {
        if (!entries_[s]->isNote()) {
            continue;
        }
        auto& first = static_cast<INote&>(*entries_[s]);
        // Recorded before the checks below, so the last note gets its final treatment even when it
        // cannot be beamed here.
        lastNote = &first;
        int32_t index = 0;
        first.noteIndex(&index);
        const NoteRecord* note = currentNote(index);
        if (note == nullptr || grid == nullptr) {
            continue;
        }
        const int32_t staff = note->setMarks[kStaffMark];
        const int32_t voice = note->setMarks[kVoiceMark];
        for (size_t p = s + 1; p < entries_.size(); ++p) {
            if (!entries_[p]->isNote() || !matches(*entries_[p], staff, voice)) {
                continue;
            }
            auto& second = static_cast<INote&>(*entries_[p]);
            // The two must touch exactly: a first note ending at tick 240 needs a second starting
            // at 240. The first note of the voice that fails a condition ends the search. After a
            // beam the search goes on, so further notes starting at the same tick are offered too.
            if (first.span().end() != second.span().start ||
                first.endsInTuplet() != second.startsInTuplet() || !first.lastValueBeamable() ||
                !second.firstValueBeamable()) {
                break;
            }
            grid->beamNotes(first, second);
        }
    }
    if (lastNote != nullptr) {
        // No note follows in this bar to take up a beam from the last one.
        lastNote->dropDanglingBeam();
    }
}

int32_t NotationBuilder::notateBar(int32_t bar, const TimeSignature& signature, MetricTree& tree) {
    TrackDataLock lock;
    TimeSignature notated;
    const int32_t t = resolveTrack(-1);
    RhythmGrid* grid = getRhythmGrid();
    // notationSignature also fills in the signature used below, so it must run before the
    // comparison. The function returns 0 on this path as well as on success; the result does not
    // tell whether a bar was built.
    if (t < 0 || grid == nullptr || !notationSignature(signature, &notated) || bar < 0 ||
        bar >= std::clamp(gTracks[t].barCount, 0, kMaxBarsPerTrack)) {
        return 0;
    }
    // The tree's depth fits its own signature. For another one the depth is worked out anew from
    // the tree's finest value.
    const bool sameSignature = tree.signature().numerator == notated.numerator &&
                               tree.signature().denominator == notated.denominator;
    // The grid must be set up for this signature before its ticks per whole note are read for the
    // context.
    grid->ensure(notated, sameSignature ? tree.depth() : metricDepth(notated, tree.finest()));
    std::unique_ptr<BarBuildContext> context =
        BarBuildContext::create(BarExtent::of(bar, -1), notated, grid->ticksPerWhole());
    insertBar(NotationBar::createBuilt(*context, bar), bar);
    return 0;
}

int32_t notateBarOfTree(int32_t bar, MetricTree& tree) {
    // notateBar takes the lock again, and renotateFrom calls in here while holding it, so the lock
    // must allow nesting in one thread.
    TrackDataLock lock;
    if (NotationBuilder* builder = getNotationBuilder()) {
        builder->notateBar(bar, tree.signature(), tree);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Renotation
// ---------------------------------------------------------------------------

int32_t NotationBuilder::renotateFrom(BarRange range, bool toEnd) {
    TrackDataLock lock;
    // Bars that could not be stored last time pull the range back to the lowest of them. The list
    // is then cleared, and bars that fail again are added anew below.
    for (uint32_t failed : failedBars_) {
        range.first = std::min(range.first, static_cast<int32_t>(failed));
    }
    failedBars_.clear();
    const int32_t held = static_cast<int32_t>(bars_.size());
    const int32_t t = resolveTrack(-1);
    TimeSignature signature;
    range.first = std::max(range.first, 0);
    if (t >= 0 && range.first < held && currentNotationSignature(&signature)) {
        // The range is held within the bars that exist, and its last bar is not before its first.
        range.last = std::clamp(range.last, range.first, held - 1);
        int32_t end = range.last;
        advanceToSettledBar(&end);
        std::unique_ptr<MetricTree> tree = MetricTree::create(signature, kNotationFinestValue);
        // Just the bars after the range are built here; those inside it must already hold their
        // new notation, as they are stored below without being built.
        for (int32_t b = range.last + 1; b <= end; ++b) {
            notateBarOfTree(b, *tree);
        }
        const int32_t count = currentNoteCount();
        const uint32_t lowest = bars_[static_cast<size_t>(range.first)]->noteIndexBound(true, nullptr);
        // UINT32_MAX means the first bar names no note; the walk then starts at the first note of
        // the track.
        firstNote_ = lowest == UINT32_MAX ? 0 : static_cast<int32_t>(lowest);
        lastNote_ = firstNote_;
        const float endTime = barEndTime(end, t);
        // Extends over the notes that start before the end of the last built bar, which may lie
        // beyond the range.
        while (lastNote_ + 1 < count && currentNote(lastNote_ + 1)->sortedStart < endTime) {
            ++lastNote_;
        }
        if (toEnd) {
            lastNote_ = count - 1;
        }
        // The notes keep their blocks until the range is stored again.
        dropStoredValues(firstNote_, lastNote_, range, toEnd, true);
        for (int32_t b = range.first; b <= range.last; ++b) {
            // A bar that fails is noted for the next renotation, and the remaining bars are still
            // stored.
            if (!bars_[static_cast<size_t>(b)]->storeIntoNotes(range)) {
                failedBars_.push_back(static_cast<uint32_t>(b));
            }
        }
        // Blocks kept during the drop but left without content are given up now; doing this before
        // the bars are stored would defeat keeping them.
        for (int32_t i = firstNote_; i <= lastNote_ && i < count; ++i) {
            releaseEmptyNotationBlock(*currentNote(i));
        }
    }
    // Neighbouring bar rests of a note become one.
    const int32_t count = currentNoteCount();
    for (int32_t i = std::max(firstNote_, 0); i <= lastNote_ && i < count; ++i) {
        NoteRecord& note = *currentNote(i);
        if (!isNotationNoteActive(note) || storedRestCount(note) < 2) {
            continue;
        }
        // A beam other than 0 marks a bar rest and holds its number of bars: rests of 2 and 3 bars
        // become one of 5. The list is fetched again on each pass, so no pointer into it is used
        // after a removal.
        for (int32_t j = 1; j < storedRestCount(note); ++j) {
            NoteValue* rests = note.notation->extras;
            if (rests[j - 1].beam != 0 && rests[j].beam != 0) {
                rests[j - 1].beam += rests[j].beam;
                removeStoredRest(note, j);
            }
        }
    }
    return 0;
}

void dropStoredNotation(NotationBuilder&, int32_t fromNote, int32_t toNote, BarRange bars,
                        bool toEnd) {
    // Unlike in a renotation, nothing is stored straight afterwards, so the notes need not keep
    // their blocks.
    dropStoredValues(fromNote, toNote, bars, toEnd, false);
}

void dropStoredValues(int32_t fromNote, int32_t toNote, BarRange bars, bool toEnd, bool keepBlocks) {
    const int32_t t = resolveTrack(-1);
    const int32_t count = currentNoteCount();
    if (t < 0 || count == 0) {
        return;
    }
    const int32_t barCount = std::clamp(gTracks[t].barCount, 0, kMaxBarsPerTrack);
    const int32_t lastBar = std::max(barCount - 1, 0);
    // A bar is kept when it lies in the track and outside the range. With ten bars and the range 4
    // to 6, bars 0 to 3 and 7 to 9 are kept; with toEnd only 0 to 3.
    const auto kept = [&](int32_t bar) {
        return bar <= lastBar && (bar < bars.first || (!toEnd && bar > bars.last));
    };
    for (int32_t i = std::max(fromNote, 0); i <= toNote && i < count; ++i) {
        NoteRecord& note = *currentNote(i);
        KeptList values;
        values.capacity = kMaxNoteValues;
        KeptList rests;
        rests.capacity = kMaxRestValues;
        for (int32_t v = 0; v < storedValueCount(note); ++v) {
            NoteValue& value = note.notation->items[v];
            if (kept(value.bar)) {
                values.take(value);
            } else {
                releaseNoteValueBlocks(value);
            }
        }
        for (int32_t r = 0; r < storedRestCount(note); ++r) {
            NoteValue& rest = note.notation->extras[r];
            // A beam of 0 is a rest inside one bar and is kept or released whole. Other rests
            // cover several bars and may have to be split.
            if (rest.beam == 0) {
                if (kept(rest.bar)) {
                    rests.take(rest);
                } else {
                    releaseNoteValueBlocks(rest);
                }
                continue;
            }
            // A bar rest over [e, e + d) keeps the bars outside the range.
            const int32_t e = rest.bar;
            const int32_t d = rest.beam;
            bool blocksTaken = false;
            // The part before the range. For a rest of 10 bars from bar 2 and the range 4 to 6,
            // min(4 - 2, 10) leaves 2 bars, 2 and 3.
            if (e < bars.first) {
                NoteValue before = rest;
                before.beam = std::min(bars.first - e, d);
                rests.take(before);
                blocksTaken = true;
            }
            // The part after the range, cut at the end of the track. In the same example with ten
            // bars, h is 7 and z is min(12, 10) = 10, so a rest of 3 bars from bar 7 remains.
            if (!toEnd && e <= lastBar) {
                const int32_t h = bars.last + 1;
                const int32_t z = std::min(e + d, barCount == 0 ? 1 : barCount);
                const int32_t from = std::max(e, h);
                if (h < z) {
                    NoteValue after = rest;
                    after.bar = from;
                    after.beam = z - from;
                    if (blocksTaken) {
                        // The part before the range took the original blocks. The second part
                        // needs its own, or both would release the same ones.
                        duplicateNoteValueBlocks(after);
                    }
                    rests.take(after);
                    blocksTaken = true;
                }
            }
            // The rest lay wholly in the dropped bars, so nothing took over its blocks.
            if (!blocksTaken) {
                releaseNoteValueBlocks(rest);
            }
        }
        // For a chord member the rest count is a marker, not a number of rests. It is put back as
        // it was, since NotationBar::build recognises such notes by it.
        const int32_t restCount =
            note.notationExtraCount == kChordMemberRestCount ? kChordMemberRestCount : rests.count;
        // The kept records moved out with their blocks: the note's lists let go of them.
        if (note.notation != nullptr) {
            *note.notation = NoteNotationRecord{};
        }
        // The counts are cleared along with the record, so that storing the kept values does not
        // treat the moved ones as still belonging to the note.
        note.notationItemCount = 0;
        note.notationExtraCount = 0;
        replaceStoredNotation(note, values.values, values.count, rests.values, restCount, keepBlocks);
    }
}

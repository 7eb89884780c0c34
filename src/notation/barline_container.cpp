// The bar-line container: the notes that begin or end close to one bar line
// of the current document, each start and end placed in one of six regions
// around the line, and the rules that snap them to it (a note starting just
// before the line moves onto it, one ending just after it is cut there).
// Errors are VstExceptions, thrown before any note changes. Owns no
// globals; buildBarlineEvents takes lockTrackData.
#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "notation/notation_internal.h"

namespace {

// Region kinds, from far before the line to far after it.
constexpr int32_t kFarBefore = 0;
// The kinds double as indexes into regions_, so they must follow the order of the bounds table in
// the container's constructor.
constexpr int32_t kJustBefore = 2;
constexpr int32_t kJustAfter = 3;
constexpr int32_t kNear = 4;
constexpr int32_t kFarAfter = 5;
// A unit is a twentieth of the bar: 0.2 * 0.25, in that order.
constexpr float kUnitFifth = 0.2f;
constexpr float kUnitQuarter = 0.25f;
// The shortest change the rules make, seconds.
constexpr float kMinimumChange = 0.0625f;

// Every change applies to the three start/end pairs of a note.
void setStarts(NoteRecord& note, float time) {
    note.sortedStart = time;
    note.start = time;
    note.effectiveStart = time;
}

void setEnds(NoteRecord& note, float time) {
    note.sortedEnd = time;
    note.end = time;
    note.effectiveEnd = time;
}

void shiftStarts(NoteRecord& note, float delta) {
    // Adding the shift to each field keeps any difference between the three starts, whereas
    // setStarts makes them equal.
    note.sortedStart += delta;
    note.start += delta;
    note.effectiveStart += delta;
}

void shiftEnds(NoteRecord& note, float delta) {
    note.sortedEnd += delta;
    note.end += delta;
    note.effectiveEnd += delta;
}

}  // namespace

VstException::VstException(std::string operation, std::string message)
    : operation_(std::move(operation)), message_(std::move(message)) {
    // Built from the members, because the parameters have already been moved from.
    text_ = operation_ + ": " + message_;
}

bool VstBarlineRegion::contains(float time) const {
    const TolerantFloat t = TolerantFloat::make(time);
    if (kind == kFarBefore) {
        // The outermost regions are open on their far side. A note that began long before the
        // window still finds a region for its start, and the same holds for a late end.
        return t.lessThan(end.value);
    }
    if (kind == kFarAfter) {
        return t.greaterOrEqual(start.value);
    }
    return t.greaterOrEqual(start.value) && t.lessThan(end.value);
}

// ---------------------------------------------------------------------------
// Notes near the line
// ---------------------------------------------------------------------------

bool VstBarlineNote::crossesBarline(const TolerantFloat& line) const {
    // Strict on both sides: a note that merely touches the line does not cross it.
    return TolerantFloat::make(startEvent->time).lessThan(line.value) &&
           TolerantFloat::make(endEvent->time).greaterThan(line.value);
}

bool VstBarlineNote::moveStartToBarline(const TolerantFloat& line) const {
    const float start = startEvent->time;
    const float end = endEvent->time;
    NoteRecord* note = currentNote(noteIndex);
    // The difference is the length left after the line. With the line at 4.0, a note from 3.9 to
    // 4.5 leaves 0.5 and is moved; one ending at 4.05 leaves 0.05, less than the minimum, and
    // stays.
    if (note == nullptr || !((end - start) - (line.value - start) > kMinimumChange)) {
        return false;
    }
    // The end stays, so the note gets shorter. The change goes to the note record; the events in
    // the container keep the times they were made with.
    setStarts(*note, line.value);
    return true;
}

bool VstBarlineNote::cutEndAtBarline(const TolerantFloat& line) const {
    const float start = startEvent->time;
    const float end = endEvent->time;
    NoteRecord* note = currentNote(noteIndex);
    // Here the part before the line counts: a note from 3.5 to 4.1 keeps 0.5 seconds when cut at
    // 4.0.
    if (note == nullptr || !((end - start) - (end - line.value) > kMinimumChange)) {
        return false;
    }
    setEnds(*note, line.value);
    return true;
}

bool VstBarlineNote::shiftToBarline(const TolerantFloat&, const VstBarlineContainer& container) const {
    const float start = startEvent->time;
    const float end = endEvent->time;
    // The distance is line minus start, so it is positive for a note before the line and moves it
    // later.
    const float shift = startEvent->distance;
    const float next = container.nextNoteStart(noteIndex);
    NoteRecord* note = currentNote(noteIndex);
    if (note == nullptr) {
        return false;
    }
    // With the line at 4.0, a note from 3.9 to 4.4 would end at 4.5 after the shift. If the next
    // note starts at 4.6, it fits whole.
    if (next > end + shift) {
        // Room for the whole note: it keeps its length and starts on the line.
        shiftStarts(*note, shift);
        shiftEnds(*note, shift);
        return true;
    }
    // If the next note starts at 4.3 instead, the moved note is shortened to end there, lasting
    // 0.3 seconds. With a next note at 4.05 too little would remain, and the false result lets the
    // caller try another rule.
    if (next - (start + shift) > kMinimumChange) {
        shiftStarts(*note, shift);
        setEnds(*note, next);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The container
// ---------------------------------------------------------------------------

VstBarlineContainer::VstBarlineContainer(float barlineTime, float barLength)
    : barlineTime_(barlineTime), unit_(barLength * kUnitFifth * kUnitQuarter) {
    // For a bar of 2 seconds the unit is 0.1. With the line at 4.0 the regions meet at 3.6, 3.7,
    // 4.0, 4.3 and 4.4.
    const float d = barlineTime;
    const float w = unit_;
    const std::pair<float, float> bounds[kBarlineRegionCount] = {
        {d - barLength, d - 4 * w}, {d - 4 * w, d - 3 * w}, {d - 3 * w, d},
        {d, d + 3 * w},             {d + 3 * w, d + 4 * w}, {d + 4 * w, d + barLength}};
    for (int32_t kind = 0; kind < kBarlineRegionCount; ++kind) {
        regions_.push_back(VstBarlineRegion{kind, TolerantFloat::make(bounds[kind].first),
                                            TolerantFloat::make(bounds[kind].second)});
    }
    // The regions must be complete first: the events keep pointers into regions_, which a later
    // addition could invalidate.
    addNotes();
}

void VstBarlineContainer::addNotes() {
    const float low = regions_[kFarBefore].end.value;
    const float high = regions_[kFarAfter].start.value;
    const int32_t count = currentNoteCount();
    for (int32_t i = 0; i < count; ++i) {
        const NoteRecord& note = *currentNote(i);
        const TolerantFloat start = TolerantFloat::make(note.sortedStart);
        const TolerantFloat end = TolerantFloat::make(note.sortedEnd);
        // The notes are in start order: none after this one starts in the window.
        if (!start.lessThan(high)) {
            break;
        }
        // A note is taken if it starts in the window or ends in it. With a window from 3.6 to 4.4,
        // a note from 3.0 to 4.2 counts through its end, while one from 3.0 to 5.0 spans the
        // window and is left out.
        if (!start.greaterOrEqual(low) && !(end.greaterThan(low) && end.lessOrEqual(high))) {
            continue;
        }
        // Both events are made even if just one lies in the window, because the rules compare a
        // note's start with its end.
        const VstBarlineEvent* startEvent = addEvent(static_cast<uint32_t>(i), note.sortedStart, true);
        const VstBarlineEvent* endEvent = addEvent(static_cast<uint32_t>(i), note.sortedEnd, false);
        if (startEvent == nullptr || endEvent == nullptr) {
            throw VstException("VstBarlineContainer::addNotes()", "Unable to create VstBarlineEvents");
        }
        auto entry = std::make_unique<VstBarlineNote>();
        entry->noteIndex = static_cast<uint32_t>(i);
        entry->startEvent = startEvent;
        entry->endEvent = endEvent;
        notes_[static_cast<uint32_t>(i)] = std::move(entry);
    }
}

const VstBarlineEvent* VstBarlineContainer::addEvent(uint32_t noteIndex, float time, bool isStart) {
    for (const VstBarlineRegion& region : regions_) {
        if (!region.contains(time)) {
            continue;
        }
        std::unique_ptr<VstBarlineEvent> event(new (std::nothrow) VstBarlineEvent());
        if (event == nullptr) {
            return nullptr;
        }
        event->noteIndex = noteIndex;
        event->time = time;
        event->distance = barlineTime_ - time;
        event->kind = isStart ? kBarlineEventStart : kBarlineEventEnd;
        event->region = &region;
        events_.push_back(std::move(event));
        // The event is owned through a pointer, so this address stays valid while events_ grows.
        return events_.back().get();
    }
    throw VstException("VstBarlineContainer::addEvent()", "Regions do not contain event");
}

const VstBarlineNote& VstBarlineContainer::Note(uint32_t noteIndex) const {
    const auto found = notes_.find(noteIndex);
    if (found == notes_.end()) {
        // A missing note is an error, not an empty result: callers pass indexes taken from the
        // container's own events.
        throw VstException("VstBarlineContainer::Note()", "TLNote(" + std::to_string(noteIndex) + ")");
    }
    return *found->second;
}

int32_t VstBarlineContainer::eventsInRegion(int32_t regionKind, int32_t eventKind,
                                            std::vector<const VstBarlineEvent*>* out) const {
    int32_t found = 0;
    for (const auto& event : events_) {
        if (event->region->kind == regionKind && event->kind == eventKind) {
            // Events are appended in the order of the notes, so the front is the earliest note in
            // the list and the back the latest. What out already holds stays.
            out->push_back(event.get());
            ++found;
        }
    }
    return found;
}

int32_t VstBarlineContainer::countEventsInRegion(int32_t regionKind, int32_t eventKind,
                                                 size_t* first) const {
    // Without a match, first is the number of events, one past the last index.
    int32_t found = 0;
    *first = events_.size();
    for (size_t i = 0; i < events_.size(); ++i) {
        if (events_[i]->region->kind == regionKind && events_[i]->kind == eventKind) {
            if (found == 0) {
                *first = i;
            }
            ++found;
        }
    }
    return found;
}

float VstBarlineContainer::nextNoteStart(uint32_t noteIndex) const {
    // Looks just at the directly following note index. If that note is not in the container, the
    // end of the near region stands in for its start, 4.4 in a 2-second bar with the line at 4.0.
    const auto next = notes_.find(noteIndex + 1);
    return next != notes_.end() ? next->second->startEvent->time : regions_[kNear].end.value;
}

VstBarline::VstBarline(float barlineTime, float barLength)
    : barlineTime_(barlineTime), barLength_(barLength), container_(barlineTime, barLength) {}

// ---------------------------------------------------------------------------
// The rules
// ---------------------------------------------------------------------------

void buildBarlineContainer(VstBarline& barline) {
    const VstBarlineContainer& container = barline.container();
    const TolerantFloat line = TolerantFloat::make(container.barlineTime());
    std::vector<const VstBarlineEvent*> starts;   // notes starting just before the line
    std::vector<const VstBarlineEvent*> ends;     // notes ending just after it
    // Both lists are gathered before any note changes, since the choice of rule depends on the two
    // together.
    container.eventsInRegion(kJustBefore, kBarlineEventStart, &starts);
    container.eventsInRegion(kJustAfter, kBarlineEventEnd, &ends);
    if (!starts.empty() && ends.empty()) {
        // Of several starts the last one is used. If its note sounds across the line, its start
        // moves there and its end stays; a note that does not cross has nothing left after the
        // line and must be shifted instead.
        const VstBarlineNote& note = container.Note(starts.back()->noteIndex);
        if (note.crossesBarline(line)) {
            note.moveStartToBarline(line);
        } else {
            note.shiftToBarline(line, container);
        }
    } else if (!starts.empty()) {
        // Only a single note starting just before the line is moved.
        if (starts.front()->noteIndex == starts.back()->noteIndex) {
            const VstBarlineNote& note = container.Note(starts.front()->noteIndex);
            // With an ending note on the other side, shifting is tried first to preserve the
            // length; losing the part before the line is the second choice.
            if (!note.shiftToBarline(line, container)) {
                note.moveStartToBarline(line);
            }
        }
    } else if (!ends.empty()) {
        const VstBarlineNote& note = container.Note(ends.front()->noteIndex);
        // A note that also starts in the region just after the line lies wholly behind it, so
        // there is nothing to cut.
        if (note.startEvent->region->kind != ends.front()->region->kind) {
            note.cutEndAtBarline(line);
        }
    }
}

void buildBarlineEvents(int32_t bar) {
    TrackDataLock lock;
    const int32_t t = resolveTrack(-1);
    if (t < 0 || bar < 0 || bar >= std::clamp(gTracks[t].barCount, 0, kMaxBarsPerTrack)) {
        return;
    }
    // The line examined is the one at the end of the bar, and the regions scale with the length of
    // this same bar.
    const float end = barEndTime(bar, t);
    // Construction collects the nearby notes and the next call changes them; the lock covers both,
    // so the stored indexes still fit.
    VstBarline barline(end, end - barStartTime(bar, t));
    buildBarlineContainer(barline);
}

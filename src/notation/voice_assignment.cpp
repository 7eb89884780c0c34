// Staff and voice assignment: the chords of the current track swept in time,
// windows of chords that sound together given voice patterns, single lines
// carried on between windows, what is left placed by pitch, and the staff and
// voice written into the notes as the notation builder reads them.
#include <algorithm>
#include <cmath>

#include "notation/notation_internal.h"
#include "notation/transcription.h"

namespace {

// Gives every chord a voice from 0 to 7, where 4 and up lie on the second staff, and finally
// splits that number into a staff mark and a voice mark on each note. collectNotesInBars first
// resets the marks, then assignVoices either sweeps windows in several passes or assigns windows,
// lines and leftovers in turn. The voice mark of a chord's head note is the shared state: passes
// look there for unassigned or cleared chords. finishStaffVoices must run last and once per range,
// since a second run would read the reduced voices as first-staff voices.
constexpr int32_t kLineVoices[] = {0, 1, 4, 5};

int32_t staffCount() {
    const int32_t t = resolveTrack(-1);
    return t < 0 ? 1 : std::clamp<int32_t>(gTracks[t].noteListCount, 1, kMaxStaves);
}

void setStaffCount(int32_t count) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return;
    }
    TrackRecord& track = gTracks[t];
    // Only the step from fewer than two lists empties the second one, so repeating a count of 2
    // leaves its contents alone.
    if (count >= 2 && track.noteListCount < 2) {
        track.noteLists[1].count = 0;   // the second list holds no notes
        track.noteLists[1].listTag = 0;
    }
    track.noteListCount = static_cast<uint8_t>(std::clamp(count, 1, kMaxStaves));
}

float halfFrame() {
    // The bars are loaded afresh on every call, so loops that need the value often should fetch it
    // once.
    TrackBars bars;
    bars.load();
    return bars.halfFrame;
}

int32_t countedBeats() {
    TrackBars bars;
    bars.load();
    return bars.countedBeats;
}

void pitchRangeOf(const Chord& chord, int32_t* low, int32_t* high) {
    *low = 256;
    *high = -1;
    // With no members the range stays inverted at 256 and -1, and merging it into another range by
    // min and max changes nothing.
    for (uint32_t m : chord.members) {
        const int32_t p = transcriptionPitch(noteOf(static_cast<int32_t>(m)));
        *low = std::min(*low, p);
        *high = std::max(*high, p);
    }
}

// Result of one sweep. The pitch range covers all chords taken in, also those in no window,
// position is where the next sweep resumes, and latestEnd is filled only by forward sweeps.
struct Windows {
    std::vector<ChordWindow> windows;
    int32_t high = -1;
    int32_t low = 256;
    size_t position = 0;
    float latestEnd = -1.0f;
};

// Gathers windows from list[position] on: forward over chords by start, or
// backward over chords by end, latest first.
Windows collectWindows(const std::vector<Chord*>& list, size_t position, size_t minimum, bool forward,
                       const TranscriptionSettings& settings) {
    // Keeps a set of sounding chords and hands it out each time the next chord no longer overlaps
    // it. Going forward with chords A 0-2, B 0-1 and C 1-2, C finds B over, so A and B form a
    // window; B then leaves, C joins, and A and C form the next.
    Windows out;
    const float h = halfFrame();
    std::vector<Chord*> sounding;
    Chord* reference = nullptr;
    bool added = false;
    bool emitted = false;
    size_t p = position;
    // The reference is the chord that drops out first in the direction of the sweep: the earliest
    // end going forward, the latest start going backward. It has to be chosen again after each
    // change to the set.
    const auto chooseReference = [&] {
        reference = nullptr;
        for (Chord* c : sounding) {
            if (reference == nullptr || (forward ? c->earliestEnd < reference->earliestEnd
                                                 : c->latestStart > reference->latestStart)) {
                reference = c;
            }
        }
    };
    while (true) {
        while (p < list.size() && chordHeadVoice(*list[p]) == kVoiceCleared) {
            ++p;
        }
        const bool atEnd = p >= list.size();
        // Once a window has been handed out, the sweep stops at the first gap, so one call covers
        // one connected stretch. Before that, isolated chords are passed over and position moves
        // beyond them.
        if (sounding.empty() && (emitted || atEnd)) {
            break;
        }
        const bool overlaps =
            !atEnd && reference != nullptr &&
            (forward ? list[p]->latestStart < reference->earliestEnd - h
                     : reference->latestStart < list[p]->earliestEnd);
        if (!sounding.empty() && !overlaps) {
            // Only a set that has grown since the last check is handed out; the smaller sets left
            // as chords drop out are parts of one already seen.
            if (added) {
                // A staff has four voices, so more than 4 chords on one staff or 8 on two cannot
                // be told apart, and the whole set is cleared.
                if (sounding.size() > static_cast<size_t>(4 * staffCount())) {
                    for (Chord* c : sounding) {
                        clearChord(*c);
                    }
                } else if (sounding.size() >= minimum) {
                    ChordWindow window;
                    for (Chord* c : sounding) {
                        // A chord still sounding may have been cleared by an overfull set earlier
                        // in this sweep, which is why the size is tested again below.
                        if (chordHeadVoice(*c) != kVoiceCleared) {
                            window.push_back(c);
                        }
                    }
                    if (window.size() >= minimum) {
                        // The position in this order links each chord to its pattern entry later
                        // on.
                        std::stable_sort(window.begin(), window.end(), chordPitchAbove);
                        out.windows.push_back(window);
                        // In voice mode 2 later windows of the same stretch may be single chords,
                        // so that assignWindowRuns can carry a context on through them.
                        if (!emitted && settings.voiceMode == 2) {
                            minimum = 1;
                        }
                        emitted = true;
                    }
                }
                added = false;
            }
            sounding.erase(std::find(sounding.begin(), sounding.end(), reference));
            chooseReference();
            continue;
        }
        Chord* next = list[p++];
        sounding.push_back(next);
        added = true;
        int32_t low = 0;
        int32_t high = 0;
        pitchRangeOf(*next, &low, &high);
        out.low = std::min(out.low, low);
        out.high = std::max(out.high, high);
        if (forward) {
            out.latestEnd = std::max(out.latestEnd, next->earliestEnd);
        }
        chooseReference();
    }
    out.position = p;
    return out;
}

float chordBarLength(const Chord& chord) {
    // The hint is already the chord's own bar, so groupBarLength has next to nothing to walk. The
    // const_cast only satisfies the window's element type; the chord is not changed there.
    int32_t hint = barAtTime(chord.latestStart);
    return groupBarLength(ChordWindow{const_cast<Chord*>(&chord)}, &hint).value;
}

bool nearGap(float gap, float barLength) {
    // True when the gap plus half a frame is shorter than one counted beat. In a 4/4 bar of 2.0
    // with half a frame of 0.01, a gap of 0.45 passes and one of 0.5 does not. An overlap is
    // measured like a gap of the same size.
    return (halfFrame() + std::fabs(gap)) / barLength < 1.0f / static_cast<float>(countedBeats());
}

// Where a single line stands after its last chord. A pitch of 255 means none is known, and the
// range starts out inverted.
struct LineState {
    float previousEnd = -1.0f;
    int32_t low = 256;
    int32_t high = -1;
    int32_t pitch = 255;
};

bool continuationStops(const std::vector<Chord*>& list, size_t i, float barLength, const LineState& line,
                       int32_t* barNoted, int32_t lineVoice, const TranscriptionSettings& settings) {
    if (lineVoice == 255) {
        return true;
    }
    const Chord& chord = *list[i];
    if (!nearGap(chord.latestStart - line.previousEnd, barLength)) {
        return true;
    }
    // A chord that overlaps its successor belongs in a window, not in a single line.
    if (i + 1 < list.size() && chord.earliestEnd > list[i + 1]->latestStart) {
        return true;
    }
    // In pattern mode 0 the first voice of either staff runs on through leaps and new bars.
    if (settings.patternMode == 0 && (lineVoice == 0 || lineVoice == 4)) {
        return false;
    }
    // More than 7 semitones outside the range ends the line: with a high of 67, a chord at 74 goes
    // on and one at 75 stops. The test on low leaves out bounds that would fall below zero.
    if (chord.meanPitch > line.high + 7 || (line.low > 6 && chord.meanPitch < line.low - 7)) {
        return true;
    }
    const int32_t bar = barAtTime(chord.latestStart);
    // The noted bar may also move back. A starting value of 1 << 30 therefore lets the first bar
    // through and is then replaced by it.
    if (bar <= *barNoted) {
        *barNoted = bar;
        return false;
    }
    // A new bar is entered only if chords overlap later within it; a bar that stays a single line
    // to its end stops the continuation.
    for (size_t j = i + 1; j < list.size(); ++j) {
        if (barAtTime(list[j]->latestStart) != bar) {
            return true;
        }
        if (list[j - 1]->earliestEnd > list[j]->latestStart) {
            *barNoted = bar;
            return false;
        }
    }
    return true;
}

int32_t chooseStaffByContinuity(const std::vector<Chord*>& list, size_t i, int32_t voice, int32_t previousPitch,
                                const TranscriptionSettings& settings) {
    if (settings.patternMode != 0) {
        return voice;
    }
    const Chord& chord = *list[i];
    const Chord* next = i + 1 < list.size() ? list[i + 1] : nullptr;
    // The next chord is evidence only if it stands alone, that is, if it does not overlap the one
    // after it.
    const bool counts =
        next != nullptr && !(i + 2 < list.size() && next->earliestEnd > list[i + 2]->latestStart);
    const bool known = previousPitch != 255;
    int32_t result = voice;
    if (voice == 0 || voice == 1) {
        // Two chords in a row below 55 move the line to the second staff, and two above 65 move it
        // to the first. A single one is not enough.
        if (counts && next->meanPitch < 55 && chord.meanPitch < 55) {
            result = 4;
        }
        // A drop of more than 9 also changes staff: after 70, a chord at 60 goes to voice 4 while
        // one at 61 stays.
        if (known && chord.meanPitch + 9 < previousPitch) {
            result = 4;
        }
    } else if (voice == 4 || voice == 5) {
        if (counts && next->meanPitch > 65 && chord.meanPitch > 65) {
            result = 0;
        }
        if (known && previousPitch + 9 < chord.meanPitch) {
            result = 0;
        }
    }
    // A single line takes the first voice of its staff.
    if (result == 1) {
        result = 0;
    } else if (result == 5) {
        result = 4;
    }
    return result;
}

void clearUnassigned(const ChordWindow& window) {
    for (Chord* c : window) {
        // Chords that already carry a voice from another window keep it.
        if (chordHeadVoice(*c) == kVoiceUnassigned) {
            clearChord(*c);
        }
    }
}

int32_t familyVoiceCount(int32_t family) {
    return family == kSlotFamilyTwoStaves || family == kSlotFamilyTwoStavesAlternative ? 8 : 4;
}

NoteOrder notesOfChords(const std::vector<const ChordWindow*>& windows, bool byEnd) {
    // No windows give an empty order, which assignWindowRuns relies on when it has no context.
    NoteOrder order(byEnd);
    for (const ChordWindow* w : windows) {
        for (const Chord* c : *w) {
            for (uint32_t m : c->members) {
                order.add(static_cast<int32_t>(m));
            }
        }
    }
    order.sort();
    return order;
}

// Works in four stages: patterns for windows of overlapping chords, a single line carried on after
// each group of windows, leftovers placed backwards by cost, and the rest placed forwards by
// pitch. Each stage touches what the earlier ones left unassigned, so their order decides the
// result.
void assignVoicesByPitch(int32_t barHint, const NoteOrder& byStart, const NoteOrder& byEnd,
                         ChordCollection& chords, const TranscriptionSettings& settings, int32_t mode) {
    const std::vector<Chord*> list = chords.list();
    const bool twoStaves = staffCount() >= 2 && (settings.staffMode == 0 || settings.staffMode == 2);
    size_t position = 0;
    int32_t barNoted = 0;
    while (position < list.size()) {
        // Holds the latest-ending chord of each voice for this round only, so a line is never
        // carried on from windows further back.
        struct VoiceState {
            int32_t pitch = 255;
            float end = -1.0f;
        } state[8];
        barNoted = barAtTime(list[position]->latestStart);
        Windows found = collectWindows(list, position, 2, true, settings);
        if (found.position <= position) {
            break;
        }
        position = found.position;
        // The sweep found only isolated chords; they stay unassigned for the backward and forward
        // stages.
        if (found.windows.empty()) {
            continue;
        }
        std::stable_sort(found.windows.begin(), found.windows.end(), windowOrder);
        NoteOrder freshStart;
        NoteOrder freshEnd(true);
        // Voice mode 1 weighs costs against the notes of these windows alone; other modes use the
        // orders passed in.
        if (settings.voiceMode == 1) {
            std::vector<const ChordWindow*> all;
            for (const ChordWindow& w : found.windows) {
                all.push_back(&w);
            }
            freshStart = notesOfChords(all, false);
            freshEnd = notesOfChords(all, true);
        }
        const NoteOrder& costStart = settings.voiceMode == 1 ? freshStart : byStart;
        const NoteOrder& costEnd = settings.voiceMode == 1 ? freshEnd : byEnd;
        // Each window is a copy, because pruning can shorten it while the gathered windows stay
        // whole.
        for (ChordWindow window : found.windows) {
            if (window.size() > static_cast<size_t>(4 * staffCount())) {
                clearUnassigned(window);
                continue;
            }
            ChordWindow original;
            if (pruneAssignedChords(window, false, settings, &original)) {
                continue;
            }
            int32_t family = twoStaves ? kSlotFamilyTwoStaves : kSlotFamilyOneStaff;
            const float barLength = groupBarLength(window, &barHint).value;
            std::vector<int32_t> pattern;
            if (window.size() <= static_cast<size_t>(familyVoiceCount(family))) {
                pattern = choosePattern(window, barLength, costStart, costEnd, &family, settings,
                                        static_cast<int32_t>(original.size() - window.size()), mode == 1);
            }
            // Without a pattern the chords are cleared, not left unassigned, so the later stages
            // do not pick them up.
            if (pattern.empty()) {
                clearUnassigned(window);
                continue;
            }
            if ((settings.patternMode == 0 || settings.patternMode == 2) && mode == 1) {
                fixLoneVoices(window, pattern);
            }
            for (size_t i = 0; i < window.size(); ++i) {
                markChord(*window[i], pattern[i]);
                const int32_t v = pattern[i];
                // Only the four line voices are remembered, and on equal ends the chord seen first
                // stays.
                if ((v == 0 || v == 1 || v == 4 || v == 5) && window[i]->earliestEnd > state[v].end) {
                    state[v].end = window[i]->earliestEnd;
                    state[v].pitch = window[i]->meanPitch;
                }
            }
        }
        if (position >= list.size()) {
            break;
        }
        // A line goes on after the windows.
        int32_t lineVoice = 255;
        const Chord& next = *list[position];
        const float nextLength = chordBarLength(next);
        if (settings.voiceMode == 1) {
            lineVoice = 0;
        } else {
            // Starts above any pitch distance. With voice 0 at 72 and voice 4 at 50, a next chord
            // at 64 is 8 and 14 away and goes to voice 0; a tie keeps the earlier voice in
            // kLineVoices.
            int32_t bestDistance = 1 << 20;
            for (int32_t v : kLineVoices) {
                if (state[v].end < 0.0f || !nearGap(next.latestStart - state[v].end, nextLength)) {
                    continue;
                }
                const int32_t distance = std::abs(state[v].pitch - next.meanPitch);
                if (distance < bestDistance) {
                    bestDistance = distance;
                    lineVoice = v;
                }
            }
        }
        LineState line;
        // Voice 255 means no line was close enough; the guard keeps it from indexing state, and
        // continuationStops then ends the loop at once.
        line.pitch = lineVoice < 8 ? state[lineVoice].pitch : 255;
        line.previousEnd = found.latestEnd;
        line.low = found.low;
        line.high = found.high;
        while (position < list.size() &&
               !continuationStops(list, position, chordBarLength(*list[position]), line, &barNoted, lineVoice,
                                  settings)) {
            Chord& chord = *list[position];
            if (settings.voiceMode == 0) {
                // From 70 up and from 51 down the pitch alone decides the staff. In between,
                // continuity with the neighbouring chords does.
                if (chord.meanPitch >= 70) {
                    lineVoice = 0;
                } else if (chord.meanPitch <= 51) {
                    lineVoice = 4;
                } else {
                    lineVoice = chooseStaffByContinuity(list, position, lineVoice, line.pitch, settings);
                }
            }
            // A cleared chord gets no voice but still moves the line's pitch, range and end
            // forward.
            if (chordHeadVoice(chord) != kVoiceCleared) {
                markChord(chord, lineVoice);
            }
            line.pitch = chord.meanPitch;
            // The range is replaced, not widened, so the next leap is measured from this chord
            // alone.
            pitchRangeOf(chord, &line.low, &line.high);
            line.previousEnd = chord.earliestEnd;
            ++position;
        }
    }
    // What is left: backwards by the cost of the voice after it.
    bool placedBackwards = false;
    // Going backwards means that the chords after this one have already had their turn when its
    // cost is worked out.
    for (size_t k = list.size(); k-- > 0;) {
        Chord& chord = *list[k];
        if (chordHeadVoice(chord) != kVoiceUnassigned) {
            continue;
        }
        if (settings.voiceMode == 1) {
            markChord(chord, 0);
            continue;
        }
        const float length = chordBarLength(chord);
        int32_t best = -1;
        float bestCost = kCostImpossible;
        for (int32_t v : kLineVoices) {
            const float cost = voiceCostAfter(chord, v, length, byStart, settings, true, true);
            // If no voice costs less than kCostImpossible, the chord stays unassigned for the
            // forward pass.
            if (cost < bestCost) {
                bestCost = cost;
                best = v;
            }
        }
        if (best >= 0) {
            markChord(chord, best == 1 ? 0 : (best == 5 ? 4 : best));
            placedBackwards = true;
        }
    }
    // Then forwards by pitch.
    barNoted = placedBackwards ? (1 << 30) : (list.empty() ? 0 : barAtTime(list.front()->latestStart));
    int32_t previousVoice = 255;
    LineState line;
    for (size_t k = 0; k < list.size(); ++k) {
        Chord& chord = *list[k];
        if (chordHeadVoice(chord) != kVoiceUnassigned) {
            // A chord that already has a voice, or was cleared, breaks the line, so the next
            // leftover starts again from its own pitch.
            previousVoice = 255;
            continue;
        }
        int32_t voice = 0;
        if (chord.meanPitch >= 70) {
            voice = 0;
        } else if (chord.meanPitch <= 51) {
            voice = 4;
        } else {
            if (previousVoice == 255 ||
                continuationStops(list, k, chordBarLength(chord), line, &barNoted, previousVoice, settings)) {
                // Without a line to follow, 55 divides the staves. chooseStaffByContinuity may
                // still overrule this below.
                voice = chord.meanPitch < 55 ? 4 : 0;
            } else {
                voice = previousVoice;
            }
            voice = chooseStaffByContinuity(list, k, voice, line.pitch, settings);
        }
        // Each chord still unassigned is marked here, so none remains after this loop.
        markChord(chord, voice);
        previousVoice = voice;
        line.pitch = chord.meanPitch;
        pitchRangeOf(chord, &line.low, &line.high);
        line.previousEnd = chord.earliestEnd;
    }
}

bool continuesContext(const Chord& chord, const ChordWindow& context) {
    for (const Chord* c : context) {
        const Chord& earlier = c->latestStart <= chord.latestStart ? *c : chord;
        // Comparing addresses picks the other chord of the pair, whichever one starts first.
        const Chord& later = &earlier == c ? chord : *c;
        const float length = chordBarLength(earlier);
        // The gap keeps its sign, so overlapping chords count as close. Only rising too far is
        // refused: from a context chord at 60, a chord at 67 goes on and one at 68 does not.
        if ((later.latestStart - earlier.earliestEnd + halfFrame()) / length < 1.0f / static_cast<float>(countedBeats()) &&
            !(c->meanPitch + 7 < chord.meanPitch)) {
            return true;
        }
    }
    return false;
}

// Gives patterns to windows while carrying the last handled window along as context, so that
// neighbouring windows keep their voices connected. Chords that do not follow on from the context
// stay unassigned for a later pass.
void assignWindowRuns(const std::vector<Chord*>& list, bool forward, size_t minimum, bool finalPass,
                      const NoteOrder& byStart, const NoteOrder& byEnd, const TranscriptionSettings& settings,
                      int32_t mode) {
    size_t position = 0;
    ChordWindow context;
    int32_t barHint = 0;
    while (position < list.size()) {
        Windows found = collectWindows(list, position, minimum, forward, settings);
        for (ChordWindow window : found.windows) {
            // A window larger than the context starts afresh, and in the final pass each window
            // does, so there every chord of a matched window is marked.
            if (finalPass || window.size() > context.size()) {
                context.clear();
            }
            if (!context.empty()) {
                bool continues = false;
                for (const Chord* c : window) {
                    continues = continues || continuesContext(*c, context);
                }
                if (!continues) {
                    context.clear();
                }
            }
            // A window below the minimum is accepted only as a continuation of a context.
            if (context.empty() && window.size() < minimum) {
                continue;
            }
            const float barLength = groupBarLength(window, &barHint).value;
            // Has to be asked before pruning, because it concerns the whole window and also steers
            // the pruning.
            const bool connects = connectsToLowerStaff(window, barLength, byStart, byEnd);
            ChordWindow original;
            if (pruneAssignedChords(window, !connects, settings, &original)) {
                context = window;
                continue;
            }
            int32_t family = choosePatternTable(static_cast<int32_t>(window.size()), settings, connects);
            std::vector<const ChordWindow*> sources;
            // Without a context the cost orders stay empty; with one they hold the notes of both
            // windows and nothing else.
            if (!context.empty()) {
                sources = {&context, &window};
            }
            const NoteOrder freshStart = notesOfChords(sources, false);
            const NoteOrder freshEnd = notesOfChords(sources, true);
            std::vector<int32_t> pattern;
            if (window.size() <= static_cast<size_t>(familyVoiceCount(family))) {
                pattern = choosePattern(window, barLength, freshStart, freshEnd, &family, settings,
                                        static_cast<int32_t>(original.size() - window.size()), mode == 1);
            }
            if (pattern.empty()) {
                // A window without a pattern also ends the chain, as the next one would have no
                // voices to follow.
                context.clear();
                clearUnassigned(window);
                continue;
            }
            if ((settings.patternMode == 0 || settings.patternMode == 2) && mode == 1) {
                fixLoneVoices(window, pattern);
            }
            // When a pair takes voices 0 and 1 and its second chord follows the context, the first
            // is marked too, although it may not follow on by itself.
            const bool pairRule = window.size() == 2 && pattern == std::vector<int32_t>{0, 1} && !context.empty() &&
                                  continuesContext(*window[1], context);
            for (size_t i = 0; i < window.size(); ++i) {
                if (context.empty() || continuesContext(*window[i], context) || (pairRule && i == 0)) {
                    markChord(*window[i], pattern[i]);
                }
            }
            // The context is the window before pruning, so chords that already had voices still
            // link to the next one.
            context = original;
        }
        // Moves on by at least one chord, so the loop ends even if the sweep did not advance.
        position = std::max(found.position, position + 1);
    }
}

// Gathers chords into groups linked by shared bars and takes the second voice of a staff back
// where the group has no first voice there. The released chords are left to the final pass of
// assignVoicesInWindows.
void releaseLoneBottomVoices(const std::vector<Chord*>& list) {
    const float h = halfFrame();
    const int32_t staves = staffCount();
    size_t i = 0;
    while (i < list.size()) {
        // Half a frame is taken off so that an end slightly past a bar line does not draw the next
        // bar into the group.
        int32_t lastBar = barAtTime(list[i]->earliestEnd - h);
        size_t j = i;
        std::vector<Chord*> group;
        while (j < list.size() && barAtTime(list[j]->latestStart) <= lastBar) {
            // A chord that reaches into a later bar extends the group to that bar.
            lastBar = std::max(lastBar, barAtTime(list[j]->earliestEnd - h));
            group.push_back(list[j]);
            ++j;
        }
        for (int32_t s = 0; s < staves; ++s) {
            bool bottom = false;
            bool top = false;
            for (const Chord* c : group) {
                const uint8_t v = chordHeadVoice(*c);
                // Staff s owns voices from s * 4 on, so on the second staff this looks for voice 5
                // without voice 4.
                bottom = bottom || v == s * 4 + 1;
                top = top || v == s * 4;
            }
            if (!bottom || top) {
                continue;
            }
            for (Chord* c : group) {
                if (chordHeadVoice(*c) == s * 4 + 1) {
                    markOrderedNoteSetMembers(*c, kVoiceUnassigned, false);
                    // The lock value is kStaffLockUpper for the first staff and one less for the
                    // second, recording the staff the chord was released from.
                    setOrderedNoteSetMarks(*c, static_cast<uint8_t>(kStaffLockUpper - s));
                }
            }
        }
        i = std::max(j, i + 1);
    }
}

void assignVoicesInWindows(const NoteOrder& byStart, const NoteOrder& byEnd, ChordCollection& chords,
                           const TranscriptionSettings& settings, int32_t mode) {
    const std::vector<Chord*> list = chords.list();
    std::vector<Chord*> byLatestEnd = list;
    std::stable_sort(byLatestEnd.begin(), byLatestEnd.end(),
                     [](const Chord* a, const Chord* b) { return orderedNoteSetEndsBefore(*a, *b); });
    // The fullest windows come first and the smaller ones fill in around the voices they set. Each
    // size runs forward and then backward, so a context can spread both ways.
    for (size_t n : {4u, 3u, 2u}) {
        assignWindowRuns(list, true, n, false, byStart, byEnd, settings, mode);
        assignWindowRuns(byLatestEnd, false, n, false, byStart, byEnd, settings, mode);
    }
    releaseLoneBottomVoices(list);
    // Runs with a minimum of 1 after the release, so single and released chords are offered a
    // voice as well.
    assignWindowRuns(list, true, 1, true, byStart, byEnd, settings, mode);
}

}  // namespace

void markChord(Chord& chord, int32_t voice) {
    markOrderedNoteSetMembers(chord, static_cast<uint8_t>(voice), true);
}

void clearChord(Chord& chord) { resetOrderedNoteSetMembers(chord); }

void collectNotesInBars(NoteOrder& order) {
    order.clear();
    TrackBars bars;
    bars.load();
    // Without a track the limit is zero, so a note starting at zero or later is marked as beyond
    // the bars.
    const float lastEnd = bars.track >= 0 ? bars.lastEnd() : 0.0f;
    const int32_t count = currentNoteCount();
    for (int32_t i = 0; i < count; ++i) {
        NoteRecord& note = noteOf(i);
        note.setMarks[kStaffMark] = 0;
        // A note must both start before the end of the last bar and finish by it; one that runs
        // past the end is left out whole.
        if (!takesPart(note) || note.sortedStart >= lastEnd || note.sortedEnd > lastEnd) {
            note.setMarks[kVoiceMark] = kVoiceBeyondBars;
            continue;
        }
        note.setMarks[kVoiceMark] = kVoiceUnassigned;
        order.add(i);
    }
    order.sort();
}

int32_t decideStaffCount(int32_t measure, TranscriptionSettings& settings) {
    // Mode 1 is still open: a measure of 3 or more settles it as mode 2, anything less as mode 3.
    // The choice is written back into the settings, so later steps see it.
    if (settings.staffMode == 1) {
        if (measure >= 3) {
            settings.staffMode = 2;
            setStaffCount(2);
            return 2;
        }
        settings.staffMode = 3;
    }
    if (settings.staffMode == 3) {
        setStaffCount(1);
        const int32_t count = currentNoteCount();
        for (int32_t i = 0; i < count; ++i) {
            noteOf(i).setMarks[kStaffMark] = 0;
        }
        return 1;
    }
    if (measure < 2) {
        return 1;
    }
    setStaffCount(2);
    return 2;
}

void assignVoices(int32_t barHint, const NoteOrder& order, size_t first, size_t end, ChordCollection& chords,
                  const TranscriptionSettings& settings, int32_t mode) {
    if (currentNoteCount() == 0 || order.empty()) {
        return;
    }
    // Takes in all notes that take part, including any that the given order lacks, so costs by end
    // also see notes outside it.
    NoteOrder byEnd(true);
    const int32_t count = currentNoteCount();
    for (int32_t i = 0; i < count; ++i) {
        if (takesPart(noteOf(i))) {
            byEnd.add(i);
        }
    }
    byEnd.sort();
    if (settings.voiceMode == 2) {
        assignVoicesInWindows(order, byEnd, chords, settings, mode);
    } else {
        assignVoicesByPitch(barHint, order, byEnd, chords, settings, mode);
    }
    finishStaffVoices(order, first, end);
}

void finishStaffVoices(const NoteOrder& order, size_t first, size_t end) {
    // Dropping to one staff first lets the outcome decide: the count rises to two only if a note
    // in the range has a voice on the second staff. That rise also empties the second note list.
    setStaffCount(1);
    end = std::min(end, order.size());
    for (size_t p = first; p < end; ++p) {
        NoteRecord& note = noteOf(order[p]);
        if (!takesPart(note)) {
            continue;
        }
        note.setMarks[kStaffMark] = 0;
        const uint8_t voice = note.setMarks[kVoiceMark];
        // Voice 5 becomes voice 1 on the second staff. Values above 253 are kept as they are.
        if (voice >= 4 && voice <= 253) {
            note.setMarks[kStaffMark] = 1;
            note.setMarks[kVoiceMark] = static_cast<uint8_t>(voice - 4);
            setStaffCount(2);
        }
    }
}

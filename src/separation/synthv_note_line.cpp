// The note line of one layer for a Synthesizer V track: one time cursor
// follows the clearly loudest note, a new sung note is cut wherever the line
// moves to another note, and every analysis frame adds a pitch and a
// loudness point. Also the blick conversion and the lyric words.
#include <algorithm>
#include <cmath>
#include <random>
#include <unordered_map>
#include <vector>

#include "document/bars.h"
#include "document/edit_hooks.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/note_rebuild.h"
#include "document/track_store.h"
#include "separation/synthv.h"
#include "utils/utils.h"

namespace {

// A take-over needs more than 3 dB: 10^(3/20).
constexpr float kTakeOverFactor = 1.4125376f;
constexpr float kTakeOverWindow = 0.05f;
// A longer run of letters is not dropped: the cut word ends here and the remaining letters become
// the next word.
constexpr int32_t kMaxWordLetters = 63;

std::vector<char> gLyricsText;
bool gLyricsLoaded = false;
// Index into gLyricsText of the next character to read. It may equal the text's size, which
// nextLyricWord treats as a wrap to the start.
size_t gLyricsPosition = 0;
std::minstd_rand gLyricsRandom{std::random_device{}()};

// Sounding bodies built for the line, by note index.
std::unordered_map<uint32_t, NoteBody*> gWorkingBodies;

// Everything else separates words, so an apostrophe splits "don't" into "don" and "t", and the
// bytes of a UTF-8 accented letter end a word too.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads the file once. A failure leaves gLyricsLoaded false, so the next call tries again, while
// an empty file counts as loaded.
bool loadLyricsText() {
    if (gLyricsLoaded) {
        return true;
    }
    char16_t path[kMaxPath];
    if (!resourcePath(path, u"Lyrics.txt")) {
        return false;
    }
    FILE* file = openFile(path, kOpenRead, true, 0);
    if (file == nullptr) {
        return false;
    }
    const uint32_t size = fileSize(file);
    bool ok = size != 0xFFFFFFFFu;
    std::vector<char> text(ok ? size : 0);
    if (ok && size > 0) {
        ok = readBytes(file, text.data(), size) == 0;
    }
    (void)closeFile(file);
    if (!ok) {
        return false;
    }
    // The shared text is replaced only after a complete read, so a failed one leaves it as it was.
    gLyricsText = std::move(text);
    gLyricsLoaded = true;
    return true;
}

bool lyricsHaveLetters() {
    return std::any_of(gLyricsText.begin(), gLyricsText.end(), isAsciiLetter);
}

bool notePitched(const NoteRecord& note) {
    return note.body != nullptr && !note.body->isSingleValue();
}

// Only the first layer slot decides. A note without a body, or with a single-value body, is on no
// layer.
bool onLayer(const NoteRecord& note, uint16_t layerType) {
    return notePitched(note) && note.body->layerTypeSlots[0].type == layerType;
}

void retime(NoteRecord& note, int32_t track) {
    if (gDocumentEditHooks.retimeNote != nullptr) {
        int32_t cache = -1;
        gDocumentEditHooks.retimeNote(&note, track, &cache);
    }
}

// The note's sounding body (built once per line), else its analysed body.
const NoteBody* workingBody(NoteRecord& note, uint32_t index, int32_t track) {
    // A null entry means that an earlier rebuild gave no body. It is kept so that the rebuild is
    // not tried again for every frame.
    const auto found = gWorkingBodies.find(index);
    if (found != gWorkingBodies.end()) {
        return found->second != nullptr ? found->second : note.body;
    }
    NoteBody* sounding = nullptr;
    if (!rebuildNoteAfterEdit(note.body, &sounding, &note, track, kRebuildNoSynthesis, false,
                              nullptr, 0.0f, 0, -1.0f, -1.0f)) {
        if (sounding != nullptr) {
            deleteNoteBody(sounding);
        }
        sounding = nullptr;
    }
    gWorkingBodies[index] = sounding;
    return sounding != nullptr ? sounding : note.body;
}

// The cast truncates toward zero, so a time 0.025 s after the start gives frame 2 at a 0.01 s
// period, and a time less than one period before the start still gives frame 0. A missing period
// counts as 0.01 s, as in periodOf.
int32_t frameAt(float t, float start, const NoteBody* body) {
    const float period = body->framePeriod > 0.0f ? body->framePeriod : 0.01f;
    return static_cast<int32_t>((t - start) / period);
}

float periodOf(const NoteBody* body) { return body->framePeriod > 0.0f ? body->framePeriod : 0.01f; }

int32_t roundedPitch(float pitch) { return static_cast<int32_t>(std::lround(pitch)); }

struct OpenNote {
    bool open = false;
    float start = 0.0f;
    SvpJson object;
};

// Starts a new note object at the cursor and takes the next lyric word for it. The duration stays
// 0 until buildNoteLine closes the note and either stores or drops it.
void openNote(OpenNote& open, float t, const NoteRecord& note, uint16_t layerType, int32_t track,
              int64_t lastEnd) {
    int64_t onset = secondsToBlicks(t, track);
    // A gap shorter than a 128th is closed by starting right at the previous end. The difference
    // is negative when the onset lies before that end, so this also keeps stored notes from
    // overlapping.
    if (onset - lastEnd < kBlicksPer128th) {
        onset = lastEnd;
    }
    open.open = true;
    open.start = t;
    open.object = SvpJson::object();
    open.object["onset"] = onset;
    open.object["duration"] = 0;
    open.object["lyrics"] = nextLyricWord(layerType);
    open.object["phonemes"] = "";
    open.object["pitch"] = roundedPitch(note.pitch);
    open.object["attributes"] = SvpJson::object();
}

}  // namespace

// Turns seconds into blicks by way of the bar position, at 705600000 blicks per quarter note. One
// bar of 6/8 gives 6 * 705600000 * 4 / 8 = 2116800000, which is three quarters. An unresolved
// track uses the default time signature, and a non-positive signature counts as 4/4.
int64_t secondsToBlicks(float seconds, int32_t track) {
    float b = timeToBarPosition(seconds, track);
    // Written as a negated test so that NaN becomes 0 as well as negative positions.
    if (!(b > 0.0f)) {
        b = 0.0f;
    }
    int32_t numerator = gDefaultTimeSignature[0];
    int32_t denominator = gDefaultTimeSignature[1];
    const int32_t t = resolveTrack(track);
    if (t >= 0) {
        numerator = gTracks[t].timeSigNumerator;
        denominator = gTracks[t].timeSigDenominator;
    }
    if (numerator <= 0 || denominator <= 0) {
        numerator = 4;
        denominator = 4;
    }
    const double x = static_cast<double>(numerator) * static_cast<double>(b) * 705600000.0;
    // The cap of 2.25e18 keeps the multiplication by 4 on the next line within int64_t.
    const auto whole = static_cast<int64_t>(std::min(x, 9.0e18 / 4.0));
    return whole * 4 / denominator;
}

// With reference 440, a frequency of 440 gives 12 * log2(32) + 9 = 69, and 880 gives 81. The
// result keeps its fraction.
float frequencyToMidiPitch(double frequency, double reference) {
    return static_cast<float>(12.0 * std::log2(32.0 * frequency / reference) + 9.0);
}

// Adds the amplitudes of all layers of all harmonics at one frame, counted from the start of the
// body's arrays. A frame outside the body gives 0, and harmonics without arrays are passed over.
float noteAmplitudeAtFrame(const NoteBody* body, int32_t frame) {
    const int32_t n = body->frameCount();
    if (frame < 0 || frame >= n) {
        return 0.0f;
    }
    float sum = 0.0f;
    for (int32_t h = 0; h < body->harmonicCount && h < kMaxHarmonics; ++h) {
        const HarmonicArrays* arrays = body->harmonics[h];
        if (arrays == nullptr || arrays->amplitudes == nullptr) {
            continue;
        }
        for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
            // The array holds one layer after another, n frames each, so layer k begins at k * n.
            sum += static_cast<float>(arrays->amplitudes[k * n + frame]);
        }
    }
    return sum;
}

// The window is rounded to whole frames, so 0.05 s at a 0.01 s period is 5 frames. It is then
// clipped to the body and the sum divided by the frames left: from frame 98 of 100, only two are
// averaged. No overlap gives 0.
float meanNoteAmplitude(const NoteBody* body, int32_t frame, float seconds) {
    const int32_t count = static_cast<int32_t>(seconds / periodOf(body) + 0.5f);
    const int32_t first = std::max(frame, 0);
    const int32_t end = std::min(frame + count, body->frameCount());
    if (end <= first) {
        return 0.0f;
    }
    float sum = 0.0f;
    for (int32_t f = first; f < end; ++f) {
        sum += noteAmplitudeAtFrame(body, f);
    }
    return sum / static_cast<float>(end - first);
}

// The map owns these bodies, so a pointer obtained from workingBody must not be used after this
// call.
void discardWorkingBodies() {
    for (auto& [index, body] : gWorkingBodies) {
        if (body != nullptr) {
            clearNoteBody(body);
            deleteNoteBody(body);
        }
    }
    gWorkingBodies.clear();
}

// Walks the group's notes with a cursor t that only moves forward. At each frame the current note
// is compared with the others sounding at t; a clearly louder one takes over, which closes the
// open note and opens another at the same time. The list must be ordered by start time, because
// the scan stops at the first later note that has not begun. instantMode must point to a flag the
// caller has set to true, since it is only ever cleared here.
void buildNoteLine(int32_t track, uint16_t layerType, const NoteGroupNode* list, SvpJson& notes,
                   SvpJson& pitchDelta, SvpJson& loudness, bool* instantMode) {
    // Sounding bodies are built anew from the current bodies and effects.
    discardWorkingBodies();
    // This also loads the lyric text. nextLyricWord never loads it itself and would fall back to
    // the default syllables.
    startLyricsAtRandomLine();
    const int32_t t0 = resolveTrack(track);
    if (t0 < 0 || list == nullptr) {
        return;
    }
    NoteList& noteList = gTracks[t0].noteLists[0];
    const auto noteAt = [&](uint32_t position) -> NoteRecord* {
        const uint32_t index = list->noteIndices[position];
        // An index beyond the track's notes gives null, which callers treat as a note to pass
        // over.
        return index < noteList.count ? &noteList.notes[index] : nullptr;
    };
    const uint32_t count = list->noteCount;
    float t = 0.0f;
    int64_t lastEnd = 0;
    uint32_t scanStart = 0;
    OpenNote open;
    for (uint32_t i = 0; i < count; ++i) {
        NoteRecord* note = noteAt(i);
        if (note == nullptr || !onLayer(*note, layerType)) {
            continue;
        }
        retime(*note, t0);
        const NoteBody* body = workingBody(*note, list->noteIndices[i], t0);
        // The cursor never goes back. A note that began earlier joins at its frame for t, and one
        // that is already over has no frames left, so the loop below does not run for it.
        t = std::max(t, note->effectiveStart);
        openNote(open, t, *note, layerType, t0, lastEnd);
        int32_t f = frameAt(t, note->effectiveStart, body);
        while (f < body->frameCount()) {
            float best = -1.0f;
            bool earlierFound = false;
            uint32_t earlier = 0;
            uint32_t chosen = i;
            int32_t chosenFrame = f;
            for (uint32_t j = scanStart; j < count; ++j) {
                if (j == i) {
                    continue;
                }
                NoteRecord* other = noteAt(j);
                if (other == nullptr || !onLayer(*other, layerType)) {
                    continue;
                }
                // Later notes start no earlier than this one, so none of them can be sounding at t
                // yet.
                if (other->effectiveStart >= t && j > i) {
                    break;
                }
                // Remembers the first earlier note still sounding, as the line may return to it.
                // It becomes the next scan's starting point, because notes before it that have
                // ended cannot sound again as t grows.
                if (other->effectiveStart < t && other->effectiveEnd > t && !earlierFound && j < i) {
                    earlierFound = true;
                    earlier = j;
                }
                // A candidate must last more than 0.05 s beyond the cursor, so the line does not
                // jump to a note that is about to end.
                if (other->effectiveStart <= t && other->effectiveEnd > t + kTakeOverWindow) {
                    retime(*other, t0);
                    const NoteBody* body2 = workingBody(*other, list->noteIndices[j], t0);
                    const int32_t f2 = frameAt(t, other->effectiveStart, body2);
                    const float a = meanNoteAmplitude(body2, f2, kTakeOverWindow);
                    // The current note's level is worked out only once a rival exists; -1 marks it
                    // as not yet computed.
                    if (best < 0.0f) {
                        best = meanNoteAmplitude(body, f, kTakeOverWindow);
                    }
                    // After a win the bar rises to the winner's level. With the current note at
                    // 1000, a rival at 1500 passes 1412.5 and is chosen, but a further one at 2000
                    // fails because it would need more than 2118.8.
                    if (a > kTakeOverFactor * best) {
                        best = a;
                        chosen = j;
                        chosenFrame = f2;
                    }
                }
            }
            scanStart = earlierFound ? earlier : i;
            const float period = periodOf(body);
            // A note is closed either when another takes over or at its own last frame.
            if (chosen != i || f == body->frameCount() - 1) {
                // On a take-over the note ends exactly at t, where the next one opens, so the two
                // meet without a gap. Otherwise the last frame is included, but not past the
                // note's effective end.
                float end = chosen == i ? std::min(t + period, note->effectiveEnd) : t;
                end = std::max(end, open.start);
                const int64_t onset = open.object["onset"].get<int64_t>();
                // Measured from the stored onset, which openNote may have moved to the previous
                // end. If nothing remains, the note is dropped and lastEnd stays unchanged.
                int64_t duration = secondsToBlicks(end, t0) - onset;
                if (duration > 0) {
                    open.object["duration"] = duration;
                    notes.push_back(open.object);
                    lastEnd = onset + duration;
                }
                if (chosen != i) {
                    // This moves the outer loop's index too, possibly backwards. When the chosen
                    // note runs out, the walk continues with the note after it, and the cursor
                    // keeps finished notes from being written again.
                    i = chosen;
                    note = noteAt(i);
                    body = workingBody(*note, list->noteIndices[i], t0);
                    openNote(open, t, *note, layerType, t0, lastEnd);
                    f = chosenFrame;
                }
            }
            // After a take-over the frame belongs to the new body and may lie outside it, in which
            // case no points are added.
            if (f >= 0 && f < body->frameCount()) {
                // frequencyAtFrame is given the frame offset by firstFrame, while the amplitude
                // lookup below counts from 0.
                const float m = frequencyToMidiPitch(body->frequencyAtFrame(f + body->firstFrame), 440.0);
                const float p = note->pitch;
                const int64_t position = secondsToBlicks(t, t0);
                pitchDelta.push_back(position);
                // The deviation in cents from the rounded pitch that openNote stored, so both must
                // round alike. A note at 60.3 is stored as 60, and a frame at 60.25 adds 25.
                pitchDelta.push_back((m - static_cast<float>(roundedPitch(p))) * 100.0f);
                const float level = noteAmplitudeAtFrame(body, f) / 32767.0f;
                loudness.push_back(position);
                // A level of 0.1 gives -20 + 5 = -15. Silence has no logarithm and gets the fixed
                // floor of -188.
                loudness.push_back(level > 0.0f ? 20.0f * std::log10(level) + 5.0f : -188.0f);
                // Compares with the unrounded note pitch. The negated test also clears the flag
                // when the difference is NaN.
                if (*instantMode && !(std::fabs(m - p) < 0.01f)) {
                    *instantMode = false;
                }
            }
            t += period;
            ++f;
        }
        open.open = false;
    }
    discardWorkingBodies();
}

// ---------------------------------------------------------------------------
// Lyric words
// ---------------------------------------------------------------------------

int32_t nextLyricsRandom() { return static_cast<int32_t>(gLyricsRandom() % 32768u); }

void seedLyricsRandom(uint32_t seed) { gLyricsRandom.seed(seed); }

// A null text empties the store and marks it as not loaded, so the next line start reads the file
// again. A non-null text of size 0 counts as loaded and leads to the default syllables.
void setLyricsText(const char* text, size_t size) {
    gLyricsText.assign(text, text == nullptr ? text : text + size);
    gLyricsLoaded = text != nullptr;
    gLyricsPosition = 0;
}

size_t lyricsPosition() { return gLyricsPosition; }

void startLyricsAtRandomLine() {
    if (!loadLyricsText()) {
        return;
    }
    const size_t size = gLyricsText.size();
    const auto r = static_cast<size_t>(nextLyricsRandom());
    // Picks a point within the first nine tenths. For 1000 characters and r = 16384, that is 16384
    // * 900 / 32767 = 450.
    gLyricsPosition = r * (size * 9 / 10) / 32767;
    if (gLyricsPosition < size) {
        const auto feed = std::find(gLyricsText.begin() + static_cast<std::ptrdiff_t>(gLyricsPosition),
                                    gLyricsText.end(), '\n');
        // Moves on to just after the next line feed so that a line is not entered midway. Without
        // one the position becomes the size, and nextLyricWord wraps to the start.
        gLyricsPosition = feed == gLyricsText.end()
                              ? size
                              : static_cast<size_t>(feed - gLyricsText.begin()) + 1;
    }
}

std::string nextLyricWord(uint16_t layerType) {
    // A text without letters would never give a word: the syllable instead.
    if (!gLyricsLoaded || !lyricsHaveLetters()) {
        return defaultLyricForLayerType(layerType);
    }
    const size_t size = gLyricsText.size();
    if (gLyricsPosition >= size) {
        gLyricsPosition = 0;
    }
    // The check for letters above guarantees that this wrapping search ends.
    while (!isAsciiLetter(gLyricsText[gLyricsPosition])) {
        if (++gLyricsPosition >= size) {
            gLyricsPosition = 0;
        }
    }
    std::string word;
    // A word does not continue across the end of the text. The position stays just behind the
    // word, so "Hey, you" gives "Hey" and then "you".
    while (gLyricsPosition < size && isAsciiLetter(gLyricsText[gLyricsPosition]) &&
           static_cast<int32_t>(word.size()) < kMaxWordLetters) {
        word += gLyricsText[gLyricsPosition++];
    }
    return word;
}

const char* defaultLyricForLayerType(uint16_t layerType) {
    switch (layerType) {
        case 1: return "La";
        case 3: return "De";
        case 4: return "Wow";
        case 7: return "Bow";
        case 45: return "Oo";
        default: return "Ba";
    }
}

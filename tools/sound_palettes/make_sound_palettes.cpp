// Makes the program's twelve sound palettes and eight loop palettes from
// sounds of our own choosing: every sample is played by Debian's fluidsynth
// with the FluidR3 General MIDI sound font, analysed by our analysis into
// notes, grouped (one audio group per sample, its played pitch leading) and
// written by our document writer as "<out>/Sound Palettes/<name>.zel" and
// "<out>/Loops/<name>.zel", a cut per sound.
//
//   make_sound_palettes <output folder> [<work folder>]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../fluidsynth_render.h"
#include "analysis/analysis.h"
#include "analysis/analysis_internal.h"
#include "analysis/analysis_pool.h"
#include "document/audio_groups.h"
#include "document/document_file.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "editing/editing.h"
#include "editing/instrument_sounds.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {

// Builds palette documents from the descriptions in palettes(), one at a time, through the
// program's global state. For each palette main clears that state, creates a document and adds a
// cut for each sound; analyseSound then turns the sound into MIDI, renders it, runs the analysis
// into the cut's slot and replaces the groups found there by one for each sample. The finished
// document is saved before the next palette clears everything again. Environment, folders and
// hooks have to be set up before the first document, and the first failure ends the run.
constexpr uint8_t kDrums = 255;   // the General MIDI drum kit (channel 10)
// Analysis modes of the worker's instrument kinds.
constexpr uint16_t kKindSingleNotes = 0x0001;   // one voice
// Used for the drum sounds, whose keys select an instrument and not a pitch.
constexpr uint16_t kKindUnpitched = 0x0000;
// Both the event times and the file header use this value; they have to agree or the tempo would
// be wrong.
constexpr uint16_t kTicksPerBeat = 480;
// Also bounds the search for a sample's notes in analyseSound, so shortening it brings
// neighbouring samples' windows closer together.
constexpr double kGap = 0.6;      // silence after each sample, seconds

// One sample of a sound: a note of the program (or a drum key) at a time.
struct Hit {
    int32_t key;
    double beat;     // start, in beats at the sound's tempo
    double beats;    // length
};

// One sound of a palette (a cut); groups: the samples, each one group.
struct Sound {
    const char16_t* name;
    uint8_t program;                 // General MIDI program 0-127, or kDrums
    // Each inner list becomes one audio group, so hits that belong together, like a whole drum
    // loop, share a list.
    std::vector<std::vector<Hit>> samples;
    double tempo = 60.0;             // beats per minute (one beat = one second by default)
    uint16_t mode = kKindSingleNotes;
};

struct Palette {
    const char16_t* name;
    // Only chooses the output folder; the sounds are handled alike.
    bool loop;
    std::vector<Sound> sounds;
};

// A multi-sampled instrument: notes from low to high every step semitones,
// each `seconds` long, one after another.
Sound multiSampled(const char16_t* name, uint8_t program, int32_t low, int32_t high, int32_t step,
                   double seconds) {
    // The default tempo of 60 stays in force, so beats and seconds are the same number here.
    Sound sound{name, program, {}};
    double at = 0.5;
    // step must be positive, or the loop would not end. The high key is included only if the steps
    // land on it: the piano's 36 to 96 by 5 gives 13 samples.
    for (int32_t key = low; key <= high; key += step) {
        sound.samples.push_back({{key, at, seconds}});
        // For the piano, with 1.2 seconds a note, the starts are 0.5, 2.3, 4.1 and so on.
        at += seconds + kGap;
    }
    return sound;
}

Sound oneShot(const char16_t* name, uint8_t program, int32_t key, double seconds) {
    Sound sound{name, program, {{{key, 0.5, seconds}}}};
    // Drum keys carry no pitch to follow, so the analysis mode set by default for a single voice
    // is replaced.
    if (program == kDrums) {
        sound.mode = kKindUnpitched;
    }
    return sound;
}

// A kit: one hit of each key, a group each.
Sound kit(const char16_t* name, std::initializer_list<int32_t> keys) {
    Sound sound{name, kDrums, {}};
    sound.mode = kKindUnpitched;
    double at = 0.5;
    for (int32_t key : keys) {
        // Starts lie 1.1 seconds apart, at 0.5, 1.6, 2.7, and each hit gets its own list and so
        // its own group.
        sound.samples.push_back({{key, at, 0.5}});
        at += 0.5 + kGap;
    }
    return sound;
}

// A two-bar drum loop at the tempo: the kick, snare and hat keys on the
// sixteenths marked in the patterns (16 steps a bar, both bars alike).
Sound drumLoop(const char16_t* name, double tempo, const char* kick, const char* snare, const char* hat,
               int32_t kickKey = 36, int32_t snareKey = 38, int32_t hatKey = 42) {
    // The inner braces create one empty sample, which the loop below fills through samples[0]; all
    // the hits therefore end up in a single group.
    Sound sound{name, kDrums, {{}}, tempo};
    sound.mode = kKindUnpitched;
    // The lead is converted because hits are placed in beats: at 120 beats per minute it is 1
    // beat, at 80 about 0.67.
    const double lead = 0.5 * tempo / 60.0;   // half a second in beats
    for (int32_t bar = 0; bar < 2; ++bar) {
        for (int32_t step = 0; step < 16; ++step) {
            // Sixteen quarter-beat steps make a bar of 4 beats. At tempo 120, step 4 of the second
            // bar falls on 1 + 4 + 1 = 6 beats, or 3 seconds.
            const double beat = lead + bar * 4.0 + step * 0.25;
            // Anything but x is a rest. Each pattern must have at least 16 characters, since the
            // index runs up to 15 without a length check.
            if (kick[step] == 'x') {
                sound.samples[0].push_back({kickKey, beat, 0.25});
            }
            if (snare[step] == 'x') {
                sound.samples[0].push_back({snareKey, beat, 0.25});
            }
            if (hat[step] == 'x') {
                sound.samples[0].push_back({hatKey, beat, 0.25});
            }
        }
    }
    return sound;
}

// A palette's name is used both as the document's name and as the file name, so it must not
// contain a path separator.
std::vector<Palette> palettes() {
    return {
        {u"#Virtual Instruments#", false,
         {multiSampled(u"Piano", 0, 36, 96, 5, 1.2), multiSampled(u"Bass", 33, 28, 60, 4, 1.0),
          multiSampled(u"Tubular Bells", 14, 60, 84, 6, 1.5), multiSampled(u"Cimbalom", 15, 48, 84, 6, 1.0),
          multiSampled(u"Mellotron Vox", 52, 48, 72, 6, 1.0), multiSampled(u"Synthetic", 81, 48, 72, 6, 0.8),
          multiSampled(u"AlienVoice", 54, 48, 72, 12, 1.0)}},
        {u"#Guitars#", false,
         {multiSampled(u"LesPaul", 29, 40, 76, 6, 1.0), multiSampled(u"Acoustic Guitar", 25, 40, 76, 6, 1.2)}},
        {u"#Instrument One Shots#", false,
         {oneShot(u"Trumpet Stab", 56, 67, 0.6), oneShot(u"Violin Pluck", 45, 69, 0.6),
          oneShot(u"Orchestra Hit", 55, 60, 0.8)}},
        {u"#Classic#", false,
         {multiSampled(u"Organ", 19, 48, 72, 6, 1.0), multiSampled(u"Flute", 73, 60, 84, 6, 1.0)}},
        {u"#Kicks#", false, {oneShot(u"TubeKick", kDrums, 36, 0.5), oneShot(u"TubeSubKick", kDrums, 35, 0.5)}},
        {u"#Snares#", false, {oneShot(u"Tube808Snare", kDrums, 38, 0.5), oneShot(u"Side Stick", kDrums, 37, 0.4)}},
        {u"#Toms#", false, {oneShot(u"Tom", kDrums, 45, 0.6), oneShot(u"High Tom", kDrums, 50, 0.6)}},
        {u"#Hi-hats & Cymbals#", false,
         {oneShot(u"Hi Hat - Closed", kDrums, 42, 0.3), oneShot(u"Tube808HiHat", kDrums, 44, 0.3),
          oneShot(u"Hi Hat - Open", kDrums, 46, 0.8), oneShot(u"Tube808Cymbal", kDrums, 49, 1.5)}},
        {u"#Claps#", false, {oneShot(u"Hand Clap", kDrums, 39, 0.4)}},
        {u"#Classic Drum Kit#", false, {kit(u"Classic Kit", {36, 38, 42, 46, 45, 49})}},
        {u"#Percussion One Shots#", false,
         {oneShot(u"Cowbell", kDrums, 56, 0.4), oneShot(u"Tambourine", kDrums, 54, 0.5),
          oneShot(u"Claves", kDrums, 75, 0.3)}},
        {u"#SFX One Shots#", false, {oneShot(u"Seashore", 122, 60, 1.5), oneShot(u"Bird Tweet", 123, 72, 1.0)}},
        {u"]Downtempo & Ambient[", true,
         {drumLoop(u"80_Downtempo_Beat", 80, "x.......x.x.....", "....x.......x...", "x.x.x.x.x.x.x.x.")}},
        {u"]Drum & Bass[", true,
         {drumLoop(u"170_Rolling_Break", 170, "x.........x.....", "....x.......x...", "x.x.x.x.x.x.x.x.")}},
        {u"]Hip Hop[", true,
         {drumLoop(u"90_Boom_Bap", 90, "x......xx.......", "....x.......x...", "x.x.x.x.x.x.x.x.")}},
        {u"]House & Techno[", true,
         {drumLoop(u"124_Four_On_The_Floor", 124, "x...x...x...x...", "....x.......x...", "..x...x...x...x.",
                   36, 39, 46)}},
        {u"]Reggae Dub[", true,
         {drumLoop(u"75_One_Drop", 75, "........x.......", "........x.......", "x.x.x.x.x.x.x.x.", 36, 37)}},
        {u"]Rock & Pop[", true,
         {drumLoop(u"120_Rock_Beat", 120, "x.......x.x.....", "....x.......x...", "x.x.x.x.x.x.x.x.")}},
        {u"]Soul Jazz Funk Disco[", true,
         {drumLoop(u"110_Funk_Groove", 110, "x..x......x..x..", "....x..x....x...", "xxxxxxxxxxxxxxxx")}},
        {u"]World Music[", true,
         {drumLoop(u"100_Bongo_Groove", 100, "x.....x...x.....", "...x.....x...x..", "x.x.x.x.x.x.x.x.", 61, 60,
                   70)}},
    };
}

// The second number in each event ranks it at its tick: 0 for note-offs, 1 for set-up, 2 for
// note-ons, 3 for the end. This matters in the funk loop, where each hat's note-off falls on the
// tick of the next hit of the same key.
std::vector<uint8_t> midiOf(const Sound& sound) {
    using fluidsynth_render::MidiEvent;
    std::vector<MidiEvent> events;
    // Microseconds per beat, rounded: 124 beats per minute gives 483871. The event has room for
    // three bytes, which limits tempos to about 3.6 beats per minute and above.
    const auto perBeat = static_cast<uint32_t>(60000000.0 / sound.tempo + 0.5);
    events.push_back({0, 1, {0xFF, 0x51, 0x03, static_cast<uint8_t>(perBeat >> 16), static_cast<uint8_t>(perBeat >> 8),
                             static_cast<uint8_t>(perBeat)}});
    // Channels count from 0 in the message bytes, so 9 is the drum channel; it needs no program
    // change.
    const uint8_t channel = sound.program == kDrums ? 9 : 0;
    if (sound.program != kDrums) {
        events.push_back({0, 1, {0xC0, sound.program}});
    }
    uint32_t last = 0;
    for (const auto& sample : sound.samples) {
        for (const Hit& hit : sample) {
            // Adding 0.5 before the cast rounds to the nearest tick, so a start at beat 2.3
            // becomes tick 1104.
            const auto on = static_cast<uint32_t>(hit.beat * kTicksPerBeat + 0.5);
            const auto off = static_cast<uint32_t>((hit.beat + hit.beats) * kTicksPerBeat + 0.5);
            const auto key = static_cast<uint8_t>(hit.key);
            events.push_back({on, 2, {static_cast<uint8_t>(0x90 | channel), key, 100}});
            events.push_back({off, 0, {static_cast<uint8_t>(0x80 | channel), key, 0}});
            last = std::max(last, off);
        }
    }
    // Leaves one beat after the last note-off before the track ends, to give the sound time to
    // fade.
    events.push_back({last + kTicksPerBeat, 3, {0xFF, 0x2F, 0x00}});
    return fluidsynth_render::formatZeroFile(kTicksPerBeat, fluidsynth_render::trackOfEvents(events));
}

// The notes of the slot whose start lies in [from, to).
std::vector<uint32_t> notesIn(int32_t slot, double from, double to) {
    // Collects indices, not pointers, so the result is good only as long as the note list is not
    // reordered. Entries without a body are passed over.
    std::vector<uint32_t> found;
    const NoteList& list = gTracks[slot].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        if (list.notes[i].body != nullptr && list.notes[i].start >= from && list.notes[i].start < to) {
            found.push_back(i);
        }
    }
    return found;
}

// Members are stored in the order given, and the caller puts the leading note first. If memory
// runs out, the notes simply stay ungrouped.
void addGroup(int32_t slot, int32_t id, const std::vector<uint32_t>& members) {
    auto* group = static_cast<AudioGroup*>(std::calloc(1, sizeof(AudioGroup)));
    // Asks for at least one entry, because malloc(0) may return null and would look like a
    // failure.
    auto* entries = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * std::max<size_t>(members.size(), 1)));
    if (group == nullptr || entries == nullptr) {
        std::free(group);
        std::free(entries);
        return;
    }
    group->id = id;
    group->members = entries;
    for (uint32_t m : members) {
        // Counting from 0 works because calloc cleared the group, which also leaves its next
        // pointer null as the list's end.
        group->members[group->memberCount++] = m;
        gTracks[slot].noteLists[0].notes[m].audioGroupId = id;
        gTracks[slot].noteLists[0].notes[m].audioGroup = group;
    }
    // Walking the address of each link, not the group itself, lets an empty list and a filled one
    // be extended by the same assignment, and keeps the groups in sample order.
    AudioGroup** link = &gTracks[slot].audioGroups;
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    *link = group;
    // Comes last, since the bounds depend on the complete member list.
    recomputeAudioGroupBounds(gTracks[slot], group, true);
}

// Analyses the sound's render into the slot and groups its samples.
bool analyseSound(const Sound& sound, int32_t slot, const std::string& work) {
    const std::string midi = work + "/sound.mid";
    const std::string wave = work + "/sound.wav";
    // Both files are reused for each sound. Without this removal, a failed render could leave the
    // previous sound's wave to be analysed in its place.
    std::filesystem::remove(wave);
    if (!fluidsynth_render::writeFile(midi, midiOf(sound))) {
        std::fprintf(stderr, "the sound's MIDI file could not be written\n");
        return false;
    }
    // A render can fail once on a loaded machine; it is tried again.
    bool rendered = false;
    for (int attempt = 0; attempt < 3 && !rendered; ++attempt) {
        rendered = fluidsynth_render::renderMidiFile(midi, wave, {44100, "0.6", true});
    }
    if (!rendered) {
        std::fprintf(stderr, "fluidsynth could not render a sound\n");
        return false;
    }
    // The analysis takes its target slot and mode from globals, so both are set before the run
    // starts.
    gCurrentTrack = slot;
    gAnalysisPolyphony = sound.mode;
    const std::u16string path = utf8ToUtf16(wave);
    // The wait is reached only if the run did start; either failure abandons the sound.
    if (!startAnalysisRun(path.c_str(), 0.0, false) || !waitForAnalysisRunEnd(600000)) {
        std::fprintf(stderr, "the analysis failed\n");
        return false;
    }
    // Removes the groups already on the track, so that only the groups made below remain.
    clearAllAudioGroups(gTracks[slot]);
    // Notes are searched by time in seconds while hits are stored in beats.
    const double secondsPerBeat = 60.0 / sound.tempo;
    int32_t id = kFirstAudioGroupId;
    for (const auto& sample : sound.samples) {
        // Starts above any real time so that the first hit always lowers it.
        double from = 1e9;
        double to = 0.0;
        for (const Hit& hit : sample) {
            from = std::min(from, hit.beat * secondsPerBeat);
            to = std::max(to, (hit.beat + hit.beats) * secondsPerBeat);
        }
        // The window opens 0.08 seconds early and closes 0.5 after the sample. For the piano's
        // first note, 0.5 to 1.7, it is 0.42 to 2.2, and the next opens at 2.22, so no note falls
        // into two groups.
        std::vector<uint32_t> members = notesIn(slot, from - 0.08, to + kGap - 0.1);
        // A sample in which no note was found gets no group and uses up no id.
        if (members.empty()) {
            continue;
        }
        // The note nearest the played pitch leads (a single key: that key).
        const NoteList& list = gTracks[slot].noteLists[0];
        // With several hits in a sample there is no one pitch to compare with, and -1 switches
        // that test off.
        const int32_t played = sample.size() == 1 ? sample[0].key : -1;
        // Pitched notes come before unpitched ones. With a known key the nearest pitch wins: for
        // key 60, a note at 60.1 precedes its octave at 72. In the other cases the higher level
        // comes first, and ties keep their order.
        std::stable_sort(members.begin(), members.end(), [&](uint32_t a, uint32_t b) {
            const bool pa = !isUnpitchedBody(list.notes[a].body);
            const bool pb = !isUnpitchedBody(list.notes[b].body);
            if (pa != pb) {
                return pa;
            }
            if (played >= 0 && pa) {
                return std::fabs(list.notes[a].pitch - played) < std::fabs(list.notes[b].pitch - played);
            }
            return list.notes[a].level > list.notes[b].level;
        });
        addGroup(slot, id++, members);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_sound_palettes <output folder> [<work folder>]\n");
        return 2;
    }
    // Checked before any folder is created, so a machine that cannot render is left unchanged.
    const std::string missing = fluidsynth_render::renderUnavailable();
    if (!missing.empty()) {
        std::fprintf(stderr, "cannot make the sound palettes: %s\n", missing.c_str());
        return 1;
    }
    const std::filesystem::path out = std::filesystem::absolute(argv[1]);
    const std::filesystem::path work =
        argc > 2 ? std::filesystem::absolute(argv[2]) : out / "palette_work";
    std::filesystem::create_directories(work / "home");
    std::filesystem::create_directories(out / "Sound Palettes");
    std::filesystem::create_directories(out / "Loops");
    // The program's own folders go to the work folder: nothing of the user's is touched.
    ::setenv("VANTREL_HOME", (work / "home").c_str(), 1);
    // Must follow the setenv call above, or the folders would be worked out from the old
    // environment.
    initFolders();
    createDataFolders(false);
    createProgramMutexes();
    installEditingHooks();
    installAnalysisDocumentHooks();
    setBlockAnalyser(nullptr);
    // Ignores its arguments and always answers two threads; the explicit int32_t fixes the
    // lambda's return type.
    gAnalysisHooks.analysisThreadCount = [](bool, bool, bool) { return int32_t{2}; };

    for (const Palette& palette : palettes()) {
        // The globals still hold the previous palette's document, so they are cleared before the
        // new one is created.
        resetAnalysisState();
        clearZelList();
        resetTrackStore();
        resetTimeBaseGlobals();
        const int32_t row = createZel(nullptr, false, true, false);
        if (row < 0) {
            std::fprintf(stderr, "no document could be made\n");
            return 1;
        }
        wideCopy(gZelList[row].name, kNameLength, palette.name);
        for (const Sound& sound : palette.sounds) {
            // Stays -1 if no cut was added, which the test below checks before the index is used.
            int32_t cutIndex = -1;
            addZelCut(row, sound.name, false, &cutIndex, false, false);
            if (cutIndex < 0 || !analyseSound(sound, gZelList[row].cuts[cutIndex].slot, work.string())) {
                return 1;
            }
            (void)orderSoundGroups(row, cutIndex);
        }
        const std::filesystem::path file =
            out / (palette.loop ? "Loops" : "Sound Palettes") / (utf16ToUtf8(palette.name) + ".zel");
        const std::u16string path = utf8ToUtf16(file.string());
        // A failure stops the run, but palettes written earlier remain in the output folder.
        if (!saveDocumentFile(path.c_str(), row, true, false, false, gZelList[row].slot, false)) {
            std::fprintf(stderr, "could not write %s\n", file.c_str());
            return 1;
        }
        std::printf("%s: %d sounds\n", file.filename().c_str(), static_cast<int>(palette.sounds.size()));
    }
    resetAnalysisState();
    return 0;
}

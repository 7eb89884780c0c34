// Sound palettes: the built-in palette Zels (an installation copy under
// Resources, an optional user copy under the documents folder), the type-224
// catalogue entries of their cuts, the content id of a cut, the order of the
// notes of each sample group, and the sounds a document uses.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "analysis/layer_types.h"
#include "document/audio_groups.h"
#include "document/document_file.h"
#include "document/document_hooks.h"
#include "document/note_body.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_internal.h"
#include "document/zel_list.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_engine.h"
#include "editing/effect_types.h"
#include "editing/instrument_sounds.h"
#include "platform/platform.h"
#include "utils/utils.h"

// Loads the sound and loop palettes, lists their cuts in the effect catalogue and computes the
// 48-bit ids that name those cuts as sounds. loadSoundPalettes adds the built-in palettes to the
// Zel list through loadPaletteZel, then rebuilds the sound entries from that list. Groups are
// ordered before prepareSoundTrack measures them, because the first member serves as the lead
// note. addUserSamples takes copied document notes through the same steps. To postpone reading,
// deferSoundPaletteLoads must come before loadSoundPalettes and loadDeferredSoundPalettes after
// it. The used-sound functions gather the distinct keys of a document in gUsedSoundKeys and load
// each one.
const char16_t* const kSoundPaletteNames[kSoundPaletteCount] = {
    u"#Virtual Instruments#", u"#Guitars#",      u"#Instrument One Shots#", u"#Classic#",
    u"#Kicks#",               u"#Snares#",       u"#Toms#",                 u"#Hi-hats & Cymbals#",
    u"#Claps#",               u"#Classic Drum Kit#", u"#Percussion One Shots#", u"#SFX One Shots#"};
// A name serves both as the row name in the Zel list and as the file stem, so u"]Hip Hop[" is
// looked for as "]Hip Hop[.zel". Renaming an entry therefore means renaming the installed file
// too.
const char16_t* const kLoopPaletteNames[kLoopPaletteCount] = {
    u"]Downtempo & Ambient[", u"]Drum & Bass[", u"]Hip Hop[",    u"]House & Techno[",
    u"]Reggae Dub[",          u"]Rock & Pop[",  u"]Soul Jazz Funk Disco[", u"]World Music["};
// The # marks make loadSoundPalettes catalogue this palette together with the built-in ones, but
// it is in neither table above, so isBuiltInPaletteName answers false for it.
const char16_t* const kUserSamplePaletteName = u"#My Samples#";

// Only the first gUsedSoundKeyCount entries are valid. They are distinct and stand in the order in
// which they were first met; loadUsedSoundsOfDocument starts them afresh on each call.
EffectKey gUsedSoundKeys[kMaxUsedSounds];
int32_t gUsedSoundKeyCount = 0;

namespace {

// The hash table of content ids: our own fixed values, the first four as
// stored palettes and documents expect them.
constexpr std::array<uint64_t, 256> makeHashTable() {
    // Filled at compile time by stepping a counter and mixing its bits. Any change to the seed,
    // the step or the mixing gives other table values, and with them other ids for the same notes.
    std::array<uint64_t, 256> table{};
    uint64_t state = 0x5A17E1D0C0FFEE11ull;
    for (auto& value : table) {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        value = z ^ (z >> 31);
    }
    // These must be set after the loop, which has already written generated values into the first
    // four places.
    table[0] = 0x77E61596B3EEF7ACull;
    table[1] = 0xECE8E5E051E514D4ull;
    table[2] = 0x7E52F32B194D5E99ull;
    table[3] = 0xBF3D8E7BE649D6A3ull;
    return table;
}
constexpr std::array<uint64_t, 256> kHashTable = makeHashTable();

// A table-driven running hash in the manner of a CRC: each byte picks a table entry by the low 8
// bits and the rest shifts down. The result depends on the order of the calls, so soundContentId
// must feed its fields in a fixed order.
struct ContentHash {
    uint64_t value = ~0ull;
    void bytes(const void* data, size_t count) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < count; ++i) {
            value = kHashTable[(value ^ p[i]) & 0xFF] ^ (value >> 8);
        }
    }
    // count is in elements, not bytes. A null array adds nothing to the hash, so absent data needs
    // no test at the call.
    template <typename T>
    void values(const T* data, size_t count) {
        // Little-endian machines only: the bytes in memory order.
        if (data != nullptr) {
            bytes(data, sizeof(T) * count);
        }
    }
};

bool containsWord(const char16_t* name, const char16_t* word) {
    return findWord(name, word, false, false, nullptr);
}

// True for names such as "#Kicks#", and also when the closing mark is followed by a dot, as in
// "#Kicks#.2". At least one character must stand between the marks, so "##" fails on the length
// test.
bool hasPaletteMarks(const char16_t* name, char16_t open, char16_t close) {
    const size_t length = wideLength(name);
    if (length < 3 || name[0] != open) {
        return false;
    }
    if (name[length - 1] == close) {
        return true;
    }
    // Looks for the closing mark inside the name; starting at 1 keeps the opening mark, which may
    // be the same character, from counting as the closing one.
    for (size_t i = 1; i + 1 < length; ++i) {
        if (name[i] == close && name[i + 1] == u'.') {
            return true;
        }
    }
    return false;
}

// The first row whose name matches without regard to case, or -1. The result is an index into
// gZelList and not a lasting handle, which is why later work keeps Zel ids instead.
int32_t findZelRowByName(const char16_t* name) {
    for (int32_t row = 0; row < gZelCount; ++row) {
        if (compareNoCase(gZelList[row].name, name) == 0) {
            return row;
        }
    }
    return -1;
}

// Whole-file byte comparison; false when either cannot be read.
bool filesEqual(const char16_t* a, const char16_t* b) {
    FILE* fa = openFile(a, 64, false, 0);
    if (fa == nullptr) {
        return false;
    }
    FILE* fb = openFile(b, 64, false, 0);
    if (fb == nullptr) {
        (void)closeFile(fa);
        return false;
    }
    bool same = true;
    std::vector<char> ba(65536);
    std::vector<char> bb(65536);
    while (same) {
        const size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        const size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        // The sizes are compared first, so memcmp runs only over bytes that both reads delivered.
        same = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0;
        // A short read marks the end. For two equal files of exactly 65536 bytes the first round
        // fills both buffers, and the second reads 0 bytes from each and ends here with same still
        // true.
        if (na < ba.size()) {
            break;
        }
    }
    (void)closeFile(fa);
    (void)closeFile(fb);
    return same;
}

// Builds the path of the installed copy or of the user's copy from the same stem. The two differ
// in the root and, for the installed copy, in a folder chosen by loop.
bool paletteFilePath(char16_t* out, const char16_t* name, bool loop, bool installation) {
    char16_t file[kMaxPath];
    if (installation) {
        formatWide(file, kMaxPath, u"%s/%s.zel", loop ? kLoopsFolder : kSoundPalettesFolder, name);
        return resourcePath(out, file);
    }
    formatWide(file, kMaxPath, u"%s.zel", name);
    return loop ? loopsPath(out, file) : soundPalettesPath(out, file);
}

// An exact prefix comparison with the Resources folder, case included. The n > 0 test matters
// because an empty prefix would match every path.
bool isUnderResources(const char16_t* path) {
    char16_t resources[kMaxPath];
    if (!resourcePath(resources, nullptr)) {
        return false;
    }
    const size_t n = wideLength(resources);
    return n > 0 && std::u16string_view(path).substr(0, n) == std::u16string_view(resources, n);
}

void requestPanelsRebuild() {
    if (gDocumentPanelHooks.requestEffectPanelsRebuild) {
        gDocumentPanelHooks.requestEffectPanelsRebuild();
    }
}

// A note without a body counts as pitched here, so it can become the lead of a group in
// orderSoundGroups.
bool pitchedOrNoBody(const NoteRecord& n) { return n.body == nullptr || !isUnpitchedBody(n.body); }

// While set, the palettes kept loaded for the default instruments are noted
// in gDeferredPaletteIds instead of read (loadDeferredSoundPalettes).
bool gDeferPaletteLoads = false;
std::vector<int32_t> gDeferredPaletteIds;

// A cut still without its content id gets one from its loaded document.
bool hasCutWithoutId(int32_t row) {
    for (int32_t c = 0; c < gZelList[row].cutCount; ++c) {
        if (gZelList[row].cuts[c].cutValue == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Takes the Zel list, then the track data, then the instrument sounds. Code that needs more than
// one of these must take them in this order, or two threads can each wait for the other. A mutex
// pointer that is still null is passed over.
PaletteLoadLock::PaletteLoadLock() {
    if (gZelListMutex != nullptr) {
        gZelListMutex->lock();
    }
    lockTrackData();
    if (gInstrumentSoundMutex != nullptr) {
        gInstrumentSoundMutex->lock();
    }
}

// Releases in the reverse order of the constructor, with the same null tests, so both mutex
// pointers must keep their state for as long as the lock lives.
PaletteLoadLock::~PaletteLoadLock() {
    if (gInstrumentSoundMutex != nullptr) {
        gInstrumentSoundMutex->unlock();
    }
    unlockTrackData();
    if (gZelListMutex != nullptr) {
        gZelListMutex->unlock();
    }
}

// Joins the two halves of a sound key into one id, and gives 0 for a key of another type. The cast
// to uint32_t stops a negative low half from spreading its sign: high 0x0012 with id -1 gives
// 0x0012FFFFFFFF.
uint64_t soundIdOfKey(EffectKey key) {
    if (key.type != kEffectTypeSound) {
        return 0;
    }
    return (static_cast<uint64_t>(key.soundIdHigh) << 32) | static_cast<uint32_t>(key.id);
}

// The inverse of soundIdOfKey for ids of up to 48 bits: 0x123456789ABC becomes high 0x1234 and low
// 0x56789ABC. Bits above the 48th are dropped.
EffectKey soundKeyOfId(uint64_t id) {
    EffectKey key{};
    key.type = kEffectTypeSound;
    key.soundIdHigh = static_cast<uint16_t>((id >> 32) & 0xFFFF);
    key.id = static_cast<int32_t>(static_cast<uint32_t>(id & 0xFFFFFFFFull));
    return key;
}

bool isSoundPaletteZelName(const char16_t* name) { return hasPaletteMarks(name, u'#', u'#'); }
bool isLoopPaletteZelName(const char16_t* name) { return isLoopPaletteName(name); }

bool isBuiltInPaletteName(const char16_t* name) {
    if (name == nullptr) {
        return false;
    }
    for (const char16_t* p : kSoundPaletteNames) {
        if (compareNoCase(p, name) == 0) {
            return true;
        }
    }
    for (const char16_t* p : kLoopPaletteNames) {
        if (compareNoCase(p, name) == 0) {
            return true;
        }
    }
    return false;
}

// True only for the id of the palette itself. An id that leads to one of its cuts sets cut to 0 or
// more and gives false.
bool isBuiltInPaletteZel(int32_t zelId) {
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(zelId, &row, &cut);
    return row >= 0 && cut < 0 && isBuiltInPaletteName(gZelList[row].name);
}

// Goes from the key to its catalogue entry and on to the palette id stored there, so the sound
// must already be catalogued. Sounds made by addUserSamples give false, as their palette is not
// built in.
bool isBuiltInPaletteSound(EffectKey key) {
    const CatalogueEntry* entry = findCatalogueEntry(key);
    return entry != nullptr && isBuiltInPaletteZel(static_cast<int32_t>(entry->paletteId));
}

// The first matching test wins, so the order of the tests is part of the result. A null name gets
// the same icon as a name that matches nothing.
uint16_t soundIconForName(const char16_t* name) {
    if (name == nullptr) {
        return 0xF8D5;
    }
    if (nameIsDrumKind(name)) {
        return 0xF569;
    }
    if (nameIsPercussionKind(name)) {
        return 0xF8E2;
    }
    const auto any = [name](std::initializer_list<const char16_t*> words) {
        for (const char16_t* w : words) {
            if (containsWord(name, w)) {
                return true;
            }
        }
        return false;
    };
    if (any({u"clarinet", u"bassoon", u"oboe"})) {
        return 0xF8AD;
    }
    // This branch returns in every case, so a name with both "guitar" and "bass" is settled here
    // and never reaches the bass test below.
    if (containsWord(name, u"guitar")) {
        if (any({u"e", u"d", u"b"})) {
            return 0xF8BE;
        }
        return containsWord(name, u"guitars") ? 0xF8BF : 0xF7A6;
    }
    if (containsWord(name, u"bass")) {
        return containsWord(name, u"double") ? 0xF8ED : 0xF8BE;
    }
    if (any({u"trumpet", u"trombone"})) {
        return 0xF8E3;
    }
    if (any({u"violin", u"cello", u"viola"})) {
        return 0xF8ED;
    }
    if (containsWord(name, u"sax")) {
        return 0xF8DC;
    }
    if (containsWord(name, u"piano")) {
        return 0xF8D4;
    }
    if (containsWord(name, u"keyboard")) {
        return 0xF8D5;
    }
    if (containsWord(name, u"mandolin")) {
        return 0xF6F9;
    }
    if (containsWord(name, u"kazoo")) {
        return 0xF8C7;
    }
    if (containsWord(name, u"flute")) {
        return 0xF8B9;
    }
    if (containsWord(name, u"banjo")) {
        return 0xF8A3;
    }
    if (any({u"voice", u"vocal", u"male", u"sing"})) {
        return 0xF8EB;
    }
    return 0xF8D5;
}

// Hashes the note lengths, pitch, formants, harmonics and effects of the slot's first note list.
// Start times, groups and names do not enter, so renaming a cut or regrouping its notes leaves the
// id as it is, while reordering notes in the list can change it.
uint64_t soundContentId(int32_t slot) {
    if (slot < 0 || slot >= gTrackCount) {
        return 0;
    }
    const NoteList& list = gTracks[slot].noteLists[0];
    // An empty list gets the highest 48-bit value, while 0 is kept for a slot that does not exist.
    if (list.count == 0) {
        return 0xFFFFFFFFFFFFull;
    }
    ContentHash hash;
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteRecord& n = list.notes[i];
        const NoteBody* b = n.body;
        if (b == nullptr || b->frameCount() <= 0) {
            continue;
        }
        const float length = n.effectiveEnd - n.effectiveStart;
        hash.values(&length, 1);
        const int32_t frames = b->frameCount();
        // A single-value body holds one pitch and one formant value for its whole length, so
        // reading one per frame would run past those arrays.
        const int32_t v = b->isSingleValue() ? 1 : frames;
        hash.values(b->pitchTrack, static_cast<size_t>(v));
        hash.values(b->formantTrack, static_cast<size_t>(v));
        for (int32_t m = 0; m < b->harmonicCount; ++m) {
            const HarmonicArrays* a = b->harmonics[m];
            if (a == nullptr) {
                continue;
            }
            // Amplitudes, phases and pannings are stored per layer and frame, frequencies per
            // layer and pitch value. With 3 layers and 200 frames, a single-value body gives 600
            // amplitudes but only 3 frequencies.
            const auto layers = static_cast<size_t>(b->layerCounts[m]);
            hash.values(a->amplitudes, layers * static_cast<size_t>(frames));
            hash.values(a->frequencies, layers * static_cast<size_t>(v));
            hash.values(a->phasePairs, layers * static_cast<size_t>(frames));
            hash.values(a->pannings, layers * static_cast<size_t>(frames));
        }
        for (uint16_t e = 0; e < b->effectCount; ++e) {
            const EffectInstance& instance = b->effects[e];
            hash.values(&instance.key, 1);
            // The smaller of the two counts is used, so an instance that holds fewer parameters
            // than its type has is not read past its end.
            const int32_t count =
                std::min<int32_t>(effectParameterCount(instance.key.type), instance.parameterCount);
            for (int32_t p = 0; p < count && instance.parameters != nullptr; ++p) {
                hash.values(&instance.parameters[p].value, 1);
                const ParameterEnvelope* envelope = effectEnvelope(instance, p);
                if (envelope != nullptr && envelope->pointCount > 0) {
                    hash.values(envelope->points, envelope->pointCount);
                }
            }
        }
    }
    // Only 48 bits are kept, because an EffectKey stores the id as 16 high and 32 low bits and
    // must give it back unchanged.
    const uint64_t id = hash.value & 0xFFFFFFFFFFFFull;
    // A cutValue of 0 means that the cut has no id yet, so a hash that happens to be 0 is replaced
    // by a fixed nonzero value.
    return id == 0 ? 0x456789ABCDEFull : id;
}

// Puts the first pitched note of each group in front and sorts the others by falling level. Take A
// (level 1, unpitched), B (level 3, unpitched) and C (level 2, pitched): C moves to the front,
// then B and A change places, giving C, B, A. The result tells the caller whether the document
// needs saving.
bool orderSoundGroups(int32_t row, int32_t cutIndex) {
    if (row < 0 || row >= gZelCount || cutIndex < 0 || cutIndex >= gZelList[row].cutCount) {
        return false;
    }
    const int32_t slot = gZelList[row].cuts[cutIndex].slot;
    if (slot < 0 || slot >= gTrackCount) {
        return false;
    }
    const NoteList& list = gTracks[slot].noteLists[0];
    // An index beyond the note list counts as level 0, which moves it towards the end and avoids
    // reading outside the list.
    const auto level = [&](uint32_t index) {
        return index < list.count ? static_cast<uint32_t>(list.notes[index].level) : 0u;
    };
    bool changed = false;
    for (AudioGroup* g = gTracks[slot].audioGroups; g != nullptr; g = g->next) {
        // Drops nested group entries in place. kept never runs ahead of m, so no member is
        // overwritten before it has been looked at.
        uint32_t kept = 0;
        for (uint32_t m = 0; m < g->memberCount; ++m) {
            if (!isNestedGroupEntry(g->members[m])) {
                g->members[kept++] = g->members[m];
            }
        }
        if (kept != g->memberCount) {
            g->memberCount = kept;
            changed = true;
        }
        if (g->memberCount < 2) {
            continue;
        }
        // memberCount stands for "no lead found"; in that case the sort below covers the whole
        // group from index 0.
        uint32_t lead = g->memberCount;
        for (uint32_t m = 0; m < g->memberCount; ++m) {
            if (g->members[m] < list.count && pitchedOrNoBody(list.notes[g->members[m]])) {
                lead = m;
                break;
            }
        }
        uint32_t from = 0;
        if (lead < g->memberCount) {
            if (lead != 0) {
                const uint32_t value = g->members[lead];
                // Shifts the members before the lead up by one, which keeps their order; a plain
                // swap would move the first one back to the lead's old place.
                std::memmove(g->members + 1, g->members, sizeof(uint32_t) * lead);
                g->members[0] = value;
                changed = true;
            }
            // The lead stays out of the sort, so a louder unpitched note cannot push it from the
            // front.
            from = 1;
        }
        bool swapped = true;
        while (swapped) {
            swapped = false;
            for (uint32_t m = from; m + 1 < g->memberCount; ++m) {
                // The strict comparison leaves members of equal level in their order, and it also
                // lets the loop end, as equal neighbours would otherwise be swapped for ever.
                if (level(g->members[m]) < level(g->members[m + 1])) {
                    std::swap(g->members[m], g->members[m + 1]);
                    swapped = true;
                    changed = true;
                }
            }
        }
    }
    return changed;
}

// Tests the slot of the Zel itself, so nothing is ordered in a palette that is listed but not
// loaded.
bool orderSoundGroupsIfLoaded(int32_t row, int32_t cutIndex) {
    if (row < 0 || row >= gZelCount || gZelList[row].slot < 0) {
        return false;
    }
    return orderSoundGroups(row, cutIndex);
}

// Stores the reference frequency and loudness of each group and points its notes back at the
// group. Run it after orderSoundGroups, since the first member supplies the frame period, and
// again whenever the track has been loaded anew.
void prepareSoundTrack(int32_t slot) {
    if (slot < 0 || slot >= gTrackCount) {
        return;
    }
    NoteList& list = gTracks[slot].noteLists[0];
    for (AudioGroup* g = gTracks[slot].audioGroups; g != nullptr; g = g->next) {
        std::vector<uint32_t> members;
        for (uint32_t m = 0; m < g->memberCount; ++m) {
            if (!isNestedGroupEntry(g->members[m]) && g->members[m] < list.count) {
                members.push_back(g->members[m]);
                list.notes[g->members[m]].audioGroup = g;
            }
        }
        if (members.empty()) {
            continue;
        }
        SoundSource s{};
        s.track = slot;
        // The source borrows the local vector, so it is valid only within this round of the loop.
        s.sampleNotes = members.data();
        s.sampleNoteCount = static_cast<int32_t>(members.size());
        const NoteRecord& lead = list.notes[members[0]];
        // The lead note's own frame period comes first and the track's is the fallback. If neither
        // is positive, the group keeps its old reference and loudness, because the division below
        // would be meaningless.
        s.framePeriod = lead.body != nullptr && lead.body->framePeriod > 0.0f
                            ? lead.body->framePeriod
                            : static_cast<float>(gTracks[slot].framePeriod);
        if (s.framePeriod <= 0.0f) {
            continue;
        }
        // The extreme start values let the first member set both ends. Adding 0.5 rounds to the
        // nearest frame: a start of 0.503 s at a period of 0.005 s is 100.6, which becomes frame
        // 101.
        s.firstFrame = INT32_MAX;
        s.endFrame = INT32_MIN;
        for (uint32_t index : members) {
            const NoteRecord& n = list.notes[index];
            s.firstFrame = std::min(s.firstFrame, static_cast<int32_t>(n.start / s.framePeriod + 0.5f));
            s.endFrame = std::max(s.endFrame, static_cast<int32_t>(n.end / s.framePeriod + 0.5f));
        }
        g->soundReference = sampleReferenceFrequency(slot, s.sampleNotes, s.sampleNoteCount);
        g->soundLoudness = sourceLoudness(s);
    }
}

// Makes sure a built-in palette is in the Zel list. False means that the installed file was not
// found, even if the user has a copy; true does not promise that the palette was added or loaded.
bool loadPaletteZel(const char16_t* name, bool loop) {
    int32_t row = findZelRowByName(name);
    char16_t installed[kMaxPath];
    if (!paletteFilePath(installed, name, loop, true) || !fileExists(installed)) {
        showMessageBox(0, u"An important Zelt file is missing from the installation.\n\n"
                          u"Please run the Zelt installer and try again.");
        return false;
    }
    char16_t user[kMaxPath];
    bool userDeleted = false;
    if (paletteFilePath(user, name, loop, false) && fileExists(user)) {
        // Only an exact copy goes: the user's own changes are kept.
        if (filesEqual(user, installed) && deleteFile(user) == nullptr) {
            userDeleted = true;
        }
    }
    if (row < 0) {
        row = addZelFromFile(installed, false, false, true, false, false);
        if (row >= 0) {
            // The value returned by the add only signals success here; the row used from now on is
            // the one found by name.
            row = findZelRowByName(name);
        }
        // The list loads a sound palette it adds; a loop palette is loaded here.
        if (row >= 0 && loop && gZelList[row].slot < 0) {
            PaletteLoadLock hold;
            ensureZelLoaded(row, nullptr, 0);
        }
    } else if (userDeleted) {
        // The file this row pointed to has just been deleted, so its path moves to the identical
        // installed copy. The row itself stays as it is.
        ZelListLock lock;
        wideCopy(gZelList[row].path, kMaxPath, installed);
    }
    // Only these two palettes are read ahead of use.
    if (row >= 0 && (compareNoCase(name, u"#Classic#") == 0 ||
                     compareNoCase(name, u"#Classic Drum Kit#") == 0)) {
        // Putting off the read needs every cut to have its id already, because loadSoundPalettes
        // skips cuts whose value is 0 and their sounds would be absent from the catalogue.
        if (gDeferPaletteLoads && gZelList[row].slot < 0 && !hasCutWithoutId(row)) {
            // The id is kept and not the row, which can change while the load is waiting.
            gDeferredPaletteIds.push_back(gZelList[row].id);
        } else {
            PaletteLoadLock hold;
            trackOfZelId(gZelList[row].id, true);
        }
    }
    return true;
}

// Clears the waiting ids in both directions, so passing false drops the postponed loads instead of
// carrying them out.
void deferSoundPaletteLoads(bool defer) {
    gDeferPaletteLoads = defer;
    gDeferredPaletteIds.clear();
}

// Reads the palettes put off earlier and prepares their tracks, which loadSoundPalettes had to
// leave out as long as they had no slot.
void loadDeferredSoundPalettes() {
    gDeferPaletteLoads = false;
    std::vector<int32_t> ids;
    // The ids are moved into a local list first, so the shared one is already empty while the
    // loads run.
    ids.swap(gDeferredPaletteIds);
    for (const int32_t id : ids) {
        int32_t row = -1;
        int32_t cut = -1;
        findZelById(id, &row, &cut);
        if (row < 0 || gZelList[row].slot >= 0) {
            continue;   // gone, or loaded by its first use
        }
        PaletteLoadLock hold;
        if (trackOfZelId(id, true) < 0) {
            continue;
        }
        // The row is looked up again because loading may have changed the list since the first
        // lookup.
        findZelById(id, &row, &cut);
        if (row >= 0) {
            for (int32_t c = 0; c < gZelList[row].cutCount; ++c) {
                prepareSoundTrack(gZelList[row].cuts[c].slot);
            }
        }
    }
}

// Can be called again, as it replaces the sound entries instead of adding to them. A built-in
// palette that fails to load does not stop the others; false means that a catalogue entry could
// not be added.
bool loadSoundPalettes() {
    for (const char16_t* name : kSoundPaletteNames) {
        loadPaletteZel(name, false);
    }
    for (const char16_t* name : kLoopPaletteNames) {
        loadPaletteZel(name, true);
    }
    // The old sound entries go before the list is walked, or each cut would appear twice after a
    // second call.
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        if (gCatalogue[i].key.type == kEffectTypeSound) {
            removeCatalogueEntry(&i, true);
        }
    }
    // Two walks over the same list place all sound palettes before the loop palettes, whatever
    // their order in the Zel list.
    for (int32_t pass = 0; pass < 2; ++pass) {
        for (int32_t row = 0; row < gZelCount; ++row) {
            const char16_t* name = gZelList[row].name;
            if (compareNoCase(name, u"#Primary#") == 0 ||
                compareNoCase(name, u"#Primary Drum Kit#") == 0) {
                continue;
            }
            if (pass == 0 ? !isSoundPaletteZelName(name) : !isLoopPaletteZelName(name)) {
                continue;
            }
            bool changed = false;
            for (int32_t c = 0; c < gZelList[row].cutCount; ++c) {
                if (gZelList[row].cuts[c].cutValue == 0 && gZelList[row].slot >= 0) {
                    // The call stands to the left of || so that it runs for each cut; the other
                    // way round, the first change would keep later cuts from being ordered.
                    changed = orderSoundGroups(row, c) || changed;
                }
            }
            if (changed && gZelList[row].slot >= 0) {
                // Never into the installation: a changed palette is the user's copy.
                char16_t target[kMaxPath];
                wideCopy(target, kMaxPath, gZelList[row].path);
                if (target[0] == 0 || isUnderResources(target)) {
                    paletteFilePath(target, name, pass == 1, false);
                }
                // The row takes the new path only after the save has succeeded, so a failed save
                // leaves it pointing at its former file.
                if (target[0] != 0 &&
                    saveDocumentFile(target, row, true, false, false, gZelList[row].slot, false)) {
                    ZelListLock lock;
                    wideCopy(gZelList[row].path, kMaxPath, target);
                }
            }
            for (int32_t c = 0; c < gZelList[row].cutCount; ++c) {
                const ZelCutEntry& cut = gZelList[row].cuts[c];
                if (cut.cutValue == 0) {
                    continue;
                }
                CatalogueEntry* entry =
                    addCatalogueEntry(cut.name, 0, soundIconForName(cut.name), soundKeyOfId(cut.cutValue), 0,
                                      0, pass == 0 ? 7u : 8u, EffectKey{kCatalogueAnchorEnd, 0, 0}, 0);
                if (entry == nullptr) {
                    return false;
                }
                entry->paletteId = static_cast<uint32_t>(gZelList[row].id);
                if (pass == 1) {
                    entry->flags |= kCatalogueFlagLoopSound;
                }
            }
            // Loaded palettes are prepared whether or not their groups were reordered; the others
            // wait for their load.
            if (gZelList[row].slot >= 0) {
                for (int32_t c = 0; c < gZelList[row].cutCount; ++c) {
                    prepareSoundTrack(gZelList[row].cuts[c].slot);
                }
            }
        }
    }
    requestPanelsRebuild();
    return true;
}

namespace {

// The user's sample palette, added from its file or made; -1 when it cannot be.
int32_t userSamplePaletteRow() {
    // Tries the Zel list first, then the file on disk, and makes a new palette only when both
    // fail, so existing samples are not replaced by an empty palette.
    int32_t row = findZelRowByName(kUserSamplePaletteName);
    char16_t path[kMaxPath];
    char16_t file[kMaxPath];
    formatWide(file, kMaxPath, u"%s.zel", kUserSamplePaletteName);
    if (!soundPalettesPath(path, file)) {
        return -1;
    }
    if (row < 0 && fileExists(path)) {
        if (addZelFromFile(path, false, false, true, false, false) >= 0) {
            row = findZelRowByName(kUserSamplePaletteName);
        }
    }
    if (row < 0) {
        row = createZel(nullptr, false, true, false);
        if (row < 0) {
            return -1;
        }
        ZelListLock lock;
        wideCopy(gZelList[row].name, kNameLength, kUserSamplePaletteName);
        wideCopy(gZelList[row].path, kMaxPath, path);
    }
    // A row can be listed without its document, and the caller needs the slots of its cuts, so it
    // is loaded here and given out only if that worked.
    if (gZelList[row].slot < 0) {
        PaletteLoadLock hold;
        ensureZelLoaded(row, nullptr, 0);
    }
    return gZelList[row].slot >= 0 ? row : -1;
}

// The notes of a document slot held apart, each with a body of its own, so
// that loading the palette cannot take them away.
struct HeldSample {
    std::vector<NoteRecord> notes;
    // first starts very high and last at 0, so that the first note held replaces them through min
    // and max.
    float first = 1e30f;
    float last = 0.0f;
};

// Frees the bodies that are still held. appendHeldNotes sets the pointer to null for each body it
// hands over, so this is also called after success without freeing the palette's notes.
void releaseHeld(std::vector<HeldSample>& held) {
    for (HeldSample& sample : held) {
        for (NoteRecord& note : sample.notes) {
            deleteNoteBody(note.body);
            note.body = nullptr;
        }
    }
    held.clear();
}

// Copies each note byte for byte, then clears the pointers and counts that belong to the source
// and gives the copy its own body. On false, the notes gathered so far still own their bodies and
// the caller must call releaseHeld.
bool holdNotes(int32_t slot, HeldSample* out) {
    const NoteList& source = gTracks[slot].noteLists[0];
    for (uint32_t i = 0; i < source.count; ++i) {
        NoteRecord note;
        std::memcpy(static_cast<void*>(&note), &source.notes[i], sizeof(NoteRecord));
        note.body = nullptr;
        note.notation = nullptr;
        note.notationItemCount = 0;
        note.notationExtraCount = 0;
        note.scriptObject = nullptr;
        note.undoLink = nullptr;
        note.audioGroup = nullptr;
        note.audioGroupId = 0;
        note.flags &= ~kNoteFlagInUndoBase;
        if (source.notes[i].body != nullptr &&
            !duplicateNoteBody(source.notes[i].body, &note.body, false, true, true, 0, nullptr, false, -1.0f, -1.0f,
                               true)) {
            return false;
        }
        out->first = std::min(out->first, note.start);
        out->last = std::max(out->last, note.end);
        out->notes.push_back(note);
    }
    return true;
}

// Moves the held notes after the notes of the slot, shifted by offset
// seconds; their indexes, empty when no room could be made.
std::vector<uint32_t> appendHeldNotes(int32_t slot, HeldSample& sample, float offset) {
    // Room for all the notes is reserved before any is written, so either the whole sample moves
    // or none of it does, and list.notes stays put during the loop.
    if (sample.notes.empty() ||
        !reserveNotes(static_cast<uint32_t>(slot), 0, static_cast<uint32_t>(sample.notes.size()))) {
        return {};
    }
    NoteList& list = gTracks[slot].noteLists[0];
    std::vector<uint32_t> added;
    for (NoteRecord& held : sample.notes) {
        NoteRecord& note = list.notes[list.count];
        std::memcpy(static_cast<void*>(&note), &held, sizeof(NoteRecord));
        // The body now belongs to the track; without this line releaseHeld would free it a second
        // time.
        held.body = nullptr;
        // All eight times move together, so that the base, effective and sorted times of a note
        // keep their distances to one another.
        for (float* time : {&note.baseStart, &note.baseEnd, &note.start, &note.end, &note.effectiveStart,
                            &note.effectiveEnd, &note.sortedStart, &note.sortedEnd}) {
            *time += offset;
        }
        added.push_back(list.count++);
    }
    return added;
}

// Ties the given notes into a new group at the end of the track's list. If memory runs out, the
// notes stay in the track without a group.
void appendSampleGroup(int32_t slot, int32_t id, const std::vector<uint32_t>& members) {
    // calloc leaves memberCount at 0, on which the filling loop relies, and next at null, which
    // ends the list. The size for the entries is at least one, as malloc(0) may return null.
    auto* group = static_cast<AudioGroup*>(std::calloc(1, sizeof(AudioGroup)));
    auto* entries = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * std::max<size_t>(members.size(), 1)));
    if (group == nullptr || entries == nullptr) {
        std::free(group);
        std::free(entries);
        return;
    }
    group->id = id;
    group->members = entries;
    NoteList& list = gTracks[slot].noteLists[0];
    for (uint32_t m : members) {
        group->members[group->memberCount++] = m;
        list.notes[m].audioGroupId = id;
        list.notes[m].audioGroup = group;
    }
    AudioGroup** link = &gTracks[slot].audioGroups;
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    *link = group;
    recomputeAudioGroupBounds(gTracks[slot], group, true);
}

}  // namespace

// Copies the notes of the given slots into one new cut of the user's sample palette, one group per
// slot, then saves and catalogues it. Slots that are out of range or empty are passed over. The
// result is the content id of the cut, or 0 on failure.
uint64_t addUserSamples(const int32_t* slots, int32_t count, const char16_t* name) {
    if (name == nullptr || name[0] == 0) {
        return 0;
    }
    std::vector<HeldSample> held;
    for (int32_t i = 0; i < count; ++i) {
        if (slots[i] < 0 || slots[i] >= gTrackCount || gTracks[slots[i]].noteLists[0].count == 0) {
            continue;
        }
        held.emplace_back();
        if (!holdNotes(slots[i], &held.back())) {
            releaseHeld(held);
            return 0;
        }
    }
    if (held.empty()) {
        return 0;
    }
    const int32_t row = userSamplePaletteRow();
    int32_t cutIndex = -1;
    if (row >= 0) {
        addZelCut(row, name, false, &cutIndex, false, false);
    }
    const int32_t slot = cutIndex >= 0 ? gZelList[row].cuts[cutIndex].slot : -1;
    if (slot < 0 || slot >= gTrackCount) {
        releaseHeld(held);
        return 0;
    }
    {
        PaletteLoadLock hold;
        // Each sample after the one before, half a second apart.
        float offset = 0.0f;
        int32_t id = kFirstAudioGroupId;
        for (HeldSample& sample : held) {
            // For samples spanning 2 to 5 s and 1 to 3 s, the first is not shifted and sets offset
            // to 5.5; the second is shifted by 4.5 to span 5.5 to 7.5 s. The lower bound of 0
            // means that a sample is never moved to an earlier time.
            const float shift = std::max(offset - sample.first, 0.0f);
            const std::vector<uint32_t> added = appendHeldNotes(slot, sample, shift);
            if (!added.empty()) {
                appendSampleGroup(slot, id++, added);
                offset = sample.last + shift + 0.5f;
            }
        }
    }
    releaseHeld(held);
    // No sample found room, so the cut made above is removed again and no empty sound remains.
    if (gTracks[slot].noteLists[0].count == 0) {
        removeZelCut(row, cutIndex, true);
        return 0;
    }
    (void)orderSoundGroups(row, cutIndex);
    char16_t target[kMaxPath];
    wideCopy(target, kMaxPath, gZelList[row].path);
    if (target[0] == 0 || isUnderResources(target)) {
        paletteFilePath(target, kUserSamplePaletteName, false, false);
    }
    if (!saveDocumentFile(target, row, true, false, false, gZelList[row].slot, false)) {
        return 0;
    }
    {
        ZelListLock lock;
        wideCopy(gZelList[row].path, kMaxPath, target);
    }
    ZelCutEntry& cut = gZelList[row].cuts[cutIndex];
    // An id that the cut already has is kept, since the catalogue and documents refer to the sound
    // by it.
    if (cut.cutValue == 0) {
        cut.cutValue = soundContentId(slot);
    }
    prepareSoundTrack(slot);
    CatalogueEntry* entry = addCatalogueEntry(cut.name, 0, soundIconForName(cut.name), soundKeyOfId(cut.cutValue), 0,
                                              0, 7u, EffectKey{kCatalogueAnchorEnd, 0, 0}, 0);
    if (entry != nullptr) {
        entry->paletteId = static_cast<uint32_t>(gZelList[row].id);
    }
    requestPanelsRebuild();
    return cut.cutValue;
}

// Adds the key of a sound to the used list, and follows a combo into its members to find the
// sounds within it, combos inside combos included. Effects of other types are ignored.
void noteUsedSound(const EffectInstance& instance) {
    if (instance.key.type == kEffectTypeSound) {
        for (int32_t i = 0; i < gUsedSoundKeyCount; ++i) {
            // The high half is compared as well, so two sounds that share only the low 32 bits of
            // their ids are both kept.
            if (sameEffectKey(gUsedSoundKeys[i], instance.key) &&
                gUsedSoundKeys[i].soundIdHigh == instance.key.soundIdHigh) {
                return;
            }
        }
        // Once the list is full, further sounds are not noted and so are not loaded by
        // loadUsedSoundsOfDocument.
        if (gUsedSoundKeyCount < kMaxUsedSounds) {
            gUsedSoundKeys[gUsedSoundKeyCount++] = instance.key;
        }
        return;
    }
    if (instance.key.type != kEffectTypeCombo) {
        return;
    }
    const CatalogueEntry* entry = findCatalogueEntry(instance.key);
    if (entry == nullptr) {
        return;
    }
    for (int32_t m = 0; m < entry->memberCount; ++m) {
        const uint16_t type = entry->members[m].key.type;
        if (type != kEffectTypeSound && type != kEffectTypeCombo) {
            continue;
        }
        // A combo holds only descriptions of its members, so each is built for the call and freed
        // straight after. That is possible because the used list copies the key and keeps no
        // pointer into the instance.
        EffectInstance member;
        instantiateComboMember(&member, instance, *entry, m, -1.0f, false, -1);
        noteUsedSound(member);
        freeEffectInstance(&member);
    }
}

void noteUsedSounds(const EffectInstance* instances, int32_t count) {
    for (int32_t i = 0; instances != nullptr && i < count; ++i) {
        noteUsedSound(instances[i]);
    }
}

bool loadUsedSounds() { return loadUsedSoundsOfDocument(gCurrentTrack.load()); }

// Gathers the sounds from the three places where a document holds effects: its regions, the bodies
// of its notes and its groups. True means that the slot is valid, not that each sound could be
// loaded.
bool loadUsedSoundsOfDocument(int32_t t) {
    if (t < 0 || t >= gTrackCount) {
        return false;
    }
    gUsedSoundKeyCount = 0;
    TrackRecord& track = gTracks[t];
    noteUsedSounds(track.effectRegions, track.effectRegionCount);
    const NoteList& list = track.noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        if (list.notes[i].body != nullptr) {
            noteUsedSounds(list.notes[i].body->effects, list.notes[i].body->effectCount);
        }
    }
    for (const AudioGroup* g = track.audioGroups; g != nullptr; g = g->next) {
        noteUsedSounds(g->effects, g->effectCount);
    }
    for (int32_t i = 0; i < gUsedSoundKeyCount; ++i) {
        // ensureSoundLoaded expects an effect instance, so one is put together around the bare key
        // with a single parameter of 100. That parameter lives on the stack, so the probe must not
        // be passed to freeEffectInstance.
        EffectInstance probe{};
        probe.key = gUsedSoundKeys[i];
        float amount = 100.0f;
        EffectParameter parameter{};
        parameter.value = amount;
        probe.parameters = &parameter;
        probe.parameterCount = 1;
        ensureSoundLoaded(probe);
    }
    return true;
}

// The Synthesizer V project export: the current Zel's notes, one track per
// layer, written as "<Zel name>.svp" in the shared data folder and handed to
// the studio.
#include <cstdio>
#include <random>

#include "document/bars.h"
#include "document/layers.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "platform/platform.h"
#include "separation/synthv.h"
#include "utils/utils.h"

// Turns the notes of the current document into a JSON project and its text. exportSynthVProject
// drives it: under the track lock it calls buildSynthVProject and synthVProjectText, then, with
// the lock released, writes a temporary file, swaps it into place and passes the path on.
// buildSynthVProject chooses the note list, sets the tempo marks and calls trackObject per
// exported layer. Members are printed in the order they are assigned, so moving an assignment
// changes the file's layout.
const char* const kSynthVVoiceGuitarBass = "Solaria II";
const char* const kSynthVVoiceDefault = "Eleanor Forte AI";

namespace {

// Seeded once, on first use; later identifiers continue the same sequence.
std::mt19937& uuidGenerator() {
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}

SvpJson curve(SvpJson points) {
    SvpJson c = SvpJson::object();
    c["mode"] = "cubic";
    c["points"] = std::move(points);
    return c;
}

SvpJson emptyCurve() { return curve(SvpJson::array()); }

SvpJson trackObject(int32_t track, const LayerEntry& layer, const NoteGroupNode* list,
                    int32_t order, bool* instantMode) {
    SvpJson notes = SvpJson::array();
    SvpJson pitchDelta = SvpJson::array();
    SvpJson loudness = SvpJson::array();
    buildNoteLine(track, layer.id, list, notes, pitchDelta, loudness, instantMode);
    // Used twice: the track's mainRef finds its mainGroup by this identifier, so both places must
    // carry the same text.
    const std::string uuid = newUuidText();

    SvpJson parameters = SvpJson::object();
    parameters["pitchDelta"] = curve(std::move(pitchDelta));
    parameters["vibratoEnv"] = emptyCurve();
    parameters["loudness"] = curve(std::move(loudness));
    for (const char* name : {"tension", "breathiness", "voicing", "gender", "toneShift"}) {
        parameters[name] = emptyCurve();
    }
    SvpJson group = SvpJson::object();
    group["name"] = "main";
    group["uuid"] = uuid;
    group["parameters"] = std::move(parameters);
    group["notes"] = std::move(notes);

    SvpJson mixer = SvpJson::object();
    mixer["gainDecibel"] = 0.0f;
    mixer["pan"] = 0.0f;
    mixer["mute"] = false;
    mixer["solo"] = false;
    mixer["display"] = true;

    SvpJson modes = SvpJson::object();
    modes["Soft"] = 0.0f;
    modes["Belt"] = 0.0f;
    SvpJson voice = SvpJson::object();
    voice["vocalModeInherited"] = false;
    voice["vocalModePreset"] = "Customized";
    voice["vocalModeParams"] = std::move(modes);
    SvpJson ref = SvpJson::object();
    ref["groupID"] = uuid;
    ref["blickOffset"] = 0;
    ref["pitchOffset"] = 0;
    ref["isInstrumental"] = false;
    ref["database"] = voiceDatabaseForLayerType(layer.id);
    ref["voice"] = std::move(voice);

    SvpJson object = SvpJson::object();
    object["name"] = utf16ToUtf8(layer.name);
    object["dispColor"] = colourToHexText(layer.colour);
    object["dispOrder"] = order;
    object["renderEnabled"] = false;
    object["mixer"] = std::move(mixer);
    object["mainGroup"] = std::move(group);
    object["mainRef"] = std::move(ref);
    object["groups"] = SvpJson::array();
    return object;
}

// The Zel name as one file-name component: no separators, no "..", no
// control characters, so the project stays in the shared data folder.
std::u16string fileNameComponent(const char16_t* name) {
    std::u16string out;
    for (const char16_t* p = name; *p != 0; ++p) {
        const char16_t c = *p;
        out += (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\' || c == u':') ? u'_' : c;
    }
    // An empty name or one made of dots alone, such as "..", falls back to "Untitled"; dots inside
    // a name stay.
    if (out.empty() || out.find_first_not_of(u'.') == std::u16string::npos) {
        out = u"Untitled";
    }
    return out;
}

}  // namespace

// Red sits in the lowest byte, so 0x332211 gives "FF112233". The top byte of the colour is
// ignored.
std::string colourToHexText(int32_t colour) {
    char text[16];
    std::snprintf(text, sizeof text, "FF%02X%02X%02X", colour & 0xFF, (colour >> 8) & 0xFF,
                  (colour >> 16) & 0xFF);
    return text;
}

std::string newUuidText() {
    std::mt19937& generator = uuidGenerator();
    std::uniform_int_distribution<int> digit(0, 15);
    std::uniform_int_distribution<int> variant(8, 11);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) {
            text += '-';
        }
        // Digit 12 is the version, 4, and digit 16 the variant, one of 8, 9, a or b, as a random
        // UUID requires. With the dashes the groups are 8-4-4-4-12 digits.
        text += i == 12 ? '4' : i == 16 ? kHex[variant(generator)] : kHex[digit(generator)];
    }
    return text;
}

SvpJson voiceDatabaseForLayerType(uint16_t layerType) {
    // Name and version are chosen together from this one test, so a change to one voice must keep
    // its pair matched.
    const bool strings = layerType == 4 || layerType == 7;
    SvpJson database = SvpJson::object();
    database["name"] = strings ? kSynthVVoiceGuitarBass : kSynthVVoiceDefault;
    database["language"] = "english";
    database["phoneset"] = "arpabet";
    database["languageOverride"] = "";
    database["phonesetOverride"] = "";
    database["backendType"] = "SVR2AI";
    database["version"] = strings ? "107" : "103";
    return database;
}

// Counts bars of one constant signature, the track's; without a track or with a zero signature it
// uses 4/4. Bar 2 in 3/4 starts after 6 quarters: 2 * 3 * 2822400000 / 4 = 4233600000. Multiplying
// before dividing keeps the result whole.
int64_t barStartInBlicks(int32_t bar, int32_t track) {
    const int32_t t = resolveTrack(track);
    int64_t numerator = t >= 0 ? gTracks[t].timeSigNumerator : 4;
    int64_t denominator = t >= 0 ? gTracks[t].timeSigDenominator : 4;
    if (numerator <= 0 || denominator <= 0) {
        numerator = denominator = 4;
    }
    return static_cast<int64_t>(bar) * numerator * kBlicksPerWhole / denominator;
}

SvpJson buildSynthVProject(int32_t track) {
    const int32_t t = resolveTrack(track);
    SvpJson root = SvpJson::object();
    if (t < 0) {
        return root;
    }
    TrackRecord& record = gTracks[t];
    // Step 2: the selection's notes as they stand, else the notes of the range.
    NoteGroupNode* list = nullptr;
    // Stays -1 when the selection's own list is used, so the clean-up further down deletes just a
    // group collected here.
    int32_t builtKey = -1;
    NoteGroupNode* selection = gCurrentSelection;
    if (selection != nullptr && selection->noteCount > 0) {
        list = selection;
    } else {
        float start = 0.0f;
        float end = static_cast<float>(trackEndTime(t));
        // A selection without notes can still narrow the range, provided its end is not negative
        // and lies after its start; otherwise the whole track is taken.
        if (selection != nullptr && selection->endTime >= 0.0f &&
            selection->endTime - selection->startTime > 0.0f) {
            start = selection->startTime;
            end = selection->endTime;
        }
        builtKey = collectNotesInRange(static_cast<uint16_t>(t), start, end, false, true, 0, false,
                                       false, false);
        list = builtKey >= 0 ? findNoteGroup(builtKey) : nullptr;
    }

    root["version"] = 130;
    SvpJson meter = SvpJson::object();
    meter["index"] = 0;
    meter["numerator"] = record.timeSigNumerator;
    meter["denominator"] = record.timeSigDenominator;
    SvpJson tempo = SvpJson::array();
    for (int32_t bar = 0; bar < record.barCount; ++bar) {
        SvpJson mark = SvpJson::object();
        mark["position"] = barStartInBlicks(bar, t);
        mark["bpm"] = barTempoQuarter(t, static_cast<uint32_t>(bar));
        tempo.push_back(std::move(mark));
    }
    SvpJson time = SvpJson::object();
    time["meter"] = SvpJson::array({meter});
    time["tempo"] = std::move(tempo);
    root["time"] = std::move(time);
    root["library"] = SvpJson::array();

    bool instantMode = true;
    if (list != nullptr) {
        // With at least one layer selected, the unselected ones are skipped; with none selected,
        // the export takes them all.
        const bool anySelected = firstSelectedLayerIndex(t) >= 0;
        SvpJson tracks = SvpJson::array();
        int32_t order = 0;
        for (int32_t i = 0; i < record.layerCount; ++i) {
            const LayerEntry& layer = record.layers[i];
            if (anySelected && (layer.flags & kLayerFlagSelected) == 0) {
                continue;
            }
            // The order counts exported layers, so skipped ones leave no gaps in dispOrder.
            tracks.push_back(trackObject(t, layer, list, order++, &instantMode));
            discardWorkingBodies();
        }
        // Without an exported layer the project has no "tracks" member at all, rather than an
        // empty array.
        if (!tracks.empty()) {
            root["tracks"] = std::move(tracks);
        }
    }
    if (builtKey >= 0) {
        (void)deleteNoteGroup(builtKey);
    }

    SvpJson render = SvpJson::object();
    render["destination"] = "./";
    render["filename"] = "untitled";
    render["numChannels"] = 1;
    render["aspirationFormat"] = "noAspiration";
    render["bitDepth"] = 16;
    render["sampleRate"] = 44100;
    render["exportMixDown"] = false;
    root["renderConfig"] = std::move(render);
    // Set after the layer loop because a note line built there may clear the flag.
    root["instantModeEnabled"] = instantMode;
    return root;
}

std::string synthVProjectText(const SvpJson& project) {
    // Invalid UTF-8 is replaced in the output; the default handler would throw instead.
    const std::string text = project.dump(4, ' ', false, SvpJson::error_handler_t::replace);
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (char c : text) {
        // Line breaks inside JSON strings are escaped by dump, so a bare newline here is a line
        // end of the layout.
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    out += "\r\n";
    return out;
}

bool synthVProjectPath(const char16_t* zelName, char16_t* out) {
    const std::u16string name = fileNameComponent(zelName) + u".svp";
    return sharedDataPath(out, name.c_str());
}

bool exportSynthVProject() {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return false;
    }
    // Declared outside the locked block so that the file is written after the other threads can go
    // on.
    std::string text;
    {
        // The display and playback threads read the bodies the line rebuilds.
        TrackDataLock lock;
        text = synthVProjectText(buildSynthVProject(t));
    }
    const char16_t* zelName = u"Untitled";
    if (gCurrentZelRow >= 0 && gCurrentZelRow < gZelCount) {
        zelName = gZelList[gCurrentZelRow].name;
    }
    char16_t path[kMaxPath];
    char16_t temporary[kMaxPath];
    bool written = synthVProjectPath(zelName, path) &&
                   wideCopy(temporary, kMaxPath, (std::u16string(path) + u".tmp").c_str());
    if (written) {
        FILE* file = openFile(temporary, kOpenWrite, false, 0);
        written = file != nullptr;
        if (written) {
            written = writeBytes(file, text.data(), text.size()) == nullptr;
            // closeFile comes first in the condition, so the file is closed after a failed write
            // too. The existing project is replaced only when both the write and the close
            // succeeded.
            written = closeFile(file) == nullptr && written;
            written = written && replaceFileAtomically(temporary, path) == nullptr;
            if (!written) {
                (void)deleteFile(temporary);
            }
        }
    }
    if (!written) {
        showMessageBox(0, u"Could not save SVP file");
        return false;
    }
    // False here means the studio was not opened; the project file is already written by then.
    return openInSynthVStudio(path);
}

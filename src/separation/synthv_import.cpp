// The Synthesizer V project import: each track's rendered audio beside the
// project becomes a new layer analysed into the current Zel, one analysis run
// per track; the separation tick continues with the next track when a run ends.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "analysis/analysis.h"
#include "analysis/layer_types.h"
#include "document/document_hooks.h"
#include "document/layers.h"
#include "document/note_cleanup.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "platform/platform.h"
#include "separation/separation.h"
#include "separation/synthv.h"
#include "utils/utils.h"

namespace {

// Imports one track per call and carries on through a flag. importSynthVProject, given a path,
// looks for the first track with rendered audio, adds a layer for it, prepares the note ends and
// starts an analysis. When that run ends, the installed hook raises the pending flag if
// gRunLayerType is set; continueSynthVImport then takes the flag and calls the import with a null
// path, which moves to the next track. Between runs the path and track index are kept and the
// project is read afresh. Members of a wrong type read as defaults, or their mark or track is
// skipped.
std::u16string gSynthVImportPath;
// Index of the track being imported. It stays on that track while its analysis runs, and the next
// call with a null path steps past it.
int32_t gSynthVImportTrack = 0;
std::atomic<bool> gSynthVImportPending{false};
// The note-end list belongs to the import: it is dropped when the import ends.
bool gImportOwnsNoteEnds = false;

// Track names longer than this would not fit "<name> (AI Vocal)" in a name.
constexpr size_t kMaxTrackName = 116;

// Pointer, count and ownership flag are reset together, so a later call finds an empty list and
// frees nothing twice. The list has to come from malloc, as it does in the import.
void dropNoteEnds() {
    std::free(gNoteStartTimes);
    gNoteStartTimes = nullptr;
    gNoteStartTimeCount = 0;
    gImportOwnsNoteEnds = false;
}

void finishImport() {
    // Without a layer type the analysis-end hook no longer asks for another track, which ends the
    // chain.
    gRunLayerType = kNoLayerType;
    if (gImportOwnsNoteEnds) {
        dropNoteEnds();
    }
}

// Seconds per quarter note: 120 bpm gives 0.5 and 60 gives 1.0. A tempo of zero or below counts as
// 120.
float stepOfBpm(double bpm) { return bpm > 0.0 ? static_cast<float>(60.0 / bpm) : 0.5f; }

// False marks an entry that the callers skip. A fractional position is clamped to 9.0e18 either
// way before the cast, since converting a double outside the 64-bit range is undefined; whole
// positions are read as integers and lose no digits.
bool readMark(const nlohmann::json& mark, int64_t* position, double* bpm) {
    if (!mark.is_object()) {
        return false;
    }
    const auto p = mark.find("position");
    const auto b = mark.find("bpm");
    if (p == mark.end() || !p->is_number() || b == mark.end() || !b->is_number()) {
        return false;
    }
    *position = p->is_number_float() ? static_cast<int64_t>(std::fmax(-9.0e18, std::fmin(9.0e18, p->get<double>())))
                                     : jsonIntegerMember(mark, "position");
    *bpm = b->get<double>();
    return std::isfinite(*bpm);
}

// Counts quarter notes between two positions, a started one as whole: a gap of 1.5 quarters gives
// 2, a gap of exactly 2 also gives 2.
int64_t stepsUpTo(int64_t from, int64_t to) {
    // Rounded up, without overflow for any pair of positions.
    const auto span = static_cast<long double>(to) - static_cast<long double>(from);
    return static_cast<int64_t>(std::ceil(span / static_cast<long double>(kBlicksPerQuarter)));
}

bool supportedMeter(int32_t numerator, int32_t denominator) {
    return numerator >= 1 && numerator <= 32 &&
           (denominator == 1 || denominator == 2 || denominator == 4 || denominator == 8 ||
            denominator == 16 || denominator == 32);
}

void buildBars(int32_t track, const nlohmann::json& tempo) {
    TrackRecord& record = gTracks[track];
    record.barCount = 0;
    record.firstBarStart = 0.0f;
    if (!tempo.is_array()) {
        return;
    }
    float sum = 0.0f;
    float step = 0.5f;
    int64_t previous = 0;
    for (const nlohmann::json& mark : tempo) {
        if (record.barCount >= kMaxBarsPerTrack) {
            break;
        }
        int64_t position = 0;
        double bpm = 0.0;
        if (!readMark(mark, &position, &bpm)) {
            continue;
        }
        // The stretch up to this mark runs at the previous mark's tempo, so step may change only
        // after the sum. The cap of 2^24 steps stays within the whole numbers a float holds
        // exactly.
        if (previous < position) {
            sum += step * static_cast<float>(std::min<int64_t>(stepsUpTo(previous, position), 1 << 24));
        }
        // Bar ends must rise strictly: a mark at 0 just sets the tempo, and a repeated position
        // adds no bar of zero length.
        if (position > 0 && (record.barCount == 0 || sum > record.barEnds[record.barCount - 1])) {
            record.barEnds[record.barCount++] = sum;
        }
        step = stepOfBpm(bpm);
        previous = position;
    }
}

int32_t defaultPromptNewLayer(const char16_t* name) {
    const int32_t track = resolveTrack(-1);
    if (track < 0) {
        return -1;
    }
    const uint16_t type = findOrAddLayerType(name, randomLayerColour(), 6, 0, track, kNoLayerType, 0);
    if (type == kNoLayerType || !addLayerOfType(type, false, track, -1, true)) {
        return -1;
    }
    return type;
}

void defaultSetLayerColour(uint16_t layerType, int32_t colour) {
    const int32_t track = resolveTrack(-1);
    if (track < 0) {
        return;
    }
    TrackRecord& record = gTracks[track];
    for (int32_t i = 0; i < record.layerCount; ++i) {
        if (record.layers[i].id == layerType) {
            record.layers[i].colour = colour;
        }
    }
}

// A name that cannot be part of a file name beside the project.
bool unsafeTrackName(const std::u16string& name) {
    // Refused anywhere in the name, so "a..b" is skipped as well.
    if (name.find(u"..") != std::u16string::npos) {
        return true;
    }
    for (char16_t c : name) {
        if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\') {
            return true;
        }
    }
    return false;
}

// Past the string that starts at i (at its quote); npos when it never ends.
size_t pastString(const std::string& text, size_t i) {
    for (++i; i < text.size(); ++i) {
        // Steps over the escaped character too, so that \" does not end the string.
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return std::string::npos;
}

size_t pastSpace(const std::string& text, size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
        ++i;
    }
    return i;
}

// Past the object or array that starts at i; npos when it never closes.
size_t pastNested(const std::string& text, size_t i) {
    int64_t depth = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            i = pastString(text, i);
            if (i == std::string::npos) {
                return i;
            }
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
        ++i;
    }
    return std::string::npos;
}

// The text with the value of every "parameters" member replaced by 0: the
// curves are most of a project and the import reads none of them. Text that
// does not scan as JSON is given back as it is, for the parser to refuse.
std::string withoutCurves(const std::string& text) {
    static const std::string kKey = "\"parameters\"";
    std::string out;
    size_t copied = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        const size_t end = pastString(text, i);
        if (end == std::string::npos) {
            return text;
        }
        const size_t colon = pastSpace(text, end);
        // The colon tells a member name from a string value with the same text, and the length
        // test rules out longer names that begin alike.
        if (end - i == kKey.size() && text.compare(i, kKey.size(), kKey) == 0 && colon < text.size() &&
            text[colon] == ':') {
            const size_t value = pastSpace(text, colon + 1);
            // Other kinds of value are short and stay as they are.
            if (value < text.size() && (text[value] == '{' || text[value] == '[')) {
                const size_t after = pastNested(text, value);
                if (after == std::string::npos) {
                    return text;
                }
                out.append(text, copied, value - copied);
                out += '0';
                copied = after;
                // Goes on behind the removed value, so a "parameters" member nested in it is gone
                // along with it.
                i = after;
                continue;
            }
        }
        // Jumps past the whole string, otherwise its closing quote would be taken for the start of
        // the next one.
        i = end;
    }
    if (copied == 0) {
        return text;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

bool readProject(const std::u16string& path, nlohmann::json* out) {
    // Binary mode keeps the size from tellg equal to the bytes that read delivers.
    std::ifstream file(utf16ToUtf8(path), std::ios::binary);
    if (!file) {
        return false;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0) {
        return false;
    }
    file.seekg(0, std::ios::beg);
    std::string text(static_cast<size_t>(size), '\0');
    if (!file.read(text.data(), size)) {
        return false;
    }
    *out = nlohmann::json::parse(withoutCurves(text), nullptr, false, false);
    // Parsing runs without exceptions, so malformed JSON comes back as a discarded value and is
    // reported as false.
    return !out->is_discarded();
}

}  // namespace

// A missing member, a fractional number and a member of another type read as 0, so callers cannot
// tell these from a stored 0.
int64_t jsonIntegerMember(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) {
        return 0;
    }
    const auto found = object.find(name);
    if (found == object.end()) {
        return 0;
    }
    // Tested first because the library's is_number_integer is true for unsigned values as well.
    if (found->is_number_unsigned()) {
        return static_cast<int64_t>(found->get<uint64_t>());
    }
    return found->is_number_integer() ? found->get<int64_t>() : 0;
}

void jsonStringMember(const nlohmann::json& object, const char* name, char16_t* buffer,
                      int32_t capacity) {
    buffer[0] = 0;
    if (!object.is_object()) {
        return;
    }
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        return;
    }
    (void)wideCopy(buffer, static_cast<size_t>(capacity),
                   utf8ToUtf16(found->get_ref<const std::string&>()).c_str());
}

// Needs at least 8 characters, which the import checks first. The leading pair is skipped and red
// goes to the lowest byte: "FF112233" gives 0x332211, the reverse of colourToHexText.
int32_t colourFromHexText(const char16_t* text) {
    const auto pair = [&](int at) {
        char digits[3] = {static_cast<char>(text[at]), static_cast<char>(text[at + 1]), 0};
        return static_cast<int32_t>(std::strtol(digits, nullptr, 16));
    };
    return pair(2) | (pair(4) << 8) | (pair(6) << 16);
}

// Adds up the time from one mark to the next and then the rest up to the target. With marks at 0
// (120 bpm) and 2 quarters (60 bpm), a target of 3 quarters gives 2 * 0.5 + 1 * 1.0 = 2.0 s. The
// marks must be in rising order, since the walk stops at the first one past the target.
float blicksToSeconds(int64_t target, int32_t numerator, int32_t denominator,
                      const nlohmann::json& tempo) {
    (void)numerator;
    (void)denominator;
    // A step is a quarter note at the mark's bpm, whatever the meter.
    float sum = 0.0f;
    // 120 bpm applies until the first mark, and throughout when there is none.
    float step = 0.5f;
    int64_t previous = 0;
    if (tempo.is_array()) {
        for (const nlohmann::json& mark : tempo) {
            int64_t position = 0;
            double bpm = 0.0;
            if (!readMark(mark, &position, &bpm)) {
                continue;
            }
            if (position > target) {
                break;
            }
            if (previous < position) {
                // Counts in rounded-up quarters as buildBars does, so note ends and bar ends
                // follow the same clock.
                sum += step * static_cast<float>(stepsUpTo(previous, position));
            }
            step = stepOfBpm(bpm);
            previous = position;
        }
    }
    if (previous < target) {
        // After the last mark the fraction counts exactly: 1.25 quarters at 0.5 s give 0.5 + 0.125
        // = 0.625 s.
        const int64_t whole = (target - previous) / kBlicksPerQuarter;
        const int64_t rest = (target - previous) % kBlicksPerQuarter;
        sum += step * static_cast<float>(whole);
        sum += static_cast<float>(rest) * step / static_cast<float>(kBlicksPerQuarter);
    }
    return sum;
}

bool synthVImportPending() { return gSynthVImportPending.load(); }
void setSynthVImportPending() { gSynthVImportPending = true; }

// A path begins a new import at track 0; null goes on with the track after the current one. True
// does not promise a new layer: it is also the result when no remaining track can be imported.
bool importSynthVProject(const char16_t* path) {
    // Checked before the path and index change, so a refused call does not disturb an import whose
    // analysis is still running.
    if (gAnalysisRunning || gRecording) {
        return false;
    }
    if (path != nullptr) {
        if (std::char_traits<char16_t>::length(path) >= static_cast<size_t>(kMaxPath)) {
            showMessageBox(0, u"SVP file could not be parsed");
            return false;
        }
        gSynthVImportPath = path;
        gSynthVImportTrack = 0;
    } else {
        ++gSynthVImportTrack;
    }
    nlohmann::json root;
    if (!readProject(gSynthVImportPath, &root)) {
        showMessageBox(0, u"SVP file could not be parsed");
        return false;
    }
    // The project's folder (with its separator) and its name without extension.
    const size_t slash = gSynthVImportPath.rfind(u'/');
    const std::u16string folder =
        slash == std::u16string::npos ? std::u16string() : gSynthVImportPath.substr(0, slash + 1);
    std::u16string projectName = gSynthVImportPath.substr(folder.size());
    const size_t dot = projectName.rfind(u'.');
    // A dot in first place is part of the name, so ".svp" is not reduced to nothing.
    if (dot != std::u16string::npos && dot > 0) {
        projectName.resize(dot);
    }
    const char16_t* name = projectName.c_str();

    int32_t numerator = 4;
    int32_t denominator = 4;
    nlohmann::json tempo = nlohmann::json::array();
    const nlohmann::json* tracks = nullptr;
    if (root.is_object()) {
        const auto time = root.find("time");
        if (time != root.end() && time->is_object()) {
            const auto meter = time->find("meter");
            if (meter != time->end() && meter->is_array() && !meter->empty()) {
                const nlohmann::json& first = (*meter)[0];
                // Gives 0 for a missing, non-numeric or huge value, the last because the cast to
                // 32 bits must stay in range. The meter check further down refuses 0, so such a
                // project is read as 4/4.
                const auto number = [&](const char* key) {
                    const auto v = first.is_object() ? first.find(key) : first.end();
                    return (first.is_object() && v != first.end() && v->is_number() &&
                            std::fabs(v->get<double>()) < 1.0e6)
                               ? static_cast<int32_t>(v->get<double>())
                               : 0;
                };
                numerator = number("numerator");
                denominator = number("denominator");
            }
            const auto marks = time->find("tempo");
            if (marks != time->end() && marks->is_array()) {
                tempo = *marks;
            }
        }
        const auto found = root.find("tracks");
        if (found != root.end() && found->is_array()) {
            tracks = &*found;
        }
    }
    // A meter the document cannot hold reads as 4/4.
    if (!supportedMeter(numerator, denominator)) {
        numerator = 4;
        denominator = 4;
    }
    if (tracks == nullptr || gSynthVImportTrack > static_cast<int32_t>(tracks->size())) {
        return true;
    }
    // A track that cannot be imported moves the loop on to the next; the first one that reaches
    // its analysis leaves the function, as the analysis handles one track at a time.
    for (;; ++gSynthVImportTrack) {
        if (gSynthVImportTrack >= static_cast<int32_t>(tracks->size())) {
            finishImport();
            return true;
        }
        const nlohmann::json& track = (*tracks)[static_cast<size_t>(gSynthVImportTrack)];
        if (!track.is_object()) {
            continue;
        }
        char16_t trackNameBuffer[kMaxPath];
        jsonStringMember(track, "name", trackNameBuffer, kMaxPath);
        std::u16string trackName = trackNameBuffer;
        if (unsafeTrackName(trackName)) {
            continue;
        }
        if (trackName.size() > kMaxTrackName) {
            trackName.resize(kMaxTrackName);
        }
        std::u16string underscored = trackName;
        for (char16_t& c : underscored) {
            if (c == u' ') {
                c = u'_';
            }
        }
        // Project "Song" with a track "Lead Vox" is looked up as Song_Lead_Vox.wav, with an
        // optional Song_Lead_Vox.pitch.txt beside it.
        const std::u16string base = folder + projectName + u"_" + underscored;
        const std::u16string audioPath = base + u".wav";
        const std::u16string pitchPath = base + u".pitch.txt";
        // The pitch path is the longer of the two, so its length check covers the audio path as
        // well.
        if (pitchPath.size() >= static_cast<size_t>(kMaxPath) || !fileExists(audioPath.c_str())) {
            continue;
        }
        int32_t current = resolveTrack(-1);
        // The project's meter and bars are applied just to a Zel created here; one that is already
        // open keeps its own.
        if (current < 0) {
            char16_t zelFile[kMaxPath];
            char16_t zelPath[kMaxPath];
            formatWide(zelFile, kMaxPath, u"%s.zel", name[0] != 0 ? name : u"Synthesizer V");
            if (!zelsFolderPath(zelPath, zelFile) || createZel(zelPath, true, false, false) < 0 ||
                (current = resolveTrack(-1)) < 0) {
                continue;
            }
            gTracks[current].timeSigNumerator = static_cast<uint16_t>(numerator);
            gTracks[current].timeSigDenominator = static_cast<uint16_t>(denominator);
            buildBars(current, tempo);
        }
        char16_t colour[16];
        jsonStringMember(track, "dispColor", colour, 16);
        const auto group = track.find("mainGroup");
        if (group != track.end() && group->is_object()) {
            const auto notes = group->find("notes");
            if (notes != group->end() && notes->is_array()) {
                // The previous track's list goes first, as the pointer is about to be overwritten
                // and the count must restart at 0.
                dropNoteEnds();
                // One element more than needed, so a track without notes does not ask for zero
                // bytes.
                gNoteStartTimes = static_cast<float*>(std::malloc((notes->size() + 1) * sizeof(float)));
                gImportOwnsNoteEnds = true;
                for (const nlohmann::json& note : *notes) {
                    if (gNoteStartTimes != nullptr && note.is_object()) {
                        const int64_t onset = jsonIntegerMember(note, "onset");
                        const int64_t duration = jsonIntegerMember(note, "duration");
                        // An end beyond the 64-bit range is held at its maximum, because signed
                        // overflow is undefined.
                        const int64_t end = (onset > 0 && duration > INT64_MAX - onset) ? INT64_MAX
                                                                                         : onset + duration;
                        // The list holds note ends in spite of its name, in seconds and shifted by
                        // the first bar, like the start of the audio below.
                        gNoteStartTimes[gNoteStartTimeCount++] =
                            blicksToSeconds(end, numerator, denominator, tempo) +
                            gTracks[current].firstBarStart;
                    }
                }
            }
        }
        // Only the call that starts the import saves an undo point, and it does so before the
        // layer is added; the continuing calls add none here.
        if (path != nullptr) {
            (void)saveUndoPoint(nullptr, false, current, false, false);
        }
        const std::u16string layerName = trackName + u" (AI Vocal)";
        const int32_t layerType = gSynthVHooks.promptNewLayer != nullptr
                                      ? gSynthVHooks.promptNewLayer(layerName.c_str())
                                      : defaultPromptNewLayer(layerName.c_str());
        if (layerType <= 0) {
            continue;
        }
        // Exactly 8 characters are required, since the conversion reads up to index 7; otherwise
        // the layer keeps the colour it was created with.
        if (std::char_traits<char16_t>::length(colour) == 8) {
            const int32_t value = colourFromHexText(colour);
            if (gSynthVHooks.setLayerColour != nullptr) {
                gSynthVHooks.setLayerColour(static_cast<uint16_t>(layerType), value);
            } else {
                defaultSetLayerColour(static_cast<uint16_t>(layerType), value);
            }
        }
        if (gDocumentPanelHooks.requestInstrumentsPanelRebuild != nullptr) {
            gDocumentPanelHooks.requestInstrumentsPanelRebuild();
        }
        // Set before the run starts, because the hook at its end reads it to decide whether the
        // import goes on.
        gRunLayerType = static_cast<uint16_t>(layerType);
        (void)prepareVocalLineAnalysis(fileExists(pitchPath.c_str()) ? pitchPath.c_str() : nullptr);
        const double start = gTracks[current].firstBarStart;
        const bool started = gSynthVHooks.startAnalysis != nullptr
                                 ? gSynthVHooks.startAnalysis(audioPath.c_str(), start)
                                 : startAnalysisRun(audioPath.c_str(), start, false);
        // A run that did not start brings no end to wait for, so the import is closed here.
        if (!started) {
            finishImport();
        }
        return true;
    }
}

void continueSynthVImport() {
    // Reads and clears the flag in one step, so one finished run advances the import by one call.
    if (!gSynthVImportPending.exchange(false)) {
        return;
    }
    (void)importSynthVProject(nullptr);
}

// Stops the chain: with the layer type cleared, a run that ends later does not raise the flag
// again.
void clearSynthVImportValues() {
    if (gImportOwnsNoteEnds) {
        dropNoteEnds();
    }
    gRunLayerType = kNoLayerType;
    gSynthVImportPending = false;
}

void installSynthVHooks() {
    gSeparationHooks.continueSynthVImport = continueSynthVImport;
    gSeparationHooks.clearSynthVImportValues = clearSynthVImportValues;
    // Merely raises the flag; the next track starts from the separation tick, since the import
    // refuses to run while an analysis is still marked as running.
    gAnalysisHooks.setAnalysisFinishedFlag = [] {
        if (gRunLayerType != kNoLayerType) {
            setSynthVImportPending();
        }
    };
}

void resetSynthVState() {
    gSynthVHooks = SynthVHooks{};
    // clearSynthVImportValues leaves the path and the index alone, so they are reset separately.
    gSynthVImportPath.clear();
    gSynthVImportTrack = 0;
    clearSynthVImportValues();
    resetSynthVStudioLookup();
}

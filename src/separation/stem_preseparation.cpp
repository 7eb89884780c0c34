// The stem pre-separation of multi-instrument Zels: starting a run of the
// interpreter's separator with its command line, collecting the stems of a
// finished run (gate, sections, the six-stem hand-over), and the stems saved
// as files. Owns gPreseparationRunning's companions below. Main thread.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "document/document.h"
#include "separation/separation.h"
#include "separation/separation_internal.h"

// Runs a stem separator over a Zel in stages and passes on the files it leaves. startPreseparation
// builds the command line, starts the run and notes the output folder; collectPreseparationStems,
// called again until the run reports its end, then either asks for another run (next section, or
// the six-stem stage) or gathers the stems. The option bits of the Zel's row carry the stage
// between calls: a "to make" bit becomes a "running" bit at the start and is cleared or set back
// at the collection. Collected paths go to queueStemJobs or, for stems only, wait in gStemPaths
// for sendStemsToFiles.
char16_t gFourStemFolder[kMaxPath] = {0};
char16_t gSixStemFolder[kMaxPath] = {0};
// Full paths, so they stay usable after the collection has emptied the two folder buffers.
char16_t gStemPaths[kMaxCollectedStems][kMaxPath] = {};
// INT32_MAX stands for "no Zel", as in the pending ids and gPreseparationZelId.
int32_t gStemFileZelId = INT32_MAX;
int32_t gStemFileCount = 0;
bool gStemsFolderShown = false;

namespace {

constexpr int32_t kFourStems = 4;
constexpr int32_t kSixStems = 6;
constexpr uint16_t kHighestEngineVersion = 3;

// Cuts the file name and the slashes before it: "/x/y/a.wav" gives "/x/y", while "/a.wav" gives an
// empty string.
std::u16string folderOf(const char16_t* path) {
    const char16_t* name = fileNamePart(path);
    std::u16string folder(path, static_cast<size_t>(name - path));
    while (!folder.empty() && folder.back() == u'/') {
        folder.pop_back();
    }
    return folder;
}

std::u16string inFolder(const char16_t* folder, const char16_t* name) {
    return std::u16string(folder) + u"/" + name;
}

// The file name without folder and extension.
std::u16string titleOf(const char16_t* path) {
    // Only the last dot counts and a leading one is kept: "a.b.wav" gives "a.b", ".wav" stays
    // ".wav".
    std::u16string name(fileNamePart(path));
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos && dot > 0) {
        name.resize(dot);
    }
    return name;
}

std::u16string extensionOf(const char16_t* path) {
    const std::u16string name(fileNamePart(path));
    const size_t dot = name.rfind(u'.');
    return dot == std::u16string::npos ? std::u16string() : name.substr(dot);
}

std::u16string lowerAscii(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    return text;
}

// Gives the row only when the id belongs to a Zel itself; an id that resolves to a cut gives -1,
// just like an unknown one.
int32_t rowOfZel(int32_t id) {
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(id, &row, &cut);
    return cut < 0 ? row : -1;
}

uint32_t optionsOf(int32_t row) { return static_cast<uint32_t>(gZelList[row].options); }
void setOptions(int32_t row, uint32_t options) { gZelList[row].options = static_cast<int32_t>(options); }

// The number of the section being worked on is kept inside the option bits, so it is saved with
// the list and survives from one run to the next.
int32_t sectionIndex(uint32_t options) {
    return static_cast<int32_t>((options & kOptionSectionMask) >> kOptionSectionShift);
}
// Clears the old section number before setting the new one, and masks the result so that a number
// too large for the field cannot spill into other options.
uint32_t withSection(uint32_t options, int32_t section) {
    return (options & ~kOptionSectionMask) |
           ((static_cast<uint32_t>(section) << kOptionSectionShift) & kOptionSectionMask);
}

// Replaces target by source (POSIX rename replaces); false when it failed.
bool replaceFile(const std::u16string& source, const std::u16string& target) {
    std::string from = toNarrowBuffer(source.c_str(), 0, kCodePageUtf8);
    std::string to = toNarrowBuffer(target.c_str(), 0, kCodePageUtf8);
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// A Zel that cannot be pre-separated leaves the list with a message.
void dropZelWithMessage(int32_t row, const std::u16string& reason) {
    // The entry is a reference into gZelList, so the file name for the message has to be copied
    // before removeZel changes that row.
    const ZelEntry& entry = gZelList[row];
    std::u16string source = entry.sourceFile[0] != 0 ? entry.sourceFile : entry.path;
    removeZel(row, false, true, false, false);
    (void)saveZelList(nullptr, 0, true);
    SeparationNotice notice(u"not zelled");
    notice.add(source.c_str(), reason);
    notice.show();
}

bool readStem(const char16_t* folder, const char16_t* name, std::vector<int16_t>* samples, WaveFormatRecord* format) {
    *samples = readWaveSamples(folder, name, format);
    // The sums below work on 16-bit samples, so any other width counts as a failed read, as does a
    // file without samples. The vector is overwritten in either case.
    return !samples->empty() && format->bitsPerSample == 16;
}

// Adds in 32 bits and clamps, so loud passages clip instead of wrapping round: 30000 + 10000
// becomes 32767. The second vector must be at least as long as the first, since its index is not
// checked; callers compare the sizes beforehand.
void addSaturating(std::vector<int16_t>& into, const std::vector<int16_t>& add) {
    for (size_t i = 0; i < into.size(); ++i) {
        into[i] = static_cast<int16_t>(std::clamp(static_cast<int32_t>(into[i]) + add[i], -32768, 32767));
    }
}

}  // namespace

// Makes one path component from a free name: "a/b:c" becomes "a_b_c". A null or empty name gives
// "_", so the result is never empty.
std::u16string safeNameComponent(const char16_t* name) {
    std::u16string out;
    for (const char16_t* p = name; p != nullptr && *p != 0; ++p) {
        const char16_t c = *p;
        out += (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\' || c == u':') ? u'_' : c;
    }
    // The search restarts from the beginning after each replacement, because the dot left behind
    // can form a new pair: "..." becomes "_.." and then "__.". Each step removes one dot, so the
    // loop ends.
    for (size_t at = out.find(u".."); at != std::u16string::npos; at = out.find(u"..")) {
        out.replace(at, 2, u"_.");
    }
    if (out.empty() || out == u".") {
        out = u"_";
    }
    return out;
}

// The name is used both for the command line and for the output folder, so the two agree only
// while the engine version option stays the same between the calls. Six stems ignore the version;
// otherwise version 0 means the default, and with the limit of 3 a version 4 selects "htdemucs"
// and a version 3 "mdx_extra_1".
std::u16string demucsModelName(int32_t stems) {
    if (stems == kSixStems) {
        return u"htdemucs_6s";
    }
    uint16_t version = gSeparationOptions.mlEngineVersion;
    if (version == 0) {
        version = defaultMlEngineVersion();
    }
    return version > kHighestEngineVersion ? u"htdemucs" : u"mdx_extra_1";
}

// Returns the program followed by its arguments as separate strings, so paths with spaces need no
// quoting here. An empty list means that the input or one of the needed folders is missing, and
// callers must not start a run with it.
std::vector<std::u16string> buildDemucsArguments(const char16_t* input, bool extraQuantized, int32_t shifts,
                                                 bool useGpu, int32_t stems) {
    char16_t python[kMaxPath];
    char16_t models[kMaxPath];
    char16_t waves[kMaxPath];
    if (input == nullptr || input[0] == 0 || !programFolderPath(python, u"python3") ||
        !resourcePath(models, u"Python/models") || !zelWavesPath(waves, nullptr)) {
        return {};
    }
    std::vector<std::u16string> arguments = {python, u"-m", u"demucs.separate"};
    // The device is named only to force the processor; without "-d" the separator chooses for
    // itself.
    if (!useGpu) {
        arguments.insert(arguments.end(), {u"-d", u"cpu"});
    }
    arguments.insert(arguments.end(), {u"--repo", models, u"-n",
                                       extraQuantized ? std::u16string(u"mdx_extra_q") : demucsModelName(stems),
                                       u"--shifts", formatWideString(u"%d", shifts), u"-o", waves, input});
    return arguments;
}

// Predicts where the separator will write: waves folder, model name, input title. The collection
// relies on this path, so it has to follow the "-o" and "-n" arguments of buildDemucsArguments.
std::u16string preseparationOutputFolder(const char16_t* input, int32_t stems) {
    char16_t waves[kMaxPath];
    if (!zelWavesPath(waves, nullptr)) {
        return {};
    }
    std::u16string name = titleOf(input);
    // Trailing spaces and dots are dropped from the folder name: "Mix. .wav" has the title "Mix. "
    // and gives "Mix".
    while (!name.empty() && (name.back() == u' ' || name.back() == u'.')) {
        name.pop_back();
    }
    const std::u16string model = demucsModelName(stems);
    constexpr size_t kSeparators = 3;
    constexpr size_t kStemFileRoom = 10;
    // Besides the three parts there must be room for three slashes and a file name of ten
    // characters such as "vocals.wav". Using >= keeps one more place for the terminating zero.
    if (std::char_traits<char16_t>::length(waves) + model.size() + name.size() + kSeparators + kStemFileRoom >=
        kMaxPath) {
        return {};
    }
    return std::u16string(waves) + u"/" + model + u"/" + name;
}

// Returns true when a run is under way, whether started now or earlier, and false when this Zel
// could not be started. In most failures the Zel is also removed from the list, so a caller must
// not go on using its row.
bool startPreseparation(const char16_t* input, int32_t zelId, int32_t stems) {
    // This comes before the pending id is cleared, so a request that arrives during another run
    // stays waiting.
    if (gPreseparationRunning != 0) {
        return true;
    }
    (stems == kSixStems ? gPendingSixStemZelId : gPendingFourStemZelId) = INT32_MAX;
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(zelId, &row, &cut);
    // The id may also be that of a cut; its index must then lie within the row's cuts.
    if (row < 0 || cut >= gZelList[row].cutCount) {
        return false;
    }
    const uint32_t options = optionsOf(row);
    // Old output is cleared only before the first section of a four-stem run. Later sections would
    // lose the stems already separated, and a six-stem run reads its input from the four-stem
    // folder.
    if (stems == kFourStems && ((options & kOptionSections) == 0 || sectionIndex(options) == 0)) {
        cleanModelOutputFolders(false, true, false);
    }
    // The graphics processor needs both the Zel's option and enough memory; otherwise the run is
    // forced onto the processor.
    const bool useGpu = (options & kOptionUseGpu) != 0 && gGpuMemoryMB >= kGpuMinimumMB;
    const std::vector<std::u16string> arguments = buildDemucsArguments(input, false, 0, useGpu, stems);
    if (arguments.empty()) {
        // Left waiting, the Zel would be tried again every second for ever.
        gPreseparationZelId = INT32_MAX;
        dropZelWithMessage(row, u"its stem separation could not be set up (the path of its wave is too long "
                                u"or a program folder is unknown)");
        return false;
    }
    // The flags are cleared before the start, since clearing them afterwards could wipe out what
    // the new run has already reported.
    if (gSeparationHooks.clearPreseparationFlags != nullptr) {
        gSeparationHooks.clearPreseparationFlags();
    }
    gPreseparationStartTime = clockCentiseconds();
    const bool haveInterpreter = gSeparationHooks.startPreSeparationCall != nullptr;
    // Zero means that no run was started, either because the hook failed or because there is none;
    // the two cases are told apart further down.
    gPreseparationRunning = haveInterpreter ? gSeparationHooks.startPreSeparationCall(arguments) : 0;
    char16_t* folder = stems == kSixStems ? gSixStemFolder : gFourStemFolder;
    // The row is looked up again after the hook has been called. For the id of a cut rowOfZel
    // gives -1, and the row found at first is kept.
    row = rowOfZel(zelId) >= 0 ? rowOfZel(zelId) : row;
    if (gPreseparationRunning != 0) {
        gPreseparationZelId = zelId;
        wideCopy(folder, kMaxPath, preseparationOutputFolder(input, stems).c_str());
        // The options are read afresh from the row. Moving the bit from "to make" to "running"
        // tells collectPreseparationStems later which model ran and which folder to read.
        uint32_t updated = optionsOf(row);
        updated = stems == kSixStems ? ((updated & ~kOptionSixStemToMake) | kOptionSixStemRunning)
                                     : ((updated & ~kOptionFourStemToMake) | kOptionFourStemRunning);
        setOptions(row, updated);
        (void)saveZelList(nullptr, 0, true);
        return true;
    }
    gPreseparationZelId = INT32_MAX;
    folder[0] = 0;
    if (haveInterpreter) {
        // The interpreter has reported its own failure.
        removeZel(row, false, true, false, false);
        (void)saveZelList(nullptr, 0, true);
    } else {
        dropZelWithMessage(row, u"the stem separator is not available (the scripting interpreter did not start)");
    }
    return false;
}

// Does one step per finished run. False means that nothing was handled: no run, a run not yet
// done, or a Zel that has gone. True means that the run was dealt with, even if it only led to a
// further run or to an error message.
bool collectPreseparationStems() {
    if (gPreseparationRunning == 0) {
        return false;
    }
    if (gSeparationHooks.takePreseparationDone == nullptr || !gSeparationHooks.takePreseparationDone()) {
        return false;
    }
    // The id is kept and the running state reset before anything can return, so a Zel deleted
    // during its run does not block later runs.
    const int32_t id = gPreseparationZelId;
    gPreseparationRunning = 0;
    gPreseparationZelId = INT32_MAX;
    const int32_t row = rowOfZel(id);
    if (row < 0) {
        return false;
    }
    uint32_t options = optionsOf(row);
    // The local options are a copy: changes to them reach the list only through setOptions, and
    // the bits read here describe the run that has just ended.
    const bool sixStemMode = (options & kOptionMultiple) != 0 && (options & kOptionSixStemMode) != 0;
    // Points at one of the global buffers rather than copying it, so it becomes an empty string
    // once that buffer is cleared.
    const char16_t* runFolder = (options & kOptionFourStemRunning) != 0 ? gFourStemFolder : gSixStemFolder;
    const bool sixStemRun = (options & kOptionSixStemRunning) != 0;

    // Gate: where the mix is all but silent the stems may add no noise.
    if ((options & (kOptionSixStemRunning | kOptionFourStemRunning)) != 0 && runFolder[0] != 0) {
        // The envelope comes from the file that was just separated. It must be read before the
        // section step below puts another file under that path, and the stems are gated before
        // they are renamed.
        const std::vector<int16_t> envelope = peakEnvelope(gPreseparationInput);
        if (!envelope.empty()) {
            for (const char16_t* stem : {u"vocals.wav", u"other.wav", u"drums.wav", u"bass.wav"}) {
                (void)gateStemFile(runFolder, stem, envelope);
            }
            if (sixStemRun) {
                (void)gateStemFile(runFolder, u"guitar.wav", envelope);
                (void)gateStemFile(runFolder, u"piano.wav", envelope);
            }
        }
    }

    // Sections of a long input: the next one, or the join at the end.
    int32_t sections = 1;
    if ((options & kOptionSections) != 0) {
        sections = sectionCount(options, gZelList[row].length / 60.0f);
    }
    if (sections >= 2) {
        // The index of the section that has just ended. Its stems get names of their own because
        // the next run writes to the same folder. With 3 sections, indexes 0 and 1 lead to another
        // run and index 2 goes on to the join.
        const int32_t f = sectionIndex(options);
        for (const char16_t* stem : {u"vocals", u"other", u"drums", u"bass"}) {
            (void)renameSectionStem(runFolder, stem, f);
        }
        if (sixStemRun) {
            (void)renameSectionStem(runFolder, u"guitar", f);
            (void)renameSectionStem(runFolder, u"piano", f);
        }
        if (f + 1 < sections) {
            std::u16string input;
            std::u16string next;
            // A four-stem run takes its sections from numbered files beside the Zel's wave, such
            // as the wave's path plus ".1.wav". A six-stem run takes them from the "other" stems
            // of the earlier four-stem runs, such as "other_1.wav".
            if ((options & kOptionFourStemRunning) != 0 || !sixStemMode) {
                input = gZelList[row].stemsPath;
                next = input + formatWideString(u".%d.wav", f + 1);
            } else {
                input = inFolder(gFourStemFolder, u"other.wav");
                next = inFolder(gFourStemFolder, formatWideString(u"other_%d.wav", f + 1).c_str());
            }
            wideCopy(gPreseparationInput, kMaxPath, input.c_str());
            // The finished section's input is deleted to free its name for the next one. Keeping
            // one input name for all sections keeps the output folder the same, since that is
            // derived from the title.
            if (fileExists(gPreseparationInput)) {
                (void)deleteFile(gPreseparationInput);
            }
            (void)renameFile(next.c_str(), gPreseparationInput);
            // The section number and the "to make" bit are stored together with the pending id, so
            // the next start finds the right section and knows not to clear the output.
            options = withSection(options, f + 1);
            if ((options & kOptionFourStemRunning) != 0) {
                gPreseparationNotBefore = sixStemMode ? clockCentiseconds() : 0;
                options = (options & ~kOptionFourStemRunning) | kOptionFourStemToMake;
                gPendingFourStemZelId = id;
            } else {
                gPreseparationNotBefore = clockCentiseconds();
                options = (options & ~kOptionSixStemRunning) | kOptionSixStemToMake;
                gPendingSixStemZelId = id;
            }
            setOptions(row, options);
            (void)saveZelList(nullptr, 0, true);
            return true;
        }
    }
    // From here on the last section of this model is done. The copies sixStemRun and runFolder
    // keep what the cleared bits said.
    options &= ~(kOptionSixStemRunning | kOptionFourStemRunning);
    setOptions(row, options);

    // Six stems: the 6-stem model separates the 4-stem model's "other".
    if (sixStemMode && (options & kOptionSixStemToMake) != 0) {
        const std::u16string other = inFolder(gFourStemFolder, u"other.wav");
        // The second stage counts its sections from 0 again and begins with "other_0.wav", moved
        // to the common input name; the section step above supplies "other_1.wav" and the
        // following ones.
        if ((options & kOptionSections) != 0) {
            setOptions(row, withSection(options, 0));
            if (fileExists(other.c_str())) {
                (void)deleteFile(other.c_str());
            }
            (void)renameFile(inFolder(gFourStemFolder, u"other_0.wav").c_str(), other.c_str());
        }
        wideCopy(gPreseparationInput, kMaxPath, other.c_str());
        gPreseparationNotBefore = clockCentiseconds();
        gPendingSixStemZelId = id;
        (void)saveZelList(nullptr, 0, true);
        return true;
    }

    if (sections >= 2) {
        char16_t sectionFolder[kMaxPath];
        if (zelWavesPath(sectionFolder, u"__sections__")) {
            intptr_t handle = 0;
            char16_t name[kMaxPath];
            bool isFolder = false;
            std::vector<std::u16string> files;
            // The names are gathered first and deleted afterwards, so the folder does not change
            // while it is being walked.
            while (nextFolderEntry(sectionFolder, &handle, name, &isFolder)) {
                if (!isFolder) {
                    files.push_back(inFolder(sectionFolder, name));
                }
            }
            for (const std::u16string& file : files) {
                (void)deleteFile(file.c_str());
            }
        }
        for (const char16_t* stem : {u"vocals", u"other", u"drums", u"bass"}) {
            // In six-stem mode the sections of "other" were used up one by one as inputs of the
            // second stage, so there is nothing to join; that stem is rebuilt further down.
            if (!sixStemMode || std::u16string(stem) != u"other") {
                (void)joinSectionStems(gFourStemFolder, stem, sections);
            }
        }
        if ((options & kOptionSixStemMode) != 0) {
            for (const char16_t* stem : {u"vocals", u"other", u"drums", u"bass", u"guitar", u"piano"}) {
                (void)joinSectionStems(runFolder, stem, sections);
            }
        }
    }

    // Stems only with none of the instruments chosen: their sum as "instruments".
    constexpr uint32_t kInstrumentOptions = kOptionDrums | kOptionBass | kOptionPiano | kOptionOther | kOptionGuitar;
    // Set only when the file was really written, so the collection does not look for a sum that
    // was not made.
    bool madeInstruments = false;
    if ((options & kOptionStemsOnly) != 0 && (options & kInstrumentOptions) == 0 &&
        (options & kOptionSixStemMode) == 0) {
        std::vector<int16_t> drums;
        std::vector<int16_t> other;
        std::vector<int16_t> bass;
        WaveFormatRecord format{};
        WaveFormatRecord otherFormat{};
        WaveFormatRecord bassFormat{};
        // Drums and "other" are required and must be equally long; bass is added only if it fits,
        // and the sum is written without it otherwise. Clamping happens after each addition, so
        // the order matters: 30000 + 10000 - 10000 gives 22767, not 30000.
        if (readStem(runFolder, u"drums.wav", &drums, &format) && readStem(runFolder, u"other.wav", &other, &otherFormat) &&
            drums.size() == other.size()) {
            addSaturating(drums, other);
            if (readStem(runFolder, u"bass.wav", &bass, &bassFormat) && bass.size() == drums.size()) {
                addSaturating(drums, bass);
            }
            madeInstruments = writeWaveSamples(drums.data(), drums.size(), runFolder, u"instruments.wav", format, nullptr);
        }
    }

    // Six stems: what remains of "other" without guitar and piano.
    if (sixStemMode) {
        // The second model split "other" into six parts. Adding its vocals, "other", drums and
        // bass gives back everything but guitar and piano, and the result replaces "other.wav" in
        // the four-stem folder. If drums cannot be used, bass is left out as well, and the sum so
        // far is still written.
        std::vector<int16_t> vocals;
        std::vector<int16_t> other;
        WaveFormatRecord format{};
        WaveFormatRecord vocalsFormat{};
        if (readStem(gSixStemFolder, u"vocals.wav", &vocals, &vocalsFormat) &&
            readStem(gSixStemFolder, u"other.wav", &other, &format) && vocals.size() == other.size()) {
            addSaturating(other, vocals);
            for (const char16_t* stem : {u"drums.wav", u"bass.wav"}) {
                std::vector<int16_t> part;
                WaveFormatRecord partFormat{};
                if (!readStem(gSixStemFolder, stem, &part, &partFormat) || part.size() != other.size()) {
                    break;
                }
                addSaturating(other, part);
            }
            (void)writeWaveSamples(other.data(), other.size(), gFourStemFolder, u"other.wav", format, nullptr);
        }
    }

    // Collect.
    int32_t count = 0;
    // Appends the wanted files of one folder to gStemPaths, comparing names without regard to case
    // and stopping at kMaxCollectedStems. A folder that is not set adds nothing.
    const auto collectFrom = [&](const char16_t* folder, std::initializer_list<const char16_t*> names) {
        if (folder[0] == 0) {
            return;
        }
        intptr_t handle = 0;
        char16_t name[kMaxPath];
        bool isFolder = false;
        std::vector<std::u16string> found;
        while (nextFolderEntry(folder, &handle, name, &isFolder)) {
            if (!isFolder) {
                found.emplace_back(name);
            }
        }
        // Sorting makes the order independent of the file system. Four plain stems come out as
        // bass, drums, other, vocals, and sendStemsToFiles passes them on by position.
        std::sort(found.begin(), found.end());
        for (const std::u16string& file : found) {
            const bool wanted = std::any_of(names.begin(), names.end(), [&](const char16_t* n) {
                return compareNoCase(file.c_str(), n) == 0;
            });
            if (wanted && count < kMaxCollectedStems && compareNoCase(extensionOf(file.c_str()).c_str(), u".wav") == 0) {
                wideCopy(gStemPaths[count++], kMaxPath, inFolder(folder, file.c_str()).c_str());
            }
        }
    };
    if ((options & kOptionMultiple) != 0) {
        if (madeInstruments) {
            collectFrom(gFourStemFolder, {u"bass.wav", u"drums.wav", u"other.wav", u"vocals.wav", u"instruments.wav"});
        } else {
            collectFrom(gFourStemFolder, {u"bass.wav", u"drums.wav", u"other.wav", u"vocals.wav"});
        }
    }
    if ((options & kOptionSixStemMode) != 0) {
        collectFrom(gSixStemFolder, {u"guitar.wav", u"piano.wav"});
    }
    if (count == 0) {
        // The name is copied before both buffers are emptied, because runFolder points into one of
        // them and the message still needs it.
        const std::u16string folder = gFourStemFolder[0] != 0 ? gFourStemFolder : runFolder;
        gSixStemFolder[0] = 0;
        gFourStemFolder[0] = 0;
        dropZelWithMessage(row, formatWideString(u"its stem separation left no stems in \"%s\"", folder.c_str()));
        return true;
    }
    if (count > 0) {
        // For stems only, the paths are left for sendStemsToFiles, which also removes the Zel;
        // otherwise they are queued as jobs for the row.
        if ((options & kOptionStemsOnly) != 0) {
            gStemFileZelId = id;
            gStemFileCount = count;
        } else {
            (void)queueStemJobs(gStemPaths, count, row);
        }
    }
    gSixStemFolder[0] = 0;
    gFourStemFolder[0] = 0;
    (void)saveZelList(nullptr, 0, true);
    return true;
}

// Only builds the two paths; creating the folders is left to the caller. The root is the folder
// from the settings or, without one, "Stems" in the documents folder.
void stemFolderForZel(std::u16string* root, std::u16string* zelFolder, const char16_t* zelName) {
    char16_t documents[kMaxPath];
    if (gStatusValues.stemsFolder[0] != 0) {
        *root = gStatusValues.stemsFolder;
    } else if (documentsPath(documents, u"Stems")) {
        *root = documents;
    } else {
        root->clear();
    }
    std::u16string name = safeNameComponent(zelName);
    // Trimming can empty the name, for example one made only of spaces, hence the "_" that
    // follows.
    while (!name.empty() && (name.back() == u' ' || name.back() == u'.')) {
        name.pop_back();
    }
    if (name.empty()) {
        name = u"_";
    }
    *zelFolder = *root + u"/" + name;
}

void sendStemsToFiles() {
    if (gStemFileCount == 0) {
        return;
    }
    const int32_t id = gStemFileZelId;
    const int32_t count = std::min(gStemFileCount, kMaxCollectedStems);
    // The waiting batch is marked as taken before the work begins, so a further call finds nothing
    // and cannot send it twice.
    gStemFileZelId = INT32_MAX;
    gStemFileCount = 0;
    const int32_t row = rowOfZel(id);
    if (row < 0) {
        return;
    }
    const ZelEntry& entry = gZelList[row];
    const uint32_t options = static_cast<uint32_t>(entry.options);
    // For Traktor the four stems become one file beside the source: "/Music/a.wav" leads to
    // "/Music/a.stem.mp4".
    if (isFromTraktor(row) && count == 4) {
        const std::u16string source = entry.sourceFile;
        const std::u16string stemFile = folderOf(source.c_str()) + u"/" + titleOf(source.c_str()) + u".stem.mp4";
        const char16_t* waves[4] = {gStemPaths[0], gStemPaths[1], gStemPaths[2], gStemPaths[3]};
        if (gSeparationHooks.exportStemsFixedNames != nullptr) {
            (void)gSeparationHooks.exportStemsFixedNames(stemFile.c_str(), waves);
        }
        for (int32_t i = 0; i < 4; ++i) {
            (void)deleteFile(gStemPaths[i]);
        }
        writeTraktorProgress(source.c_str(), 100);
        (void)bringDawToFront(row);
    } else {
        std::u16string root;
        std::u16string zelFolder;
        stemFolderForZel(&root, &zelFolder, entry.name);
        // The root comes first because the Zel's folder lies inside it.
        if (!fileExists(root.c_str())) {
            (void)createFolder(root.c_str());
        }
        if (!fileExists(zelFolder.c_str())) {
            (void)createFolder(zelFolder.c_str());
        }
        constexpr uint32_t kInstrumentOptions = kOptionDrums | kOptionBass | kOptionPiano | kOptionOther | kOptionGuitar;
        struct Wanted {
            const char16_t* name;
            bool wanted;
        };
        // Links file titles to options. "instruments" has no option of its own and is wanted when
        // no single instrument is chosen, the same condition under which the collection makes the
        // sum. Stems that are not wanted stay where they were separated.
        const Wanted table[] = {
            {u"vocals", (options & kOptionVoice) != 0},     {u"bass", (options & kOptionBass) != 0},
            {u"piano", (options & kOptionPiano) != 0},      {u"guitar", (options & kOptionGuitar) != 0},
            {u"drums", (options & kOptionDrums) != 0},      {u"other", (options & kOptionOther) != 0},
            {u"instruments", (options & kInstrumentOptions) == 0},
        };
        const std::u16string zelName = safeNameComponent(entry.name);
        const int32_t sourceRate = entry.sourceRate;
        const int32_t sourceBits = entry.sourceBits;
        SeparationNotice kept(u"separated, but not saved as a stem file");
        for (int32_t i = 0; i < count; ++i) {
            // Lower case is needed because the collection accepts names in any case, while the
            // table is compared exactly.
            const std::u16string stem = lowerAscii(titleOf(gStemPaths[i]));
            const std::u16string extension = extensionOf(gStemPaths[i]);
            const bool wanted = std::any_of(std::begin(table), std::end(table),
                                            [&](const Wanted& w) { return w.wanted && stem == w.name; });
            if (!wanted) {
                continue;
            }
            // Everything but the Zel's name: folder, slash, underscore, stem and extension. A
            // folder of 200 characters with "vocals" and ".wav" gives 212.
            const size_t fixed = zelFolder.size() + 1 + 1 + stem.size() + extension.size();
            if (fixed >= kMaxPath) {
                // No further stems: they stay where they were separated.
                kept.add(gStemPaths[i], formatWideString(u"the stem files in \"%s\" would have paths of 260 "
                                                         u"characters or more; the separated stems stay in \"%s\"",
                                                         zelFolder.c_str(), folderOf(gStemPaths[i]).c_str()));
                break;
            }
            // Only the Zel's name is shortened, so the stem and extension stay readable. With a
            // kMaxPath of 260 and 212 fixed characters, 47 remain, one place being left for the
            // terminating zero.
            const std::u16string name = zelName.substr(0, std::min(zelName.size(), kMaxPath - 1 - fixed));
            const std::u16string target = zelFolder + u"/" + name + u"_" + stem + extension;
            const std::u16string temporary = target + u".tmp";
            bool written = false;
            // A stem is converted back to the source's format unless that is 44100 Hz with 16 bits
            // or unknown (zero), in which case a copy is enough. A source of 48000 Hz and 24 bits
            // is written as 32-bit float.
            if (sourceRate != 0 && sourceBits != 0 && (sourceRate != 44100 || sourceBits != 16)) {
                const char16_t* codec = sourceBits == 8 ? u"pcm_u8"
                                        : (sourceBits == 24 || sourceBits == 32) ? u"pcm_f32le"
                                                                                 : u"pcm_s16le";
                written = gSeparationHooks.convertSampleRate != nullptr &&
                          gSeparationHooks.convertSampleRate(gStemPaths[i], temporary.c_str(), codec,
                                                             static_cast<uint32_t>(sourceRate));
            } else {
                // copyFile returns a null pointer on success.
                written = copyFile(gStemPaths[i], temporary.c_str()) == nullptr;
            }
            // The old file is replaced in one step: a failure leaves it whole.
            written = written && replaceFile(temporary, target);
            // The separated stem is deleted only once the target is in place. After a failure only
            // the temporary file goes, and the message tells where the stem remains.
            if (written) {
                (void)deleteFile(gStemPaths[i]);
            } else {
                (void)deleteFile(temporary.c_str());
                kept.add(gStemPaths[i], formatWideString(u"the %s stem file \"%s\" cannot be updated (please check it "
                                                         u"is not open in another app); the separated stem stays at "
                                                         u"\"%s\"",
                                                         stem.c_str(), target.c_str(), gStemPaths[i]));
            }
        }
        kept.show();
        // The folder is opened for the first batch only; the flag holds until
        // resetPreseparationState.
        if (!gStemsFolderShown && fileExists(root.c_str())) {
            (void)showInExplorer(zelFolder.c_str());
        }
        gStemsFolderShown = true;
    }
    // The row is looked up by id again, since the hooks called in between may have changed the
    // list.
    const int32_t current = rowOfZel(id);
    if (current >= 0) {
        removeZel(current, false, true, false, false);
        (void)saveZelList(nullptr, 0, true);
    }
}

// Returns the first cut of the row that carries the flag of the given kind, or -1 for an unknown
// code (9 among them), a row outside the list, or no such cut.
int32_t findCutOfStemKind(int32_t row, int32_t kindCode) {
    uint16_t flag = 0;
    switch (kindCode) {
        case 4: flag = kCutStemBass; break;
        case 5: flag = kCutStemDrums; break;
        case 6: flag = kCutStemOther; break;
        case 7: flag = kCutStemGuitar; break;
        case 8: flag = kCutStemPiano; break;
        case 10: flag = kCutStemVocals; break;
        default: return -1;
    }
    if (row < 0 || row >= gZelCount) {
        return -1;
    }
    for (int32_t c = 0; c < gZelList[row].cutCount; ++c) {
        if ((gZelList[row].cuts[c].flags & flag) != 0) {
            return c;
        }
    }
    return -1;
}

// Resets only the variables defined at the top of this file; the running state, the pending ids
// and the input path are left as they are.
void resetPreseparationState() {
    gFourStemFolder[0] = 0;
    gSixStemFolder[0] = 0;
    for (auto& path : gStemPaths) {
        path[0] = 0;
    }
    gStemFileZelId = INT32_MAX;
    gStemFileCount = 0;
    gStemsFolderShown = false;
}

// Starting separation: the recordings of the open queue become waves, the
// questions decide how they are separated, and each becomes a Zel entry in
// state 255 and, for one instrument, a job for the workers. Also the options
// dialog before a recording and the presets of a vocal-line analysis. Every
// recording that leaves the queue without becoming a Zel is named in one
// message at the end, with the reason. Owns the per-run question flags and
// the private engine choices.
#include "separation/separation.h"

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "audio/wave_file.h"
#include "document/document.h"
#include "separation/separation_internal.h"

namespace {

constexpr int32_t kProgramCaptionId = 10732;   // "Zelt"
// Length given to a wave whose duration cannot be read.
constexpr float kUnknownLengthSeconds = 240.0f;
// Both prefixes are matched against the start of the file name, ignoring case. Either one selects
// the link's engine choice for the options dialog, but only this one makes startZelling look for a
// Zel that already exists.
constexpr const char16_t* kFromZelLink = u"[From ZelLink]";
constexpr const char16_t* kFromProTools = u"[From Pro Tools]";
// Each kind includes its dot, because entryKind returns the extension with the dot and a hint is
// compared in the same form. A queue entry of another kind is passed over by the conversion and
// job loops and stays in the queue.
constexpr const char16_t* kRecordingKinds[] = {u".wav", u".cda", u".mp3", u".flac", u".ogg", u".oga"};
// The engine parameter of "Other" material.
constexpr int32_t kOtherEngineParameter = 10;
constexpr uint16_t kOtherKindCode = 0xFF05;

// These three are handed by address to presetSingleInstrument, one for each case that skips the
// options dialog. The choices the dialog edits live in gSeparationOptions instead, so the two sets
// do not share storage.
int32_t gScriptEngineChoice = 0;
int32_t gSampleEngineChoice = 0;
int32_t gVocalLineEngineChoice = 0;
// Passed by address to askDiskSpaceForMultiple. It outlives a single run and is cleared in
// resetStartSeparationState.
bool gDialogDiskQuestionAsked = false;
// The queue's own Traktor flag lives with the Traktor preset.
uint64_t gJobSerial = 0;

// Only the prefix's length is compared, so "[from zellink] take.wav" matches as well. Callers pass
// the file name part, since a full path would start with its folders.
bool startsWithNoCase(const char16_t* text, const char16_t* prefix) {
    return compareNoCaseN(text, prefix, wideLength(prefix)) == 0;
}

// The entry's kind: its file name's extension, else its hint.
std::u16string entryKind(const OpenQueueEntry& entry) {
    const std::u16string name = fileNamePart(entry.path);
    // The last dot decides: "mix.old.mp3" gives ".mp3". The hint counts only for a name without
    // any dot, so an unknown extension is not overruled by it.
    const size_t dot = name.find_last_of(u'.');
    if (dot != std::u16string::npos) {
        return name.substr(dot);
    }
    return entry.extensionHint;
}

bool isRecordingKind(const std::u16string& kind) {
    return std::any_of(std::begin(kRecordingKinds), std::end(kRecordingKinds),
                       [&kind](const char16_t* candidate) { return compareNoCase(kind.c_str(), candidate) == 0; });
}

bool isWaveKind(const std::u16string& kind) { return compareNoCase(kind.c_str(), u".wav") == 0; }

// For such an entry the positive kind later goes into the Zel's separationWorkValue, and the low
// 16 bits of its flags name the instrument.
bool isScriptEntry(const OpenQueueEntry& entry) { return entry.kind > 0; }

// The last row whose source is path, -1 none.
int32_t lastZelWithSource(const char16_t* path) {
    // Searching from the end makes the highest row win when several Zels share one source.
    for (int32_t row = gZelCount - 1; row >= 0; --row) {
        if (compareNoCase(gZelList[row].sourceFile, path) == 0) {
            return row;
        }
    }
    return -1;
}

void clearSynthVImport() {
    if (gSeparationHooks.clearSynthVImportValues != nullptr) {
        gSeparationHooks.clearSynthVImportValues();
    }
}

void applyScriptOrSampleChoice(int32_t* choice) {
    presetSingleInstrument(choice);
    clearSynthVImport();
}

// The options dialog with the disk question after it when several
// instruments were chosen; true when both were accepted.
bool askSeparationOptions() {
    loadFrameCurveFile(nullptr);
    clearSynthVImport();
    bool accepted = runSeparationOptionsDialog();
    // A zero choice means one instrument and needs no disk question. Otherwise refusing the disk
    // question counts as cancelling the dialog.
    if (accepted && *gEngineChoice != 0) {
        accepted = askDiskSpaceForMultiple(&gDialogDiskQuestionAsked);
    }
    // Cleared on acceptance and refusal alike. Both callers set it just before the call, and while
    // it is set neither of them starts again.
    gOptionsDialogOpen = false;
    return accepted;
}

// Files of the ZelWaves folder that no unfinished job reads: converted
// waves of earlier runs. The job array holds the file's jobs.
void cleanZelWavesFolder() {
    char16_t folder[kMaxPath];
    if (!zelWavesPath(folder, nullptr) || folder[0] == 0) {
        return;
    }
    // The paths are collected first and deleted after the listing has ended, so the folder does
    // not change while it is being walked. Subfolders are left alone.
    std::vector<std::u16string> stale;
    intptr_t handle = 0;
    char16_t name[kMaxPath];
    bool isFolder = false;
    while (nextFolderEntry(folder, &handle, name, &isFolder)) {
        if (isFolder) {
            continue;
        }
        char16_t path[kMaxPath];
        if (!zelWavesPath(path, name) || path[0] == 0) {
            continue;
        }
        bool used = false;
        for (uint32_t j = 0; j < gSeparationJobCount && !used; ++j) {
            used = gSeparationJobs[j].state != kJobStateDone && compareNoCase(gSeparationJobs[j].inputPath, path) == 0;
        }
        if (!used) {
            stale.push_back(path);
        }
    }
    for (const std::u16string& path : stale) {
        (void)deleteFile(path.c_str());
    }
}

int32_t decodeRecording(const char16_t* source, const std::u16string& kind, const char16_t* target,
                        std::u16string* reason) {
    // A negative result means failure, and the reason then goes into the final message. Without
    // the hook each recording that is not a wave ends here, for example with "Zelt has no decoder
    // for .mp3 files".
    if (gSeparationHooks.decodeToWave != nullptr) {
        return gSeparationHooks.decodeToWave(source, kind.c_str(), target, reason);
    }
    *reason = u"Zelt has no decoder for " + kind + u" files";
    return -1;
}

// 64-bit FNV-1a of the path's units.
uint64_t pathTag(const char16_t* path) {
    // Each 16-bit unit is mixed in whole, and the multiplication wraps at 64 bits. Case is not
    // folded, so two spellings of one path that differ in case get different tags.
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const char16_t* p = path; *p != 0; ++p) {
        hash = (hash ^ *p) * 0x100000001B3ull;
    }
    return hash;
}

// One queue entry on its way to a Zel: the path it had before conversion.
struct Recording {
    std::u16string originalPath;
};

// A document path in the Zels folder that no file, no Zel and no job of the
// array has: uniqueZelFileName only looks at the names of the Zels, and
// takes a path whose file does not exist yet, which two recordings of one
// batch would share.
void uniqueOutputPath(const std::u16string& title, char16_t* out) {
    constexpr int32_t kMostNumbers = 10000;
    out[0] = 0;
    // The names tried are "title.zel", "title 2.zel", "title 3.zel" and so on. If the path cannot
    // be built or the numbers run out, out stays empty, and the caller treats that as a failure to
    // add the Zel.
    for (int32_t number = 1; number < kMostNumbers; ++number) {
        const std::u16string name =
            (number == 1 ? title : title + formatWideString(u" %d", number)) + u".zel";
        char16_t candidate[kMaxPath];
        if (!zelsFolderPath(candidate, name.c_str()) || candidate[0] == 0) {
            return;
        }
        const char16_t* unique = uniqueZelFileName(candidate);
        bool taken = false;
        for (int32_t row = 0; row < gZelCount && !taken; ++row) {
            taken = compareNoCase(gZelList[row].path, unique) == 0;
        }
        // The last job is left out because it is the one being filled: the caller has already
        // raised the count, and out points into that job. With three jobs, only 0 and 1 are
        // compared.
        for (uint32_t j = 0; j + 1 < gSeparationJobCount && !taken; ++j) {
            taken = compareNoCase(gSeparationJobs[j].outputPath, unique) == 0;
        }
        if (!taken) {
            wideCopy(out, kMaxPath, unique);
            return;
        }
    }
}

}  // namespace

// The name depends only on the source path, so the same recording always maps to the same wave,
// while equal titles from different folders normally differ in the tag. The two halves of the hash
// are folded by exclusive or: 0x1234567800000001 becomes "12345679". When the path does not fit,
// out is set empty and the caller must check for that.
void convertedWavePath(const char16_t* sourcePath, char16_t* out) {
    const uint64_t tag = pathTag(sourcePath);
    const std::u16string name =
        separationFileTitle(sourcePath) + formatWideString(u" %08x.wav", static_cast<uint32_t>(tag ^ (tag >> 32)));
    if (!zelWavesPath(out, name.c_str())) {
        out[0] = 0;
    }
}

// Works through the open queue in passes: existing Zels, a scan for flags, the stem question,
// conversion, the choice of options, then jobs and Zels. True does not mean that something was
// started: it is also returned when an existing Zel was opened or no readable recording was left.
// False means an open or refused dialog, an unreadable job file or no memory for a job.
bool startZelling() {
    if (gOptionsDialogOpen) {
        return false;
    }
    // Reset before any question, because the job flags further down are built from it and a value
    // left by an earlier run would mark the new jobs.
    gMultiProcessMode = 0;
    dropMissingUnloadedZels();
    SeparationNotice report(u"not zelled");

    // Returning inputs: a link's file that has a Zel, or files zelled before.
    const bool scripted = std::any_of(gOpenQueue, gOpenQueue + gOpenQueueCount, isScriptEntry);
    // A single script entry anywhere in the queue switches off the whole search for existing Zels.
    if (!scripted) {
        int32_t remembered = -1;
        // The index advances only when the entry stays, as a removal puts the next entry at i. The
        // first row found is remembered but opened only if nothing else is left in the queue;
        // otherwise the run goes on with the other entries.
        for (int32_t i = 0; i < gOpenQueueCount;) {
            const int32_t row = startsWithNoCase(fileNamePart(gOpenQueue[i].path), kFromZelLink)
                                    ? lastZelWithSource(gOpenQueue[i].path)
                                    : -1;
            if (row < 0) {
                ++i;
                continue;
            }
            removeOpenQueueEntry(i);
            if (remembered < 0) {
                remembered = row;
            }
        }
        if (gOpenQueueCount == 0) {
            if (remembered >= 0) {
                activateZel(remembered, 0, false);
            }
            return true;
        }
        // The question needs a Zel for every entry that has no sample series name. With a.wav in
        // row 2 and b.wav in row 5, kept ends as 5, and Yes opens row 5. A queue of sample series
        // names alone leaves kept at -1, so nothing is asked.
        int32_t kept = -1;
        bool everyOne = true;
        for (int32_t i = 0; i < gOpenQueueCount && everyOne; ++i) {
            if (hasSampleSeriesName(gOpenQueue[i].path)) {
                continue;
            }
            const int32_t row = lastZelWithSource(gOpenQueue[i].path);
            everyOne = row >= 0;
            kept = row >= 0 ? row : kept;
        }
        if (everyOne && kept >= 0) {
            const char16_t* question =
                gOpenQueueCount == 1
                    ? u"This has been zelled previously - would you like to work on the existing zel?\n\nSelect "
                      u"No to zel a fresh copy."
                    : u"These have been zelled previously - would you like to work with the existing "
                      u"zels?\n\nSelect No to zel fresh copies.";
            if (askYesNo(question, 0, true) == kYes) {
                activateZel(kept, 0, false);
                clearOpenQueue();
                return true;
            }
        }
    }

    // This first read only brings the job array up to date for the folder clean-up. The file is
    // closed again without a write.
    RawFile held = kNoRawFile;
    if (!readJobFile(&held)) {
        for (int32_t i = 0; i < gOpenQueueCount; ++i) {
            report.add(gOpenQueue[i].path, u"the separation job file could not be read");
        }
        clearOpenQueue();
        report.show();
        return false;
    }
    // The clean-up matters for the conversion below, which takes an existing converted wave as a
    // sign that the recording is already being zelled. Leftovers of finished runs would therefore
    // block their recordings.
    if (!isZellingRunning()) {
        cleanZelWavesFolder();
    }
    // Released before the questions, which can stay open for a long time. The job file is read
    // again before jobs are added.
    rawCloseFile(held);

    // The scan: flags of the first accepted recording and those before it.
    bool linkFlag = false;
    bool sampleFlag = false;
    bool traktorFlag = false;
    bool audioFound = false;
    // For a queue of notes.txt, a.wav and b.mp3 the loop ends after a.wav if that wave passes its
    // check, so a "b.mp3.traktor" beside the third file has no effect on the run.
    for (int32_t i = 0; i < gOpenQueueCount && !audioFound; ++i) {
        const OpenQueueEntry& entry = gOpenQueue[i];
        const char16_t* name = fileNamePart(entry.path);
        if (startsWithNoCase(name, kFromProTools) || startsWithNoCase(name, kFromZelLink)) {
            linkFlag = true;
        }
        if (!sampleFlag) {
            sampleFlag = hasSampleSeriesName(entry.path);
        }
        // The suffix is added to the full name and does not replace the extension: "song.mp3" is
        // looked up as "song.mp3.traktor".
        if (fileExists((std::u16string(entry.path) + u".traktor").c_str())) {
            traktorFlag = true;
        }
        const std::u16string kind = entryKind(entry);
        // A wave has to pass the format check to count here. Other recordings are accepted by
        // their kind alone, since they are decoded only after the questions.
        audioFound = isRecordingKind(kind) && (!isWaveKind(kind) || checkWaveFileFormat(entry.path, false));
    }

    // Stems question: every file is named after a stem.
    bool stemFlag = false;
    if (!traktorFlag && !sampleFlag && audioFound) {
        bool allStems = true;
        // One file name that gives no instrument ends the loop, and the question is not asked at
        // all.
        for (int32_t i = 0; i < gOpenQueueCount && allStems; ++i) {
            allStems = instrumentChoiceFromFileName(gOpenQueue[i].path) >= 0;
        }
        if (allStems) {
            const char16_t* question =
                gOpenQueueCount == 1
                    ? u"Would you like to Zel this as a Stem?\n\nClick No if track contains a mixture of vocals, "
                      u"bass, drums and other instruments."
                    : u"Would you like to Zel these as Stems?\n\nClick No if tracks contain a mixture of vocals, "
                      u"bass, drums and other instruments.";
            // Yes skips the options dialog. Each file then takes its instrument from its own name.
            stemFlag = askWithCaption(UiBoxKind::Question, kProgramCaptionId, question, 0) == kAnswerYes;
        }
    }

    // Conversion: every recording becomes a wave the analysis reads.
    std::vector<Recording> recordings(static_cast<size_t>(gOpenQueueCount));
    // This list runs parallel to the queue: element i belongs to queue entry i. It keeps the path
    // the user knows after the entry's path has been replaced by the converted wave.
    for (int32_t i = 0; i < gOpenQueueCount; ++i) {
        recordings[static_cast<size_t>(i)].originalPath = gOpenQueue[i].path;
    }
    // Entries must be removed through this from here on. Removing one from the queue alone would
    // shift the two lists against each other and give later recordings the wrong original path.
    const auto drop = [&recordings](int32_t index) {
        removeOpenQueueEntry(index);
        recordings.erase(recordings.begin() + index);
    };
    bool keptAudio = false;
    for (int32_t i = 0; i < gOpenQueueCount;) {
        OpenQueueEntry& entry = gOpenQueue[i];
        const std::u16string kind = entryKind(entry);
        if (!isRecordingKind(kind)) {
            ++i;
            continue;
        }
        if (!isWaveKind(kind)) {
            char16_t target[kMaxPath];
            convertedWavePath(entry.path, target);
            std::u16string reason;
            if (target[0] == 0) {
                report.add(entry.path, u"its converted wave's path is too long");
                drop(i);
                continue;
            }
            // This also catches a recording that is queued twice: the second entry finds the wave
            // that the first one has just produced.
            if (fileExists(target)) {
                report.add(entry.path, u"it is already being zelled");
                drop(i);
                continue;
            }
            if (decodeRecording(entry.path, kind, target, &reason) < 0) {
                report.add(entry.path, reason.empty() ? u"it could not be converted to a wave" : reason);
                drop(i);
                continue;
            }
            // From here on the entry stands for the converted wave, so the later passes treat it
            // like any other wave. Messages have to use originalPath.
            wideCopy(entry.path, kMaxPath, target);
            wideCopy(entry.extensionHint, kMaxPath, u".wav");
        }
        // Decoded waves are checked here as well as original ones, so a decoder that reports
        // success with an unreadable result is still caught.
        if (!checkWaveFileFormat(entry.path, false)) {
            report.add(recordings[static_cast<size_t>(i)].originalPath.c_str(),
                       u"the wave cannot be read (only uncompressed PCM or float waves of at most 16 "
                       u"channels can be zelled)");
            drop(i);
            continue;
        }
        keptAudio = true;
        ++i;
    }
    // With no readable recording there is nothing to ask. Entries of other kinds are still in the
    // queue at this point.
    if (!keptAudio) {
        report.show();
        return true;
    }
    for (int32_t i = 0; i < gOpenQueueCount; ++i) {
        gOpenQueue[i].durationSeconds = isWaveKind(entryKind(gOpenQueue[i])) ? waveFileSeconds(gOpenQueue[i].path) : 0.0f;
    }

    // How the recordings are separated.
    bool sendBack = false;
    // The order is a priority: script entries win over sample series names, those over Traktor,
    // and Traktor over stems. Only a run with none of these reaches the options dialog below.
    if (std::any_of(gOpenQueue, gOpenQueue + gOpenQueueCount, isScriptEntry)) {
        applyScriptOrSampleChoice(&gScriptEngineChoice);
    } else if (sampleFlag) {
        applyScriptOrSampleChoice(&gSampleEngineChoice);
    } else if (traktorFlag) {
        const bool proceed = traktorSeparationPreset(&sendBack);
        clearSynthVImport();
        if (!proceed) {
            clearOpenQueue();
            report.show();
            return false;
        }
    } else if (!stemFlag) {
        // Tested again before it is taken, as the questions and the conversion lie between here
        // and the check at the start.
        if (gOptionsDialogOpen) {
            clearOpenQueue();
            report.show();
            return false;
        }
        gOptionsDialogOpen = true;
        // gEngineChoice points at the setting itself, so what the dialog changes is kept
        // separately for link recordings and others. The job loop below reads the choice through
        // the same pointer.
        gEngineChoice = linkFlag ? &gSeparationOptions.zelLinkEngineChoice : &gSeparationOptions.engineChoice;
        gSingleInstrumentOnly = false;
        if (!askSeparationOptions()) {
            clearOpenQueue();
            report.show();
            return false;
        }
    }

    // Jobs and Zels, with the job file held from here to its write.
    if (!readJobFile(&held)) {
        // The array is read afresh, because workers may have changed the job file while the
        // questions were open. The new jobs are added to this state and written back under the
        // same hold.
        for (const Recording& recording : recordings) {
            report.add(recording.originalPath.c_str(), u"the separation job file could not be read");
        }
        clearOpenQueue();
        report.show();
        return false;
    }
    // Starts with the jobs still unfinished and grows by one for each new job, but not for Zels
    // that wait for a pre-separation. The sum is passed to startZellerProcesses.
    int32_t workers = 0;
    for (uint32_t j = 0; j < gSeparationJobCount; ++j) {
        workers += gSeparationJobs[j].state != kJobStateDone ? 1 : 0;
    }
    bool broughtToFront = false;
    for (int32_t i = 0; i < gOpenQueueCount;) {
        OpenQueueEntry& entry = gOpenQueue[i];
        if (!isWaveKind(entryKind(entry))) {
            ++i;
            continue;
        }
        const std::u16string original = recordings[static_cast<size_t>(i)].originalPath;
        const bool converted = original != entry.path;

        // A recording whose job still runs is refused; finished jobs of it go.
        bool refused = false;
        // After a removal the index stays, because another job can now be at j. A job that is not
        // done blocks the recording only if its document reports a state that is neither negative
        // nor ended; otherwise the old job is removed and the recording starts again.
        for (uint32_t j = 0; j < gSeparationJobCount && !refused;) {
            const SeparationJob& job = gSeparationJobs[j];
            if (compareNoCase(job.inputPath, entry.path) != 0) {
                ++j;
                continue;
            }
            const int32_t zelState = separationStateOfDocument(job.outputPath);
            if (job.state != kJobStateDone && zelState >= 0 && zelState != kJobStateEnded) {
                refused = true;
            } else {
                removeSeparationJob(j);
            }
        }
        if (refused) {
            report.add(original.c_str(), u"it is already being zelled");
            drop(i);
            continue;
        }

        // growJobArray takes no size, so the count is raised before the call and lowered again if
        // it fails.
        ++gSeparationJobCount;
        if (!growJobArray()) {
            --gSeparationJobCount;
            showMessageBox(0, u"Could not allocate memory for Zeller Entries");
            rawCloseFile(held);
            clearOpenQueue();
            report.show();
            return false;
        }
        SeparationJob& job = gSeparationJobs[gSeparationJobCount - 1];
        // The slot can still hold data of an earlier pass, since a job is given back just by
        // lowering the count.
        job = SeparationJob{};
        wideCopy(job.inputPath, kMaxPath, entry.path);
        uniqueOutputPath(separationFileTitle(original.c_str()), job.outputPath);
        job.state = kJobStateQueued;
        job.flags = gMultiProcessMode != 0 ? kJobFlagMultiProcess : 0;
        // The seconds fill the upper bits and a running number the low 20. Second 1000 with serial
        // 1 gives 1000 x 1048576 + 1 = 1048576001. Jobs made in the same second differ by their
        // serial, which wraps after 1048576 jobs.
        job.programValue = static_cast<int64_t>((static_cast<uint64_t>(calendarSeconds()) << 20) | (++gJobSerial & 0xFFFFF));

        // A choice outside the table falls back to voice, because kind indexes
        // kInstrumentKindTable below. The stem name, the sample series and the script entry may
        // each replace this value, and the last one that applies wins.
        int32_t kind = gSeparationOptions.singleInstrumentChoice < kInstrumentKindCount
                           ? gSeparationOptions.singleInstrumentChoice
                           : kChoiceVoice;
        if (stemFlag) {
            kind = std::max(0, instrumentChoiceFromFileName(original.c_str()));
        }
        SampleSeriesName series{};
        // A file without a series name keeps the kind chosen above and the cleared note fields,
        // even when another file set the sample flag.
        if (sampleFlag && parseSampleSeriesName(original.c_str(), &series)) {
            job.lowestNote = series.lowestNote;
            job.highestNote = series.highestNote;
            job.noteStep = series.noteStep;
            job.noteLength = series.noteLength;
            kind = instrumentKindIndex(series.kindCode);
        }
        if (isScriptEntry(entry)) {
            kind = instrumentKindIndex(static_cast<uint16_t>(entry.flags));
        }
        job.flags |= static_cast<uint32_t>(kind) << kJobKindShift;
        if (gSeparationOptions.downmixToMono) {
            job.flags |= kJobFlagMono;
        }
        if (gAnalysisSettings.reduceThreads) {
            job.flags |= kJobFlagReduceThreads;
        }
        const uint16_t code = kInstrumentKindTable[kind].code;
        job.engineParameter = code == kOtherKindCode ? kOtherEngineParameter : 0;
        // Stems skip the dialog, so they get -1 for both ends instead of the shared start and end
        // values.
        job.startSeconds = stemFlag ? -1.0f : gSeparationStart;
        job.endSeconds = stemFlag ? -1.0f : gSeparationEnd;

        // An empty output path leads to the same result as a failed add: the job is given back and
        // the loop ends. This entry and the ones after it stay in the queue, while the jobs made
        // so far are still written.
        const int32_t row = job.outputPath[0] != 0 ? addZelFromFile(job.outputPath, true, false, false, false, traktorFlag) : -1;
        if (row < 0) {
            --gSeparationJobCount;
            break;   // the rest stays in the queue
        }
        ZelEntry& zel = gZelList[row];
        zel.scrollTime = -1.0f;
        // The Zel remembers the file the user opened and not the converted wave. lastZelWithSource
        // compares against this field, so opening the same recording later finds the Zel.
        wideCopy(zel.sourceFile, kMaxPath, converted ? original.c_str() : entry.path);
        zel.videoFile[0] = 0;
        // The pointer is cleared in the entry so that only the Zel holds the reference when drop
        // removes the entry.
        zel.separationWork = entry.object;   // the reference moves to the Zel
        entry.object = nullptr;
        zel.separationWorkValue = isScriptEntry(entry) ? entry.kind : 0;
        zel.separationWorkByte = 0;
        WaveFileRecord wave{};
        // The wave is opened only to read its format. If that fails, the three source fields keep
        // what addZelFromFile gave them.
        if (wioFileOpen(&wave, entry.path, 0) == kWaveOpenOk) {
            zel.sourceChannels = wave.format.channels;
            zel.sourceBits = wave.format.bitsPerSample;
            zel.sourceRate = static_cast<int32_t>(wave.format.samplesPerSecond);
            (void)wioFileClose(&wave);
        }
        if (isFromZelLink(row)) {
            if (gSeparationHooks.readZellinkLog != nullptr) {
                gSeparationHooks.readZellinkLog(row);
            } else {
                (void)readZellinkLog(row);
            }
        }
        if (traktorFlag) {
            if (gSeparationHooks.readTraktorData != nullptr) {
                gSeparationHooks.readTraktorData(row);
            } else {
                (void)readTraktorData(row);
            }
            // Done for the first Zel of the run only, however many follow.
            if (sendBack && !broughtToFront) {
                if (gSeparationHooks.bringDawToFront != nullptr) {
                    gSeparationHooks.bringDawToFront(row);
                } else {
                    (void)bringDawToFront(row);
                }
                broughtToFront = true;
            }
        }
        uint32_t options = 0;
        if (stemFlag) {
            options = stemOptionOfKind(code);
        } else if (traktorFlag) {
            options = kOptionOther | kOptionVoice | kOptionBass | kOptionDrums;
            if (gGpuMemoryMB >= kGpuMinimumMB && gSeparationOptions.useGpu) {
                options |= kOptionUseGpu;
            }
            if (sendBack) {
                options |= kOptionStemsOnly;
            }
            // A negative choice is raised to 0 first. Converted to unsigned and shifted, it would
            // set a whole run of upper option bits.
            options |= static_cast<uint32_t>(std::max(gSeparationOptions.speedQualityChoice, 0)) << kOptionQualityShift;
            if (*gEngineChoice == 1) {
                options |= kOptionFourStemToMake | kOptionMultiple;
            }
        } else {
            options = separationOptionsWord();
        }
        zel.options = static_cast<int32_t>(options);
        // A duration of 0 counts as unknown and becomes 240 seconds, so the estimate and the
        // section count work with 4 minutes.
        zel.length = entry.durationSeconds != 0.0f ? entry.durationSeconds : kUnknownLengthSeconds;
        zel.separationEstimate = estimateSeparationTime(options, nullptr, zel.length / 60.0f);
        if (!stemFlag && *gEngineChoice != 0) {
            // Several instruments: the Zel waits for its stem pre-separation,
            // a long input cut into sections that are separated in turn.
            --gSeparationJobCount;
            const int32_t sections = sectionCount(options, zel.length / 60.0f);
            wideCopy(zel.stemsPath, kMaxPath, entry.path);
            if (sections > 1) {
                std::u16string failed;
                const std::u16string base = cutWaveIntoSections(entry.path, sections, &failed);
                // An empty base means that a section failed, and one as long as kMaxPath would
                // leave no room for the terminating zero. In both cases the new Zel is removed;
                // its job was already given back above.
                if (base.empty() || base.size() >= kMaxPath) {
                    // Shifting the rest into a missing section would garble the Zel.
                    report.add(original.c_str(), formatWideString(u"its section \"%s\" could not be written",
                                                                  failed.c_str()));
                    removeZel(row, false, false, false, false);
                    drop(i);
                    continue;
                }
                wideCopy(gZelList[row].stemsPath, kMaxPath, base.c_str());
                // The section bits of the word are cleared before the flag for a sectioned input
                // is set, so no older value remains in them. stemsPath now holds the base of the
                // section files and not the wave.
                gZelList[row].options = static_cast<int32_t>((options & ~kOptionSectionMask) | kOptionSections);
            }
        } else {
            ++workers;
        }
        drop(i);
    }
    // Also reached after the loop ended early, so jobs already added are not lost. A failed write
    // is reported, but the Zels stay and the function still returns true.
    const bool written = writeJobFile(held);
    if (!written) {
        showMessageBox(0, u"The separation jobs could not be written to the job file; the new Zels wait "
                          u"until the next poll finds their jobs missing.");
    }
    (void)startZellerProcesses(workers);
    (void)saveZelList(nullptr, 0, true);
    report.show();
    return true;
}

bool openSeparationOptions(bool linkMode, WindowHandle, bool singleInstrument) {
    if (gOptionsDialogOpen) {
        return false;
    }
    gOptionsDialogOpen = true;
    // Link mode and single instrument mode share one setting. Single instrument mode also writes 0
    // into it, so the disk question is skipped unless the dialog changes the choice.
    gEngineChoice = linkMode || singleInstrument ? &gSeparationOptions.zelLinkEngineChoice
                                                 : &gSeparationOptions.engineChoice;
    if (singleInstrument) {
        *gEngineChoice = 0;
    }
    gSingleInstrumentOnly = singleInstrument;
    return askSeparationOptions();
}

bool prepareVocalLineAnalysis(const char16_t* pitchCurvePath) {
    constexpr uint16_t kVoiceCode = 0xFF00;
    presetSingleInstrument(&gVocalLineEngineChoice);
    if (gSeparationHooks.setAnalysisInstrumentCode != nullptr) {
        gSeparationHooks.setAnalysisInstrumentCode(kVoiceCode);
    }
    if (gSeparationHooks.prepareVocalLineValues != nullptr) {
        gSeparationHooks.prepareVocalLineValues();
    }
    // Set in the shared settings and not restored here. startZelling reads the same field when it
    // builds job flags.
    gAnalysisSettings.reduceThreads = false;
    loadFrameCurveFile(pitchCurvePath);
    return true;
}

// The job serial is left out on purpose of uniqueness: it goes on counting, so jobs made in the
// same second before and after a reset keep different values.
void resetStartSeparationState() {
    gScriptEngineChoice = 0;
    gSampleEngineChoice = 0;
    gVocalLineEngineChoice = 0;
    gDialogDiskQuestionAsked = false;
}

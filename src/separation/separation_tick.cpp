// The separation tick of the main loop: at most once a second the poll reads
// the job file, copies each job's state into its Zel or cut, drops finished
// jobs, loads finished documents, restarts a worker that is missing and
// removes Zels that lost their job; the tick then starts pending
// pre-separations and makes a just-finished Zel current. The poll tries the
// job file once: a file a worker holds waits for the next poll, so the main
// thread never sleeps here. Every Zel that leaves the list unfinished is
// named in a message, shown once the job file is released.
#include "separation/separation.h"

#include <algorithm>
#include <climits>

#include "document/document.h"
#include "separation/separation_internal.h"

// A row, not an id, so it holds only while the list keeps its order: the poll sets it after its
// removals and the tick clears it on use. -1 means none.
int32_t gPendingActivationRow = -1;
// INT32_MAX stands for no Zel, as in the other ids below. The poll sets it once every cut of a Zel
// is finished.
int32_t gMergeZelId = INT32_MAX;
// While nonzero, the poll neither starts a worker nor queues another pre-separation, and queued
// ones stay pending.
int32_t gPreseparationRunning = 0;
int32_t gPreseparationZelId = INT32_MAX;
// The poll fills one of these two ids only when both are empty, because they share
// gPreseparationInput.
int32_t gPendingFourStemZelId = INT32_MAX;
int32_t gPendingSixStemZelId = INT32_MAX;
// Clock time of the queuing; the tick starts the run only once the clock has moved past it. 0
// means no wait.
int32_t gPreseparationNotBefore = 0;
char16_t gPreseparationInput[kMaxPath] = {0};
int32_t gPreseparationStartTime = 0;

namespace {

bool gPolledBefore = false;
int32_t gLastPollTime = 0;
// The 31-bit clock wraps to 0 after this.
constexpr int64_t kClockWrap = 0x80000000LL;

void noteActivity() {
    if (gSeparationHooks.noteUserActivity != nullptr) {
        gSeparationHooks.noteUserActivity(true);
    }
}

bool isFinishedState(uint8_t state) { return isJobFinished(state); }

// The worker census of one poll, taken at most once.
struct WorkerCensus {
    bool taken = false;
    int32_t running = 0;
    // Counting is put off until a caller needs it, and the result then serves the whole poll.
    int32_t count() {
        if (!taken) {
            running = countZellerProcesses();
            taken = true;
        }
        return running;
    }
};

// Gives -1 for the id of a cut as well, so callers act on whole Zels only.
int32_t rowOfId(int32_t id) {
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(id, &row, &cut);
    return cut < 0 ? row : -1;
}

// Removes an unfinished Zel whose job is already out of the array (or never
// was there), with the document a worker may have left half written.
void removeUnfinishedZel(int32_t row, bool deleteDocument) {
    char16_t path[kMaxPath];
    // The path is copied first, because removeZel takes away the entry that holds it.
    wideCopy(path, kMaxPath, gZelList[row].path);
    removeZel(row, false, false, false, false);
    if (deleteDocument && path[0] != 0 && fileExists(path)) {
        (void)deleteFile(path);
    }
}

// The first job of the array for the document of row's Zel (cut -1) or cut.
int32_t findJob(int32_t row, int32_t cut) {
    char16_t path[kMaxPath];
    zelOrCutFilePath(row, cut, path);
    for (uint32_t j = 0; j < gSeparationJobCount; ++j) {
        const SeparationJob& job = gSeparationJobs[j];
        // An empty cutName marks a job for a whole Zel. Jobs of the other kind are passed over
        // even if their path is the same.
        if ((job.cutName[0] == 0) != (cut < 0)) {
            continue;
        }
        if (compareNoCase(job.outputPath, path) == 0) {
            return static_cast<int32_t>(j);
        }
    }
    return -1;
}

const char16_t* jobVanishedReason(JobFileRepair repair) {
    switch (repair) {
        case JobFileRepair::Restored:
            return u"its separation job was lost when the damaged job file was restored from its backup";
        case JobFileRepair::Emptied:
            return u"its separation job was lost when the damaged job file had to be emptied";
        default:
            return u"its separation job was removed from the job file";
    }
}

void startPendingPreseparation(int32_t* pendingId, int32_t stems) {
    // A run in progress leaves the id in place, so a later tick tries again.
    if (*pendingId == INT32_MAX || gPreseparationRunning != 0) {
        return;
    }
    // The id is cleared before the start, so each queued Zel is tried once, whatever the start
    // returns.
    const int32_t id = *pendingId;
    *pendingId = INT32_MAX;
    if (gSeparationHooks.startPreseparation != nullptr) {
        (void)gSeparationHooks.startPreseparation(gPreseparationInput, id, stems);
    } else {
        (void)startPreseparation(gPreseparationInput, id, stems);
    }
}

}  // namespace

// A cut's document lies in its Zel's folder under the cut's own name: for Zels\Song.zel and a cut
// named Bass the result is Zels\Bass.zel. A cut index out of range, such as -1, gives the Zel's
// own path, and a bad row gives an empty text. out must hold kMaxPath characters.
void zelOrCutFilePath(int32_t row, int32_t cutIndex, char16_t* out) {
    out[0] = 0;
    if (row < 0 || row >= gZelCount) {
        return;
    }
    const ZelEntry& entry = gZelList[row];
    if (cutIndex < 0 || cutIndex >= entry.cutCount) {
        wideCopy(out, kMaxPath, entry.path);
        return;
    }
    const char16_t* name = fileNamePart(entry.path);
    const size_t folderLength = static_cast<size_t>(name - entry.path);
    std::u16string path(entry.path, folderLength);
    path += entry.cuts[cutIndex].name;
    path += u".zel";
    wideCopy(out, kMaxPath, path.c_str());
}

// Loads the finished document, gives its video the muted name and either makes the unedited copy
// or flags the waiting work. The result tells the poll whether this Zel may become current; false
// also covers a bad row and a sample series.
bool finishSeparatedZel(int32_t row) {
    if (row < 0 || row >= gZelCount) {
        return false;
    }
    if (fileExists(gZelList[row].path)) {
        (void)ensureZelLoaded(row, nullptr, 0);
    }
    ZelEntry& entry = gZelList[row];
    if (entry.videoFile[0] != 0) {
        const char16_t* video = zelVideoFilePathById(entry.id);
        if (video != nullptr && video[0] != 0 && fileExists(video)) {
            char16_t videoPath[kMaxPath];
            // A local copy, because dot points into this buffer and is still needed when the new
            // name is built.
            wideCopy(videoPath, kMaxPath, video);
            const char16_t* dot = nullptr;
            for (const char16_t* p = fileNamePart(videoPath); *p != 0; ++p) {
                // Ends on the last dot of the file name alone: take.1.mp4 gives .mp4, and a dot in
                // a folder name doesn't count.
                dot = *p == u'.' ? p : dot;
            }
            char16_t docTitle[kMaxPath];
            copyFileTitle(docTitle, entry.path);
            const std::u16string mutedName = std::u16string(docTitle) + u".muted" + (dot != nullptr ? dot : u"");
            char16_t muted[kMaxPath];
            if (zelsFolderPath(muted, mutedName.c_str()) && muted[0] != 0) {
                if (fileExists(muted)) {
                    showMessageBox(0, u"A muted video file with the same name already exists in the Zels folder "
                                      u"and will be used instead of the newly zelled one.");
                } else {
                    (void)copyFile(videoPath, muted);
                }
                (void)deleteFile(videoPath);
                wideCopy(entry.videoFile, kMaxPath, mutedName.c_str());
            }
        }
    }
    // A Zel without separationWork gets its copy here; one that has it is flagged instead, for the
    // handler loop at the end of separationServiceTick.
    if (entry.separationWork == nullptr) {
        std::u16string unedited = std::u16string(entry.path) + u".unedited";
        if (unedited.size() < kMaxPath && fileExists(entry.path)) {
            (void)copyFile(entry.path, unedited.c_str());
        }
        // Tests the file rather than the result of the copy, so the path is recorded only if a
        // file is there, which may be one from an earlier run.
        if (unedited.size() < kMaxPath && fileExists(unedited.c_str())) {
            wideCopy(entry.uneditedCopyPath, kMaxPath, unedited.c_str());
        } else {
            entry.uneditedCopyPath[0] = 0;
        }
    } else {
        entry.separationWorkByte = 1;
    }
    if (hasSampleSeriesName(entry.sourceFile)) {
        if (gSeparationHooks.applySampleSeries != nullptr) {
            (void)gSeparationHooks.applySampleSeries(row);
        }
        // A sample series is dealt with by the hook, so it isn't offered as the current Zel.
        return false;
    }
    return true;
}

// Estimates the whole separation anew, adds up the seconds of the parts already done and stores
// their share of the total as the state. It is used while a Zel has no job of its own to report a
// percentage, and when the state of a cut changes.
void updateZelProgress(int32_t row) {
    if (row < 0 || row >= gZelCount) {
        return;
    }
    ZelEntry& entry = gZelList[row];
    const uint32_t o = static_cast<uint32_t>(entry.options);
    const float minutes = entry.length / 60.0f;
    float c[kEstimateComponentCount] = {};
    const float total = estimateSeparationTime(o, c, minutes);
    int32_t n = 1;
    int32_t k = 0;
    // n is the number of sections and k, read from the options word, counts those already behind;
    // an unsectioned Zel has 1 and 0.
    if ((o & kOptionSections) != 0) {
        n = sectionCount(o, minutes);
        k = static_cast<int32_t>((o & kOptionSectionMask) >> kOptionSectionShift);
    }
    const int32_t percent =
        gSeparationHooks.preseparationProgress != nullptr ? gSeparationHooks.preseparationProgress() : 0;
    const float progress = static_cast<float>(std::min(percent, 100));
    float done = 0.0f;
    // One pre-separation run: its set-up, then its work.
    const auto runPart = [&](float setUp, float work, uint32_t toMake, uint32_t started) {
        const float t = static_cast<float>(n) * setUp;
        // Neither waiting nor running means finished or not wanted. An unwanted run has components
        // of 0, so adding them does no harm, and true lets the caller go on to the next run.
        if ((o & (toMake | started)) == 0) {
            done += t + work;
            return true;
        }
        // Credits the finished sections: with n = 4, k = 1, a set-up of 8 s and work of 400 s, t
        // is 32 and (400 + 32) x 1 / 4 = 108 s are done.
        if (n >= 2 && k > 0) {
            done += (work + t) * static_cast<float>(k) / static_cast<float>(n);
        }
        if ((o & toMake) != 0) {
            return false;
        }
        // No percentage yet means the set-up is still going on, so elapsed time counts instead, up
        // to the set-up's estimate; a slow start can't run ahead into the work.
        if (percent == 0) {
            int64_t elapsed = clockCentiseconds() - gPreseparationStartTime;
            if (elapsed < 0) {
                elapsed += kClockWrap;
            }
            done += std::min(setUp, static_cast<float>(elapsed) / 100.0f);
            return false;
        }
        done += setUp;
        // The percentage covers the current section only, hence the division by n: at 50 % with
        // 400 s of work in 4 sections this adds 50 s.
        done += work / static_cast<float>(n) * progress / 100.0f;
        return false;
    };
    // The six-stem run is looked at only when the four-stem run is complete, the same order in
    // which the tick starts them.
    if (runPart(c[0], c[1], kOptionFourStemToMake, kOptionFourStemRunning)) {
        (void)runPart(c[2], c[3], kOptionSixStemToMake, kOptionSixStemRunning);
    }
    // The instruments' analyses count through the cuts of the stem jobs,
    // which come with the stem pre-separation; a Zel has none before it.
    constexpr int32_t kMostInProgress = 99;
    // A total of 0 would divide by zero and shows 99. Otherwise the share is rounded: 108 of 500 s
    // is 21.6 and becomes 22. The cap at 99 keeps an estimate from passing for a finished state.
    const int32_t state =
        total == 0.0f ? kMostInProgress
                      : std::min(kMostInProgress, static_cast<int32_t>(done * 100.0f / total + 0.5f));
    // Polls that don't move the percentage cause no redraw and no progress report.
    if (state != entry.state) {
        entry.state = static_cast<uint8_t>(state);
        requestZelPanelRedraw();
        if ((o & kOptionStemsOnly) != 0 && isFromTraktor(row)) {
            if (gSeparationHooks.writeTraktorProgress != nullptr) {
                gSeparationHooks.writeTraktorProgress(row, state);
            } else {
                writeTraktorProgress(entry.sourceFile, state);
            }
        }
    }
}

void setPendingActivationRow(int32_t row) {
    // A sound palette is refused and leaves an earlier pending row as it was.
    if (!isSoundPalette(row)) {
        gPendingActivationRow = row;
    }
}

// True means the job file was read and the list brought up to date; false means too early, nothing
// to do or the file in use. The list lock is held in two separate scopes, so it is free while a
// worker is started and the job file is opened.
bool pollZelling() {
    const int32_t now = clockCentiseconds();
    if (!gPolledBefore) {
        gPolledBefore = true;
        gLastPollTime = now;
        return false;
    }
    int64_t elapsed = static_cast<int64_t>(now) - gLastPollTime;
    // After a wrap the difference is negative: from 0x7FFFFFF0 to 0x10 it becomes 32 once
    // kClockWrap is added.
    if (elapsed < 0) {
        elapsed += kClockWrap;
    }
    if (elapsed < kPollIntervalCentiseconds) {
        return false;
    }
    // Set before the work, so a poll that finds the job file in use also waits a full interval.
    gLastPollTime = now;
    {
        SeparationListLock lock;
        if (gSeparationHooks.collectPreseparationStems != nullptr) {
            (void)gSeparationHooks.collectPreseparationStems();
        } else {
            (void)collectPreseparationStems();
        }
        const int32_t stemFiles = gSeparationHooks.pendingStemFileCount != nullptr
                                      ? gSeparationHooks.pendingStemFileCount()
                                      : gStemFileCount;
        // Stem files still waiting to be collected put off the whole pass, and the job file isn't
        // touched.
        if (stemFiles > 0) {
            return false;
        }
        int32_t done = 0;
        while (done < gZelCount && gZelList[done].state == kZelStateDone) {
            ++done;
        }
        // True for an empty list too, so an idle program doesn't open the job file.
        if (done == gZelCount) {
            return false;
        }
    }
    // A Zel in progress (or queued: a worker that died before it took the
    // job would leave it waiting for ever) with no worker gets one, before
    // the job file is held: a failed start shows a box.
    WorkerCensus census;
    if (gPreseparationRunning == 0 && gPendingWorkerStart == 0) {
        bool needsWorker = false;
        for (int32_t row = 0; row < gZelCount && !needsWorker; ++row) {
            const uint32_t waiting = static_cast<uint32_t>(gZelList[row].options) &
                                     (kOptionSixStemToMake | kOptionFourStemToMake);
            // A Zel still waiting for its pre-separation doesn't call for a worker.
            needsWorker = !isFinishedState(gZelList[row].state) && waiting == 0;
        }
        if (needsWorker && census.count() == 0) {
            (void)startZellerProcesses(1);
            // The count was taken before the start, so it is corrected by hand; otherwise the
            // checks below would still see 0 workers.
            census.running = workerStartFailed() ? 0 : 1;
        }
    }
    RawFile held = kNoRawFile;
    if (!readJobFile(&held, 1)) {
        return false;   // a worker holds it: the next poll tries again
    }
    // What the read repaired explains every job found missing in this poll.
    const JobFileRepair repair = takeJobFileRepair();
    SeparationNotice ended(u"not zelled");
    // The pass copies states from the jobs to the list and changes the array only by removals, so
    // comparing counts is enough to see whether the file must be written.
    const uint32_t jobsBefore = gSeparationJobCount;
    {
        SeparationListLock lock;
        bool changed = false;
        int32_t firstFinishedId = INT32_MAX;
        // No increment here: after a removal the next Zel moves into this row, and those paths
        // continue without ++row.
        for (int32_t row = 0; row < gZelCount;) {
            ZelEntry& entry = gZelList[row];
            if (isFinishedState(entry.state)) {
                ++row;
                continue;
            }
            const uint32_t options = static_cast<uint32_t>(entry.options);
            // Queues at most one pre-separation, and only while none is running or pending.
            if (gPreseparationRunning == 0 && (options & (kOptionSixStemToMake | kOptionFourStemToMake)) != 0 &&
                gPendingFourStemZelId == INT32_MAX && gPendingSixStemZelId == INT32_MAX) {
                bool busy = gPendingWorkerStart != 0 || census.count() > 0;
                for (int32_t other = 0; other < gZelCount && !busy; ++other) {
                    // Another Zel counts as busy from 1 to 99; one still at 0 doesn't hold this
                    // one back.
                    busy = other != row && gZelList[other].state >= 1 && gZelList[other].state <= 99;
                }
                if (!busy) {
                    gPreseparationNotBefore = now;
                    ((options & kOptionFourStemToMake) != 0 ? gPendingFourStemZelId : gPendingSixStemZelId) = entry.id;
                    wideCopy(gPreseparationInput, kMaxPath, entry.stemsPath);
                    // For a sectioned input the first section takes over the input's name: with
                    // input a.wav, a.wav.0.wav becomes a.wav. A file already under that name is
                    // deleted to make room.
                    if ((options & kOptionSections) != 0) {
                        if (fileExists(gPreseparationInput)) {
                            (void)deleteFile(gPreseparationInput);
                        }
                        const std::u16string first = std::u16string(gPreseparationInput) + u".0.wav";
                        (void)renameFile(first.c_str(), gPreseparationInput);
                    }
                }
            }

            bool matched = false;
            bool removed = false;
            // Starts with the Zel itself (-1), then its cuts, and stops at the first job found, so
            // one poll handles at most one job of each Zel; further finished cuts follow in later
            // polls.
            for (int32_t cut = -1; cut < entry.cutCount && !matched; ++cut) {
                const int32_t j = findJob(row, cut);
                if (j < 0) {
                    continue;
                }
                matched = true;
                // State and flag are read out now, because removeSeparationJob moves another job
                // into this slot.
                const uint8_t jobState = gSeparationJobs[j].state;
                const bool workerDied = (gSeparationJobs[j].flags & kJobFlagWorkerDied) != 0;
                uint8_t& target = cut >= 0 ? entry.cuts[cut].state : entry.state;
                if (target != jobState) {
                    target = jobState;
                    if (cut >= 0) {
                        updateZelProgress(row);
                    }
                    requestZelPanelRedraw();
                    noteActivity();
                }
                if (!isFinishedState(jobState)) {
                    continue;
                }
                removeSeparationJob(static_cast<uint32_t>(j));
                changed = true;
                if (cut >= 0) {
                    // The Zel is done only when its last cut is finished; its id then goes to
                    // gMergeZelId for the merge step of the tick.
                    bool allDone = entry.cutCount > 0;
                    for (int32_t c = 0; c < entry.cutCount && allDone; ++c) {
                        allDone = isFinishedState(entry.cuts[c].state);
                    }
                    if (allDone) {
                        entry.state = kZelStateDone;
                        gMergeZelId = entry.id;
                        requestZelPanelRedraw();
                    }
                } else if (jobState == kJobStateEnded) {
                    // The worker could not finish: no document, no Zel; the wave stays.
                    ended.add(entry.sourceFile[0] != 0 ? entry.sourceFile : entry.path,
                              workerDied ? u"its separation stopped the separation worker three times, "
                                           u"so it was given up; the recording was kept"
                                         : u"the recording could not be separated");
                    // Comes after the notice, which reads its text from the entry being removed.
                    removeUnfinishedZel(row, true);
                    removed = true;
                } else if (finishSeparatedZel(row) && firstFinishedId == INT32_MAX) {
                    // Only the first finished Zel is offered as current. Its id is kept rather
                    // than its row, since later removals in this loop can shift rows.
                    firstFinishedId = gZelList[row].id;
                }
            }
            if (removed) {
                continue;
            }
            ZelEntry& current = gZelList[row];
            const uint32_t waiting = static_cast<uint32_t>(current.options) & (kOptionSixStemToMake | kOptionFourStemToMake);
            if (!isFinishedState(current.state) && waiting == 0 && gPreseparationRunning == 0 &&
                workerStartFailed() && census.count() == 0) {
                // No worker can run: the Zel would wait for ever.
                const int32_t j = findJob(row, -1);
                // The job goes together with its Zel; left behind, it would stay in the file with
                // nothing in the list to match it.
                if (j >= 0) {
                    removeSeparationJob(static_cast<uint32_t>(j));
                }
                ended.add(current.sourceFile[0] != 0 ? current.sourceFile : current.path,
                          u"the separation worker could not be started");
                removeUnfinishedZel(row, false);
                changed = true;
                continue;
            }
            if (!matched) {
                // A Zel whose pre-separation is pending has no job yet, so its progress comes from
                // the estimate. Without that flag a missing job means it was lost, and the Zel
                // leaves the list.
                if ((static_cast<uint32_t>(current.options) & kOptionPreseparationPending) != 0) {
                    updateZelProgress(row);
                    noteActivity();
                } else {
                    ended.add(current.sourceFile[0] != 0 ? current.sourceFile : current.path, jobVanishedReason(repair));
                    removeUnfinishedZel(row, false);
                    changed = true;
                    continue;
                }
            }
            ++row;
        }
        if (firstFinishedId != INT32_MAX) {
            // The id is turned back into a row only now, when the loop has finished removing Zels.
            const int32_t row = rowOfId(firstFinishedId);
            if (row >= 0) {
                setPendingActivationRow(row);
            }
        }
        if (changed) {
            (void)saveZelList(nullptr, 0, true);
        }
    }
    // Only a pass that took jobs out writes the file: an unchanged list is
    // already on disk, and each write costs four syncs.
    if (gSeparationJobCount != jobsBefore) {
        (void)writeJobFile(held);
    } else {
        rawCloseUnwritten(held);
    }
    ended.show();
    return true;
}

// The order matters: the poll queues pre-separations and chooses the Zel to activate, and the
// steps after it start, merge and activate within the same tick. While a drag is in progress
// nothing runs, so the poll can't shift rows under it.
void separationServiceTick() {
    if (gSeparationHooks.isDragInProgress != nullptr && gSeparationHooks.isDragInProgress()) {
        return;
    }
    (void)pollZelling();
    bool cancelled = false;
    if (gSeparationHooks.takePreseparationFailure != nullptr && gSeparationHooks.takePreseparationFailure(&cancelled)) {
        // After a cancel no Zel is removed here and no box appears; either way the rest of this
        // tick is skipped.
        if (!cancelled) {
            const int32_t row = rowOfId(gPreseparationZelId);
            if (row >= 0) {
                removeZel(row, false, true, false, false);
            }
            showMessageBox(0, u"Sorry, something went wrong zelling this file.\n\nEnsure you have at least 20GB "
                              u"disc space remaining, and at least 8GB of RAM.");
        }
        return;
    }
    // While this count is nonzero the poll leaves starting workers to this step.
    if (gPendingWorkerStart != 0) {
        (void)startZellerProcesses(gPendingWorkerStart);
    }
    if (gSeparationHooks.mergeSeparatedStems != nullptr) {
        gSeparationHooks.mergeSeparatedStems();
    } else {
        (void)mergeSeparatedStems();
    }
    if (gSeparationHooks.continueSynthVImport != nullptr) {
        gSeparationHooks.continueSynthVImport();
    }
    if (gSeparationHooks.keepPendingZelple != nullptr) {
        gSeparationHooks.keepPendingZelple();
    }
    SeparationListLock lock;
    int64_t sinceNotBefore = static_cast<int64_t>(clockCentiseconds()) - gPreseparationNotBefore;
    if (sinceNotBefore < 0) {
        sinceNotBefore += kClockWrap;
    }
    // The poll may have queued the run in this very tick; if the clock hasn't moved since, the
    // start waits for a later one.
    if (gPreseparationNotBefore == 0 || sinceNotBefore > 0) {
        // Four stems go first. If that start sets gPreseparationRunning, the six-stem id stays
        // pending.
        startPendingPreseparation(&gPendingFourStemZelId, 4);
        startPendingPreseparation(&gPendingSixStemZelId, 6);
    }
    if (gSeparationHooks.sendStemsToFiles != nullptr) {
        gSeparationHooks.sendStemsToFiles();
    } else {
        sendStemsToFiles();
    }
    // The handler loop at the end is therefore reached only in a tick that has a pending row.
    if (gPendingActivationRow < 0) {
        return;
    }
    const int32_t row = gPendingActivationRow;
    // Cleared before the activation, so a request made during it isn't wiped out.
    gPendingActivationRow = -1;
    // The row may have gone since it was set, hence the range check. A finished Zel doesn't
    // displace the current one unless isFromProTools or isFromZelLink holds, and one with
    // separationWork is left to the loop below.
    if (row < gZelCount && (gCurrentZelRow < 0 || isFromProTools(row) || isFromZelLink(row)) &&
        gZelList[row].separationWork == nullptr) {
        activateZel(row, 0, false);
    }
    for (int32_t r = 0; r < gZelCount;) {
        ZelEntry& entry = gZelList[r];
        if (entry.separationWorkByte == 0) {
            ++r;
            continue;
        }
        // The flag is cleared before the call, so no Zel is handled twice and the restart comes to
        // an end.
        entry.separationWorkByte = 0;
        if (gSeparationHooks.runZelHandler != nullptr) {
            gSeparationHooks.runZelHandler(entry.separationWorkValue, entry.separationWork, entry.id);
        }
        // Starts over from the first row, because the handler may have added or removed Zels.
        r = 0;
    }
}

void resetSeparationTick() {
    // The next poll then only records its time and returns false, as after a program start.
    gPolledBefore = false;
    gLastPollTime = 0;
    gPendingActivationRow = -1;
    gMergeZelId = INT32_MAX;
    gPreseparationRunning = 0;
    gPreseparationZelId = INT32_MAX;
    gPendingFourStemZelId = INT32_MAX;
    gPendingSixStemZelId = INT32_MAX;
    gPreseparationNotBefore = 0;
    gPreseparationInput[0] = 0;
    gPreseparationStartTime = 0;
    resetPreseparationState();
    resetRoundTripState();
}

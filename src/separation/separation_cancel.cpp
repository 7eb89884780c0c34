// Cancelling separation (one Zel, all of them, or finishing every job early),
// the start-up recovery of what an earlier run left unfinished, and whether
// any separation is under way. The program cancels work by taking jobs out
// of the job file; a worker that finds its job gone stops without a document.
#include "separation/separation.h"

#include "document/document.h"
#include "separation/separation_internal.h"

namespace {

void cancelPreseparation() {
    if (gSeparationHooks.cancelPreseparation != nullptr) {
        gSeparationHooks.cancelPreseparation();
    }
    gPreseparationRunning = 0;
}

// Removes every Zel whose separation is not finished, without touching the
// job file (the caller empties it). True when one was removed.
bool removeUnfinishedZels() {
    bool removed = false;
    for (int32_t row = 0; row < gZelCount;) {
        if (isJobFinished(gZelList[row].state)) {
            ++row;
            continue;
        }
        const int32_t before = gZelCount;
        removeZel(row, false, false, false, false);
        if (gZelCount == before) {
            ++row;   // refused while busy
        } else {
            removed = true;
        }
    }
    return removed;
}

// Reads the job file held and writes it back with no job.
void emptyJobFile() {
    RawFile held = kNoRawFile;
    if (readJobFile(&held)) {
        gSeparationJobCount = 0;
        (void)growJobArray();
        (void)writeJobFile(held);
    }
}

}  // namespace

bool cancelZelJobs(int32_t row) {
    if (row < 0 || row >= gZelCount || isJobFinished(gZelList[row].state)) {
        return false;
    }
    if ((static_cast<uint32_t>(gZelList[row].options) & kOptionPreseparationQueued) != 0) {
        cancelPreseparation();
    }
    RawFile held = kNoRawFile;
    if (!readJobFile(&held)) {
        return false;
    }
    bool removed = false;
    for (int32_t cut = -1; cut < gZelList[row].cutCount; ++cut) {
        char16_t path[kMaxPath];
        zelOrCutFilePath(row, cut, path);
        for (uint32_t j = 0; j < gSeparationJobCount; ++j) {
            if (compareNoCase(gSeparationJobs[j].outputPath, path) == 0) {
                removeSeparationJob(j);
                removed = true;
                break;
            }
        }
    }
    if (removed) {
        (void)writeJobFile(held);
    } else {
        rawCloseFile(held);
    }
    return true;
}

bool cancelAllZelling() {
    if (isZellingRunning() &&
        askYesNo(u"This will cancel all Zelling.\n\nDo you want to proceed?", 0, true) != kYes) {
        return false;
    }
    cancelPreseparation();
    const bool removed = removeUnfinishedZels();
    emptyJobFile();
    if (removed) {
        (void)saveZelList(nullptr, 0, true);
    }
    return true;
}

void cancelZelling(int32_t row, bool ask) {
    if (row >= 0 && row < gZelCount && isJobFinished(gZelList[row].state)) {
        return;
    }
    if (ask && askYesNo(u"This will cancel Zelling of this track.\n\nDo you want to proceed?", 0, true) != kYes) {
        return;
    }
    removeZel(row, false, true, false, false);
    (void)saveZelList(nullptr, 0, true);
}

bool finishAllZelling() {
    if (askYesNo(u"This will finish all Zelling.\n\nDo you want to proceeed?", 0, true) != kYes) {
        return false;
    }
    RawFile held = kNoRawFile;
    if (!readJobFile(&held)) {
        return false;
    }
    for (uint32_t j = 0; j < gSeparationJobCount; ++j) {
        gSeparationJobs[j].flags |= kJobFlagFinishNow;
    }
    return writeJobFile(held);
}

bool dropUnfinishedZels() {
    const bool removed = removeUnfinishedZels();
    emptyJobFile();
    if (removed) {
        (void)saveZelList(nullptr, 0, true);
    }
    return true;
}

void restartUnfinishedJobs() {
    RawFile held = kNoRawFile;
    if (!readJobFile(&held)) {
        return;
    }
    gMultiProcessMode = 0;
    int32_t unfinished = 0;
    for (uint32_t j = 0; j < gSeparationJobCount; ++j) {
        if (gSeparationJobs[j].state == kJobStateDone) {
            continue;
        }
        ++unfinished;
        if ((gSeparationJobs[j].flags & kJobFlagMultiProcess) != 0) {
            gMultiProcessMode = 1;
        }
    }
    (void)writeJobFile(held);
    if (unfinished > 0) {
        (void)startZellerProcesses(unfinished);
    }
}

bool isZellingRunning() {
    for (int32_t row = 0; row < gZelCount; ++row) {
        if (!isJobFinished(gZelList[row].state)) {
            return true;
        }
    }
    return countZellerProcesses() > 0;
}

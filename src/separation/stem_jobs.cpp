// Stems of a pre-separated Zel as separation jobs with one placeholder cut
// each, the merge of the finished cut documents into the Zel's document, and
// the clean-up of converted waves and model output in the ZelWaves folder.
// Main thread.
#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "document/document.h"
#include "separation/separation.h"
#include "separation/separation_internal.h"

namespace {

// Ties the title of a stem file to the Zel option that asks for it, the instrument bits of its job
// and the mark on its placeholder cut.
struct StemKind {
    const char16_t* name;
    uint32_t option;      // the Zel's option that must be set; 0 always taken
    uint32_t jobFlags;    // kind index x 16
    uint16_t cutFlag;
};
// Names are compared with the file title, ignoring case. The job flags carry the kind index in
// units of 16: bass has index 3, so 3 x 16 = 0x30.
constexpr StemKind kStemKinds[] = {
    {u"vocals", kOptionVoice, 0x10, kCutStemVocals}, {u"bass", kOptionBass, 0x30, kCutStemBass},
    {u"piano", kOptionPiano, 0x40, kCutStemPiano},   {u"guitar", kOptionGuitar, 0x20, kCutStemGuitar},
    {u"drums", kOptionDrums, 0x70, kCutStemDrums},   {u"other", kOptionOther, 0x50, kCutStemOther},
};
// Used for a stem file whose title is not in the table. Its option of 0 lets it through whatever
// the Zel asked for, and its cut is named after the file's own title.
constexpr StemKind kOtherMaterial = {u"", 0, 0x50, kCutStemOther};
constexpr int32_t kOtherEngineParameter = 10;
constexpr int32_t kOtherWithGuitarOrPiano = 30;
constexpr int32_t kStemOffsetStep = 0x100000;
constexpr size_t kZelNameInCut = 111;

// Only the last extension goes: "song.vocals.wav" becomes "song.vocals". A name whose only dot
// comes first, such as ".wav", is kept whole, so the result is not empty.
std::u16string titleOf(const char16_t* path) {
    std::u16string name(fileNamePart(path));
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos && dot > 0) {
        name.resize(dot);
    }
    return name;
}

// Bytes of a document on disk, 0 when it cannot be read.
uint32_t documentSize(const char16_t* path) {
    FILE* file = openFile(path, kOpenRead, false, 0);
    if (file == nullptr) {
        return 0;
    }
    const uint32_t size = fileSize(file);
    (void)closeFile(file);
    return size == 0xFFFFFFFFu ? 0 : size;
}

// The separator at the end is kept, so callers append a file name directly.
std::u16string folderOf(const char16_t* path) {
    const char16_t* name = fileNamePart(path);
    return std::u16string(path, static_cast<size_t>(name - path));
}

// Looks at Zels, their cuts and the jobs, because a queued document has a path before its file
// exists. A test on disk alone would give the same name out twice.
bool pathListed(const char16_t* path) {
    for (int32_t row = 0; row < gZelCount; ++row) {
        if (compareNoCase(gZelList[row].path, path) == 0) {
            return true;
        }
        for (int32_t c = 0; c < gZelList[row].cutCount; ++c) {
            char16_t cutPath[kMaxPath];
            zelOrCutFilePath(row, c, cutPath);
            if (compareNoCase(cutPath, path) == 0) {
                return true;
            }
        }
    }
    for (uint32_t j = 0; j < gSeparationJobCount; ++j) {
        if (compareNoCase(gSeparationJobs[j].outputPath, path) == 0) {
            return true;
        }
    }
    return false;
}

// A cut name whose document ("<folder><name>.zel") neither exists on disk nor
// belongs to an entry or a job: a stem job never overwrites a file.
std::u16string uniqueCutName(const std::u16string& folder, const std::u16string& base) {
    constexpr int32_t kMostNumbers = 10000;
    for (int32_t number = 1; number < kMostNumbers; ++number) {
        std::u16string name = number == 1 ? base : base + formatWideString(u" %d", number);
        if (name.size() >= static_cast<size_t>(kMaxCutName)) {
            name.resize(kMaxCutName - 1);
        }
        const std::u16string path = folder + name + u".zel";
        // An empty result tells the caller that no name could be found, here because the path
        // leaves no room for the terminating zero.
        if (path.size() >= kMaxPath) {
            return {};
        }
        if (!fileExists(path.c_str()) && !pathListed(path.c_str())) {
            return name;
        }
    }
    return {};
}

// A file is in use when an unfinished job reads it, or reads a file whose
// name without extension equals its name without its last two extensions.
bool isFileInUse(const char16_t* path) {
    std::u16string title = titleOf(path);
    const size_t dot = title.rfind(u'.');
    // For "song.vocals.wav" the title is "song.vocals" and the short title "song", so an
    // unfinished job that reads "song.wav" keeps this file. The two title comparisons ignore the
    // folder and the job input's extension, so they may keep more files than needed but do not
    // delete one that belongs to a job.
    const std::u16string shortTitle = dot != std::u16string::npos && dot > 0 ? title.substr(0, dot) : title;
    for (uint32_t j = 0; j < gSeparationJobCount; ++j) {
        const SeparationJob& job = gSeparationJobs[j];
        if (job.state == kJobStateDone) {
            continue;
        }
        if (compareNoCase(job.inputPath, path) == 0 ||
            compareNoCase(titleOf(job.inputPath).c_str(), shortTitle.c_str()) == 0 ||
            compareNoCase(titleOf(job.inputPath).c_str(), title.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

// Deletes the files of folder not in use; true when nothing was kept.
bool cleanFolder(const std::u16string& folder, bool recurse) {
    bool keptAny = false;
    intptr_t handle = 0;
    char16_t name[kMaxPath];
    bool isFolder = false;
    // The listing is completed before anything is deleted, so the walk does not run over a
    // changing folder.
    std::vector<std::pair<std::u16string, bool>> entries;
    while (nextFolderEntry(folder.c_str(), &handle, name, &isFolder)) {
        entries.emplace_back(folder + u"/" + name, isFolder);
    }
    for (const auto& [path, folderEntry] : entries) {
        if (folderEntry) {
            // The nested call does not recurse, so only one level of subfolders is emptied and
            // anything deeper keeps its parent. A subfolder is deleted only after it was emptied.
            // The delete calls return null on success.
            if (!recurse || !cleanFolder(path, false) || deleteFolder(path.c_str()) != nullptr) {
                keptAny = true;
            }
        } else if (isFileInUse(path.c_str()) || deleteFile(path.c_str()) != nullptr) {
            keptAny = true;
        }
    }
    return !keptAny;
}

// Bubble sort on the layer ids; only a strictly greater key is swapped, so layers with equal ids
// keep their order. With typeZeroLast id 0 gets the key 0x10000: ids 0, 3, 1 become 1, 3, 0 and
// otherwise 0, 1, 3.
void sortLayersByType(int32_t slot, bool typeZeroLast) {
    TrackRecord& track = gTracks[slot];
    const auto key = [&](const LayerEntry& layer) {
        return typeZeroLast && layer.id == 0 ? 0x10000 : static_cast<int32_t>(layer.id);
    };
    bool exchanged = true;
    while (exchanged) {
        exchanged = false;
        for (uint16_t i = 0; i + 1 < track.layerCount; ++i) {
            if (key(track.layers[i]) > key(track.layers[i + 1])) {
                std::swap(track.layers[i], track.layers[i + 1]);
                exchanged = true;
            }
        }
    }
}

}  // namespace

// Adds a job and a placeholder cut for each wanted stem file of the Zel in row. The list lock is
// held throughout, and the job file from the read to the write, so that jobs and cuts are added
// together. The result tells whether the job file was written, not how many stems were taken.
bool queueStemJobs(const char16_t (*stems)[kMaxPath], int32_t count, int32_t row) {
    SeparationListLock lock;
    gMultiProcessMode = 0;
    RawFile held = kNoRawFile;
    if (row < 0 || row >= gZelCount || !readJobFile(&held)) {
        return false;
    }
    const uint32_t options = static_cast<uint32_t>(gZelList[row].options);
    const std::u16string folder = folderOf(gZelList[row].path);
    std::u16string zelName = safeNameComponent(gZelList[row].name);
    // Shortened so that the stem's name and ".wav" still fit behind it in the cut name.
    if (zelName.size() > kZelNameInCut) {
        zelName.resize(kZelNameInCut);
    }
    int32_t added = 0;
    for (int32_t i = 0; i < count; ++i) {
        const char16_t* stemPath = stems[i];
        const std::u16string title = titleOf(stemPath);
        // What follows the title in the file name is the extension: "vocals.wav" has a title of 6
        // units, which leaves ".wav". Other files are ignored.
        const std::u16string extension(fileNamePart(stemPath) + title.size());
        if (compareNoCase(extension.c_str(), u".wav") != 0) {
            continue;
        }
        bool skip = false;
        // Finished or ended jobs on the same stem are removed so that it can be separated again,
        // while an active one makes the stem be skipped. Unlike in startZelling, a negative
        // document state also counts as active here.
        for (uint32_t j = 0; j < gSeparationJobCount && !skip;) {
            const SeparationJob& job = gSeparationJobs[j];
            if (compareNoCase(job.inputPath, stemPath) != 0) {
                ++j;
                continue;
            }
            if (job.state != kJobStateDone && separationStateOfDocument(job.outputPath) != kJobStateEnded) {
                skip = true;
            } else {
                removeSeparationJob(j);
            }
        }
        const StemKind* kind = &kOtherMaterial;
        for (const StemKind& k : kStemKinds) {
            if (compareNoCase(title.c_str(), k.name) == 0) {
                kind = &k;
            }
        }
        if (skip || (kind->option != 0 && (options & kind->option) == 0)) {
            continue;
        }
        const std::u16string stemName = kind == &kOtherMaterial ? safeNameComponent(title.c_str()) : kind->name;
        // A Zel named Song gives the cut "Song_vocals.wav", whose document is
        // "Song_vocals.wav.zel" in the Zel's own folder. If that name is taken, a number is added.
        const std::u16string cutName = uniqueCutName(folder, zelName + u"_" + stemName + u".wav");
        if (cutName.empty()) {
            continue;
        }
        ++gSeparationJobCount;
        if (!growJobArray()) {
            --gSeparationJobCount;
            rawCloseUnwritten(held);
            showMessageBox(0, u"Could not allocate memory for Zeller Entries");
            return false;
        }
        SeparationJob& job = gSeparationJobs[gSeparationJobCount - 1];
        job = SeparationJob{};
        wideCopy(job.inputPath, kMaxPath, stemPath);
        wideCopy(job.outputPath, kMaxPath, (folder + cutName + u".zel").c_str());
        wideCopy(job.cutName, kMaxCutName, cutName.c_str());
        job.state = kJobStateQueued;
        job.programValue = static_cast<int64_t>((static_cast<uint64_t>(calendarSeconds()) << 20) |
                                                (static_cast<uint64_t>(gSeparationJobCount) & 0xFFFFF));
        job.flags = kind->jobFlags | kJobFlagStemJob;
        // True for the listed "other" stem and for files with unlisted titles. The parameter is 30
        // when guitar or piano was asked for as well, and 10 otherwise.
        if (kind->cutFlag == kCutStemOther) {
            job.engineParameter = (options & (kOptionGuitar | kOptionPiano)) != 0 ? kOtherWithGuitarOrPiano
                                                                                 : kOtherEngineParameter;
        }
        job.flags |= (options & kOptionMultiProcess) != 0 ? kJobFlagMultiProcess : 0;
        job.flags |= (options & kOptionMono) != 0 ? kJobFlagMono : 0;
        job.flags |= (options & kOptionReduceThreads) != 0 ? kJobFlagReduceThreads : 0;
        job.startSeconds = -1.0f;
        job.endSeconds = -1.0f;
        // The offset follows the position in the given list, and skipped files count too: the
        // third file gets 2 x 0x100000 = 0x200000 even if the second was passed over.
        for (int32_t& offset : job.stemOffsets) {
            offset = i * kStemOffsetStep;
        }
        int32_t cutIndex = -1;
        // A placeholder has no document slot yet: only the index tells.
        (void)addZelCut(row, cutName.c_str(), false, &cutIndex, true, false);
        // Without its cut the job would have no place for its result, so it is given back. The
        // stems queued before it are still written and started.
        if (cutIndex < 0) {
            --gSeparationJobCount;
            break;
        }
        ZelCutEntry& cut = gZelList[row].cuts[cutIndex];
        cut.flags |= kind->cutFlag;
        cut.scrollTime = -1.0f;
        cut.state = kJobStateQueued;
        ++added;
    }
    // Written even when no stem was added, because old jobs may have been removed from the array
    // above.
    const bool written = writeJobFile(held);
    (void)startZellerProcesses(added);
    (void)saveZelList(nullptr, 0, true);
    return written;
}

// Works in three steps: under the lock it orders the cut documents and makes the first one the
// Zel's own, without the lock it loads that document and merges the others into it, then under the
// lock again it removes the cuts and finishes the Zel. INT32_MAX in gMergeZelId means that no
// merge is waiting.
bool mergeSeparatedStems() {
    if (gMergeZelId == INT32_MAX) {
        return false;
    }
    std::vector<std::u16string> cutPaths;
    int32_t row = -1;
    {
        SeparationListLock lock;
        int32_t cut = -1;
        findZelById(gMergeZelId, &row, &cut);
        // Cleared before the work begins, so a merge that fails is not tried again on the next
        // call.
        gMergeZelId = INT32_MAX;
        if (row < 0 || cut >= 0) {
            return false;
        }
        ZelEntry& entry = gZelList[row];
        for (int32_t c = 0; c < entry.cutCount; ++c) {
            char16_t path[kMaxPath];
            zelOrCutFilePath(row, c, path);
            cutPaths.emplace_back(path);
        }
        // Each merged document brings its bars and span along: the largest
        // comes last, so that a stem that held nothing (no voice in the mix,
        // no frames, an empty bar) does not leave the Zel without bars and
        // with nothing to render.
        std::vector<std::pair<uint32_t, std::u16string>> bySize;
        for (const std::u16string& path : cutPaths) {
            bySize.emplace_back(documentSize(path.c_str()), path);
        }
        // Sizes of 900, 0 and 400 end as 0, 400, 900. Equal sizes keep the order of the cuts.
        std::stable_sort(bySize.begin(), bySize.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t c = 0; c < bySize.size(); ++c) {
            cutPaths[c] = bySize[c].second;
        }
        char16_t target[kMaxPath];
        // The first document in the new order becomes the Zel's file in the Zels folder. Its
        // source is deleted only after the copy has succeeded.
        if (!cutPaths.empty() && zelsFolderPath(target, fileNamePart(entry.path)) && target[0] != 0) {
            wideCopy(entry.path, kMaxPath, target);
            if (copyFile(cutPaths[0].c_str(), target) == nullptr) {
                (void)deleteFile(cutPaths[0].c_str());
            }
        }
    }
    // The lock ended with the block above, so loading and merging run without it.
    if (cutPaths.empty() || !ensureZelLoaded(row, nullptr, 0) || gZelList[row].slot < 0) {
        showMessageBox(0, u"Could not merge pre-separated zels.");
        return false;
    }
    const int32_t slot = gZelList[row].slot;
    // Starts at 1, since document 0 is already the one loaded in the slot. A document that cannot
    // be merged is not deleted by this loop.
    for (size_t c = 1; c < cutPaths.size(); ++c) {
        if (fileExists(cutPaths[c].c_str()) &&
            openDocumentFile(cutPaths[c].c_str(), -1, false, false, false, false, -1, slot, false, true, false,
                             false) >= 0) {
            (void)deleteFile(cutPaths[c].c_str());
        }
    }
    // The layers are in plain ascending order while the notes are sorted and the rhythm is
    // detected. Further down they are sorted again with id 0 last, and this second order is the
    // one that is saved.
    sortLayersByType(slot, false);
    (void)sortTrackNotes(slot, 0, false);
    if (gZelEditingHooks.detectRhythm != nullptr) {
        gZelEditingHooks.detectRhythm(slot);
    }
    gZelList[row].loadCount = 1;
    sortLayersByType(slot, true);
    // The guard avoids dividing by zero. Adding 0.5 rounds to the nearest frame: an end time of 10
    // with a period of 0.02 gives 500 frames.
    if (gTracks[slot].framePeriod > 0.0) {
        gTracks[slot].frameCount = static_cast<int32_t>(trackEndTime(slot) / gTracks[slot].framePeriod + 0.5);
    }
    (void)saveDocumentFile(gZelList[row].path, row, true, false, false, slot, true);
    SeparationListLock lock;
    ZelEntry& entry = gZelList[row];
    entry.options = 0;
    // The cuts' documents are in the Zel's now.
    while (entry.cutCount > 0) {
        // Removing the last cut each time leaves the indices of the others unchanged.
        removeZelCut(row, entry.cutCount - 1, true);
    }
    (void)finishSeparatedZel(row);
    setZelModified(row, false, -1);
    // The merged Zel is opened only if none is current or it came from Pro Tools or ZelLink, and
    // not while it still holds a separationWork reference.
    if ((gCurrentZelRow < 0 || isFromProTools(row) || isFromZelLink(row)) && entry.separationWork == nullptr) {
        activateZel(row, 0, false);
    }
    (void)saveZelList(nullptr, 0, true);
    return true;
}

// The three switches are independent: files covers loose files, models the folders listed below
// and vocalRemover the "__vr__" folder. Folders with other names are not touched.
void cleanModelOutputFolders(bool files, bool models, bool vocalRemover) {
    char16_t waves[kMaxPath];
    if (!zelWavesPath(waves, nullptr) || !fileExists(waves)) {
        return;
    }
    // Without the job list nothing can be known to be unused: nothing goes.
    // One attempt: the main thread does not wait for a worker's hold.
    if (!readJobFile(nullptr, 1)) {
        return;
    }
    static constexpr const char16_t* kModelFolders[] = {u"demucs_extra_quantized", u"light_extra_quantized",
                                                        u"mdx_extra_1", u"htdemucs", u"htdemucs_6s"};
    intptr_t handle = 0;
    char16_t name[kMaxPath];
    bool isFolder = false;
    std::vector<std::pair<std::u16string, bool>> entries;
    while (nextFolderEntry(waves, &handle, name, &isFolder)) {
        entries.emplace_back(name, isFolder);
    }
    for (const auto& entry : entries) {
        const std::u16string& entryName = entry.first;
        const bool folderEntry = entry.second;
        const std::u16string path = std::u16string(waves) + u"/" + entryName;
        if (!folderEntry) {
            if (files && !isFileInUse(path.c_str())) {
                (void)deleteFile(path.c_str());
            }
            continue;
        }
        const bool modelFolder = std::any_of(std::begin(kModelFolders), std::end(kModelFolders), [&](const char16_t* m) {
            return compareNoCase(entryName.c_str(), m) == 0;
        });
        const bool vrFolder = compareNoCase(entryName.c_str(), u"__vr__") == 0;
        if ((modelFolder && models) || (vrFolder && vocalRemover)) {
            // The folder itself goes only when everything in it could be deleted. One file still
            // in use keeps it for a later call.
            if (cleanFolder(path, true)) {
                (void)deleteFolder(path.c_str());
            }
        }
    }
    // The job array was loaded only for the tests on files in use, so it is dropped again. The
    // earlier returns leave before a successful read and do not need this.
    resetSeparationJobs();
}

// The program side's hooks into the areas above separation, the shared
// helpers of its files, its installation into the document's hook and the
// reset of its state for tests. Owns gSeparationHooks.
#include "separation/separation.h"

#include <algorithm>

#include "document/document.h"
#include "document/zel_panel_hooks.h"
#include "separation/separation_internal.h"

// The tick tests each hook before its call; one left null means the built-in function runs or,
// where there is none, the step is skipped.
SeparationHooks gSeparationHooks;

void SeparationNotice::add(const char16_t* path, const std::u16string& reason) {
    mLines.push_back(u"\"" + std::u16string(fileNamePart(path)) + u"\": " + reason);
}

void SeparationNotice::show() {
    if (mLines.empty()) {
        return;
    }
    // A box stays readable: the rest is counted.
    constexpr size_t kShownLines = 20;
    // The heading completes this sentence, so it must read on from both forms, as "not zelled"
    // does.
    std::u16string text = mLines.size() == 1 ? u"This recording was " : u"These recordings were ";
    text += mHeading;
    text += u":\n\n";
    for (size_t i = 0; i < mLines.size() && i < kShownLines; ++i) {
        text += mLines[i] + u"\n";
    }
    // With 23 lines, 20 are shown and 3 are counted.
    if (mLines.size() > kShownLines) {
        text += formatWideString(u"... and %d more.\n", static_cast<int32_t>(mLines.size() - kShownLines));
    }
    mLines.clear();
    showMessageBox(0, text.c_str());
}

// Checks a Zel's own path, then its cuts, before the next row; the first match wins, ignoring
// case.
int32_t separationStateOfDocument(const char16_t* path) {
    for (int32_t row = 0; row < gZelCount; ++row) {
        const ZelEntry& entry = gZelList[row];
        if (compareNoCase(entry.path, path) == 0) {
            return entry.state;
        }
        for (int32_t c = 0; c < entry.cutCount; ++c) {
            char16_t cutPath[kMaxPath];
            zelOrCutFilePath(row, c, cutPath);
            if (compareNoCase(cutPath, path) == 0) {
                return entry.cuts[c].state;
            }
        }
    }
    return -1;
}

void removeSeparationJob(uint32_t index) {
    if (index >= gSeparationJobCount) {
        return;
    }
    // Copying forward is right for this overlap, as the target starts before the source. Indexes
    // of later jobs held by a caller are off by one afterwards.
    std::copy(gSeparationJobs + index + 1, gSeparationJobs + gSeparationJobCount, gSeparationJobs + index);
    --gSeparationJobCount;
}

namespace {

// Drops the result of cancelZelJobs to fit the hook.
void cancelZelSeparation(int32_t row) { (void)cancelZelJobs(row); }

}  // namespace

void installSeparationHooks() {
    gZelSeparationHooks.cancelZelSeparation = cancelZelSeparation;
    gZelPanelRowHooks.remainingSeparationSeconds = remainingSeparationSeconds;
}

void resetSeparationProgramState() {
    // Empties every hook, so replacements set by one test don't reach the next.
    gSeparationHooks = SeparationHooks{};
    gGpuMemoryMB = 0;
    gCudaComputeMajor = 0;
    gCudaComputeMinor = 0;
    setCudaQuery(nullptr);
    resetSeparationOptionsState();
    resetStartSeparationState();
    resetSeparationTick();
}

// Whether separation may use the GPU in this run: enough memory on both
// sides, a recent enough device and the CUDA 11.0 run time; otherwise, where
// the machine could use it, one offer of the toolkit (at most three times,
// never again after a Yes). Owns gGpuMemoryMB and the compute capability.
#include "separation/separation.h"

#include "document/document.h"

uint64_t gGpuMemoryMB = 0;
int32_t gCudaComputeMajor = 0;
int32_t gCudaComputeMinor = 0;

namespace {

// Below this much RAM the GPU is not even asked for.
constexpr int32_t kMinimumRamMb = 15360;
// Compute capability 6.1 or later.
constexpr int32_t kMinimumMajor = 6;
constexpr int32_t kMinimumMinorOfMajor6 = 1;
// The run time the separation engine was built against.
constexpr int32_t kWantedRuntimeVersion = 11000;
// The offer stops after this many No answers; a Yes stores kAskedYes.
constexpr uint32_t kMaxNoAnswers = 3;
constexpr uint32_t kAskedYes = 9999;
constexpr int32_t kProgramCaptionId = 10732;   // "Zelt"
constexpr int32_t kVisitWebsiteId = 11970;
constexpr const char16_t* kCudaDownloadPage = u"https://developer.nvidia.com/cuda-11.0-download-archive";

CudaQuery gCudaQuery = nullptr;

}  // namespace

void setCudaQuery(CudaQuery query) { gCudaQuery = query; }

void checkCudaForSeparation() {
    gGpuMemoryMB = 0;
    if (gTotalRamMb <= kMinimumRamMb) {
        return;
    }
    uint64_t memoryMb = 0;
    int32_t runtimeVersion = 0;
    const CudaQuery query = gCudaQuery != nullptr ? gCudaQuery : queryCuda;
    (void)query(&memoryMb, &gCudaComputeMajor, &gCudaComputeMinor, &runtimeVersion, u"CUDA_PATH_V11_0");
    const bool capable = gCudaComputeMajor > kMinimumMajor ||
                         (gCudaComputeMajor == kMinimumMajor && gCudaComputeMinor >= kMinimumMinorOfMajor6);
    if (memoryMb < kGpuMinimumMB || !capable) {
        return;
    }
    if (runtimeVersion == kWantedRuntimeVersion) {
        gGpuMemoryMB = memoryMb;
        return;
    }
    uint32_t& asked = gStatusValues.gpuNoticeValue;
    if (asked >= kMaxNoAnswers) {
        return;
    }
    std::u16string text = runtimeVersion != 0
                              ? u"The Zeller can use your graphics card to work much more quickly. To do "
                                u"this, v11.0 of the NVIDIA CUDA Toolkit needs to be installed."
                              : u"The Zeller can use your graphics card to work much more quickly. To do "
                                u"this, the NVIDIA CUDA Toolkit v11.0 needs to be installed.";
    text += resourceString(kVisitWebsiteId) != nullptr ? resourceString(kVisitWebsiteId) : u"";
    if (askWithCaption(UiBoxKind::Question, kProgramCaptionId, text.c_str(), 0) == kAnswerYes) {
        (void)askWithCaption(UiBoxKind::Information, kProgramCaptionId,
                             u"If during installation you see a message that Visual Studio cannot be "
                             u"found, please proceed anyway.\n\nOnce installed, restart this app.",
                             0);
        (void)shellOpen(kCudaDownloadPage);
        asked = kAskedYes;
    } else {
        ++asked;
    }
    (void)writeStatusFile();
}

// Image bytes from outside (a document's background, a script's icon) on
// arbitrary input: the header check refuses what is neither PNG nor JPEG or
// larger than the limit, and an accepted image decodes to its declared size.
#include <SDL_image.h>

#include "fuzz_support.h"
#include "render/render.h"

namespace {
// Small limits keep each decode quick; the checks are the same at any size.
constexpr int32_t kMaxSide = 2048;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool decoders = (IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG), true);
    (void)decoders;
    SDL_Surface* image = decodeUntrustedImage(data, size, kMaxSide, kMaxSide);
    if (image != nullptr) {
        if (image->w <= 0 || image->h <= 0 || image->w > kMaxSide || image->h > kMaxSide) {
            __builtin_trap();
        }
        SDL_FreeSurface(image);
    }
    return 0;
}

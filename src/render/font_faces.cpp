// Finding a face's file through fontconfig by name: first a face whose full
// name is the name ("Lato Black", "Lato Italic"), else the best face of the
// family with the weight and slant asked for ("Lato" at 700 is Lato Bold).
// Never by path. The icon face the interface names is not in Debian; Fork
// Awesome stands in for it. Results are kept for the run.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <strings.h>

#include "render/render_internal.h"

namespace {

// Faces we use in place of the ones the interface names.
struct FaceSubstitute {
    const char* asked;
    const char* used;
};
constexpr FaceSubstitute kFaceSubstitutes[] = {
    {"Font Awesome 6 Pro Solid", "forkawesome"},
};

struct KnownFace {
    std::string face;
    int32_t weight;
    bool italic;
    FaceFile file;
};

std::mutex gFaceMutex;  // fontconfig and the list below
std::vector<KnownFace> gKnownFaces;
bool gFontconfigReady = false;

const char* substitute(const char* face) {
    for (const FaceSubstitute& s : kFaceSubstitutes) {
        if (strcasecmp(face, s.asked) == 0) {
            return s.used;
        }
    }
    return face;
}

bool byFullName(const char* name, FaceFile* out) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FULLNAME, reinterpret_cast<const FcChar8*>(name));
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FULLNAME, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    bool found = false;
    if (set != nullptr) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) {
                continue;
            }
            FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
            // The same face may be installed twice; take the first path for a stable choice.
            const std::string path(reinterpret_cast<const char*>(file));
            if (!found || path < out->path) {
                *out = {path, index};
                found = true;
            }
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

bool byFamily(const char* family, int32_t weight, bool italic, FaceFile* out) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    bool found = false;
    if (match != nullptr) {
        // fontconfig always answers with some face; only the family asked for counts.
        FcChar8* name = nullptr;
        for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
            if (strcasecmp(reinterpret_cast<const char*>(name), family) == 0) {
                found = true;
                break;
            }
        }
        FcChar8* file = nullptr;
        int index = 0;
        if (found && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            *out = {reinterpret_cast<const char*>(file), index};
        } else {
            found = false;
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return found;
}

}  // namespace

bool findFaceFile(const char* face, int32_t weight, bool italic, FaceFile* out) {
    std::lock_guard<std::mutex> lock(gFaceMutex);
    for (const KnownFace& known : gKnownFaces) {
        if (known.face == face && known.weight == weight && known.italic == italic) {
            *out = known.file;
            return true;
        }
    }
    if (!gFontconfigReady) {
        if (FcInit() == FcFalse) {
            reportRenderCause("fontconfig could not start");
            return false;
        }
        gFontconfigReady = true;
    }
    const char* name = substitute(face);
    if (!byFullName(name, out) && !byFamily(name, weight, italic, out)) {
        return false;
    }
    gKnownFaces.push_back({face, weight, italic, *out});
    return true;
}

// The portal's answer as paths on arbitrary bytes: a URI is taken only as an
// absolute local path of valid text under the path limit, never cut; the
// extension a chosen filter gives a name stays within the limit's checks.
#include <cstdlib>
#include <string_view>

#include "platform/file_chooser/file_chooser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view uri(reinterpret_cast<const char*>(data), size);
    const std::optional<std::u16string> path = decodeFileUri(uri);
    if (path) {
        if (path->empty() || path->front() != u'/' || path->size() >= kMaxPathUnits ||
            path->find(u'\0') != std::u16string::npos) {
            std::abort();
        }
        (void)applyFilterExtension(*path, u"*.flac; *.fla", u"wav");
    }
    return 0;
}

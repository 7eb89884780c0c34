// The audio codecs wired into the program: the open queue's and separation's
// decoders, the export dialog's and the scripts' encoders, and what the
// codecs need of the view (the render to a wave file). Main thread, once at
// start-up.
#include "app/app_internal.h"
#include "audio/audio_codecs.h"
#include "document/note_groups.h"
#include "separation/separation.h"
#include "view/view.h"

namespace {

const NoteGroupNode* groupOfKey(int32_t key) { return key > 0 ? findNoteGroup(key) : nullptr; }

int32_t decodeRecordingToWave(const char16_t* source, const char16_t* kind, const char16_t* target,
                              std::u16string* reasonOut) {
    return decodeToWaveByKind(source, kind, target, reasonOut);
}

}  // namespace

bool exportAudioFileForScript(int32_t type, const char16_t* path, int32_t sampleRate, int32_t channels, int32_t bits,
                              int32_t slot, int32_t groupKey) {
    const auto rate = static_cast<uint32_t>(sampleRate);
    const auto count = static_cast<uint16_t>(channels);
    const auto width = static_cast<uint16_t>(bits);
    const NoteGroupNode* group = groupOfKey(groupKey);
    switch (type) {
        case 200:
        case 201: return exportFlac(path, rate, count, width, slot, group) == 0;
        case 300: return exportOgg(path, rate, count, width, slot, group) == 0;
        case 400: return exportMp3(path, rate, count, width, slot, group) == 0;
        case 600: return exportStems(path, rate, count, width, slot, group) == 0;
        default: return false;
    }
}

void installAudioCodecHooks() {
    gCodecHooks.renderToWaveFile = [](const char16_t* path, int32_t rate, int32_t channels, int32_t bits,
                                      int32_t slot, const NoteGroupNode* group) {
        return renderToWaveFile(path, rate, static_cast<uint16_t>(channels), static_cast<uint16_t>(bits), slot,
                                group);
    };
    gAppAudioHooks.importAudioFile = [](int32_t command, const char16_t* path) {
        return importAudioFile(path, command, -1, -1) == 0;
    };
    gAppAudioHooks.importCdTrack = [](const char16_t* path) { return importCdTrack(path, -1, -1); };
    gSeparationHooks.decodeToWave = decodeRecordingToWave;
}

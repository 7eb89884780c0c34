// Zel.export: a copy of a Zel's document, rendered audio, stems or MIDI,
// optionally one file per layer or per stem and limited to a NoteGroup's or
// TimeRange's span. Ordinary outcomes are the integer result, argument
// errors exceptions. The writers of the audio engine and the editor are
// reached through the Zel hooks.
#include "scripting/scripting_internal.h"

#include <vector>

#include "document/document_file.h"
#include "document/layers.h"
#include "document/note_groups.h"
#include "document/zel_hooks.h"
#include "document/zel_internal.h"
#include "document/zel_list.h"

namespace {

// These two bits hold a layer's own Off and Solo state while exportZel drives the real flags. They
// live in the same flags word, so the state stays with its layer, and the final restore loop
// clears them again.
constexpr int32_t kLayerFlagWasOff = 0x20;
constexpr int32_t kLayerFlagWasSolo = 0x40;
constexpr uint32_t kOptionSeparateLayers = 1;
constexpr uint32_t kOptionSeparateStems = 2;
// Marks an integer argument the script left out. A script that passes 2147483647 itself is treated
// as having left the argument out.
constexpr unsigned int kUnsetInt = INT_MAX;

// Results.
constexpr int32_t kExportDone = 0;
// Results from here on reach the script as plain integers with no exception set, so a script has
// to compare the return value to notice them.
constexpr int32_t kExportExists = 1;
constexpr int32_t kExportNoName = 2;
constexpr int32_t kExportWriterFailed = 3;
constexpr int32_t kExportZelOfCut = 4;

const char16_t* extensionOf(unsigned int type) {
    switch (type) {
    case 0:
        return u".zel";
    case 100:
    case 101:
    case 102:
        return u".wav";
    case 200:
    case 201:
        return u".flac";
    case 300:
        return u".ogg";
    case 400:
        return u".mp3";
    case 500:
    case 501:
        return u".mid";
    case 600:
    case 701:
        return u".mp4";
    case 700:
        return u".mov";
    default:
        return u"";
    }
}

// The group that limits the export, or 0 for the whole document.
int32_t selectionKey(PyObject* selection) {
    // A group that is gone, has a negative end time or spans no more than 0.001 yields 0, so the
    // export widens to the whole document instead of failing. A span from 10 to 10 is such a case,
    // one from 10 to 12 keeps its key.
    int32_t key = 0;
    if (isScriptObject(selection, kTypeNoteGroup)) {
        key = reinterpret_cast<NoteGroupObject*>(selection)->key;
    } else if (isScriptObject(selection, kTypeTimeRange)) {
        key = reinterpret_cast<TimeRangeObject*>(selection)->key;
    } else {
        return 0;
    }
    const NoteGroupNode* group = findNoteGroup(key);
    if (group == nullptr || group->endTime < 0 || group->endTime <= group->startTime + 0.001f) {
        return 0;
    }
    return key;
}

// Runs the type's writer for one file: 1 written, 0 failed, -1 an exception.
int32_t writeOne(unsigned int type, const char16_t* path, int32_t row, int32_t cut, int32_t slot,
                 unsigned int sampleRate, unsigned int channels, int32_t key) {
    // A hook that is not installed counts as a failed write (0), except for type 0, which falls
    // back to saveDocumentFile. Only the unsupported and unknown types return -1, and they do so
    // with a Python exception already set.
    const ScriptingZelHooks& hooks = scriptingZelHooks();
    switch (type) {
    case 0:
        if (hooks.saveZelToFile != nullptr) {
            return hooks.saveZelToFile(path, row, true) ? 1 : 0;
        }
        return saveDocumentFile(path, row, true, false, false, slot, true) ? 1 : 0;
    case 100:
    case 101:
    case 102: {
        // Type 100 gives 16 bits, 101 gives 24 and 102 gives 32.
        const int32_t bits = type == 100 ? 16 : (type == 101 ? 24 : 32);
        return hooks.renderToWaveFile != nullptr &&
                       hooks.renderToWaveFile(path, static_cast<int32_t>(sampleRate),
                                              static_cast<int32_t>(channels), bits, slot, key)
                   ? 1
                   : 0;
    }
    case 200:
    case 201:
    case 300:
    case 400:
    case 600: {
        int32_t rate = static_cast<int32_t>(sampleRate);
        int32_t count = static_cast<int32_t>(channels);
        int32_t bits = type == 200 ? 16 : 24;
        if (type == 400) {
            // Type 400 replaces the caller's values: a rate of 22050 becomes 44100 and 96000
            // becomes 48000, with the channel count fixed at 2. A mono request is therefore
            // written with two channels.
            rate = sampleRate <= 44100 ? 44100 : 48000;
            count = 2;
            bits = 16;
        } else if (type == 600) {
            // Type 600 ignores the requested rate and channels altogether.
            rate = 44100;
            count = 2;
            bits = 16;
        }
        return hooks.exportAudioFile != nullptr &&
                       hooks.exportAudioFile(static_cast<int32_t>(type), path, rate, count, bits, slot, key)
                   ? 1
                   : 0;
    }
    case 500:
    case 501:
        // Both MIDI types share one writer, and its last argument is true only for 501.
        return hooks.exportMidiFile != nullptr && hooks.exportMidiFile(path, slot, key, type == 501) ? 1 : 0;
    case 700:
    case 701:
    case 702:
        // By now exportZel has switched the current track and perhaps the layer flags. The -1 lets
        // it put them back before it passes the exception on.
        PyErr_SetString(PyExc_RuntimeError,
                        "The supplied 'type' is only supported on macOS, it must be one of ZEL, WAV16, "
                        "WAV24, WAV32, FLAC16, FLAC32, OGG32, MP3, MIDI or MIDINOTES");
        return -1;
    default:
        PyErr_SetString(PyExc_RuntimeError,
                        "'type' must be one of ZEL, WAV16, WAV24, WAV32, FLAC16, FLAC32, OGG32, MP3, "
                        "STEM, MIDI or MIDINOTES");
        return -1;
    }
    (void)cut;
}

// Whether a layer sounded before the export's own soloing.
bool wasAudible(const LayerEntry& layer, bool anySolo) {
    // Any solo in the track overrides Off: with one soloed layer, only layers with WasSolo count,
    // even one that was also off. With no solo, each layer that was not off counts. The function
    // reads only the Was bits, so these must be filled in first.
    return anySolo ? (layer.flags & kLayerFlagWasSolo) != 0 : (layer.flags & kLayerFlagWasOff) == 0;
}

}  // namespace

// Works in three stages: check the arguments and build the target path, set up the track state and
// write the files, then restore the state. Once the flags or the current track have changed, the
// code leaves the write loop by break and never by return, so that the restore at the end runs.
// Keep that rule when adding an exit.
PyObject* exportZel(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char fileName[] = "file";
    static char typeName[] = "type";
    static char rateName[] = "sample_rate";
    static char channelsName[] = "channels";
    static char selectionName[] = "selection";
    static char optionsName[] = "options";
    static char* keywords[] = {fileName, typeName, rateName, channelsName, selectionName, optionsName, nullptr};
    if (!resolveZelObjectAs(self, true, nullptr)) {
        return nullptr;
    }
    auto* zel = reinterpret_cast<ZelObject*>(self);
    const int32_t slot = zel->slot;
    int32_t row = -1;
    int32_t cut = -1;
    // The row is looked up from the slot on each call. A cut of 0 or more means this Zel is a cut,
    // which the write loop refuses for type 0.
    findZelOfTrack(&row, &cut, slot);
    if (row < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "Zel not found", reportSuffix());
        return nullptr;
    }
    PyObject* file = nullptr;
    unsigned int type = kUnsetInt;
    unsigned int sampleRate = kUnsetInt;
    unsigned int channels = kUnsetInt;
    PyObject* selection = nullptr;
    unsigned int options = kUnsetInt;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|UIIIOI:export", keywords, &file, &type, &sampleRate,
                                     &channels, &selection, &options)) {
        return nullptr;
    }
    const ScriptingZelHooks& hooks = scriptingZelHooks();
    // Playback stops before the argument values are checked, so a call that ends in an error or a
    // nonzero result has stopped it too.
    if (hooks.stopPlayback != nullptr) {
        hooks.stopPlayback();
    } else if (gZelAudioHooks.stopPlaybackForEdit != nullptr) {
        gZelAudioHooks.stopPlaybackForEdit();
    }
    // The name, from the argument or the Zel's.
    const std::u16string zelName = zelNameById(static_cast<int32_t>(zel->id)) != nullptr
                                       ? zelNameById(static_cast<int32_t>(zel->id))
                                       : u"";
    std::u16string text = file != nullptr ? pyStrToWide(file, 0) : u"";
    if (text.empty()) {
        text = zelName;
    }
    SplitPath parts;
    splitPath(text.c_str(), &parts);
    // Only a path with a drive counts as absolute. Any other text is placed under a base folder
    // below.
    const bool absolute = pathHasDrive(text.c_str());
    if (file == nullptr) {
        // Without a file argument the Zel's name is taken whole. Otherwise a name such as Take 1.5
        // would lose its last part as an extension.
        parts.folder[0] = 0;
        parts.extension[0] = 0;
        wideCopy(parts.name, kMaxPath, zelName.c_str());
    }
    if (parts.name[0] == 0) {
        return PyLong_FromLong(kExportNoName);
    }
    // An options value of 0 means the same as leaving it out.
    const bool withOption = options != kUnsetInt && options != 0;
    if (withOption) {
        // Only the two known bits are looked at: 4 leaves nothing and is an error, 3 asks for both
        // and is an error, while 5 passes as separate layers.
        const uint32_t bits = options & (kOptionSeparateLayers | kOptionSeparateStems);
        if (bits == 0) {
            PyErr_SetString(PyExc_RuntimeError,
                            "'options' currently must be unspecified, EXPORT_OPTION_SEPARATE_LAYERS or "
                            "EXPORT_OPTION_SEPARATE_STEMS");
            return nullptr;
        }
        if (bits == (kOptionSeparateLayers | kOptionSeparateStems)) {
            PyErr_SetString(PyExc_RuntimeError,
                            "'options' must be unspecified, or ONE of EXPORT_OPTION_SEPARATE_LAYERS or "
                            "EXPORT_OPTION_SEPARATE_STEMS");
            return nullptr;
        }
        if (type == 0 || type == 600 || type == 700 || type == 701) {
            PyErr_SetString(PyExc_RuntimeError,
                            "'options' cannot be set to EXPORT_OPTION_SEPARATE_LAYERS or "
                            "EXPORT_OPTION_SEPARATE_STEMS for STEM, ZEL, MP4 or MOV file types");
            return nullptr;
        }
    }
    const unsigned int effectiveType = type == kUnsetInt ? 0 : type;
    const char16_t* typeExtension = extensionOf(effectiveType);
    std::u16string name = parts.name;
    // An extension that differs from the type's is taken as part of the name. For type 100,
    // Song.v2 becomes Song.v2.wav, while Song.WAV becomes Song.wav because case is ignored.
    if (parts.extension[0] != 0 && compareNoCase(parts.extension, typeExtension) != 0) {
        name += parts.extension;
    }
    // The target: beside the Zel's document unless the text is a full path.
    std::u16string folder;
    if (absolute) {
        folder = parts.folder;
    } else {
        // A relative text is resolved beside the Zel's document, or in the Zels folder when the
        // document has no full path. If that folder is not available either, the path stays
        // relative. The text's own subfolder is appended last, so the base must already end in a
        // separator.
        const char16_t* document = zelFilePathById(static_cast<int32_t>(zel->id));
        if (document != nullptr && pathHasDrive(document)) {
            SplitPath documentParts;
            splitPath(document, &documentParts);
            folder = documentParts.folder;
        } else {
            char16_t zels[kMaxPath];
            if (zelsFolderPath(zels, nullptr)) {
                folder = withFolderSeparator(zels);
            }
        }
        folder += parts.folder;
    }
    // With an option set, the target is a folder that receives the files, so it takes no
    // extension.
    const std::u16string target = folder + name + (withOption ? u"" : typeExtension);
    // The limit includes the terminating zero, so a path of exactly kMaxPath characters is already
    // too long. It is reported with the same result as a missing name.
    if (target.size() >= static_cast<size_t>(kMaxPath)) {
        return PyLong_FromLong(kExportNoName);
    }
    if (fileExists(target.c_str())) {
        return PyLong_FromLong(kExportExists);
    }
    // Only the audio and video types get defaults and range checks. For ZEL and MIDI a bad
    // sample_rate or channels value is ignored.
    if (effectiveType != 0 && (effectiveType < 500 || effectiveType > 501)) {
        if (sampleRate == kUnsetInt) {
            sampleRate = 48000;
        } else if (sampleRate < 6000 || sampleRate > 192000) {
            PyErr_SetString(PyExc_RuntimeError, "'sample_rate' must be a value between 6000 and 192000");
            return nullptr;
        }
        if (channels == kUnsetInt) {
            channels = 2;
        } else if (channels != 1 && channels != 2) {
            PyErr_SetString(PyExc_RuntimeError, "'channels' currently must be either 1 (for mono) or 2 (for stereo)");
            return nullptr;
        }
    }
    const int32_t key = selectionKey(selection);
    TrackRecord& track = gTracks[slot];
    // Both solo states have to be read before the loop below clears the layers' Solo flags.
    const bool anySolo = trackHasSoloLayer(slot);
    const bool soloBefore = gCurrentSoloActive;
    if (withOption) {
        // A failure code is accepted when the folder turns out to exist. The return is allowed
        // here because no flag has changed yet.
        if (createFolder(target.c_str()) != 0 && !fileExists(target.c_str())) {
            return PyLong_FromLong(kExportWriterFailed);
        }
        for (uint16_t i = 0; i < track.layerCount; ++i) {
            LayerEntry& layer = track.layers[i];
            // Old Was bits are dropped first, then Off and Solo are copied into them and cleared.
            // A layer that was off ends up with only WasOff, so the writer loop can switch it on
            // by Solo alone.
            layer.flags &= ~(kLayerFlagWasOff | kLayerFlagWasSolo);
            if ((layer.flags & kLayerFlagOff) != 0) {
                layer.flags |= kLayerFlagWasOff;
            }
            if ((layer.flags & kLayerFlagSolo) != 0) {
                layer.flags |= kLayerFlagWasSolo;
            }
            layer.flags &= ~(kLayerFlagOff | kLayerFlagSolo);
        }
        // With solo active and all Solo flags cleared, just the layers that the loop marks for a
        // file are selected for it.
        gCurrentSoloActive = true;
    }
    // The writers run with the exported track as the current one, and the earlier track is put
    // back after the restore.
    const int32_t previousTrack = gCurrentTrack.load();
    gCurrentTrack = slot;
    int32_t result = kExportDone;
    bool failedWithException = false;
    // Without an option there is one pass. With one, there is a pass for each stem or layer, some
    // of which may write nothing.
    const int32_t fileCount = !withOption ? 1
                              : (options & kOptionSeparateStems) != 0 ? track.stemCount
                                                                      : track.layerCount;
    for (int32_t i = 0; i < fileCount; ++i) {
        std::u16string path = target;
        if (withOption) {
            std::u16string part;
            if ((options & kOptionSeparateStems) != 0) {
                bool any = false;
                for (uint16_t l = 0; l < track.layerCount; ++l) {
                    LayerEntry& layer = track.layers[l];
                    // If only a layer of stem 0 was soloed, stem 1 finds no audible layer and is
                    // skipped. Skipping is not an error, so the result can be kExportDone with
                    // fewer files than stems.
                    if (layer.stem == i && wasAudible(layer, anySolo)) {
                        layer.flags |= kLayerFlagSolo;
                        any = true;
                    }
                }
                if (!any) {
                    continue;
                }
                part = track.stemNames[i].name;
            } else {
                LayerEntry& layer = track.layers[i];
                if (!wasAudible(layer, anySolo)) {
                    continue;
                }
                layer.flags |= kLayerFlagSolo;
                part = layer.name;
            }
            // For a target ending in Song and a layer named Bass, type 100 gives
            // Song/Song_Bass.wav.
            path = target + u"/" + parts.name + u"_" + part + typeExtension;
        }
        // Leaves by break, since the layer flags and the current track still have to be restored.
        if (effectiveType == 0 && cut >= 0) {
            result = kExportZelOfCut;
            break;
        }
        const int32_t written = writeOne(effectiveType, path.c_str(), row, cut, slot, sampleRate, channels, key);
        if (written < 0) {
            failedWithException = true;
            break;
        }
        // The Solo marks are removed after each file, or the next one would also contain the
        // layers of this one.
        if (withOption) {
            if ((options & kOptionSeparateStems) != 0) {
                for (uint16_t l = 0; l < track.layerCount; ++l) {
                    track.layers[l].flags &= ~kLayerFlagSolo;
                }
            } else {
                track.layers[i].flags &= ~kLayerFlagSolo;
            }
        }
        if (written == 0) {
            result = kExportWriterFailed;
            break;
        }
    }
    // Rebuilds Off and Solo from the Was bits whatever way the loop ended, including a break that
    // left Solo marks behind. Changes to these two flags made during the export are overwritten.
    if (withOption) {
        for (uint16_t i = 0; i < track.layerCount; ++i) {
            LayerEntry& layer = track.layers[i];
            layer.flags &= ~(kLayerFlagOff | kLayerFlagSolo);
            if ((layer.flags & kLayerFlagWasOff) != 0) {
                layer.flags |= kLayerFlagOff;
            }
            if ((layer.flags & kLayerFlagWasSolo) != 0) {
                layer.flags |= kLayerFlagSolo;
            }
            layer.flags &= ~(kLayerFlagWasOff | kLayerFlagWasSolo);
        }
        gCurrentSoloActive = soloBefore;
    }
    gCurrentTrack = previousTrack;
    // The exception set by writeOne is still pending here, so returning nullptr is enough to raise
    // it.
    if (failedWithException) {
        return nullptr;
    }
    return PyLong_FromLong(result);
}

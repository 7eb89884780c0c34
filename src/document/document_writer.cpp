// Document writer: saveDocumentFile writes tracks of the store to a .zel file
// in its normal, backup or undo form. The file is written to "<path>.tmp",
// closed (the close reports any write that did not reach the file), synced and
// renamed over the target, so that a failed save leaves the old file as it
// was and is reported as a failure.
//
// File layout (version 117):
//   offset 0   "ZQWProject" and 0 (11 bytes), or "Backup" and 0 (7 bytes)
//   then       "Vantrelix" and 0 (10 bytes), uint8 version 117
//   backup     13 filler bytes: byte k = low 8 bits of (centisecond clock x k)
//   body       catalogue block (uint16 0 in the undo form and for all tracks);
//              uint32 track count N; uint32 format flags 740;
//              N track headers; N track bodies; trailer ending in bytes 1, 1
// Track header: float32 length; 2 x uint16 opening and 2 x uint16 closing
//   scale; uint32 cut value; float32 tempo twice; S(260) source path; uint64
//   content digest (tracks after the first); S(128) name.
// Track body and trailer: see the comments at writeTrackBody and writeTrailer.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/bars.h"
#include "document/document_file.h"
#include "document/document_file_internal.h"
#include "document/document_internal.h"
#include "document/effect_instances.h"
#include "document/markers.h"
#include "document/zel_list.h"
#include "document/record_families.h"
#include "document/time_base.h"
#include "document/track_store.h"

namespace {

constexpr char kMagic[] = "ZQWProject";
constexpr char kBackupMagic[] = "Backup";
constexpr char kMaker[] = "Vantrelix";
constexpr int32_t kBackupFillerBytes = 13;
// The rough size estimate: bytes per note of list 0, per bar and per track,
// and the rest of the file; free space must exceed it by the margin.
constexpr uint64_t kEstimatePerNote = 5264;
constexpr uint64_t kEstimatePerBar = 24580;
constexpr uint64_t kEstimatePerTrack = 328;
constexpr uint64_t kEstimateTrailer = 112;
constexpr uint64_t kFreeSpaceMargin = 16384;
// Message ids.
constexpr int32_t kMessageSaveProblem = 10483;
constexpr int32_t kMessageSaving = 11913;
constexpr int32_t kMessageDiskSpace = 25021;
// Units of the formatted progress text and of the file title.
constexpr int32_t kProgressTextLength = 256;
// Spare bytes after the track's persisted tag.
constexpr int32_t kTrackSpareBytes = 20;
// Written after the analysis value of the trailer; readers ignore it.
constexpr uint32_t kTrailerSpareValue = 32;

// Chooses the tracks of a save (see saveDocumentFile).
std::vector<int32_t> chooseTracks(bool undoForm, int32_t track) {
    std::vector<int32_t> chosen;
    if (undoForm) {
        const int32_t t = track < 0 ? gCurrentTrack.load() : track;
        if (t >= 0) {
            if (validTrack(t) >= 0) {
                chosen.push_back(t);
            }
            return chosen;
        }
        track = -1;
    }
    if (track >= 0) {
        if (validTrack(track) < 0) {
            return chosen;
        }
        if (gDocumentFileHooks.dropUnkeptZelples) {
            gDocumentFileHooks.dropUnkeptZelples(track);
        }
        chosen.push_back(track);
        for (int32_t s = 0; s < gTrackCount && static_cast<int32_t>(chosen.size()) < kMaxTracks;
             ++s) {
            const TrackRecord& record = gTracks[s];
            if (s != track && (record.trackFlags & kTrackFlagHoldsDocument) != 0 &&
                record.sideFileSlot == track && !isUnkeptZelple(s)) {
                chosen.push_back(s);
            }
        }
        return chosen;
    }
    for (int32_t s = 0; s < gTrackCount && s < kMaxTracks; ++s) {
        chosen.push_back(s);
    }
    return chosen;
}

uint64_t sideFileBytes(int32_t slot) {
    if ((gTracks[slot].trackFlags & kTrackFlagKeepWaveFile) != 0) {
        return 0;
    }
    char16_t path[kMaxPath];
    const std::u16string name = sideFileName(static_cast<uint32_t>(slot), u"fw", 0);
    if (!sharedDataPath(path, name.c_str())) {
        return 0;
    }
    FILE* file = openFile(path, kOpenRead, false, 0);
    if (file == nullptr) {
        return 0;
    }
    const uint64_t bytes = openFileLength(file);
    closeFile(file);
    return bytes;
}

uint64_t estimateSize(const std::vector<int32_t>& tracks, bool countSideFiles) {
    uint64_t estimate = 0;
    for (int32_t t : tracks) {
        estimate += uint64_t{gTracks[t].noteLists[0].count} * kEstimatePerNote +
                    uint64_t(std::max(gTracks[t].barCount, 0)) * kEstimatePerBar +
                    kEstimatePerTrack;
    }
    if (countSideFiles) {
        for (int32_t t : tracks) {
            estimate += sideFileBytes(t);
        }
        estimate += kEstimateTrailer;
    }
    return estimate;
}

// The folder of a target path (the whole path when it has no separator).
std::u16string folderOf(const char16_t* path) {
    const std::u16string text(path);
    const size_t slash = text.rfind(kPathSeparator);
    return slash == std::u16string::npos ? text : text.substr(0, slash == 0 ? 1 : slash);
}

bool enoughFreeSpace(const char16_t* path, uint64_t estimate) {
    uint64_t free = 0;
    const std::u16string folder = folderOf(path);
    const bool measured = gDocumentFileHooks.freeDiskBytes
                              ? gDocumentFileHooks.freeDiskBytes(folder.c_str(), &free)
                              : freeDiskBytes(folder.c_str(), &free);
    if (!measured || free >= estimate + kFreeSpaceMargin) {
        return true;   // a folder that cannot be measured is left to the write itself
    }
    const uint64_t megabytes = std::max<uint64_t>(1, (estimate + kFreeSpaceMargin) >> 20);
    showMessageBoxRes(0, kMessageDiskSpace,
                      static_cast<int>(std::min<uint64_t>(megabytes, INT32_MAX)));
    return false;
}

void writeHeader(FILE* file, bool backupMagic) {
    if (backupMagic) {
        writeBytes(file, kBackupMagic, sizeof kBackupMagic);
    } else {
        writeBytes(file, kMagic, sizeof kMagic);
    }
    writeBytes(file, kMaker, sizeof kMaker);
    writeFileByte(file, kDocumentVersion);
    if (backupMagic) {
        for (int32_t k = 0; k < kBackupFillerBytes; ++k) {
            writeFileByte(file, clockCentiseconds() * k);
        }
    }
}

// A header written for a row of the list: reported to the list once the
// track data is let go, as the list's lock comes first.
struct HeaderReport {
    int32_t row;
    int32_t cut;
    DocumentTrackHeader header;
};

// Header of track t at position index of the file.
void writeTrackHeader(FILE* file, int32_t t, size_t index, bool undoForm, std::vector<HeaderReport>* reports) {
    DocumentTrackHeader header{};
    header.length = static_cast<float>(trackEndTime(t));
    int32_t row = -1;
    int32_t cut = -1;
    zelOfSlot(t, &row, &cut);
    if (!undoForm && gDocumentFileHooks.detectDocumentScales) {
        gDocumentFileHooks.detectDocumentScales(t, &header.openingScale, &header.closingScale);
    }
    ZelHeaderSource source{};
    zelHeaderSource(row, cut, &source);
    const bool showsCut = row >= 0 && cut >= 0;
    header.cutValue = showsCut ? source.cutValue : 0;
    header.tempo = trackTempo(t);
    header.secondTempo = header.tempo;
    if (index > 0 && showsCut) {
        if (!undoForm && source.cutSlot >= 0) {
            const uint64_t digest = gDocumentFileHooks.trackContentDigest
                                        ? gDocumentFileHooks.trackContentDigest(source.cutSlot)
                                        : 0;
            setZelCutDigest(row, cut, digest);
            zelHeaderSource(row, cut, &source);
        }
        header.digest = source.digest;
    }
    wideCopy(header.name, kNameLength, gTracks[t].instrumentName);

    writeFloatLE(file, header.length);
    writeU32LE(file, header.openingScale);
    writeU32LE(file, header.closingScale);
    writeU32LE(file, header.cutValue);
    writeFloatLE(file, header.tempo);
    writeFloatLE(file, header.secondTempo);
    writeWideLine(file, showsCut || row < 0 ? u"" : source.sourcePath);
    if (index > 0) {
        writeU64LE(file, header.digest);
    }
    writeWideLine(file, header.name);
    if (row >= 0) {
        reports->push_back({row, cut, header});   // no source path: the entry keeps its own
    }
}

void writeWaveFormat(FILE* file, const WaveFormatRecord& format) {
    writeU16LE(file, format.formatTag);
    writeU16LE(file, format.channels);
    writeU32LE(file, format.samplesPerSecond);
    writeU32LE(file, format.averageBytesPerSecond);
    writeU16LE(file, format.blockAlign);
    writeU16LE(file, format.bitsPerSample);
    writeU16LE(file, format.extraSize);
}

void writeLevelFields(FILE* file, const LayerEntry& layer) {
    writeU16LE(file, static_cast<uint16_t>(layer.level));
    writeU16LE(file, static_cast<uint16_t>(layer.lowGain));
    writeU16LE(file, static_cast<uint16_t>(layer.midGain));
    writeU16LE(file, static_cast<uint16_t>(layer.highGain));
    writeU16LE(file, static_cast<uint16_t>(layer.pan));
}

// Progress while notes are written: every 16th note.
struct SaveProgress {
    bool show;
    int32_t trackCount;   // T
    int32_t position;     // i
};

// Track body, in file order:
//   uint8 list count; per list: uint32 n, n note records, uint32 list tag
//   uint16 persisted entries + 10 bytes each; uint8 2 + 2 x S(260) extra texts
//   uint32 check word 0; uint32 spare 0
//   uint32 bar count + (float32 end, float64 value) each; float32 first bar start
//   uint16 scale-map count + entries (int16 bar, uint16 scale, uint8 key,
//     uint16 second scale, uint8 second key, uint8 flags, uint16 n + n ids)
//   256 bytes name buffer; int8 pitch axis; 2 x uint16 time signature;
//   uint8 signature type; uint16 persisted tag; 20 spare bytes;
//   float32 source value; float64 frame period; uint32 samples per frame;
//   float32 0; uint32 frame count; 2 x float32 bin widths; 2 x float32
//   frequency limits; uint32 saved samples per frame; uint32 0; 18 bytes
//   wave format; 2 spare bytes; uint8 track flags; uint8 0xFF side-file
//   byte; uint8 0xFF embedded data marker; uint32 end check 0
//   uint16 stems + (S(128), int32) each; int16 master level; 3 x int16 master
//   bands; int16 master pan; metronome: int16 level, 3 x int16 bands, int16
//   pan, 2 effect lists; uint16 layers + layer records; audio groups ended by
//   uint32 0; uint32 image size + bytes; effect regions; uint16 markers +
//   (float32 position, S(65) name, int32 colour) each
void writeTrackBody(FILE* file, int32_t t, bool undoForm, const SaveProgress& progress) {
    TrackRecord& track = gTracks[t];
    const uint8_t lists = std::min<uint8_t>(track.noteListCount, 2);
    writeFileByte(file, lists);
    for (uint8_t l = 0; l < lists; ++l) {
        const NoteList& list = track.noteLists[l];
        const uint32_t count = list.notes != nullptr ? list.count : 0;
        writeU32LE(file, count);
        for (uint32_t j = 0; j < count; ++j) {
            if (progress.show && j % 16 == 0) {
                const int64_t T = progress.trackCount;
                const int64_t percent = int64_t{l} * 100 / T / lists +
                                        int64_t{progress.position} * 100 / T +
                                        int64_t{j} * 100 / T / count / lists;
                setProgress(static_cast<int32_t>(percent), nullptr);
            }
            writeDocumentNote(file, list.notes[j], undoForm, kDocumentFormatFlags);
        }
        writeI32LE(file, list.listTag);
    }

    const uint16_t persisted = std::min<uint16_t>(track.persistedEntryCount, kMaxPersistedEntries);
    writeU16LE(file, persisted);
    for (uint16_t i = 0; i < persisted; ++i) {
        const PersistedEntry& entry = track.persistedEntries[i];
        writeU32LE(file, entry.value1);
        writeFloatLE(file, entry.value2);
        writeFileByte(file, entry.value4);
        writeFileByte(file, entry.value3);
    }
    writeFileByte(file, 2);
    writeWideLine(file, track.extraTexts[0]);
    writeWideLine(file, track.extraTexts[1]);
    writeU32LE(file, 0);
    writeU32LE(file, 0);

    const int32_t bars = std::clamp(track.barCount, 0, kMaxBarsPerTrack);
    writeU32LE(file, static_cast<uint32_t>(bars));
    for (int32_t b = 0; b < bars; ++b) {
        writeFloatLE(file, track.barEnds[b]);
        writeDoubleLE(file, track.barValues[b]);
    }
    writeFloatLE(file, track.firstBarStart);
    const uint16_t scales = std::min<uint16_t>(track.scaleMapCount, kMaxScaleMapEntries);
    writeU16LE(file, scales);
    for (uint16_t i = 0; i < scales; ++i) {
        const ScaleMapEntry& entry = track.scaleMap[i];
        writeU16LE(file, static_cast<uint16_t>(entry.bar));
        writeU16LE(file, entry.scale);
        writeFileByte(file, entry.key);
        writeU16LE(file, entry.secondScale);
        writeFileByte(file, entry.secondKey);
        writeFileByte(file, entry.entryFlags);
        const uint16_t ids = entry.layerIds != nullptr
                                 ? std::min<uint16_t>(entry.layerCount, kMaxLayersPerTrack)
                                 : 0;
        writeU16LE(file, ids);
        writeBytes(file, entry.layerIds, uint64_t{ids} * 2);
    }
    static_assert(sizeof track.instrumentName == 256, "the name buffer is 256 bytes");
    writeBytes(file, track.instrumentName, sizeof track.instrumentName);
    writeFileByte(file, track.pitchAxisSetting);
    writeU16LE(file, track.timeSigNumerator);
    writeU16LE(file, track.timeSigDenominator);
    writeFileByte(file, track.timeSigType);
    writeU16LE(file, static_cast<uint16_t>(track.persistedTag));
    const uint8_t spare[kTrackSpareBytes] = {};
    writeBytes(file, spare, sizeof spare);
    writeFloatLE(file, track.sourceValue);
    writeDoubleLE(file, track.framePeriod);
    writeI32LE(file, track.samplesPerFrame);
    writeFloatLE(file, 0.0f);
    writeI32LE(file, track.frameCount);
    writeFloatLE(file, track.spectrumBinWidth);
    writeFloatLE(file, track.blockBinWidth);
    writeFloatLE(file, track.lowFrequencyLimit);
    writeFloatLE(file, track.highFrequencyLimit);
    writeI32LE(file, track.savedSamplesPerFrame);
    writeU32LE(file, 0);
    writeWaveFormat(file, track.waveFormat);
    writeU16LE(file, 0);
    writeFileByte(file, track.trackFlags);
    writeFileByte(file, 0xFF);
    writeFileByte(file, 0xFF);
    writeU32LE(file, 0);

    const uint16_t stems = std::min<uint16_t>(track.stemCount, kMaxStems);
    writeU16LE(file, stems);
    for (uint16_t s = 0; s < stems; ++s) {
        writeWideLine(file, track.stemNames[s].name);
        writeI32LE(file, track.stemNames[s].colour);
    }
    writeU16LE(file, static_cast<uint16_t>(track.masterLevel));
    for (int16_t band : track.masterBands) {
        writeU16LE(file, static_cast<uint16_t>(band));
    }
    writeU16LE(file, static_cast<uint16_t>(track.masterPan));
    const LayerEntry& metronome = track.metronomeLayer;
    writeLevelFields(file, metronome);
    writeEffectList(file, metronome.effects, nullptr, metronome.effectCount, kEffectListLayer);
    writeEffectList(file, metronome.inputEffects, nullptr, metronome.inputEffectCount,
                    kEffectListLayer);
    const uint16_t layers = std::min<uint16_t>(track.layerCount, kMaxLayersPerTrack);
    writeU16LE(file, layers);
    for (uint16_t i = 0; i < layers; ++i) {
        writeLayerRecord(file, track.layers[i]);
    }
    writeAudioGroups(file, t);
    if (track.backgroundImage == nullptr || track.backgroundImageSize < 0) {
        track.backgroundImageSize = 0;
    }
    writeU32LE(file, static_cast<uint32_t>(track.backgroundImageSize));
    writeBytes(file, track.backgroundImage, static_cast<uint64_t>(track.backgroundImageSize));
    writeEffectList(file, track.effectRegions,
                    static_cast<const LayerIdList*>(track.effectRegionStore),
                    track.effectRegionCount, kEffectListRegions);
    const uint16_t markers = track.markers != nullptr ? track.markerCount : 0;
    writeU16LE(file, markers);
    for (uint16_t m = 0; m < markers; ++m) {
        const Marker& marker = track.markers[m];
        writeFloatLE(file, marker.position);
        writeWideLine(file, marker.name);
        writeI32LE(file, marker.colour);
    }
}

// Trailer:
//   uint32 persisted flag (0/1); uint32 0xFFFFFFFF when the input wave format
//   is set, else 0; 6 x uint32 input wave state; 3 x uint32 0; float32 pitch
//   axis value; 4 x uint32 persisted values; [18 bytes input wave format];
//   float32 tempo; 3 x S(256) empty; uint32 1 + 3 x uint32 view settings;
//   uint32 scroll x, uint32 scroll y, float32 zoom; N x uint32 0; uint32 0;
//   float32 analysis start value; uint32 32; uint32 0 (skip block); 1, 1
void writeTrailer(FILE* file, size_t trackCount) {
    ProgramValuesRecord values{};
    gatherProgramValues(&values);
    writeU32LE(file, gPersistedFlag != 0 ? 1 : 0);
    writeU32LE(file, values.inputFormatPresent ? 0xFFFFFFFFu : 0);
    for (uint32_t value : values.inputWaveState) {
        writeU32LE(file, value);
    }
    for (int32_t i = 0; i < 3; ++i) {
        writeU32LE(file, 0);
    }
    writeFloatLE(file, values.pitchAxisValue);
    for (uint32_t value : gPersistedValues) {
        writeU32LE(file, value);
    }
    if (values.inputFormatPresent) {
        writeWaveFormat(file, values.inputWaveFormat);
    }
    writeFloatLE(file, gCurrentTempo);
    for (int32_t i = 0; i < 3; ++i) {
        writeWideLine(file, u"");
    }
    writeU32LE(file, 1);
    writeI32LE(file, gViewSettings.viewMode);
    writeI32LE(file, gViewSettings.displayFlags);
    writeI32LE(file, gToolMode.load());
    const float scrollX = values.viewScrollX;
    const int32_t scroll =
        scrollX > -2147483648.0f && scrollX < 2147483647.0f ? static_cast<int32_t>(scrollX) : 0;
    writeI32LE(file, scroll);
    writeI32LE(file, values.viewScrollY);
    writeFloatLE(file, values.viewZoom);
    for (size_t i = 0; i < trackCount; ++i) {
        writeU32LE(file, 0);
    }
    writeU32LE(file, 0);
    writeFloatLE(file, values.analysisStartValue);
    writeU32LE(file, kTrailerSpareValue);
    writeU32LE(file, 0);
    writeFileByte(file, 1);
    writeFileByte(file, 1);
}

// The title of a path for the progress text: its file name without folder and extension.
void progressText(char16_t* out, int32_t stringId, const char16_t* path) {
    char16_t title[kMaxPath];
    copyFileTitle(title, path);
    char16_t format[kProgressTextLength];
    loadResourceString(stringId, format, kProgressTextLength);
    formatWide(out, kProgressTextLength, format, title);
}

}  // namespace

bool saveDocumentFile(const char16_t* path, int32_t zelRow, bool quiet, bool backupMagic,
                      bool undoForm, int32_t track, bool keepZelPath) {
    (void)zelRow;   // the rows are found from the slots
    if (path == nullptr || path[0] == 0) {
        return false;
    }
    const bool interactive = !quiet && !undoForm;
    char16_t temporary[kMaxPath];
    bool ok = formatWide(temporary, kMaxPath, u"%s.tmp", path) >= 0;
    if (ok && fileExists(temporary)) {
        deleteFile(temporary);
        // A leftover that cannot be removed is reported, never written around.
        ok = !fileExists(temporary);
    }
    if (!undoForm) {
        if (interactive) {
            uiHost().setCursor(UiCursor::Wait);
            char16_t text[kProgressTextLength];
            progressText(text, kMessageSaving, path);
            beginProgress(text);
            setProgress(0, nullptr);
        }
        if (gTrackDataMutex != nullptr) {
            gTrackDataMutex->lock();
        }
    }
    const int32_t startClock = clockCentiseconds();

    FILE* file = nullptr;
    std::vector<HeaderReport> reports;
    if (ok) {
        const std::vector<int32_t> tracks = chooseTracks(undoForm, track);
        const uint64_t estimate = estimateSize(tracks, interactive);
        ok = enoughFreeSpace(path, estimate);
        if (ok) {
            file = openFile(temporary, kOpenWrite, true, kFileBuffer32MiB);
            ok = file != nullptr;
        }
        if (ok) {
            writeHeader(file, backupMagic);
            if (undoForm) {
                writeU16LE(file, 0);
            } else {
                writeCatalogueBlockOf(file, track);
            }
            writeU32LE(file, static_cast<uint32_t>(tracks.size()));
            writeU32LE(file, kDocumentFormatFlags);
            for (size_t i = 0; i < tracks.size(); ++i) {
                writeTrackHeader(file, tracks[i], i, undoForm, &reports);
            }
            for (size_t i = 0; i < tracks.size(); ++i) {
                const SaveProgress progress{interactive, static_cast<int32_t>(tracks.size()),
                                            static_cast<int32_t>(i)};
                writeTrackBody(file, tracks[i], undoForm, progress);
            }
            writeTrailer(file, tracks.size());
            // The close writes what the buffer still holds and reports any
            // write that failed on the way; only a complete file replaces the target.
            ok = closeFile(file) == nullptr;
            file = nullptr;
            ok = ok && replaceFileAtomically(temporary, path) == nullptr;
            if (!ok) {
                deleteFile(temporary);
            }
        }
    }
    if (ok && interactive) {
        if (track == -1) {
            if (gDocumentFileHooks.setDocumentPath) {
                gDocumentFileHooks.setDocumentPath(path);
            }
            if (gDocumentFileHooks.setDocumentTitle) {
                gDocumentFileHooks.setDocumentTitle(path);
            }
            if (gDocumentFileHooks.addRecentFile) {
                gDocumentFileHooks.addRecentFile(path);
            }
            callMarkDocumentModified(true, -1);
        }
        if (!keepZelPath && gDocumentFileHooks.setZelPathUnlessTaken) {
            gDocumentFileHooks.setZelPathUnlessTaken(path, -1);
        }
    }

    if (!undoForm && gTrackDataMutex != nullptr) {
        gTrackDataMutex->unlock();
    }
    // The undo form's caller holds the list's lock before the track data.
    for (const HeaderReport& report : reports) {
        reportZelHeader(report.row, report.cut, report.header);
    }
    gDebugStream << "Save took " << (clockCentiseconds() - startClock) / 100.0 << " secs.\n";
    gDebugStream.flush();
    if (interactive) {
        uiHost().setCursor(UiCursor::Arrow);
        endProgress();
        if (!ok) {
            showMessageBoxRes(0, kMessageSaveProblem);
        }
    }
    return ok;
}

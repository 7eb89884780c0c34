// CD audio import over libcdio: a track of a drive or of a disc image
// (BIN/CUE, cdrdao TOC, NRG) read sector by sector into a 44,100 Hz 16-bit
// stereo wave with the 44-byte header of codec_support.cpp. A ".cda" path is
// "<drive or image>/Track<NN>.cda": the folder part names the drive, the
// digits of the file name the track. Owns no globals. Main thread.
//
// One raw audio sector holds 2,352 bytes, 588 stereo frames; a range's byte
// positions fall on whole 4-byte frames. Each sector is one request with no
// retry: a read error ends the extraction.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <strings.h>

#include "analysis/analysis.h"
#include "audio/audio_codecs_internal.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {

constexpr int32_t kExtractingTrack = 50441;   // "Extracting Track"
constexpr uint32_t kSectorBytes = CDIO_CD_FRAMESIZE_RAW;   // 2,352
constexpr double kBytesPerSecond = 176400.0;               // 44,100 x 2 channels x 2 bytes
constexpr int64_t kFrameBytes = 4;

// One track of the table of contents.
struct CdTrackEntry {
    int32_t number;         // track number on the disc, 1..99
    int32_t firstSector;    // logical block address
    uint32_t sectorCount;   // sectors up to the next track or the lead-out
};

// libcdio's own notices go to the debug stream, not to the terminal.
void cdioLog(cdio_log_level_t, const char* message) {
    debugOutput((utf8ToUtf16(message) + u"\n").c_str());
}

bool hasExtension(const std::string& path, const char* extension) {
    const size_t length = std::strlen(extension);
    return path.size() > length && strcasecmp(path.c_str() + path.size() - length, extension) == 0;
}

// One extraction's drive or image.
class CdDrive {
public:
    ~CdDrive() { close(); }
    // Opens the drive or image and reads the table of contents; false when
    // either failed (with the message) or no medium is there (silently).
    bool open(const std::u16string& source) {
        cdio_log_set_handler(cdioLog);
        const std::string path = utf16ToUtf8(source);
        errno = 0;
        if (hasExtension(path, ".cue")) {
            device_ = cdio_open_cue(path.c_str());
        } else if (hasExtension(path, ".toc")) {
            device_ = cdio_open_cdrdao(path.c_str());
        } else if (hasExtension(path, ".nrg")) {
            device_ = cdio_open_nrg(path.c_str());
        } else {
            device_ = cdio_open(path.c_str(), DRIVER_DEVICE);
        }
        if (device_ == nullptr) {
            reportCdError(errno != 0 ? errno : ENODEV);
            return false;
        }
        // An image's data file must hold whole sectors: the table of
        // contents takes the lead-out from its length, so a cut file would
        // otherwise read as a shorter disc.
        const bool image = hasExtension(path, ".cue") || hasExtension(path, ".toc") || hasExtension(path, ".nrg");
        const char* data = image ? cdio_get_arg(device_, "source") : nullptr;
        std::error_code error;
        if (data != nullptr && std::filesystem::file_size(data, error) % kSectorBytes != 0 && !error) {
            reportCdError(0, "The disc image ends inside a sector.");
            return false;
        }
        const track_t first = cdio_get_first_track_num(device_);
        const track_t count = cdio_get_num_tracks(device_);
        if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0) {
            return false;   // no medium
        }
        for (track_t i = 0; i < count; ++i) {
            const auto number = static_cast<track_t>(first + i);
            const lsn_t start = cdio_get_track_lsn(device_, number);
            const lsn_t next = i + 1 < count ? cdio_get_track_lsn(device_, static_cast<track_t>(number + 1))
                                             : cdio_get_track_lsn(device_, CDIO_CDROM_LEADOUT_TRACK);
            if (start == CDIO_INVALID_LSN || next == CDIO_INVALID_LSN || next < start) {
                reportCdError(0, "The table of contents cannot be read.");
                return false;
            }
            tracks_.push_back({number, start, static_cast<uint32_t>(next - start)});
        }
        return true;
    }
    void close() {
        if (device_ != nullptr) {
            cdio_destroy(device_);
            device_ = nullptr;
        }
    }
    const CdTrackEntry* track(int32_t number) const {
        const auto found = std::find_if(tracks_.begin(), tracks_.end(),
                                        [number](const CdTrackEntry& entry) { return entry.number == number; });
        return found == tracks_.end() ? nullptr : &*found;
    }
    // Writes the track's range to target; true when all of it was written.
    bool readTrackToWave(const CdTrackEntry& entry, const char16_t* target, double startSeconds,
                         double endSeconds) {
        const int64_t trackBytes = static_cast<int64_t>(entry.sectorCount) * kSectorBytes;
        int64_t first = startSeconds > 0 ? static_cast<int64_t>(startSeconds * kBytesPerSecond) : 0;
        int64_t last = trackBytes;
        if (endSeconds > 0) {
            last = std::min(static_cast<int64_t>(endSeconds * kBytesPerSecond), trackBytes);
        }
        first -= first % kFrameBytes;
        last -= last % kFrameBytes;
        const int64_t dataBytes = last - first;
        if (dataBytes <= 0 || static_cast<uint64_t>(dataBytes) > kMaxWaveDataBytes46) {
            return false;
        }
        TemporaryTarget output(target);
        FILE* file = output.open();
        if (file == nullptr || !writeWaveHeader44(file, 2, 44100, 16, static_cast<uint32_t>(dataBytes))) {
            return false;
        }
        uint8_t sector[kSectorBytes];
        int64_t written = 0;
        for (uint32_t i = 0; i < entry.sectorCount && written < dataBytes; ++i) {
            const int64_t end = static_cast<int64_t>(i + 1) * kSectorBytes;   // track bytes up to this sector's end
            if (end <= first) {
                continue;
            }
            errno = 0;
            if (cdio_read_audio_sectors(device_, sector, entry.firstSector + static_cast<lsn_t>(i), 1) !=
                DRIVER_OP_SUCCESS) {
                output.discard();
                reportCdError(errno, errno == 0 ? "The sector could not be read." : nullptr);
                return false;
            }
            const int64_t begin = end - kSectorBytes;
            const int64_t from = std::max(begin, first) - begin;
            const int64_t to = std::min(end, last) - begin;
            if (std::fwrite(sector + from, 1, static_cast<size_t>(to - from), file) != static_cast<size_t>(to - from)) {
                return false;
            }
            written += to - from;
            setProgress(static_cast<int32_t>(written * 100 / dataBytes), nullptr);
        }
        return written == dataBytes && output.commit();
    }

private:
    CdIo_t* device_ = nullptr;
    std::vector<CdTrackEntry> tracks_;
};

// The track number: every digit of the file name, in order.
int32_t trackNumberOf(const std::u16string& name) {
    int32_t number = 0;
    for (const char16_t unit : name) {
        if (unit >= u'0' && unit <= u'9') {
            number = std::min(number * 10 + (unit - u'0'), 1000);
        }
    }
    return number;
}

}  // namespace

void reportCdError(int32_t code, const char* text) {
    if (code == 0 && text == nullptr) {
        return;
    }
    const std::u16string reason = utf8ToUtf16(text != nullptr ? text : std::strerror(code));
    const std::u16string message = std::u16string(resourceString(kCdProblemMessage)) + reason;
    showMessageBox(0, message.c_str());
}

int32_t extractCdTrack(const char16_t* cdaPath, const char16_t* target, double startSeconds, double endSeconds,
                       bool skipCheck) {
    const std::u16string path(cdaPath);
    const size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos || slash == 0) {
        return -1;
    }
    const int32_t number = trackNumberOf(path.substr(slash + 1));
    CdDrive drive;
    if (!drive.open(path.substr(0, slash))) {
        return -1;
    }
    const CdTrackEntry* entry = drive.track(number);
    if (entry == nullptr) {
        return -1;
    }
    if (!skipCheck && (gCodecHooks.checkCanStartRecording == nullptr ||
                       !gCodecHooks.checkCanStartRecording(cdaPath, 1))) {
        return -1;
    }
    beginProgress(resourceString(kExtractingTrack));
    bool read = false;
    {
        WaitPointer wait;
        setProgress(0, nullptr);
        read = drive.readTrackToWave(*entry, target, startSeconds, endSeconds);
    }
    endProgress();
    return read ? 0 : -1;
}

bool importCdTrack(const char16_t* cdaPath, double startSeconds, double endSeconds) {
    if (gCodecHooks.checkCanStartRecording == nullptr) {
        return false;   // no way to a new Zel: nothing is read
    }
    char16_t folder[kMaxPath];
    char16_t title[kMaxPath];
    if (!sharedDataPath(folder, u"TDir") || (!fileExists(folder) && createFolder(folder) != 0)) {
        return false;
    }
    copyFileTitle(title, cdaPath);
    const std::u16string target = std::u16string(folder) + u"/" + title + u".wav";
    const std::u16string extracted = target + u".new";
    // The Zel is made only for a whole track, so a failed read leaves none.
    if (extractCdTrack(cdaPath, extracted.c_str(), startSeconds, endSeconds, true) != 0) {
        return false;
    }
    if (gCodecHooks.checkCanStartRecording == nullptr || !gCodecHooks.checkCanStartRecording(cdaPath, 1) ||
        replaceFileAtomically(extracted.c_str(), target.c_str()) != nullptr) {
        (void)deleteFile(extracted.c_str());
        return false;
    }
    if (gCodecHooks.startAnalysisRun != nullptr) {
        (void)gCodecHooks.startAnalysisRun(target.c_str());
    } else {
        (void)startAnalysisRun(target.c_str(), 0, true);
    }
    return true;
}

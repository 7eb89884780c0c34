// The program's string table: English texts by id, compiled in and sorted so
// that a lookup is a binary search. Japanese texts are not available, so both
// interface languages read the English entries.
#include "utils/utils.h"

#include <algorithm>
#include <iterator>

namespace {

// Maps numeric ids to fixed UTF-16 texts held in one constant array. The array's order is proved
// while the program is being built, and the lookup relies on that proof instead of checking
// anything at run time. resourceString finds an entry and hands out a pointer to its text, or
// nullptr for an unknown id; loadResourceString builds on it and copies the text into a buffer of
// the caller. Nothing here changes after the build, so the methods share no mutable state, need no
// set-up call and can run on several threads at once.
struct StringEntry {
    // The sort key. Ids need not be consecutive, and gaps such as the one between 903 and 10015
    // cost nothing, because the lookup compares ids and does not use them as indexes.
    int32_t id;
    // Points to a string literal, which lives as long as the program: it must be neither freed nor
    // written to. Placeholders such as %s and %d are stored unexpanded, so a changed wording has
    // to keep their number, order and types in step with the code that formats it. Spaces at the
    // ends count too: 10420 ends with one and 10421 begins with one, and the lookup trims neither.
    const char16_t* text;
};

// Sorted by id (checked below). Ids 3003 and 3004 are absent on purpose: the
// exceptions that name them carry empty texts. Some wordings are ours where
// the program only gives their meaning: 10015 and 10017 (low disk space at
// start-up), 10172 (print requests), 10467 and 11502 (the input assistant's
// tray), 10707 (creator notice of exported MIDI files), the support sentence
// of 14954-14963, and 10764/10766, the Japanese "Help" and "Manual" (shown only
// under a Japanese user interface).
// 25024-25040 are the popup menus' questions in the order the menus ask them.
constexpr StringEntry kStringTable[] = {
    {179, u"MIDI files"},
    {183, u"Wave audio files"},
    {199, u"All compatible files"},
    {232, u"Zel files"},
    {246, u"ZelScript files"},
    {900, u"MP3 files"},
    {901, u"CD tracks"},
    {903, u"FLAC files"},
    {10015, u"There is less than 1 MB of free disk space on the drive of the Zelt data folder.\n\nPlease free some space. This program will now exit."},
    {10017, u"There is less than 4 MB of free disk space on the drive of the Zelt data folder.\n\nAt least 32 MB of free space is recommended."},
    {10078, u"A file with this name already exists. Would you like to overwrite it?"},
    {10169, u"Cannot send to external application - DDEML initialization error."},
    {10171, u"Cannot send to external application - Cannot create DDEML string handle."},
    {10172, u"Zelt does not print documents."},
    {10184, u"..."},
    {10208, u"Maximum number of claimed events has been reached!"},
    {10277, u"This is not a MIDI file and cannot be opened."},
    {10278, u"This MIDI file cannot be read."},
    {10282, u"Cannot find G7 installed on your system."},
    {10284, u"Progress report"},
    {10298, u"NOTE"},
    {10304, u"BARLINE"},
    {10305, u"PERFORMANCE"},
    {10319, u"This file cannot be opened.\n\nPlease check it is not open in another application."},
    {10333, u"Disk space is low on the main hard disk so recording cannot begin. Please free some space or choose an alternative drive from Preferences."},
    {10334, u"Please press Esc to stop recording first.\n\nIt will take a few moments to finish up."},
    {10335, u"Please press Esc to stop opening first.\n\nIt will take a few moments to finish up."},
    {10337, u"Please note, some preference changes will only take effect on new tracks.\n\nThese include the recording quality, pitch range, enhanced pitch accuracy and boost speed options."},
    {10345, u"Sorry - The recording quality currently selected in preferences does not appear to be available.\n\nPlease ensure at least DirectX v8.1 is installed on your system."},
    {10350, u"Sorry - At least one note needs to be in the song to do this."},
    {10351, u"Disk space is low on the main drive and is restricting the number of undo levels stored.\n\nPlease try emptying your trash and deleting temporary files so that there is at least 1GB available."},
    {10352, u"Sorry - disk space is very low on the main hard disk so this operation cannot be performed. It is recommended that you choose a folder from recording preferences on a drive with more than 250Mb free space."},
    {10361, u"Sorry - DirectSound is required to do this but does not appear to be available. Please ensure that DirectX is installed on your computer and that your sound card drivers are properly installed."},
    {10407, u"These preference changes will come into effect after the current song is closed."},
    {10418, u"Exporting MIDI..."},
    {10419, u"COM could not be initialized - This program will now exit"},
    {10420, u"Saving Wave audio file. This will take "},
    {10421, u" seconds"},
    {10467, u"Zelt VST/MIDI input assistant is running"},
    {10483, u"There was a problem saving this file.\n\nPlease check it is not open in another program. Alternatively, try saving with a different file type."},
    {10484, u"There was an unexpected problem opening this file."},
    {10662, u"Warning: This operation cannot be undone and all undo history will be lost.\n\nAre you sure you wish to proceed?"},
    {10669, u"NOTE SELECTION"},
    {10670, u"TIME SELECTION"},
    {10677, u"Sorry - the time signature used in this MIDI file is unsupported by Zelt and so it cannot be opened.\n\nPlease try changing the time signature in another music program and then reopening."},
    {10687, u"Sorry - A suitable recording quality does not appear to be available for ToneLedger MIDI Input.\n\nPlease ensure at least DirectX v8.1 is installed on your system."},
    {10707, u"Created with Zelt"},
    {10711, u"Would you like to save your Zels?"},
    {10713, u"Zels"},
    {10732, u"Zelt"},
    {10733, u"Setting To Musical Scale"},
    {10738, u"Message from Zelt"},
    {10741, u"ZelScripts"},
    {10744, u"Loading Zelt"},
    {10764, u"\u30D8\u30EB\u30D7"},      // "Help" in Japanese
    {10766, u"\u30DE\u30CB\u30E5\u30A2\u30EB"},   // "Manual" in Japanese
    {10767, u"Rendering Adjustments & Effects"},
    {11502, u"Disable VST/MIDI Input Assistant"},
    {11511, u"Sorry, only type 1 MIDI files are supported."},
    {11512, u"Opening MIDI file"},
    {11545, u"Sorry, the maximum number of tracks supported by this version of Zelt has been reached."},
    {11549, u"Zel"},
    {11567, u"There is a problem reading the CD:\n\n"},
    {11568, u"There is a problem opening the MP3:\n\n"},
    {11569, u"There is a problem opening the MP3:\n\nAn important file is missing, please try reinstalling this program."},
    {11595, u"Zelt could either not set up Direct3D or find required files.\n\nPlease check your graphics card meets the minimum requirements (64MB VRAM and DirectX 9 compatible). Also check you have at least DirectX 9 installed on your computer. Alternatively try reinstalling Zelt."},
    {11596, u"This file cannot be opened as it contains more than the maximum number of tracks supported."},
    {11624, u"For Zeller to make full use of your computer's processing power, we recommend you have at least %dGB RAM installed (you currently have %dGB).\n\nZeller will be restricted to using %d%% of your processor's %d logical cores."},
    {11625, u"Save Changes?"},
    {11626, u"'%s' needs to be closed to open more Zels.\n\nWould you like to save your changes?"},
    {11627, u"Save Changes?"},
    {11628, u"'%s' has been edited.\n\nWould you like to save your changes?"},
    {11913, u"Saving '%s'"},
    {11914, u"Opening '%s'"},
    {11915, u"Exporting '%s'"},
    {11920, u"Single Notes"},
    {11923, u"Unpitched / Percussion"},
    {11924, u"Voice / SFX"},
    {11925, u"Guitar"},
    {11926, u"Bass"},
    {11927, u"Piano"},
    {11928, u"Other"},
    {11930, u"For clean solo vocals, dialog, SFX and instruments, where there are not multiple sounds at once.\n\nAdd effects, tweak and experiment.\n\nEstimated zelling time per minute of audio: "},
    {11933, u"For percussion and unpitched sounds where pitch adjustment is not required.\n\nSwap in new rhythms, tweak and add effects.\n\nEstimated zelling time per minute of audio: "},
    {11934, u"For vocal stems, voice recordings and SFX.\n\nEstimated zelling time per minute of audio: "},
    {11935, u"For guitar stems and tracks.\n\nEstimated zelling time per minute of audio: "},
    {11936, u"For bass stems and tracks with up to 2 notes playing at a time.\n\nEstimated zelling time per minute of audio: "},
    {11937, u"For best results with speech.\n\nEstimated zelling time per minute of audio: "},
    {11938, u"Single Notes"},
    {11963, u"This ZelScript was saved from a version of Zelt using a newer ZelScript API (v%.2f) than this one (v%.2f) and may not run correctly."},
    {11965, u"This ZelScript is too new for this version of Zelt"},
    {11970, u"\n\nWould you like to visit NVIDIA's website to download it?"},
    {14948, u"This will also delete the audio belonging to '%s'.\n\nAre you sure you want to delete this layer?"},
    {14952, u"Zelt could not import the instrument. This version of Zelt only supports VST3 instruments."},
    {14953, u"Zelt could not load the file '%s'. This version of Zelt only supports VST3 instruments.\n\n(%s)"},
    {14954, u"Zelt could not load edit controller for the effect '%s'. Please contact support if this problem persists."},
    {14955, u"Zelt could not load edit controller for the effect. Please contact support if this problem persists."},
    {14956, u"Zelt could not initialise VST. Please contact support if this problem persists."},
    {14957, u"Zelt could not find any audio effects in the file '%s'. This version of Zelt only supports VST3 instruments."},
    {14958, u"Zelt could not display the instrument '%s'. Please contact support if this problem persists. (%d)"},
    {14959, u"Zelt could not display the instrument. Please contact support if this problem persists. (%d)"},
    {14960, u"Zelt could not load the effect '%s'. Please contact support if this problem persists."},
    {14961, u"Zelt could not load the effect. Please contact support if this problem persists."},
    {14962, u"Zelt could not import the instrument. Please contact support if this problem persists. (%d)"},
    {14963, u"Zelt could not apply parameter changes. Please contact support if this problem persists. (%d)"},
    {14964, u"This will also delete the audio belonging to the selected layers.\n\nAre you sure you want to delete these layers?"},
    {25000, u"Can't read registry"},
    {25001, u"Can't access registry properly"},
    {25002, u"Can't open registry"},
    {25003, u"Message from Zelt"},
    {25005, u"Sorry - this wave file contains audio in an unsupported format."},
    {25007, u"This waveform contains too many channels and cannot be loaded."},
    {25008, u"Sorry - this wave file cannot be opened.\n\nOnly WAVs in an uncompressed PCM format are supported."},
    {25011, u"Disk space is very low on the main hard disk so recording will stop. Please free some space or choose an alternative drive from Preferences."},
    {25012, u"File could not be deleted"},
    {25013, u"Cannot open "},
    {25014, u"File could not be closed"},
    {25015, u"File could not be seeked"},
    {25016, u"Bytes were not stored properly"},
    {25017, u"File could not be opened"},
    {25018, u"File could not be loaded"},
    {25019, u"File was not loaded properly"},
    {25020, u"File was not copied properly"},
    {25021, u"There is insufficient disk space on the drive containing the selected folder.\n\nIt is recommended that you choose a folder on a drive with more than %dMb free space."},
    {25024, u"Are you sure you want to remove the selected Zels from this ZelList?\n\nNote: The Zel files will remain on the drive - choose Delete Selected Zels from the menu if you wish to delete permanently."},
    {25025, u"Are you sure you want to delete the selected Zels permanently from the drive?"},
    {25034, u"Are you sure you want to remove this Sound Palette from the panel?\n\nNote: The Sound Palette's .zel file will remain on the drive - choose Delete from the menu if you wish to delete permanently."},
    {25035, u"Are you sure you want to remove this Zel from the ZelList?\n\nNote: The Zel file will remain on the drive - choose Delete from the menu if you wish to delete permanently."},
    {25036, u"Are you sure you want to delete this Sound Palette permanently from the drive?"},
    {25037, u"IMPORTANT: This cannot be undone.\n\nAre you sure you want to undo all editing and return the Zel to its original just-zelled state?"},
    {25038, u"Are you sure you want to delete this Zel permanently from the drive?"},
    {25039, u"Are you sure you want to delete this Sound from the Palette?"},
    {25040, u"Are you sure you want to delete this from the Zel?"},
    {50441, u"Extracting Track"},
    {50442, u"Decoding MP3"},
    {50443, u"Instrument Fingerprinting"},
    {50444, u"Detecting Rhythm"},
    {62009, u"Ogg Vorbis Files"},
    {62010, u"Ogg FLAC Files"},
    {62011, u"Decoding FLAC"},
    {62012, u"Decoding Ogg Vorbis"},
};

// Walks the table once and compares each entry with the one before it. Neighbours in strictly
// rising order imply that the whole table rises, so no other pairs need a look. Being constexpr,
// it can run inside the static_assert below, and a misplaced entry then stops the build instead of
// making some lookups miss while the program runs.
constexpr bool isSortedById() {
    // Starts at 1 because each step looks back at i - 1; the first pair compared is 179 and 183,
    // the last 62011 and 62012.
    for (size_t i = 1; i < std::size(kStringTable); ++i) {
        // Equal ids are refused as well as falling ones. With 901 before 903 the test is false and
        // the walk goes on; a second 903 after the first would make it true. If duplicates were
        // let through, the search would stop at the first of them and the second text could never
        // be reached.
        if (kStringTable[i - 1].id >= kStringTable[i].id) {
            return false;
        }
    }
    return true;
}
// A new entry has to go in at its sorted place, not at the end: an id of 904, for example, belongs
// between 903 and 10015. The order matters to std::lower_bound, which discards half of the
// remaining entries at each comparison and could discard the wanted one in an unsorted table.
static_assert(isSortedById(), "string table ids must be unique and ascending");

}  // namespace

// Returns the stored pointer itself, without a copy, so the result stays valid until the program
// ends. nullptr means that the id is not in the table, and callers have to test for it before they
// use the text. Different ids may carry the same wording, as 11625 and 11627 do, so a text does
// not lead back to one id.
const char16_t* resourceString(int32_t stringId) {
    // One past the last entry: both the upper limit of the search and its result when every id is
    // smaller than the one asked for.
    const auto* end = std::end(kStringTable);
    // Yields the first entry whose id is not below stringId, which may be a larger id and not a
    // match. The comparison takes an entry on the left and a bare id on the right, the order in
    // which std::lower_bound passes them, so no dummy StringEntry is needed for the search. A
    // table of this size takes about eight comparisons.
    const auto* found = std::lower_bound(std::begin(kStringTable), end, stringId,
                                         [](const StringEntry& entry, int32_t id) { return entry.id < id; });
    // The test against end must come first, since end has no entry to read. For 3003 the search
    // stops at 10015, the ids differ and the result is nullptr; for 70000 it stops at end, with
    // the same result; for 903 it stops at the entry itself and returns its text. A negative id
    // stops at the first entry, 179, and does not match either.
    return found != end && found->id == stringId ? found->text : nullptr;
}

// The copying form of resourceString, for callers that bring their own buffer. The result is 1 on
// every path, so it says nothing about whether the id was found or anything was written; a caller
// that has to know whether an id exists should ask resourceString and test for nullptr.
int32_t loadResourceString(int32_t stringId, char16_t* buffer, int32_t count) {
    // A missing buffer or one without room is left alone, and the table is not searched. The test
    // on count also keeps a negative value away from the cast to size_t below, where -1 would turn
    // into the largest possible size.
    if (buffer == nullptr || count <= 0) {
        return 1;
    }
    const char16_t* text = resourceString(stringId);
    // An unknown id passes an empty text on, so wideCopy is not handed the nullptr that
    // resourceString returned. The size goes along unchanged, and this method does not compare it
    // with the length of the text itself. Some entries run to several hundred characters, which
    // matters when choosing a buffer size.
    wideCopy(buffer, static_cast<size_t>(count), text != nullptr ? text : u"");
    return 1;
}

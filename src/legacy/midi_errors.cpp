// The error classes, the result-name tables and the capture error log.
#include <cstdio>

#include "legacy/legacy.h"
#include "platform/platform.h"
#include "utils/utils.h"

namespace {

// Turns numeric result codes into symbolic names, appends a conversion error to a log file, and
// builds short strings from text or numbers. The two lookups treat unknown codes differently:
// dmusResultName searches a table and answers an empty string, while midiResultName switches on
// small winmm codes and answers a fixed word. M2WError::writeLog prints only what the error object
// already carries and calls neither lookup, so code that wants a result name in the log puts it
// into the detail text before throwing. The table is constant and no function here keeps state
// between calls.
struct ResultName {
    // Signed, because callers hold results as int32_t. Failure codes have the top bit set and so
    // are negative here: 0x80004005 is stored as -2147467259. The casts in the table keep the bit
    // pattern, so a plain comparison matches.
    int32_t code;
    // Points at a string literal, so a name handed out stays valid for the whole run and must not
    // be freed.
    const char* name;
};

// COM and DirectMusic results by their published values (the DirectMusic
// ones are facility 0x878 with 0x1000 added to the code).
constexpr ResultName kResultNames[] = {
    {static_cast<int32_t>(0x00000000u), "S_OK"},
    {static_cast<int32_t>(0x00000001u), "S_FALSE"},
    {static_cast<int32_t>(0x80004001u), "E_NOTIMPL"},
    {static_cast<int32_t>(0x80004002u), "E_NOINTERFACE"},
    {static_cast<int32_t>(0x80004003u), "E_POINTER"},
    {static_cast<int32_t>(0x80004005u), "E_FAIL"},
    {static_cast<int32_t>(0x80040110u), "CLASS_E_NOAGGREGATION"},
    {static_cast<int32_t>(0x80040154u), "REGDB_E_CLASSNOTREG"},
    {static_cast<int32_t>(0x8007000Eu), "E_OUTOFMEMORY"},
    {static_cast<int32_t>(0x80070057u), "E_INVALIDARG"},
    {static_cast<int32_t>(0x08781091u), "DMUS_S_PARTIALLOAD"},
    {static_cast<int32_t>(0x08781092u), "DMUS_S_PARTIALDOWNLOAD"},
    {static_cast<int32_t>(0x08781200u), "DMUS_S_REQUEUE"},
    {static_cast<int32_t>(0x08781201u), "DMUS_S_FREE"},
    {static_cast<int32_t>(0x08781202u), "DMUS_S_END"},
    {static_cast<int32_t>(0x08781210u), "DMUS_S_STRING_TRUNCATED"},
    {static_cast<int32_t>(0x08781211u), "DMUS_S_LAST_TOOL"},
    {static_cast<int32_t>(0x08781212u), "DMUS_S_OVER_CHORD"},
    {static_cast<int32_t>(0x08781213u), "DMUS_S_UP_OCTAVE"},
    {static_cast<int32_t>(0x08781214u), "DMUS_S_DOWN_OCTAVE"},
    {static_cast<int32_t>(0x08781215u), "DMUS_S_NOBUFFERCONTROL"},
    {static_cast<int32_t>(0x08781216u), "DMUS_S_GARBAGE_COLLECTED"},
    {static_cast<int32_t>(0x88781101u), "DMUS_E_DRIVER_FAILED"},
    {static_cast<int32_t>(0x88781102u), "DMUS_E_PORTS_OPEN"},
    {static_cast<int32_t>(0x88781103u), "DMUS_E_DEVICE_IN_USE"},
    {static_cast<int32_t>(0x88781104u), "DMUS_E_INSUFFICIENTBUFFER"},
    {static_cast<int32_t>(0x88781105u), "DMUS_E_BUFFERNOTSET"},
    {static_cast<int32_t>(0x88781106u), "DMUS_E_BUFFERNOTAVAILABLE"},
    {static_cast<int32_t>(0x88781108u), "DMUS_E_NOTADLSCOL"},
    {static_cast<int32_t>(0x88781109u), "DMUS_E_INVALIDOFFSET"},
    {static_cast<int32_t>(0x88781111u), "DMUS_E_ALREADY_LOADED"},
    {static_cast<int32_t>(0x88781113u), "DMUS_E_INVALIDPOS"},
    {static_cast<int32_t>(0x88781114u), "DMUS_E_INVALIDPATCH"},
    {static_cast<int32_t>(0x88781115u), "DMUS_E_CANNOTSEEK"},
    {static_cast<int32_t>(0x88781116u), "DMUS_E_CANNOTWRITE"},
    {static_cast<int32_t>(0x88781117u), "DMUS_E_CHUNKNOTFOUND"},
    {static_cast<int32_t>(0x88781119u), "DMUS_E_INVALID_DOWNLOADID"},
    {static_cast<int32_t>(0x88781120u), "DMUS_E_NOT_DOWNLOADED_TO_PORT"},
    {static_cast<int32_t>(0x88781121u), "DMUS_E_ALREADY_DOWNLOADED"},
    {static_cast<int32_t>(0x88781122u), "DMUS_E_UNKNOWN_PROPERTY"},
    {static_cast<int32_t>(0x88781123u), "DMUS_E_SET_UNSUPPORTED"},
    {static_cast<int32_t>(0x88781124u), "DMUS_E_GET_UNSUPPORTED"},
    {static_cast<int32_t>(0x88781125u), "DMUS_E_NOTMONO"},
    {static_cast<int32_t>(0x88781126u), "DMUS_E_BADARTICULATION"},
    {static_cast<int32_t>(0x88781127u), "DMUS_E_BADINSTRUMENT"},
    {static_cast<int32_t>(0x88781128u), "DMUS_E_BADWAVELINK"},
    {static_cast<int32_t>(0x88781129u), "DMUS_E_NOARTICULATION"},
    {static_cast<int32_t>(0x8878112Au), "DMUS_E_NOTPCM"},
    {static_cast<int32_t>(0x8878112Bu), "DMUS_E_BADWAVE"},
    {static_cast<int32_t>(0x8878112Cu), "DMUS_E_BADOFFSETTABLE"},
    {static_cast<int32_t>(0x8878112Du), "DMUS_E_UNKNOWNDOWNLOAD"},
    {static_cast<int32_t>(0x8878112Eu), "DMUS_E_NOSYNTHSINK"},
    {static_cast<int32_t>(0x8878112Fu), "DMUS_E_ALREADYOPEN"},
    {static_cast<int32_t>(0x88781130u), "DMUS_E_ALREADYCLOSED"},
    {static_cast<int32_t>(0x88781131u), "DMUS_E_SYNTHNOTCONFIGURED"},
    {static_cast<int32_t>(0x88781132u), "DMUS_E_SYNTHACTIVE"},
    {static_cast<int32_t>(0x88781133u), "DMUS_E_CANNOTREAD"},
    {static_cast<int32_t>(0x88781134u), "DMUS_E_DMUSIC_RELEASED"},
    {static_cast<int32_t>(0x88781135u), "DMUS_E_BUFFER_EMPTY"},
    {static_cast<int32_t>(0x88781136u), "DMUS_E_BUFFER_FULL"},
    {static_cast<int32_t>(0x88781137u), "DMUS_E_PORT_NOT_CAPTURE"},
    {static_cast<int32_t>(0x88781138u), "DMUS_E_PORT_NOT_RENDER"},
    {static_cast<int32_t>(0x88781139u), "DMUS_E_DSOUND_NOT_SET"},
    {static_cast<int32_t>(0x8878113Au), "DMUS_E_ALREADY_ACTIVATED"},
    {static_cast<int32_t>(0x8878113Bu), "DMUS_E_INVALIDBUFFER"},
    {static_cast<int32_t>(0x8878113Cu), "DMUS_E_WAVEFORMATNOTSUPPORTED"},
    {static_cast<int32_t>(0x8878113Du), "DMUS_E_SYNTHINACTIVE"},
    {static_cast<int32_t>(0x8878113Eu), "DMUS_E_DSOUND_ALREADY_SET"},
    {static_cast<int32_t>(0x8878113Fu), "DMUS_E_INVALID_EVENT"},
    {static_cast<int32_t>(0x88781150u), "DMUS_E_UNSUPPORTED_STREAM"},
    {static_cast<int32_t>(0x88781151u), "DMUS_E_ALREADY_INITED"},
    {static_cast<int32_t>(0x88781152u), "DMUS_E_INVALID_BAND"},
    {static_cast<int32_t>(0x88781155u), "DMUS_E_TRACK_HDR_NOT_FIRST_CK"},
    {static_cast<int32_t>(0x88781156u), "DMUS_E_TOOL_HDR_NOT_FIRST_CK"},
    {static_cast<int32_t>(0x88781157u), "DMUS_E_INVALID_TRACK_HDR"},
    {static_cast<int32_t>(0x88781158u), "DMUS_E_INVALID_TOOL_HDR"},
    {static_cast<int32_t>(0x88781159u), "DMUS_E_ALL_TOOLS_FAILED"},
    {static_cast<int32_t>(0x88781160u), "DMUS_E_ALL_TRACKS_FAILED"},
    {static_cast<int32_t>(0x88781161u), "DMUS_E_NOT_FOUND"},
    {static_cast<int32_t>(0x88781162u), "DMUS_E_NOT_INIT"},
    {static_cast<int32_t>(0x88781163u), "DMUS_E_TYPE_DISABLED"},
    {static_cast<int32_t>(0x88781164u), "DMUS_E_TYPE_UNSUPPORTED"},
    {static_cast<int32_t>(0x88781165u), "DMUS_E_TIME_PAST"},
    {static_cast<int32_t>(0x88781166u), "DMUS_E_TRACK_NOT_FOUND"},
    {static_cast<int32_t>(0x88781167u), "DMUS_E_TRACK_NO_CLOCKTIME_SUPPORT"},
    {static_cast<int32_t>(0x88781170u), "DMUS_E_NO_MASTER_CLOCK"},
    {static_cast<int32_t>(0x88781180u), "DMUS_E_LOADER_NOCLASSID"},
    {static_cast<int32_t>(0x88781181u), "DMUS_E_LOADER_BADPATH"},
    {static_cast<int32_t>(0x88781182u), "DMUS_E_LOADER_FAILEDOPEN"},
    {static_cast<int32_t>(0x88781183u), "DMUS_E_LOADER_FORMATNOTSUPPORTED"},
    {static_cast<int32_t>(0x88781184u), "DMUS_E_LOADER_FAILEDCREATE"},
    {static_cast<int32_t>(0x88781185u), "DMUS_E_LOADER_OBJECTNOTFOUND"},
    {static_cast<int32_t>(0x88781186u), "DMUS_E_LOADER_NOFILENAME"},
    {static_cast<int32_t>(0x88781200u), "DMUS_E_INVALIDFILE"},
    {static_cast<int32_t>(0x88781201u), "DMUS_E_ALREADY_EXISTS"},
    {static_cast<int32_t>(0x88781202u), "DMUS_E_OUT_OF_RANGE"},
    {static_cast<int32_t>(0x88781203u), "DMUS_E_SEGMENT_INIT_FAILED"},
    {static_cast<int32_t>(0x88781204u), "DMUS_E_ALREADY_SENT"},
    {static_cast<int32_t>(0x88781205u), "DMUS_E_CANNOT_FREE"},
    {static_cast<int32_t>(0x88781206u), "DMUS_E_CANNOT_OPEN_PORT"},
    {static_cast<int32_t>(0x88781207u), "DMUS_E_CANNOT_CONVERT"},
    {static_cast<int32_t>(0x88781210u), "DMUS_E_DESCEND_CHUNK_FAIL"},
    {static_cast<int32_t>(0x88781211u), "DMUS_E_NOT_LOADED"},
    {static_cast<int32_t>(0x88781213u), "DMUS_E_SCRIPT_LANGUAGE_INCOMPATIBLE"},
    {static_cast<int32_t>(0x88781214u), "DMUS_E_SCRIPT_UNSUPPORTED_VARTYPE"},
    {static_cast<int32_t>(0x88781215u), "DMUS_E_SCRIPT_ERROR_IN_SCRIPT"},
    {static_cast<int32_t>(0x88781216u), "DMUS_E_SCRIPT_CANTLOAD_OLEAUT32"},
    {static_cast<int32_t>(0x88781217u), "DMUS_E_SCRIPT_LOADSCRIPT_ERROR"},
    {static_cast<int32_t>(0x88781218u), "DMUS_E_SCRIPT_INVALID_FILE"},
    {static_cast<int32_t>(0x88781219u), "DMUS_E_INVALID_SCRIPTTRACK"},
    {static_cast<int32_t>(0x8878121Au), "DMUS_E_SCRIPT_VARIABLE_NOT_FOUND"},
    {static_cast<int32_t>(0x8878121Bu), "DMUS_E_SCRIPT_ROUTINE_NOT_FOUND"},
    {static_cast<int32_t>(0x8878121Cu), "DMUS_E_SCRIPT_CONTENT_READONLY"},
    {static_cast<int32_t>(0x8878121Du), "DMUS_E_SCRIPT_NOT_A_REFERENCE"},
    {static_cast<int32_t>(0x8878121Eu), "DMUS_E_SCRIPT_VALUE_NOT_SUPPORTED"},
    {static_cast<int32_t>(0x88781220u), "DMUS_E_INVALID_SEGMENTTRIGGERTRACK"},
    {static_cast<int32_t>(0x88781221u), "DMUS_E_INVALID_LYRICSTRACK"},
    {static_cast<int32_t>(0x88781222u), "DMUS_E_INVALID_PARAMCONTROLTRACK"},
    {static_cast<int32_t>(0x88781223u), "DMUS_E_AUDIOVBSCRIPT_SYNTAXERROR"},
    {static_cast<int32_t>(0x88781224u), "DMUS_E_AUDIOVBSCRIPT_RUNTIMEERROR"},
    {static_cast<int32_t>(0x88781225u), "DMUS_E_AUDIOVBSCRIPT_OPERATIONFAILURE"},
    {static_cast<int32_t>(0x88781226u), "DMUS_E_AUDIOPATHS_NOT_VALID"},
    {static_cast<int32_t>(0x88781227u), "DMUS_E_AUDIOPATHS_IN_USE"},
    {static_cast<int32_t>(0x88781228u), "DMUS_E_NO_AUDIOPATH_CONFIG"},
    {static_cast<int32_t>(0x88781229u), "DMUS_E_AUDIOPATH_INACTIVE"},
    {static_cast<int32_t>(0x8878122Au), "DMUS_E_AUDIOPATH_NOBUFFER"},
    {static_cast<int32_t>(0x8878122Bu), "DMUS_E_AUDIOPATH_NOPORT"},
    {static_cast<int32_t>(0x8878122Cu), "DMUS_E_NO_AUDIOPATH"},
    {static_cast<int32_t>(0x8878122Du), "DMUS_E_INVALIDCHUNK"},
    {static_cast<int32_t>(0x8878122Eu), "DMUS_E_AUDIOPATH_NOGLOBALFXBUFFER"},
    {static_cast<int32_t>(0x8878122Fu), "DMUS_E_INVALID_CONTAINER_OBJECT"},
};
// Adding or dropping a row stops the build until this number is changed too. It checks the row
// count only: a code entered twice would still compile, and the later row would be unreachable
// because the search stops at the first match.
static_assert(sizeof kResultNames / sizeof kResultNames[0] == 131);

}  // namespace

// Linear search over the whole table, which is cheap enough for error paths. The match is exact,
// so a success code and a failure code that share their low bits stay distinct: 0x08781200 gives
// DMUS_S_REQUEUE, 0x88781200 gives DMUS_E_INVALIDFILE.
const char* dmusResultName(int32_t code) {
    for (const ResultName& row : kResultNames) {
        if (row.code == code) {
            return row.name;
        }
    }
    // An unknown code gives an empty string rather than null, because callers append the result
    // straight to a std::string, where a null pointer would be undefined behaviour.
    return "";
}

// Derived from the table itself, so it follows the rows without a second constant to maintain.
int32_t dmusResultCount() { return static_cast<int32_t>(sizeof kResultNames / sizeof kResultNames[0]); }

// Assigns over whatever the string held, so it can be reused between calls. These are winmm codes,
// a different number space from the table above: 1 is MMSYSERR_ERROR here but S_FALSE there, so a
// result must go to the lookup that matches its source.
void midiResultName(uint32_t code, std::string& out) {
    switch (code) {
        case 0: out = "MMSYSERR_NOERROR"; break;
        case 1: out = "MMSYSERR_ERROR"; break;
        case 2: out = "MMSYSERR_BADDEVICEID"; break;
        case 4: out = "MMSYSERR_ALLOCATED"; break;
        case 5: out = "MMSYSERR_INVALHANDLE"; break;
        case 7: out = "MMSYSERR_NOMEM"; break;
        case 8: out = "MMSYSERR_NOTSUPPORTED"; break;
        case 11: out = "MMSYSERR_INVALPARAM"; break;
        // The MIDI-specific winmm codes start at a base of 64, so 67 is the base plus 3. The
        // general MMSYSERR codes stay below that, which lets one switch serve both groups.
        case 67: out = "MIDIERR_NOTREADY"; break;
        case 68: out = "MIDIERR_NODEVICE"; break;
        case 70: out = "MIDIERR_BADOPENMODE"; break;
        // Gaps in the numbering land here as well: 3, 6 or 69 give the same text as a code far out
        // of range, so the number itself is lost unless the caller keeps it.
        default: out = "ERROR_UNDEFINED"; break;
    }
}

// Convenience form for use inside an expression; it delegates to the other overload so that the
// names exist in one place.
std::string midiResultName(uint32_t code) {
    std::string out;
    midiResultName(code, out);
    return out;
}

// Logging is best effort: when the folder cannot be resolved or the file cannot be opened, it
// returns silently, so reporting one error does not raise another.
void M2WError::writeLog() const {
    char16_t path[kMaxPath];
    if (!sharedDataPath(path, u"CaptureMidiErrorLog.txt")) {
        return;
    }
    // Append mode creates the file when it is missing and keeps earlier entries, so the log grows
    // by one entry with each call.
    FILE* file = std::fopen(utf16ToUtf8(path).c_str(), "a");
    if (file == nullptr) {
        return;
    }
    // One entry is three lines: code, message, detail. The code is printed unsigned, so a failure
    // result shows as a large decimal: 0x80004005 appears as 2147500037, not as a negative number.
    std::fprintf(file, "Error: %u\n%s\n%s\n", static_cast<uint32_t>(mCode), mMessage.c_str(), mDetail.c_str());
    std::fclose(file);
}

// Text that is empty or too long is dropped as a whole, not shortened, and mText keeps its
// default. Cutting instead could split a multi-byte UTF-8 character.
ShortText::ShortText(const std::u16string& text) {
    // Counts UTF-16 units, not characters: a character outside the basic plane takes two of the
    // 30.
    if (text.empty() || text.size() > 30) {
        return;
    }
    std::string narrow = utf16ToUtf8(text);
    // A second limit is needed because UTF-8 can be longer than UTF-16. Thirty ASCII letters
    // become 30 bytes and pass, but 11 characters of three bytes each make 33 bytes and are
    // dropped although they met the first limit.
    if (narrow.size() < 32) {   // the conversion buffer holds 31 and the terminator
        mText = std::move(narrow);
    }
}

// Formats with six decimals, so 0.5 becomes "0.500000" and a value below half a millionth shows as
// zero. The decimal separator follows the C locale in force.
ShortText::ShortText(float value) {
    // The longest finite float needs 47 characters (sign, 39 digits, point, six decimals), so 64
    // bytes hold it with the terminator.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
    mText = buffer;
}

// The largest value, 4294967295, has ten digits, well within the buffer, so no length check is
// needed.
ShortText::ShortText(uint32_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%u", value);
    mText = buffer;
}

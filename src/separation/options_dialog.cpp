// The separation options: dialog 1302 "Set Zeller Options..." as a model over
// gSeparationOptions (one instrument or several, the kinds, stems only, the
// quality, a time range and the estimate line), the options word a new Zel
// gets from the settings, and the presets of the callers that skip the
// dialog. Every control change writes the settings at once. Owns the engine
// choice pointer, the time range and the per-run question flags.
#include "separation/separation.h"

#include <algorithm>

#include "analysis/analysis.h"
#include "separation/separation_internal.h"

bool gOptionsDialogOpen = false;
// Set by presetSingleInstrument() and cleared by the Traktor preset. While it is true,
// initialise() hides the multiple radio, so the user stays on the single page.
bool gSingleInstrumentOnly = false;
// Points at the mode in use, by default the one in the settings record. The presets point it at a
// variable of their own, so mode changes made after that leave the stored choice alone. The target
// must outlive every later read.
int32_t* gEngineChoice = &gSeparationOptions.engineChoice;
// Both ends of the range are in seconds, and -1 means unset. readTimeRange() rewrites the pair
// together.
float gSeparationStart = -1.0f;
float gSeparationEnd = -1.0f;

namespace {

// Engine choices of the presets (the caller points gEngineChoice at one).
int32_t gPresetEngineChoiceA = 0;
int32_t gPresetEngineChoiceB = 0;
int32_t gTraktorEngineChoice = 1;
// Questions asked once per run.
bool gLowMemoryMessageShown = false;
bool gTraktorDiskQuestionAsked = false;

// The values *gEngineChoice can take. The third is never picked directly: it is derived from the
// multiple mode whenever both guitarPiano and other are set.
constexpr int32_t kModeSingle = 0;
constexpr int32_t kModeMultiple = 1;
constexpr int32_t kModeGuitarPiano = 2;
constexpr uint16_t kHighestQualityEngine = 4;
constexpr uint16_t kStandardEngine = 3;
// The 15 GB recommended before several instruments are separated.
constexpr uint64_t kRecommendedFreeBytes = 0x3C0000000ull;
// 7 * 1024 MB. The test in moveQuality() is inclusive, so a machine reporting exactly 7168 MB gets
// the message too.
constexpr int32_t kLowMemoryMb = 7168;
constexpr int32_t kProgramCaptionId = 10732;     // "Zelt"
constexpr int32_t kQuestionCaptionId = 10738;    // "Message from Zelt"
constexpr uint32_t kFourStemPreset = kOptionOther | kOptionVoice | kOptionBass | kOptionDrums;
// A time field holds at most this many characters.
constexpr size_t kTimeFieldUnits = 8;
// The radio groups of the dialog.
constexpr int32_t kModeGroup = 1;
constexpr int32_t kKindGroup = 2;

// The single page's kind radios and the choice each stands for.
struct KindRadio {
    int32_t id;
    uint8_t choice;
};
// Read both ways: command() goes from radio id to choice, showPage() from the stored choice back
// to a radio. A kind added to the dialog needs a row here as well as an entry in kSinglePage and
// kOptionsLayout.
constexpr KindRadio kKindRadios[] = {{kOptionsVoiceRadio, kChoiceVoice},
                                     {kOptionsSfxRadio, kChoiceSfx},
                                     {kOptionsOtherRadio, kChoiceOther},
                                     {kOptionsBassRadio, kChoiceBass},
                                     {kOptionsDrumsRadio, kChoiceDrums}};

// Controls of each page (beside the two mode radios and the buttons).
constexpr int32_t kSinglePage[] = {1364, kOptionsVoiceRadio, kOptionsSfxRadio, kOptionsBassRadio,
                                   kOptionsDrumsRadio, kOptionsOtherRadio, kOptionsStartMinutes,
                                   kOptionsStartSeconds, kOptionsEndMinutes, kOptionsEndSeconds,
                                   1374, 1375, 1376, 1377, 1378, 1379, 1355, kOptionsSingleEstimate};
// showPage() shows this whole list on the multiple page, including the trackbar and its labels,
// and then hides those again.
constexpr int32_t kMultiplePage[] = {1371, 1352, kOptionsVoiceCheck, kOptionsBassCheck,
                                     kOptionsDrumsCheck, kOptionsOtherCheck, kOptionsGuitarPianoCheck,
                                     kOptionsQualityTrackbar, 1350, 1351, kOptionsQualityName,
                                     kOptionsStemsOnlyCheck, kOptionsMultipleEstimate,
                                     kOptionsHighestQualityCheck};
constexpr int32_t kTimeFields[] = {kOptionsStartMinutes, kOptionsStartSeconds, kOptionsEndMinutes,
                                   kOptionsEndSeconds};

// Where the controls sit, in dialog units: the client area first (id 0). The
// two pages share the space below the mode radios; the quality trackbar, its
// labels and the CUDA check box lie below the visible area.
struct ControlPlace {
    int32_t id;
    DialogRect place;
};
// The id 0 row sets the size of the dialog itself, and -1 is the id of the "Type of Recording"
// box. The client area is 194 units high, so rows starting at y 200 or more fall outside it. The
// two estimate lines share one place because only one page shows at a time.
constexpr ControlPlace kOptionsLayout[] = {
    {0, {0, 0, 308, 194}},
    {-1, {7, 5, 294, 32}},
    {kOptionsSingleRadio, {16, 19, 130, 10}},
    {kOptionsMultipleRadio, {156, 19, 140, 10}},
    // The single page.
    {1364, {7, 44, 294, 118}},
    {kOptionsVoiceRadio, {16, 58, 120, 10}},
    {kOptionsSfxRadio, {16, 73, 120, 10}},
    {kOptionsOtherRadio, {16, 88, 120, 10}},
    {kOptionsBassRadio, {16, 103, 120, 10}},
    {kOptionsDrumsRadio, {16, 118, 120, 10}},
    {1374, {156, 60, 24, 9}},
    {kOptionsStartMinutes, {182, 58, 26, 13}},
    {1375, {210, 60, 8, 9}},
    {kOptionsStartSeconds, {220, 58, 26, 13}},
    {1376, {248, 60, 8, 9}},
    {1377, {156, 78, 24, 9}},
    {kOptionsEndMinutes, {182, 76, 26, 13}},
    {1378, {210, 78, 8, 9}},
    {kOptionsEndSeconds, {220, 76, 26, 13}},
    {1379, {248, 78, 8, 9}},
    {1355, {182, 94, 70, 9}},
    {kOptionsSingleEstimate, {16, 143, 280, 9}},
    // The multiple page.
    {1371, {7, 44, 294, 118}},
    {1352, {16, 57, 280, 9}},
    {kOptionsVoiceCheck, {16, 71, 130, 10}},
    {kOptionsBassCheck, {16, 85, 130, 10}},
    {kOptionsDrumsCheck, {16, 99, 130, 10}},
    {kOptionsOtherCheck, {16, 113, 130, 10}},
    {kOptionsGuitarPianoCheck, {28, 127, 120, 10}},
    {kOptionsHighestQualityCheck, {156, 71, 140, 10}},
    {kOptionsStemsOnlyCheck, {156, 85, 140, 10}},
    {kOptionsMultipleEstimate, {16, 143, 280, 9}},
    // Out of sight.
    {kOptionsGpuCheck, {16, 200, 160, 10}},
    {kOptionsQualityTrackbar, {16, 214, 200, 16}},
    {1350, {16, 232, 40, 9}},
    {1351, {176, 232, 40, 9}},
    {kOptionsQualityName, {16, 244, 200, 9}},
    {kOptionsCancel, {197, 172, 50, 14}},
    {kOptionsZel, {251, 172, 50, 14}},
};

SeparationOptionsRecord& settings() { return gSeparationOptions; }

// Returns a reference through the pointer, so assigning to it writes the stored choice or a
// preset's variable, whichever is current.
int32_t& engineChoice() { return *gEngineChoice; }

// Raises a negative quality to 0 and sets no upper limit.
void clampQuality() { settings().speedQualityChoice = std::max(settings().speedQualityChoice, 0); }

// A version of 0 means none has been chosen yet; any other value is kept.
void defaultEngineVersion() {
    if (settings().mlEngineVersion == 0) {
        settings().mlEngineVersion = defaultMlEngineVersion();
    }
}

bool gpuAvailable() { return gGpuMemoryMB >= kGpuMinimumMB; }

// A time field: empty is unset (-1); other text is read as a decimal number
// whose non-digits count as 0 (as _wtoi reads it).
float timeFieldValue(const std::u16string& text) {
    // Cutting the text to 8 characters also bounds the number: at most 99,999,999, which fits in
    // an int32_t without overflow.
    const std::u16string field = text.substr(0, kTimeFieldUnits);
    if (field.empty()) {
        return -1.0f;
    }
    int32_t value = 0;
    for (char16_t c : field) {
        // Reading stops at the first non-digit, so "4x7" gives 4. Text with no leading digit, such
        // as "x7", gives 0, which is a set time and not the -1 of an empty field.
        if (c < u'0' || c > u'9') {
            break;
        }
        value = value * 10 + (c - u'0');
    }
    return static_cast<float>(value);
}

// Joins two fields into seconds. The time is unset only if both are empty; a single empty field
// counts as 0, so 1 m with no seconds gives 60. Seconds above 59 are accepted: 1 m 90 s gives 150.
float timeOf(float minutes, float seconds) {
    if (minutes < 0.0f && seconds < 0.0f) {
        return -1.0f;
    }
    return std::max(minutes, 0.0f) * 60.0f + std::max(seconds, 0.0f);
}

}  // namespace

// Builds the word from the settings and the current mode without changing either. The mono, thread
// and multi-process bits apply to every mode; the rest depends on the mode.
uint32_t separationOptionsWord() {
    const SeparationOptionsRecord& s = settings();
    uint32_t word = 0;
    if (s.downmixToMono) {
        word |= kOptionMono;
    }
    if (gAnalysisSettings.reduceThreads) {
        word |= kOptionReduceThreads;
    }
    if (gMultiProcessMode != 0) {
        word |= kOptionMultiProcess;
    }
    const int32_t mode = *gEngineChoice;
    // Single mode returns early with exactly one kind's stem option, so the GPU, stems-only and
    // quality bits are never added to it. A choice outside the kind table falls back to voice
    // before it is used as an index.
    if (mode == kModeSingle) {
        const uint8_t choice = s.singleInstrumentChoice < kInstrumentKindCount ? s.singleInstrumentChoice : kChoiceVoice;
        return word | stemOptionOfKind(kInstrumentKindTable[choice].code);
    }
    if (s.bass) {
        word |= kOptionBass;
    }
    if (s.drums) {
        word |= kOptionDrums;
    }
    if (s.voice) {
        word |= kOptionVoice;
    }
    if (s.other) {
        word |= kOptionOther;
        // Guitar and piano are split out of the other stem, so guitarPiano has no effect here
        // while other is off.
        if (s.guitarPiano) {
            word |= kOptionGuitar | kOptionPiano;
        }
    }
    if (s.useGpu && gpuAvailable()) {
        word |= kOptionUseGpu;
    }
    if (s.saveStemsOnly) {
        word |= kOptionStemsOnly;
    }
    // The clamp must come before the cast: -1 as unsigned has all bits set, and shifting it would
    // fill every option bit from the quality field upwards.
    word |= static_cast<uint32_t>(std::max(s.speedQualityChoice, 0)) << kOptionQualityShift;
    // Mode 1 asks for the four-stem pass. Mode 2 asks for the four-stem and six-stem passes and
    // also sets the six-stem mode bit.
    if (mode == kModeMultiple) {
        word |= kOptionFourStemToMake | kOptionMultiple;
    } else if (mode == kModeGuitarPiano) {
        word |= kOptionFourStemToMake | kOptionSixStemToMake | kOptionMultiple | kOptionSixStemMode;
    }
    return word;
}

// ---------------------------------------------------------------------------
// The dialog
// ---------------------------------------------------------------------------

SeparationOptionsDialog::SeparationOptionsDialog() {
    resourceId = kSeparationOptionsDialog;
    caption = u"Set Zeller Options...";
    // The mode radios and the kind radios carry different group numbers, which keeps the two sets
    // of choices apart.
    addControl(kOptionsSingleRadio, DialogControlKind::RadioButton, u"Single Instrument / SFX").group = kModeGroup;
    addControl(kOptionsMultipleRadio, DialogControlKind::RadioButton, u"Multiple Instruments && Sounds").group =
        kModeGroup;
    addControl(-1, DialogControlKind::GroupBox, u"1) Type of Recording");
    addControl(1364, DialogControlKind::GroupBox, u"2) Type of Audio");
    addControl(kOptionsVoiceRadio, DialogControlKind::RadioButton, u"Voice").group = kKindGroup;
    addControl(kOptionsSfxRadio, DialogControlKind::RadioButton, u"SFX").group = kKindGroup;
    addControl(kOptionsOtherRadio, DialogControlKind::RadioButton, u"Other Instrument").group = kKindGroup;
    addControl(kOptionsBassRadio, DialogControlKind::RadioButton, u"Bass").group = kKindGroup;
    addControl(kOptionsDrumsRadio, DialogControlKind::RadioButton, u"Drums / Unpitched").group = kKindGroup;
    addControl(1374, DialogControlKind::Static, u"From:");
    addControl(kOptionsStartMinutes, DialogControlKind::Edit, u"");
    addControl(1375, DialogControlKind::Static, u"m");
    addControl(kOptionsStartSeconds, DialogControlKind::Edit, u"");
    addControl(1376, DialogControlKind::Static, u"s");
    addControl(1377, DialogControlKind::Static, u"To:");
    addControl(kOptionsEndMinutes, DialogControlKind::Edit, u"");
    addControl(1378, DialogControlKind::Static, u"m");
    addControl(kOptionsEndSeconds, DialogControlKind::Edit, u"");
    addControl(1379, DialogControlKind::Static, u"s");
    addControl(1355, DialogControlKind::Static, u"(Optional)");
    addControl(kOptionsSingleEstimate, DialogControlKind::Static, u"Zelling Time Per Minute of Audio: 30 secs");
    addControl(1371, DialogControlKind::GroupBox, u"2) What to Extract");
    addControl(1352, DialogControlKind::Static, u"Tip: For quickest results, only select what you need");
    addControl(kOptionsVoiceCheck, DialogControlKind::CheckBox, u"Voice");
    addControl(kOptionsBassCheck, DialogControlKind::CheckBox, u"Bass");
    addControl(kOptionsDrumsCheck, DialogControlKind::CheckBox, u"Drums && Percussion");
    addControl(kOptionsOtherCheck, DialogControlKind::CheckBox, u"Other Sounds && Instruments");
    addControl(kOptionsGuitarPianoCheck, DialogControlKind::CheckBox, u"Separate Guitar && Piano");
    addControl(kOptionsHighestQualityCheck, DialogControlKind::CheckBox, u"Highest Quality");
    addControl(kOptionsStemsOnlyCheck, DialogControlKind::CheckBox, u"Save Stems Only (For DAW or DJ)");
    addControl(kOptionsGpuCheck, DialogControlKind::CheckBox, u"CUDA Acceleration (uncheck if fails)").hidden = true;
    // The quality trackbar (range 0..0) and its labels lie below the visible area.
    DialogControl& quality = addControl(kOptionsQualityTrackbar, DialogControlKind::Slider, u"");
    quality.hidden = true;
    quality.maximum = 0;
    addControl(1350, DialogControlKind::Static, u"Speed").hidden = true;
    addControl(1351, DialogControlKind::Static, u"Quality").hidden = true;
    addControl(kOptionsQualityName, DialogControlKind::Static, u"Highest Quality Separation").hidden = true;
    addControl(kOptionsMultipleEstimate, DialogControlKind::Static, u"Estimate Per Minute: 30 secs");
    addControl(kOptionsCancel, DialogControlKind::Button, u"&Cancel").isCancel = true;
    addControl(kOptionsZel, DialogControlKind::Button, u"&Zel").isDefault = true;
    for (int32_t id : kTimeFields) {
        control(id)->digitsOnly = true;
    }
    // Runs after all the addControl() calls, because control() is dereferenced without a check:
    // each id in the layout must already have been added.
    for (const ControlPlace& entry : kOptionsLayout) {
        if (entry.id == 0) {
            place = entry.place;
        } else {
            control(entry.id)->place = entry.place;
        }
    }
}

// Loads the dialog from the settings. The mode is settled first, since showPage() ends by reading
// the time range, and that depends on the mode.
void SeparationOptionsDialog::initialise() {
    const bool single = engineChoice() == kModeSingle;
    control(kOptionsSingleRadio)->checked = single;
    control(kOptionsMultipleRadio)->checked = !single;
    control(kOptionsMultipleRadio)->hidden = gSingleInstrumentOnly;
    if (!single) {
        clampQuality();
        defaultEngineVersion();
        // Modes 1 and 2 are worked out afresh from the two flags, so a stored 2 becomes 1 if other
        // or guitarPiano has been switched off since.
        engineChoice() = settings().guitarPiano && settings().other ? kModeGuitarPiano : kModeMultiple;
    }
    // The time fields start empty each time, so a range from an earlier run is not carried over.
    // They can be edited only when multi-process mode is off.
    for (int32_t id : kTimeFields) {
        control(id)->text.clear();
        control(id)->enabled = gMultiProcessMode == 0;
    }
    showPage(!single);
    updateEstimate();
    // Mono and reduced threads have no control in this dialog. Opening it switches both off, and
    // separationOptionsWord() then leaves out their bits.
    settings().downmixToMono = false;
    gAnalysisSettings.reduceThreads = false;
    if (!settings().shownHqMessage) {
        if (settings().mlEngineVersion != kHighestQualityEngine) {
            (void)askWithCaption(UiBoxKind::Information, 25003,
                                 u"Tip: Choose the NEW 'Highest Quality' setting for the cleanest possible "
                                 u"separation.",
                                 0);
        }
        // Set even when the tip was skipped because the highest quality engine was already chosen,
        // so a later change of engine does not bring the tip up.
        settings().shownHqMessage = true;
    }
}

// Fills the controls of the chosen page from the settings, then swaps the visibility of the two
// pages. It also writes settings: an unusable kind becomes voice, and the multiple page may change
// the GPU, quality and engine version values.
void SeparationOptionsDialog::showPage(bool multiple) {
    if (!multiple) {
        const uint8_t stored = settings().singleInstrumentChoice;
        // A stored choice outside the table gets 0xFFFF instead of an out-of-bounds read. The
        // match below is by kind code and not by table position.
        const uint16_t code = stored < kInstrumentKindCount ? kInstrumentKindTable[stored].code : 0xFFFF;
        int32_t radio = 0;
        for (const KindRadio& kind : kKindRadios) {
            if (kInstrumentKindTable[kind.choice].code == code) {
                radio = kind.id;
            }
        }
        // The table can hold a kind that has no radio here. Voice is then written back as well as
        // checked, so that the settings agree with what the user sees.
        if (radio == 0) {
            settings().singleInstrumentChoice = kChoiceVoice;
            radio = kOptionsVoiceRadio;
        }
        for (const KindRadio& kind : kKindRadios) {
            control(kind.id)->checked = kind.id == radio;
        }
    } else {
        control(kOptionsVoiceCheck)->checked = settings().voice;
        control(kOptionsBassCheck)->checked = settings().bass;
        control(kOptionsDrumsCheck)->checked = settings().drums;
        control(kOptionsOtherCheck)->checked = settings().other;
        control(kOptionsGuitarPianoCheck)->checked = settings().guitarPiano;
        // With a capable GPU, each showing of this page turns GPU use on and quality to 0,
        // replacing whatever was stored.
        if (gpuAvailable()) {
            settings().useGpu = true;
            settings().speedQualityChoice = 0;
        }
        control(kOptionsStemsOnlyCheck)->checked = settings().saveStemsOnly;
        clampQuality();
        DialogControl* quality = control(kOptionsQualityTrackbar);
        quality->minimum = 0;
        quality->maximum = 0;
        // With a range of 0..0 the slider always sits at 0. Only the control is limited: without a
        // GPU a stored quality of 2 stays 2 in the settings and still goes into the options word.
        quality->value = std::clamp(settings().speedQualityChoice, quality->minimum, quality->maximum);
        control(kOptionsQualityName)->text = separationQualityLabel();
        defaultEngineVersion();
        control(kOptionsHighestQualityCheck)->checked = settings().mlEngineVersion == kHighestQualityEngine;
    }
    for (int32_t id : kSinglePage) {
        control(id)->hidden = multiple;
    }
    for (int32_t id : kMultiplePage) {
        control(id)->hidden = !multiple;
    }
    // Below the visible area whatever the page.
    for (int32_t id : {kOptionsQualityTrackbar, 1350, 1351, kOptionsQualityName, kOptionsGpuCheck}) {
        // Must follow the page loops, because the one over kMultiplePage has just made four of
        // these five visible when multiple is true.
        control(id)->hidden = true;
    }
    (void)readTimeRange(false);
}

// Call after any change that affects the estimate. Both pages get the same line, so switching page
// never shows an old one.
void SeparationOptionsDialog::updateEstimate() {
    const float seconds = estimateSeparationTime(0, nullptr, queuedAudioMinutes());
    const std::u16string line = estimateLineText(seconds);
    control(kOptionsMultipleEstimate)->text = line;
    control(kOptionsSingleEstimate)->text = line;
    const uint8_t choice = settings().singleInstrumentChoice;
    // The hook is optional. It receives the code of the stored single kind even while the multiple
    // page is showing.
    if (gSeparationHooks.setAnalysisInstrumentCode != nullptr && choice < kInstrumentKindCount) {
        gSeparationHooks.setAnalysisInstrumentCode(kInstrumentKindTable[choice].code);
    }
    DialogControl* guitarPiano = control(kOptionsGuitarPianoCheck);
    guitarPiano->text = u"Separate Guitar && Piano";
    // Clearing Other only disables this box; its tick and its setting stay, so ticking Other again
    // brings the guitar and piano choice back.
    guitarPiano->enabled = settings().other;
}

// Copies the time fields into the two globals, or unsets both outside single mode. The globals are
// written before the check, so they hold the new values even when this returns false.
bool SeparationOptionsDialog::readTimeRange(bool check) {
    if (engineChoice() != kModeSingle) {
        gSeparationStart = -1.0f;
        gSeparationEnd = -1.0f;
        return true;
    }
    gSeparationStart = timeOf(timeFieldValue(control(kOptionsStartMinutes)->text),
                              timeFieldValue(control(kOptionsStartSeconds)->text));
    gSeparationEnd = timeOf(timeFieldValue(control(kOptionsEndMinutes)->text),
                            timeFieldValue(control(kOptionsEndSeconds)->text));
    // An unset end skips the test and leaves the range open. With whole seconds, 10 to 10 fails
    // since 11 > 10, while 10 to 11 passes since 11 > 11 is false.
    if (check && gSeparationEnd >= 0.0f && gSeparationStart + 1.0f > gSeparationEnd) {
        showMessageBox(0, u"Time range to zel must be at least 1 second.");
        return false;
    }
    return true;
}

// Derives the mode from the radio and the two flags. Call it after changing other or guitarPiano,
// or the mode bits of the options word will not match its stem bits.
void SeparationOptionsDialog::applyModeRadio() {
    if (control(kOptionsSingleRadio)->checked) {
        engineChoice() = kModeSingle;
    } else {
        engineChoice() = settings().guitarPiano && settings().other ? kModeGuitarPiano : kModeMultiple;
    }
}

void SeparationOptionsDialog::moveQuality(int32_t position) {
    settings().speedQualityChoice = position;
    control(kOptionsQualityName)->text = separationQualityLabel();
    // The flag is set before the box opens, so the message appears at most once per run however
    // often the slider moves.
    if (!gLowMemoryMessageShown && gTotalRamMb <= kLowMemoryMb) {
        gLowMemoryMessageShown = true;
        showMessageBox(0, u"Please note that your device has less than the 8GB RAM recommended to use the High "
                          u"and Highest separation quality settings.\n\nYou may experience slow separation "
                          u"speeds, and even crashing if your free disk space is below 32 GB.");
    }
    updateEstimate();
}

// Handles one control's notification. Cases that break go on to updateEstimate() at the end; those
// that return skip it. The trackbar returns because moveQuality() has already updated the
// estimate.
void SeparationOptionsDialog::command(int32_t id) {
    const auto checked = [this](int32_t controlId) { return control(controlId)->checked; };
    switch (id) {
        case kOptionsZel:
        case kDialogOk:
            // At least one of the four main stems is needed outside single mode. Guitar and piano
            // alone do not count, as they depend on other.
            if (engineChoice() != kModeSingle && !settings().bass && !settings().drums && !settings().voice &&
                !settings().other) {
                showMessageBox(0, u"Please select what you would like to Zel.");
                return;
            }
            // The mode has to be current before readTimeRange(), which ignores the fields in any
            // mode but single. If the range is refused, the dialog stays open for the user to
            // correct it.
            applyModeRadio();
            if (readTimeRange(true)) {
                end(1);
            }
            return;
        case kOptionsCancel:
        case kDialogCancel:
            // Closes without restoring anything: changes already written to the settings remain
            // after Cancel.
            end(0);
            return;
        case kOptionsStartMinutes:
        case kOptionsStartSeconds:
        case kOptionsEndMinutes:
        case kOptionsEndSeconds:
            (void)readTimeRange(false);
            break;
        case kOptionsSingleRadio:
        case kOptionsMultipleRadio:
            // The mode is changed before the page is shown, because showPage() rereads the time
            // range. Moving to the multiple page thus unsets the range, and moving back picks it
            // up from the fields again.
            applyModeRadio();
            showPage(checked(kOptionsMultipleRadio));
            break;
        case kOptionsVoiceRadio:
        case kOptionsBassRadio:
        case kOptionsSfxRadio:
        case kOptionsDrumsRadio:
        case kOptionsOtherRadio:
            for (const KindRadio& kind : kKindRadios) {
                // A radio that reports being unchecked is ignored; only the newly checked one
                // stores its choice.
                if (kind.id == id && checked(id)) {
                    settings().singleInstrumentChoice = kind.choice;
                }
            }
            break;
        case kOptionsVoiceCheck:
            settings().voice = checked(id);
            applyModeRadio();
            break;
        case kOptionsBassCheck:
            settings().bass = checked(id);
            applyModeRadio();
            break;
        case kOptionsDrumsCheck:
            settings().drums = checked(id);
            applyModeRadio();
            break;
        case kOptionsOtherCheck:
            settings().other = checked(id);
            // Other decides between modes 1 and 2. With guitarPiano set, clearing Other takes the
            // mode from 2 to 1, and ticking it again returns it to 2.
            applyModeRadio();
            break;
        case kOptionsGuitarPianoCheck:
            settings().guitarPiano = checked(id);
            applyModeRadio();
            break;
        case kOptionsStemsOnlyCheck:
            settings().saveStemsOnly = checked(id);
            break;
        case kOptionsGpuCheck:
            settings().useGpu = checked(id);
            break;
        case kOptionsHighestQualityCheck:
            settings().mlEngineVersion = checked(id) ? kHighestQualityEngine : kStandardEngine;
            break;
        case kOptionsQualityTrackbar:
            moveQuality(control(id)->value);
            return;
        default:
            return;
    }
    updateEstimate();
}

bool runSeparationOptionsDialog() {
    SeparationOptionsDialog dialog;
    // command() ends the dialog with 1 for Zel and 0 for Cancel, so true means go ahead.
    return uiHost().runDialog(dialog) != 0;
}

// ---------------------------------------------------------------------------
// Presets and the disk question
// ---------------------------------------------------------------------------

bool askDiskSpaceForMultiple(bool* askedFlag) {
    uint64_t freeBytes = 0;
    // A hook, if set, replaces the real disk query. Either one can report that the free space is
    // unknown.
    const bool known = gSeparationHooks.freeDiskBytes != nullptr ? gSeparationHooks.freeDiskBytes(&freeBytes)
                                                                 : freeDiskBytes(nullptr, &freeBytes);
    // Goes ahead without asking when the space is unknown, is at least 15 * 2^30 bytes, the
    // question was already put, or this is not the main thread. The flag stays clear in the other
    // cases, so a later call can still ask.
    if (!known || freeBytes >= kRecommendedFreeBytes || *askedFlag || !isMainThread()) {
        return true;
    }
    *askedFlag = true;
    return askWithCaption(UiBoxKind::OkCancel, kQuestionCaptionId,
                          u"15 GB of free disk space is recommended for Zelling multiple instruments, to "
                          u"prevent your system becoming unstable.\n\nPlease free up disk space and click OK "
                          u"if you would like to proceed, otherwise Cancel.",
                          0) == kAnswerOk;
}

// Always selects the four main stems, whatever kinds are ticked in the settings; only GPU use and
// quality come from there.
uint32_t defaultFourStemOptions(bool saveStems) {
    uint32_t word = kFourStemPreset;
    if (gpuAvailable() && settings().useGpu) {
        word |= kOptionUseGpu;
    }
    if (saveStems) {
        word |= kOptionStemsOnly;
    }
    word |= static_cast<uint32_t>(std::max(settings().speedQualityChoice, 0)) << kOptionQualityShift;
    // The four-stem pass bits are added in mode 1 only; modes 0 and 2 leave the word without them.
    if (*gEngineChoice == kModeMultiple) {
        word |= kOptionFourStemToMake | kOptionMultiple;
    }
    return word;
}

bool traktorSeparationPreset(bool* sendBackOut) {
    const int32_t answer = askWithCaption(
        UiBoxKind::Question, kProgramCaptionId,
        u"Would you like to clean-up or edit the stems in Zelt before sending to Traktor?", 0);
    *sendBackOut = answer != kAnswerYes;
    // From here the mode lives in the Traktor variable, so the user's stored choice is not
    // overwritten. The pointer keeps this target after the function returns.
    gEngineChoice = &gTraktorEngineChoice;
    gTraktorEngineChoice = kModeMultiple;
    gSingleInstrumentOnly = false;
    clampQuality();
    defaultEngineVersion();
    if (gpuAvailable()) {
        settings().useGpu = true;
        settings().speedQualityChoice = 0;
    }
    gSeparationStart = -1.0f;
    gSeparationEnd = -1.0f;
    settings().downmixToMono = false;
    // Asked last, so the preset is already in force when the user cancels; the false result only
    // tells the caller not to proceed.
    const bool proceed = askDiskSpaceForMultiple(&gTraktorDiskQuestionAsked);
    loadFrameCurveFile(nullptr);
    return proceed;
}

// Switches to single mode with the mode held in the caller's variable. That variable must have
// static or equally long life, because gEngineChoice keeps its address after the return.
void presetSingleInstrument(int32_t* choice) {
    gEngineChoice = choice;
    *choice = kModeSingle;
    gSingleInstrumentOnly = true;
    clampQuality();
    defaultEngineVersion();
    gSeparationStart = -1.0f;
    gSeparationEnd = -1.0f;
    settings().downmixToMono = false;
    loadFrameCurveFile(nullptr);
}

namespace {

uint16_t singleInstrumentPreset(int32_t* choice) {
    presetSingleInstrument(choice);
    return 0xFF01;
}

}  // namespace

// A and B differ only in the variable that holds the mode, so each caller has its own and neither
// touches the stored choice.
uint16_t singleInstrumentPresetA() { return singleInstrumentPreset(&gPresetEngineChoiceA); }
uint16_t singleInstrumentPresetB() { return singleInstrumentPreset(&gPresetEngineChoiceB); }

// Puts this file's globals back to their starting values, which also lets the once-per-run
// questions appear again. The settings records are not reset, so shownHqMessage keeps its value.
void resetSeparationOptionsState() {
    gOptionsDialogOpen = false;
    gSingleInstrumentOnly = false;
    gEngineChoice = &gSeparationOptions.engineChoice;
    gSeparationStart = -1.0f;
    gSeparationEnd = -1.0f;
    gPresetEngineChoiceA = 0;
    gPresetEngineChoiceB = 0;
    gTraktorEngineChoice = 1;
    gLowMemoryMessageShown = false;
    gTraktorDiskQuestionAsked = false;
}

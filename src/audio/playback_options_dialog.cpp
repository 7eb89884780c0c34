// The "Playback Device and Options" dialog as a model run through the
// UiHost: the output device (the default output or a JACK server), the
// driver's information panel, the playback sample rate and the Zels and
// Stems folders. The device applies on OK or a double click; the folders are
// stored in the status file at once, and Cancel writes the restored ones.
#include <algorithm>

#include "audio/audio_internal.h"
#include "audio/playback_internal.h"
#include "document/document.h"

namespace {

// Sample rates offered after "Same as Source".
constexpr int32_t kRateChoices[] = {0, 44100, 48000};
// Parallel to kRateChoices: the selected list index is used directly as the index of the rate.
constexpr const char16_t* kRateNames[] = {u"Same as Source", u"44,100 Hz", u"48,000 Hz"};
// A rate added without its name, or the reverse, would shift that pairing, so it fails to compile.
static_assert(std::size(kRateChoices) == std::size(kRateNames));
constexpr const char16_t* kPanelButtonText = u"&JACK Panel...";
constexpr const char16_t* kZelsBusyText = u"Sorry, the Zels folder cannot be changed whilst Zelling.";

// The labels and group boxes, which no command names.
constexpr int32_t kDeviceGroupId = -1;
// These ids must not be 0, which the layout table uses for the dialog itself.
constexpr int32_t kSampleRateLabelId = -2;
constexpr int32_t kFoldersGroupId = -3;
constexpr int32_t kZelsLabelId = -4;
constexpr int32_t kStemsLabelId = -5;

// Where the controls sit, in dialog units: the client area first (id 0).
struct ControlPlace {
    int32_t id;
    DialogRect place;
};
// Each entry with an id other than 0 needs a control added in initialise(), which uses the
// looked-up control without a null test.
constexpr ControlPlace kPlaybackOptionsLayout[] = {
    {0, {0, 0, 221, 250}},
    {kDeviceGroupId, {7, 5, 207, 130}},
    {kDeviceListId, {16, 19, 189, 74}},
    {kPanelButtonId, {135, 97, 70, 14}},
    {kSampleRateLabelId, {16, 117, 54, 9}},
    {kSampleRateListId, {74, 115, 131, 13}},
    {kFoldersGroupId, {7, 142, 207, 76}},
    {kZelsLabelId, {16, 160, 26, 9}},
    {kZelsFolderEditId, {46, 158, 134, 13}},
    {kZelsFolderButtonId, {184, 158, 21, 13}},
    {kStemsLabelId, {16, 186, 26, 9}},
    {kStemsFolderEditId, {46, 184, 134, 13}},
    {kStemsFolderButtonId, {184, 184, 21, 13}},
    {kCancelButtonId, {110, 228, 50, 14}},
    {kOkButtonId, {164, 228, 50, 14}},
};

// A hook that is not set counts as no separation running.
bool separationRunning() {
    return gTransportHooks.countSeparatorProcesses != nullptr && gTransportHooks.countSeparatorProcesses() > 0;
}

// Cuts the path to kMaxPath - 1 characters and always terminates it, so the target must hold
// kMaxPath characters.
void copyFolder(char16_t* target, const std::u16string& folder) {
    const size_t count = std::min(folder.size(), static_cast<size_t>(kMaxPath - 1));
    std::copy_n(folder.data(), count, target);
    target[count] = 0;
}

// initialise() builds the controls from the current settings and command() acts on them by id.
// Folder choices go straight into the globals, so the dialog keeps copies for Cancel, while the
// sample rate is read from its list on OK.
class PlaybackOptionsDialog : public DialogModel {
public:
    void initialise() override {
        resourceId = kPlaybackOptionsDialogId;
        caption = u"Playback Device and Options";
        addControl(kDeviceGroupId, DialogControlKind::GroupBox, u"Playback Device and Options");
        DialogControl& devices = addControl(kDeviceListId, DialogControlKind::ListBox, u"");
        // The default output is item 0 and the drivers follow, so a selected index above 0 means a
        // driver throughout this class.
        devices.items.push_back(kDefaultOutputName);
        for (const std::u16string& name : listAsioDrivers()) {
            devices.items.push_back(name);
        }
        devices.selectedItem = 0;
        // Starts after the default output and ignores case. A stored name that is no longer listed
        // leaves the default selected, and OK then stores that choice.
        for (size_t i = 1; i < devices.items.size(); ++i) {
            if (compareNoCase(devices.items[i].c_str(), gAsioDriverName) == 0) {
                devices.selectedItem = static_cast<int32_t>(i);
                break;
            }
        }
        devices.text = devices.items[static_cast<size_t>(devices.selectedItem)];
        addControl(kPanelButtonId, DialogControlKind::Button, kPanelButtonText).enabled = devices.selectedItem > 0;
        addControl(kSampleRateLabelId, DialogControlKind::Static, u"Sample Rate").alignRight = true;
        DialogControl& rates = addControl(kSampleRateListId, DialogControlKind::DropDownList, u"");
        rates.items.assign(std::begin(kRateNames), std::end(kRateNames));
        rates.selectedItem = 0;
        // Index 0 is the fallback: a stored rate outside the table, such as 96000, shows as the
        // source rate, and OK then stores 0.
        for (size_t i = 1; i < std::size(kRateChoices); ++i) {
            if (gAudioSettings.playbackSampleRateChoice == kRateChoices[i]) {
                rates.selectedItem = static_cast<int32_t>(i);
            }
        }
        rates.text = rates.items[static_cast<size_t>(rates.selectedItem)];
        addControl(kFoldersGroupId, DialogControlKind::GroupBox, u"Output Folders");
        addControl(kZelsLabelId, DialogControlKind::Static, u"Zels").alignRight = true;
        addControl(kZelsFolderEditId, DialogControlKind::Edit, gZelsFolder).enabled = false;
        addControl(kZelsFolderButtonId, DialogControlKind::Button, u"...");
        addControl(kStemsLabelId, DialogControlKind::Static, u"Stems").alignRight = true;
        addControl(kStemsFolderEditId, DialogControlKind::Edit, gStatusValues.stemsFolder).enabled = false;
        addControl(kStemsFolderButtonId, DialogControlKind::Button, u"...");
        addControl(kCancelButtonId, DialogControlKind::Button, u"&Cancel").isCancel = true;
        addControl(kOkButtonId, DialogControlKind::Button, u"&OK").isDefault = true;
        // Runs after the controls have been added, because it looks them up by id.
        for (const ControlPlace& entry : kPlaybackOptionsLayout) {
            if (entry.id == 0) {
                place = entry.place;
            } else {
                control(entry.id)->place = entry.place;
            }
        }
        // Taken before a folder button can change the globals; Cancel copies these back.
        mSavedZels = gZelsFolder;
        mSavedStems = gStatusValues.stemsFolder;
    }

    void command(int32_t id) override {
        switch (id) {
            case kDeviceListId:
                control(kPanelButtonId)->enabled = selectedDevice() > 0;
                break;
            // Applies the device and ends like OK, but leaves the sample rate choice as stored.
            case kDeviceListDoubleClick:
                applyDevice();
                end(1);
                break;
            case kOkButtonId:
            case kDialogOk: {
                applyDevice();
                // Index 2 stores 48000; no selection or an index outside the table stores 0.
                const int32_t rate = control(kSampleRateListId)->selectedItem;
                gAudioSettings.playbackSampleRateChoice =
                    rate > 0 && rate < static_cast<int32_t>(std::size(kRateChoices)) ? kRateChoices[rate] : 0;
                end(1);
                break;
            }
            case kPanelButtonId:
                if (selectedDevice() > 0) {
                    // The panel call takes no name, so the selected driver has to be in the shared
                    // setting first.
                    setDriverName(selectedText());
                    showAsioControlPanel();
                }
                break;
            case kZelsFolderButtonId: chooseZelsFolder(); break;
            case kStemsFolderButtonId: chooseStemsFolder(); break;
            case kCancelButtonId:
            case kDialogCancel:
                reloadDriver();
                copyFolder(gZelsFolder, mSavedZels);
                copyFolder(gStatusValues.stemsFolder, mSavedStems);
                // The status file had the chosen folders: it gets the restored ones.
                (void)writeStatusFile();
                end(0);
                break;
            default: break;
        }
    }

    // Reloads the driver and ends with 0 like Cancel, but leaves the folders as they stand.
    void close() override {
        reloadDriver();
        end(0);
    }

private:
    int32_t selectedDevice() const { return control(kDeviceListId)->selectedItem; }
    // No selection, a negative index, reads item 0, which initialise() always adds.
    std::u16string selectedText() const {
        const DialogControl* devices = control(kDeviceListId);
        return devices->items[static_cast<size_t>(std::max(devices->selectedItem, 0))];
    }
    // Writes into the audio settings through the alias and cuts the name to fit its terminator.
    static void setDriverName(const std::u16string& name) {
        const size_t count = std::min(name.size(), static_cast<size_t>(kMaxAudioDeviceName - 1));
        std::copy_n(name.data(), count, gAsioDriverName);
        gAsioDriverName[count] = 0;
    }
    // Releases the old driver before selecting again; applyDevice() sets the name first, so that
    // the selection follows it.
    static void reloadDriver() {
        releaseAsioDriver();
        selectAsioDriver();
    }
    void applyDevice() {
        // The default output is stored as an empty name, which open() recognises by its first
        // character.
        setDriverName(selectedDevice() > 0 ? selectedText() : std::u16string());
        reloadDriver();
    }
    // The folder must not change while a separation runs, so a running one refuses the choice
    // before the chooser opens.
    void chooseZelsFolder() {
        if (separationRunning()) {
            showMessageBox(0, kZelsBusyText);
            return;
        }
        const std::optional<std::u16string> folder = uiHost().chooseFolder(u"Select Folder To Save Zels", gZelsFolder);
        if (!folder) {
            return;
        }
        // Tested again because a separation may have started while the chooser was open.
        if (separationRunning()) {
            showMessageBox(0, kZelsBusyText);
            return;
        }
        copyFolder(gZelsFolder, *folder);
        // Reads the stored folder back, so the box shows the path as it was cut to fit.
        control(kZelsFolderEditId)->text = gZelsFolder;
        (void)writeStatusFile();
    }
    // Has no test for a running separation; a dismissed chooser leaves the folder and status file
    // unchanged.
    void chooseStemsFolder() {
        const std::optional<std::u16string> folder =
            uiHost().chooseFolder(u"Select Folder To Save Stems", gStatusValues.stemsFolder);
        if (!folder) {
            return;
        }
        copyFolder(gStatusValues.stemsFolder, *folder);
        control(kStemsFolderEditId)->text = gStatusValues.stemsFolder;
        (void)writeStatusFile();
    }

    // Full strings rather than pointers, since the global arrays they came from are overwritten.
    std::u16string mSavedZels;
    std::u16string mSavedStems;
};

}  // namespace

// The caller owns the model and runs it; the function below runs one on the stack instead.
std::unique_ptr<DialogModel> makePlaybackOptionsDialog() {
    return std::make_unique<PlaybackOptionsDialog>();
}

// The dialog ends itself with 1 after OK or a double click and with 0 after Cancel or closing.
int32_t showPlaybackOptionsDialog() {
    PlaybackOptionsDialog dialog;
    return uiHost().runDialog(dialog);
}

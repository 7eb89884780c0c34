// The layer commands of the current document: new, rename, colour, height,
// playback visuals, type defaults, duplicate, delete, stems; their prompts
// and the colour dialog. The Layers panel and the layer context menus reach
// them through gLayerCommandHooks. Main thread.
#include "app/layer_commands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/layer_types.h"
#include "app/app_internal.h"
#include "document/audio_groups.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "platform/platform.h"
#include "editing/effect_creation.h"
#include "document/effect_instances.h"
#include "ui/layers_panel.h"
#include "ui/panels.h"
#include "utils/utils.h"
#include "view/editor_input.h"
#include "view/note_drawing.h"
#include "view/view.h"

namespace {

constexpr int32_t kMaxNameLength = 127;
constexpr int32_t kCustomColourCount = 16;
constexpr char16_t kNameLengthMessage[] = u"Please enter a name between 1 and 127 characters long";
constexpr char16_t kLayerExistsMessage[] = u"That layer already exists.";

// Filled by chooseLayerColour before the first dialog opens; ColourDialog reads it for the
// swatches and for the colour a swatch click picks.
int32_t gCustomColours[kCustomColourCount];
bool gCustomColoursSet = false;

int32_t currentTrack() { return resolveTrack(-1); }

// A null text counts as length 0, so askName treats it like an empty one.
size_t textLength(const char16_t* text) {
    size_t n = 0;
    while (text != nullptr && text[n] != 0) {
        ++n;
    }
    return n;
}

// An exact comparison in which case matters. Neither pointer may be null, because a string view
// cannot be built from one.
bool sameText(const char16_t* a, const char16_t* b) { return std::u16string_view(a) == std::u16string_view(b); }

// Writes at most kNameLength units with the terminator, cutting longer text; out must have room
// for that many.
void copyName(char16_t* out, const char16_t* text) {
    size_t i = 0;
    for (; text[i] != 0 && i < static_cast<size_t>(kNameLength - 1); ++i) {
        out[i] = text[i];
    }
    out[i] = 0;
}

// With no document (a negative track) no name is taken. Compares the names of the layers, which
// may differ from those in gLayerTypes after a rename.
bool documentHasLayerNamed(const char16_t* name, int32_t track) {
    if (track < 0) {
        return false;
    }
    const TrackRecord& t = gTracks[track];
    for (uint32_t i = 0; i < t.layerCount; ++i) {
        if (sameText(t.layers[i].name, name)) {
            return true;
        }
    }
    return false;
}

// The slot counts only if its id really is the type asked for, the same test documentLayer makes.
bool documentUsesType(uint16_t type, int32_t track) {
    return track >= 0 && layerSlotById(type, track) != nullptr && layerSlotById(type, track)->id == type;
}

// A result other than nullptr also proves that type is below kMaxLayerTypes, so callers may then
// index gLayerTypes with it. The pointer leads into the track's own layer array; several commands
// look it up again after a prompt or an undo point.
LayerEntry* documentLayer(uint16_t type) {
    const int32_t track = currentTrack();
    if (track < 0 || type >= kMaxLayerTypes) {
        return nullptr;
    }
    LayerEntry* layer = layerSlotById(type, track);
    return layer != nullptr && layer->id == type ? layer : nullptr;
}

void refreshPanels() { requestInstrumentsPanelRebuild(); }

void dropNoteDrawings() { invalidateNoteRenders(-1, false); }

void saveUndo() { (void)saveUndoPoint(nullptr, false, -1, false, false); }

void markModified() { markDocumentModified(false, -1); }

// The first type named exactly so that the document does not use; 0xFFFF none.
uint16_t unusedTypeNamed(const char16_t* name, int32_t track) {
    // Slots without a name are free and are skipped, so an empty name never matches one.
    for (int32_t type = 0; type < kMaxLayerTypes; ++type) {
        if (gLayerTypes[type].name[0] != 0 && sameText(gLayerTypes[type].name, name) &&
            !documentUsesType(static_cast<uint16_t>(type), track)) {
            return static_cast<uint16_t>(type);
        }
    }
    return 0xFFFF;
}

// A new user type in the first free slot from 128, filled for a new layer.
uint16_t makeUserType(const char16_t* name) {
    for (int32_t type = kBuiltinLayerTypes; type < kMaxLayerTypes; ++type) {
        LayerTypeEntry& entry = gLayerTypes[type];
        if (entry.name[0] != 0) {
            continue;
        }
        // The undo point is saved only once a free slot is found, so a full table returns 0xFFFF
        // without one. It comes before the name is written, which is what marks the slot as taken.
        saveUndo();
        copyName(entry.name, name);
        entry.colour = randomLayerColour();
        entry.size = kDefaultLayerTypeSize;
        entry.options = 0;
        entry.flags = layerTypePercussionClass(static_cast<uint32_t>(type));
        entry.input = 0;
        // Frees whatever lists the slot still holds and passes the counts along with them, so the
        // new type does not take over the effects of an earlier one.
        freeEffectInstanceList(&entry.effects, nullptr, &entry.effectCount, &entry.effectCapacity);
        freeEffectInstanceList(&entry.inputEffects, nullptr, &entry.inputEffectCount, &entry.inputEffectCapacity);
        return static_cast<uint16_t>(type);
    }
    return 0xFFFF;
}

void checkFreeSlot() { checkFreeTargetSlot(); }

// Asks until the answer meets the rules; nullptr when cancelled.
const char16_t* askName(const char16_t* prompt, const char16_t* initial, bool refuseTaken, int32_t keepType) {
    // Holds its own copy of the text, because a refused answer is offered again for correction in
    // the next round.
    std::u16string offered = initial;
    for (;;) {
        const char16_t* text = promptForText(prompt, offered.c_str(), nullptr, nullptr, 0);
        if (text == nullptr) {
            return nullptr;
        }
        const size_t length = textLength(text);
        if (length < 1 || length > static_cast<size_t>(kMaxNameLength)) {
            showMessageBox(0, kNameLengthMessage);
            offered = text;
            continue;
        }
        // Keeping the type's own name is accepted before the test for taken names, which could
        // otherwise refuse it. A keepType of -1 turns this off.
        if (keepType >= 0 && keepType < kMaxLayerTypes && sameText(text, gLayerTypes[keepType].name)) {
            return text;
        }
        if (refuseTaken && documentHasLayerNamed(text, currentTrack())) {
            showMessageBox(0, kLayerExistsMessage);
            offered = text;
            continue;
        }
        return text;
    }
}

bool isBuiltInWithName(uint16_t type) {
    return type < kBuiltinLayerTypes && gLayerTypes[type].name[0] != 0;
}

// The notes of list 0 whose body belongs to a type.
std::vector<uint32_t> notesOfLayer(uint16_t type, int32_t track) {
    // Collects indices into noteLists[0], not pointers, so they hold only until that list is
    // sorted or loses notes. A note belongs to a layer by the type in slot 0 of its body; notes
    // without a body are skipped.
    std::vector<uint32_t> notes;
    if (track < 0) {
        return notes;
    }
    const NoteList& list = gTracks[track].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteBody* body = list.notes[i].body;
        if (body != nullptr && body->layerTypeSlots[0].type == type) {
            notes.push_back(i);
        }
    }
    return notes;
}

void refreshAfterDelete() {
    // The audio side may not have installed these hooks, so each is tested before its call.
    if (gZelAudioHooks.bindInputsToLayers != nullptr) {
        gZelAudioHooks.bindInputsToLayers();
    }
    if (gZelAudioHooks.resetLayerInputControllers != nullptr) {
        gZelAudioHooks.resetLayerInputControllers(255);
    }
    refreshPanels();
    requestEffectPanelsRebuild();
    markModified();
}

// The colour dialog: 16 custom colours and red, green and blue of the
// chosen colour.
constexpr int32_t kColourDialog = 1500;
constexpr int32_t kColourRed = 1501;
constexpr int32_t kColourGreen = 1502;
constexpr int32_t kColourBlue = 1503;
// The swatches take 16 ids in a row, 1510 to 1525; command subtracts the first to get the index
// into gCustomColours.
constexpr int32_t kColourCustomFirst = 1510;
constexpr int32_t kColourOk = 1;
constexpr int32_t kColourCancel = 2;

struct ColourPlace {
    int32_t id;
    DialogRect place;
};
// Id 0 stands for the dialog itself; the other entries place the control with that id. The
// swatches are placed by calculation in the constructor.
constexpr ColourPlace kColourLayout[] = {
    {0, {0, 0, 220, 120}},
    {kColourRed, {150, 10, 60, 14}},   {kColourGreen, {150, 30, 60, 14}}, {kColourBlue, {150, 50, 60, 14}},
    {kColourCancel, {104, 100, 50, 14}}, {kColourOk, {160, 100, 50, 14}},
};

// Edits one colour through three sliders. Red is the lowest byte, then green, then blue: 0x0080FF
// gives red 255, green 128, blue 0. The caller reads colour() after runDialog returns kColourOk.
class ColourDialog : public DialogModel {
public:
    explicit ColourDialog(int32_t colour) : mColour(colour) {
        resourceId = kColourDialog;
        caption = u"Color";
        addSlider(kColourRed, u"Red", colour & 0xFF);
        addSlider(kColourGreen, u"Green", (colour >> 8) & 0xFF);
        addSlider(kColourBlue, u"Blue", (colour >> 16) & 0xFF);
        for (int32_t i = 0; i < kCustomColourCount; ++i) {
            DialogControl& swatch = addControl(kColourCustomFirst + i, DialogControlKind::Button, u"");
            swatch.value = gCustomColours[i];
            // Eight swatches to a row, 16 units apart: number 9 is column 1 of row 1 and sits at
            // 26, 26.
            swatch.place = DialogRect{10 + (i % 8) * 16, 10 + (i / 8) * 16, 14, 14};
        }
        addControl(kColourCancel, DialogControlKind::Button, u"Cancel").isCancel = true;
        addControl(kColourOk, DialogControlKind::Button, u"OK").isDefault = true;
        // Runs after the controls are added, since control(id) can only find those that exist.
        for (const ColourPlace& entry : kColourLayout) {
            if (entry.id == 0) {
                place = entry.place;
            } else if (DialogControl* c = control(entry.id)) {
                c->place = entry.place;
            }
        }
    }

    // mColour changes on OK alone. Cancel ends with 0, not with its own id; chooseLayerColour only
    // tests for kColourOk.
    void command(int32_t id) override {
        if (id == kColourOk) {
            mColour = channel(kColourRed) | (channel(kColourGreen) << 8) | (channel(kColourBlue) << 16);
            end(kColourOk);
        } else if (id == kColourCancel) {
            end(0);
        } else if (id >= kColourCustomFirst && id < kColourCustomFirst + kCustomColourCount) {
            // A swatch only moves the sliders; the colour is taken from them when OK is pressed.
            const int32_t chosen = gCustomColours[id - kColourCustomFirst];
            control(kColourRed)->value = chosen & 0xFF;
            control(kColourGreen)->value = (chosen >> 8) & 0xFF;
            control(kColourBlue)->value = (chosen >> 16) & 0xFF;
        }
    }

    int32_t colour() const { return mColour; }

private:
    void addSlider(int32_t id, const char16_t* name, int32_t value) {
        DialogControl& slider = addControl(id, DialogControlKind::Slider, name);
        slider.minimum = 0;
        slider.maximum = 255;
        slider.value = value;
    }
    // Clamped so that a value outside 0 to 255 cannot spill into the neighbouring channel when the
    // three are shifted together.
    int32_t channel(int32_t id) const { return std::clamp(control(id)->value, 0, 255); }

    int32_t mColour;
};

}  // namespace

void (*gLayerNotesDelete)() = nullptr;

// Returns base itself when it is free, else the first free numbered form: with "Drums" taken it
// tries "Drums (2)", then "Drums (3)". If all numbers up to 1023 are taken, base comes back
// although it is in use.
std::u16string uniqueLayerName(const char16_t* base) {
    const int32_t track = currentTrack();
    if (!documentHasLayerNamed(base, track)) {
        return base;
    }
    for (int32_t n = 2; n <= 1023; ++n) {
        char16_t text[kNameLength];
        (void)formatWide(text, kNameLength, u"%s (%d)", base, n);
        if (!documentHasLayerNamed(text, track)) {
            return text;
        }
    }
    return base;
}

// A type of 0 or more means a rename: the default text is offered unchanged and the type's own
// name is accepted. A negative type means a new name, so the offer is first made unique.
const char16_t* promptLayerName(const char16_t* prompt, const char16_t* defaultText, int32_t type, bool check) {
    const std::u16string offered = type >= 0 ? std::u16string(defaultText != nullptr ? defaultText : u"")
                                             : uniqueLayerName(defaultText != nullptr ? defaultText : u"New Layer");
    return askName(prompt, offered.c_str(), check, type);
}

// Returns the type of the new layer, or -1 when the prompt was cancelled, no type slot was free or
// the layer could not be added. A name passed in skips the prompt and with it the length check of
// askName.
int32_t promptNewLayer(const char16_t* name, bool remember) {
    std::u16string chosen;
    if (name == nullptr) {
        const std::u16string offered = uniqueLayerName(u"New Layer");
        const char16_t* text = askName(u"Enter name for new layer:", offered.c_str(), false, -1);
        if (text == nullptr) {
            return -1;
        }
        chosen = text;
    } else {
        chosen = name;
    }
    const int32_t track = currentTrack();
    // A type of that name which the document does not use yet is taken before a new one is made,
    // so the layer gets its stored settings. Without a document the search is skipped.
    uint16_t type = track >= 0 ? unusedTypeNamed(chosen.c_str(), track) : 0xFFFF;
    if (type == 0xFFFF) {
        type = makeUserType(chosen.c_str());
        if (type == 0xFFFF) {
            return -1;
        }
    }
    if (!addLayerOfType(type, false, track, -1, true)) {
        return -1;
    }
    if (remember) {
        rememberRecentLayerType(type);
    }
    checkFreeSlot();
    setLayerMarkById(type);
    refreshPanels();
    markModified();
    return type;
}

// Changes the layer's name in the document, never the name in gLayerTypes. If the new name is that
// of another type the document does not use, the layer and its notes move to that type.
void renameLayer(uint16_t type) {
    if (type == 0xFFFF) {
        showMessageBox(0, u"This layer cannot be renamed.");
        return;
    }
    LayerEntry* layer = documentLayer(type);
    if (layer == nullptr) {
        return;
    }
    // Copied because the layer's own name is overwritten below, and the old text is needed for the
    // prompt and the comparison.
    const std::u16string old = layer->name;
    const char16_t* text = promptLayerName(u"Enter new name for Layer:", old.c_str(), type, false);
    if (text == nullptr || sameText(text, old.c_str())) {
        return;
    }
    const std::u16string name = text;
    saveUndo();
    const int32_t track = currentTrack();
    // Looked up again, since the pointer was taken before the prompt and the undo point.
    layer = documentLayer(type);
    if (layer == nullptr) {
        return;
    }
    copyName(layer->name, name.c_str());
    // The layer's present type cannot come back here, because the document uses it. Example: a
    // layer of type 130 renamed to the name of unused type 5 gets id 5 with the colour, size and
    // options of that type.
    const uint16_t other = unusedTypeNamed(name.c_str(), track);
    if (other != 0xFFFF) {
        TrackDataLock lock;
        layer->id = other;
        layer->colour = gLayerTypes[other].colour;
        layer->size = gLayerTypes[other].size;
        layer->options = gLayerTypes[other].options;
        NoteList& list = gTracks[track].noteLists[0];
        // Notes find their layer by type id, so they change under the same lock as the layer's id;
        // a note left with the old id would belong to no layer.
        for (uint32_t i = 0; i < list.count; ++i) {
            NoteBody* body = list.notes[i].body;
            if (body != nullptr && body->layerTypeSlots[0].type == type) {
                body->layerTypeSlots[0].type = other;
            }
        }
    }
    dropNoteDrawings();
    checkFreeSlot();
    refreshPanels();
    markModified();
}

// Pass undo as false when the caller keeps its own undo point. The top byte is cut off, so
// 0xFF336699 is stored as 0x336699. The refreshes run even if the layer is not found.
void setLayerColour(uint16_t type, int32_t colour, bool undo) {
    if (undo) {
        saveUndo();
    }
    if (LayerEntry* layer = documentLayer(type)) {
        layer->colour = colour & 0xFFFFFF;
    }
    refreshAudioGroups(currentTrack(), false);
    dropNoteDrawings();
    refreshPanels();
    relayoutSidePanels();
    requestEffectPanelsRebuild();
    markModified();
}

void chooseLayerColour(uint16_t type) {
    if (documentLayer(type) == nullptr) {
        return;
    }
    // The swatches are seeded once per run, from the default colours of types 1 to 16; type 0 is
    // left out.
    if (!gCustomColoursSet) {
        for (int32_t i = 0; i < kCustomColourCount; ++i) {
            gCustomColours[i] = defaultLayerTypeColour(static_cast<uint32_t>(i + 1));
        }
        gCustomColoursSet = true;
    }
    ColourDialog dialog(layerColour(type));
    if (uiHost().runDialog(dialog) != kColourOk) {
        return;
    }
    setLayerColour(type, dialog.colour(), true);
}

// Takes plain digits only: signs, spaces and empty text are refused, while leading zeros pass, so
// "007" gives 7. On false, value is left untouched.
bool parseLayerHeight(const char16_t* text, int32_t* value) {
    if (text == nullptr || text[0] == 0) {
        return false;
    }
    int32_t result = 0;
    for (const char16_t* p = text; *p != 0; ++p) {
        if (*p < u'0' || *p > u'9') {
            return false;
        }
        result = result * 10 + (*p - u'0');
        // Tested after each digit: "100" goes 1, 10, 100 and passes, while "1000" is refused at
        // its fourth digit.
        if (result > 100) {
            return false;   // stops before any overflow
        }
    }
    if (result < 1) {
        return false;
    }
    *value = result;
    return true;
}

void changeLayerHeight(uint16_t type) {
    LayerEntry* layer = documentLayer(type);
    if (layer == nullptr) {
        return;
    }
    // The offer is the layer's own size if it has one, else the size of its type, else 6.
    const int32_t current = layer->size > 0 ? layer->size : gLayerTypes[type].size > 0 ? gLayerTypes[type].size : 6;
    char16_t offered[16];
    (void)formatWide(offered, 16, u"%d", current);
    std::u16string text = offered;
    int32_t value = 0;
    for (;;) {
        const char16_t* answer = promptForText(u"Enter a size between 1 and 100:", text.c_str(), nullptr, nullptr, 0);
        if (answer == nullptr) {
            return;
        }
        if (parseLayerHeight(answer, &value)) {
            break;
        }
        // The refused answer is copied before the message box opens and is offered again in the
        // next round.
        text = answer;
        showMessageBox(0, u"Please enter a value between 1 and 100");
    }
    saveUndo();
    // The prompt and the undo point lie between this and the first lookup, so the layer is fetched
    // afresh and may be gone.
    if ((layer = documentLayer(type)) != nullptr) {
        layer->size = value;
    }
    markModified();
}

void toggleLayerPlaybackVisuals(uint16_t type) {
    LayerEntry* layer = documentLayer(type);
    if (layer == nullptr) {
        return;
    }
    saveUndo();
    // Bit 0 of options is the playback visuals switch; the exclusive or flips it and leaves the
    // other bits alone.
    layer->options ^= 1;
    markModified();
}

// Copies the current document's layer into its built-in type and writes the table to disk. The
// table, the file and the effect lists must agree at the end, so the old entry is kept until the
// write succeeds.
void setLayerTypeDefaults(uint16_t type) {
    if (!isBuiltInWithName(type)) {
        return;
    }
    const std::u16string question = formatWideString(
        u"This will update the name, color, size, playback visuals and recording sounds/effects used for %s in "
        u"new zels.\n\nAre you sure you wish to do this?",
        gLayerTypes[type].name);
    if (askYesNo(question.c_str(), 0, true) != kYes) {
        return;
    }
    LayerEntry* layer = documentLayer(type);
    if (layer == nullptr) {
        return;
    }
    // A plain copy of the struct: kept and the entry point at the same effect lists, so these may
    // be freed through only one of them.
    LayerTypeEntry kept = gLayerTypes[type];
    LayerTypeEntry& entry = gLayerTypes[type];
    copyName(entry.name, layer->name);
    entry.colour = layer->colour;
    entry.size = layer->size;
    entry.options = layer->options;
    entry.input = layer->input;
    // The effect lists are replaced only once the file holds the new values.
    EffectInstance* effects = nullptr;
    EffectInstance* inputEffects = nullptr;
    uint16_t effectCount = 0, effectCapacity = 0, inputCount = 0, inputCapacity = 0;
    // The second list is copied only if the first succeeded. Both are built in local variables, so
    // a failure here has not touched the entry's lists.
    const bool copied = addEffectInstances(layer->effects, layer->effectCount, &effects, nullptr, &effectCount,
                                           &effectCapacity, kAddEffectsReplace, false, -1.0f, -1.0f) &&
                        addEffectInstances(layer->inputEffects, layer->inputEffectCount, &inputEffects, nullptr,
                                           &inputCount, &inputCapacity, kAddEffectsReplace, false, -1.0f, -1.0f);
    // The old lists are not freed when the new ones go in; kept still holds them for the way back.
    if (copied) {
        entry.effects = effects;
        entry.effectCount = effectCount;
        entry.effectCapacity = effectCapacity;
        entry.inputEffects = inputEffects;
        entry.inputEffectCount = inputCount;
        entry.inputEffectCapacity = inputCapacity;
    }
    // The entry already holds the new values here, because writeInstrumentsFile is given no data
    // and writes from the table.
    if (!copied || !writeInstrumentsFile(false)) {
        // The old defaults stay: the table goes back to what the file holds.
        if (copied) {
            freeEffectInstanceList(&entry.effects, nullptr, &entry.effectCount, &entry.effectCapacity);
            freeEffectInstanceList(&entry.inputEffects, nullptr, &entry.inputEffectCount, &entry.inputEffectCapacity);
        } else {
            // The entry never received these lists, so whatever part was built is freed through
            // the local variables.
            freeEffectInstanceList(&effects, nullptr, &effectCount, &effectCapacity);
            freeEffectInstanceList(&inputEffects, nullptr, &inputCount, &inputCapacity);
        }
        // Puts the old values back together with the old effect pointers, which were not freed on
        // this path.
        gLayerTypes[type] = kept;
        showMessageBox(0, u"The layer defaults could not be saved: Instruments.dat could not be written.");
        return;
    }
    // The file now holds the new defaults, so the old lists are let go. The counts are passed as
    // null because kept ends with the function.
    freeEffectInstanceList(&kept.effects, nullptr, nullptr, nullptr);
    freeEffectInstanceList(&kept.inputEffects, nullptr, nullptr, nullptr);
}

void resetLayerTypeDefaults(uint16_t type) {
    if (!isBuiltInWithName(type)) {
        return;
    }
    const std::u16string question = formatWideString(
        u"This will reset to default values, the name, color, size, playback visuals and recording "
        u"sounds/effects used for %s.\n\nAre you sure you wish to do this?",
        gLayerTypes[type].name);
    if (askYesNo(question.c_str(), 0, true) != kYes) {
        return;
    }
    LayerEntry* layer = documentLayer(type);
    if (layer == nullptr) {
        return;
    }
    LayerTypeEntry& entry = gLayerTypes[type];
    // Keeps the old values and the only remaining pointers to the old effect lists, which the
    // entry drops before the write.
    const LayerTypeEntry keptEntry = entry;
    // Written first with the new values; on a failure nothing changes.
    const int32_t percussion = layerTypePercussionClass(type);
    entry.size = kDefaultLayerTypeSize;
    entry.options = 0;
    // Clears bits 16 and 17 and puts the type's percussion class in their place. With flags
    // 0x20005 and a class of 0x10000 the result is 0x10005.
    entry.flags = (entry.flags & ~0x30000) | percussion;
    entry.effects = nullptr;
    entry.effectCount = 0;
    entry.effectCapacity = 0;
    entry.inputEffects = nullptr;
    entry.inputEffectCount = 0;
    entry.inputEffectCapacity = 0;
    if (!writeInstrumentsFile(false)) {
        entry = keptEntry;
        showMessageBox(0, u"The layer defaults could not be reset: Instruments.dat could not be written.");
        return;
    }
    // keptEntry is const and the freeing call wants the address of a pointer it can change, hence
    // these two local copies.
    EffectInstance* oldEffects = keptEntry.effects;
    EffectInstance* oldInput = keptEntry.inputEffects;
    freeEffectInstanceList(&oldEffects, nullptr, nullptr, nullptr);
    freeEffectInstanceList(&oldInput, nullptr, nullptr, nullptr);
    // The document's layer follows only after the file is written, so a failed write leaves it as
    // it was.
    layer->size = kDefaultLayerTypeSize;
    layer->options = 0;
    layer->flags = (layer->flags & ~0x30000) | percussion;
    freeEffectInstanceList(&layer->effects, nullptr, &layer->effectCount, &layer->effectCapacity);
    freeEffectInstanceList(&layer->inputEffects, nullptr, &layer->inputEffectCount, &layer->inputEffectCapacity);
    requestEffectPanelsRebuild();
}

// Adds a layer in front of the source, with the settings and effects of its new type and copies of
// the source's notes. What the user must answer is settled before any lock is taken.
void duplicateLayer(uint16_t type) {
    const int32_t track = currentTrack();
    LayerEntry* source = documentLayer(type);
    if (source == nullptr) {
        return;
    }
    // Tested before the name is asked for; it also guarantees the free place that the shift below
    // moves the last layer into.
    if (gTracks[track].layerCount >= kMaxLayersPerTrack) {
        showMessageBox(0, u"There are already the maximum number of layers.");
        return;
    }
    const std::u16string offered = uniqueLayerName(gLayerTypes[type].name[0] != 0 ? gLayerTypes[type].name : source->name);
    const char16_t* text = askName(u"Enter name for duplicate layer:", offered.c_str(), true, -1);
    if (text == nullptr) {
        return;
    }
    const std::u16string name = text;
    uint16_t newType = 0xFFFF;
    // A type that already has the chosen name is used again; only if there is none is a new user
    // type made.
    for (int32_t t = 0; t < kMaxLayerTypes && newType == 0xFFFF; ++t) {
        if (gLayerTypes[t].name[0] != 0 && sameText(gLayerTypes[t].name, name.c_str())) {
            newType = static_cast<uint16_t>(t);
        }
    }
    if (newType == 0xFFFF && (newType = makeUserType(name.c_str())) == 0xFFFF) {
        return;
    }
    {
        // The undo point writes the Zel list, whose lock comes before the track data.
        if (gZelListMutex != nullptr) {
            gZelListMutex->lock();
        }
        // Unlocks the list on each way out, the early return included. Because it is declared
        // before the track lock, it is destroyed after it, so the locks are released in the
        // reverse of the order they were taken.
        struct ListRelease {
            ~ListRelease() {
                if (gZelListMutex != nullptr) {
                    gZelListMutex->unlock();
                }
            }
        } listRelease;
        TrackDataLock lock;
        saveUndo();
        TrackRecord& t = gTracks[track];
        const int32_t at = layerIndexOfId(type);
        if (at < 0) {
            return;
        }
        const LayerTypeEntry& typeEntry = gLayerTypes[newType];
        // Starts as a plain copy, which still points at the source's effects. The pointers and
        // counts are cleared below before the new lists are built; otherwise both layers would own
        // the same ones.
        LayerEntry copy = t.layers[at];
        copy.id = newType;
        // Takes on the flags of the new type but not the selection, so the duplicate does not join
        // a selection the source is part of.
        copy.flags = (copy.flags | typeEntry.flags) & ~kLayerFlagSelected;
        copy.level = 0;
        copyName(copy.name, name.c_str());
        copy.colour = typeEntry.colour;
        copy.size = typeEntry.size;
        copy.options = typeEntry.options;
        copy.input = typeEntry.input;
        copy.effects = nullptr;
        copy.inputEffects = nullptr;
        copy.effectCount = copy.inputEffectCount = copy.effectCapacity = copy.inputEffectCapacity = 0;
        (void)addEffectInstances(typeEntry.effects, typeEntry.effectCount, &copy.effects, nullptr, &copy.effectCount,
                                 &copy.effectCapacity, kAddEffectsReplace, false, -1.0f, -1.0f);
        (void)addEffectInstances(typeEntry.inputEffects, typeEntry.inputEffectCount, &copy.inputEffects, nullptr,
                                 &copy.inputEffectCount, &copy.inputEffectCapacity, kAddEffectsReplace, false, -1.0f,
                                 -1.0f);
        // Runs from the end so that no layer is overwritten before it has moved. With 3 layers and
        // at = 1, layer 2 goes to 3 and layer 1 to 2; the copy then takes place 1 and the source
        // is at 2.
        for (int32_t i = static_cast<int32_t>(t.layerCount); i > at; --i) {
            t.layers[i] = t.layers[i - 1];
        }
        t.layers[at] = copy;
        ++t.layerCount;
        // The source's notes copied with their own bodies into the new layer.
        const std::vector<uint32_t> notes = notesOfLayer(type, track);
        // The indices were collected before the first copy was made, so copies are not copied
        // again. Sorting waits until after the loop, as it would move notes away from their
        // indices.
        for (uint32_t index : notes) {
            NoteRecord* added = duplicateNote(static_cast<int32_t>(index), track, true, true);
            if (added != nullptr && added->body != nullptr) {
                // Until this is set, the copied note still counts as one of the source layer.
                added->body->layerTypeSlots[0].type = newType;
                added->flags &= ~kNoteFlagSelected;
            }
        }
        (void)sortTrackNotes(track, 0, false);
        refreshAudioGroups(track, false);
    }
    dropNoteDrawings();
    checkFreeSlot();
    setLayerMarkById(newType);
    refreshPanels();
    markModified();
}

// Returns true when the layers themselves may be removed, that is, when none of them has notes
// left. It replaces the current selection, because the delete works on selected notes.
bool deleteNotesOfLayers(const std::vector<uint16_t>& types) {
    const int32_t track = currentTrack();
    std::vector<uint32_t> notes;
    for (uint16_t type : types) {
        const std::vector<uint32_t> some = notesOfLayer(type, track);
        notes.insert(notes.end(), some.begin(), some.end());
    }
    if (notes.empty()) {
        // With no notes no delete command runs, so the undo point for the coming removal of the
        // layers is saved here.
        saveUndo();
        return true;
    }
    // Notes selected earlier in other layers would otherwise be deleted along with these.
    clearSelection(false, false, false);
    for (uint16_t type : types) {
        selectNotesOfLayer(type, true);
    }
    // An installed hook takes the place of the general edit command.
    if (gLayerNotesDelete != nullptr) {
        gLayerNotesDelete();
    } else {
        (void)runEditCommand(127, false);
    }
    dropNoteDrawings();
    checkFreeSlot();
    // A refused or unavailable delete leaves the layers with their notes.
    for (uint16_t type : types) {
        if (!notesOfLayer(type, track).empty()) {
            return false;
        }
    }
    return true;
}

void deleteLayer(uint16_t type) {
    const int32_t track = currentTrack();
    LayerEntry* layer = documentLayer(type);
    if (layer == nullptr) {
        return;
    }
    // An empty layer is deleted without a question.
    if (!notesOfLayer(type, track).empty() && askYesNoRes(14948, layer->name) != kYes) {
        return;
    }
    // The notes go first: once the layer is removed, notes still carrying its type would have no
    // layer.
    if (!deleteNotesOfLayers({type})) {
        return;
    }
    (void)removeLayerOfType(type, false, track);
    refreshAfterDelete();
}

void deleteSelectedLayers() {
    const int32_t track = currentTrack();
    if (track < 0 || askYesNoRes(14964) != kYes) {
        return;
    }
    // The ids are gathered before anything is deleted, because removing a layer changes the array
    // this loop walks through.
    std::vector<uint16_t> types;
    const TrackRecord& t = gTracks[track];
    for (uint32_t i = 0; i < t.layerCount; ++i) {
        if ((t.layers[i].flags & kLayerFlagSelected) != 0) {
            types.push_back(t.layers[i].id);
        }
    }
    if (types.empty() || !deleteNotesOfLayers(types)) {
        return;
    }
    for (uint16_t type : types) {
        (void)removeLayerOfType(type, false, track);
    }
    dropNoteDrawings();
    checkFreeSlot();
    refreshAfterDelete();
}

// Stem names are held by the track, not by a layer type, so neither taken names nor a type's own
// name play a part in the prompt.
void renameStem(int32_t stem) {
    const int32_t track = currentTrack();
    if (track < 0 || stem < 0 || stem >= kMaxStems) {
        return;
    }
    const std::u16string old = gTracks[track].stemNames[stem].name;
    const char16_t* text = askName(u"Enter new name for Stem:", old.c_str(), false, -1);
    if (text == nullptr || sameText(text, old.c_str())) {
        return;
    }
    const std::u16string name = text;
    saveUndo();
    char16_t* out = gTracks[track].stemNames[stem].name;
    size_t i = 0;
    // Copies at most 127 units and then ends the text, the same limit askName enforces.
    for (; i < name.size() && i < static_cast<size_t>(kMaxNameLength); ++i) {
        out[i] = name[i];
    }
    out[i] = 0;
    markModified();
}

// Returns 0 when the track resolves to no document, else 3, the type it adds. The result does not
// tell whether the layer was added.
int32_t addDefaultLayer(int32_t track, bool noUndo) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return 0;
    }
    (void)addLayerOfType(3, !noUndo, t, -1, true);
    // Only for the current document may selectLayer be used; for another one the flags are set by
    // hand below.
    if (t == resolveTrack(-1)) {
        selectLayer(3, false, true);
        return 3;
    }
    // Another document: its own layers change, the current one's selection stays.
    TrackRecord& record = gTracks[t];
    // Cleared on all layers first, so that only the default layer ends up selected.
    for (int32_t i = 0; i < record.layerCount; ++i) {
        record.layers[i].flags &= ~kLayerFlagSelected;
    }
    if (LayerEntry* layer = layerSlotById(3, t)) {
        layer->flags |= kLayerFlagSelected;
    }
    return 3;
}

// Updates the table in memory only; no file is written here. User types are left alone.
void rememberLayerInput(uint16_t type) {
    if (!isBuiltInWithName(type)) {
        return;
    }
    if (const LayerEntry* layer = documentLayer(type)) {
        gLayerTypes[type].input = layer->input;
    }
}

// Has to run before the Layers panel or its menus use a command.
void installLayerCommandHooks() {
    gLayerCommandHooks.promptNewLayer = promptNewLayer;
    gLayerCommandHooks.rememberLayerInput = rememberLayerInput;
    gLayerCommandHooks.renameLayer = renameLayer;
    gLayerCommandHooks.chooseLayerColour = chooseLayerColour;
    gLayerCommandHooks.changeLayerHeight = changeLayerHeight;
    gLayerCommandHooks.toggleLayerPlaybackVisuals = toggleLayerPlaybackVisuals;
    gLayerCommandHooks.setLayerTypeDefaults = setLayerTypeDefaults;
    gLayerCommandHooks.resetLayerTypeDefaults = resetLayerTypeDefaults;
    gLayerCommandHooks.duplicateLayer = duplicateLayer;
    gLayerCommandHooks.deleteLayer = deleteLayer;
    gLayerCommandHooks.deleteSelectedLayers = deleteSelectedLayers;
    gLayerCommandHooks.renameStem = renameStem;
    // Returns true at once if a document is open. Otherwise it creates one and checks again that
    // it has become the current document, since the commands work on that.
    gLayerCommandHooks.ensureCurrentZel = [] {
        if (resolveTrack(-1) >= 0) {
            return true;
        }
        return createZel(nullptr, true, true, false) >= 0 && resolveTrack(-1) >= 0;
    };
}

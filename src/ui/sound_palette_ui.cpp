// The sound palettes in the Sound and Loops panels: title buttons, samples
// dropped into the editor, palette rows and the Sonoforge menu.
#include "ui/sound_palette_ui.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio/midi_input.h"
#include "document/bars.h"
#include "document/layers.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "document/zel_list_lock.h"
#include "editing/editing_hooks.h"
#include "editing/effect_application.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_creation.h"
#include "editing/effect_types.h"
#include "editing/instrument_sounds.h"
#include "platform/platform.h"
#include "ui/catalogue_panel.h"
#include "ui/layers_panel.h"
#include "ui/menu.h"
#include "ui/menu_internal.h"
#include "ui/panels.h"
#include "ui/popup_menu.h"
#include "utils/utils.h"


namespace {

// Handles what the user does with sound palettes in the side panels: the title buttons that start
// scripts, samples dropped into the editor, and clicks on palette rows. installSoundPaletteUiHooks
// puts these handlers in front of the panel hooks already set and passes on events that are not
// theirs. A drop finds the sample behind the dragged row, works out from its name whether it is a
// loop, creates a document if there is none and adds a note carrying the sound. Panel data is read
// under PanelLock and copied out, so the longer work runs without that lock.
constexpr uint32_t kButtonAddSample = 31;
constexpr uint32_t kButtonImportSamples = 32;
constexpr uint32_t kButtonImportVst = 33;

// Gives a loop's length by sample name; where a name is listed, loopBars prefers this to the
// length stored with the palette cut.
struct KnownLoop {
    const char16_t* name;
    float seconds;
};
constexpr KnownLoop kKnownLoops[] = {
    {u"60_Beat_08_80_SP", 16.0f},           {u"130_SteppaDrums_SP_222_05", 14.769f},
    {u"80_Fm_HushBassDrums_851", 24.0f},    {u"170_GrimeBeater_01_149_SP", 5.647f},
    {u"120_SlowmovePercussion_01_584", 8.0f}, {u"175_RootsDrums_01_87_SP", 5.485f},
    {u"F#m_Thin_Rice_332_SP", 26.181f},     {u"DubstepBeats_250_20c", 3.428f},
    {u"Fs_Hypnotic_CakeDust_332_SP", 27.428f}, {u"107_DawnDrumsFull_319_SP_01", 17.943f},
    {u"150_ScissorsDrums_02_649", 12.8f},   {u"110_Drums_10_724", 8.727f},
    {u"174_DepthsDrums_08_846", 5.517f},    {u"111_PeppyAcousticBeat_01_577", 8.648f},
    {u"174_DrumLoop_29_161_SP", 5.517f},    {u"117_BoxyDrums_829", 16.41f},
    {u"175_IronBreak_03_178_SP", 10.971f},  {u"160_RockGod_SP_01", 12.0f},
    {u"175_RollersBeats_SP_60_34", 1.371f}, {u"80_RAndBBeat_01_614", 6.0f},
    {u"74_RockWitMeBeat_03_595", 3.243f},   {u"84_OneMoreTimeDrums_01_687", 11.428f},
    {u"77_Perc_01_90_SP", 12.467f},         {u"95_SpritelyAcDrums_01_575", 10.105f},
    {u"90_Robotic_01_90_SP", 10.666f},      {u"100_ShortAcDrums_01_575", 9.6f},
    {u"91_VinylDrums_01_685", 10.549f},     {u"125_DiscoDrums_028_172_SP", 7.68f},
    {u"95_ClapYourhands_SP_52_01", 10.105f}, {u"60_TablaRoom_13_239_SP", 8.0f},
    {u"118_DubTechnoDrums_06_715", 8.135f}, {u"92_Tabla_319_SP_01", 20.869f},
    {u"120_DrumFul_02_480", 8.0f},          {u"94_Percussion_20_76_SP", 20.425f},
    {u"122_Pumpit_01_20_SP", 7.868f},       {u"110_Break_18_12_SP", 4.363f},
    {u"125_HR16CstmDrms_10_14_SP", 7.68f},  {u"120_AfroPerc_SP_9_25", 16.0f},
    {u"126_TribalShotDrums_27_SP", 15.238f}, {u"130_DrumsExample_SP_88_01", 14.769f},
};

// The catalogue's type-224 entry with the key's whole sound id.
const CatalogueEntry* soundEntryOf(EffectKey key) {
    // Compares the sound id rather than the key, and the first matching entry wins.
    const uint64_t id = soundIdOfKey(key);
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        if (gCatalogue[i].key.type == kEffectTypeSound && soundIdOfKey(gCatalogue[i].key) == id) {
            return &gCatalogue[i];
        }
    }
    return nullptr;
}

// The first sound a combo holds (nested combos searched), else the key itself.
EffectKey soundOfItem(EffectKey key) {
    if (key.type != kEffectTypeCombo) {
        return key;
    }
    // Members are searched in order and depth first, so a sound inside an early nested combo comes
    // before a later direct one. The recursion ends only if no combo contains itself, directly or
    // through another.
    const CatalogueEntry* combo = findCatalogueEntry(key);
    for (uint16_t m = 0; combo != nullptr && m < combo->memberCount; ++m) {
        const EffectKey member = combo->members[m].key;
        if (member.type == kEffectTypeSound) {
            return member;
        }
        if (member.type == kEffectTypeCombo) {
            const EffectKey inner = soundOfItem(member);
            if (inner.type == kEffectTypeSound) {
                return inner;
            }
        }
    }
    return key;
}

// The length of the bar that holds t (its beats' share: a beat's length).
float beatLengthAt(int32_t t, float time) {
    if (t < 0) {
        return 0.0f;
    }
    const TrackRecord& track = gTracks[t];
    // With a single bar there is nothing to search; without bars the length, and so the result, is
    // 0.
    if (track.barCount < 2) {
        const float length = track.barCount > 0 ? track.barEnds[0] - track.firstBarStart : 0.0f;
        const int32_t beats = std::max(beatsPerBar(track.timeSigNumerator), 1);
        return length / static_cast<float>(beats);
    }
    // The small lead makes a time exactly on a bar line count in the bar that begins there: with a
    // bar end at 2.0, time 2.0 probes just beyond it and finds the next bar. Times past the last
    // end use the last bar.
    const float probe = time + static_cast<float>(track.framePeriod) + 0.001f;
    int32_t bar = track.barCount - 1;
    for (int32_t b = 0; b < track.barCount; ++b) {
        if (track.barEnds[b] > probe) {
            bar = b;
            break;
        }
    }
    const float start = bar > 0 ? track.barEnds[bar - 1] : track.firstBarStart;
    const int32_t numerator = track.timeSigNumerator;
    // Compound signatures count in groups of three: 6 gives 2 beats and 12 gives 4, while 3 stays
    // 3. A 6/8 bar of 3 seconds so has beats of 1.5 seconds.
    const int32_t beats = numerator >= 6 && numerator % 3 == 0 ? numerator / 3 : numerator;
    return (track.barEnds[bar] - start) / static_cast<float>(std::max(beats, 1));
}

}  // namespace

bool onSoundPaletteButton(uint32_t buttonId, bool right, bool release) {
    // Only a left press starts a script. Right clicks, releases and a missing script hook still
    // return true, so the event goes no further.
    if (right || release || gMenuHooks.runScriptByName == nullptr) {
        return true;
    }
    switch (buttonId) {
        case kButtonAddSample:
            (void)gMenuHooks.runScriptByName(u"Add Sample");
            break;
        case kButtonImportSamples:
            (void)gMenuHooks.runScriptByName(u"Import Samples");
            break;
        case kButtonImportVst:
            (void)gMenuHooks.runScriptByName(u"Import VST Instrument");
            break;
        default:
            break;
    }
    return true;
}

bool setCatalogueDragCursor() {
    uiHost().setCursor(UiCursor::Arrow);
    return true;
}

// The match ignores case but needs the full name; 0 means the loop is not listed.
float knownLoopLength(const char16_t* name) {
    for (const KnownLoop& loop : kKnownLoops) {
        if (compareNoCase(loop.name, name) == 0) {
            return loop.seconds;
        }
    }
    return 0.0f;
}

// Reads one to three leading digits that must be followed by an underscore: "120_DrumFul_02_480"
// gives 120, while "1200_x" and "80-x" give 0. Callers take 0 as no tempo.
int32_t tempoOfSampleName(const char16_t* name) {
    int32_t value = 0;
    int32_t digits = 0;
    while (name[digits] >= u'0' && name[digits] <= u'9') {
        if (++digits > 3) {
            return 0;
        }
        value = value * 10 + (name[digits - 1] - u'0');
    }
    return digits > 0 && name[digits] == u'_' ? value : 0;
}

int32_t loopBars(const char16_t* name, float ownLength, int32_t* tempo) {
    *tempo = tempoOfSampleName(name);
    // Without a tempo in the name the sample is not treated as a loop, whatever its length.
    if (*tempo == 0) {
        return 0;
    }
    float length = knownLoopLength(name);
    if (length == 0.0f) {
        length = ownLength;
    }
    // Beats are rounded to the nearest, then cut to whole bars of four. At tempo 170, 5.647
    // seconds are 15.9998 beats, so 16 beats and 4 bars; 6 beats give 1 bar, and 3 beats give 0,
    // which leaves the note unfitted.
    const auto beats = static_cast<int32_t>(static_cast<float>(*tempo) * length / 60.0f + 0.5f);
    return static_cast<int32_t>(static_cast<float>(beats) * 0.25f);
}

// Runs in stages that depend on each other: identify the sample, make sure a document exists, read
// the drop point, choose the layer, build the effect list, then create the note under the locks.
bool dropSampleAt(int32_t x, int32_t y) {
    EffectKey item{};
    {
        PanelLock lock;
        if (gPanelDrag == nullptr) {
            return true;
        }
        // A press on a sub-row names that item; otherwise the row itself is meant.
        const uint64_t rowKey =
            gPanelDrag->press.subKey != kNoRowKey ? gPanelDrag->press.subKey : gPanelDrag->press.rowKey;
        item = catalogueKeyOfRow(rowKey);
    }
    if (!effectContainsType(item, kEffectTypeSound)) {
        return true;
    }

    // The sample: its palette and cut.
    const EffectKey sound = soundOfItem(item);
    const CatalogueEntry* entry = soundEntryOf(sound);
    if (entry == nullptr || findCatalogueEntry(item) == nullptr) {
        return false;
    }
    int32_t paletteRow = -1;
    int32_t cutIndex = -1;
    findZelById(static_cast<int32_t>(entry->paletteId), &paletteRow, &cutIndex);
    // The id must name a whole palette: a row must be found and the cut index must stay negative.
    if (paletteRow < 0 || cutIndex >= 0) {
        return false;
    }
    // The cut supplies the name and length used below. If several cuts share the sound id, the
    // last one is taken; if none does, the catalogue name is used with length 0.
    const ZelCutEntry* cut = nullptr;
    for (int32_t c = 0; c < gZelList[paletteRow].cutCount; ++c) {
        if (gZelList[paletteRow].cuts[c].cutValue == soundIdOfKey(sound)) {
            cut = &gZelList[paletteRow].cuts[c];
        }
    }
    const char16_t* sampleName = cut != nullptr ? cut->name : entry->name;
    const CatalogueEntry* fit = findEntryOfType(kEffectTypeFitToBars);
    int32_t tempo = 0;
    // Without a fit effect in the catalogue, bars and tempo both stay 0, so the drop is handled as
    // a plain sample and a new document keeps the default tempo.
    const int32_t bars = fit != nullptr ? loopBars(sampleName, cut != nullptr ? cut->length : 0.0f, &tempo) : 0;

    // A new document when there is none, at the loop's tempo in 4/4.
    if (resolveTrack(-1) < 0) {
        // createZel gets no tempo or signature as arguments, so the defaults are changed around
        // the call and put back directly after it, before any return. A loop named with 120 gives
        // a document at 120 in 4/4 while the user's defaults stay as they were.
        const float tempoBefore = gDefaultTempo;
        const uint8_t signatureBefore[2] = {gDefaultTimeSignature[0], gDefaultTimeSignature[1]};
        if (tempo > 0) {
            gDefaultTempo = static_cast<float>(tempo);
            gDefaultTimeSignature[0] = 4;
            gDefaultTimeSignature[1] = 4;
        }
        const int32_t row = createZel(nullptr, true, true, false);
        gDefaultTempo = tempoBefore;
        gDefaultTimeSignature[0] = signatureBefore[0];
        gDefaultTimeSignature[1] = signatureBefore[1];
        if (row < 0 || resolveTrack(-1) < 0) {
            return true;
        }
    }
    // The point read in the document it lands in (a new one has its own view).
    float time = 0.0f;
    float pitch = 0.0f;
    (void)viewPointToTimeAndPitch(x, y, &time, &pitch);
    // The note gets a whole pitch, so 60.4 becomes 60.
    const float wholePitch = std::round(pitch);
    const int32_t t = resolveTrack(-1);
    const uint16_t layer =
        layerTypeForSample(gZelList[paletteRow].name, sampleName, (entry->flags & kCatalogueFlagLoopSound) != 0);
    // 0xFFFF means no layer could be determined; the user is asked to select one, and no note is
    // made.
    if (layer == 0xFFFF) {
        editingShowSelectLayerFirst(u"inserting a sample");
        return true;
    }
    selectLayer(layer, false, false);

    // This list belongs to the function: each createEffectInstance call may extend it, so both the
    // failure path and the normal path must free it.
    EffectInstance* list = nullptr;
    uint16_t count = 0;
    uint16_t capacity = 0;
    const float soundValues[3] = {100.0f, kUnsetParameterValue, kUnsetParameterValue};
    bool prepared = createEffectInstance(item, &list, nullptr, &count, &capacity, soundValues, -1.0f,
                                         -1.0f, -1.0f, true) >= 0;
    if (prepared && fit != nullptr) {
        // The first value is the number of bars, 0 for a sample whose name gives no tempo.
        const float fitValues[3] = {static_cast<float>(bars), kUnsetParameterValue, kUnsetParameterValue};
        prepared = createEffectInstance(fit->key, &list, nullptr, &count, &capacity, fitValues, -1.0f,
                                        -1.0f, -1.0f, true) >= 0;
    }
    if (!prepared) {
        freeEffectInstanceList(&list, nullptr, &count, &capacity);
        return true;
    }
    // A fitted loop lasts its bars (of four beats); others their samples.
    const float beat = beatLengthAt(time, t);
    const float requested = bars > 0 ? static_cast<float>(bars) * 4.0f * beat : 0.0f;
    {
        // The list lock is taken before the track lock. The undo point is saved before the
        // selection is cleared and the note created, so undoing returns to the state before the
        // drop.
        const ZelListLock zelList;   // the undo point writes the list
        TrackDataLock data;
        (void)saveUndoPoint(nullptr, false, t, false, false);
        clearSelection(false, true, false);
        // The time passed lies 0.05 before the drop point but not below 0: a drop at 1.00 gives
        // 0.95, one at 0.02 gives 0.
        const uint32_t index =
            createInstrumentNote(t, std::max(time - 0.05f, 0.0f), 0.1f, requested, wholePitch, nullptr, layer,
                                 list, count, nullptr, 0, 2, true, nullptr, true);
        // Without a new note there is nothing to select, and the document is not marked as
        // modified here.
        if (index != kNoInstrumentNote) {
            (void)selectNote(index, nullptr, nullptr, false, true, false, false, false);
            markTrackZelModified(t, true);
        }
    }
    freeEffectInstanceList(&list, nullptr, &count, &capacity);
    // Only a fitted loop brings the fit effect's row into view in the Time panel.
    if (bars != 0 && fit != nullptr) {
        scrollPanelToRow(kPanelTime, catalogueRowKey(fit->key), kNoRowKey, false);
    }
    panelDragEnd(true);
    return true;
}

// Opens a palette's context menu or, during MIDI learning, toggles its sounds on keys. Each path
// returns true, so the click is used up even when nothing is done.
bool clickPaletteRow(bool press, bool contextMenu, bool third, int32_t panelId, int32_t zelId) {
    int32_t panelType = 0;
    {
        PanelLock lock;
        SidePanel* panel = findPanel(panelId);
        if (panel == nullptr) {
            return true;
        }
        // The panel may have changed since the click was recorded, so the row is looked up again,
        // under the lock, before its id is used.
        bool found = false;
        for (uint32_t r = 0; r < panel->rowCount && !found; ++r) {
            found = panel->rows[r].kind == kRowCatalogueGroup && panel->rows[r].key == static_cast<uint64_t>(zelId);
        }
        if (!found) {
            return true;
        }
        panelType = panel->type;
    }
    if (contextMenu) {
        if (!isBuiltInPaletteZel(zelId)) {
            buildContextMenu(13, 0, 0, static_cast<uint64_t>(zelId), -1);
        }
        return true;
    }
    // 255 stands for no learned key and becomes -1, which ends the function below.
    const int32_t learned = gLearnedKey.load() == 255 ? -1 : gLearnedKey.load();
    if (!press || third || editingMidiLearnState() != 2 || learned < 0) {
        return true;
    }
    // The palette's sounds on consecutive keys from the learned one, up to 127.
    int32_t key = learned;
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        // This is a copy; the flag change further down therefore looks up the stored entry again.
        const CatalogueEntry entry = gCatalogue[i];
        if (entry.key.type != kEffectTypeSound || static_cast<int32_t>(entry.panel) != panelType ||
            static_cast<int32_t>(entry.paletteId) != zelId) {
            continue;
        }
        // Each sound is toggled on its own: one already on the key is removed, another is added. A
        // second click can so undo the first.
        if (isAssignedToLearnedKey(entry.key)) {
            removeEffectFromSelection(entry.key, false);
        } else {
            (void)applyEffectToSelection(entry.key, 0, 100.0f, false, false, true);
        }
        // Key 127 is still used before the loop stops. From learned key 125, a palette of five
        // sounds fills 125, 126 and 127, and the last two sounds are left out.
        if (key >= 127) {
            break;
        }
        ++key;
        // The key is not an argument of the calls above, so the shared gLearnedKey itself moves on
        // with each sound.
        gLearnedKey = static_cast<uint8_t>(key);
        if (CatalogueEntry* mutableEntry = findCatalogueEntryMutable(entry.key)) {
            mutableEntry->flags &= static_cast<uint8_t>(~kCatalogueFlagCollapsed);
        }
    }
    // Puts back the key the user played, so that a second click starts from the same key.
    gLearnedKey = static_cast<uint8_t>(learned);
    requestEffectPanelsRebuild();
    return true;
}

// The pointer names a slot of the bar, not a lasting menu: after scripted menus are added or
// removed the slot may hold another one, so look it up afresh.
MenuRecord* findSonoforgeMenu() {
    for (int32_t i = 0; i < gScriptMenuCount && i < kMaxScriptMenus; ++i) {
        MenuRecord& menu = gMenus[kScriptMenuInsertPos + i];
        if (isSonoforgeMenu(menu)) {
            return &menu;
        }
    }
    return nullptr;
}

namespace {

// The hooks that were set before installation; events not handled here are passed to them.
PanelContentHooks gPreviousHooks;

constexpr uint32_t kIdPaletteButton = 37;
constexpr uint32_t kIdPaletteText = 34;

// Folds or unfolds the sounds of a palette in a panel (their first entry decides).
void togglePaletteRow(int32_t panelId, int32_t zelId) {
    int32_t panelType = 0;
    {
        PanelLock lock;
        const SidePanel* panel = findPanel(panelId);
        if (panel == nullptr) {
            return;
        }
        panelType = panel->type;
    }
    int32_t fold = -1;
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        CatalogueEntry& entry = gCatalogue[i];
        if (entry.key.type != kEffectTypeSound || static_cast<int32_t>(entry.panel) != panelType ||
            static_cast<int32_t>(entry.paletteId) != zelId) {
            continue;
        }
        // Taking the state from the first sound brings mixed palettes into line: if the first is
        // folded, all are unfolded, otherwise all are folded. -1 means no sound has been met yet.
        if (fold < 0) {
            fold = (entry.flags & kCatalogueFlagCollapsed) != 0 ? 0 : 1;
        }
        entry.flags = static_cast<uint8_t>(fold != 0 ? entry.flags | kCatalogueFlagCollapsed
                                                     : entry.flags & ~kCatalogueFlagCollapsed);
    }
    requestEffectPanelsRebuild();
}

}  // namespace

void installSoundPaletteUiHooks() {
    // Must be saved before the fields are replaced, and only once: a second installation would
    // save these very handlers, and passing an event on would then call itself without end.
    gPreviousHooks = gPanelContentHooks;
    gPanelContentHooks.titleEvent = [](int32_t x, int32_t y, bool doubleClick, bool right, bool release,
                                       SidePanel* copy, PanelControl* control) {
        // Relies on the three button ids being consecutive, from 31 to 33.
        if (copy != nullptr && copy->type == kPanelSound && control != nullptr && control->id >= kButtonAddSample &&
            control->id <= kButtonImportVst) {
            return onSoundPaletteButton(control->id, right, release);
        }
        return gPreviousHooks.titleEvent != nullptr &&
               gPreviousHooks.titleEvent(x, y, doubleClick, right, release, copy, control);
    };
    gPanelContentHooks.rowControlEvent = [](int32_t x, int32_t y, bool doubleClick, bool right, bool release,
                                            int32_t panelId, uint64_t rowKey, uint64_t subKey, PanelControl* copy) {
        // Palette rows: their context menu, and the learned keys.
        if (subKey == kNoRowKey && copy != nullptr && copy->ownerRow != nullptr &&
            copy->ownerRow->kind == kRowCatalogueGroup) {
            // While keys are being learned, left clicks on the row assign sounds and do not fold
            // it. A double click is passed as `third`, which stops the assignment, so the second
            // press does not toggle the sounds back.
            if (right || editingMidiLearnState() == 2) {
                return clickPaletteRow(!release, right && !release, doubleClick, panelId, static_cast<int32_t>(rowKey));
            }
            // The row's button (or its text, which acts on it) folds and unfolds the palette.
            if (!release && (copy->id == kIdPaletteButton || copy->id == kIdPaletteText)) {
                togglePaletteRow(panelId, static_cast<int32_t>(rowKey));
                return true;
            }
        }
        return gPreviousHooks.rowControlEvent != nullptr &&
               gPreviousHooks.rowControlEvent(x, y, doubleClick, right, release, panelId, rowKey, subKey, copy);
    };
    gPanelContentHooks.dropSampleAt = [](int32_t x, int32_t y) { (void)dropSampleAt(x, y); };
    gPanelContentHooks.setCatalogueDragCursor = setCatalogueDragCursor;
}

// The menus, the help, a running analysis and the scripts' objects as the
// shell wires them: the Edit menu's repeat item follows the last layer notes
// were moved to, the help names what is under the pointer, a growing note
// carries its effects along, and a script reads the time of its playing Zel.
#include <algorithm>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/timbre_analysis.h"
#include "app/app.h"
#include "app/app_internal.h"
#include "app/script_interaction_wiring.h"
#include "audio/audio.h"
#include "document/track_store.h"
#include "document/effect_instances.h"
#include "document/edit_hooks.h"
#include "document/frame_edits.h"
#include "document/group_edits.h"
#include "document/note_groups.h"
#include "document/layers.h"
#include "document/zel_view_state.h"
#include "editing/harmonic_transfer.h"
#include "editing/instrument_sounds.h"
#include "editing/editing_hooks.h"
#include "editing/effect_retiming.h"
#include "editing/pointer_drags.h"
#include "editing/unpitched_buffer.h"
#include "editing/transfer_tool.h"
#include "editing/note_edits_fixture.h"
#include "render/frame.h"
#include "scripteditor/scripteditor.h"
#include "scripting/scripting.h"
#include "ui/interactive_help.h"
#include "ui/menu.h"
#include "ui/popup_menu.h"
#include "view/note_drawing.h"
#include "view/view.h"
#include "ui/panels.h"
#include "utils/utils.h"
#include "view/editor_input.h"
#include "view/editor_input_internal.h"
#include "view/effect_handles.h"
#include "view/guitar_chord_overlay.h"

// Runs the program's hook installers and then checks the wired behaviour through global state. The
// fixture installs the menu, help and analysis hooks before a test body runs; a test that needs
// the editing view, script objects or transfer tool installs those itself. A test typically sets
// globals such as the hovered item, the playing slot or the drag state, calls a hook or the editor
// function that uses it, and compares the globals or texts that come out. Because the hook tables
// and globals outlive a test, what TearDown does not reset has to be put back by the test that
// changed it.
void installTransferToolAppHooks();

namespace {

// Adds the shell's wiring to the note-editing fixture, whose helpers (zel, tone, note, select) the
// tests use to make documents and notes.
class ShellWiredPaths : public NoteEditsTest {
protected:
    void SetUp() override {
        // The base fixture comes up first and goes down last, so the hooks are installed on a
        // prepared state and are gone again before that state is taken apart.
        NoteEditsTest::SetUp();
        resetMenus();
        resetTimbreTraining();
        installMenuHelpWiring();
        installAnalysisRunWiring();
    }
    void TearDown() override {
        // Assigning a default-made table drops the installed functions. Without this the next test
        // would start with this test's wiring still in place, and a check that an installer sets a
        // hook could pass without it.
        gMenuHooks = MenuHooks{};
        gHelpStateHooks = HelpStateHooks{};
        gAnalysisHooks = AnalysisHooks{};
        // Just this one member is cleared; the table's other hooks stay as they are, so a test
        // that sets one of them, such as readout, has to clear it itself.
        gRenderFrameHooks.analysisRunning = nullptr;
        gNoteDrawingHooks = NoteDrawingHooks{};
        gDocumentEditHooks = DocumentEditHooks{};
        gEditingHooks = EditingHooks{};
        gUnpitchedBufferHooks = UnpitchedBufferHooks{};
        gAppViewHooks.endToolDrag = nullptr;
        gContextMenuHooks.refreshAfterScaleChange = nullptr;
        gHoveredChordBlock = -1;
        gOutputPlaying = false;
        gPlayingSlot = -1;
        resetMenus();
        resetInteractiveHelp();
        resetTimbreTraining();
        NoteEditsTest::TearDown();
    }

    // The item of a command after the menus' states and texts were updated.
    static const MenuItem* menuItem(int32_t command) {
        // States and texts are refreshed before the search, so the caller reads what a user would
        // see now. The returned pointer leads into the menu's own record: read it before a later
        // update rewrites the item.
        updateMenuItems(-1, true);
        for (int32_t m = 0; m < kFixedMenuCount; ++m) {
            const MenuRecord& menu = menuAtIndex(m);
            // The second bound stops the scan at kMaxMenuItems even if a record's itemCount is
            // larger.
            for (uint32_t i = 0; i < menu.itemCount && i < kMaxMenuItems; ++i) {
                if (menu.items[i].command == command) {
                    return &menu.items[i];
                }
            }
        }
        return nullptr;
    }
};

TEST_F(ShellWiredPaths, TheRepeatMoveItemNamesAndOffersTheLastLayerNotesWereMovedTo) {
    gFrameLayout.done = false;
    // The editor's area is filled in before the bar is laid out, and the bar is built after that;
    // without built menus menuItem() would find no command and return null.
    gFrameLayout.editorView = RenderRect{0, 40, 1200, 700};
    ASSERT_TRUE(layoutMenuBar());
    ASSERT_TRUE(buildMenuBar(false, -1, false));
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    (void)tone(t, 2.0f, 2.5f, 330.0f);
    // A selection alone is not enough: no notes have been moved to a layer yet, so the command
    // stays disabled and its text names no layer.
    select({0});
    const MenuItem* item = menuItem(508);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(menuCommandState(508), kCommandDisabled);
    EXPECT_EQ(std::u16string(item->text), u"Repeat: Move Selection To Layer");

    // The layer type table is global, so the entry is saved here and put back once the item's
    // text, which quotes the layer's name, has been compared.
    const LayerTypeEntry saved = gLayerTypes[4];
    (void)wideCopy(gLayerTypes[4].name, kNameLength, u"Cello");
    // Moves the first note to layer type 4, which becomes the target to repeat. The second note is
    // selected next, to show that the item follows the last target and not the layer of the
    // selected note.
    assignSelectionToInstrument(4, -1);
    select({1});
    item = menuItem(508);
    EXPECT_EQ(menuCommandState(508), kCommandEnabled);
    EXPECT_EQ(std::u16string(item->text), u"Repeat: Move Selection To 'Cello'");
    gLayerTypes[4] = saved;
    // Without a selection there is nothing to move.
    clearSelection(true, false, false);
    // No menu update runs between clearing the selection and this call, so the state has to come
    // from the selection as it is now.
    EXPECT_EQ(menuCommandState(508), kCommandDisabled);
}

TEST_F(ShellWiredPaths, StopIsOfferedWhileRecordedInputWaitsToBeProcessed) {
    gFrameLayout.done = false;
    gFrameLayout.editorView = RenderRect{0, 40, 1200, 700};
    ASSERT_TRUE(layoutMenuBar());
    ASSERT_TRUE(buildMenuBar(false, -1, false));
    // The stop button is itself a record in the menu bar, so its state is read from the record's
    // enabled field and not from an item's command.
    constexpr int32_t kStopButton = 7;
    updateMenuItems(-1, false);
    EXPECT_EQ(menuAtIndex(kStopButton).enabled, 0);
    // An index of 0 or more stands for waiting input and -1 for none. TearDown does not reset it,
    // hence the -1 at the end.
    gPendingInputIndex = 1;
    updateMenuItems(-1, false);
    EXPECT_EQ(menuAtIndex(kStopButton).enabled, 1);
    gPendingInputIndex = -1;
}

TEST_F(ShellWiredPaths, TheHelpNamesWhatIsUnderThePointer) {
    // Each entry is a key between slashes followed by its text between number signs. The texts
    // differ from one another, so each comparison below shows which key was chosen.
    const std::string table = "/GUITARCHORD_SYMBOL/#A chord#/BACKGROUND_NOZEL/#No Zel#/POSITIONMODE_OVERBLOCK/#A strip#"
                              "/POSITIONMODE_OVERNOTEGROUP/#A group#/POSITIONMODE_OVERNOTEGROUPRIGHTEDGE/#Its end#"
                              "/TOP_SECTION/#The ruler#/KEYBOARD/#The keyboard#";
    const char16_t* message = nullptr;
    ASSERT_TRUE(parseInteractiveHelp(reinterpret_cast<const uint8_t*>(table.data()), table.size(), &message));
    // The wired pointer check asks the window system; no window is shown here.
    EXPECT_EQ(helpTextUnderPointer(), u"");
    // Replaces the wired check with one that says the pointer is over the window; otherwise the
    // help text would stay empty for the rest of the test. TearDown drops the replacement.
    gHelpStateHooks.pointerInMainWindow = [] { return true; };
    // With no current Zel row and nothing hovered, the background's key is what remains. The row
    // stays -1 below, so each later answer also shows that a hovered item goes before the
    // background.
    gCurrentZelRow = -1;
    EXPECT_EQ(helpTextUnderPointer(), u"No Zel");
    gHoveredChordBlock = 0;
    EXPECT_EQ(helpTextUnderPointer(), u"A chord");
    // The effect overlay's own key comes before the chord symbol.
    gHoveredStrip = 1;
    EXPECT_EQ(helpTextUnderPointer(), u"A strip");
    gHoveredStrip = -1;
    // Grouped audio comes after the chord symbols.
    gHoveredChordBlock = -1;
    // Zero means no group here, unlike the chord and strip indices, where -1 means none. That is
    // why this one is reset to 0 further down.
    gHoveredAudioGroup = 3;
    EXPECT_EQ(helpTextUnderPointer(), u"A group");
    // The group stays hovered while the edge flag is set, so the edge's text has to win over that
    // of the group itself.
    gHoverGroupEndEdge = 1;
    EXPECT_EQ(helpTextUnderPointer(), u"Its end");
    gHoverGroupEndEdge = 0;
    gHoveredAudioGroup = 0;
    // The strips come before everything in the notes' plane.
    gFrameHover.pitchAxis = true;
    EXPECT_EQ(helpTextUnderPointer(), u"The keyboard");
    gFrameHover.pitchAxis = false;
    gFrameHover.ruler = true;
    EXPECT_EQ(helpTextUnderPointer(), u"The ruler");
    gFrameHover.ruler = false;
}

TEST_F(ShellWiredPaths, OpeningAPopupMenuClearsTheSidePanelsHover) {
    // Pretends that the pointer rests on the side panel with a help key set. Both have to be gone
    // after the menu is built, or the help would go on naming a panel item beneath the menu.
    gPanelPointerOver = 1;
    (void)wideCopy(gHoveredHelpKey, kPanelHelpKeyLength, u"LAYERS_PANEL");
    buildContextMenu(8, 10, -10, ~uint64_t{0}, -1);
    EXPECT_EQ(gPanelPointerOver, 0);
    EXPECT_EQ(gHoveredHelpKey[0], 0);
    (void)closePopupMenu();
}

TEST_F(ShellWiredPaths, AScriptedNotesDefaultsGiveItsOwnDocumentTheDefaultLayer) {
    installScriptObjectWiring();
    const int32_t current = zel();
    const int32_t other = zel();
    makeCurrent(current);
    const uint16_t currentLayers = gTracks[current].layerCount;
    ASSERT_GT(currentLayers, 0);
    // This flag serves as a marker: if the hook worked on the current document instead of the one
    // passed in, selecting the new layer there could disturb it.
    gTracks[current].layers[0].flags |= kLayerFlagSelected;   // the user's choice there
    gTracks[other].layerCount = 0;   // a document without layers
    const LayerTypeEntry saved = gLayerTypes[3];
    (void)wideCopy(gLayerTypes[3].name, kNameLength, u"Piano");
    // Called with the document that is not current. The checks after it look at both: the other
    // gains a selected layer of type 3, while the current one keeps its layer count and its flag.
    gNoteScriptingHooks.addDefaultLayer(other);
    EXPECT_GT(gTracks[other].layerCount, 0);
    EXPECT_EQ(gTracks[current].layerCount, currentLayers);
    EXPECT_NE(gTracks[current].layers[0].flags & kLayerFlagSelected, 0) << "the current document's selection stays";
    ASSERT_NE(layerSlotById(3, other), nullptr);
    EXPECT_NE(layerSlotById(3, other)->flags & kLayerFlagSelected, 0) << "the new layer is selected in its document";
    // The layer is looked up in the note's document, not the current one.
    EXPECT_FALSE(gNoteScriptingHooks.layerHasInstrumentSound(current, gTracks[current].layerCount, false));
    // Compared with the direct function on the same layer instead of a fixed answer, so the test
    // holds whether or not that layer has a sound.
    EXPECT_EQ(gNoteScriptingHooks.layerHasInstrumentSound(other, 0, false),
              layerHasInstrumentSound(&gTracks[other].layers[0], false));
    gLayerTypes[3] = saved;
    // TearDown does not reset these two tables, so they are emptied here.
    gNoteScriptingHooks = NoteScriptingHooks{};
    gScriptShellHooks = ScriptShellHooks{};
}

TEST_F(ShellWiredPaths, AGrowingNoteCarriesEveryEffectToItsNewEnd) {
    const int32_t t = zel();
    const uint32_t n = tone(t, 1.0f, 1.5f, 440.0f);
    NoteBody* body = note(t, n).body;
    // A placed instance and one over the whole note.
    ASSERT_TRUE(growNoteEffectList(body, 2));
    body->effects[0] = EffectInstance{};
    body->effects[0].start = 1.0f;
    body->effects[0].end = 1.2f;
    body->effects[1] = EffectInstance{};
    // A start and end of -1 mark an effect that covers the whole note and has no times of its own.
    body->effects[1].start = -1.0f;
    body->effects[1].end = -1.0f;
    body->effectCount = 2;
    ASSERT_NE(gAnalysisHooks.setBodyEffectsEnd, nullptr);
    // The new end goes to both entries: 1.2 becomes 2.25, and so does the -1 of the whole-note
    // effect.
    gAnalysisHooks.setBodyEffectsEnd(body, 2.25f);
    ASSERT_EQ(body->effectCount, 2);
    for (uint16_t i = 0; i < body->effectCount; ++i) {
        EXPECT_FLOAT_EQ(body->effects[i].end, 2.25f) << i;
    }
    gAnalysisHooks.setBodyEffectsEnd(nullptr, 1.0f);   // a note without a body is left alone
}

TEST_F(ShellWiredPaths, ARunWhoseDocumentWentAwayRemovesOnlyThatDocumentsZel) {
    const int32_t first = zel();
    const int32_t second = zel();
    const int32_t before = gZelCount;
    // The index lies past the last document, so the lookup finds no Zel and the count must not
    // move.
    gAnalysisHooks.removeZelOfTrack(gTrackCount + 3);   // no Zel has it: nothing goes
    EXPECT_EQ(gZelCount, before);
    gAnalysisHooks.removeZelOfTrack(second);
    ASSERT_EQ(gZelCount, before - 1);
    int32_t row = -1;
    int32_t cut = -1;
    // The row starts at -1, so 0 or more afterwards shows that the first document's Zel was found
    // and the right one was removed.
    findZelOfTrack(&row, &cut, first);
    EXPECT_GE(row, 0);
}

TEST_F(ShellWiredPaths, AScriptReadsThePlaybackTimeOfItsZelOnlyWhileItPlays) {
    // A local table is wired, so no global hook has to be put back afterwards.
    ScriptingZelHooks hooks;
    wireScriptZelHooks(&hooks);
    ASSERT_NE(hooks.playbackTime, nullptr);
    double seconds = -1.0;
    EXPECT_FALSE(hooks.playbackTime(0, &seconds));
    gPlayingSlot = 1;
    gOutputPlaying = true;
    gOutputPlayTime = 3.5f;
    // Playback runs, but in slot 1: asking for slot 0 must fail, or a script would read another
    // Zel's time as its own.
    EXPECT_FALSE(hooks.playbackTime(0, &seconds));
    ASSERT_TRUE(hooks.playbackTime(1, &seconds));
    // 3.5 has an exact float value, so widening the play time to double loses nothing and the
    // comparison can be strict.
    EXPECT_DOUBLE_EQ(seconds, 3.5);
}

TEST_F(ShellWiredPaths, TheScriptsPanelsEditorButtonOpensTheScriptEditor) {
    // Both tables are copied before they are changed and restored as a whole at the end, since
    // TearDown does not touch them.
    const PanelContentHooks content = gPanelContentHooks;
    const ScriptEditorHooks editor = gScriptEditorHooks;
    // Static, so that the lambda below can reach it without a capture; it is cleared because a
    // static keeps its content if the test is repeated.
    static std::vector<ScriptRecord*> opened;
    opened.clear();
    gScriptEditorHooks.openScriptInEditor = [](ScriptRecord* record) { opened.push_back(record); };
    installScriptsPanelWiring();
    constexpr uint32_t kEditorButton = 48;
    // True means that the click was handled by the scripts panel.
    EXPECT_TRUE(scriptsPanelButtonClick(kEditorButton, false));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], nullptr);   // the editor opens without choosing a script
    gPanelContentHooks = content;
    gScriptEditorHooks = editor;
}

TEST_F(ShellWiredPaths, TogglingATransferHarmonicPlaysTheSelectionOnceWithMenusClosed) {
    static int32_t closes = 0;
    closes = 0;
    // Counts the calls that close the menus. It is set before the toggle, which is expected to
    // make exactly one.
    gTransportHooks.closeMenus = [] { ++closes; };
    installTransferToolAppHooks();
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    select({0});
    gTransferTool.choiceMode = 1;
    // Harmonic 2 goes from off to on and the selected note is played. The looping flag must stay
    // false, as the sound is meant to be heard once.
    toggleTransferHarmonic(2);
    EXPECT_EQ(gTransferTool.harmonicEnabled[2], 1);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(gPlaybackLooping.load());
    // Playback is stopped before the tool and the hooks are reset, so that it does not run on
    // without them.
    stopPlayback(false, false);
    resetTransferTool();
    gTransferToolHooks = TransferToolHooks{};
    gHarmonicTransferHooks = HarmonicTransferHooks{};
    gTransportHooks = TransportHooks{};
}

TEST_F(ShellWiredPaths, ARangeDragsRubberBandSpansTheTimesItSelects) {
    installEditingViewWiring();
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    makeCurrent(t);
    float t0 = 0.0f;
    float f0 = 0.0f;
    float t1 = 0.0f;
    float f1 = 0.0f;
    bool whole = false;
    EXPECT_FALSE(gNoteDrawingHooks.rangeDrag(&t0, &f0, &t1, &f1, &whole));   // no drag runs
    // The band is drawn unsnapped; the selection is compared without snapping.
    const bool snapping = gViewSettings.snapToBeatMarkers;
    gViewSettings.snapToBeatMarkers = false;
    gRangeDragActive = true;
    // The drag starts with no extent: the current point equals the press. The pointer is then
    // remembered at (420, 250), and the drag step takes it from there and updates the selection.
    gRangePressX = 300;
    gRangePressY = 400;
    gRangeCurrentX = gRangePressX;
    gRangeCurrentY = gRangePressY;
    rememberPointer(0, 420, 250);
    selectRangeDragStep();
    ASSERT_TRUE(gNoteDrawingHooks.rangeDrag(&t0, &f0, &t1, &f1, &whole));
    // The band's ends and the selection's times are compared in sorted order, since a drag may
    // also run from right to left.
    EXPECT_FLOAT_EQ(std::min(t0, t1), gCurrentSelection->startTime);
    EXPECT_FLOAT_EQ(std::max(t0, t1), gCurrentSelection->endTime);
    EXPECT_LT(t0, t1);
    EXPECT_LT(f0, f1);   // the press was lower on the pitch axis
    gViewSettings.snapToBeatMarkers = snapping;
    gRangeDragActive = false;
    gNoteDrawingHooks = NoteDrawingHooks{};
    gEditingHooks = EditingHooks{};
    gUnpitchedBufferHooks = UnpitchedBufferHooks{};
}

TEST_F(ShellWiredPaths, ANoteSplitInTwoUnderThePointerIsCutAtThePointersTime) {
    installEditingViewWiring();
    const int32_t t = zel();
    makeCurrent(t);
    const uint32_t n = tone(t, 1.0f, 2.0f, 440.0f);
    gHoverNote = static_cast<int32_t>(n);
    const double pixelsPerSecond = double{gTimeZoom} * 32.0;
    // Turns a time into a window pixel: at a zoom of 1 a second is 32 pixels wide, so 1.25 s lies
    // 40 pixels from the start, shifted by the view's left edge and the scroll position.
    const auto x = static_cast<int32_t>(1.25 * pixelsPerSecond + viewLeftEdge() - double{gScrollX} - 1.0);
    rememberPointer(0, x, 300);
    // A time of -1 leaves the cutting place open: the pointer's time is used if this note is the
    // hovered one, otherwise the note's middle.
    ASSERT_TRUE(splitNote(2, -1.0f, static_cast<int32_t>(n), true, t, false, false, 0));
    // The pointer sits on a whole pixel, so the cut may miss 1.25 by one pixel's time; at a zoom
    // of 1 that is 1/32 s. A further 0.011 s is allowed on top.
    EXPECT_NEAR(note(t, n).end, 1.25f, 1.0f / static_cast<float>(pixelsPerSecond) + 0.011f);
    // Another note than the one under the pointer is cut in its middle.
    const uint32_t other = tone(t, 3.0f, 4.0f, 330.0f);
    ASSERT_TRUE(splitNote(2, -1.0f, static_cast<int32_t>(other), true, t, false, false, 0));
    EXPECT_NEAR(note(t, other).end, 3.5f, 0.011f);
    gHoverNote = -1;
    gDocumentEditHooks = DocumentEditHooks{};
    gNoteDrawingHooks = NoteDrawingHooks{};
    gEditingHooks = EditingHooks{};
    gUnpitchedBufferHooks = UnpitchedBufferHooks{};
}

TEST_F(ShellWiredPaths, ReadingADocumentIntoTheCurrentSlotEndsAToolDrag) {
    installEditingViewWiring();
    // Simulates a drag that is still running. Its state refers to notes of the document about to
    // be replaced, so closing the document has to bring the state back to 0.
    gInteractionState = kDragMoveNotes;
    EXPECT_TRUE(closeDocumentForOpen(false));
    EXPECT_EQ(gInteractionState.load(), 0);
    gAppViewHooks.endToolDrag = nullptr;
    gDocumentEditHooks = DocumentEditHooks{};
    gNoteDrawingHooks = NoteDrawingHooks{};
    gEditingHooks = EditingHooks{};
    gUnpitchedBufferHooks = UnpitchedBufferHooks{};
}

TEST_F(ShellWiredPaths, TheStatusLineTellsHowFarARunningAnalysisIs) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 2.0f, 440.0f);
    makeCurrent(t);
    // Gives the status line a fixed readout with a key name but no level and no active note, so
    // the text does not depend on the real pointer.
    gRenderFrameHooks.readout = [](HoverReadout* out) {
        *out = HoverReadout{};
        out->keyText = u"C4";
        out->level = -1;
        out->activeNote = -1;
        return true;
    };
    gAnalysisRunning = true;
    gAnalysisPercent = 42;
    char16_t text[128];
    statusLineText(text, 128);
    EXPECT_EQ(std::u16string(text), u"Opening 42 %");
    gAnalysisRunning = false;
    // The percentage is still 42 here: the running flag alone decides whether the progress is
    // shown.
    statusLineText(text, 128);
    EXPECT_EQ(std::u16string(text).find(u"Opening"), std::u16string::npos);
    gAnalysisPercent = 0;
    gRenderFrameHooks.readout = nullptr;
    gRenderFrameHooks.analysisRunning = nullptr;
}

TEST_F(ShellWiredPaths, RemovingAZelWhosePlaybackIsAboutToStartWaitsForItsEnd) {
    installEditingViewWiring();
    const int32_t t = zel();
    NoteGroupNode group{};
    group.trackIndex = t;
    // The global points at a local object, so it has to be cleared before the test returns.
    gPlaybackGroup = &group;
    EXPECT_FALSE(deferRemovalIfPlaying(t, false));   // nothing plays
    gDeferredStart = true;                           // opened, not yet running
    EXPECT_TRUE(deferRemovalIfPlaying(t, false));
    gDeferredStart = false;
    gPlaybackGroup = nullptr;
}

TEST_F(ShellWiredPaths, AScriptsEditModeSwitchesTheToolAndIsTheViewsEditMode) {
    static std::vector<int32_t> switched;
    switched.clear();
    ScriptingViewHooks view;
    // Set before the wiring, which keeps the function it finds and calls it along with its own
    // work.
    view.setEditMode = [](int32_t mode) { switched.push_back(mode); };
    wireScriptViewHooks(&view);
    wireScriptViewHooks(&view);   // wired twice, the tool still switches once
    gRebuildCataloguePanels = false;
    view.setEditMode(5);
    // Exactly one entry is expected; a second 5 would mean that the repeated wiring had stacked a
    // call on top of the first.
    EXPECT_EQ(switched, std::vector<int32_t>{5});
    EXPECT_TRUE(gRebuildCataloguePanels.load());
    installEditingViewWiring();
    const ScriptViewState saved = gScriptViewState;
    gScriptViewState.editMode = 5;   // what View.set_edit_mode keeps
    EXPECT_EQ(editingViewEditMode(), 5);
    gScriptViewState = saved;
}

TEST_F(ShellWiredPaths, AScaleChangeMarksTheLoopingTakesPassChanged) {
    const int32_t t = zel();
    makeCurrent(t);
    gTakesArmed = true;
    gTakeDocument = t;
    gLoopPassChanged = false;
    // No installer is called in this test: the hook has to be there from the fixture's SetUp.
    ASSERT_NE(gContextMenuHooks.refreshAfterScaleChange, nullptr);
    gContextMenuHooks.refreshAfterScaleChange();
    EXPECT_TRUE(gLoopPassChanged.load());
    gTakesArmed = false;
    gTakeDocument = -1;
    gLoopPassChanged = false;
    gContextMenuHooks = ContextMenuHooks{};
}

TEST_F(ShellWiredPaths, NotesKeepTheirOrderWhileAnEffectHandleIsDragged) {
    installEditingViewWiring();
    const int32_t t = zel();
    makeCurrent(t);
    // Appended out of time order, as a retiming leaves them.
    (void)tone(t, 2.0f, 2.5f, 440.0f);
    (void)tone(t, 1.0f, 1.5f, 330.0f);
    gInteractionState = kDragEffectHandle;
    // Called while the drag state is set, this must not sort the notes. Their indices would
    // otherwise change under the drag, and its stored indices would point at other notes. The same
    // call after the drag puts the note at 1.0 s first.
    retimeNotesInRange(0.0f, 10.0f, t);
    EXPECT_FLOAT_EQ(note(t, 0).start, 2.0f);   // the handle's notes stay where the drag found them
    gInteractionState = 0;
    retimeNotesInRange(0.0f, 10.0f, t);
    EXPECT_FLOAT_EQ(note(t, 0).start, 1.0f);
}

TEST_F(ShellWiredPaths, APressOnASelectedNoteOutsideTheSelectedRangeSelectsItAlone) {
    const int32_t t = zel();
    makeCurrent(t);
    const uint32_t n = tone(t, 1.0f, 2.0f, 440.0f);
    (void)tone(t, 3.0f, 4.0f, 330.0f);
    select({0, 1});
    gCurrentSelection->startTime = 3.0f;   // a range over the second note only
    gCurrentSelection->endTime = 4.0f;
    const double pixelsPerSecond = double{gTimeZoom} * 32.0;
    // The pixel for 1.5 s, the middle of the first note, which is selected but lies outside the
    // selected range of 3 to 4 s.
    const auto x = static_cast<int32_t>(1.5 * pixelsPerSecond + viewLeftEdge() - double{gScrollX});
    const auto y = static_cast<int32_t>(editor_input::yOfPitch(note(t, n).pitch));
    const RenderRect client = gMainClientRect;
    gMainClientRect = RenderRect{0, 0, 1280, 800};
    gSelectOnRelease = 0;
    (void)editMouseButton(PointerEvent{0, x, -y, kPointerLeftPress}, kEditorView);
    gMainClientRect = client;
    // If the press did not hit the note, the checks below would say nothing about it, so the test
    // stops here.
    ASSERT_EQ(gHoverNote, static_cast<int32_t>(n));
    // Not selected at the pressed time: the note alone becomes the selection
    // at once instead of on release.
    EXPECT_EQ(gSelectOnRelease, 0);
    ASSERT_EQ(gCurrentSelection->noteCount, 1u);
    EXPECT_EQ(gCurrentSelection->noteIndices[0], n);
    gHoverNote = -1;
}

TEST_F(ShellWiredPaths, TheScriptRunnerAndEventsReadTheWindowThePanelsAndThePointer) {
    installScriptObjectWiring();
    const int32_t state = gWindowState;
    gWindowState = 0;   // minimised: a script does not run
    EXPECT_TRUE(gScriptShellHooks.mainWindowMinimised());
    gWindowState = 1;
    EXPECT_FALSE(gScriptShellHooks.mainWindowMinimised());
    gWindowState = state;
    gRebuildScriptsPanel = false;
    gScriptShellHooks.redrawSidePanels();   // a script's toolbar went away
    EXPECT_TRUE(gRebuildScriptsPanel.load());
    // A separate local table, filled by its own wiring function; the pointer position it reports
    // comes from the frame's hover state set next.
    ScriptingDisplayHooks display;
    wireScriptDisplayHooks(&display);
    gFrameHover.pointerX = 120;
    gFrameHover.pointerY = 340;
    int32_t x = 0;
    int32_t y = 0;
    int32_t rootX = -1;
    int32_t rootY = -1;
    display.pointerPosition(&x, &y, &rootX, &rootY);
    EXPECT_EQ(x, 120);   // an event's x and y are the main window's client pixels
    EXPECT_EQ(y, 340);
    gScriptShellHooks = ScriptShellHooks{};
    gNoteScriptingHooks = NoteScriptingHooks{};
}

}  // namespace

// Which menus and items can be used or carry a check mark, the texts that
// follow the document or the tool, and the two value fields.
#include <algorithm>
#include <atomic>

#include "audio/audio.h"
#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/status_file.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "editing/edit_frames.h"
#include "editing/harmonic_transfer.h"
#include "editing/transfer_tool.h"
#include "ui/menu.h"
#include "ui/menu_internal.h"
#include "ui/panels.h"
#include "ui/zelscripts_menu.h"
#include "utils/utils.h"
#include "view/view.h"


namespace {

// Bounds check made before gZelList is indexed: a missing list, a negative row and a row equal to
// gZelCount all fail, so with three Zels only rows 0 to 2 pass.
bool validRow(int32_t row) { return gZelList != nullptr && row >= 0 && row < gZelCount; }

// A toggle that is off reports unchecked, not disabled: updateMenuItems gives an unchecked item
// its check box flag, while a disabled one gets no check flag at all.
int32_t checkState(bool on) { return on ? kCommandChecked : kCommandUnchecked; }
int32_t enabledIf(bool on) { return on ? kCommandEnabled : kCommandDisabled; }

// Tests in an order in which each step protects the next: a loaded Zel, then a track index inside
// gTracks, and only then the count of note list 0. A negative result of resolveTrack reads as no
// notes.
bool currentHasNotes() {
    if (!isCurrentZelLoaded()) {
        return false;
    }
    const int32_t track = resolveTrack(-1);
    return track >= 0 && track < gTrackCount && gTracks[track].noteLists[0].count > 0;
}

// True only while the loaded Zel is on cut 0 and the hook confirms the copy. An unset hook counts
// as no copy, so commands 263 and 265 are then disabled.
bool uneditedCopyUsable() {
    const int32_t row = gCurrentZelRow;
    return isCurrentZelLoaded() && validRow(row) && gZelList[row].currentCut == 0 &&
           gMenuHooks.hasUneditedCopy != nullptr && gMenuHooks.hasUneditedCopy();
}

bool playbackActive() { return isPlaybackActive(true, nullptr, nullptr); }

// The variable texts of a fixed menu's items.
void composeText(MenuItem& item) {
    // Each case fills this buffer, and the one copy after the switch moves it into the item.
    // Commands without a variable text leave through the default case, so their text stays and the
    // unfilled buffer is not copied.
    char16_t text[kMenuTextLength];
    switch (item.command) {
        case 152:
            copyWide(text, kMenuTextLength, u"Manual");
            if (uiLanguage() == 2) {
                (void)loadResourceString(10766, text, kMenuTextLength);
            }
            break;
        // Tool mode 64 renames this item and the next. menuCommandState also disables commands 310
        // and 510 in that mode, so a change to the number has to reach those tests too.
        case 302: copyWide(text, kMenuTextLength, gToolMode.load() == 64 ? u"Sub-1kHz Guides" : u"Semitone Guides"); break;
        case 303: copyWide(text, kMenuTextLength, gToolMode.load() == 64 ? u"1kHz Guides" : u"Octave Guides"); break;
        case 407: {
            const int32_t row = gCurrentZelRow;
            const bool valid = validRow(row);
            // An invalid row gets an empty text here, so the list is not indexed outside its range
            // and link is a readable string in either case.
            const char16_t* link = valid ? gZelList[row].linkName : u"";
            // The first source that matches decides the wording. Each test asks for a valid row
            // first, so an invalid one falls through to the plain text at the end.
            if (valid && isFromProTools(row)) {
                copyWide(text, kMenuTextLength, u"Update In Pro Tools");
            } else if (valid && isFromZelLink(row)) {
                copyWide(text, kMenuTextLength, u"Update In DAW");
                // The general wording is already in the buffer and is replaced only when the row
                // has a link name. Here the file title taken from the link is shown; the stems
                // case below shows the link name as it stands.
                if (link[0] != 0) {
                    char16_t title[kMaxPath];
                    copyFileTitle(title, link);
                    (void)formatWide(text, kMenuTextLength, u"Update In %s", title);
                }
            } else if (valid && isFromTraktor(row)) {
                copyWide(text, kMenuTextLength, u"Send Stems To Traktor");
                if (link[0] != 0) {
                    (void)formatWide(text, kMenuTextLength, u"Send Stems To %s", link);
                }
            } else {
                copyWide(text, kMenuTextLength, u"Update Source");
            }
            break;
        }
        case 608:
        case 609:
        case 610:
        case 611: {
            // With a backward transfer pending the energy goes to or comes
            // from the unpitched sound; otherwise from or to the new notes.
            static constexpr const char16_t* kBackward[4] = {u"To Percussion", u"From Percussion",
                                                             u"All To Percussion", u"All From Percussion"};
            static constexpr const char16_t* kForward[4] = {u"From New Note", u"To New Note", u"All From New Note",
                                                            u"All To New Note"};
            // Commands 608 to 611 become 0 to 3, so both tables must keep the order of the command
            // numbers: 610 gives 2, which reads All To Percussion or All From New Note.
            const int32_t k = item.command - 608;
            copyWide(text, kMenuTextLength, transferBackwardPending() ? kBackward[k] : kForward[k]);
            break;
        }
        case 508:
            // An unset hook passes null on, for which moveToLayerText writes the wording without a
            // layer name.
            moveToLayerText(gMenuHooks.currentLayerTypeName != nullptr ? gMenuHooks.currentLayerTypeName() : nullptr,
                            text, kMenuTextLength);
            break;
        default: return;
    }
    copyWide(item.text, kMenuTextLength, text);
}

}  // namespace

// A null or empty name gives the general wording. Up to 64 characters are shown whole; a name of
// 65 or more keeps its first 63 and ends in an ellipsis, so the shown name is at most 64
// characters.
void moveToLayerText(const char16_t* typeName, char16_t* out, int32_t count) {
    if (typeName == nullptr || typeName[0] == 0) {
        copyWide(out, count, u"Repeat: Move Selection To Layer");
        return;
    }
    // Must hold 64 characters and the terminator: the shortened form fills places 0 to 62 with the
    // name, 63 with the ellipsis and 64 with the end.
    char16_t name[66];
    const size_t length = wideLength(typeName);
    if (length > 64) {
        std::copy(typeName, typeName + 63, name);
        name[63] = u'\u2026';
        name[64] = 0;
    } else {
        copyWide(name, 66, typeName);
    }
    (void)formatWide(out, static_cast<size_t>(count), u"Repeat: Move Selection To '%s'", name);
}

// The text names what choosing the item will do, so it is the opposite of the present state.
const char16_t* groupedAudioText() {
    return groupedAudioHidden() ? u"Show Grouped Audio" : u"Hide Grouped Audio";
}

// Gives one answer for both questions, usable and checked: a toggle reports its check state and
// thereby counts as usable. A command without a case is enabled, so a new command that can be
// unavailable needs its own case here.
int32_t menuCommandState(int32_t command) {
    switch (command) {
        case 250:
        case 251:
        case 264:
        case 500:
        case 514:
        case 515:
        case 519:
        // hasSelection is asked with true for this group but with false for 265, 503 to 505 and
        // others, so moving a command from one group to another changes its condition.
        case 520: return enabledIf(hasSelection(true));
        case 252: return enabledIf(canUndo());
        case 253: return enabledIf(canRedo());
        case 263: return enabledIf(uneditedCopyUsable());
        case 265: return enabledIf(uneditedCopyUsable() && hasSelection(false));
        case 300: return checkState(gStatusValues.barlines != 0);
        case 301: return checkState(gStatusValues.beatMarkers != 0);
        case 302: return checkState(gStatusValues.semitoneGuides != 0);
        case 303: return checkState(gStatusValues.octaveGuides != 0);
        case 305: return checkState(gStatusValues.pianoKeyboard != 0);
        case 309: return checkState(gStatusValues.timeGuide != 0);
        case 311: return checkState(gStatusValues.straightNotes != 0);
        case 313: return checkState(gStatusValues.auditionEffects != 0);
        case 314: return checkState(gStatusValues.guitarChords != 0);
        case 308:
            // Snapping depends on the markers being shown: with them off the item is disabled
            // whatever the setting holds, and the setting itself is left alone.
            return gStatusValues.beatMarkers != 0 ? checkState(gViewSettings.snapToBeatMarkers) : kCommandDisabled;
        case 310:
            return gStatusValues.semitoneGuides != 0 && gToolMode.load() != 64
                       ? checkState(gViewSettings.snapToSemitoneGuides)
                       : kCommandDisabled;
        case 307: return enabledIf(hasPreviousZel());
        case 350:
        case 351:
        case 352:
        case 353:
        case 354:
        case 356:
        case 358:
        case 359:
        case 360:
        case 361:
        case 362:
        case 364:
            // An unset hook makes these items unchecked, not disabled. The range has gaps: 355 and
            // 357 are disabled further down, and 363 follows its own flag.
            return checkState(gMenuHooks.isPanelOpen != nullptr && gMenuHooks.isPanelOpen(panelTypeForCommand(command)));
        case 363: return checkState(gSonoforgeShown.load() == 1);
        case 402:
        case 404:
        case 405:
        case 408:
        case 516: return enabledIf(isCurrentZelLoaded());
        case 403: return enabledIf(gMenuHooks.isZellingRunning != nullptr && gMenuHooks.isZellingRunning());
        case 406: return enabledIf(!playbackActive());
        case 407: {
            const int32_t row = gCurrentZelRow;
            // The row is validated before its source path is read; an empty path means there is
            // nothing to update.
            return enabledIf(isCurrentZelLoaded() && validRow(row) && gZelList[row].sourceFile[0] != 0);
        }
        case 501:
        case 513: {
            // A current selection that starts at 0 or later is enough as a place to paste, even
            // where hasSelection(false) says no. The clipboard must also hold something: kind 0,
            // which an unset hook gives too, disables the command.
            const bool target = hasSelection(false) ||
                                (gCurrentSelection != nullptr && gCurrentSelection->startTime >= 0.0f);
            const int32_t kind = gMenuHooks.clipboardKind != nullptr ? gMenuHooks.clipboardKind() : 0;
            return enabledIf(target && kind != 0);
        }
        case 502:
        case 512: return enabledIf(currentHasNotes());
        case 510: return enabledIf(currentHasNotes() && gToolMode.load() != 64);
        case 503:
        case 504:
        case 505: return enabledIf(hasSelection(false));
        case 508:
            return enabledIf(gMenuHooks.hasMoveToLayerTarget != nullptr && gMenuHooks.hasMoveToLayerTarget() &&
                             hasSelection(false));
        case 517: return enabledIf(hasGroupedAudio());
        case 518: {
            // The start values of -1 keep the command disabled unless currentLoopRegion writes an
            // end above 0. With a loop from 4 to 8, a selection from 6 to 10 reaches outside and
            // enables the command, while one from 5 to 7 does not.
            float loopStart = -1.0f;
            float loopEnd = -1.0f;
            currentLoopRegion(&loopStart, &loopEnd);
            const NoteGroupNode* selection = gCurrentSelection;
            const bool outside = selection != nullptr && selection->endTime >= 0.0f &&
                                 (selection->startTime < loopStart || selection->endTime > loopEnd);
            return enabledIf(loopEnd > 0.0f && outside);
        }
        case kTransferToolCommand: return checkState(transferModeActive());
        case 600:
        case 601:
        case 602:
        case 603: return enabledIf(transferModeActive() && hasSelection(false));
        case 604:
        case 605:
        case 606:
        case 607:
        case 608:
        case 609:
        case 610:
        case 611:
        case 613:
            // A pending transfer in either direction is enough here, even with a total of 0;
            // command 612 looks at the total alone.
            return enabledIf(transferForwardPending() || transferBackwardPending() || transferTotal() != 0.0f);
        case 612: return enabledIf(transferTotal() != 0.0f);
        case 355:
        case 357: return kCommandDisabled;
        default: return kCommandEnabled;
    }
}

// Brings one menu up to date, or the whole bar for a negative position. With refresh the disabled
// flags and the variable texts are rebuilt as well; without it the call works on the menus'
// enabled state and the check flags.
void updateMenuItems(int32_t position, bool refresh) {
    const int32_t count = menuCount();
    // With ten menus, -1 walks from 9 down to 0, while position 3 makes both ends 3. A position
    // past the bar returns before gMenus is indexed.
    const int32_t first = position < 0 ? count - 1 : position;
    const int32_t last = position < 0 ? 0 : position;
    if (first >= count || last < 0) {
        return;
    }
    // -1 means not asked yet, so isCurrentZelLoaded is called at most once per call and only if a
    // Sonoforge menu turns up.
    int32_t zelLoaded = -1;
    for (int32_t p = first; p >= last; --p) {
        MenuRecord& menu = gMenus[p];
        const int32_t index = menu.menuIndex;
        if (index == kZelScriptsMenuIndex) {
            if (refresh) {
                // Flags change only on the main thread, under the display lock.
                MenuDisplayLock lock;
                refreshZelScriptsMenuStates(menu, true);
            } else {
                refreshZelScriptsMenuStates(menu, false);
            }
            continue;
        }
        if (index >= kFixedMenuCount) {
            if (isSonoforgeMenu(menu)) {
                if (zelLoaded < 0) {
                    zelLoaded = isCurrentZelLoaded() ? 1 : 0;
                }
                menu.enabled = static_cast<uint8_t>(zelLoaded);
            }
            continue;
        }
        if (refresh) {
            // Texts change only on the main thread, under the display lock.
            MenuDisplayLock lock;
            for (uint32_t i = 0; i < menu.itemCount; ++i) {
                MenuItem& item = menu.items[i];
                // Clears the four low bits so that an earlier state does not linger, and keeps the
                // rest: 0x23 becomes 0x20. The new value is put together in a local and stored
                // once, so another thread does not see the half-built state.
                uint16_t flags = item.flags.load() & ~uint16_t{0x0F};
                if (menuCommandState(item.command) == kCommandDisabled) {
                    flags |= kMenuItemDisabled;
                }
                item.flags = flags;
                composeText(item);
            }
        }
        switch (index) {
            case 0:
            case 1:
            case 9: menu.enabled = 1; break;
            case 2:
            case 3:
            case 4:
            case 5:
                menu.enabled = 1;
                // Item 0 is left out of the check flags. Enabled and disabled results add nothing
                // here, since the disabled flag is set in the refresh step above.
                for (uint32_t i = 1; i < menu.itemCount; ++i) {
                    const int32_t state = menuCommandState(menu.items[i].command);
                    if (state == kCommandChecked) {
                        menu.items[i].flags.fetch_or(kMenuItemChecked);
                    } else if (state == kCommandUnchecked) {
                        menu.items[i].flags.fetch_or(kMenuItemCheckBox);
                    }
                }
                break;
            case 6:
            case 8: {
                const int32_t row = gCurrentZelRow;
                // validRow has to come before the slot is read. A Zel without a slot, a current
                // track past the count or a running recording each turn the menu off.
                const bool ok = gCurrentTrack < gTrackCount && validRow(row) && gZelList[row].slot >= 0 &&
                                !recordingRuns();
                menu.enabled = ok ? 1 : 0;
                break;
            }
            case 7: {
                // An unset hook gives -1, so then only playback can enable this menu. Playback is
                // enough by itself; otherwise no recording may run and pending must be 0 or more.
                const int32_t pending =
                    gMenuHooks.pendingInputProcessing != nullptr ? gMenuHooks.pendingInputProcessing() : -1;
                const bool ok = isPlaying(true, nullptr, nullptr, nullptr) || (!recordingRuns() && pending >= 0);
                menu.enabled = ok ? 1 : 0;
                break;
            }
            default: break;
        }
    }
}

bool recordingRuns() {
    return gMenuHooks.isRecordingActive != nullptr && gMenuHooks.isRecordingActive(false, false);
}

// The display thread draws the field: it reads the Zel list under a try of
// its lock and keeps the tempo it showed last while another thread holds it
// (a Zel being made or read may move the list).
void tempoFieldText(char16_t* out, int32_t count) {
    static std::atomic<float> shown{0.0f};
    float tempo = shown.load();
    // The zero timeout keeps the drawing thread from waiting. While no mutex exists the list is
    // read directly, and the unlock is skipped in the same way.
    if (gZelListMutex == nullptr || gZelListMutex->tryLockFor(0)) {
        const int32_t row = gCurrentZelRow;
        tempo = validRow(row) ? gZelList[row].tempo : gDefaultTempo;
        if (gZelListMutex != nullptr) {
            gZelListMutex->unlock();
        }
        shown = tempo;
    } else if (tempo <= 0.0f) {
        // Reached only when the lock was busy; a remembered tempo of 0 means none has been shown
        // yet, so the default stands in.
        tempo = gDefaultTempo;
    }
    copyWide(out, count, formatBpm(tempo));
}

// Drawn by the display thread too: the track's signature is read under a try
// of the data lock, and the last one shown stands while a bar layout or a
// dialog changes it.
void timeSignatureFieldText(char16_t* out, int32_t count) {
    static std::atomic<int32_t> shown{0};   // numerator << 16 | denominator
    int32_t numerator = gDefaultTimeSignature[0];
    int32_t denominator = gDefaultTimeSignature[1];
    if (validRow(gCurrentZelRow)) {
        if (gTrackDataMutex == nullptr || gTrackDataMutex->tryLockFor(0)) {
            const int32_t current = gCurrentTrack.load();
            // A negative current track falls back to track 0, so the index is not below zero.
            const int32_t track = current < 0 ? 0 : current;
            if (track < gTrackCount || track == 0) {
                numerator = gTracks[track].timeSigNumerator;
                denominator = gTracks[track].timeSigDenominator;
            }
            if (gTrackDataMutex != nullptr) {
                gTrackDataMutex->unlock();
            }
            // Both numbers go into one atomic, so a reader cannot mix halves of two signatures.
            // 6/8 is stored as 0x60008 and comes back as 6 from the upper and 8 from the lower 16
            // bits; 0 means nothing stored yet and leaves the defaults.
            shown = numerator << 16 | denominator;
        } else if (const int32_t last = shown.load(); last != 0) {
            numerator = last >> 16;
            denominator = last & 0xffff;
        }
    }
    (void)formatWide(out, static_cast<size_t>(count), u"%d/%d", numerator, denominator);
}

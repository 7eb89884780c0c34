// Shared set-up of the note edit tests: current Zels with a layer, bars of
// 2 s from 0.5 s and notes whose bodies are steady harmonic tones with phases
// that follow their pitch; the selection, undo points and saved bytes.
#pragma once

#include <string>
#include <vector>

#include "document/document_file.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/phase_integration.h"
#include "document/track_locks.h"
#include "document/undo.h"
#include "document/zel_list.h"
#include "document/zel_list_fixture.h"
#include "document/zel_view_state.h"
#include "editing/editing.h"
#include "editing/note_clipboard.h"
#include "editing/selection_ranges.h"
#include "test_support.h"

// Builds small documents in memory for the note edit tests and reads back what an edit left in
// them. A test calls zel() first, which makes the new Zel current through the global row and
// track, then appends notes with tone(), picks them with select() or selectRange(), and runs the
// edit. Rows made by zel() are remembered, so that makeCurrent() and savedBytes() can get from a
// track slot back to its list row.
class NoteEditsTest : public ZelListTest {
public:
    static constexpr float kPeriod = 0.01f;

    void SetUp() override {
        ZelListTest::SetUp();
        installEditingHooks();
        // Undo is told that 2^40 bytes are free, so the tests' undo points do not depend on the
        // disk of the machine.
        setUndoFreeSpaceSource([](uint64_t* bytes) {
            *bytes = uint64_t{1} << 40;
            return true;
        });
        freshUiHost();
    }
    void TearDown() override {
        resetNoteClipboard();
        ZelListTest::TearDown();
    }

    // A new current Zel with bars of 2 s from 0.5 s; its slot.
    int32_t zel(int32_t bars = 6) {
        const int32_t row = newZel();
        const int32_t t = gZelList[row].slot;
        gCurrentZelRow = row;
        gCurrentTrack = t;
        rows.push_back(row);
        addNamedLayer(t, 0, u"Other");
        gTracks[t].framePeriod = kPeriod;
        gTracks[t].firstBarStart = 0.5f;
        for (int32_t i = 0; i < bars; ++i) {
            gTracks[t].barEnds[i] = 2.5f + 2.0f * static_cast<float>(i);
        }
        gTracks[t].barCount = bars;
        // Six bars give (0.5 + 12) / 0.01 = 1250 frames, which ends the track on the last bar line
        // at 12.5 s.
        gTracks[t].frameCount = static_cast<int32_t>((0.5f + 2.0f * bars) / kPeriod);
        storeZelTempoAndDuration();
        return t;
    }

    // Slots are matched through the rows made here, the latest match winning; with no match the
    // track still changes but the current row stays.
    void makeCurrent(int32_t t) {
        for (int32_t row : rows) {
            if (gZelList[row].slot == t) {
                gCurrentZelRow = row;
            }
        }
        gCurrentTrack = t;
    }

    // A pitched note of four harmonics (amplitudes 3000 / h) on the 1/100 s
    // grid, its phases following the pitch; its index (appended).
    uint32_t tone(int32_t t, float start, float end, float hz, uint16_t amplitude = 3000) {
        const uint32_t index = appendNote(t, start, end, hz);
        NoteRecord& record = note(t, index);
        EXPECT_TRUE(record.createBody(0, nullptr, t, nullptr, kPeriod));
        NoteBody* body = record.body;
        for (int32_t i = 0; i < body->frameCount(); ++i) {
            body->pitchTrack[i] = hz;
            if (body->formantTrack != nullptr) {
                body->formantTrack[i] = hz;
            }
            for (int32_t h = 0; h < body->harmonicCount; ++h) {
                body->harmonics[h]->frequencies[i] = hz * static_cast<float>(h + 1);
                // Integer division: the default gives 3000, 1500, 1000 and 750, and higher
                // harmonics are silent though they keep their frequencies.
                body->harmonics[h]->amplitudes[i] =
                    h < 4 ? static_cast<uint16_t>(amplitude / (h + 1)) : 0;
            }
        }
        // Runs after the pitch and frequency tracks are filled, because the phases are derived
        // from them.
        rebuildBodyPhases(body, kPeriod, t, false);
        record.updatePitchFields(0, t);
        return index;
    }

    void select(std::initializer_list<uint32_t> indices) {
        clearSelection(true, false, false);
        for (uint32_t n : indices) {
            // A failed assertion here leaves select() alone; the calling test runs on with a
            // partial selection.
            ASSERT_TRUE(selectNote(n, nullptr, nullptr, false, false, true, false, true));
        }
        updateSelectionRange();
    }

    void selectRange(float start, float end) {
        clearSelection(true, false, false);
        gCurrentSelection->startTime = start;
        gCurrentSelection->endTime = end;
        gTimeRangeActive = 1;
    }

    uint32_t count(int32_t t) const { return gTracks[t].noteLists[0].count; }

    std::vector<float> starts(int32_t t) {
        std::vector<float> out;
        for (uint32_t i = 0; i < count(t); ++i) {
            out.push_back(note(t, i).effectiveStart);
        }
        return out;
    }

    std::vector<uint8_t> savedBytes(int32_t t, const std::string& name) {
        int32_t row = -1;
        for (int32_t r : rows) {
            if (gZelList[r].slot == t) {
                row = r;
            }
        }
        EXPECT_TRUE(saveDocumentFile(dir.wideFile(name).c_str(), row, true, false, false, t, true));
        return readFileBytes(dir.file(name));
    }

    TempDir dir;
    // Grows with each zel() call and is not emptied by SetUp or TearDown, so it can hold rows of
    // earlier documents when a test restarts the fixture.
    std::vector<int32_t> rows;
};

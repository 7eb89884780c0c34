// Shared set-up of the tests that apply and render effects on the editing
// fixture's Zel: room for undo points, the retiming scratch freed after each
// test, and notes selected by index.
#pragma once

#include <gtest/gtest.h>

#include "document/note_groups.h"
#include "document/undo.h"
#include "editing/effect_retiming.h"
#include "editing_fixture.h"

class EffectEditTest : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        setUndoFreeSpaceSource([](uint64_t* bytes) {
            *bytes = uint64_t{1} << 40;
            return true;
        });
    }
    void TearDown() override {
        setUndoFreeSpaceSource(nullptr);
        resetRetimingScratch();
        EditingTest::TearDown();
    }
    void select(uint32_t n) {
        ASSERT_TRUE(selectNote(n, nullptr, nullptr, false, true, false, false, true));
    }
};

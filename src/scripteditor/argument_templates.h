// Argument templates of chosen completions: "(…)" leaves the caret between
// the brackets; "name=, other≈)" writes the parameter names out, marks them
// (required: indicator 10, optional: 11), is visited with Tab and, when the
// caret leaves the call, drops optional parameters left empty and marks
// required ones left empty (12). Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "scripteditor/reference_table.h"
#include "scripteditor/script_text_model.h"

struct ArgumentRegion {
    int64_t start = -1;   // the "(" of the call; -1: no region
    int64_t end = -1;     // its ")"
    bool active() const { return start >= 0; }
};

// After the completion text was inserted at position.
void applyCompletion(ScriptTextModel& model, ArgumentRegion& region, int64_t position, std::string_view text);
// Tab (1) and Shift+Tab (-1); false when the key should act normally.
bool moveToTemplateField(ScriptTextModel& model, ArgumentRegion& region, int32_t direction);
// Drops unfilled optional parameters, marks empty required ones, ends the region.
void endArgumentTemplate(ScriptTextModel& model, ArgumentRegion& region);
// On every caret move: ends the region once the caret left it.
void trackArgumentRegion(ScriptTextModel& model, ArgumentRegion& region);
// On every change: moves the region's end with changes inside it.
void recordRegionModification(ScriptTextModel& model, ArgumentRegion& region, const TextModification& modification);
// The table entry of a "vantrel." key; members of Frame, PanedWindow and
// LabelFrame are those of Window. nullptr when none.
const ReferenceEntry* lookupReferenceKey(const std::vector<ReferenceEntry>& table, std::string_view key);

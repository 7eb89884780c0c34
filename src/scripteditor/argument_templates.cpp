// Argument templates: applying a completion, visiting its fields and ending it.
#include "scripteditor/argument_templates.h"

#include <cctype>
#include <string>
#include <vector>

#include "scripteditor/editor_aids.h"

namespace {

// Turns a completion text that was just inserted into an argument template and leads the user
// through its fields. applyCompletion rewrites the text and sets an ArgumentRegion on its "(" and
// ")"; moveToTemplateField then steps through the fields, which splitParameters and fieldOf work
// out anew from the current text on each call. Between calls the state is just that region and the
// model's indicators, so recordRegionModification has to see the edits to keep the end on the ")".
// endArgumentTemplate tidies the call and resets the region. lookupReferenceKey stands apart and
// maps reference keys.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";      // U+2026
constexpr std::string_view kAlmostEqual = "\xE2\x89\x88";   // U+2248

bool isNameByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

struct Parameter {
    int64_t start;        // after "(" or ","
    int64_t end;          // at "," or ")"
    int64_t equals;       // the "=" at depth 0, -1 when none
};

// The parameters between the region's brackets; with nested, brackets and
// strings inside a parameter are skipped as units.
std::vector<Parameter> splitParameters(const ScriptTextModel& model, const ArgumentRegion& region, bool nested) {
    // The result holds at least one parameter, an empty one for "()". For "(a=1, b)" at position 0
    // the entries are {1, 4, 2} and {5, 7, -1}; the blank after the comma belongs to the second,
    // so callers trim it themselves.
    std::vector<Parameter> parameters;
    Parameter current{region.start + 1, region.end, -1};
    int32_t depth = 0;
    char quote = 0;
    for (int64_t p = region.start + 1; p < region.end; ++p) {
        const char c = model.charAt(p);
        if (nested) {
            if (quote != 0) {
                // The character after a backslash is jumped over, so an escaped quote does not end
                // the string.
                if (c == '\\') ++p;
                else if (c == quote) quote = 0;
                continue;
            }
            if (c == '"' || c == '\'') { quote = c; continue; }
            if (c == '(' || c == '[' || c == '{') { ++depth; continue; }
            if ((c == ')' || c == ']' || c == '}') && depth > 0) { --depth; continue; }
            if (depth > 0) continue;
        }
        // The first "=" is kept, so a later one, as in "key=lambda x=1: x", stays part of the
        // value.
        if (c == '=' && current.equals < 0 && model.charAt(p + 1) != '=') current.equals = p;
        if (c == ',') {
            current.end = p;
            parameters.push_back(current);
            current = {p + 1, region.end, -1};
        }
    }
    current.end = region.end;
    parameters.push_back(current);
    return parameters;
}

// The editable part of a parameter: its value after "=", or the parameter
// from its first letter, digit, quote, "[", "{" or "_".
void fieldOf(const ScriptTextModel& model, const Parameter& parameter, int64_t& start, int64_t& end) {
    // An empty field comes out as start == end, which the callers test for. For "name= 5 " the
    // blanks around the 5 are cut; for "name=" both ends land just behind the "=".
    start = parameter.equals >= 0 ? parameter.equals + 1 : parameter.start;
    end = parameter.end;
    if (parameter.equals >= 0) {
        while (start < end && isBlank(model.charAt(start))) ++start;
    } else {
        while (start < end && !(isNameByte(model.charAt(start)) || std::string_view("\"'[{").find(model.charAt(start)) !=
                                                                       std::string_view::npos)) {
            ++start;
        }
    }
    while (end > start && isBlank(model.charAt(end - 1))) --end;
}

// Offsets can go stale, so both brackets must still be in place before the text between them is
// split or cut. The end is compared with the length first, as a deletion may have shortened the
// text.
bool regionIntact(const ScriptTextModel& model, const ArgumentRegion& region) {
    return region.active() && region.end < model.length() && model.charAt(region.start) == '(' &&
           model.charAt(region.end) == ')';
}

void clearTemplateIndicators(ScriptTextModel& model, const ArgumentRegion& region, bool alsoMissing) {
    // The + 1 takes in the ")". Clearing acts on the indicator chosen last, so each clear needs
    // its own setIndicatorCurrent before it.
    const int64_t length = region.end + 1 - region.start;
    model.setIndicatorCurrent(kRequiredParameterIndicator);
    model.indicatorClearRange(region.start, length);
    model.setIndicatorCurrent(kOptionalParameterIndicator);
    model.indicatorClearRange(region.start, length);
    if (alsoMissing) {
        model.setIndicatorCurrent(kMissingValueIndicator);
        model.indicatorClearRange(region.start, length);
    }
}

// Tells whether the brackets hold anything worth keeping. "( , )" has two parameters but both
// fields are empty, so the answer is false.
bool hasFilledArgument(const ScriptTextModel& model, int64_t open, int64_t close) {
    const ArgumentRegion group{open, close};
    for (const Parameter& parameter : splitParameters(model, group, true)) {
        int64_t start = 0;
        int64_t end = 0;
        fieldOf(model, parameter, start, end);
        if (end > start) return true;
    }
    return false;
}

}  // namespace

void applyCompletion(ScriptTextModel& model, ArgumentRegion& region, int64_t position, std::string_view text) {
    // The first position behind the inserted text; a bracket there means the name was completed in
    // front of an existing call or index.
    const int64_t after = position + static_cast<int64_t>(text.size());
    const char next = model.charAt(after);
    if (next == '(' || next == '[') {
        const int64_t match = matchingBrace(model, after);
        if (match >= 0) {
            // A pair with nothing filled in, such as "()", goes whole, or it would stand behind
            // the template's own brackets.
            if (!hasFilledArgument(model, after, match)) {
                model.deleteRange(after, match + 1 - after);
            } else if (endsWith(text, ")") || endsWith(text, "]")) {
                // The existing call keeps its arguments; the template's own brackets go.
                const size_t open = text.find_last_of("([");
                if (open != std::string_view::npos) {
                    model.deleteRange(position + static_cast<int64_t>(open), static_cast<int64_t>(text.size() - open));
                    // The deletion has moved the existing bracket to position + open, so the + 1
                    // puts the caret just inside it.
                    model.gotoPosition(position + static_cast<int64_t>(open) + 1);
                }
                return;
            }
        }
    }
    const std::string ellipsisCall = "(" + std::string(kEllipsis) + ")";
    // The pattern is 5 bytes long: two brackets and the three bytes of the ellipsis. With "foo(…)"
    // at position 10, after is 18 and open is 13; once the ellipsis is gone the ")" stands at 14
    // and the region is {13, 14}.
    if (text.size() >= 5 && endsWith(text, ellipsisCall)) {
        const int64_t open = after - static_cast<int64_t>(ellipsisCall.size());
        model.deleteRange(open + 1, static_cast<int64_t>(kEllipsis.size()));
        model.gotoPosition(open + 1);
        region = {open, open + 1};
        return;
    }
    // The last sign before the ")" decides whether this is a list of names. With any other ending
    // the text stays as it was inserted and the region is not touched.
    const bool required = endsWith(text, "=)");
    const bool optional = endsWith(text, std::string(kAlmostEqual) + ")");
    if (!required && !optional) return;
    const size_t openIndex = text.find_last_of('(');
    if (openIndex == std::string_view::npos) return;
    int64_t start = position + static_cast<int64_t>(openIndex);
    int64_t end = after - 1;
    // From the last sign to the first, so earlier positions stay valid.
    region = {};
    model.beginUndoAction();
    // For "f(a=, b≈)" at position 0, end starts at 10. At 7 the three-byte sign becomes "=", end
    // drops to 8 and "b" is marked optional; at 3 "a" is marked required. The region becomes {1,
    // 8} and the caret lands in the empty field at 4.
    for (int64_t p = end - 1; p > start; --p) {
        const bool isEquals = model.charAt(p) == '=';
        const bool isAlmost = model.textRange(p, p + static_cast<int64_t>(kAlmostEqual.size())) == kAlmostEqual;
        if (!isEquals && !isAlmost) continue;
        if (isAlmost) {
            model.deleteRange(p, static_cast<int64_t>(kAlmostEqual.size()));
            model.insertText(p, "=");
            end -= static_cast<int64_t>(kAlmostEqual.size()) - 1;
        }
        int64_t nameStart = p;
        while (nameStart > start + 1 && isNameByte(model.charAt(nameStart - 1))) --nameStart;
        model.setIndicatorCurrent(isAlmost ? kOptionalParameterIndicator : kRequiredParameterIndicator);
        model.indicatorFillRange(nameStart, p - nameStart);
    }
    model.endUndoAction();
    region = {start, end};
    model.gotoPosition(start + 1);
    // The first field, which may start right at the caret.
    for (const Parameter& parameter : splitParameters(model, region, true)) {
        int64_t fieldStart = 0;
        int64_t fieldEnd = 0;
        fieldOf(model, parameter, fieldStart, fieldEnd);
        if (fieldStart >= start + 1) {
            model.setSelection(fieldStart, fieldEnd);
            return;
        }
    }
}

// Returns false only without a region; otherwise the key counts as used, even when it ends the
// template.
bool moveToTemplateField(ScriptTextModel& model, ArgumentRegion& region, int32_t direction) {
    if (!region.active()) return false;
    // Measuring from the selection's edge in the direction of travel keeps the field that is
    // selected now from being found again.
    const int64_t from = direction > 0 ? model.selectionEnd() : model.selectionStart();
    if (from <= region.start || from > region.end) {
        endArgumentTemplate(model, region);
        return true;
    }
    const std::vector<Parameter> parameters = splitParameters(model, region, true);
    if (direction > 0) {
        for (const Parameter& parameter : parameters) {
            int64_t start = 0;
            int64_t end = 0;
            fieldOf(model, parameter, start, end);
            // The second half selects a filled field that begins right at a bare caret. An empty
            // field there is passed over, or Tab would stay on it: in "f(a=, b=)" with the caret
            // at 4, the field of "b" at 8 comes next.
            if (start > from || (start == from && end > start && model.selectionEnd() == model.selectionStart())) {
                model.setSelection(start, end);
                return true;
            }
        }
        endArgumentTemplate(model, region);
        return true;
    }
    for (auto it = parameters.rbegin(); it != parameters.rend(); ++it) {
        int64_t start = 0;
        int64_t end = 0;
        fieldOf(model, *it, start, end);
        // With the caret in the middle of a value, this picks that value's own field first and the
        // one before it on the next press.
        if (start < from) {
            model.setSelection(start, end);
            return true;
        }
    }
    // The caret leaves through the "(" first, because endArgumentTemplate would move a caret
    // inside the call behind the ")".
    model.gotoPosition(region.start);
    endArgumentTemplate(model, region);
    return true;
}

// Without a region this does nothing. The order of steps matters: empty optional parameters are
// found by their mark, so the name marks are cleared last.
void endArgumentTemplate(ScriptTextModel& model, ArgumentRegion& activeRegion) {
    if (!activeRegion.active()) return;
    // Dropped first, so the change notices of the tidying leave it alone.
    ArgumentRegion region = activeRegion;
    activeRegion = {};
    if (!regionIntact(model, region)) {
        if (region.end < model.length()) clearTemplateIndicators(model, region, true);
        return;
    }
    // Optional parameters left empty go with their separator.
    for (bool deleted = true; deleted;) {
        deleted = false;
        const std::vector<Parameter> parameters = splitParameters(model, region, false);
        for (size_t i = 0; i < parameters.size(); ++i) {
            const Parameter& parameter = parameters[i];
            int64_t valueStart = 0;
            int64_t valueEnd = 0;
            fieldOf(model, parameter, valueStart, valueEnd);
            if (parameter.equals < 0 || valueEnd > valueStart) continue;
            int64_t nameStart = parameter.start;
            while (nameStart < parameter.equals && isBlank(model.charAt(nameStart))) ++nameStart;
            // The mark on the name's first character tells an optional parameter from others; an
            // empty one without it stays and is marked as missing below.
            if (nameStart >= parameter.equals || model.indicatorValueAt(kOptionalParameterIndicator, nameStart) == 0) continue;
            int64_t from = parameter.start;
            int64_t to = parameter.end;
            if (i + 1 < parameters.size()) {
                to = parameter.end + 1;   // its comma and the blanks after it
                while (to < region.end && isBlank(model.charAt(to))) ++to;
            } else if (i > 0) {
                from = parameters[i - 1].end;   // the comma before the last one
            }
            model.deleteRange(from, to - from);
            // The caller's region is already reset, so the copy's end has to be moved by hand to
            // stay on the ")".
            region.end -= to - from;
            deleted = true;
            break;
        }
    }
    for (const Parameter& parameter : splitParameters(model, region, false)) {
        int64_t valueStart = 0;
        int64_t valueEnd = 0;
        fieldOf(model, parameter, valueStart, valueEnd);
        // The mark covers the name and its "="; a parameter that has a value by now loses a mark
        // set earlier.
        model.setIndicatorCurrent(kMissingValueIndicator);
        if (parameter.equals >= 0 && valueEnd == valueStart) {
            int64_t nameStart = parameter.start;
            while (nameStart < parameter.equals && isBlank(model.charAt(nameStart))) ++nameStart;
            model.indicatorFillRange(nameStart, parameter.equals + 1 - nameStart);
        } else {
            model.indicatorClearRange(parameter.start, parameter.end - parameter.start);
        }
    }
    // A caret right before the ")" still counts as inside; one outside the call stays where it is.
    if (model.caret() > region.start && model.caret() <= region.end) model.gotoPosition(region.end + 1);
    clearTemplateIndicators(model, region, false);
}

void trackArgumentRegion(ScriptTextModel& model, ArgumentRegion& region) {
    if (!region.active()) return;
    // When a bracket is no longer in place the call cannot be tidied, so just the marks go,
    // provided the old end still lies within the text.
    if (!regionIntact(model, region)) {
        if (region.end < model.length()) clearTemplateIndicators(model, region, true);
        region = {};
        return;
    }
    const int64_t caret = model.caret();
    if (caret <= region.start || caret > region.end) endArgumentTemplate(model, region);
}

void recordRegionModification(ScriptTextModel& model, ArgumentRegion& region, const TextModification& modification) {
    (void)model;
    if (!region.active()) return;
    const int64_t change = modification.type == kModInsertText ? modification.length : -modification.length;
    // Text inserted at region.start pushes the "(" away and counts as outside, while text at
    // region.end lands before the ")" and counts as inside. With {1, 8}, one character typed at 4
    // gives {1, 9}.
    if (modification.position > region.start && modification.position <= region.end) {
        region.end += change;
    } else {
        // Edits outside the call: the template is over, its marks stay.
        region = {};
    }
}

// A member such as "vantrel.Frame.width" is looked up as "vantrel.Window.width" and not under its
// own name as well. A key without the final dot, such as "vantrel.Frame", is looked up unchanged.
const ReferenceEntry* lookupReferenceKey(const std::vector<ReferenceEntry>& table, std::string_view key) {
    constexpr size_t kMaxKey = 255;
    for (std::string_view container : {"vantrel.PanedWindow.", "vantrel.Frame.", "vantrel.LabelFrame."}) {
        if (key.substr(0, container.size()) == container) {
            std::string windowKey = "vantrel.Window." + std::string(key.substr(container.size()));
            // "Window" is longer than "Frame", so the rewritten key can outgrow the limit even
            // when the given one did not.
            if (windowKey.size() > kMaxKey) windowKey.resize(kMaxKey);
            return findReferenceEntry(table, windowKey);
        }
    }
    return findReferenceEntry(table, key);
}

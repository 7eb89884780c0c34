// Editing aids of the script editor, run on the control's notices: they read
// and change only the text model, so the view just draws the result.
#include "scripteditor/editor_aids.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Reacts to typed and pasted text, caret moves and Find in the script editor by scanning the text
// itself. Indentation, bracket pairing and occurrence marking ask isCodePosition, which rests on
// isInsideString, so that strings and comments do not mislead them. EditorAidsState carries what
// must last between calls: recordInsertion leaves the place of a multi-line insertion for
// convertInsertedIndentation to use up, highlightBraces leaves the brackets to show, and
// findInEditor keeps its search text and whether it has beeped.
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }
bool isIdentifierByte(char c) {
    // std::isalnum is undefined for negative values, which bytes above 127 have where char is
    // signed.
    const unsigned char u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_';
}

std::string leadingBlanks(std::string_view line) {
    size_t n = 0;
    while (n < line.size() && isBlank(line[n])) ++n;
    return std::string(line.substr(0, n));
}

// The last character above a space of a line, ignoring its end; 0 for none.
char lastVisible(std::string_view line) {
    for (size_t i = line.size(); i > 0; --i) {
        // Compared as unsigned, so the bytes of UTF-8 letters count as visible.
        if (static_cast<unsigned char>(line[i - 1]) > ' ') return line[i - 1];
    }
    return 0;
}

}  // namespace

// The text must begin where no string is open, since quotes are just toggled. A triple quote
// toggles three times and so leaves the string open, as a single one would. Behind a "{" the text
// counts as code until the "}", as in an f-string: for f"{x the answer is false.
bool isInsideString(std::string_view text) {
    bool single = false;
    bool dual = false;
    bool brace = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A comment is skipped up to its line end, so the apostrophe in "# don't" opens no string.
        if (c == '#' && !single && !dual) {
            while (i < text.size() && !isLineEnd(text[i])) ++i;
            continue;
        }
        if (c == '\'') {
            // A quote of the other kind inside a string is plain text, as in "it's".
            if (!dual) single = !single;
        } else if (c == '"') {
            if (!single) dual = !dual;
        } else if (c == '{') {
            brace = true;
        } else if (c == '}') {
            brace = false;
        }
    }
    return (single || dual) && !brace;
}

// False inside a string or a comment. The text is read from the start of the document, because a
// triple-quoted string may have been opened many lines above, so the cost grows with the position.
bool isCodePosition(const ScriptTextModel& model, int64_t position) {
    position = std::clamp<int64_t>(position, 0, model.length());
    const std::string before = model.textRange(0, position);
    const int64_t lineStart = model.positionFromLine(model.lineFromPosition(position));
    for (int64_t p = lineStart; p < position; ++p) {
        // A "#" starts a comment only outside a string. In x = "#" it lies inside one, so the
        // position behind the closing quote is still code.
        if (before[p] == '#' && !isInsideString(std::string_view(before).substr(0, p))) return false;
    }
    return !isInsideString(before);
}

// A match that lies in a string or comment counts as none. The given position itself is not
// tested; highlightBraces does that before it calls.
int64_t matchingBrace(const ScriptTextModel& model, int64_t position) {
    const int64_t match = model.braceMatch(position);
    return match >= 0 && isCodePosition(model, match) ? match : -1;
}

// ---------------------------------------------------------------------------
// Indentation
// ---------------------------------------------------------------------------

void autoIndentNewLine(ScriptTextModel& model, char character) {
    // Acting on the "\n" alone makes a "\r\n" pair indent once.
    if (character != '\n') return;
    const int64_t caret = model.caret();
    const int64_t line = model.lineFromPosition(caret);
    if (line == 0) return;
    const std::string previous = model.textRange(model.positionFromLine(line - 1), model.lineEndPosition(line - 1));
    if (previous.empty()) return;
    const std::string current = model.textRange(model.positionFromLine(line), model.lineEndPosition(line));

    int32_t levels = 0;
    // The position tested is the one before the "\n". When the previous line ends in a string or
    // comment no level is added, and just its leading blanks are carried over.
    if (isCodePosition(model, caret - 1)) {
        int32_t base = 0;
        const char last = lastVisible(previous);
        if (last == ':') {
            base = 1;
        } else if (last == '\\') {
            // A second continuation line keeps the first one's indentation.
            const std::string before =
                line >= 2 ? model.textRange(model.positionFromLine(line - 2), model.lineEndPosition(line - 2)) : std::string();
            base = lastVisible(before) == '\\' ? 0 : 1;
        }
        levels = base;
        static const char kOpen[] = "([{";
        static const char kClose[] = ")]}";
        bool disabled[3] = {false, false, false};
        // Going from right to left, a closing bracket switches off its kind for the rest of the
        // line, and the first opening one still switched on adds a level. "def f(a):" gets one
        // level, from the ":" alone, as the ")" switches off the "("; "x = [" gets one from the
        // bracket, and "x = [{" still gets just one.
        for (size_t i = previous.size(); i > 0; --i) {
            const char c = previous[i - 1];
            // strchr also finds the terminating zero of its string, so a zero byte must not reach
            // it.
            const char* close = c != 0 ? std::strchr(kClose, c) : nullptr;
            const char* open = c != 0 ? std::strchr(kOpen, c) : nullptr;
            if (close != nullptr) disabled[close - kClose] = true;
            if (open != nullptr && !disabled[open - kOpen]) {
                levels = base + 1;
                break;
            }
        }
    }
    std::string prefix = leadingBlanks(previous);
    // A level is four spaces when the previous line starts with a space and a tab otherwise, also
    // below an unindented line. The size test keeps deep lines from growing further.
    for (int32_t i = 0; i < levels && prefix.size() <= kMaxAutoIndent; ++i) {
        prefix += !prefix.empty() && prefix[0] == ' ' ? "    " : "\t";
    }
    const size_t blanks = leadingBlanks(current).size();
    // A new line that already starts with more blanks than this keeps them.
    if (prefix.size() < blanks) return;
    // The new line's own blanks are selected and replaced.
    model.setSelection(model.anchor(), caret + static_cast<int64_t>(blanks));
    model.replaceSelection(prefix);
}

// The latest multi-line insertion is remembered. An insertion without a line break clears the
// record, while a deletion leaves it as it is.
void recordInsertion(EditorAidsState& state, const TextModification& modification) {
    if (modification.type != kModInsertText) return;
    if (modification.linesAdded > 0) {
        state.pendingPosition = modification.position;
        state.pendingLength = modification.length;
        state.pendingLinesAdded = modification.linesAdded;
    } else {
        state.pendingPosition = state.pendingLength = state.pendingLinesAdded = 0;
    }
}

void convertInsertedIndentation(ScriptTextModel& model, EditorAidsState& state) {
    const int64_t position = state.pendingPosition;
    const int64_t length = state.pendingLength;
    const bool pending = state.pendingLinesAdded > 0;
    // Cleared before the first return, so a record that cannot be used now is not applied to other
    // text later. The length test below catches text that has shrunk since.
    state.pendingPosition = state.pendingLength = state.pendingLinesAdded = 0;
    if (!pending || position + length > model.length()) return;

    // The file's indentation is that of the nearest indented line outside the
    // inserted text, looking up first.
    const int64_t firstLine = model.lineFromPosition(position);
    const int64_t lastLine = model.lineFromPosition(position + length);
    char indentation = 0;
    // The first character of each line is enough to tell; unindented lines are passed over.
    for (int64_t line = firstLine - 1; line >= 0 && indentation == 0; --line) {
        const char c = model.charAt(model.positionFromLine(line));
        if (isBlank(c)) indentation = c;
    }
    for (int64_t line = lastLine + 1; line < model.lineCount() && indentation == 0; ++line) {
        const char c = model.charAt(model.positionFromLine(line));
        if (isBlank(c)) indentation = c;
    }
    // Conversion goes one way, from spaces to tabs. Beside lines indented with spaces, or with no
    // indented line at all, the insertion stays as it is.
    if (indentation != '\t') return;

    // Only the leading blanks of each inserted line are converted; the first
    // line's part counts when only blanks precede it on its line.
    const std::string inserted = model.textRange(position, position + length);
    std::string converted;
    bool atLineStart = true;
    // When text was inserted behind code, its spaces up to the first line break are not
    // indentation and stay.
    for (int64_t p = model.positionFromLine(firstLine); p < position; ++p) {
        if (!isBlank(model.charAt(p))) atLineStart = false;
    }
    for (size_t i = 0; i < inserted.size();) {
        const char c = inserted[i];
        if (isLineEnd(c)) {
            converted += c;
            atLineStart = true;
            ++i;
            continue;
        }
        // Full groups of four become tabs and the rest stays: six spaces give a tab and two
        // spaces. Near the end of the text compare sees fewer than four characters, which never
        // equal the group.
        if (atLineStart && c == ' ' && inserted.compare(i, 4, "    ") == 0) {
            converted += '\t';
            i += 4;
            continue;
        }
        if (!isBlank(c)) atLineStart = false;
        converted += c;
        ++i;
    }
    if (converted == inserted) return;
    // One undo action holds both edits, so a single undo brings the inserted spaces back.
    model.beginUndoAction();
    model.deleteRange(position, length);
    model.insertText(position, converted);
    model.endUndoAction();
    model.gotoPosition(position + static_cast<int64_t>(converted.size()));
}

// ---------------------------------------------------------------------------
// Braces and words
// ---------------------------------------------------------------------------

void highlightBraces(const ScriptTextModel& model, EditorAidsState& state) {
    // Reset first, so that each early return below leaves nothing highlighted.
    state.braceFirst = state.braceSecond = -1;
    state.braceBad = false;
    const int64_t caret = model.caret();
    if (!isCodePosition(model, caret)) return;
    static const char kBrackets[] = "()[]{}";
    int64_t candidate = -1;
    const char atCaret = model.charAt(caret);
    // A bracket at the caret wins over the enclosing one, unless more than one character is
    // selected.
    if (model.selectionEnd() - model.selectionStart() <= 1 && atCaret != 0 && std::strchr(kBrackets, atCaret) != nullptr) {
        candidate = caret;
        state.braceLightBackground = kBraceAtCaretBackground;
    } else {
        // The innermost bracket opened before the caret and not yet closed;
        // brackets inside strings and comments do not count.
        int32_t depth[3] = {0, 0, 0};
        // Closing brackets passed on the way are counted per kind and cancel their opening ones.
        // In "f(a, g(b), " with the caret at the end, the ")" raises the count, the "(" of g
        // lowers it again, and the "(" of f finds it at zero and becomes the candidate.
        for (int64_t p = caret - 1; p >= 0 && candidate < 0; --p) {
            const char c = model.charAt(p);
            const char* found = c != 0 ? std::strchr(kBrackets, c) : nullptr;
            if (found == nullptr || model.styleAt(p) != kPyOperator) continue;
            // Pairs stand side by side in kBrackets, so "[" at 2 and "]" at 3 are both kind 1, and
            // an odd index means a closing bracket.
            const int64_t kind = (found - kBrackets) / 2;
            if ((found - kBrackets) % 2 == 1) {
                ++depth[kind];
            } else if (depth[kind] > 0) {
                --depth[kind];
            } else {
                candidate = p;
            }
        }
        state.braceLightBackground = kEnclosingBraceBackground;
    }
    if (candidate < 0 || !isCodePosition(model, candidate)) return;
    // A bracket whose partner is missing, or lies in a string or comment, is reported alone as
    // bad.
    const int64_t match = matchingBrace(model, candidate);
    state.braceFirst = candidate;
    if (match >= 0) {
        state.braceSecond = match;
    } else {
        state.braceBad = true;
    }
}

// Expects start and end at the caret and leaves them equal when no word touches it, which
// findInEditor takes as nothing to search. With the caret before "foo", start steps behind the "f"
// and end stays, so each search begins with a word character on the side it looks at.
void extendToWord(const ScriptTextModel& model, int64_t& start, int64_t& end) {
    const int64_t caret = model.caret();
    const bool before = caret > 0 && isIdentifierByte(model.charAt(caret - 1));
    const bool after = isIdentifierByte(model.charAt(caret));
    if (!before && !after) return;
    if (!before) start += 1;
    if (!after) end -= 1;
    start = model.wordStartPosition(start, false);
    end = model.wordEndPosition(end, false);
}

// ---------------------------------------------------------------------------
// Find
// ---------------------------------------------------------------------------

void findInEditor(ScriptTextModel& model, EditorAidsState& state, bool selectWord, int32_t direction, bool useFindText) {
    const int32_t indicator = direction != 0 ? kFindIndicator : kOccurrenceIndicator;
    // Read before the marks are cleared below, as it tells whether the selection already stood on
    // a match.
    const bool hadMatch = model.indicatorValueAt(indicator, model.selectionStart()) != 0;
    if (direction != 0) {
        model.setIndicatorCurrent(kOccurrenceIndicator);
        model.indicatorClearRange(0, model.length());
    }
    constexpr int32_t kFlags = kFindMatchCase | kFindWholeWord;
    if (!useFindText) {
        model.setIndicatorCurrent(indicator);
        model.indicatorClearRange(0, model.length());
        int64_t start = model.selectionStart();
        int64_t end = model.selectionEnd();
        // The old marks are gone by now, so a caret in a string or comment shows no occurrences.
        if (direction == 0 && !isCodePosition(model, start)) return;
        if (start == end) {
            extendToWord(model, start, end);
            if (start == end) return;
            if (selectWord) model.setSelection(start, end);
        }
        state.searchText = model.textRange(start, end);
        if (direction != 0) {
            state.findText = state.searchText;
            state.hasFindText = true;
        }
        model.setIndicatorCurrent(indicator);
        model.setSearchFlags(kFlags);
        model.setTargetRange(0, model.length());
        // Each round restricts the target to the text behind the last match. The search text is
        // not empty here, so the range keeps shrinking and the loop ends.
        while (model.searchInTarget(state.searchText) >= 0) {
            model.indicatorFillRange(model.targetStart(), model.targetEnd() - model.targetStart());
            model.setTargetRange(model.targetEnd(), model.length());
        }
    }
    if (direction == 0) return;
    if (useFindText) {
        if (!state.hasFindText) return;
    } else {
        // The first Find only highlights; the next one moves.
        if (!hadMatch) return;
        // A fresh Find may beep again when it wraps; repeats of findText beep once until then.
        state.wrapBeeped = false;
    }
    const int64_t oldAnchor = model.anchor();
    const int64_t oldCaret = model.caret();
    // Starting behind the selection keeps a forward search from finding the current match again.
    if (direction > 0) model.gotoPosition(model.selectionEnd());
    // The search anchor is set on each call, so the second call starts from the place the wrap has
    // moved the caret to.
    auto search = [&] {
        model.searchAnchor();
        return direction > 0 ? model.searchNext(kFlags, state.findText) : model.searchPrevious(kFlags, state.findText);
    };
    if (search() >= 0) return;
    if (!state.wrapBeeped) {
        if (state.beep) state.beep();
        state.wrapBeeped = true;
    }
    model.gotoPosition(direction > 0 ? 0 : model.length());
    // When the wrapped search fails too, the old selection comes back, as the caret was already
    // moved.
    if (search() < 0) model.setSelection(oldAnchor, oldCaret);
}

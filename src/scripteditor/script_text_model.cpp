// The editor control's model: documents, editing, undo and save point,
// notices, indicators, annotations, braces, words, search and clipboard.
// Line starts and styles are rebuilt after each change: a script of a few
// thousand lines takes well under a millisecond, and nothing can go stale.
#include "scripteditor/script_text_model.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstring>

// Adjacent literals join into one string, so the space after "global" is needed to keep it apart
// from "if".
const char kPythonKeywords[] =
    "and as assert break class continue def del elif else except exec False finally for from global "
    "if import in is lambda None not or pass print raise return True try while with yield async await";

namespace {

// One reversible change. It keeps the inserted or deleted bytes themselves, so undo() and redo()
// can apply it in either direction. The position is a byte offset in the text as it stood at that
// moment, so the actions of a step fit only when replayed in order.
struct UndoAction {
    int32_t type;   // kModInsertText or kModDeleteText
    int64_t position;
    std::string bytes;
};

using UndoStep = std::vector<UndoAction>;

}  // namespace

// Holds what belongs to a script rather than to one model, including selection and undo history,
// so models sharing a document share these too. Positions are byte offsets into text. After text,
// keywords or pythonStyling change, rebuild() must run to bring lineStarts and styles back in
// step.
struct ScriptTextDocument {
    // Starts at 1 for whoever created the document; releaseDocument() deletes it at 0.
    int32_t references = 1;
    std::string text;
    // Ascending, with 0 first, so even an empty text has one line and lineFromPosition() can use a
    // binary search.
    std::vector<int64_t> lineStarts{0};
    // styleAt() indexes this by text position, so it needs an entry for each byte of text.
    std::vector<uint8_t> styles;
    std::string keywords;
    bool pythonStyling = false;
    int64_t caret = 0;
    int64_t anchor = 0;
    bool readOnly = false;
    bool collectUndo = true;
    std::vector<UndoStep> undoSteps;
    size_t undoPosition = 0;        // steps before it are done
    int64_t savePoint = 0;          // undoPosition when saved; -1 once unreachable
    int32_t groupDepth = 0;
    bool groupOpen = false;         // the current group already has a step
    // Indexed by indicator number minus kFirstEditorIndicator. Runs are half-open byte ranges in
    // ascending order that do not overlap.
    std::vector<IndicatorRun> indicators[kEditorIndicatorCount];
    // Keyed by zero-based line. Empty texts are not stored, and shiftForEdit() renumbers the keys
    // when line ends come or go.
    std::map<int64_t, std::string> annotations;

    void rebuild() {
        lineStarts.assign(1, 0);
        const int64_t n = static_cast<int64_t>(text.size());
        for (int64_t i = 0; i < n; ++i) {
            // CR LF counts as one line end, taken at the LF, while a CR alone also ends a line.
            // "a\r\nb" gives starts 0 and 3.
            if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= n || text[i + 1] != '\n'))) {
                // A line end as the last byte opens a further empty line: "a\n" has starts 0 and
                // 2.
                lineStarts.push_back(i + 1);
            }
        }
        if (pythonStyling) {
            stylePythonText(text, keywords, styles);
        } else {
            styles.assign(text.size(), 0);
        }
    }
    // Compares positions in the history, not texts, so undoing or redoing back to the saved step
    // makes the document unmodified again. A save point of -1 matches no position.
    bool modified() const { return savePoint != static_cast<int64_t>(undoPosition); }
};

namespace {

// Counts by the same rule as rebuild(): "a\r\nb\r" has two line ends.
int64_t countLineEnds(std::string_view bytes) {
    int64_t lines = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n'))) ++lines;
    }
    return lines;
}

// Continuation bytes have the bit form 10xxxxxx, so the top two bits decide: 0xA9 & 0xC0 is 0x80.
bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Length of the UTF-8 sequence starting with the byte, 1 for a byte that starts none.
int32_t utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    // Bytes from 0xF5 up fail the test above and reach this one, where they get 1 because no valid
    // sequence starts with them.
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    // 0xC0 and 0xC1 could only start overlong forms, which UTF-8 forbids, so two-byte sequences
    // begin at 0xC2.
    if (lead >= 0xC2) return 2;
    return 1;
}

char foldCase(char c, bool matchCase) {
    // std::tolower is undefined for negative values other than EOF, and char may be signed, hence
    // the cast. Folding works on single bytes, so multi-byte letters are not folded as characters.
    return matchCase ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace

// The model holds one reference to a document from here on, so the other methods use document_
// without a null check.
ScriptTextModel::ScriptTextModel() { document_ = createDocument(); }

ScriptTextModel::~ScriptTextModel() { releaseDocument(document_); }

// The caller receives the document's first reference and must give it back through
// releaseDocument().
ScriptTextDocument* ScriptTextModel::createDocument() { return new ScriptTextDocument(); }

void ScriptTextModel::addRefDocument(ScriptTextDocument* document) {
    if (document != nullptr) ++document->references;
}

void ScriptTextModel::releaseDocument(ScriptTextDocument* document) {
    if (document != nullptr && --document->references == 0) delete document;
}

// Null shows a new empty document, whose first reference becomes the model's own. For a given
// document the model adds a reference, and the caller keeps its own.
void ScriptTextModel::setDocument(ScriptTextDocument* document) {
    ScriptTextDocument* shown = document != nullptr ? document : createDocument();
    // Taken before the old document is released, so that setting the document already shown cannot
    // delete it: its count goes from 1 to 2 and back to 1.
    if (document != nullptr) addRefDocument(shown);
    releaseDocument(document_);
    document_ = shown;
    // The selection lives in the document, so this also resets it for other models showing the
    // same one.
    document_->caret = document_->anchor = 0;
}

// ---------------------------------------------------------------------------
// Text and lines
// ---------------------------------------------------------------------------

const std::string& ScriptTextModel::text() const { return document_->text; }

int64_t ScriptTextModel::length() const { return static_cast<int64_t>(document_->text.size()); }

char ScriptTextModel::charAt(int64_t position) const {
    // Positions outside the text give 0, so callers may look past either end.
    return position >= 0 && position < length() ? document_->text[position] : 0;
}

std::string ScriptTextModel::textRange(int64_t start, int64_t end) const {
    start = std::clamp<int64_t>(start, 0, length());
    // The end is clamped against the already clamped start, so a reversed range gives an empty
    // string instead of a negative length.
    end = std::clamp<int64_t>(end, start, length());
    return document_->text.substr(start, end - start);
}

int64_t ScriptTextModel::lineCount() const { return static_cast<int64_t>(document_->lineStarts.size()); }

int64_t ScriptTextModel::lineFromPosition(int64_t position) const {
    const auto& starts = document_->lineStarts;
    position = std::clamp<int64_t>(position, 0, length());
    return std::upper_bound(starts.begin(), starts.end(), position) - starts.begin() - 1;
}

int64_t ScriptTextModel::positionFromLine(int64_t line) const {
    if (line < 0) return 0;
    // Lets lineText() ask for the line after the last one and get the end of the text.
    if (line >= lineCount()) return length();
    return document_->lineStarts[line];
}

int64_t ScriptTextModel::lineEndPosition(int64_t line) const {
    if (line < 0) return 0;
    if (line >= lineCount() - 1) return length();
    int64_t end = document_->lineStarts[line + 1];
    if (end > 0 && document_->text[end - 1] == '\n') --end;
    if (end > positionFromLine(line) && document_->text[end - 1] == '\r') --end;
    return end;
}

// Includes the line end, unlike the range up to lineEndPosition().
std::string ScriptTextModel::lineText(int64_t line) const {
    return textRange(positionFromLine(line), positionFromLine(line + 1));
}

int64_t ScriptTextModel::positionBefore(int64_t position) const {
    if (position <= 0) return 0;
    position = std::min(position, length());
    const std::string& t = document_->text;
    // CR LF is one step, so the caret does not come to rest between the two bytes.
    if (position >= 2 && t[position - 2] == '\r' && t[position - 1] == '\n') return position - 2;
    // Step back over continuation bytes only when they complete a sequence
    // that ends at the position; otherwise each byte is a character.
    for (int64_t start = position - 1; start >= 0 && start >= position - 4; --start) {
        if (!isUtf8Continuation(t[start])) {
            // The lead byte must announce exactly the bytes up to the position. For C3 A9 at 0,
            // position 2 leads back to 0; for a cut-off E2 82 at 0, 0 + 3 is not 2, so the step is
            // a single byte.
            if (start + utf8SequenceLength(static_cast<unsigned char>(t[start])) == position) return start;
            break;
        }
    }
    return position - 1;
}

// The forward counterpart of positionBefore(). From a position inside the text it moves at least
// one byte, which is what ends the loop in countCharacters().
int64_t ScriptTextModel::positionAfter(int64_t position) const {
    if (position >= length()) return length();
    if (position < 0) return 0;
    const std::string& t = document_->text;
    if (t[position] == '\r' && position + 1 < length() && t[position + 1] == '\n') return position + 2;
    const int32_t n = utf8SequenceLength(static_cast<unsigned char>(t[position]));
    // A sequence cut off by the end of the text is stepped through byte by byte, as is one with a
    // wrong continuation byte below.
    if (position + n > length()) return position + 1;
    for (int32_t i = 1; i < n; ++i) {
        if (!isUtf8Continuation(t[position + i])) return position + 1;
    }
    return position + n;
}

// Counts steps of positionAfter(), so CR LF is one character and so is each complete UTF-8
// sequence: "a\r\né" counts 3.
int64_t ScriptTextModel::countCharacters(int64_t start, int64_t end) const {
    int64_t count = 0;
    for (int64_t p = std::max<int64_t>(start, 0); p < std::min(end, length()); p = positionAfter(p)) ++count;
    return count;
}

// ---------------------------------------------------------------------------
// Editing
// ---------------------------------------------------------------------------

bool ScriptTextModel::modify(int32_t type, int64_t position, std::string_view bytes, bool record) {
    // Edits, undo and redo all change the text through this method. The order is: checks, undo
    // record, text, shifted positions, rebuild, notices. With record false the history stays
    // untouched, which undo() and redo() rely on while replaying.
    ScriptTextDocument& d = *document_;
    if (d.readOnly) {
        if (onModifyAttemptReadOnly) onModifyAttemptReadOnly();
        return false;
    }
    // An empty change is refused, so it neither creates an undo step nor drops the redo steps.
    if (position < 0 || position > length() || bytes.empty()) return false;
    if (type == kModDeleteText && position + static_cast<int64_t>(bytes.size()) > length()) return false;
    // Read before the undo record, which moves undoPosition and so changes the answer.
    const bool wasModified = isModified();
    if (record && d.collectUndo) {
        // A change after undo drops the redo steps, and with them a save point
        // that lay among them.
        if (d.undoSteps.size() > d.undoPosition) {
            // With the save point at 3 and undoPosition at 1, step 3 is about to vanish and the
            // saved state can no longer be reached. A save point at or before undoPosition
            // survives.
            if (d.savePoint > static_cast<int64_t>(d.undoPosition)) d.savePoint = -1;
            d.undoSteps.resize(d.undoPosition);
        }
        // Outside a group each change gets its own step. Inside one, the first change creates the
        // step and later ones are appended to it, so a group without changes leaves nothing to
        // undo.
        if (d.groupDepth == 0 || !d.groupOpen) {
            d.undoSteps.emplace_back();
            ++d.undoPosition;
            d.groupOpen = d.groupDepth > 0;
        }
        d.undoSteps.back().push_back({type, position, std::string(bytes)});
    } else if (record) {
        // Changes made while collection is off cannot be undone past; they
        // leave the save point where it was (loading sets it afterwards).
        d.savePoint = d.modified() ? -1 : 0;
        // The old steps must go because their positions refer to a text without this change. The
        // save point is set before this, since modified() compares it with the undoPosition reset
        // below.
        d.undoSteps.clear();
        d.undoPosition = 0;
    }
    // Copied before the erase, so the notice can carry the deleted bytes even if the given view
    // points into the text.
    const std::string removed = type == kModDeleteText ? std::string(bytes) : std::string();
    const int64_t linesAdded = countLineEnds(bytes) * (type == kModInsertText ? 1 : -1);
    if (type == kModInsertText) {
        d.text.insert(position, bytes);
    } else {
        d.text.erase(position, bytes.size());
    }
    const int64_t byteCount = static_cast<int64_t>(bytes.size());
    // Runs before rebuild(), so the line lookup in it still reads the line starts from before the
    // change.
    shiftForEdit(type, position, byteCount, linesAdded);
    d.rebuild();
    // Sent once text, line starts and styles agree again, so a handler can query the model.
    if ((modificationMask_ & type) != 0 && onModified) {
        onModified({type, position, byteCount, linesAdded, type == kModInsertText ? bytes : removed});
    }
    // undo() and redo() pass false and notify by themselves after the whole step, which avoids
    // save point notices halfway through.
    if (record) notifySavePoint(wasModified);
    return true;
}

// Carries selection, indicators and annotations over a change, so that they stay with the text
// they belong to.
void ScriptTextModel::shiftForEdit(int32_t type, int64_t position, int64_t length, int64_t linesAdded) {
    ScriptTextDocument& d = *document_;
    auto movePosition = [&](int64_t p) {
        // A position exactly at the insertion point moves behind the new text.
        if (type == kModInsertText) return p >= position ? p + length : p;
        if (p >= position + length) return p - length;
        // A position within the deleted bytes falls back to where they began. Deleting 3 bytes at
        // 5 turns 10 into 7 and 6 into 5, and leaves 4 alone.
        return p > position ? position : p;
    };
    d.caret = movePosition(d.caret);
    d.anchor = movePosition(d.anchor);
    for (auto& runs : d.indicators) {
        std::vector<IndicatorRun> moved;
        for (IndicatorRun run : runs) {
            if (type == kModInsertText && run.start < position && run.end > position) {
                run.end += length;   // an insertion inside a run extends it
            } else {
                run.start = movePosition(run.start);
                run.end = movePosition(run.end);
            }
            // A run whose bytes were all deleted has shrunk to nothing and is dropped.
            if (run.end > run.start) moved.push_back(run);
        }
        runs = std::move(moved);
    }
    if (linesAdded != 0 && !d.annotations.empty()) {
        const int64_t line = lineFromPosition(position);
        std::map<int64_t, std::string> shifted;
        for (auto& [annotated, text] : d.annotations) {
            if (annotated <= line) {
                shifted[annotated] = text;
            } else if (annotated + linesAdded > line) {
                shifted[annotated + linesAdded] = text;
            }
        }
        d.annotations = std::move(shifted);
    }
}

// Fires only when the state crosses the save point, so the caller must have read wasModified
// before its change.
void ScriptTextModel::notifySavePoint(bool wasModified) {
    const bool modified = isModified();
    if (wasModified && !modified && onSavePointReached) onSavePointReached();
    if (!wasModified && modified && onSavePointLeft) onSavePointLeft();
}

bool ScriptTextModel::insertText(int64_t position, std::string_view bytes) {
    return modify(kModInsertText, position, bytes, true);
}

bool ScriptTextModel::deleteRange(int64_t position, int64_t length) {
    if (position < 0 || length <= 0 || position + length > this->length()) return false;
    // modify() needs the bytes themselves, for the undo step as well as for the notice.
    const std::string removed = document_->text.substr(position, length);
    return modify(kModDeleteText, position, removed, true);
}

bool ScriptTextModel::replaceSelection(std::string_view bytes) {
    // Checked up front, so that a refused replacement is reported once and the selection stays as
    // it is.
    if (document_->readOnly) {
        if (onModifyAttemptReadOnly) onModifyAttemptReadOnly();
        return false;
    }
    // Both ends are read before the edits, because the edits move caret and anchor.
    const int64_t start = selectionStart();
    const int64_t end = selectionEnd();
    // Grouping makes deletion and insertion one undo step.
    beginUndoAction();
    if (end > start) deleteRange(start, end - start);
    // The start is still right after the deletion, which removed only bytes from there on.
    if (!bytes.empty()) insertText(start, bytes);
    endUndoAction();
    gotoPosition(start + static_cast<int64_t>(bytes.size()));
    return true;
}

bool ScriptTextModel::addText(std::string_view bytes) { return replaceSelection(bytes); }

// Removes the selection if there is one, otherwise the character before the caret. Going through
// positionBefore() takes a CR LF or a complete UTF-8 sequence as a whole. At the start of the text
// it returns false.
bool ScriptTextModel::deleteBack() {
    if (selectionEnd() > selectionStart()) return replaceSelection({});
    const int64_t end = caret();
    const int64_t start = positionBefore(end);
    if (start == end) return false;
    return deleteRange(start, end - start);
}

void ScriptTextModel::setText(std::string_view bytes) {
    // One group, so a single undo brings the former text back.
    beginUndoAction();
    if (length() > 0) deleteRange(0, length());
    if (!bytes.empty()) insertText(0, bytes);
    endUndoAction();
    gotoPosition(0);
}

void ScriptTextModel::clearAll() { setText({}); }

// ---------------------------------------------------------------------------
// Selection
// ---------------------------------------------------------------------------

void ScriptTextModel::setSelection(int64_t anchor, int64_t caret) {
    // Both ends are clamped separately and may come in either order. A caret before the anchor is
    // valid; selectionStart() and selectionEnd() sort them.
    document_->anchor = std::clamp<int64_t>(anchor, 0, length());
    document_->caret = std::clamp<int64_t>(caret, 0, length());
}

int64_t ScriptTextModel::caret() const { return document_->caret; }
int64_t ScriptTextModel::anchor() const { return document_->anchor; }
int64_t ScriptTextModel::selectionStart() const { return std::min(document_->caret, document_->anchor); }
int64_t ScriptTextModel::selectionEnd() const { return std::max(document_->caret, document_->anchor); }
void ScriptTextModel::selectAll() { setSelection(0, length()); }

// ---------------------------------------------------------------------------
// Undo
// ---------------------------------------------------------------------------

void ScriptTextModel::setUndoCollection(bool collect) { document_->collectUndo = collect; }
bool ScriptTextModel::undoCollection() const { return document_->collectUndo; }

// Forgets the history but keeps the modified state: an unmodified document gets its save point at
// the new position 0, while a modified one can no longer reach it by undoing.
void ScriptTextModel::emptyUndoBuffer() {
    ScriptTextDocument& d = *document_;
    const bool wasModified = isModified();
    d.undoSteps.clear();
    d.undoPosition = 0;
    d.savePoint = wasModified ? -1 : 0;
}

// Groups nest, and only the outermost begin and end mark the limits of the step.
// replaceSelection() within a caller's group therefore joins that group.
void ScriptTextModel::beginUndoAction() {
    if (document_->groupDepth++ == 0) document_->groupOpen = false;
}

void ScriptTextModel::endUndoAction() {
    // The depth test ignores an end without a begin, which would otherwise make the depth
    // negative.
    if (document_->groupDepth > 0 && --document_->groupDepth == 0) document_->groupOpen = false;
}

bool ScriptTextModel::canUndo() const { return !document_->readOnly && document_->undoPosition > 0; }

bool ScriptTextModel::canRedo() const {
    return !document_->readOnly && document_->undoPosition < document_->undoSteps.size();
}

void ScriptTextModel::undo() {
    if (!canUndo()) return;
    ScriptTextDocument& d = *document_;
    const bool wasModified = isModified();
    // The position moves back first, then the step is replayed from a copy, which does not depend
    // on the undo list while handlers run.
    const UndoStep step = d.undoSteps[--d.undoPosition];
    int64_t caretAfter = 0;
    // Backwards, since each position assumes the actions before it. If "ab" at 0 was replaced by
    // "xyz", undo first deletes "xyz" and then inserts "ab".
    for (auto it = step.rbegin(); it != step.rend(); ++it) {
        const int32_t inverse = it->type == kModInsertText ? kModDeleteText : kModInsertText;
        modify(inverse, it->position, it->bytes, false);
        // After the loop this is the end of the text brought back, or the place where inserted
        // text was taken out.
        caretAfter = it->position + (inverse == kModInsertText ? static_cast<int64_t>(it->bytes.size()) : 0);
    }
    gotoPosition(caretAfter);
    notifySavePoint(wasModified);
}

void ScriptTextModel::redo() {
    if (!canRedo()) return;
    ScriptTextDocument& d = *document_;
    const bool wasModified = isModified();
    const UndoStep step = d.undoSteps[d.undoPosition];
    int64_t caretAfter = 0;
    // Forwards, in the order the actions were recorded, with undoPosition moved on after the whole
    // step is back.
    for (const UndoAction& action : step) {
        modify(action.type, action.position, action.bytes, false);
        caretAfter = action.position + (action.type == kModInsertText ? static_cast<int64_t>(action.bytes.size()) : 0);
    }
    ++d.undoPosition;
    gotoPosition(caretAfter);
    notifySavePoint(wasModified);
}

void ScriptTextModel::setSavePoint() {
    const bool wasModified = isModified();
    // Marks the current place in the history as saved. Later edits, undo and redo are measured
    // against it by modified().
    document_->savePoint = static_cast<int64_t>(document_->undoPosition);
    notifySavePoint(wasModified);
}

bool ScriptTextModel::isModified() const { return document_->modified(); }

void ScriptTextModel::setReadOnly(bool readOnly) { document_->readOnly = readOnly; }
bool ScriptTextModel::readOnly() const { return document_->readOnly; }

// ---------------------------------------------------------------------------
// Styles
// ---------------------------------------------------------------------------

void ScriptTextModel::setKeywords(std::string_view words) {
    // The words are kept even while Python styling is off, and take effect once it is switched on.
    document_->keywords = words;
    document_->rebuild();
}

void ScriptTextModel::setPythonStyling(bool on) {
    document_->pythonStyling = on;
    document_->rebuild();
}

uint8_t ScriptTextModel::styleAt(int64_t position) const {
    return position >= 0 && position < length() ? document_->styles[position] : 0;
}

const std::vector<uint8_t>& ScriptTextModel::styles() const { return document_->styles; }

// ---------------------------------------------------------------------------
// Indicators
// ---------------------------------------------------------------------------

void ScriptTextModel::setIndicatorCurrent(int32_t indicator) { indicatorCurrent_ = indicator; }
// Used by later calls of indicatorFillRange(). A value of 0 makes filling the same as clearing,
// because setIndicatorRange() then adds no run.
void ScriptTextModel::setIndicatorValue(int32_t value) { indicatorValue_ = value; }

namespace {

// Cuts the range out of the existing runs, then adds it with the new value. Filling 3 to 5 with 2
// in a run from 0 to 10 of value 1 leaves 0 to 3, 3 to 5 and 5 to 10 with values 1, 2 and 1. The
// callers make sure that end is greater than start.
void setIndicatorRange(std::vector<IndicatorRun>& runs, int64_t start, int64_t end, int32_t value) {
    std::vector<IndicatorRun> result;
    for (const IndicatorRun& run : runs) {
        if (run.end <= start || run.start >= end) {
            result.push_back(run);
            continue;
        }
        // Both tests can hold for one run, which is then split into two.
        if (run.start < start) result.push_back({run.start, start, run.value});
        if (run.end > end) result.push_back({end, run.end, run.value});
    }
    if (value != 0) result.push_back({start, end, value});
    // The new run was appended last, and merging compares only with the run before, so the order
    // has to be restored first.
    std::sort(result.begin(), result.end(), [](const IndicatorRun& a, const IndicatorRun& b) { return a.start < b.start; });
    // Neighbouring runs of one value become one.
    std::vector<IndicatorRun> merged;
    for (const IndicatorRun& run : result) {
        if (!merged.empty() && merged.back().end == run.start && merged.back().value == run.value) {
            merged.back().end = run.end;
        } else {
            merged.push_back(run);
        }
    }
    runs = std::move(merged);
}

}  // namespace

void ScriptTextModel::indicatorFillRange(int64_t position, int64_t length) {
    // An indicator number out of range is ignored; it would index outside the array.
    if (indicatorCurrent_ < kFirstEditorIndicator || indicatorCurrent_ > kLastEditorIndicator) return;
    const int64_t start = std::clamp<int64_t>(position, 0, this->length());
    // The start is the lower limit, so a negative length gives an empty range and changes nothing.
    const int64_t end = std::clamp<int64_t>(position + length, start, this->length());
    if (end > start) setIndicatorRange(document_->indicators[indicatorCurrent_ - kFirstEditorIndicator], start, end, indicatorValue_);
}

void ScriptTextModel::indicatorClearRange(int64_t position, int64_t length) {
    if (indicatorCurrent_ < kFirstEditorIndicator || indicatorCurrent_ > kLastEditorIndicator) return;
    const int64_t start = std::clamp<int64_t>(position, 0, this->length());
    const int64_t end = std::clamp<int64_t>(position + length, start, this->length());
    // Passes 0 and so clears whatever value indicatorCurrent_ has there, regardless of
    // indicatorValue_.
    if (end > start) setIndicatorRange(document_->indicators[indicatorCurrent_ - kFirstEditorIndicator], start, end, 0);
}

int32_t ScriptTextModel::indicatorValueAt(int32_t indicator, int64_t position) const {
    if (indicator < kFirstEditorIndicator || indicator > kLastEditorIndicator) return 0;
    for (const IndicatorRun& run : document_->indicators[indicator - kFirstEditorIndicator]) {
        if (position >= run.start && position < run.end) return run.value;
    }
    return 0;
}

const std::vector<IndicatorRun>& ScriptTextModel::indicatorRuns(int32_t indicator) const {
    // Static, so the returned reference stays valid for an indicator out of range.
    static const std::vector<IndicatorRun> kNone;
    if (indicator < kFirstEditorIndicator || indicator > kLastEditorIndicator) return kNone;
    return document_->indicators[indicator - kFirstEditorIndicator];
}

// ---------------------------------------------------------------------------
// Annotations
// ---------------------------------------------------------------------------

void ScriptTextModel::annotationSetText(int64_t line, std::string_view text) {
    if (line < 0 || line >= lineCount()) return;
    // Empty text removes the entry, so the map holds only lines that have something to show.
    if (text.empty()) {
        document_->annotations.erase(line);
    } else {
        document_->annotations[line] = std::string(text);
    }
}

std::string ScriptTextModel::annotationText(int64_t line) const {
    const auto it = document_->annotations.find(line);
    return it == document_->annotations.end() ? std::string() : it->second;
}

void ScriptTextModel::annotationClearAll() { document_->annotations.clear(); }

const std::map<int64_t, std::string>& ScriptTextModel::annotations() const { return document_->annotations; }

// ---------------------------------------------------------------------------
// Braces and words
// ---------------------------------------------------------------------------

int64_t ScriptTextModel::braceMatch(int64_t position) const {
    // Openers sit at even indexes, each followed by its closer. Clearing or setting the lowest bit
    // thus finds both: "]" at index 3 gives "[" at 2 and itself at 3.
    static const char kPairs[] = "()[]{}<>";
    const char c = charAt(position);
    // std::strchr would find the terminating zero too, so a zero byte must be kept out.
    const char* found = c != 0 ? std::strchr(kPairs, c) : nullptr;
    if (found == nullptr || position >= length()) return -1;
    const int64_t index = found - kPairs;
    const char open = kPairs[index & ~1];
    const char close = kPairs[index | 1];
    const int32_t direction = (index & 1) == 0 ? 1 : -1;
    const uint8_t style = styleAt(position);
    int64_t depth = 0;
    for (int64_t p = position; p >= 0 && p < length(); p += direction) {
        // Only braces of the starting brace's style count, so one styled as part of a string is
        // not paired with one in code.
        if (styleAt(p) != style) continue;
        const char here = document_->text[p];
        // The sign of direction makes the starting brace count as +1 whether searching forwards or
        // backwards. For "(a(b))" from 0 the depth runs 1, 2, 1, 0 and the match is at 5.
        if (here == open) depth += direction;
        if (here == close) depth -= direction;
        if (depth == 0) return p;
    }
    return -1;
}

bool ScriptTextModel::isWordByte(char c) const {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up count as word bytes, so letters encoded as several UTF-8 bytes do not
    // split a word.
    return std::isalnum(u) || c == '_' || u >= 0x80;
}

namespace {

// Classes for word movement: 0 blank, 1 line end, 2 word, 3 punctuation.
int32_t characterClass(const ScriptTextModel& model, char c) {
    if (c == '\r' || c == '\n') return 1;
    if (c == ' ' || c == '\t') return 0;
    return model.isWordByte(c) ? 2 : 3;
}

}  // namespace

int64_t ScriptTextModel::wordStartPosition(int64_t position, bool onlyWordCharacters) const {
    position = std::clamp<int64_t>(position, 0, length());
    if (position == 0) return 0;
    // The byte before the position sets the class, and the loop goes back over its run. In "foo
    // bar" position 5 follows a blank and leads to 3; with onlyWordCharacters it stays at 5.
    const int32_t cls = characterClass(*this, charAt(position - 1));
    if (onlyWordCharacters && cls != 2) return position;
    while (position > 0 && characterClass(*this, charAt(position - 1)) == cls) --position;
    return position;
}

int64_t ScriptTextModel::wordEndPosition(int64_t position, bool onlyWordCharacters) const {
    position = std::clamp<int64_t>(position, 0, length());
    if (position >= length()) return length();
    // Here the byte at the position decides: in "foo  bar" position 3 leads to 5, or stays at 3
    // with onlyWordCharacters.
    const int32_t cls = characterClass(*this, charAt(position));
    if (onlyWordCharacters && cls != 2) return position;
    while (position < length() && characterClass(*this, charAt(position)) == cls) ++position;
    return position;
}

// ---------------------------------------------------------------------------
// Searching
// ---------------------------------------------------------------------------

void ScriptTextModel::setTargetRange(int64_t start, int64_t end) {
    // The start may lie beyond the end, which makes searchInTarget() search backwards.
    targetStart_ = std::clamp<int64_t>(start, 0, length());
    targetEnd_ = std::clamp<int64_t>(end, 0, length());
}

// Searches forwards if from is not beyond to, otherwise backwards, and the whole match must lie
// between the two. Both must be within the text, because matchesAt() reads bytes without checking
// bounds. Empty search text finds nothing.
int64_t ScriptTextModel::findIn(int64_t from, int64_t to, std::string_view what, int32_t flags) const {
    const int64_t size = static_cast<int64_t>(what.size());
    if (size == 0) return -1;
    const bool matchCase = (flags & kFindMatchCase) != 0;
    const bool wholeWord = (flags & kFindWholeWord) != 0;
    const std::string& t = document_->text;
    auto matchesAt = [&](int64_t p) {
        for (int64_t i = 0; i < size; ++i) {
            if (foldCase(t[p + i], matchCase) != foldCase(what[i], matchCase)) return false;
        }
        if (wholeWord) {
            // An edge fails if word bytes stand on both sides of it: "cat" in "concat" is refused
            // because "n" precedes "c". An edge of the search text that is punctuation passes.
            if (p > 0 && isWordByte(t[p - 1]) && isWordByte(t[p])) return false;
            if (p + size < length() && isWordByte(t[p + size]) && isWordByte(t[p + size - 1])) return false;
        }
        return true;
    };
    if (from <= to) {
        for (int64_t p = from; p + size <= to; ++p) {
            if (matchesAt(p)) return p;
        }
    } else {
        // The first candidate ends exactly at from: with from 10 and size 3 it starts at 7. Text
        // longer than the range starts below to, so the loop does not run.
        for (int64_t p = from - size; p >= to; --p) {
            if (matchesAt(p)) return p;
        }
    }
    return -1;
}

int64_t ScriptTextModel::searchInTarget(std::string_view what) {
    const int64_t found = findIn(targetStart_, targetEnd_, what, searchFlags_);
    if (found >= 0) {
        // On a hit the target shrinks to the match, so a further search needs a new target range.
        // A miss leaves the target as it was.
        targetStart_ = found;
        targetEnd_ = found + static_cast<int64_t>(what.size());
    }
    return found;
}

// Collapses the selection to its start, the point from which searchNext() and searchPrevious()
// then look.
void ScriptTextModel::searchAnchor() { document_->anchor = selectionStart(); document_->caret = document_->anchor; }

int64_t ScriptTextModel::searchNext(int32_t flags, std::string_view what) {
    const int64_t found = findIn(document_->anchor, length(), what, flags);
    // The anchor moves to the start of the match, so another call with the same text finds the
    // same match until the anchor is moved.
    if (found >= 0) setSelection(found, found + static_cast<int64_t>(what.size()));
    return found;
}

int64_t ScriptTextModel::searchPrevious(int32_t flags, std::string_view what) {
    // The match must end at or before the anchor, so repeated calls walk towards the start of the
    // text. With the anchor at 0 the range is empty and the result is -1.
    const int64_t found = findIn(document_->anchor, 0, what, flags);
    if (found >= 0) setSelection(found, found + static_cast<int64_t>(what.size()));
    return found;
}

// ---------------------------------------------------------------------------
// Clipboard
// ---------------------------------------------------------------------------

void ScriptTextModel::copy() {
    // Without a selection the clipboard keeps what it had.
    if (selectionEnd() <= selectionStart()) return;
    const std::string selected = textRange(selectionStart(), selectionEnd());
    // A set writeClipboard takes the place of clipboard_, which then is not updated.
    if (writeClipboard) {
        writeClipboard(selected);
    } else {
        clipboard_ = selected;
    }
}

void ScriptTextModel::cut() {
    // Checked before copying, so a refused cut leaves the clipboard unchanged.
    if (readOnly()) {
        if (onModifyAttemptReadOnly) onModifyAttemptReadOnly();
        return;
    }
    copy();
    replaceSelection({});
}

// The choice depends on readClipboard alone, so it must be set together with writeClipboard for
// paste to see what copy wrote.
void ScriptTextModel::paste() { replaceSelection(readClipboard ? readClipboard() : clipboard_); }

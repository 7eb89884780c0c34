// The script editor's text control without its view: UTF-8 documents with
// byte positions and lines, undo with a save point, read-only protection,
// change notices, Python styling, indicators, line annotations, brace and
// word matching, searching and the clipboard. Pure C++, main thread only;
// the Tk view draws what this model holds and sends it keys and mouse.
// Bytes are kept as they are: NUL, invalid UTF-8 and lone CRs load and save
// unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Change notice kinds, also the bits of the notice mask.
constexpr int32_t kModInsertText = 0x1;
constexpr int32_t kModDeleteText = 0x2;

// Search flags.
constexpr int32_t kFindWholeWord = 0x2;
constexpr int32_t kFindMatchCase = 0x4;

// Python styles written by the tokenizer.
enum PythonStyle : uint8_t {
    kPyDefault = 0,
    kPyCommentLine = 1,
    kPyNumber = 2,
    kPyString = 3,
    kPyCharacter = 4,
    kPyWord = 5,
    kPyTriple = 6,
    kPyTripleDouble = 7,
    kPyClassName = 8,
    kPyDefName = 9,
    kPyOperator = 10,
    kPyIdentifier = 11,
    kPyCommentBlock = 12,
    kPyStringEol = 13,
    kPyWord2 = 14,
    kPyDecorator = 15,
    kPyFString = 16,
    kPyFCharacter = 17,
    kPyFTriple = 18,
    kPyFTripleDouble = 19,
    kPyStyleCount
};

// Indicators the editor uses: 8 .. 14.
constexpr int32_t kFirstEditorIndicator = 8;
constexpr int32_t kLastEditorIndicator = 14;
constexpr int32_t kEditorIndicatorCount = kLastEditorIndicator - kFirstEditorIndicator + 1;

// The keyword set 0 of a loaded script.
extern const char kPythonKeywords[];

struct TextModification {
    int32_t type;              // kModInsertText or kModDeleteText
    int64_t position;          // byte position of the change
    int64_t length;            // bytes inserted or deleted
    int64_t linesAdded;        // negative for lines removed
    std::string_view text;     // the inserted or deleted bytes, valid during the call
};

// One filled run of an indicator: [start, end) with a non-zero value.
struct IndicatorRun {
    int64_t start;
    int64_t end;
    int32_t value;
};

// One document: text, styles, undo history, indicators and annotations.
// Counted by reference; the control holds one on the shown document.
struct ScriptTextDocument;

class ScriptTextModel {
public:
    ScriptTextModel();
    ~ScriptTextModel();
    ScriptTextModel(const ScriptTextModel&) = delete;
    ScriptTextModel& operator=(const ScriptTextModel&) = delete;

    // --- Documents ---------------------------------------------------------
    // A new empty document with one reference, held by the caller.
    ScriptTextDocument* createDocument();
    void addRefDocument(ScriptTextDocument* document);
    // Drops one reference; the last one frees the document.
    void releaseDocument(ScriptTextDocument* document);
    // Shows the document (adding a reference, dropping the old one's);
    // nullptr shows a new empty document. Selection goes to the start.
    void setDocument(ScriptTextDocument* document);
    ScriptTextDocument* document() const { return document_; }

    // --- Text and lines ----------------------------------------------------
    // Replaces the whole text (subject to read-only, recorded in undo while
    // collection is on).
    void setText(std::string_view bytes);
    void clearAll();
    const std::string& text() const;
    int64_t length() const;
    // The byte at the position, 0 outside the text.
    char charAt(int64_t position) const;
    std::string textRange(int64_t start, int64_t end) const;
    // Lines end in LF, CRLF or a lone CR; the last line has no end.
    int64_t lineCount() const;
    int64_t lineFromPosition(int64_t position) const;
    int64_t positionFromLine(int64_t line) const;
    // The position before the line's end characters.
    int64_t lineEndPosition(int64_t line) const;
    std::string lineText(int64_t line) const;   // with its end characters
    // Steps over whole UTF-8 characters (an invalid byte is one character).
    int64_t positionBefore(int64_t position) const;
    int64_t positionAfter(int64_t position) const;
    // Counts characters (as positionAfter steps) in [start, end).
    int64_t countCharacters(int64_t start, int64_t end) const;

    // --- Editing -----------------------------------------------------------
    // false when read-only (the modify-attempt notice goes out) or out of range.
    bool insertText(int64_t position, std::string_view bytes);
    bool deleteRange(int64_t position, int64_t length);
    bool replaceSelection(std::string_view bytes);
    // Typing: replaces the selection and moves the caret after the text.
    bool addText(std::string_view bytes);
    // Backspace at the caret or deletion of the selection.
    bool deleteBack();

    // --- Selection ---------------------------------------------------------
    void setSelection(int64_t anchor, int64_t caret);
    void gotoPosition(int64_t position) { setSelection(position, position); }
    int64_t caret() const;
    int64_t anchor() const;
    int64_t selectionStart() const;
    int64_t selectionEnd() const;
    void selectAll();

    // --- Undo --------------------------------------------------------------
    void setUndoCollection(bool collect);
    bool undoCollection() const;
    void emptyUndoBuffer();
    // Nested groups make one step; the outermost end closes it.
    void beginUndoAction();
    void endUndoAction();
    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();
    void setSavePoint();
    bool isModified() const;

    // --- Read-only ---------------------------------------------------------
    void setReadOnly(bool readOnly);
    bool readOnly() const;

    // --- Notices (set by the owner; any may be empty) -----------------------
    void setModificationMask(int32_t mask) { modificationMask_ = mask; }
    std::function<void(const TextModification&)> onModified;
    std::function<void()> onSavePointReached;
    std::function<void()> onSavePointLeft;
    std::function<void()> onModifyAttemptReadOnly;

    // --- Styles ------------------------------------------------------------
    // Keyword set 0 (blank-separated); restyles the text.
    void setKeywords(std::string_view words);
    // Python styling on or off (off: every byte style 0).
    void setPythonStyling(bool on);
    uint8_t styleAt(int64_t position) const;
    const std::vector<uint8_t>& styles() const;

    // --- Indicators (8 .. 14) ----------------------------------------------
    void setIndicatorCurrent(int32_t indicator);
    void setIndicatorValue(int32_t value);
    void indicatorFillRange(int64_t position, int64_t length);
    void indicatorClearRange(int64_t position, int64_t length);
    int32_t indicatorValueAt(int32_t indicator, int64_t position) const;
    const std::vector<IndicatorRun>& indicatorRuns(int32_t indicator) const;

    // --- Annotations -------------------------------------------------------
    void annotationSetText(int64_t line, std::string_view text);   // empty removes
    std::string annotationText(int64_t line) const;
    void annotationClearAll();
    const std::map<int64_t, std::string>& annotations() const;

    // --- Braces and words --------------------------------------------------
    // The matching bracket of "()[]{}<>" at the position among brackets of
    // the same style, or -1.
    int64_t braceMatch(int64_t position) const;
    bool isWordByte(char c) const;
    int64_t wordStartPosition(int64_t position, bool onlyWordCharacters) const;
    int64_t wordEndPosition(int64_t position, bool onlyWordCharacters) const;

    // --- Searching ---------------------------------------------------------
    void setTargetRange(int64_t start, int64_t end);
    int64_t targetStart() const { return targetStart_; }
    int64_t targetEnd() const { return targetEnd_; }
    void setSearchFlags(int32_t flags) { searchFlags_ = flags; }
    // Searches the target (backwards when its start lies after its end); a
    // match becomes the target. -1 when none.
    int64_t searchInTarget(std::string_view what);
    void searchAnchor();
    // From the anchor forwards or backwards; a match is selected. -1 when none.
    int64_t searchNext(int32_t flags, std::string_view what);
    int64_t searchPrevious(int32_t flags, std::string_view what);

    // --- Clipboard ---------------------------------------------------------
    // The system clipboard is reached through these; by default a text kept
    // in the model.
    std::function<void(const std::string&)> writeClipboard;
    std::function<std::string()> readClipboard;
    void copy();
    void cut();
    void paste();

private:
    bool modify(int32_t type, int64_t position, std::string_view bytes, bool record);
    void notifySavePoint(bool wasModified);
    void shiftForEdit(int32_t type, int64_t position, int64_t length, int64_t linesAdded);
    int64_t findIn(int64_t from, int64_t to, std::string_view what, int32_t flags) const;

    ScriptTextDocument* document_ = nullptr;
    int32_t modificationMask_ = kModInsertText | kModDeleteText;
    int32_t indicatorCurrent_ = kFirstEditorIndicator;
    int32_t indicatorValue_ = 1;
    int64_t targetStart_ = 0;
    int64_t targetEnd_ = 0;
    int32_t searchFlags_ = 0;
    std::string clipboard_;
};

// The Python tokenizer: one style per byte of the text.
void stylePythonText(std::string_view text, std::string_view keywords, std::vector<uint8_t>& styles);

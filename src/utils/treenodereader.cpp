/*
 * Turns bytes from a stream, a String or a buffer into a TreeNode tree, and saves trees by way of
 * a temporary file. The reading functions wrap their source in a TreeNodeReader, whose
 * parseTreenodeStream looks at the first two bytes and hands the reader to the text or the binary
 * parser. Both parsers pull from that one reader, so its position is state they share with the
 * sniffing code. An error sets a flag in the parser that stays set, which ends the parsing loops
 * and makes parseTreenodeStream discard the partial tree.
 */
#include "utils/treenodereader.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "utils/exceptions.h"
#include "utils/resid.h"
#include "utils/utils.h"

namespace {

void report(const char16_t* text) { reportError(text, "treenode", 0); }

// The arguments must match the format's conversions one for one, so b is passed on only for a
// format that has a place for the file name.
void debugLine(const char16_t* format, const String& a, const String& b, int32_t n, const String& c,
               bool withFile) {
    const std::u16string text = withFile ? formatWideString(format, a.text(), b.text(), n, c.text())
                                         : formatWideString(format, a.text(), n, c.text());
    debugPrintf(text.c_str());
}

// Code page 1252, one unit per byte.
const char16_t* table1252() {
    static const std::u16string table = [] {
        std::string bytes(256, '\0');
        for (int i = 0; i < 256; ++i) {
            bytes[static_cast<size_t>(i)] = static_cast<char>(i);
        }
        std::u16string units = decodeCodePage(bytes, 0);
        // Forces exactly 256 units, so that readChar can index with any byte value whatever length
        // the decoding gave.
        units.resize(256, u'\uFFFD');
        return units;
    }();
    return table.data();
}

// The characters that need no quotes: a/b.txt is one label, while a space, a brace or a quote ends
// it.
bool isLabelChar(char16_t ch) {
    return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9') || ch == u'-' ||
           ch == u'.' || ch == u'/' || ch == u'\\' || ch == u'_' || ch == u'~';
}

bool isWhite(char16_t ch) { return ch == u' ' || (ch >= u'\t' && ch <= u'\r'); }

}   // namespace

// ---- TreeNodeReader ----

int32_t TreeNodeReader::sourceLength() const { return mKind == 1 ? mText.length() * 2 : mBuffer.length(); }

// Memory sources compare with >= because skip moves the position without a range check. A stream
// has to be peeked, since it does not know it is at its end until a read is tried; a failed stream
// counts as ended too.
bool TreeNodeReader::atEnd() {
    if (mKind == 0) {
        return !mStream->good() || mStream->peek() == std::char_traits<char>::eof();
    }
    return mPosition >= sourceLength();
}

// The end is tested before the count, so even a zero count gives 1 there. A read cut short by the
// end still returns 0 and leaves the rest of destination as it was, which is why callers zero
// their buffers first.
int32_t TreeNodeReader::read(void* destination, int32_t count) {
    if (atEnd()) {
        return 1;
    }
    if (count <= 0) {
        return 0;
    }
    if (mKind == 0) {
        mStream->read(static_cast<char*>(destination), count);
        return 0;
    }
    const int32_t n = std::min(count, sourceLength() - mPosition);
    // A String is served as little-endian bytes: u'A' (0x0041) gives 0x41, then 0x00. The position
    // counts bytes and may be odd, so each byte picks its own half of its unit.
    if (mKind == 1) {
        const char16_t* units = mText.text();
        auto* out = static_cast<uint8_t*>(destination);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t byte = mPosition + i;
            const char16_t unit = units[byte / 2];
            out[i] = static_cast<uint8_t>(byte % 2 == 0 ? unit & 0xFF : unit >> 8);
        }
    } else {
        std::memcpy(destination, mBuffer.data() + mPosition, static_cast<size_t>(n));
    }
    mPosition += n;
    return 0;
}

int32_t TreeNodeReader::readInto(ByteBuffer& buffer, int32_t count) {
    if (atEnd()) {
        return 1;
    }
    if (mKind == 0) {
        return buffer.appendFromStream(*mStream, count) != 0 ? 1 : 0;
    }
    const int32_t n = std::min(count, sourceLength() - mPosition);
    if (n <= 0) {
        return 1;
    }
    std::string bytes(static_cast<size_t>(n), '\0');
    read(bytes.data(), n);
    buffer.append(bytes.data(), n);
    return 0;
}

// A negative count steps back; the text parser returns a character it has looked at this way.
void TreeNodeReader::skip(int32_t count) {
    if (mKind == 0) {
        mStream->seekg(count, std::ios::cur);
    } else {
        mPosition += count;
    }
}

void TreeNodeReader::rewind() {
    if (mKind == 0) {
        mStream->seekg(0);
    } else {
        mPosition = 0;
    }
}

TreeNode* TreeNodeReader::parseTreenodeStream() {
    if (mKind == 1 && mText.isEmpty()) {
        return new TreeNode();
    }
    // Missing bytes stay 0: a buffer holding only "a" gives 0x61, 0x00, matches no mark and is
    // read again as narrow text.
    uint8_t b[2] = {0, 0};
    read(&b[0], 1);
    read(&b[1], 1);
    std::unique_ptr<TreeNode> tree;
    bool failed = false;
    // The parser lives only for this call, so its error flag is copied out. The tree goes into the
    // unique_ptr even after an error, so that a partial one is freed on the null return.
    auto runText = [&](bool wide, bool swap) {
        TreeNodeTextParser parser(*this, wide, swap);
        tree.reset(parser.parseRoot());
        failed = parser.failed();
    };
    if (b[0] == 0xFE && b[1] == 0xFF) {
        runText(true, true);
    } else if (b[0] == 0xFF && b[1] == 0xFE) {
        runText(true, false);
    } else if (mKind == 1) {
        // No byte order mark, so the two bytes are content and must be read again. Strings are
        // handled before the binary test because a text starting with U+0100 gives the bytes 00
        // 01, which would pass for a binary header.
        rewind();
        runText(true, false);
    } else if (b[0] == 0) {
        if (b[1] == 1 || b[1] == 2) {
            TreeNodeBinaryParser parser(*this, b[1] == 2);
            // One pool serves the whole tree, since a string may refer back to one read in any
            // earlier node.
            TVHashTable<uint32_t, String> pool(10);
            tree.reset(parser.readNode(nullptr, pool));
            failed = parser.failed() || tree == nullptr;
        } else {
            // There is no rewind here: the text parser goes on from the third byte, and its
            // outcome decides the result.
            report(u"Could not read treenode - version is not recognized");
            runText(false, false);
        }
    } else {
        rewind();
        runText(false, false);
    }
    if (failed) {
        report(u"Could not read treenode");
        return nullptr;
    }
    return tree.release();
}

// ---- TreeNodeTextParser ----

char16_t TreeNodeTextParser::readChar() {
    uint8_t b[2] = {0, 0};
    if (mWide) {
        mReader->read(b, 2);
        // mSwap means high byte first: 00 41 gives 0 * 256 + 0x41, which is u'A'. Unswapped data
        // holds the same character as 41 00.
        return mSwap ? static_cast<char16_t>(b[0] * 256 + b[1]) : static_cast<char16_t>(b[0] + b[1] * 256);
    }
    mReader->read(b, 1);
    return table1252()[b[0]];
}

// Leaves the token's kind in mToken and its characters in mTokenText. After pushBack the same
// token is delivered once more with its text untouched, so the grammar has one token of
// look-ahead. Once mError is set, no further characters are read and the result is kEnd.
TreeNodeTextParser::Token TreeNodeTextParser::nextToken() {
    if (mPushBack) {
        mPushBack = false;
        return mToken;
    }
    std::u16string text;
    mToken = kEnd;
    mTokenText = String();
    while (!mReader->atEnd() && !mError) {
        const char16_t ch = readChar();
        // A line feed, or whatever follows a carriage return: CR LF counts once.
        if (ch == u'\n' || mAfterCR) {
            ++mLine;
        }
        mAfterCR = ch == u'\r';
        if (ch == u'"') {
            for (;;) {
                if (mReader->atEnd()) {
                    break;
                }
                const char16_t c = readChar();
                if (c == u'"') {
                    if (mReader->atEnd()) {
                        break;
                    }
                    // A doubled quote stands for one quote: "a""b" gives a"b. Any other character
                    // after a quote shows that the text has ended, and goes back for the next
                    // token.
                    if (readChar() == u'"') {
                        text += u'"';
                        continue;
                    }
                    pushBackChar();
                    break;
                }
                text += c;
            }
            mToken = kText;
            mTokenText = String(std::u16string_view(text));
            return mToken;
        }
        if (ch == u'{' || ch == u'}') {
            mToken = ch == u'{' ? kOpen : kClose;
            mTokenText = String(ch);
            return mToken;
        }
        if (isLabelChar(ch)) {
            text += ch;
            while (!mReader->atEnd()) {
                const char16_t c = readChar();
                if (!isLabelChar(c)) {
                    pushBackChar();
                    break;
                }
                text += c;
            }
            mToken = kLabel;
            mTokenText = String(std::u16string_view(text));
            return mToken;
        }
        if (isWhite(ch)) {
            continue;
        }
        mToken = kError;
        // Set before the report, which quotes mTokenText as the current text.
        mTokenText = String(ch);
        reportSyntaxError(u"Expected ~ _ or alpha numeric character");
        return mToken;
    }
    return mToken;
}

void TreeNodeTextParser::reportSyntaxError(const char16_t* message) {
    mError = true;
    const String current = mTokenText.mid(0, 50);
    if (!mReader->fileName().isEmpty()) {
        debugLine(u"%s in file %s line %d - current text %s\n", String(message), mReader->fileName(), mLine, current,
                  true);
    } else {
        debugLine(u"%s at line %d - current text %s\n", String(message), String(), mLine, current, false);
    }
}

bool TreeNodeTextParser::enter() {
    // Bounds the recursion between parseSubList and parseNode: 1000 lists may be open at once, and
    // the next one is an error.
    if (mDepth >= kTreeMaxDepth) {
        reportSyntaxError(u"Nesting too deep");
        return false;
    }
    ++mDepth;
    return true;
}

// The root is an optional label, an optional text and an optional braced list, in that order. A
// right brace is an error here because no list is open. The caller owns the returned node, also
// after an error.
TreeNode* TreeNodeTextParser::parseRoot() {
    auto* root = new TreeNode();
    auto afterText = [&](const char16_t* rightBraceError) {
        switch (nextToken()) {
        case kLabel:
        case kText: pushBack(); break;
        case kOpen: parseSubList(root); break;
        case kClose: reportSyntaxError(rightBraceError); break;
        default: break;
        }
    };
    switch (nextToken()) {
    case kLabel:
        root->setLabel(mTokenText);
        switch (nextToken()) {
        case kLabel: pushBack(); break;
        case kText:
            root->setText(mTokenText);
            afterText(u"Unexpected right brace parsing text after label - no parent node");
            break;
        case kOpen: parseSubList(root); break;
        case kClose: reportSyntaxError(u"Unexpected right brace parsing after label - no parent node"); break;
        default: break;
        }
        break;
    case kText:
        root->setText(mTokenText);
        afterText(u"Unexpected right brace parsing text with no label - no parent node");
        break;
    case kOpen: parseSubList(root); break;
    case kClose: reportSyntaxError(u"Unexpected right brace parsing sublist with no label or text - no parent node"); break;
    default: break;
    }
    return root;
}

// Expects the opening brace to be consumed already and consumes the matching closing one. The
// first token of each child is pushed back so that parseNode sees the child from its start.
void TreeNodeTextParser::parseSubList(TreeNode* parent) {
    if (!enter()) {
        return;
    }
    while (!mError) {
        const Token token = nextToken();
        if (token == kLabel || token == kText || token == kOpen) {
            pushBack();
            parseNode(parent);
        } else if (token == kClose) {
            break;
        } else if (token == kEnd) {
            reportSyntaxError(u"Expected right brace parsing sub-list");
            break;
        } else {
            // An error token has already been reported by nextToken.
            break;
        }
    }
    // Balances enter; each way out of the loop comes through here.
    --mDepth;
}

// Takes the same three optional parts as parseRoot, but a right brace is pushed back, as it closes
// the parent's list. In { a "x" b { c } } the label b ends node a and is pushed back to start the
// next child, which gets c as its own child.
void TreeNodeTextParser::parseNode(TreeNode* parent) {
    auto* node = new TreeNode();
    // Attached before it is parsed, so that after an error the node is still reached from the
    // root.
    parent->addChild(node);
    auto afterText = [&] {
        switch (nextToken()) {
        case kLabel:
        case kText:
        case kClose: pushBack(); break;
        case kOpen: parseSubList(node); break;
        default: break;
        }
    };
    switch (nextToken()) {
    case kLabel:
        node->setLabel(mTokenText);
        switch (nextToken()) {
        case kLabel:
        case kClose: pushBack(); break;
        case kText:
            node->setText(mTokenText);
            afterText();
            break;
        case kOpen: parseSubList(node); break;
        default: break;
        }
        break;
    case kText:
        node->setText(mTokenText);
        afterText();
        break;
    case kOpen: parseSubList(node); break;
    default: break;
    }
}

// ---- TreeNodeBinaryParser ----

void TreeNodeBinaryParser::fail(const char16_t* message) {
    mError = true;
    debugPrintf(message);
}

bool TreeNodeBinaryParser::readNumber(uint32_t& value) {
    uint8_t b[4] = {0, 0, 0, 0};
    if (mReader->read(b, 4) != 0) {
        fail(u"Unexpected end of file");
        return false;
    }
    // Big-endian: 00 00 01 02 gives 258.
    value = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    return true;
}

// A string is a kind byte and a number. Kind 0 is followed by that many bytes of text, while for
// kind 1 the number is the pool index of a string read earlier.
void TreeNodeBinaryParser::readString(TVHashTable<uint32_t, String>& pool, String& result) {
    uint8_t kind = 0;
    if (mReader->read(&kind, 1) != 0) {
        fail(u"Unexpected end of file");
        return;
    }
    uint32_t number = 0;
    if (kind == 1) {
        if (readNumber(number)) {
            const String* pooled = pool.lookup(number);
            // An index that is not in the pool gives an empty string, not an error.
            result = pooled != nullptr ? *pooled : String();
        }
        return;
    }
    if (kind != 0) {
        fail(u"Unexpected field type");
        return;
    }
    if (!readNumber(number)) {
        return;
    }
    // An empty string returns before the insert and takes no index: after "a", "" and "b", the
    // pool holds "a" at 0 and "b" at 1.
    if (number == 0) {
        result = String();
        return;
    }
    // Read in chunks, so that a length the data cannot hold allocates no more
    // than the bytes there are.
    ByteBuffer bytes;
    uint32_t left = number;
    while (left > 0) {
        // A length of 70000 is read as 65536 and then 4464 bytes.
        const int32_t chunk = static_cast<int32_t>(std::min<uint32_t>(left, 65536));
        const int32_t before = bytes.length();
        mReader->readInto(bytes, chunk);
        // Measured by the buffer's growth, because readInto also returns 0 when it delivered only
        // part of the chunk.
        if (bytes.length() - before < chunk) {
            fail(u"Unexpected end of file");
            return;
        }
        left -= static_cast<uint32_t>(chunk);
    }
    if (mVersion2) {
        // Version 2 stores units high byte first and the length in bytes, so 6 bytes give 3 units
        // and an odd last byte is dropped.
        std::u16string units(number / 2, u'\0');
        for (uint32_t i = 0; i < number / 2; ++i) {
            units[i] = static_cast<char16_t>(bytes.data()[2 * i] * 256 + bytes.data()[2 * i + 1]);
        }
        result = String(units.data(), static_cast<int32_t>(units.size()));
    } else {
        const auto* data = reinterpret_cast<const char*>(bytes.data());
        // The text ends at the first zero byte, or at number bytes when there is none.
        const size_t length = strnlen(data, number);
        result = String(std::u16string_view(decodeCodePage(std::string_view(data, length), 0)));
    }
    // The count before the insert is the new index, so strings are numbered 0, 1, 2 in reading
    // order, labels and texts together.
    pool.insert(pool.count(), result);
}

// Reads label, text, child count and then the children, depth first. The order matters beyond the
// layout, because it also numbers the pooled strings. A node with a parent is attached to it; only
// the root is handed over through the return value.
TreeNode* TreeNodeBinaryParser::readNode(TreeNode* parent, TVHashTable<uint32_t, String>& pool) {
    if (mDepth >= kTreeMaxDepth) {
        fail(u"Nesting too deep");
        return nullptr;
    }
    String label;
    String text;
    readString(pool, label);
    if (mError) {
        return nullptr;
    }
    readString(pool, text);
    if (mError) {
        return nullptr;
    }
    auto* node = new TreeNode(label, text);
    if (parent != nullptr) {
        parent->addChild(node);
    }
    uint32_t count = 0;
    if (!readNumber(count)) {
        // The node is returned although the count is missing; mError is set, so the tree is still
        // discarded.
        return node;
    }
    ++mDepth;
    // The count is never used to allocate, and the error test ends the loop at the first failed
    // child, so a huge count stops where the data does.
    for (uint32_t i = 0; i < count && !mError; ++i) {
        readNode(node, pool);
    }
    --mDepth;
    return node;
}

// ---- Entry points ----

TreeNode* readTreenodeFile(const String& path) {
    InFileStream stream(path, std::ios::in | std::ios::binary);
    TreeNode* tree = nullptr;
    if (stream.good()) {
        // Read whole first: a byte at a time through the stream is slow.
        try {
            ByteBuffer bytes;
            bytes.appendStream(stream);
            // Reaching the end is normal here; bad() means a read error, and then the incomplete
            // bytes are not parsed.
            if (!stream.bad()) {
                TreeNodeReader reader(bytes, path);
                tree = reader.parseTreenodeStream();
            }
        } catch (const std::bad_alloc&) {
            tree = nullptr;
        }
    }
    stream.close();
    // Reached for a file that did not open as well as for one that did not parse; the latter has
    // been reported once already by the parsing step.
    if (tree == nullptr) {
        const String message = String(u"Could not open configuration file ") + path;
        report(message.text());
    }
    return tree;
}

TreeNode* readTreenodeText(const String& text) {
    TreeNodeReader reader(text);
    return reader.parseTreenodeStream();
}

TreeNode* readTreenodeBuffer(const ByteBuffer& buffer) {
    TreeNodeReader reader(buffer);
    return reader.parseTreenodeStream();
}

TreeNode* readTreenodeResource(const ResId& resource) {
    void* handle = nullptr;
    uint32_t size = 0;
    const uint8_t* data = resource.lockData(String(u"TREENODE"), &handle, &size);
    if (data == nullptr) {
        return nullptr;
    }
    ByteBuffer buffer(data, static_cast<int32_t>(size));
    // Released only after the buffer has been built from the locked data.
    ResId::unlockData(handle);
    TreeNodeReader reader(buffer);
    return reader.parseTreenodeStream();
}

// Parses straight from the caller's stream, which must be seekable: looking ahead steps back, and
// narrow text without a mark is read again from position 0 of the stream, not from where the
// caller stood.
TreeNode* readTreenodeInStream(InStream& stream) {
    TreeNodeReader reader(stream);
    return reader.parseTreenodeStream();
}

bool writeTreenodeFile(const TreeNode& tree, const String& path, bool binary, bool version2) {
    // Beside the target, so the final rename stays within one folder.
    const String temporary = path + u".tmp";
    bool ok = false;
    {
        OutFileStream stream(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
        if (stream.good()) {
            writeTo(tree, stream, 0, binary, version2);
            ok = stream.good();
        }
        stream.close();
        // Tested again after the close, since buffered bytes may fail to reach the file only then.
        // The replacement must not happen before this is known.
        ok = ok && stream.good();
    }
    // A null status means success; any other leaves the old file in place.
    if (ok && replaceFileAtomically(temporary.text(), path.text()) != nullptr) {
        ok = false;
    }
    if (!ok) {
        // Removes the temporary file after a failed write or a failed replacement. The narrow path
        // is an array this function has to free.
        if (char* narrow = temporary.toNarrowArray()) {
            ::unlink(narrow);
            delete[] narrow;
        }
        const std::u16string message = formatWideString(u"Could not write configuration file %s\n", path.text());
        debugPrintf(message.c_str());
    }
    return ok;
}

// Reading configuration trees: a byte source over a stream, a String or a
// ByteBuffer, the sniff of the first two bytes, the text and binary parsers,
// and the file, text, buffer, resource and stream entry points. Bad data gives
// a null tree; nesting deeper than kTreeMaxDepth levels is bad data.
#pragma once

#include <cstdint>

#include "utils/str.h"
#include "utils/streams.h"
#include "utils/treenode.h"

class ResId;

constexpr int32_t kTreeMaxDepth = 1000;

class TreeNodeReader {
public:
    explicit TreeNodeReader(InStream& stream) : mStream(&stream), mKind(0) {}
    TreeNodeReader(InStream& stream, const String& fileName) : mFileName(fileName), mStream(&stream), mKind(0) {}
    explicit TreeNodeReader(const String& text) : mText(text), mKind(1) {}
    explicit TreeNodeReader(const ByteBuffer& buffer) : mBuffer(buffer), mKind(2) {}
    // A file's bytes read ahead; the name goes into syntax-error reports.
    TreeNodeReader(const ByteBuffer& buffer, const String& fileName)
        : mFileName(fileName), mBuffer(buffer), mKind(2) {}

    bool atEnd();
    // 1 (nothing read) at the end; else delivers up to count bytes and returns 0.
    int32_t read(void* destination, int32_t count);
    // Appends up to count bytes; 1 at the end (or when nothing was left).
    int32_t readInto(ByteBuffer& buffer, int32_t count);
    void skip(int32_t count);
    void rewind();
    // The tree, or null (reported "Could not read treenode").
    TreeNode* parseTreenodeStream();

    const String& fileName() const { return mFileName; }

private:
    int32_t sourceLength() const;
    String mFileName;
    InStream* mStream = nullptr;
    String mText;
    ByteBuffer mBuffer;
    int32_t mPosition = 0;
    int32_t mKind;
};

class TreeNodeTextParser {
public:
    enum Token { kEnd, kLabel, kText, kOpen, kClose, kError };

    TreeNodeTextParser(TreeNodeReader& reader, bool wide, bool swap) : mReader(&reader), mWide(wide), mSwap(swap) {}

    TreeNode* parseRoot();
    bool failed() const { return mError; }

    char16_t readChar();
    Token nextToken();
    void pushBack() { mPushBack = true; }
    void parseNode(TreeNode* parent);
    void parseSubList(TreeNode* parent);
    void reportSyntaxError(const char16_t* message);
    uint16_t line() const { return mLine; }

private:
    bool enter();
    void pushBackChar() { mReader->skip(mWide ? -2 : -1); }

    TreeNodeReader* mReader;
    Token mToken = kEnd;
    bool mPushBack = false;
    String mTokenText;
    bool mError = false;
    uint16_t mLine = 0;
    bool mWide;
    bool mSwap;
    bool mAfterCR = false;
    int32_t mDepth = 0;
};

class TreeNodeBinaryParser {
public:
    TreeNodeBinaryParser(TreeNodeReader& reader, bool version2) : mReader(&reader), mVersion2(version2) {}

    TreeNode* readNode(TreeNode* parent, TVHashTable<uint32_t, String>& pool);
    void readString(TVHashTable<uint32_t, String>& pool, String& result);
    bool failed() const { return mError; }

private:
    bool readNumber(uint32_t& value);
    void fail(const char16_t* message);

    TreeNodeReader* mReader;
    bool mError = false;
    bool mVersion2;
    int32_t mDepth = 0;
};

// Paths are UTF-8 on the file system; the caller owns the trees returned.
TreeNode* readTreenodeFile(const String& path);
TreeNode* readTreenodeText(const String& text);
TreeNode* readTreenodeBuffer(const ByteBuffer& buffer);
// The custom resource of type "TREENODE"; null without a report when missing.
TreeNode* readTreenodeResource(const ResId& resource);
TreeNode* readTreenodeInStream(InStream& stream);
// Writes <path>.tmp and moves it over path; a failed write keeps the old file.
bool writeTreenodeFile(const TreeNode& tree, const String& path, bool binary, bool version2);

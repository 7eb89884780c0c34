// Configuration trees: nodes with a label, a text value and an ordered list of
// owned children. Typed values live in the text (bool, int, long, float,
// ShortArray) or in fixed children (points: "X", "Y"; rectangles: "TopLeft",
// "BottomRight"). Nodes and child lists come from NodePool. A tree belongs to
// one thread at a time; the pool is locked and may serve several.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "utils/lists.h"
#include "utils/str.h"

class OutStream;

struct TreePoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const TreePoint& other) const = default;
};

struct TreeRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const TreeRect& other) const = default;
};

// A "long": 32 bits like int, with its own operations.
struct TreeLong {
    int32_t value = 0;
};

// The literals of the typed conventions, made once.
inline constexpr const char16_t* kTreeTrue = u"True";
inline constexpr const char16_t* kTreeFalse = u"False";
inline constexpr const char16_t* kTreeOne = u"1";
inline constexpr const char16_t* kTreeX = u"X";
inline constexpr const char16_t* kTreeY = u"Y";
inline constexpr const char16_t* kTreeTopLeft = u"TopLeft";
inline constexpr const char16_t* kTreeBottomRight = u"BottomRight";
inline constexpr const char16_t* kTreeUnnamedNode = u"Unnamed_Node";

// Small-object pool: 26 size classes (class k: cells of 4k + 4 bytes for
// requests of 4k + 1 to 4k + 4), 32,768-byte blocks aligned to their size,
// each class with a list of blocks that have a free cell and a list of full ones.
class NodePool {
public:
    static constexpr int32_t kClassCount = 26;
    static constexpr size_t kBlockSize = 32768;
    static constexpr size_t kMaxRequest = 99;

    NodePool() = default;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;
    ~NodePool() { releaseAll(); }

    // A cell, or null for a size of 0 or above 99. Throws std::bad_alloc when
    // no block can be had.
    void* allocate(size_t size);
    // True when the pointer was null or lay in a block of that size class
    // (the cell is then free again); false otherwise.
    bool free(void* pointer, size_t size);
    void releaseAll();

    // Inspection: blocks on the two lists of the class serving size; the
    // first available block (null when none).
    int32_t availableBlocks(size_t size) const;
    int32_t fullBlocks(size_t size) const;
    const void* firstAvailableBlock(size_t size) const;
    const void* blockOf(const void* pointer) const;

private:
    struct Block;
    struct SizeClass {
        Block* available = nullptr;
        Block* full = nullptr;
    };
    static void pushFront(Block*& list, Block* block);
    static void unlink(Block*& list, Block* block);
    Block* newBlock(int32_t sizeClass);

    mutable std::mutex mLock;
    SizeClass mClasses[kClassCount];
    std::unordered_set<const void*> mBlocks;
};

// The pool that serves TreeNode and TreeNodeList; lives for the whole run.
NodePool& treeNodePool();

// Signed 16-bit values with their count; owns its values.
class ShortArray {
public:
    ShortArray() = default;
    ShortArray(const ShortArray& other);
    ShortArray& operator=(const ShortArray& other);
    ~ShortArray() { clear(); }

    void resize(uint32_t count);   // zero-filled
    // Copies count values, taking every stride-th one.
    void assign(uint32_t count, const int16_t* values, uint32_t stride);
    void clear();
    uint32_t count() const { return mCount; }
    int16_t* values() { return mValues; }
    const int16_t* values() const { return mValues; }
    int16_t operator[](uint32_t i) const { return mValues[i]; }

    // "(<count>) [<v1> <v2> ...]".
    String toText() const;
    // Reads the text form; a count beyond what the text can hold gives an
    // empty array.
    void fromText(const String& text);

private:
    int16_t* mValues = nullptr;
    uint32_t mCount = 0;
};

class TreeNode;

class TreeNodeList : public TAList<TreeNode> {
public:
    TreeNodeList() : TAList<TreeNode>(4) {}
    TreeNodeList(const TreeNodeList& other);
    TreeNodeList& operator=(const TreeNodeList& other);
    ~TreeNodeList() override = default;

    TreeNode* find(const String& label) const;
    TreeNode* findWithText(const String& label, const String& text) const;
    TreeNode* at(uint32_t index) const { return (*this)[index]; }
    // Appends a deep copy of each node of other whose label no node here has yet.
    void merge(const TreeNodeList& other);

    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);
};

class TreeNode {
public:
    TreeNode() = default;
    explicit TreeNode(const String& label) : mLabel(label) {}
    TreeNode(const String& label, const String& text) : mLabel(label), mText(text) {}
    TreeNode(const String& label, bool value);
    TreeNode(const String& label, int32_t value);
    TreeNode(const String& label, TreeLong value);
    TreeNode(const String& label, float value);
    TreeNode(const String& label, const TreePoint& value);
    TreeNode(const String& label, const TreeRect& value);
    TreeNode(const String& label, const ShortArray& value);
    TreeNode(const TreeNode& other);
    TreeNode& operator=(const TreeNode& other);
    ~TreeNode();


    const String& label() const { return mLabel; }
    const String& text() const { return mText; }
    void setLabel(const String& label) { mLabel = label; }
    void setText(const String& text) { mText = text; }

    bool asBool() const;
    void setBool(int32_t value);
    int32_t asInt() const;
    void setInt(int32_t value);
    int32_t asLong() const;
    void setLong(int32_t value);
    float asFloat() const;
    void setFloat(float value);
    TreePoint asPoint() const;
    void setPoint(const TreePoint& value);
    TreeRect asRect() const;
    void setRect(const TreeRect& value);
    void asShortArray(ShortArray& result) const;

    void addChild(TreeNode* node);
    void prependChild(TreeNode* node);
    void setChild(TreeNode* node);
    // Takes that very child out and deletes it; any other node is left alone.
    void removeChild(TreeNode* node);
    bool hasChild(const TreeNode* node) const;
    TreeNode* findChild(const String& label) const;
    TreeNode* findChildWithText(const String& label, const String& text) const;
    uint32_t childCount() const { return mChildren != nullptr ? mChildren->count() : 0; }
    TreeNode* childAt(uint32_t index) const;
    const String& childTextAt(uint32_t index) const;
    int32_t childIntAt(uint32_t index) const;
    void copyChildrenFrom(const TreeNode& other);
    void deleteChildren();
    void releaseChildren();
    const TreeNodeList* children() const { return mChildren; }

    const String& childText(const String& label, const String& defaultValue) const;
    bool getBool(const String& label, int32_t defaultValue) const;
    int32_t getInt(const String& label, int32_t defaultValue) const;
    int32_t getLong(const String& label, int32_t defaultValue) const;
    float getFloat(const String& label, float defaultValue) const;
    TreePoint getPoint(const String& label, const TreePoint& defaultValue) const;
    TreeRect getRect(const String& label, const TreeRect& defaultValue) const;
    void getShortArray(const String& label, const ShortArray& defaultValue, ShortArray& result) const;

    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);

private:
    TreeNodeList* ensureChildren();

    String mLabel;
    String mText;
    TreeNodeList* mChildren = nullptr;
};

// Walks the children of one node.
class ChildIterator {
public:
    explicit ChildIterator(const TreeNode& node) : mNode(&node) {}
    TreeNode* next() { return mNode->childAt(mPosition) != nullptr ? mNode->childAt(mPosition++) : nullptr; }
    void reset() { mPosition = 0; }

private:
    const TreeNode* mNode;
    uint32_t mPosition = 0;
};

// ---- Writers ----

// The text form: one node per line, tab-indented, the text quoted with
// doubled quotes, children between braces; lines end in CR LF.
String toText(const TreeNode& node);
// Binary clear: the text form as UTF-16 little-endian (behind FF FE when depth
// is 0). Binary set: the big-endian binary form, version 2 (UTF-16 strings)
// or version 1 (code page 1252). Failures set the stream's fail bit.
void writeTo(const TreeNode& node, OutStream& stream, int32_t depth, bool binary, bool version2 = true);

// A hash table of key-value entries in IList buckets; it doubles its buckets
// whenever the entries outnumber them twice over.
template <typename Key, typename Value> class TVHashTable {
public:
    struct TVHashEntry : IListElement {
        TVHashEntry(const Key& k, const Value& v) : key(k), value(v) {}
        Key key;
        Value value;
    };
    using TVHashEntryList = IList;

    explicit TVHashTable(uint32_t buckets = 10) : mBucketCount(buckets > 0 ? buckets : 1) {
        mBuckets = new TVHashEntryList[mBucketCount];
    }
    TVHashTable(const TVHashTable&) = delete;
    TVHashTable& operator=(const TVHashTable&) = delete;
    ~TVHashTable() {
        for (uint32_t b = 0; b < mBucketCount; ++b) {
            mBuckets[b].deleteAll();
        }
        delete[] mBuckets;
    }

    const Value* lookup(const Key& key) const {
        for (IListElement* e = mBuckets[bucketOf(key, mBucketCount)].first(); e != nullptr; e = e->next) {
            auto* entry = static_cast<TVHashEntry*>(e);
            if (entry->key == key) {
                return &entry->value;
            }
        }
        return nullptr;
    }
    void insert(const Key& key, const Value& value) {
        for (IListElement* e = mBuckets[bucketOf(key, mBucketCount)].first(); e != nullptr; e = e->next) {
            auto* entry = static_cast<TVHashEntry*>(e);
            if (entry->key == key) {
                entry->value = value;
                return;
            }
        }
        if (mCount >= mBucketCount * 2) {
            rehash(mBucketCount * 2);
        }
        mBuckets[bucketOf(key, mBucketCount)].prepend(new TVHashEntry(key, value));
        ++mCount;
    }
    uint32_t count() const { return mCount; }
    uint32_t bucketCount() const { return mBucketCount; }

private:
    // The String's own hash is an XOR of its units; the buckets spread by FNV.
    static uint32_t bucketOf(const String& key, uint32_t buckets) {
        uint32_t h = 2166136261u;
        for (char16_t unit : key.view()) {
            h = (h ^ unit) * 16777619u;
        }
        return h % buckets;
    }
    static uint32_t bucketOf(uint32_t key, uint32_t buckets) { return key % buckets; }
    void rehash(uint32_t buckets) {
        auto* fresh = new TVHashEntryList[buckets];
        for (uint32_t b = 0; b < mBucketCount; ++b) {
            while (IListElement* e = mBuckets[b].first()) {
                mBuckets[b].unlink(e);
                fresh[bucketOf(static_cast<TVHashEntry*>(e)->key, buckets)].prepend(e);
            }
        }
        delete[] mBuckets;
        mBuckets = fresh;
        mBucketCount = buckets;
    }

    TVHashEntryList* mBuckets;
    uint32_t mBucketCount;
    uint32_t mCount = 0;
};

using StringUSizeTable = TVHashTable<String, uint32_t>;

void writeBinaryNode(const TreeNode& node, OutStream& stream, StringUSizeTable& pool, bool version2);
void writeBinaryString(OutStream& stream, StringUSizeTable& pool, const String& text, bool version2);

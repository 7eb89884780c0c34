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

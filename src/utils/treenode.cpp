/*
 * Stores labelled trees in memory, converts their values to and from text, and writes whole trees
 * out as text or bytes. Node and list objects draw their memory from one shared, locked pool
 * through the classes' own new and delete, which fall back on the global heap when the pool
 * declines. A node owns its child list, so copying a tree recurses through the node and list
 * classes by turns. Typed getters and setters work on a node's text or on children found by label.
 * The writers go depth-first, parent before children, and the binary one carries a string table
 * along that starts empty for each tree.
 */
#include "utils/treenode.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "utils/exceptions.h"
#include "utils/streams.h"
#include "utils/utils.h"

// ---- NodePool ----

// The free-cell list is threaded through the first four bytes of each free
// cell as the cell's offset from the block start (0 ends it), so that 4-byte
// cells can hold a link.
struct NodePool::Block {
    Block* next;
    Block* prev;
    // Offset of the cell handed out next; 0 can mean "none" because offset 0 is this header and
    // never a cell.
    uint32_t freeHead;
    // Cells handed out and not yet returned; the block goes back to the system when this falls to
    // 0.
    int32_t inUse;
    int32_t sizeClass;
    // Tells free which of the class's two lists to unlink from, so it must change together with
    // every move between them.
    int32_t onFullList;
};

namespace {

// As a multiple of 8 it keeps the cells 8-byte aligned for any request that is itself a multiple
// of 8.
constexpr size_t kHeaderSize = 32;   // the block header, rounded to 8 bytes

// Sizes 1 to 4 give class 0, 5 gives 1 and 99 gives 24. A size of 0 would wrap around, so callers
// have to rule it out first.
int32_t classOf(size_t size) { return static_cast<int32_t>((size - 1) / 4); }
size_t cellSizeOf(int32_t sizeClass) { return static_cast<size_t>(sizeClass) * 4 + 4; }

}   // namespace

void NodePool::pushFront(Block*& list, Block* block) {
    block->prev = nullptr;
    block->next = list;
    if (list != nullptr) {
        list->prev = block;
    }
    list = block;
}

// The block must be on the given list: without a predecessor it is taken to be the head, and list
// itself is moved on.
void NodePool::unlink(Block*& list, Block* block) {
    if (block->prev != nullptr) {
        block->prev->next = block->next;
    } else {
        list = block->next;
    }
    if (block->next != nullptr) {
        block->next->prev = block->prev;
    }
    block->next = block->prev = nullptr;
}

// Call with mLock held, since it changes mBlocks. The new block is on no list yet; allocate links
// it in.
NodePool::Block* NodePool::newBlock(int32_t sizeClass) {
    static_assert(sizeof(Block) <= kHeaderSize);
    // Alignment to the block's own size lets free and blockOf find the header by clearing the low
    // 15 bits of a cell's address.
    void* memory = std::aligned_alloc(kBlockSize, kBlockSize);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    auto* block = static_cast<Block*>(memory);
    block->next = block->prev = nullptr;
    block->inUse = 0;
    block->sizeClass = sizeClass;
    block->onFullList = 0;
    // Cells follow one another; the last one laid is the first whose start
    // lies at or beyond 32,764 - 2 * cell size.
    const size_t cell = cellSizeOf(sizeClass);
    // For 100-byte cells the limit is 32,564: starts run 32, 132 and so on to 32,632, the first at
    // or past it, and that cell ends at 32,732. The last start always lies below limit + cell, so
    // no cell reaches past the block.
    const size_t limit = kBlockSize - 4 - 2 * cell;
    auto* bytes = static_cast<uint8_t*>(memory);
    size_t offset = kHeaderSize;
    block->freeHead = static_cast<uint32_t>(offset);
    for (;;) {
        const size_t following = offset + cell;
        const bool last = offset >= limit;
        const uint32_t link = last ? 0 : static_cast<uint32_t>(following);
        std::memcpy(bytes + offset, &link, sizeof(link));
        if (last) {
            break;
        }
        offset = following;
    }
    // Registers the block as the pool's own; free accepts pointers only into blocks found here.
    mBlocks.insert(block);
    return block;
}

void* NodePool::allocate(size_t size) {
    if (size == 0 || size > kMaxRequest) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(mLock);
    SizeClass& sizeClass = mClasses[classOf(size)];
    // A block on this list has at least one free cell, so after this step freeHead is a real
    // offset and needs no check.
    if (sizeClass.available == nullptr) {
        pushFront(sizeClass.available, newBlock(classOf(size)));
    }
    Block* block = sizeClass.available;
    auto* bytes = reinterpret_cast<uint8_t*>(block);
    const uint32_t cell = block->freeHead;
    // The cell's first four bytes hold the next free offset; they must be read before the caller
    // gets the cell and overwrites them.
    std::memcpy(&block->freeHead, bytes + cell, sizeof(uint32_t));
    ++block->inUse;
    // That was the last free cell. Moving the block away keeps the available list free of full
    // blocks, so allocate never has to search.
    if (block->freeHead == 0) {
        unlink(sizeClass.available, block);
        pushFront(sizeClass.full, block);
        block->onFullList = 1;
    }
    return bytes + cell;
}

// The size must be the one the cell was allocated with, or at least fall in the same class. The
// pointer must be the start of a cell in use, because its offset is stored as a link just as it
// comes.
bool NodePool::free(void* pointer, size_t size) {
    if (pointer == nullptr) {
        return true;
    }
    if (size == 0 || size > kMaxRequest) {
        return false;
    }
    std::lock_guard<std::mutex> guard(mLock);
    auto* start = reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(pointer) & ~(uintptr_t{kBlockSize} - 1));
    // The set is asked first because start may point at memory that is no block at all; its header
    // may be read only once the lookup has succeeded.
    if (mBlocks.find(start) == mBlocks.end() || start->sizeClass != classOf(size)) {
        return false;
    }
    SizeClass& sizeClass = mClasses[start->sizeClass];
    const auto cell = static_cast<uint32_t>(static_cast<uint8_t*>(pointer) - reinterpret_cast<uint8_t*>(start));
    // The returned cell becomes the head of the free chain, so the cell freed last in a block is
    // the next one taken from it.
    std::memcpy(pointer, &start->freeHead, sizeof(uint32_t));
    start->freeHead = cell;
    --start->inUse;
    // Empty blocks are not kept in reserve: if a lone object of a class is created and deleted
    // repeatedly, each round obtains and frees a whole block.
    if (start->inUse == 0) {
        unlink(start->onFullList != 0 ? sizeClass.full : sizeClass.available, start);
        mBlocks.erase(start);
        std::free(start);
    } else if (start->onFullList != 0) {
        unlink(sizeClass.full, start);
        // Put at the front, this block serves the class's next request, starting with the cell
        // just returned.
        pushFront(sizeClass.available, start);
        start->onFullList = 0;
    }
    return true;
}

// Frees every block whatever its cells are used for, so all pointers handed out earlier become
// invalid. The pool can be used again afterwards.
void NodePool::releaseAll() {
    std::lock_guard<std::mutex> guard(mLock);
    for (SizeClass& sizeClass : mClasses) {
        for (Block* list : {sizeClass.available, sizeClass.full}) {
            while (list != nullptr) {
                // The link lies inside the block, so it has to be read before the block is freed.
                Block* following = list->next;
                std::free(list);
                list = following;
            }
        }
        sizeClass = SizeClass{};
    }
    mBlocks.clear();
}

// The size picks the class without a range check, so pass one that allocate would serve, 1 to 99.
// The same holds for the two methods after it.
int32_t NodePool::availableBlocks(size_t size) const {
    std::lock_guard<std::mutex> guard(mLock);
    int32_t n = 0;
    for (const Block* b = mClasses[classOf(size)].available; b != nullptr; b = b->next) {
        ++n;
    }
    return n;
}

int32_t NodePool::fullBlocks(size_t size) const {
    std::lock_guard<std::mutex> guard(mLock);
    int32_t n = 0;
    for (const Block* b = mClasses[classOf(size)].full; b != nullptr; b = b->next) {
        ++n;
    }
    return n;
}

const void* NodePool::firstAvailableBlock(size_t size) const {
    std::lock_guard<std::mutex> guard(mLock);
    return mClasses[classOf(size)].available;
}

// Pure address arithmetic without the lock: the result for a pointer from elsewhere is just an
// address rounded down to 32,768 and must not be taken for a block.
const void* NodePool::blockOf(const void* pointer) const {
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(pointer) & ~(uintptr_t{kBlockSize} - 1));
}

NodePool& treeNodePool() {
    // Never destroyed: trees may outlive static destruction order.
    static NodePool* pool = new NodePool();
    return *pool;
}

namespace {

// Only objects of exactly the class's own size use the pool; a larger derived object, or a size
// the pool answers with null, comes from the global heap.
void* poolNew(size_t size, size_t ownSize) {
    if (size == ownSize) {
        if (void* cell = treeNodePool().allocate(size)) {
            return cell;
        }
    }
    return ::operator new(size);
}

// Nothing records where an object came from. The pool's refusal is the sign that it came from the
// global heap, and a null pointer counts as handled.
void poolDelete(void* pointer, size_t size) {
    if (!treeNodePool().free(pointer, size)) {
        ::operator delete(pointer);
    }
}

}   // namespace

// ---- ShortArray ----

ShortArray::ShortArray(const ShortArray& other) { assign(other.mCount, other.mValues, 1); }

ShortArray& ShortArray::operator=(const ShortArray& other) {
    if (this != &other) {
        assign(other.mCount, other.mValues, 1);
    }
    return *this;
}

// The old values are dropped even when the count stays the same; use assign to keep any.
void ShortArray::resize(uint32_t count) {
    clear();
    if (count > 0) {
        mValues = new int16_t[count]();
        mCount = count;
    }
}

// With a count of 3 and a stride of 2 it takes elements 0, 2 and 4. The source must reach index
// (count - 1) * stride.
void ShortArray::assign(uint32_t count, const int16_t* values, uint32_t stride) {
    auto* copy = count > 0 ? new int16_t[count]() : nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        copy[i] = values[static_cast<size_t>(i) * stride];
    }
    // The old array goes only after the copy is complete, so values may point into this very
    // array.
    clear();
    mValues = copy;
    mCount = count;
}

void ShortArray::clear() {
    delete[] mValues;
    mValues = nullptr;
    mCount = 0;
}

// Three values 1, -2 and 3 give "(3) [1 -2 3]"; an empty array gives "(0) []".
String ShortArray::toText() const {
    char16_t number[60];
    formatWide(number, 60, u"%u", mCount);
    std::u16string text = u"(";
    text += number;
    text += u") [";
    for (uint32_t i = 0; i < mCount; ++i) {
        formatWide(number, 60, u"%d", static_cast<int32_t>(mValues[i]));
        if (i > 0) {
            text += u' ';
        }
        text += number;
    }
    text += u']';
    return String(std::u16string_view(text));
}

// For "(3) [1 -2 3]" the closing parenthesis is at 2 and the count reads as 3; values start at 5
// and end at 11, the final bracket. The last unit is taken to be that bracket without a look at
// it.
void ShortArray::fromText(const String& text) {
    clear();
    const int32_t close = text.indexOf(u')');
    if (close <= 0) {
        return;
    }
    const int32_t count = text.mid(1, close - 1).toInt();
    // Each value takes at least one unit: a count beyond the text's length
    // cannot be genuine and reads as an empty array.
    if (count <= 0 || count > text.length()) {
        return;
    }
    // Zero-filling matters here: values the text lacks stay 0, so "(3) [7]" reads as 7, 0, 0 and a
    // text without an opening bracket as all zeros.
    resize(static_cast<uint32_t>(count));
    const int32_t open = text.indexOf(u'[');
    if (open < 0) {
        return;
    }
    const int32_t end = text.length() - 1;
    int32_t position = open + 1;
    for (int32_t i = 0; i < count && position < end; ++i) {
        int32_t space = text.indexOf(u' ', position);
        // No further space means this is the last value, which runs up to the closing bracket.
        if (space < 0 || space > end) {
            space = end;
        }
        mValues[i] = static_cast<int16_t>(text.mid(position, space - position).toInt());
        formatDebugText(u"read vec[%d]=%d\n", i, static_cast<int32_t>(mValues[i]));
        position = space + 1;
    }
}

// ---- TreeNodeList ----

TreeNodeList::TreeNodeList(const TreeNodeList& other) : TAList<TreeNode>(4) {
    reserve(other.count());
    for (uint32_t i = 0; i < other.count(); ++i) {
        // Copying a node copies its own child list through this constructor again, so the whole
        // subtree is duplicated and the recursion is as deep as the tree.
        append(new TreeNode(*other[i]));
    }
}

TreeNodeList& TreeNodeList::operator=(const TreeNodeList& other) {
    if (this != &other) {
        // The old nodes go before other is read, so other must not be the list of a node below
        // this one. TreeNode's assignment copies first and has no such limit.
        deleteAll();
        reserve(other.count());
        for (uint32_t i = 0; i < other.count(); ++i) {
            append(new TreeNode(*other[i]));
        }
    }
    return *this;
}

// Compares labels in list order and returns the first match. Labels may repeat, and later nodes
// with the same label are not reachable this way.
TreeNode* TreeNodeList::find(const String& label) const {
    for (uint32_t i = 0; i < count(); ++i) {
        if ((*this)[i]->label() == label) {
            return (*this)[i];
        }
    }
    return nullptr;
}

TreeNode* TreeNodeList::findWithText(const String& label, const String& text) const {
    for (uint32_t i = 0; i < count(); ++i) {
        if ((*this)[i]->label() == label && (*this)[i]->text() == text) {
            return (*this)[i];
        }
    }
    return nullptr;
}

void TreeNodeList::merge(const TreeNodeList& other) {
    if (&other == this) {
        return;
    }
    for (uint32_t i = 0; i < other.count(); ++i) {
        // The search covers nodes appended in this same loop, so of several nodes in other that
        // share a label only the first is copied.
        if (find(other[i]->label()) == nullptr) {
            append(new TreeNode(*other[i]));
        }
    }
}

void* TreeNodeList::operator new(size_t size) { return poolNew(size, sizeof(TreeNodeList)); }
void TreeNodeList::operator delete(void* pointer, size_t size) { poolDelete(pointer, size); }

// ---- TreeNode ----

namespace {

String numberText(const char16_t* format, int32_t value) {
    char16_t buffer[60];
    formatWide(buffer, 60, format, value);
    return String(buffer);
}

}   // namespace

// The typed constructors go through the setters, so a new node and a changed one hold the same
// form. For points and rectangles the text stays empty and the value sits in children.
TreeNode::TreeNode(const String& label, bool value) : mLabel(label) { setBool(value ? 1 : 0); }
TreeNode::TreeNode(const String& label, int32_t value) : mLabel(label) { setInt(value); }
TreeNode::TreeNode(const String& label, TreeLong value) : mLabel(label) { setLong(value.value); }
TreeNode::TreeNode(const String& label, float value) : mLabel(label) { setFloat(value); }
TreeNode::TreeNode(const String& label, const TreePoint& value) : mLabel(label) { setPoint(value); }
TreeNode::TreeNode(const String& label, const TreeRect& value) : mLabel(label) { setRect(value); }
TreeNode::TreeNode(const String& label, const ShortArray& value) : mLabel(label), mText(value.toText()) {}

TreeNode::TreeNode(const TreeNode& other) : mLabel(other.mLabel), mText(other.mText) {
    if (other.mChildren != nullptr) {
        mChildren = new TreeNodeList(*other.mChildren);
    }
}

TreeNode& TreeNode::operator=(const TreeNode& other) {
    if (this != &other) {
        // Copy first: other may lie below this node.
        TreeNodeList* copy = other.mChildren != nullptr ? new TreeNodeList(*other.mChildren) : nullptr;
        mLabel = other.mLabel;
        mText = other.mText;
        // This has to come last: when other lies below this node, the label and text just assigned
        // were read from inside the old children.
        delete mChildren;
        mChildren = copy;
    }
    return *this;
}

TreeNode::~TreeNode() { delete mChildren; }

void* TreeNode::operator new(size_t size) { return poolNew(size, sizeof(TreeNode)); }
void TreeNode::operator delete(void* pointer, size_t size) { poolDelete(pointer, size); }

// "True" in any case or exactly "1" is true; everything else, such as an empty text or "2", is
// false.
bool TreeNode::asBool() const { return mText.equalsNoCase(kTreeTrue) || mText == kTreeOne; }
// Only 1 counts as true here; other nonzero values store "False".
void TreeNode::setBool(int32_t value) { mText = String(value == 1 ? kTreeTrue : kTreeFalse); }
int32_t TreeNode::asInt() const { return mText.toInt(); }
void TreeNode::setInt(int32_t value) { mText = numberText(u"%d", value); }
int32_t TreeNode::asLong() const { return mText.toInt(); }
void TreeNode::setLong(int32_t value) { mText = numberText(u"%ld", value); }
float TreeNode::asFloat() const { return mText.toFloat(); }

// Six decimals are kept, so 0.1 is stored as "0.100000" and 0.0000001 as "0.000000". The largest
// float takes 39 digits, a point, six decimals and perhaps a sign, 47 units, which fits the
// buffer.
void TreeNode::setFloat(float value) {
    char16_t buffer[60];
    formatWide(buffer, 60, u"%f", static_cast<double>(value));
    mText = String(buffer);
}

// A missing coordinate stays 0, so a node without these children reads as the origin and cannot be
// told from a stored 0, 0.
TreePoint TreeNode::asPoint() const {
    TreePoint point;
    if (const TreeNode* x = findChild(String(kTreeX))) {
        point.x = x->asInt();
    }
    if (const TreeNode* y = findChild(String(kTreeY))) {
        point.y = y->asInt();
    }
    return point;
}

// Existing coordinate children are changed in place, so pointers to them stay valid and any other
// children are untouched.
void TreeNode::setPoint(const TreePoint& value) {
    const String xLabel(kTreeX);
    const String yLabel(kTreeY);
    if (TreeNode* x = findChild(xLabel)) {
        x->setInt(value.x);
    } else {
        addChild(new TreeNode(xLabel, value.x));
    }
    if (TreeNode* y = findChild(yLabel)) {
        y->setInt(value.y);
    } else {
        addChild(new TreeNode(yLabel, value.y));
    }
}

TreeRect TreeNode::asRect() const {
    TreeRect rect;
    if (const TreeNode* topLeft = findChild(String(kTreeTopLeft))) {
        const TreePoint p = topLeft->asPoint();
        rect.left = p.x;
        rect.top = p.y;
    }
    if (const TreeNode* bottomRight = findChild(String(kTreeBottomRight))) {
        const TreePoint p = bottomRight->asPoint();
        rect.right = p.x;
        rect.bottom = p.y;
    }
    return rect;
}

// Left 1, top 2, right 3 and bottom 4 become a "TopLeft" child with X 1 and Y 2 and a
// "BottomRight" child with X 3 and Y 4.
void TreeNode::setRect(const TreeRect& value) {
    const String topLeftLabel(kTreeTopLeft);
    const String bottomRightLabel(kTreeBottomRight);
    const TreePoint topLeft{value.left, value.top};
    const TreePoint bottomRight{value.right, value.bottom};
    if (TreeNode* child = findChild(topLeftLabel)) {
        child->setPoint(topLeft);
    } else {
        addChild(new TreeNode(topLeftLabel, topLeft));
    }
    if (TreeNode* child = findChild(bottomRightLabel)) {
        child->setPoint(bottomRight);
    } else {
        addChild(new TreeNode(bottomRightLabel, bottomRight));
    }
}

void TreeNode::asShortArray(ShortArray& result) const { result.fromText(mText); }

TreeNodeList* TreeNode::ensureChildren() {
    if (mChildren == nullptr) {
        mChildren = new TreeNodeList();
    }
    return mChildren;
}

// The node passes into this one's ownership and must not belong to another parent. Only the node
// itself is refused as its own child; adding one of its ancestors would close a cycle and must be
// avoided by the caller.
void TreeNode::addChild(TreeNode* node) {
    if (node != nullptr && node != this) {
        ensureChildren()->append(node);
    }
}

void TreeNode::prependChild(TreeNode* node) {
    if (node != nullptr && node != this) {
        ensureChildren()->insertFirst(node);
    }
}

// Takes ownership in both outcomes: a new label is appended, while for a known one the old child
// keeps its place and address and takes over the text and children.
void TreeNode::setChild(TreeNode* node) {
    if (node == nullptr || node == this) {
        return;
    }
    TreeNode* existing = findChild(node->label());
    if (existing == nullptr) {
        addChild(node);
        return;
    }
    if (existing == node) {
        return;
    }
    existing->mText = node->mText;
    existing->copyChildrenFrom(*node);
    // The contents are copied by now; the caller's pointer is dead from here on and should be
    // replaced by a fresh lookup.
    delete node;
}

void TreeNode::removeChild(TreeNode* node) {
    if (mChildren != nullptr && node != nullptr && hasChild(node)) {
        mChildren->removeAndDelete(node);
    }
}

// Compares addresses, not labels, and looks at direct children only. Without a list childCount is
// 0, so mChildren is never dereferenced when null.
bool TreeNode::hasChild(const TreeNode* node) const {
    for (uint32_t i = 0; i < childCount(); ++i) {
        if ((*mChildren)[i] == node) {
            return true;
        }
    }
    return false;
}

TreeNode* TreeNode::findChild(const String& label) const {
    return mChildren != nullptr ? mChildren->find(label) : nullptr;
}

TreeNode* TreeNode::findChildWithText(const String& label, const String& text) const {
    return mChildren != nullptr ? mChildren->findWithText(label, text) : nullptr;
}

TreeNode* TreeNode::childAt(uint32_t index) const { return mChildren != nullptr ? mChildren->at(index) : nullptr; }

// The reference points at the child's own text and lasts only as long as that child does.
const String& TreeNode::childTextAt(uint32_t index) const {
    const TreeNode* child = childAt(index);
    return child != nullptr ? child->mText : String::empty();
}

int32_t TreeNode::childIntAt(uint32_t index) const {
    const TreeNode* child = childAt(index);
    return child != nullptr ? child->asInt() : 0;
}

void TreeNode::copyChildrenFrom(const TreeNode& other) {
    if (&other == this) {
        return;
    }
    // The copy is finished before this node's children change, so other may be one of its
    // descendants.
    TreeNodeList* copy = other.mChildren != nullptr ? new TreeNodeList(*other.mChildren) : nullptr;
    if (mChildren != nullptr && copy != nullptr) {
        mChildren->takeOver(*copy);
        delete copy;
    } else if (copy != nullptr) {
        mChildren = copy;
    } else {
        deleteChildren();
    }
}

// The list object itself stays, so children() can return an empty list afterwards as well as null.
void TreeNode::deleteChildren() {
    if (mChildren != nullptr) {
        mChildren->deleteAll();
    }
}

// Detaches the children instead of destroying them. Nothing here hands them out, so the new owner
// must have collected the pointers beforehand.
void TreeNode::releaseChildren() {
    if (mChildren != nullptr) {
        while (mChildren->count() > 0) {
            mChildren->remove(mChildren->at(mChildren->count() - 1));
        }
        mChildren->deleteAll();
    }
}

// Without such a child the result refers to defaultValue itself; a temporary passed as default
// must not be used beyond the calling expression.
const String& TreeNode::childText(const String& label, const String& defaultValue) const {
    const TreeNode* child = findChild(label);
    return child != nullptr ? child->mText : defaultValue;
}

// The default applies only when the child is missing; one whose text is no true value gives false.
// Here any nonzero default counts as true, unlike in setBool.
bool TreeNode::getBool(const String& label, int32_t defaultValue) const {
    const TreeNode* child = findChild(label);
    return child != nullptr ? child->asBool() : defaultValue != 0;
}

int32_t TreeNode::getInt(const String& label, int32_t defaultValue) const {
    const TreeNode* child = findChild(label);
    return child != nullptr ? child->asInt() : defaultValue;
}

int32_t TreeNode::getLong(const String& label, int32_t defaultValue) const {
    const TreeNode* child = findChild(label);
    return child != nullptr ? child->asLong() : defaultValue;
}

float TreeNode::getFloat(const String& label, float defaultValue) const {
    const TreeNode* child = findChild(label);
    return child != nullptr ? child->asFloat() : defaultValue;
}

// A child that exists but has only an X gives 0 for y, not the default's y.
TreePoint TreeNode::getPoint(const String& label, const TreePoint& defaultValue) const {
    const TreeNode* child = findChild(label);
    return child != nullptr ? child->asPoint() : defaultValue;
}

TreeRect TreeNode::getRect(const String& label, const TreeRect& defaultValue) const {
    const TreeNode* child = findChild(label);
    return child != nullptr ? child->asRect() : defaultValue;
}

void TreeNode::getShortArray(const String& label, const ShortArray& defaultValue, ShortArray& result) const {
    const TreeNode* child = findChild(label);
    if (child != nullptr) {
        child->asShortArray(result);
    } else {
        result = defaultValue;
    }
}

// ---- Writers ----

namespace {

// Depth must not be negative, as it becomes a repeat count. A node "A" with the text say "hi"
// gives A "say ""hi""", and one without text gives its bare label.
void appendNodeText(const TreeNode& node, int32_t depth, std::u16string& out) {
    out.append(static_cast<size_t>(depth), u'\t');
    out += node.label().view();
    if (!node.text().isEmpty()) {
        out += u" \"";
        for (char16_t unit : node.text().view()) {
            out += unit;
            if (unit == u'"') {
                out += unit;
            }
        }
        out += u'"';
    }
    if (node.childCount() > 0) {
        out += u"\r\n";
        out.append(static_cast<size_t>(depth), u'\t');
        out += u"{\r\n";
        for (uint32_t i = 0; i < node.childCount(); ++i) {
            appendNodeText(*node.childAt(i), depth + 1, out);
        }
        out.append(static_cast<size_t>(depth), u'\t');
        out += u'}';
    }
    out += u"\r\n";
}

// Shifting puts the highest byte first whatever the machine's own order: 258 is written as 00 00
// 01 02.
void writeBigEndian32(OutStream& stream, uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    stream.write(bytes, 4);
}

}   // namespace

String toText(const TreeNode& node) {
    std::u16string out;
    appendNodeText(node, 0, out);
    return String(std::u16string_view(out));
}

void writeTo(const TreeNode& node, OutStream& stream, int32_t depth, bool binary, bool version2) {
    if (binary) {
        const char header[2] = {0, static_cast<char>(version2 ? 2 : 1)};
        stream.write(header, 2);
        // A fresh table for each call makes the string numbers start at 0 again, so every written
        // tree can be read without the ones before it.
        StringUSizeTable pool(10);
        writeBinaryNode(node, stream, pool, version2);
        return;
    }
    std::u16string out;
    appendNodeText(node, depth, out);
    std::string bytes;
    bytes.reserve(out.size() * 2 + 2);
    // At a greater depth the mark is left out, since such output is meant to continue text that
    // has already begun.
    if (depth == 0) {
        bytes += '\xFF';
        bytes += '\xFE';
    }
    for (char16_t unit : out) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    stream.write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// A string seen before is written as 1 and its number, a new one as 0, its length and its units.
// In version 2 a new "AB" gives 00, then 00 00 00 04, then 00 41 00 42: the length counts bytes,
// not units.
void writeBinaryString(OutStream& stream, StringUSizeTable& pool, const String& text, bool version2) {
    if (const uint32_t* id = pool.lookup(text)) {
        stream.put(1);
        writeBigEndian32(stream, *id);
        return;
    }
    stream.put(0);
    if (!text.isEmpty()) {
        // The count before insertion is the new number, so distinct strings are numbered 0, 1, 2
        // in order of first appearance. A reader must number them the same way and, as here, skip
        // empty strings.
        pool.insert(text, pool.count());
    }
    if (version2 && !text.isEmpty()) {
        writeBigEndian32(stream, static_cast<uint32_t>(text.length()) * 2);
        std::string bytes;
        bytes.reserve(static_cast<size_t>(text.length()) * 2);
        for (char16_t unit : text.view()) {
            bytes += static_cast<char>(unit >> 8);
            bytes += static_cast<char>(unit & 0xFF);
        }
        stream.write(bytes.data(), static_cast<int64_t>(bytes.size()));
        return;
    }
    // Version 2 comes here only with an empty text, for which both versions write a zero length
    // and no data.
    const NarrowString narrow = text.isEmpty() ? NarrowString() : NarrowString::fromWide(text.text(), 0);
    writeBigEndian32(stream, static_cast<uint32_t>(narrow.length()));
    stream.write(narrow.text(), narrow.length());
}

// Label, text, child count, then the children in order. The count is all that marks where a node
// ends, so this order is part of the format. In version 2, a childless node with a new label "A"
// and no text takes 7 + 5 + 4 = 16 bytes.
void writeBinaryNode(const TreeNode& node, OutStream& stream, StringUSizeTable& pool, bool version2) {
    writeBinaryString(stream, pool, node.label(), version2);
    writeBinaryString(stream, pool, node.text(), version2);
    writeBigEndian32(stream, node.childCount());
    for (uint32_t i = 0; i < node.childCount(); ++i) {
        // The same table goes down the recursion, so a label repeated anywhere in the tree is
        // spelled out once and then costs five bytes.
        writeBinaryNode(*node.childAt(i), stream, pool, version2);
    }
}

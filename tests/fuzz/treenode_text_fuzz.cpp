// The configuration-tree text reader on arbitrary bytes (8-bit, or UTF-16
// behind a mark) and on the same bytes as a String: a tree or null, whose
// own text form is read again. Texts are also read as ShortArrays.
#include <string>

#include "fuzz_support.h"
#include "utils/treenode.h"
#include "utils/treenodereader.h"

namespace {

void checkRoundTrip(TreeNode* tree) {
    if (tree == nullptr) {
        return;
    }
    // Every text also read as a ShortArray, whose count comes from the data.
    ShortArray values;
    tree->asShortArray(values);
    for (uint32_t i = 0; i < tree->childCount(); ++i) {
        tree->childAt(i)->asShortArray(values);
    }
    const String text = toText(*tree);
    delete tree;
    TreeNode* again = readTreenodeText(text);
    if (again != nullptr) {
        (void)toText(*again);
        delete again;
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    const ByteBuffer buffer(data, static_cast<int32_t>(size));
    checkRoundTrip(readTreenodeBuffer(buffer));
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    checkRoundTrip(readTreenodeText(String(units.data(), static_cast<int32_t>(units.size()))));
    return 0;
}

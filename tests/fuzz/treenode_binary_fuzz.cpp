// The configuration-tree binary reader on arbitrary bytes behind a version-1
// or version-2 header: a tree or null, and a tree written again in the same
// version reads back.
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "utils/treenode.h"
#include "utils/treenodereader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    // Inputs are whole files; one that starts otherwise gets a header.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size < 2 || data[0] != 0) {
        bytes.insert(0, std::string("\x00\x02", 2));
    }
    const bool version2 = bytes[1] == 2;
    const ByteBuffer buffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    TreeNode* tree = readTreenodeBuffer(buffer);
    if (tree == nullptr) {
        return 0;
    }
    std::ostringstream out;
    COutStream stream(out);
    writeTo(*tree, stream, 0, true, version2);
    delete tree;
    const std::string written = out.str();
    TreeNode* again = readTreenodeBuffer(ByteBuffer(written.data(), static_cast<int32_t>(written.size())));
    if (again == nullptr) {
        __builtin_trap();
    }
    delete again;
    return 0;
}

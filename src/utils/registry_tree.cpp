/*
 * Mirrors a tree of labelled text nodes to registry keys and back. Construction loads at once: the
 * registry section comes first, then the fallback file or resource, and an empty tree closes the
 * chain. Saving deletes the stored section, writes the root's children recursively and flushes at
 * the end. The object owns the tree, and a load replaces it, so pointers into the old one become
 * invalid. Reading and deleting open keys relative to an open parent, while writing builds each
 * full path from the hive.
 */
#include "utils/registry_tree.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "utils/os_registry.h"
#include "utils/resid.h"
#include "utils/treenodereader.h"
#include "utils/utils.h"

namespace {

// Sizes of the first attempt, names in UTF-16 units and data in bytes. Only value data gets a
// second, larger attempt.
constexpr uint32_t kNameUnits = 256;
constexpr uint32_t kDataBytes = 256;

// An empty path or one ending in a slash has no last part and is refused early. The error_code
// overload makes a failed lookup answer false instead of throwing.
bool isExistingFile(const String& path) {
    const int32_t slash = path.lastIndexOf(u'/');
    if (path.mid(slash + 1).isEmpty()) {
        return false;
    }
    std::unique_ptr<char[]> narrow(path.toNarrowArray());
    std::error_code error;
    return narrow != nullptr && std::filesystem::is_regular_file(narrow.get(), error);
}

}   // namespace

// load() reads the other members, so it runs in the body, after all of them are set. Its first
// delete meets the null that mTree starts with.
RegistryTreeSettings::RegistryTreeSettings(const String& company, const String& product, const String& section,
                                           int32_t userScope, int32_t defaultsResourceId, const String& fallbackPath)
    : mCompany(company),
      mProduct(product),
      mSection(section),
      mUserScope(userScope),
      mDefaultsResourceId(defaultsResourceId),
      mFallbackPath(fallbackPath) {
    load();
}

RegistryTreeSettings::~RegistryTreeSettings() { delete mTree; }

String RegistryTreeSettings::sectionPath() const {
    return String(u"Software\\") + mCompany + u"\\" + mProduct + u"\\" + mSection;
}

void RegistryTreeSettings::load() {
    delete mTree;
    mTree = readRegistryKey(hive(), 0, sectionPath());
    if (mTree != nullptr) {
        // readRegistryKey labelled the root with the whole section path, which is a location and
        // not a node name.
        mTree->setLabel(String());
        return;
    }
    // An existing file settles the choice: if reading it yields null, the resource is not tried
    // and the tree ends up empty. The id -1 means there is no resource.
    if (isExistingFile(mFallbackPath)) {
        mTree = readTreenodeFile(mFallbackPath);
    } else if (mDefaultsResourceId != -1) {
        mTree = readTreenodeResource(ResId(mDefaultsResourceId));
    }
    if (mTree == nullptr) {
        mTree = new TreeNode();
    }
}

// The old section goes first, so that nodes removed from the tree do not survive in the registry.
// The root's own label and text are not written.
void RegistryTreeSettings::save() {
    const String path = sectionPath();
    deleteRegistryTree(hive(), 0, path);
    uint32_t unnamed = 0;
    for (uint32_t i = 0; i < mTree->childCount(); ++i) {
        writeRegistryKey(hive(), path, *mTree->childAt(i), unnamed);
    }
    // Deleting alone leaves no key open whose closing would write the hive.
    (void)registryFlush();
}

// The counter is shared by reference through the whole recursion, so two unlabelled siblings get
// different keys, ending in 00000000 and 00000001 when they are the first met.
void RegistryTreeSettings::writeRegistryKey(RegistryHive hive, const String& parentPath, const TreeNode& node,
                                            uint32_t& unnamed) {
    String name = node.label();
    if (name.isEmpty()) {
        char16_t buffer[256];
        formatWide(buffer, 256, u"%s%.8d", kTreeUnnamedNode, static_cast<int32_t>(unnamed++));
        name = String(buffer);
    }
    const String path = parentPath + u"\\" + name;
    RegistryKey key = 0;
    // When the key cannot be created, the node and everything below it are skipped; its siblings
    // are still written.
    if (registryCreateKey(hive, 0, path.view(), RegistryAccess::ReadWrite, &key, nullptr) != kRegistryOk) {
        return;
    }
    RegistryValue value;
    value.type = RegistryType::String;
    value.text = node.text().toU16();
    (void)registrySetValue(key, u"", value);
    for (uint32_t i = 0; i < node.childCount(); ++i) {
        writeRegistryKey(hive, path, *node.childAt(i), unnamed);
    }
    registryCloseKey(key);
}

// At the top, name is the whole section path; in the recursion it is a single subkey name, opened
// relative to parent. The caller owns the returned node.
TreeNode* RegistryTreeSettings::readRegistryKey(RegistryHive hive, RegistryKey parent, const String& name) {
    RegistryKey key = 0;
    if (registryOpenKey(hive, parent, name.view(), RegistryAccess::Read, &key) != kRegistryOk) {
        return nullptr;
    }
    auto* node = new TreeNode();
    // A generated name is not kept as a label, so the node is unlabelled again and the next save
    // numbers it afresh.
    if (!name.view().starts_with(kTreeUnnamedNode)) {
        node->setLabel(name);
    }
    char16_t valueName[kNameUnits];
    uint32_t nameCount = kNameUnits;
    uint32_t type = 0;
    std::vector<uint8_t> data(kDataBytes);
    uint32_t dataSize = kDataBytes;
    int32_t result = osRegEnumValue(key, 0, valueName, &nameCount, &type, data.data(), &dataSize);
    if (result == kRegistryMoreData) {
        // A longer value is read whole.
        data.resize(dataSize);
        // The count is both input and output, so it is set back to the full buffer size before the
        // second call.
        nameCount = kNameUnits;
        result = osRegEnumValue(key, 0, valueName, &nameCount, &type, data.data(), &dataSize);
    }
    // At least one whole unit is needed, and an odd last byte is dropped: 7 bytes give 3 units.
    // Going through c_str() ends the text at the first null, so a stored terminator does not
    // become part of it.
    if (result == kRegistryOk && type == static_cast<uint32_t>(RegistryType::String) && dataSize >= 2) {
        std::u16string text(dataSize / 2, u'\0');
        std::memcpy(text.data(), data.data(), text.size() * 2);
        const String value(text.c_str());
        if (!value.isEmpty()) {
            node->setText(value);
        }
    }
    for (uint32_t index = 0;; ++index) {
        char16_t subKey[kNameUnits];
        uint32_t count = kNameUnits;
        if (osRegEnumKeyEx(key, index, subKey, &count) != kRegistryOk) {
            break;
        }
        node->addChild(readRegistryKey(hive, key, String(subKey)));
    }
    // Closed only after the loop, because the children are opened relative to this key.
    registryCloseKey(key);
    return node;
}

// Works depth first: a key is deleted only once the enumeration reports no subkeys left in it.
void RegistryTreeSettings::deleteRegistryTree(RegistryHive hive, RegistryKey parent, const String& path) {
    if (path.isEmpty()) {
        return;
    }
    RegistryKey key = 0;
    if (registryOpenKey(hive, parent, path.view(), RegistryAccess::ReadWrite, &key) != kRegistryOk) {
        return;
    }
    for (;;) {
        char16_t subKey[kNameUnits];
        uint32_t count = kNameUnits;
        // The index stays 0 because each deletion moves the remaining subkeys up.
        const int32_t result = osRegEnumKeyEx(key, 0, subKey, &count);
        if (result == kRegistryNoMoreItems) {
            registryCloseKey(key);
            (void)osRegDeleteKey(hive, parent, path.text());
            return;
        }
        if (result != kRegistryOk) {
            break;
        }
        deleteRegistryTree(hive, key, String(subKey));
        // A subkey that could not be deleted would be met again forever.
        std::u16string first;
        if (registryEnumKey(key, 0, &first) == kRegistryOk && String(std::u16string_view(first)) == String(subKey)) {
            break;
        }
    }
    // Reached when enumeration fails or a subkey stays behind; this key is then left in place.
    registryCloseKey(key);
}
